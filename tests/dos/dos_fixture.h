// Test fixtures of the DOS kernel.
//
// DosKernelTest: guest memory, callbacks and the kernel, no CPU runs. A program's PSP is
// built in the first free block with handles 0-2 on CON. Int21() calls the dispatcher with
// the registers as set and a fake interrupt frame on the stack, and returns the CF the
// caller would see.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "dos/dos_files.h"
#include "dos/dos_int21.h"
#include "dos/dos_memory.h"
#include "dos/dos_tables.h"
#include "dos/mscdex.h"
#include "frame/tarvik_section.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "dos/int10_stubs.h"
#include "video/int10_bda.h"

// A character device for tests: reads come from `input` (count bytes of 'x' when it is
// empty and `endless` is set), writes are collected in `output`.
class TestDevice : public DOS_Device {
public:
	explicit TestDevice(const char* name) { AssignName(name); }
	bool ReadBytes(uint8_t* data, uint16_t& count) override
	{
		uint16_t n = 0;
		while (n < count && (n < input.size() || endless)) {
			data[n] = n < input.size() ? uint8_t(input[n]) : 'x';
			++n;
		}
		input.erase(0, std::min<size_t>(n, input.size()));
		count = n;
		return true;
	}
	bool WriteBytes(const uint8_t* data, uint16_t& count) override
	{
		output.append(reinterpret_cast<const char*>(data), count);
		return true;
	}
	bool SeekTo(uint32_t& position, uint32_t) override
	{
		position = 0;
		return true;
	}
	bool CloseStream() override { return true; }
	uint16_t GetDeviceInfo() override { return uint16_t(input.empty() && !endless ? 0x80C0 : 0x8080); }
	bool ReadControl(uint32_t, uint16_t, uint16_t&) override { return false; }
	bool WriteControl(uint32_t, uint16_t, uint16_t&) override { return false; }

	std::string input;
	std::string output;
	bool endless = false;
};

// Starts the kernel on the machine already set up (memory, callbacks): first the video
// BIOS's screen fields for 80 x 25 text, which the console reads, then the kernel.
inline void DosTestStartKernel(MachineType kind = MACHINE_Vga)
{
	MachineKind = kind;
	VBDA_WriteByte(VBDA_Rows, 24); // rows minus 1
	VBDA_WriteWord(VBDA_Columns, 80);
	DOS_CreateForTest();
}

// Builds a PSP for a program in the first free block (its MCB owned by the PSP) with handles
// 0-2 on CON, and makes it current.
inline uint16_t DosTestBuildProgram(uint16_t paragraphs)
{
	uint16_t segment = 0;
	uint16_t size = paragraphs;
	EXPECT_TRUE(DOS_AllocateBlock(segment, size));
	DOS_MemBlock(uint16_t(segment - 1)).SetOwner(segment);
	DOS_ProcessBlock psp(segment);
	psp.Create(size);
	DOS_SetCurrentPSP(segment);
	uint16_t handle = 0;
	EXPECT_TRUE(DOS_OpenHandle("CON", 2, handle));
	EXPECT_EQ(handle, 0);
	uint16_t copy = 0;
	EXPECT_TRUE(DOS_DuplicateHandle(0, copy));
	EXPECT_TRUE(DOS_DuplicateHandle(0, copy));
	DOS_SetDTA(REAL_MakeFarPointer(segment, 0x80));
	return segment;
}

class DosKernelTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		MachineKind = machine;
		IO_Init();
		MEM_Init(16);
		CPU_ResetState();
		CALLBACK_Reset();
		DosTestStartKernel(machine);
		INT10_StubJournal().clear();
	}
	void TearDown() override
	{
		DOS_DestroyForTest();
		MEM_Shutdown();
		MachineKind = MACHINE_Vga;
	}

	// Registers are set by the test before the call.
	bool Int21()
	{
		SegSetReal(SEG_SS, 0x9000);
		reg_sp = 0xFF00;
		MEM_WriteWord(0x9FF00, 0x1234);     // IP
		MEM_WriteWord(0x9FF02, 0x5678);     // CS
		MEM_WriteWord(0x9FF04, flags_in);   // FLAGS
		DOS_Int21Handler();
		frame_flags = uint16_t(MEM_ReadWord(0x9FF04));
		return (frame_flags & FLAG_CF) != 0;
	}

	MachineType machine = MACHINE_Vga;
	uint16_t flags_in = 0x0202;
	uint16_t frame_flags = 0;
};

// The kernel with the CD-ROM extension running (no drives yet).
class MscdexKernelTest : public DosKernelTest {
protected:
	void SetUp() override
	{
		DosKernelTest::SetUp();
		MSCDEX_Start();
	}
	void TearDown() override
	{
		MSCDEX_Stop();
		DosKernelTest::TearDown();
	}
};

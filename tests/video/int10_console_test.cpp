// The DOS console's output reaches the screen through the video BIOS: a guest writes to
// handle 1 and the text lands in B800h with attribute 07h, the cursor in 40h:50h.
#include <gtest/gtest.h>

#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "dos/dos_files.h"
#include "dos/dos_memory.h"
#include "dos/dos_tables.h"
#include "dos/dos_int21.h"
#include "frame/tarvik_section.h"
#include "platform/callback.h"
#include "platform/memory.h"
#include "video/int10.h"
#include "video/vga_guest_machine.h"

using namespace vgatest;

namespace {

TEST(Int10Console, DosHandleOutputLandsInTextMemory)
{
	MachineKind = MACHINE_Vga;
	GuestMachine machine;
	INT10_Setup();
	DOS_CreateForTest();
	uint16_t segment = 0, size = 0x1000;
	ASSERT_TRUE(DOS_AllocateBlock(segment, size));
	DOS_MemBlock(uint16_t(segment - 1)).SetOwner(segment);
	DOS_ProcessBlock psp(segment);
	psp.Create(size);
	DOS_SetCurrentPSP(segment);
	uint16_t handle = 0, copy = 0;
	ASSERT_TRUE(DOS_OpenHandle("CON", 2, handle));
	ASSERT_TRUE(DOS_DuplicateHandle(0, copy));
	ASSERT_TRUE(DOS_DuplicateHandle(0, copy));

	PlatformHarness& h = machine.harness();
	ASSERT_TRUE(h.LoadFile(GuestPath("INT10_CONSOLE.BIN"), (uint32_t(segment) << 4) + 0x100));
	SegSetReal(SEG_SS, segment);
	reg_esp = 0xFFF0;
	h.CallFar(segment, 0x100);

	const char* lines[2] = {"Hello", "DOS!"};
	for (uint32_t row = 0; row < 2; row++)
		for (uint32_t col = 0; lines[row][col]; col++)
			EXPECT_EQ(MEM_ReadWord(0xB8000 + 2 * (row * 80 + col)), 0x0700u | uint8_t(lines[row][col]))
				<< row << "," << col;
	EXPECT_EQ(MEM_ReadWord(0xB8000 + 2 * (80 + 4)), 0x0720u);
	EXPECT_EQ(MEM_ReadWord(0x450), 0x0104u); // row 1, column 4
	DOS_DestroyForTest();
}

} // namespace

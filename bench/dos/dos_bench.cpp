// Figures for the DOS kernel: characters per second written to CON with AH=40h (8 KiB and
// 1-byte writes) and with AH=02h, and INT 21h calls per second (AH=30h). The dispatcher is
// called from host code with a fake interrupt frame, so the figures are the kernel's own
// cost; CON draws through the video BIOS text services.
#include <chrono>
#include <cstdio>

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "dos/dos_files.h"
#include "dos/dos_int21.h"
#include "dos/dos_memory.h"
#include "dos/dos_tables.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "dos/int10_stubs.h"

namespace {

constexpr uint16_t ProgramSegment = 0x2000;

void SetUpKernel()
{
	IO_Init();
	MEM_Init(16);
	CPU_ResetState();
	CALLBACK_Reset();
	MEM_WriteByte(0x484, 24);
	MEM_WriteWord(0x44A, 80);
	DOS_CreateForTest();
	DOS_ProcessBlock psp(ProgramSegment);
	psp.Create(0x1000);
	DOS_SetCurrentPSP(ProgramSegment);
	uint16_t handle = 0, copy = 0;
	DOS_OpenHandle("CON", 2, handle);
	DOS_DuplicateHandle(handle, copy);
	SegSetReal(SEG_DS, ProgramSegment);
	SegSetReal(SEG_SS, 0x9000);
	for (uint32_t i = 0; i < 8192; ++i) MEM_WriteByte(REAL_ToLinear(ProgramSegment, 0x1000) + i, 'a' + i % 26);
}

void Call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx)
{
	reg_ax = ax;
	reg_bx = bx;
	reg_cx = cx;
	reg_dx = dx;
	reg_sp = 0xFF00;
	CPU_SliceCycles = 1 << 30;
	DOS_Int21Handler();
}

template <typename Body>
double Seconds(Body body)
{
	double best = 0;
	for (int repeat = 0; repeat < 3; ++repeat) {
		INT10_StubJournal().clear();
		const auto start = std::chrono::steady_clock::now();
		body();
		const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		if (repeat == 0 || elapsed < best) best = elapsed;
	}
	return best;
}

void Report(const char* what, double count, double seconds, const char* unit)
{
	std::printf("%-28s %12.0f %9.3f %14.0f %s\n", what, count, seconds, count / seconds, unit);
}

} // namespace

int main()
{
	SetUpKernel();
	std::printf("best of 3 runs\n%-28s %12s %9s %14s\n", "workload", "count", "seconds", "per second");
	const int big_writes = 2000;
	Report("AH=40h CON, 8 KiB writes", double(big_writes) * 8192, Seconds([&] {
		       for (int i = 0; i < big_writes; ++i) Call(0x4000, 1, 8192, 0x1000);
	       }),
	       "chars");
	const int small_writes = 2000000;
	Report("AH=40h CON, 1-byte writes", small_writes, Seconds([&] {
		       for (int i = 0; i < small_writes; ++i) Call(0x4000, 1, 1, 0x1000);
	       }),
	       "chars");
	Report("AH=02h", small_writes, Seconds([&] {
		       for (int i = 0; i < small_writes; ++i) Call(0x0200, 0, 0, 'x');
	       }),
	       "chars");
	const int calls = 5000000;
	Report("AH=30h", calls, Seconds([&] {
		       for (int i = 0; i < calls; ++i) Call(0x3000, 0, 0, 0);
	       }),
	       "calls");
	DOS_DestroyForTest();
	MEM_Shutdown();
	return 0;
}

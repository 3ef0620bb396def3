// Figures for the event queue on the machine loop's path (scheduling and cancelling with a
// realistic number of events pending, the per-slice PIC_RunDueEvents), and the round trips
// between host and guest: a far call to a RETF, and an IRQ whose handler sends an EOI.
#include <chrono>
#include <cstdio>
#include <initializer_list>

#include "cpu/cpu_state.h"
#include "frame/support.h"
#include "platform/callback.h"
#include "platform/harness/platform_harness.h"
#include "platform/pic.h"

namespace {

using Clock = std::chrono::steady_clock;

double NanosecondsSince(Clock::time_point start, long operations)
{
	const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
	return double(elapsed.count()) / double(operations);
}

long fired = 0;
void Pending(uint32_t) { ++fired; }
void Scheduled(uint32_t) { ++fired; }

void StartMillisecond()
{
	CPU_CyclesPerMs = 100000;
	CPU_TickCyclesLeft = 100000;
	CPU_SliceCycles = 0;
}

// `count` events spread over the next ten milliseconds.
void Fill(int count)
{
	PIC_ResetEventQueue();
	StartMillisecond();
	for (int i = 0; i < count; ++i) PIC_ScheduleEvent(Pending, 1.0f + float(i) * 9.0f / float(count), uint32_t(i));
}

void BenchScheduleCancel()
{
	Fill(100);
	const long rounds = 2000000;
	const auto start = Clock::now();
	for (long r = 0; r < rounds; ++r) {
		PIC_ScheduleEvent(Scheduled, 0.5f + float(r & 7), uint32_t(r));
		PIC_CancelEvents(Scheduled);
	}
	printf("schedule + cancel, 100 pending:      %8.1f ns\n", NanosecondsSince(start, rounds));
}

void BenchRunDueEvents(int pending)
{
	Fill(pending);
	const long rounds = 5000000;
	const auto start = Clock::now();
	for (long r = 0; r < rounds; ++r) {
		if (!PIC_RunDueEvents()) StartMillisecond();
		CPU_SliceCycles = 0; // the core spent its slice
		CPU_TickCyclesLeft = 100000;
	}
	printf("PIC_RunDueEvents, %3d pending:       %8.1f ns\n", pending, NanosecondsSince(start, rounds));
}

// A far call from host code into a guest RETF, with and without an IRQ 5 taken on the way
// (its handler: PUSH AX; MOV AL,20h; OUT 20h,AL; POP AX; IRET).
void BenchRoundTrips()
{
	PlatformHarness h;
	h.LoadBytes({0xCB}, 0x10000);
	h.LoadBytes({0x50, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF}, 0x10010);
	REAL_SetVector(0x0D, REAL_MakeFarPointer(0x1000, 0x0010));
	PIC_MaskIrq(5, false);
	const long rounds = 200000;
	auto start = Clock::now();
	for (long r = 0; r < rounds; ++r) h.CallFar(0x1000, 0x0000);
	const double plain = NanosecondsSince(start, rounds);
	printf("CALLBACK_CallRealFar to a RETF:      %8.1f ns\n", plain);

	reg_flags |= FLAG_IF;
	start = Clock::now();
	for (long r = 0; r < rounds; ++r) {
		PIC_RaiseIrq(5);
		h.CallFar(0x1000, 0x0000);
	}
	const double with_irq = NanosecondsSince(start, rounds);
	printf("the same with an IRQ (EOI, IRET):    %8.1f ns (IRQ round trip %.1f ns)\n", with_irq,
	       with_irq - plain);
	if (PIC_InService(0)) printf("warning: IRQ 5 left in service\n");
}

} // namespace

int main()
try {
	BenchScheduleCancel();
	for (int pending : {0, 10, 100}) BenchRunDueEvents(pending);
	BenchRoundTrips();
	return fired < 0;
} catch (const FatalErrorException& e) {
	fprintf(stderr, "%s", e.text.c_str());
	return 1;
}

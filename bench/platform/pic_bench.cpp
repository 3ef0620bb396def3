// Figures for the event queue on the machine loop's path: scheduling and cancelling with a
// realistic number of events pending, and the per-slice PIC_RunDueEvents.
#include <chrono>
#include <cstdio>

#include "cpu/cpu_state.h"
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

} // namespace

int main()
{
	BenchScheduleCancel();
	for (int pending : {0, 10, 100}) BenchRunDueEvents(pending);
	return fired < 0;
}

// The event queue, the tick list and emulated time, driven by a loop that spends slices.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cpu/cpu_state.h"
#include "platform/pic.h"

namespace {

struct Ran {
	uint32_t value;
	double when;
};
std::vector<Ran> ran;

void Record(uint32_t value) { ran.push_back({value, PIC_MsNow()}); }
void Other(uint32_t value) { ran.push_back({1000 + value, PIC_MsNow()}); }

class EventQueue : public ::testing::Test {
protected:
	void SetUp() override
	{
		PIC_ResetEventQueue();
		ran.clear();
		CPU_CyclesPerMs = 10000;
		CPU_TickCyclesLeft = 10000; // the start of a millisecond
		CPU_SliceCycles = 0;
		PIC_PendingMask = 0;
	}

	// The machine loop with a core that spends `cycles` in steps of at most `step`.
	static void Execute(int cycles, int step = 1 << 30)
	{
		while (cycles > 0) {
			if (!PIC_RunDueEvents()) {
				PIC_TickMillisecond();
				continue;
			}
			int n = std::min({CPU_SliceCycles, cycles, step});
			CPU_SliceCycles -= n;
			cycles -= n;
		}
	}
};

TEST_F(EventQueue, EqualDelaysRunInSchedulingOrder)
{
	for (uint32_t v = 0; v < 5; ++v) PIC_ScheduleEvent(Record, 0.25f, v);
	Execute(10000);
	ASSERT_EQ(ran.size(), 5u);
	for (uint32_t v = 0; v < 5; ++v) {
		EXPECT_EQ(ran[v].value, v);
		EXPECT_DOUBLE_EQ(ran[v].when, 0.25);
	}
}

TEST_F(EventQueue, IndexAgesByTicksAndEventRunsMidMillisecond)
{
	PIC_ScheduleEvent(Record, 2.5f, 7);
	EXPECT_FLOAT_EQ(PIC_QueuedEventIndex(0), 2.5f);
	Execute(10000); // the whole first millisecond
	EXPECT_TRUE(ran.empty());
	PIC_TickMillisecond();
	EXPECT_FLOAT_EQ(PIC_QueuedEventIndex(0), 1.5f);
	Execute(10000);
	PIC_TickMillisecond();
	EXPECT_FLOAT_EQ(PIC_QueuedEventIndex(0), 0.5f);
	// The slice handed out stops exactly at the event.
	ASSERT_TRUE(PIC_RunDueEvents());
	EXPECT_EQ(CPU_SliceCycles, 5000);
	Execute(10000);
	ASSERT_EQ(ran.size(), 1u);
	EXPECT_DOUBLE_EQ(ran[0].when, 2.5);
}

TEST_F(EventQueue, TwoHundredOutstandingEventsAllRunInOrder)
{
	::testing::internal::CaptureStdout();
	for (uint32_t v = 0; v < 200; ++v) PIC_ScheduleEvent(Record, 0.5f + float(v) * 0.01f, v);
	for (uint32_t v = 200; v < 300; ++v) PIC_ScheduleEvent(Record, 3.0f, v);
	const std::string log = ::testing::internal::GetCapturedStdout();
	EXPECT_GE(PIC_EventPoolSize(), 300u);
	// One line the first time the pool grows past its first block.
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
	Execute(50000);
	ASSERT_EQ(ran.size(), 300u);
	for (uint32_t v = 0; v < 300; ++v) ASSERT_EQ(ran[v].value, v);
	// Once grown, the steady state takes no more entries.
	const size_t pool = PIC_EventPoolSize();
	for (uint32_t v = 0; v < 300; ++v) PIC_ScheduleEvent(Record, 0.1f, v);
	Execute(10000);
	EXPECT_EQ(PIC_EventPoolSize(), pool);
}

TEST_F(EventQueue, CancelByHandlerAndByValue)
{
	struct Case {
		const char* name;
		bool by_value;
		std::vector<uint32_t> expect;
	} cases[] = {
	    {"handler", false, {1001, 1002}},
	    {"handler and value", true, {1, 3, 1001, 1002}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		PIC_ScheduleEvent(Record, 0.1f, 1);
		PIC_ScheduleEvent(Other, 0.2f, 1);
		PIC_ScheduleEvent(Record, 0.3f, 2);
		PIC_ScheduleEvent(Other, 0.4f, 2);
		PIC_ScheduleEvent(Record, 0.5f, 3);
		if (c.by_value) {
			PIC_CancelEventsWithValue(Record, 2);
		} else {
			PIC_CancelEvents(Record);
		}
		Execute(10000);
		std::vector<uint32_t> got;
		for (const Ran& r : ran) got.push_back(r.value);
		std::sort(got.begin(), got.end());
		EXPECT_EQ(got, c.expect);
	}
}

// A self-rescheduling event that also cancels its partner.
int reschedules = 0;
void Partner(uint32_t value) { ran.push_back({value, PIC_MsNow()}); }
void Periodic(uint32_t value)
{
	ran.push_back({value, PIC_MsNow()});
	PIC_CancelEvents(Partner);
	if (++reschedules < 4) {
		PIC_ScheduleEvent(Periodic, 0.5f, value + 1);
		PIC_ScheduleEvent(Partner, 0.75f, 99); // always cancelled by the next run
	}
}

TEST_F(EventQueue, HandlersScheduleAndCancelWhileEventsRun)
{
	reschedules = 0;
	PIC_ScheduleEvent(Periodic, 0.5f, 0);
	PIC_ScheduleEvent(Partner, 0.75f, 99);
	Execute(40000);
	// Four periodic runs, half a millisecond apart; every partner was cancelled in time.
	ASSERT_EQ(ran.size(), 4u);
	for (uint32_t i = 0; i < 4; ++i) {
		EXPECT_EQ(ran[i].value, i);
		EXPECT_NEAR(ran[i].when, 0.5 * (i + 1), 1e-6);
	}
}

// Delays a device might compute from odd guest values: not a number, negative, infinite.
TEST_F(EventQueue, UnusableDelaysNeitherBlockTheQueueNorOverflow)
{
	PIC_ScheduleEvent(Record, std::nanf(""), 1);
	PIC_ScheduleEvent(Record, -3.0f, 2);
	PIC_ScheduleEvent(Record, 0.5f, 3);
	PIC_ScheduleEvent(Record, INFINITY, 4);
	Execute(10000);
	ASSERT_EQ(ran.size(), 3u);
	EXPECT_EQ(ran[0].value, 1u);
	EXPECT_EQ(ran[1].value, 2u);
	EXPECT_EQ(ran[2].value, 3u);
	EXPECT_GT(PIC_QueuedEventIndex(0), 1.0e8f);
}

std::vector<int> tick_calls;
void TickA() { tick_calls.push_back(1); }
void TickB()
{
	tick_calls.push_back(2);
	PIC_RemoveTickHandler(TickB);
}
void TickC() { tick_calls.push_back(3); }

TEST_F(EventQueue, TickHandlersRunNewestFirstAndMayRemoveThemselves)
{
	tick_calls.clear();
	PIC_AddTickHandler(TickA);
	PIC_AddTickHandler(TickB);
	PIC_AddTickHandler(TickC);
	PIC_TickMillisecond();
	PIC_TickMillisecond();
	EXPECT_EQ(tick_calls, (std::vector<int>{3, 2, 1, 3, 1}));
	PIC_RemoveTickHandler(TickA);
	tick_calls.clear();
	PIC_TickMillisecond();
	EXPECT_EQ(tick_calls, (std::vector<int>{3}));
	EXPECT_EQ(PIC_Ticks, 3u);
}

// Emulated time keeps cycle resolution late in a run, and never goes back.
TEST_F(EventQueue, MillisecondClockIsExactAndMonotonicLateInARun)
{
	PIC_Ticks = 1u << 26; // about 18.6 hours
	// At 2^26 a double resolves 2^-26 ms (about 1.5e-8): every reading is the correctly
	// rounded value of ticks + cycles / 10000.
	const double ulp = std::ldexp(1.0, 26 - 52);
	double last = PIC_MsNow();
	EXPECT_EQ(last, double(1u << 26));
	for (int i = 0; i < 3000; ++i) PIC_ScheduleEvent(Record, float(i % 300) * 0.01f + 0.003f, uint32_t(i));
	for (int step = 1; step <= 35000; ++step) {
		Execute(1, 1);
		const double now = PIC_MsNow();
		const uint64_t executed = uint64_t(step);
		const double expected = double(1u << 26) + double(executed / 10000) + double(executed % 10000) / 10000.0;
		ASSERT_NEAR(now, expected, ulp) << "after " << step << " cycles";
		ASSERT_NEAR(now - last, 0.0001, 2 * ulp) << "after " << step << " cycles";
		ASSERT_GE(now, last);
		last = now;
	}
	EXPECT_EQ(ran.size(), 3000u);
	// The fraction itself, read against the tick count, is exact to 1e-9.
	EXPECT_NEAR(PIC_MsFraction(), 0.5, 1e-9);
}

} // namespace

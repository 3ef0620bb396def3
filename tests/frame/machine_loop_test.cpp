#include "frame/machine_loop.h"

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "frame/fake_clock.h"
#include "frame/support.h"
#include "platform/callback.h"
#include "platform/pic.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

namespace {

// What the test decoder saw and does: it spends its slice at once and returns the next
// scripted result (0 when the script is empty).
std::deque<int> script;
uint32_t decoder_calls = 0;
uint32_t clock_reads_seen_in_decoder = 0; // clock reads during decoder calls
uint32_t work_per_call = 0;               // host ms that one decoder call "takes"

int TestDecoder()
{
	++decoder_calls;
	clock_reads_seen_in_decoder = FakeClock::reads;
	FakeClock::now += work_per_call;
	CPU_SliceCycles = 0;
	if (script.empty())
		return 0;
	const int result = script.front();
	script.pop_front();
	return result;
}

class MachineLoop : public testing::Test {
protected:
	void SetUp() override
	{
		script.clear();
		decoder_calls = 0;
		work_per_call = 0;
		PIC_Ticks = 0;
		CPU_CyclesPerMs = 3000;
		CPU_CyclesMaxMode = false;
		CPU_SliceCycles = 0;
		CPU_TickCyclesLeft = 0;
		CPU_Decoder = TestDecoder;
		for (auto& handler : CALLBACK_Handlers)
			handler = CALLBACK_IllegalHandler;
		TARVIK_LoopReset();
		FakeClock::reads = 0;
		FakeClock::delays = 0;
		FakeClock::slept = 0;
	}

	// Runs loop steps until the emulated clock reaches `ms` (or the step budget is spent).
	static void RunUntilTicks(uint32_t ms, int max_steps = 10000)
	{
		for (int i = 0; i < max_steps && PIC_Ticks < ms; ++i)
			ASSERT_EQ(TARVIK_LoopStep(), 0);
	}

	FakeClock clock{0};
};

TEST_F(MachineLoop, GrantsElapsedHostTimeUpToTheCatchUpCap)
{
	struct Case {
		uint32_t stall;
		uint32_t granted;
	};
	const Case cases[] = {{1, 1}, {15, 15}, {20, 20}, {21, 20}, {500, 20}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.stall);
		SetUp();
		FakeClock::now += c.stall;
		EXPECT_EQ(TARVIK_LoopStep(), 0); // reads the clock, grants
		EXPECT_EQ(TARVIK_LoopStep(), 0); // runs the granted ms, then finds the clock still
		EXPECT_EQ(PIC_Ticks, c.granted);
		EXPECT_EQ(FakeClock::delays, 1u);
	}
}

TEST_F(MachineLoop, SleepsOneMillisecondWhenTheClockHasNotMoved)
{
	EXPECT_EQ(TARVIK_LoopStep(), 0);
	EXPECT_EQ(FakeClock::delays, 1u);
	EXPECT_EQ(FakeClock::slept, 1u);
	EXPECT_EQ(PIC_Ticks, 0u);
	// The sleep moved the clock by 1 ms: the next step grants exactly that millisecond.
	EXPECT_EQ(TARVIK_LoopStep(), 0);
	EXPECT_EQ(TARVIK_Pacing.ticks_remaining, 1u);
	EXPECT_EQ(TARVIK_Pacing.ticks_done, 1); // sleeps are not counted as work
}

TEST_F(MachineLoop, ReadsTheClockOncePerGrantedBatchAndNeverInsideIt)
{
	FakeClock::now = 8;
	ASSERT_EQ(TARVIK_LoopStep(), 0);
	EXPECT_EQ(FakeClock::reads, 1u);
	work_per_call = 1; // the 8 granted milliseconds take 8 host milliseconds
	ASSERT_EQ(TARVIK_LoopStep(), 0);
	EXPECT_EQ(PIC_Ticks, 8u);
	EXPECT_EQ(decoder_calls, 8u);
	EXPECT_EQ(clock_reads_seen_in_decoder, 1u); // nothing read while the batch ran
	EXPECT_EQ(FakeClock::reads, 2u);           // one reading to grant the next batch
	EXPECT_EQ(FakeClock::delays, 0u);
	EXPECT_EQ(TARVIK_Pacing.ticks_remaining, 8u);
}

TEST_F(MachineLoop, SpeedLockNeverSleepsAndLeavesNoBurstOnRelease)
{
	TARVIK_SpeedLockKey(true);
	work_per_call = 2; // the host is slower than real time: pacing would hold it back
	for (int i = 0; i < 100; ++i)
		ASSERT_EQ(TARVIK_LoopStep(), 0);
	EXPECT_EQ(FakeClock::delays, 0u);
	EXPECT_EQ(PIC_Ticks, 99u * 5); // five ms per step, the first step starts the run
	EXPECT_TRUE(TARVIK_SpeedLocked);

	TARVIK_SpeedLockKey(false);
	work_per_call = 0;
	const uint32_t before = PIC_Ticks;
	ASSERT_EQ(TARVIK_LoopStep(), 0); // the five ms of the last locked step
	ASSERT_EQ(TARVIK_LoopStep(), 0);
	EXPECT_EQ(PIC_Ticks - before, 5u); // no catch-up for the locked time
	EXPECT_GE(FakeClock::delays, 1u);
}

TEST_F(MachineLoop, ClockKeepsGrantingTimeAcrossItsWrap)
{
	FakeClock::now = 0xFFFFFFF0u;
	TARVIK_LoopReset();
	for (int i = 0; i < 20; ++i) {
		FakeClock::Advance(3);
		ASSERT_EQ(TARVIK_LoopStep(), 0);
	}
	ASSERT_EQ(TARVIK_LoopStep(), 0);
	EXPECT_LT(FakeClock::now, 0x100u); // the clock has wrapped
	EXPECT_EQ(PIC_Ticks, 60u);
}

TEST_F(MachineLoop, ClockGoingBackRestartsMeasuringFromTheNewReading)
{
	FakeClock::now = 1000;
	TARVIK_LoopReset();
	FakeClock::now = 400;
	ASSERT_EQ(TARVIK_LoopStep(), 0); // no grant for a backwards step, one sleep
	EXPECT_EQ(PIC_Ticks, 0u);
	FakeClock::Advance(4);
	ASSERT_EQ(TARVIK_LoopStep(), 0);
	ASSERT_EQ(TARVIK_LoopStep(), 0);
	EXPECT_EQ(PIC_Ticks, 5u); // the 1 ms slept plus the 4 advanced
}

// Max mode rescales from whole measuring windows (100 ms worked or granted): one long step
// is part of a window, not a measurement of its own.
TEST_F(MachineLoop, MaxModeRescalesOnceAWholeWindowIsMeasured)
{
	CPU_CyclesMaxMode = true;
	CPU_CyclesPerMs = 10000;
	for (const uint32_t now : {10u, 25u, 41u}) { // the last step alone takes 16 ms
		FakeClock::now = now;
		ASSERT_EQ(TARVIK_LoopStep(), 0);
		EXPECT_EQ(CPU_CyclesPerMs, 10000) << now;
	}
	FakeClock::now = 110; // 110 ms worked for the 41 ms delivered so far
	ASSERT_EQ(TARVIK_LoopStep(), 0);
	EXPECT_EQ(CPU_CyclesPerMs, TARVIK_ScaleMaxCycles(10000, 41, 110));
	EXPECT_LT(CPU_CyclesPerMs, 10000);
	EXPECT_EQ(TARVIK_Pacing.ticks_done, 0);
	EXPECT_EQ(TARVIK_Pacing.ticks_scheduled, 0u);
}

// A simulated host: its clock runs in fractions of a ms, the guest's cycles cost host time
// at the host's flat-out speed of the moment, and sleeps overshoot a little as real ones do.
namespace simulated_host {
double now_ms = 0;      // host time
double flat = 0;        // cycles per host ms flat out at the moment
double ran_cycles = 0;  // guest cycles run while measuring
double flat_cycles = 0; // what flat out would have run meanwhile
bool measuring = false;

void Spend(double ms)
{
	if (measuring)
		flat_cycles += ms * flat;
	now_ms += ms;
}
uint32_t Ticks() { return uint32_t(now_ms); }
void Delay(uint32_t ms) { Spend(ms + 0.07); }
int Decoder()
{
	if (measuring)
		ran_cycles += CPU_SliceCycles;
	Spend(CPU_SliceCycles / flat);
	CPU_SliceCycles = 0;
	return 0;
}
} // namespace simulated_host

// Max mode on a host of fixed speed and on one whose speed jumps between 150,000 and 240,000
// cycles per ms every few hundred ms (another program, a frequency step): after 3 s it
// delivers at least 90% of what the host could run flat out meanwhile, following the host
// both ways; on the fixed host the count, sampled every 100 ms, varies by less than 5%.
TEST_F(MachineLoop, MaxModeKeepsNearFlatOutOnSteadyAndChangingHosts)
{
	namespace host = simulated_host;
	const TARVIK_TicksFn fake_ticks = TARVIK_HostTicks;
	const TARVIK_DelayFn fake_delay = TARVIK_HostDelay;
	TARVIK_HostTicks = host::Ticks;
	TARVIK_HostDelay = host::Delay;
	struct Case {
		const char* name;
		bool changing;
	};
	for (const Case& c : {Case{"steady", false}, Case{"changing", true}}) {
		SCOPED_TRACE(c.name);
		host::now_ms = 0;
		host::ran_cycles = host::flat_cycles = 0;
		host::measuring = false;
		CPU_Decoder = host::Decoder;
		CPU_CyclesMaxMode = true;
		CPU_CyclesPerMs = 3000;
		TARVIK_LoopReset();
		const double periods[] = {300, 200, 500, 250, 400, 150, 350}; // ms at each speed
		std::vector<double> counts;
		double next_sample = 3000;
		for (int phase = 0; host::now_ms < 12000; ++phase) {
			host::flat = c.changing && phase % 2 ? 150000 : 240000;
			const double end = host::now_ms + periods[phase % 7];
			while (host::now_ms < end) {
				ASSERT_EQ(TARVIK_LoopStep(), 0);
				host::measuring = host::now_ms >= 3000; // past the start
				if (host::now_ms >= next_sample) {
					counts.push_back(CPU_CyclesPerMs);
					next_sample += 100;
				}
			}
		}
		const double share = host::ran_cycles / host::flat_cycles;
		EXPECT_GE(share, 0.9);
		EXPECT_LE(share, 1.0);
		if (!c.changing) {
			double mean = 0, square = 0;
			for (const double x : counts)
				mean += x / double(counts.size());
			for (const double x : counts)
				square += (x - mean) * (x - mean) / double(counts.size());
			EXPECT_LT(std::sqrt(square), 0.05 * mean);
		}
	}
	TARVIK_HostTicks = fake_ticks;
	TARVIK_HostDelay = fake_delay;
}

// The first step comes 30 ms after the reset (the machine's own start-up): that measurement
// has nothing scheduled and must not shrink the count.
TEST_F(MachineLoop, MaxModeStartUpNeverFallsBelowTheStartCount)
{
	CPU_CyclesMaxMode = true;
	CPU_CyclesPerMs = 3000;
	FakeClock::now = 30;
	for (int step = 0; step < 400; ++step) {
		ASSERT_EQ(TARVIK_LoopStep(), 0);
		ASSERT_GE(CPU_CyclesPerMs, 3000) << "step " << step;
	}
	EXPECT_GE(PIC_Ticks, 200u); // the machine ran on meanwhile
}

bool cpu_halted = false;
bool FakeHalted() { return cpu_halted; }

// A halted CPU: the loop sleeps 4 ms at a time, and with cycles=max the halted milliseconds
// count as no work at all, so the count stays whatever the host spent meanwhile.
TEST_F(MachineLoop, HaltedMachineSleepsLongerAndIsNotRescaled)
{
	TARVIK_Machine.halted = FakeHalted;
	cpu_halted = true;
	CPU_CyclesMaxMode = true;
	CPU_CyclesPerMs = 50000;
	work_per_call = 1; // host time passes in the decoder: counted as work, it would rescale
	for (int step = 0; step < 300; ++step)
		ASSERT_EQ(TARVIK_LoopStep(), 0);
	EXPECT_EQ(CPU_CyclesPerMs, 50000);
	EXPECT_GT(PIC_Ticks, 500u);
	EXPECT_EQ(FakeClock::slept, 4 * FakeClock::delays);

	cpu_halted = false; // running again: 1 ms sleeps
	work_per_call = 0;
	const uint32_t delays = FakeClock::delays, slept = FakeClock::slept;
	for (int step = 0; step < 100; ++step)
		ASSERT_EQ(TARVIK_LoopStep(), 0);
	EXPECT_GT(FakeClock::delays, delays);
	EXPECT_EQ(FakeClock::slept - slept, FakeClock::delays - delays);
	TARVIK_Machine.halted = nullptr;
}

TEST_F(MachineLoop, FixedCyclesAreNeverRescaled)
{
	CPU_CyclesPerMs = 10000;
	FakeClock::now = 400;
	ASSERT_EQ(TARVIK_LoopStep(), 0);
	ASSERT_EQ(TARVIK_LoopStep(), 0);
	EXPECT_EQ(CPU_CyclesPerMs, 10000);
}

TEST(MaxCycles, ScalesAgainstTheTargetShareIn64Bits)
{
	struct Case {
		int32_t cycles;
		uint32_t scheduled;
		int32_t done;
		int32_t expected;
	};
	// ratio = scheduled * 960 / done; 1024 is the target; the count moves half the step.
	const Case cases[] = {
		{10000, 1024, 960, 10000},  // ratio 1024 keeps the count
		{10000, 512, 960, 7500},    // ratio 512: half of the halving
		{10000, 2048, 960, 15001},  // ratio 2048: 10000 + 5000 + 1
		{0, 2048, 960, 1},          // a count of 0 can still grow
		{3, 1, 960, 1},             // never below 1
		{100000, 250, 1, 11768751}, // idle host: ratio 240000, no overflow
		{1 << 30, 250, 1, 1 << 30}, // clamped to 2^30
		{10000, 250, 0, 10000},     // no work measured: unchanged
		{10000, 0, 30, 10000},      // nothing scheduled (the start-up): unchanged
		{10000, 0, 0, 10000},       // neither: unchanged
		{10000, 0, -5, 10000},      // sleeps took more than the work: unchanged
		{10000, 500, 469, 9995},    // ratio 1023: a small step down
		{10000, 500, 500, 9687},    // fully busy (falling behind): down to the target share
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.cycles << " " << c.scheduled << "/" << c.done);
		EXPECT_EQ(TARVIK_ScaleMaxCycles(c.cycles, c.scheduled, c.done), c.expected);
	}
}

// A host of fixed speed (flat out: `flat` cycles per ms): each rescale after 250 ms sees the
// work the count took, in whole milliseconds, capped at the 250 ms elapsed (a machine that
// falls behind works all the time). From the start count, and from a count a little above
// flat out, it settles at the target share, at least 90% of flat out, and then stays within
// 1%.
TEST(MaxCycles, SettlesAtTheTargetShareOfAFixedHost)
{
	for (const int64_t flat : {3000, 70000, 7000000})
		for (const double start : {0.0, 1.2}) {
			SCOPED_TRACE(testing::Message() << flat << " from " << start);
			int32_t cycles = start == 0 ? 3000 : int32_t(start * double(flat));
			double low = 1e18, high = 0;
			for (int round = 0; round < 60; ++round) {
				const int64_t work = std::min<int64_t>(250, (int64_t{cycles} * 250 + flat - 1) / flat);
				cycles = TARVIK_ScaleMaxCycles(cycles, 250, int32_t(work));
				if (round >= 40) {
					low = std::min(low, double(cycles));
					high = std::max(high, double(cycles));
				}
			}
			EXPECT_GE(low, 0.9 * double(flat));
			EXPECT_LE(high, double(flat));
			EXPECT_LE(high - low, 0.01 * double(flat));
		}
}

uint32_t inner_result = 0;

uint32_t StopHandler() { return 9; }
uint32_t EndOuterHandler() { return 3; }
uint32_t NestingHandler()
{
	script.push_front(8); // the inner run meets the stop callback first
	inner_result = static_cast<uint32_t>(TARVIK_RunUntilStop());
	return 0;
}

TEST_F(MachineLoop, HandlerThatNestsARunEndsOnlyTheInnerRun)
{
	CALLBACK_Handlers[7] = NestingHandler;
	CALLBACK_Handlers[8] = StopHandler;
	CALLBACK_Handlers[10] = EndOuterHandler;
	script = {7, 0, 10};
	FakeClock::now = 5;
	EXPECT_EQ(TARVIK_RunUntilStop(), 3);
	EXPECT_EQ(inner_result, 9u);
	EXPECT_TRUE(script.empty());
}

TEST_F(MachineLoop, NegativeDecoderResultEndsTheRunWithOne)
{
	script = {0, -1};
	FakeClock::now = 5;
	EXPECT_EQ(TARVIK_RunUntilStop(), 1);
}

TEST_F(MachineLoop, CallbackNumbersWithoutHandlerAreFatalAndNeverCalled)
{
	CALLBACK_Handlers[6] = nullptr; // reserved, not set up
	const int numbers[] = {200, 128, 5, 6, 65535};
	for (const int n : numbers) {
		SCOPED_TRACE(n);
		script = {n};
		FakeClock::now += 5;
		try {
			TARVIK_RunUntilStop();
			FAIL() << "no fatal error";
		} catch (const FatalErrorException& error) {
			EXPECT_NE(error.text.find(std::to_string(n)), std::string::npos) << error.text;
		}
	}
}

} // namespace

// The interval timer. See timer.h.
//
// Counts are never stepped: a read computes the count from the time elapsed since the
// counter was loaded (`start`) and its period. The formulas keep the float period and the
// double clock in a fixed order of operations (the library is built without fused
// multiply-adds), so reads and IRQ 0 timing are the same on every run.
#include "platform/timer.h"

#include <cmath>
#include <memory>

#include "cpu/cpu_cycles.h"
#include "cpu/cpu_state.h"
#include "frame/module.h"
#include "frame/sections.h"
#include "platform/io_ports.h"
#include "platform/pic.h"
#include "platform/speaker_hooks.h"

namespace {

TimerCounter counters[3];
// When the pending IRQ 0 event is due. Periodic events are scheduled from it rather than
// from the moment they ran, so the cycle-granular lateness of events does not accumulate
// into a slower rate.
double counter0_due = 0.0;
// Only one status byte can be latched at a time, for whichever counter asked first.
uint8_t latched_status = 0;
bool status_pending = false;

uint16_t ToBcd(uint32_t value)
{
	return uint16_t(((value / 1000) % 10) << 12 | ((value / 100) % 10) << 8 |
	                ((value / 10) % 10) << 4 | (value % 10));
}

uint16_t FromBcd(uint32_t value)
{
	return uint16_t(((value >> 12) & 0xF) * 1000 + ((value >> 8) & 0xF) * 100 +
	                ((value >> 4) & 0xF) * 10 + (value & 0xF));
}

float PeriodOf(uint32_t count)
{
	return 1000.0f / (1193182.0f / float(count));
}

// Modes whose counter 0 gives one IRQ 0 per count written; 2 and 3 repeat.
bool OneShotMode(uint8_t mode)
{
	return mode != 2 && mode != 3;
}

void LatchCount(unsigned index)
{
	TimerCounter& c = counters[index];
	c.fresh_latch = 0;
	const double elapsed = PIC_MsNow() - c.start;
	const double period = c.period;
	double value;
	switch (c.mode) {
	case 0:
	case 4:
		if (elapsed > period) {
			// Past zero the counter wraps and goes on down from the top.
			if (c.bcd) {
				value = 9999 - std::fmod(elapsed - period, 10000 / TIMER_TICKS_PER_MS) * TIMER_TICKS_PER_MS;
			} else {
				value = 65535 - std::fmod(elapsed - period, 65536 / TIMER_TICKS_PER_MS) * TIMER_TICKS_PER_MS;
			}
		} else {
			value = double(c.count) - elapsed * TIMER_TICKS_PER_MS;
		}
		break;
	case 2:
		value = double(c.count) - double(c.count) * std::fmod(elapsed, period) / period;
		break;
	case 3: {
		// The square-wave counter counts down by two, twice per period.
		double x = 2 * std::fmod(elapsed, period);
		if (x > period) x -= period;
		const auto ticks = int64_t(double(c.count) - double(c.count) * x / period);
		c.read_latch = uint16_t(ticks & ~int64_t(1));
		return;
	}
	default:
		value = 0xFFFF;
		break;
	}
	c.read_latch = uint16_t(int64_t(value));
}

void LatchStatus(unsigned index)
{
	if (status_pending) return;
	TimerCounter& c = counters[index];
	const uint8_t access = c.read_state == 1 ? 0x10 : c.read_state == 2 ? 0x20 : 0x30;
	latched_status = uint8_t(c.bcd | (c.mode & 7) << 1 | access);
	if (TIMER_OutputHigh(index)) latched_status |= 0x80;
	c.status_latched = 1;
	status_pending = true;
}

void ReadBack(uint8_t value)
{
	if (!(value & 0x20)) {
		for (unsigned i = 0; i < 3; ++i)
			if (value & (2u << i)) LatchCount(i);
	}
	if (!(value & 0x10)) {
		for (unsigned i = 0; i < 3; ++i) {
			if (value & (2u << i)) {
				LatchStatus(i);
				break;
			}
		}
	}
}

// Schedules IRQ 0 one period after `from`, or at once when that moment has passed.
void ScheduleCounter0(double from)
{
	const double now = PIC_MsNow();
	counter0_due = from + counters[0].period;
	if (counter0_due < now) counter0_due = now;
	PIC_ScheduleEvent(TIMER_Counter0Event, float(counter0_due - now), 0);
}

// A complete count was written: the counter restarts from it now.
void LoadCount(unsigned index)
{
	TimerCounter& c = counters[index];
	c.count = c.write_latch != 0 ? c.write_latch : (c.bcd ? 9999 : 0x10000);
	c.start = PIC_MsNow();
	c.period = PeriodOf(c.count);
	if (index == 0 && (c.new_mode || OneShotMode(c.mode))) {
		// A rewrite while the last one-shot is still pending replaces it.
		PIC_CancelEvents(TIMER_Counter0Event);
		ScheduleCounter0(c.start);
	}
	if (index == 2 && PLATFORM_Speaker.counter_changed)
		PLATFORM_Speaker.counter_changed(c.count, c.mode);
	c.new_mode = 0;
}

void ResetCounters()
{
	struct StartUp {
		uint32_t count;
		uint8_t mode, read_state;
	};
	const StartUp start_up[3] = {{0x10000, 3, 3}, {18, 2, 1}, {1320, 3, 3}};
	for (unsigned i = 0; i < 3; ++i) {
		TimerCounter& c = counters[i];
		c = TimerCounter{};
		c.count = start_up[i].count;
		c.period = PeriodOf(c.count);
		c.mode = start_up[i].mode;
		c.read_state = start_up[i].read_state;
		c.write_state = 3;
		c.fresh_latch = 1;
	}
	latched_status = 0;
	status_pending = false;
}

class TIMER final : public Module_base {
public:
	explicit TIMER(Section* configured_from) : Module_base(configured_from)
	{
		for (uint32_t i = 0; i < 3; ++i) reads[i].Install(0x40 + i, TIMER_ReadCounter, IO_WidthByte);
		writes[0].Install(0x40, TIMER_WriteCounter, IO_WidthByte);
		writes[1].Install(0x42, TIMER_WriteCounter, IO_WidthByte);
		writes[2].Install(0x43, TIMER_WriteControl, IO_WidthByte);
		ResetCounters();
		ScheduleCounter0(PIC_MsNow());
	}
	~TIMER() override { PIC_CancelEvents(TIMER_Counter0Event); }

private:
	IO_ReadHandle reads[3];
	IO_WriteHandle writes[3];
};

std::unique_ptr<TIMER> timer_module;

} // namespace

const TimerCounter& TIMER_Counter(unsigned index)
{
	return counters[index % 3];
}

bool TIMER_OutputHigh(unsigned index)
{
	const TimerCounter& c = counters[index];
	const double elapsed = PIC_MsNow() - c.start;
	switch (c.mode) {
	case 0:
		return !c.new_mode && elapsed > c.period;
	case 2:
		return c.new_mode || std::fmod(elapsed, double(c.period)) != 0;
	case 3:
		return c.new_mode || 2 * std::fmod(elapsed, double(c.period)) < c.period;
	default:
		return true;
	}
}

void TIMER_WriteCounter(uint32_t port, uint32_t value, unsigned)
{
	const unsigned index = port - 0x40;
	if (index > 2) return;
	TimerCounter& c = counters[index];
	const uint8_t byte = uint8_t(value);
	if (c.bcd) c.write_latch = ToBcd(c.write_latch);
	switch (c.write_state) {
	case 0:
		c.write_latch = uint16_t(c.write_latch | byte << 8);
		c.write_state = 3;
		break;
	case 1:
		c.write_latch = byte;
		break;
	case 2:
		c.write_latch = uint16_t(byte << 8);
		break;
	default:
		c.write_latch = byte;
		c.write_state = 0;
		break;
	}
	if (c.bcd) c.write_latch = FromBcd(c.write_latch);
	if (c.write_state == 0) return; // the high byte of the pair is still due
	LoadCount(index);
}

void TIMER_WriteControl(uint32_t, uint32_t value, unsigned)
{
	const uint8_t v = uint8_t(value);
	const unsigned index = v >> 6;
	if (index == 3) {
		ReadBack(v);
		return;
	}
	if ((v & 0x30) == 0) {
		// The counter-latch command changes nothing but the latch.
		LatchCount(index);
		return;
	}
	TimerCounter& c = counters[index];
	c.bcd = v & 1;
	if (c.bcd && c.count >= 9999) c.count = 9999;
	if (c.status_latched) {
		c.status_latched = 0;
		status_pending = false;
	}
	c.read_state = c.write_state = (v >> 4) & 3;
	uint8_t mode = (v >> 1) & 7;
	if (mode > 5) mode = uint8_t(mode - 4); // 6 and 7 are 2 and 3
	if (c.mode == 0) c.mode = mode;
	if (index == 0) {
		PIC_CancelEvents(TIMER_Counter0Event);
		if (mode == 0) {
			PIC_LowerIrq(0);
		} else if (!TIMER_OutputHigh(0)) {
			PIC_RaiseIrq(0);
			CPU_GrowSliceTo(25); // from the millisecond: the clock does not step back
		}
	}
	c.new_mode = 1;
	c.mode = mode;
}

uint32_t TIMER_ReadCounter(uint32_t port, unsigned)
{
	const unsigned index = port - 0x40;
	if (index > 2) return 0xFF;
	TimerCounter& c = counters[index];
	if (c.status_latched) {
		c.status_latched = 0;
		status_pending = false;
		return latched_status;
	}
	if (c.fresh_latch) LatchCount(index);
	const uint16_t latch = c.bcd ? ToBcd(c.read_latch) : c.read_latch;
	switch (c.read_state) {
	case 0:
		c.read_state = 3;
		c.fresh_latch = 1;
		return latch >> 8;
	case 1:
		c.fresh_latch = 1;
		return latch & 0xFF;
	case 2:
		c.fresh_latch = 1;
		return latch >> 8;
	default:
		c.read_state = 0;
		return latch & 0xFF;
	}
}

void TIMER_Counter0Event(uint32_t)
{
	PIC_RaiseIrq(0);
	TimerCounter& c = counters[0];
	if (OneShotMode(c.mode)) return;
	c.start = PIC_MsNow() - c.period;
	// Far behind (a count change in between), the next period starts now.
	const double due = counter0_due;
	ScheduleCounter0(PIC_MsNow() - due > c.period ? PIC_MsNow() : due);
}

void TIMER_SectionInit(Section* section)
{
	timer_module.reset(); // the old module gives its ports and event back first
	timer_module = std::make_unique<TIMER>(section);
	if (section) section->AddDestroyHandler(TIMER_SectionDestroy, false);
}

void TIMER_SectionDestroy(Section*)
{
	timer_module.reset();
}

// The timed event queue, the 1 ms tick list and emulated time. See pic.h.
#include "platform/pic.h"

#include <memory>
#include <vector>

#include "cpu/cpu_cycles.h"
#include "cpu/cpu_state.h"
#include "frame/support.h"


// ---------------------------------------------------------------------------------------------
// Event queue

namespace {

struct PicEvent {
	float index; // due time in ms, counted from the start of the current millisecond
	uint32_t value;
	PIC_EventFn handler;
	PicEvent* next;
};

constexpr size_t EventBlockSize = 128;
constexpr float MaxDelayMs = 1.0e9f; // about eleven days of emulated time

struct EventQueue {
	std::vector<std::unique_ptr<PicEvent[]>> blocks; // the pool; it only grows
	PicEvent* free_list = nullptr;
	PicEvent* queue = nullptr; // ascending index
	bool grew_logged = false;
};

EventQueue events;

void GrowEventPool()
{
	if (!events.blocks.empty() && !events.grew_logged) {
		events.grew_logged = true;
		LOG_Message("PIC: more than %zu events outstanding, event pool grown", events.blocks.size() * EventBlockSize);
	}
	events.blocks.emplace_back(new PicEvent[EventBlockSize]);
	PicEvent* block = events.blocks.back().get();
	for (size_t i = 0; i < EventBlockSize; ++i) {
		block[i].next = events.free_list;
		events.free_list = &block[i];
	}
}

PicEvent* TakeFreeEvent()
{
	if (!events.free_list) GrowEventPool();
	PicEvent* entry = events.free_list;
	events.free_list = entry->next;
	return entry;
}

void ReleaseEvent(PicEvent* entry)
{
	entry->next = events.free_list;
	events.free_list = entry;
}

// Cycles of the current millisecond already executed.
inline int32_t ExecutedCycles()
{
	return CPU_CyclesPerMs - CPU_SliceCycles - CPU_TickCyclesLeft;
}

// The executed fraction as the event queue keeps it (single precision, as the indexes are).
inline float QueueFraction()
{
	if (CPU_CyclesPerMs <= 0) return 0.0f;
	return float(ExecutedCycles()) / float(CPU_CyclesPerMs);
}

// Removes every queued event the predicate picks.
template <typename Pred>
void RemoveEvents(Pred picks)
{
	PicEvent** link = &events.queue;
	while (*link) {
		PicEvent* entry = *link;
		if (picks(entry)) {
			*link = entry->next;
			ReleaseEvent(entry);
		} else {
			link = &entry->next;
		}
	}
}

// ---------------------------------------------------------------------------------------------
// Tick handlers: kept oldest first, called from the back (newest first). Removal while the
// list is being walked only clears the entry; the walk compacts afterwards.

struct TickList {
	std::vector<PIC_TickFn> handlers;
	int walking = 0;
	bool holes = false;
};

TickList ticks;

void CompactTickList()
{
	auto& h = ticks.handlers;
	size_t out = 0;
	for (PIC_TickFn fn : h)
		if (fn) h[out++] = fn;
	h.resize(out);
	ticks.holes = false;
}

} // namespace

void PIC_EndSlice() { CPU_EndSlice(); }

void PIC_ScheduleEvent(PIC_EventFn handler, float delay, uint32_t value)
{
	// A delay that is not a number would sort nowhere and block the queue for good.
	if (!(delay >= 0.0f)) delay = 0.0f;
	if (delay > MaxDelayMs) delay = MaxDelayMs;
	PicEvent* entry = TakeFreeEvent();
	entry->index = float(QueueFraction() + delay);
	entry->value = value;
	entry->handler = handler;

	PicEvent** link = &events.queue;
	while (*link && (*link)->index <= entry->index) link = &(*link)->next;
	entry->next = *link;
	*link = entry;

	// An event due inside the running slice shortens it.
	double cycles = (double(events.queue->index) - double(QueueFraction())) * CPU_CyclesPerMs;
	if (cycles < double(CPU_SliceCycles)) PIC_EndSlice();
}

void PIC_CancelEvents(PIC_EventFn handler)
{
	RemoveEvents([handler](const PicEvent* e) { return e->handler == handler; });
}

void PIC_CancelEventsWithValue(PIC_EventFn handler, uint32_t value)
{
	RemoveEvents([handler, value](const PicEvent* e) { return e->handler == handler && e->value == value; });
}

void PIC_AddTickHandler(PIC_TickFn handler)
{
	ticks.handlers.push_back(handler);
}

void PIC_RemoveTickHandler(PIC_TickFn handler)
{
	auto& h = ticks.handlers;
	for (size_t i = h.size(); i-- > 0;) {
		if (h[i] != handler) continue;
		if (ticks.walking) {
			h[i] = nullptr;
			ticks.holes = true;
		} else {
			h.erase(h.begin() + long(i));
		}
		return;
	}
}

double PIC_MsFraction()
{
	if (CPU_CyclesPerMs <= 0) return 0.0;
	double fraction = double(ExecutedCycles()) / double(CPU_CyclesPerMs);
	// A change of the cycle count inside a millisecond must not move the clock out of it.
	if (fraction < 0.0) return 0.0;
	if (fraction > 1.0) return 1.0;
	return fraction;
}

double PIC_MsNow()
{
	return double(PIC_Ticks) + PIC_MsFraction();
}

bool PIC_RunDueEvents()
{
	CPU_EndSlice();
	int32_t left = CPU_TickCyclesLeft;
	if (left <= 0) return false;

	const double now =
	    CPU_CyclesPerMs > 0 ? double(float(CPU_CyclesPerMs - left) / float(CPU_CyclesPerMs)) : 0.0;
	while (events.queue && double(events.queue->index) <= now) {
		PicEvent* entry = events.queue;
		events.queue = entry->next;
		PIC_EventFn handler = entry->handler;
		uint32_t value = entry->value;
		ReleaseEvent(entry);
		handler(value);
		left = CPU_TickCyclesLeft; // a handler may have changed it
	}
	if (left <= 0) return false; // a handler spent the rest of the millisecond

	int32_t slice = left;
	if (events.queue) {
		double cycles = (double(events.queue->index) - now) * CPU_CyclesPerMs;
		slice = cycles < 1.0 ? 1 : (cycles >= double(left) ? left : int32_t(cycles));
	}
	CPU_StartSlice(slice);

	if (PIC_PendingMask) PIC_DeliverPending();
	return true;
}

void PIC_TickMillisecond()
{
	++PIC_Ticks;
	CPU_StartMillisecond();
	for (PicEvent* e = events.queue; e; e = e->next)
		e->index = e->index < 1.0f ? 0.0f : e->index - 1.0f;

	++ticks.walking;
	for (size_t i = ticks.handlers.size(); i-- > 0;) {
		if (i >= ticks.handlers.size()) continue;
		PIC_TickFn fn = ticks.handlers[i];
		if (fn) fn();
	}
	if (--ticks.walking == 0 && ticks.holes) CompactTickList();
}

void PIC_ResetEventQueue()
{
	RemoveEvents([](const PicEvent*) { return true; });
	ticks.handlers.clear();
	ticks.holes = false;
	PIC_Ticks = 0;
	if (events.blocks.empty()) GrowEventPool();
}

size_t PIC_EventPoolSize()
{
	return events.blocks.size() * EventBlockSize;
}

float PIC_QueuedEventIndex(size_t position)
{
	for (PicEvent* e = events.queue; e; e = e->next)
		if (position-- == 0) return e->index;
	return -1.0f;
}

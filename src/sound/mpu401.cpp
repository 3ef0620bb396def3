/*
 * Serves the command and data ports, answering the guest through a small queue and sending MIDI
 * bytes to the output. In intelligent mode the clock event counts track counters down; one that
 * runs out plays its stored event and sets a bit in reqMask. EndOfData turns one such bit into a
 * request byte, whose arrival in an empty queue raises the IRQ. When the guest reads it, DataRead
 * picks the track or conductor that the next data writes fill, and the completed event leads back
 * to EndOfData. All steps share the one mpu record.
 */
#include "sound/mpu401.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "cpu/cpu_cycles.h"
#include "cpu/cpu_state.h"
#include "frame/config.h"
#include "frame/module.h"
#include "platform/io_ports.h"
#include "platform/pic.h"
#include "sound/midi.h"

namespace {

constexpr uint32_t kData = 0x330;
constexpr uint32_t kCommand = 0x331;
constexpr uint32_t kQueueSize = 32;

struct MpuState {
	bool intelligent;
	uint32_t mpuMode;
	uint32_t mpuIrq = 9;
	uint8_t answerQueue[kQueueSize];
	// queuePos is the oldest waiting answer, queueUsed the number waiting.
	uint32_t queuePos, queueUsed;
	MPU401_Track tracks[8];
	MPU401_Track conductor;
	// While condReq is set, event data goes to the conductor instead of a track.
	bool playing, conductorOn, conductorActive, condReq;
	// What the next event byte is: 0 a timing byte, 1 the event itself, 2 the data byte of a
	// conductor command; -1 ignores it.
	int32_t dataState;
	// sendNow plays an event as soon as it is complete; irqPending holds the counters still until
	// the guest has answered.
	bool sendNow, irqPending;
	// Bit i stands for request byte F0h + i: 0 to 7 the tracks, 9 the conductor, 12 all tracks
	// ended, 13 clock to host.
	uint16_t reqMask;
	uint8_t trackMask, counterMask, activeMask;
	uint8_t channel, oldChannel;
	bool wantSendData, wantSendSystem, sendStart;
	// A sendLength of 0 in a system send means open-ended, until F7h.
	uint32_t sendCount, sendLength;
	// The command still waiting for its data byte, 0 when there is none.
	uint32_t commandByte;
	uint8_t tempo, timebase;
	bool clockToHost;
	uint8_t cthRate, cthCount;
};
MpuState mpu;

} // namespace

static void ClearTrack(MPU401_Track& t)
{
	// value and length stay, so running status outlives a clear.
	t.counter = 0;
	t.type = 0;
}

void MPU401_ClearQueue()
{
	mpu.queuePos = 0;
	mpu.queueUsed = 0;
}

void MPU401_QueueByte(uint8_t b)
{
	// The line is raised only when the queue goes from empty to filled; DataRead lowers it after
	// the last byte. A byte arriving at a full queue is dropped.
	if (mpu.queueUsed == 0 && mpu.intelligent) {
		mpu.irqPending = true;
		PIC_RaiseIrq(mpu.mpuIrq);
	}
	if (mpu.queueUsed < kQueueSize) {
		mpu.answerQueue[(mpu.queuePos + mpu.queueUsed) % kQueueSize] = b;
		++mpu.queueUsed;
	}
}

// Bit 7 clear tells the guest that an answer waits.
uint32_t MPU401_StatusRead(uint32_t, unsigned) { return mpu.queueUsed ? 0x3F : 0xBF; }

static void EndOfData();

uint32_t MPU401_DataRead(uint32_t, unsigned)
{
	// An empty queue reads as FEh and, in intelligent mode, then takes the same path as a queued
	// acknowledge.
	uint8_t b = 0xFE;
	if (mpu.queueUsed) {
		b = mpu.answerQueue[mpu.queuePos];
		mpu.queuePos = (mpu.queuePos + 1) % kQueueSize;
		--mpu.queueUsed;
	}
	if (!mpu.intelligent)
		return b;
	if (mpu.queueUsed == 0)
		PIC_LowerIrq(mpu.mpuIrq);
	if (b >= 0xF0 && b <= 0xF7) { // the host now sends that track's next event
		mpu.channel = b & 7;
		mpu.dataState = 0;
		mpu.condReq = false;
	} else if (b == 0xF9) {
		mpu.dataState = 0;
		mpu.condReq = true;
	} else if (b >= 0xFC && b <= 0xFE) {
		// No event is open after an acknowledge or end mark, so a waiting request can go out now.
		mpu.dataState = -1;
		EndOfData();
	}
	return b;
}

static void AllNotesOff()
{
	for (uint8_t ch = 0; ch < 16; ++ch) {
		MIDI_PutByte(0xB0 | ch);
		MIDI_PutByte(0x7B);
		MIDI_PutByte(0x00);
	}
}

// Milliseconds per tick: the reset values, timebase 120 and tempo 100, give 60000 / 12000 = 5 ms.
static float ClockPeriod() { return 60000.0f / (float(mpu.timebase) * float(mpu.tempo)); }

// Schedules the next tick; a zero rate (tempo 0) stops the clock instead of dividing by it.
static void ScheduleClock()
{
	// Cancelled first, so a restart never leaves two clocks running.
	PIC_CancelEvents(MPU401_ClockEvent);
	if (uint32_t(mpu.timebase) * mpu.tempo != 0)
		PIC_ScheduleEvent(MPU401_ClockEvent, ClockPeriod(), 0);
}

static void PlayControl(uint8_t c)
{
	static constexpr uint8_t kRealTime[4] = {0, 0xFC, 0xFA, 0xFB};
	// The low two bits pick a real-time message, the next two stop or start the sequencer: 0Ah
	// sends FAh and starts, 05h sends FCh and stops.
	if (c & 3)
		MIDI_PutByte(kRealTime[c & 3]);
	switch (c & 0x0C) {
	case 0x04:
		PIC_CancelEvents(MPU401_ClockEvent);
		mpu.playing = false;
		AllNotesOff();
		break;
	case 0x08:
		mpu.playing = true;
		ScheduleClock();
		// Old answers go before Command queues the acknowledge, which is then the first byte the
		// guest reads.
		MPU401_ClearQueue();
		break;
	default:
		break;
	}
}

static void ClearPlayCounters()
{
	AllNotesOff();
	// With counters at 0, the first counted tick finds each active track due, plays nothing and
	// requests its first event.
	for (MPU401_Track& t : mpu.tracks)
		ClearTrack(t);
	ClearTrack(mpu.conductor);
	mpu.conductorActive = mpu.conductorOn;
	if (!mpu.conductorOn)
		mpu.condReq = false;
	mpu.activeMask = mpu.trackMask;
	mpu.reqMask = 0;
	// Keeps the counters still until the guest reads the acknowledge and EndOfData clears this.
	mpu.irqPending = true;
}

static void GiveBackSlice()
{
	// The guest polls for the acknowledge: end the slice so the answer is seen soon.
	if (CPU_SliceCycles > 5)
		CPU_EndSlice();
}

// Queues the answer byte of a request command after its acknowledge.
static bool Answer(uint8_t c)
{
	if (c >= 0xA0 && c <= 0xA7) {
		MPU401_QueueByte(0xFE);
		if (mpu.counterMask & (1u << (c & 7)))
			MPU401_QueueByte(static_cast<uint8_t>(mpu.tracks[c & 7].counter));
		return true;
	}
	int answer = -1;
	switch (c) {
	case 0xAB: answer = 0x00; break;
	case 0xAC: answer = 0x15; break;
	case 0xAD: answer = 0x01; break;
	case 0xAF: answer = mpu.tempo; break;
	default: return false;
	}
	MPU401_QueueByte(0xFE);
	MPU401_QueueByte(static_cast<uint8_t>(answer));
	return true;
}

static void Command(uint8_t c)
{
	if (c <= 0x2F && c != 0) {
		PlayControl(c);
	} else if (c >= 0xC2 && c <= 0xC8) {
		static constexpr uint8_t kTimebase[7] = {48, 72, 96, 120, 144, 168, 192};
		mpu.timebase = kTimebase[c - 0xC2];
	} else if (c >= 0xD0 && c <= 0xD7) {
		// Kept so that EndDirectSend can hand the data stream back to the track that was being
		// filled.
		mpu.oldChannel = mpu.channel;
		mpu.channel = c & 7;
		mpu.wantSendData = true;
		mpu.wantSendSystem = false;
		mpu.sendStart = true;
	} else if (Answer(c)) {
		// Answer has queued its own acknowledge, which must come before the answer byte.
		return;
	} else {
		switch (c) {
		// From here data bytes go straight to the MIDI output and the next clock event does not
		// reschedule itself.
		case 0x3F: mpu.mpuMode = 0; break;
		case 0x8E: mpu.conductorOn = false; break;
		case 0x8F: mpu.conductorOn = true; break;
		case 0x94: mpu.clockToHost = false; break;
		case 0x95: mpu.clockToHost = true; break;
		case 0xB8:
		case 0xB9: ClearPlayCounters(); break;
		case 0xDF:
			mpu.wantSendData = false;
			mpu.wantSendSystem = true;
			mpu.sendStart = true;
			break;
		case 0xE0: case 0xE1: case 0xE2: case 0xE4: case 0xE6: case 0xE7:
		case 0xEC: case 0xED: case 0xEE: case 0xEF:
			mpu.commandByte = c;
			break;
		case 0xFF:
			GiveBackSlice();
			// The reset empties the queue, so the acknowledge below must follow it.
			MPU401_Reset();
			break;
		default: break;
		}
	}
	MPU401_QueueByte(0xFE);
}

void MPU401_CommandWrite(uint32_t, uint32_t value, unsigned) { Command(value & 0xFF); }

static void SendTrackData(uint8_t t)
{
	MPU401_Track& track = mpu.tracks[t & 7];
	if (track.type == 3) {
		for (uint32_t i = 0; i < track.storedCount && i < 8; ++i)
			MIDI_PutByte(track.value[i]);
	} else if (track.type == 1 && track.sysVal == 0xFC) { // end of track
		MIDI_PutByte(0xFC);
		// Out of activeMask, the track is no longer counted or asked for events.
		mpu.activeMask &= ~(1u << (t & 7));
		mpu.reqMask &= ~(1u << (t & 7));
	}
}

static void UpdateTrack(uint8_t t)
{
	t &= 7;
	SendTrackData(t);
	MPU401_Track& track = mpu.tracks[t];
	if (mpu.activeMask & (1u << t)) {
		track.storedCount = 0;
		track.type = 0;
		// The emptied slot gets 240 ticks before it falls due again; a new timing byte replaces
		// this.
		track.counter = 0xF0;
		mpu.reqMask |= 1u << t;
	} else if (mpu.activeMask == 0) {
		// The track that just ended was the last active one: bit 12 becomes request FCh.
		mpu.reqMask |= 1u << 12;
	}
}

static void DataByte(uint8_t b);

static void UpdateConductor()
{
	MPU401_Track& c = mpu.conductor;
	if (c.type != 0) {
		// The stored bytes run as if the guest had written them: E0h, 78h sets the tempo to 120.
		// The second byte is used only when the command left commandByte set.
		Command(c.value[0]);
		if (mpu.commandByte)
			DataByte(c.value[1]);
	}
	mpu.reqMask |= 1u << 9;
	c.storedCount = 0;
	c.type = 0;
	c.counter = 0xF0;
}

static void EndOfData()
{
	if (mpu.sendNow) {
		mpu.sendNow = false;
		if (mpu.condReq)
			UpdateConductor();
		else
			UpdateTrack(mpu.channel);
	}
	// Cleared before QueueByte, which sets it again when the request enters an empty queue.
	mpu.irqPending = false;
	if (!mpu.playing || mpu.reqMask == 0)
		return;
	// One request per call, lowest bit first: a mask of 0204h queues F2h and leaves bit 9 for a
	// later F9h.
	for (uint8_t i = 0; i < 16; ++i) {
		if (mpu.reqMask & (1u << i)) {
			mpu.reqMask &= ~(1u << i);
			MPU401_QueueByte(0xF0 + i);
			return;
		}
	}
}

static void TakeCommandData(uint8_t b)
{
	switch (mpu.commandByte) {
	case 0xE0: mpu.tempo = b; break;
	// A data byte of 240 makes 60, one clock request every 60 counted ticks.
	case 0xE7: mpu.cthRate = b >> 2; break;
	case 0xEC: mpu.trackMask = b; break;
	case 0xED: mpu.counterMask = b; break;
	default: break; // taken, unused
	}
	mpu.commandByte = 0;
}

static void EndDirectSend()
{
	mpu.wantSendData = false;
	mpu.channel = mpu.oldChannel;
}

static void DirectSend(uint8_t b)
{
	MPU401_Track& track = mpu.tracks[mpu.channel & 7];
	if (mpu.sendStart) {
		mpu.sendStart = false;
		mpu.sendCount = 0;
		// A system byte cannot be sent this way; it ends the send unsent.
		if (b >= 0xF0) {
			EndDirectSend();
			return;
		}
		if (b >= 0x80) {
			track.value[0] = b;
			const uint8_t kind = b & 0xF0;
			// Program change and channel pressure carry one data byte, the other channel messages
			// two.
			mpu.sendLength = (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
		} else { // running status: the kept status goes first
			// After 90h 3Ch 40h, a send of just 3Eh 40h goes out as 90h 3Eh 40h.
			MIDI_PutByte(track.value[0]);
			++mpu.sendCount;
		}
	}
	if (mpu.sendCount < mpu.sendLength) {
		MIDI_PutByte(b);
		++mpu.sendCount;
	}
	if (mpu.sendCount >= mpu.sendLength)
		EndDirectSend();
}

static void SystemSend(uint8_t b)
{
	if (b == 0xF7) {
		MIDI_PutByte(b);
		mpu.wantSendSystem = false;
		return;
	}
	if (mpu.sendStart) {
		mpu.sendStart = false;
		mpu.sendCount = 0;
		// Song position has two data bytes, song select one, tune request none; others run until
		// F7h.
		mpu.sendLength = b == 0xF2 ? 3 : b == 0xF3 ? 2 : b == 0xF6 ? 1 : 0;
	}
	if (mpu.sendLength == 0 || mpu.sendCount < mpu.sendLength) {
		MIDI_PutByte(b);
		++mpu.sendCount;
	}
	if (mpu.sendLength != 0 && mpu.sendCount == mpu.sendLength)
		mpu.wantSendSystem = false;
}

static void StoreValue(MPU401_Track& t, uint32_t pos, uint8_t b)
{
	if (pos < 8)
		t.value[pos] = b;
}

// A timing byte starts an event; F0h and above end the data instead.
static void TimingByte(MPU401_Track& t, uint8_t b)
{
	t.storedCount = 0;
	if (b >= 0xF0) {
		mpu.dataState = -1;
		EndOfData();
		return;
	}
	mpu.dataState = 1;
	// A zero delay must not wait for a tick, so EndOfData plays the event at once.
	mpu.sendNow = b == 0;
	t.counter = b;
}

static void ConductorData(uint8_t b)
{
	MPU401_Track& c = mpu.conductor;
	switch (mpu.dataState) {
	case 0: TimingByte(c, b); break;
	case 1:
		// F8h and F9h store no command, so the conductor just waits out the timing.
		c.type = (b == 0xF8 || b == 0xF9) ? 0 : 4;
		StoreValue(c, c.storedCount, b);
		c.storedCount = 1;
		// Commands E0h to EFh need their data byte before the event is complete.
		if (b >= 0xE0 && b <= 0xEF)
			mpu.dataState = 2;
		else
			EndOfData();
		break;
	case 2:
		StoreValue(c, c.storedCount, b);
		c.storedCount = 2;
		EndOfData();
		break;
	default: break;
	}
}

static void EventByte(MPU401_Track& t, uint8_t b)
{
	if (t.storedCount >= 8) // never past the message buffer
		return;
	++t.storedCount;
	if (t.storedCount == 1) {
		if (b >= 0xF0) {
			t.type = b >= 0xF8 ? 1 : 2;
			t.sysVal = b;
			EndOfData();
			return;
		}
		if (b >= 0x80) {
			const uint8_t kind = b & 0xF0;
			t.type = 3;
			t.length = (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
		} else {
			// Running status: the kept status stays first. Without a previous event there is
			// nothing to complete, so the event ends empty at once.
			if (t.length == 0) {
				t.type = 0;
				t.storedCount = 0;
				mpu.dataState = -1;
				EndOfData();
				return;
			}
			// Counting the kept status makes the store below put b at index 1, behind it.
			t.storedCount = 2;
			t.type = 3;
		}
	}
	if (b < 0xF0)
		StoreValue(t, t.storedCount - 1u, b);
	if (t.storedCount >= t.length)
		EndOfData();
}

static void TrackData(uint8_t b)
{
	MPU401_Track& t = mpu.tracks[mpu.channel & 7];
	switch (mpu.dataState) {
	case 0: TimingByte(t, b); break;
	case 1: EventByte(t, b); break;
	default: break;
	}
}

static void DataByte(uint8_t b)
{
	if (mpu.mpuMode == 0) {
		MIDI_PutByte(b);
		return;
	}
	// The order is a priority: a command's data byte, then a direct or system send, and only then
	// event data.
	if (mpu.commandByte)
		TakeCommandData(b);
	else if (mpu.wantSendData)
		DirectSend(b);
	else if (mpu.wantSendSystem)
		SystemSend(b);
	else if (mpu.condReq)
		ConductorData(b);
	else
		TrackData(b);
}

void MPU401_DataWrite(uint32_t, uint32_t value, unsigned) { DataByte(value & 0xFF); }

void MPU401_ClockEvent(uint32_t)
{
	if (mpu.mpuMode == 0)
		return;
	// While a request is unanswered the counters pause, but the clock itself keeps being
	// scheduled.
	if (!mpu.irqPending) {
		for (uint8_t i = 0; i < 8; ++i) {
			if (!(mpu.activeMask & (1u << i)))
				continue;
			if (--mpu.tracks[i].counter <= 0)
				UpdateTrack(i);
		}
		if (mpu.conductorActive && --mpu.conductor.counter <= 0)
			UpdateConductor();
		if (mpu.clockToHost && ++mpu.cthCount >= mpu.cthRate) {
			mpu.reqMask |= 1u << 13;
			mpu.cthCount = 0;
		}
		// Tested again, because a conductor command run above may have queued its acknowledge and
		// set irqPending.
		if (!mpu.irqPending && mpu.reqMask)
			EndOfData();
	}
	// Scheduled anew for each tick, so a changed tempo or timebase applies from the next one.
	ScheduleClock();
}

void MPU401_Reset()
{
	PIC_LowerIrq(mpu.mpuIrq);
	mpu.mpuMode = mpu.intelligent ? 1 : 0;
	mpu.wantSendData = mpu.wantSendSystem = false;
	mpu.conductorActive = mpu.condReq = mpu.conductorOn = false;
	mpu.playing = mpu.irqPending = mpu.clockToHost = false;
	mpu.tempo = 100;
	mpu.timebase = 120;
	mpu.counterMask = 0xFF;
	mpu.trackMask = mpu.activeMask = 0;
	mpu.dataState = 0;
	mpu.commandByte = 0;
	mpu.cthRate = 60;
	mpu.cthCount = 0;
	MPU401_ClearQueue();
	mpu.reqMask = 0;
	for (MPU401_Track& t : mpu.tracks)
		ClearTrack(t);
	ClearTrack(mpu.conductor);
}

namespace {

bool IsOff(const std::string& kind)
{
	return !strcasecmp(kind.c_str(), "none") || !strcasecmp(kind.c_str(), "off") ||
	       !strcasecmp(kind.c_str(), "false");
}

class MPU401 : public Module_base {
public:
	explicit MPU401(Section* configured) : Module_base(configured)
	{
		kind = static_cast<Section_prop*>(configured)->GetString("mpu401");
		if (IsOff(kind) || !MIDI_HasHandler())
			return;
		installed = true;
		writeData.Install(kData, MPU401_DataWrite, IO_WidthByte);
		writeCommand.Install(kCommand, MPU401_CommandWrite, IO_WidthByte);
		readData.Install(kData, MPU401_DataRead, IO_WidthByte);
		readStatus.Install(kCommand, MPU401_StatusRead, IO_WidthByte);
		// Starts from a blank record, so nothing survives a rerun; mpuMode 0 is already right for
		// UART.
		mpu = MpuState{};
		mpu.intelligent = strcasecmp(kind.c_str(), "uart") != 0;
		if (!mpu.intelligent)
			return;
		PIC_MaskIrq(mpu.mpuIrq, false);
		MPU401_Reset();
	}
	~MPU401() override
	{
		if (!installed)
			return;
		// The clock must not outlive the interface it plays through.
		PIC_CancelEvents(MPU401_ClockEvent);
		PIC_LowerIrq(mpu.mpuIrq);
		if (!strcasecmp(kind.c_str(), "intelligent"))
			PIC_MaskIrq(mpu.mpuIrq, true);
		mpu.playing = false;
	}

private:
	std::string kind;
	bool installed = false;
	IO_ReadHandle readData, readStatus;
	IO_WriteHandle writeData, writeCommand;
};
std::unique_ptr<MPU401> module;

} // namespace

void MPU401_SectionInit(Section* section)
{
	// Destroyed before the new one is built, or the old destructor would run last and undo the new
	// setup.
	module.reset();
	module = std::make_unique<MPU401>(section);
	section->AddDestroyHandler(MPU401_SectionDestroy, true);
}

void MPU401_SectionDestroy(Section*) { module.reset(); }

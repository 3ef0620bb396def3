// The AdLib/OPL module: ports, register shadow, timers, the "FM" channel and raw OPL capture.
#include "sound/opl.h"

#include "capture/capture.h"
#include "frame/config.h"
#include "frame/hotkeys.h"
#include "frame/module.h"
#include "frame/support.h"
#include "platform/io_ports.h"
#include "platform/pic.h"
#include "sound/mixer.h"
#include "sound/opl2.h"
#include "sound/opl3.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

// The last value written at port offset 0; unlike state, it is not cleared when the module is
// rebuilt.
uint8_t OPL_IndexLatch = 0;

namespace {

OplState state;

// The object that owns the port registrations and the channel.
class OPL : public Module_base {
public:
	explicit OPL(Section* configured_from);
	~OPL() override;

	MIXER_Channel* channel = nullptr;

private:
	void InstallPorts(uint32_t first, uint32_t count, int slot);

	IO_ReadHandle read_handles[3];
	IO_WriteHandle write_handles[3];
	MIXER_ChannelOwner channel_owner;
};

OPL* module = nullptr;

// Dual-chip pieces: each chip generates at most this many samples at a time.
constexpr uint32_t kDualPiece = 128;
int16_t dual_left[kDualPiece];
int16_t dual_right[kDualPiece];

void OPL::InstallPorts(uint32_t first, uint32_t count, int slot)
{
	// The handlers look only at the low two port bits, so all ranges reach the same registers:
	// 229h acts like 389h.
	read_handles[slot].Install(first, OPL_StatusRead, 1, count);
	write_handles[slot].Install(first, OPL_PortWrite, 1, count);
}

OPL::OPL(Section* configured_from) : Module_base(configured_from)
{
	auto* sec = static_cast<Section_prop*>(configured_from);
	const uint32_t base = uint32_t(sec->GetHex("sbbase"));
	const int32_t asked = sec->GetInt("oplrate");
	// Compared as signed, because a negative rate would pass as a huge unsigned one.
	const uint32_t rate = asked < int32_t(MIXER_MinRate) ? MIXER_MinRate : uint32_t(asked);
	if (rate != uint32_t(asked))
		LOG_Message("OPL:Rate %d raised to %u Hz", asked, rate);

	// Both chip types are created in every mode; the mode only decides which one port accesses and
	// the callback use.
	if (OPL2_InitChips(2, OPL_Opl2Clock, int(rate)) != 0)
		FatalError("Can't create OPL2 Emulator");
	OPL2_SetTimerHandler(0, OPL_Opl2TimerHandler, 0);
	// The parameter carries the chip from bit 8 up and the timer in the low byte: 101h is chip 1,
	// timer 1.
	OPL2_SetTimerHandler(1, OPL_Opl2TimerHandler, 0x100);
	if (OPL3_InitChips(1, OPL_Opl3Clock, int(rate)) != 0)
		FatalError("Can't create OPL3 Emulator");
	OPL3_SetTimerHandler(0, OPL_Opl3TimerHandler, 0);

	InstallPorts(0x388, 4, 0);
	// base + 9 is the highest port needed and must stay below 10000h.
	if (base + 9 < 0x10000) {
		if (state.mode == OPL_MODE_DUALOPL2 || state.mode == OPL_MODE_OPL3)
			InstallPorts(base, 4, 1);
		InstallPorts(base + 8, 2, 2);
	} else {
		LOG_Message("OPL:Base %X leaves no room for the FM ports, only 388h answers", base);
	}

	// OPL_Create set the mode before this constructor ran, so it must survive the clearing.
	const int mode = state.mode;
	state = OplState{};
	state.mode = mode;
	state.rate = rate;

	channel = channel_owner.Install(OPL_MixerCallback, rate, "FM");
	TARVIK_RegisterHotKey(OPL_CaptureToggle, MK_F7, MMOD1 | MMOD2, "caprawopl", "Cap OPL");
}

OPL::~OPL()
{
	// Finishes an open capture, so its header gets the final length and size.
	if (state.capture.file)
		OPL_CaptureToggle(true);
	// Timer events still queued must not reach the chips once they are gone.
	PIC_CancelEvents(OPL_Opl2TimerEvent);
	PIC_CancelEvents(OPL_Opl3TimerEvent);
	OPL2_DestroyAll();
	OPL3_DestroyAll();
}

// ---- capture ----

void PutLe(uint8_t* at, uint32_t value, int bytes)
{
	// Lowest byte first whatever the host's order: 1234h in two bytes is 34h 12h.
	for (int i = 0; i < bytes; ++i)
		at[i] = uint8_t(value >> (8 * i));
}

uint32_t CaptureType(const OplCaptureState& c)
{
	// The OPL3 enable bit alone is not enough; the second register pair must have been used as
	// well.
	if (c.opl3_seen && c.second_seen)
		return OPL_CAPTURE_OPL3;
	return c.second_seen ? OPL_CAPTURE_DUAL : OPL_CAPTURE_OPL2;
}

void HeaderBytes(const OplCaptureState& c, uint8_t (&header)[OPL_CaptureHeaderSize])
{
	memcpy(header, "TKRAWOPL", 8);
	PutLe(header + 8, 0, 2);
	PutLe(header + 10, 1, 2);
	// Ends at the last recorded delay, in milliseconds. This and the total are 0 when the file is
	// opened and are rewritten when it is closed.
	PutLe(header + 12, c.last_delay - c.start, 4);
	PutLe(header + 16, c.total, 4);
	PutLe(header + 20, CaptureType(c), 4);
}

// A failed write, seek or close ends the capture as the hot key would, with one line.
void CaptureFailed()
{
	OplCaptureState& c = state.capture;
	LOG_Message("Capture: writing %s failed: %s", c.path.c_str(), strerror(errno));
	fclose(c.file);
	c.file = nullptr;
	c.capturing = false;
	LOG_Message("Stopping Raw OPL capturing.");
}

bool WriteHeader()
{
	uint8_t header[OPL_CaptureHeaderSize];
	HeaderBytes(state.capture, header);
	return fwrite(header, 1, sizeof header, state.capture.file) == sizeof header;
}

// Appends one byte; a full buffer goes to the file at once, even inside an entry.
void CaptureByte(uint8_t value)
{
	OplCaptureState& c = state.capture;
	// A failed flush can close the file in the middle of an entry; the bytes left are then
	// dropped.
	if (!c.file)
		return;
	c.buffer[c.fill++] = value;
	if (c.fill == sizeof c.buffer)
		OPL_CaptureFlush();
}

void CapturePair(uint8_t reg, uint8_t value)
{
	CaptureByte(reg);
	CaptureByte(value);
}

void CaptureDelay(uint32_t d)
{
	// Delays are stored less one, behind 00h for one byte or 01h for two: 6 becomes 00 05, 300
	// becomes 01 2B 01, and 65537 becomes 01 FF FF 00 00. d must be at least 1, since 0 would wrap
	// round.
	while (d - 1 >= 65536) {
		CaptureByte(0x01);
		CaptureByte(0xFF);
		CaptureByte(0xFF);
		d -= 65536;
	}
	if (d - 1 < 256) {
		CaptureByte(0x00);
		CaptureByte(uint8_t(d - 1));
	} else {
		CaptureByte(0x01);
		CaptureByte(uint8_t(d - 1));
		CaptureByte(uint8_t((d - 1) >> 8));
	}
}

bool IsKeyRegister(uint8_t reg) { return reg >= 0xB0 && reg <= 0xB8; }

// The register state at the start of a capture: pair 0, then pair 1 between 03h and 02h.
void CaptureDump()
{
	OplCaptureState& c = state.capture;
	for (int reg = 0; reg < 256; ++reg)
		if (state.shadow[0][reg] && !IsKeyRegister(uint8_t(reg)))
			CapturePair(uint8_t(reg), state.shadow[0][reg]);
	// Read from the shadow, as the enable may have been written long before the capture began.
	if (state.shadow[1][0x05] & 1)
		c.opl3_seen = true;
	bool second = false;
	for (int reg = 0; reg < 256; ++reg) {
		if (!state.shadow[1][reg] || IsKeyRegister(uint8_t(reg)))
			continue;
		if (!second) {
			CaptureByte(0x03);
			c.second_seen = second = true;
		}
		CapturePair(uint8_t(reg), state.shadow[1][reg]);
	}
	// Returns the stream to pair 0, which is where c.pair has stood since the capture was armed.
	if (second)
		CaptureByte(0x02);
}

// The first key-on opens the file; false when it cannot be opened.
bool CaptureStart()
{
	OplCaptureState& c = state.capture;
	// Time runs from the first note, so the wait before it is not recorded.
	c.start = c.last_delay = PIC_Ticks;
	c.file = CAPTURE_CreateFile("Raw Opl", ".tro", &c.path);
	if (!c.file) {
		c.capturing = false;
		return false;
	}
	c.fill = 0;
	if (!WriteHeader()) {
		CaptureFailed();
		return false;
	}
	// The dump leaves key registers out, so the key-on that started the capture appears once,
	// added by OPL_CaptureWrite.
	CaptureDump();
	// A flush during the dump may have failed and closed the file.
	return c.file != nullptr;
}

} // namespace

void OPL_CaptureFlush()
{
	OplCaptureState& c = state.capture;
	if (!c.file || !c.fill)
		return;
	const uint32_t fill = c.fill;
	c.fill = 0;
	c.total += fill;
	if (fwrite(c.buffer, 1, fill, c.file) != fill || fflush(c.file) != 0)
		CaptureFailed();
}

void OPL_CaptureToggle(bool pressed)
{
	if (!pressed)
		return;
	OplCaptureState& c = state.capture;
	if (c.file) {
		// Flushed before the header is written, because total counts only bytes that went through
		// a flush.
		OPL_CaptureFlush();
		if (c.file) {
			// Overwrites the header from the start of the file, now that length, total and type
			// are known.
			if (fseek(c.file, 0, SEEK_SET) != 0 || !WriteHeader()) {
				CaptureFailed();
				return;
			}
			const bool closed = fclose(c.file) == 0;
			c.file = nullptr; // released either way
			if (!closed)
				LOG_Message("Capture: writing %s failed: %s", c.path.c_str(), strerror(errno));
		}
	}
	// Reached with the file just closed, or while still waiting for a first note; both end the
	// capture.
	if (c.capturing) {
		c.capturing = false;
		LOG_Message("Stopping Raw OPL capturing.");
		return;
	}
	LOG_Message("Preparing to capture Raw OPL, will start with first note played.");
	c.capturing = true;
	c.pair = 0;
	c.fill = 0;
	c.total = 0;
	c.start = c.last_delay = 0;
	c.opl3_seen = c.second_seen = false;
}

void OPL_CaptureWrite(int pair, uint8_t value)
{
	OplCaptureState& c = state.capture;
	pair &= 1;
	const uint8_t reg = state.latch[pair];
	// Timer registers carry no music and would clash with the stream's codes.
	if (reg == 0x02 || reg == 0x03 || reg == 0x10 || (reg == 0x04 && pair == 0))
		return;
	// Until a key-on arrives, writes are not captured; the shadow keeps their values for the dump.
	if (!c.file) {
		if (!IsKeyRegister(reg) || !(value & 0x20))
			return;
		if (!CaptureStart())
			return;
	}
	if (pair == 1 && reg == 0x05 && (value & 1))
		c.opl3_seen = true;
	if (pair == 1 && IsKeyRegister(reg) && value)
		c.second_seen = true;
	// Gaps of up to 5 ms are not written but add up, as last_delay stays put: writes 3 and 6 ms
	// after it give one delay of 6.
	if (PIC_Ticks > c.last_delay + 5) {
		const uint32_t d = PIC_Ticks - c.last_delay;
		c.last_delay = PIC_Ticks;
		CaptureDelay(d);
	}
	// A switch code is written only when the pair changes.
	if (pair != c.pair) {
		c.pair = pair;
		CaptureByte(pair ? 0x03 : 0x02);
	}
	CapturePair(reg, value);
	if (c.fill >= OPL_CaptureBufferSize)
		OPL_CaptureFlush();
}

// ---- ports, timers, channel ----

void OPL_PortWrite(uint32_t port, uint32_t value, unsigned)
{
	const uint8_t v = uint8_t(value);
	state.last_write = PIC_Ticks;
	if (!state.enabled && module) {
		state.enabled = true;
		module->channel->SetEnabled(true);
	}
	// Bit 0 separates data from index, bit 1 picks the register pair: 38Bh is data for pair 1.
	const unsigned r = port & 3;
	const int pair = int(r >> 1);
	if (r & 1) {
		// Stored before the capture call, which may dump the shadow.
		state.shadow[pair][state.latch[pair]] = v;
		if (state.capture.capturing)
			OPL_CaptureWrite(pair, v);
	} else {
		state.latch[pair] = v;
	}
	if (r == 0)
		OPL_IndexLatch = v;
	switch (state.mode) {
	case OPL_MODE_OPL2: OPL2_Write(0, int(r), v); break;
	case OPL_MODE_DUALOPL2: OPL2_Write(pair, int(r), v); break;
	case OPL_MODE_OPL3: OPL3_WritePort(0, int(r), v); break;
	default: break;
	}
}

uint32_t OPL_StatusRead(uint32_t port, unsigned)
{
	const int r = int(port & 3);
	switch (state.mode) {
	// Software tells the chips apart by bits 1 and 2, which are forced on for OPL2; the OPL3
	// status passes unchanged.
	case OPL_MODE_OPL2: return OPL2_ReadStatus(0, r) | 0x06;
	case OPL_MODE_DUALOPL2: return OPL2_ReadStatus(r >> 1, r) | 0x06;
	case OPL_MODE_OPL3: return OPL3_ReadStatus(0, r);
	default: return 0xFF;
	}
}

namespace {

// Each timer of each chip keeps at most one queued event: the latest start decides.
void ScheduleTimer(PIC_EventFn event, int parameter, double period)
{
	// A period of 0 schedules nothing and leaves an event already queued in place.
	if (period == 0.0)
		return;
	// Cancelled by value, so the other timers sharing this event function keep theirs.
	PIC_CancelEventsWithValue(event, uint32_t(parameter));
	PIC_ScheduleEvent(event, float(period * 1000.0), uint32_t(parameter));
}

void GenerateDual(int16_t* out, uint32_t frames)
{
	for (uint32_t done = 0; done < frames;) {
		// 300 frames are made as 128, 128 and 44, with chip 0 on the left and chip 1 on the right.
		const uint32_t n = std::min(frames - done, kDualPiece);
		OPL2_Generate(0, dual_left, int(n));
		OPL2_Generate(1, dual_right, int(n));
		for (uint32_t i = 0; i < n; ++i) {
			out[2 * (done + i)] = dual_left[i];
			out[2 * (done + i) + 1] = dual_right[i];
		}
		done += n;
	}
}

} // namespace

void OPL_Opl2TimerHandler(int parameter, double period)
{
	ScheduleTimer(OPL_Opl2TimerEvent, parameter, period);
}

void OPL_Opl3TimerHandler(int parameter, double period)
{
	ScheduleTimer(OPL_Opl3TimerEvent, parameter, period);
}

void OPL_Opl2TimerEvent(uint32_t value) { OPL2_TimerOver(int(value >> 8) & 1, int(value & 0xFF)); }

void OPL_Opl3TimerEvent(uint32_t value) { OPL3_TimerOver(0, int(value & 0xFF)); }

void OPL_MixerCallback(uint32_t frames)
{
	if (!module)
		return;
	MIXER_Channel* channel = module->channel;
	auto* temp = reinterpret_cast<int16_t*>(MIXER_TempBuffer);
	// 16384 / 4 = 4096 stereo frames, more than the mixer's largest request of 1024, so its calls
	// need one pass.
	constexpr uint32_t kMaxFrames = MIXER_TempBufferSize / (2 * sizeof(int16_t));
	while (frames) {
		const uint32_t n = std::min(frames, kMaxFrames);
		switch (state.mode) {
		case OPL_MODE_OPL2:
			OPL2_Generate(0, temp, int(n));
			channel->AddS16Mono(n, temp);
			break;
		case OPL_MODE_DUALOPL2:
			GenerateDual(temp, n);
			channel->AddS16Stereo(n, temp);
			break;
		default:
			OPL3_Generate(0, temp, int(n));
			channel->AddS16Stereo(n, temp);
			break;
		}
		frames -= n;
	}
	// The unsigned difference holds even when the tick count wraps. The next port write switches
	// the channel on again.
	if (PIC_Ticks - state.last_write > OPL_IdleMs) {
		channel->SetEnabled(false);
		state.enabled = false;
	}
}

void OPL_Create(Section* section, int mode)
{
	if (module) {
		LOG_Message("OPL:Module exists, replacing it");
		// The old module must give up its ports, chips and channel before the new one claims them.
		OPL_Destroy(section);
	}
	// Set before construction, because the constructor chooses the port ranges by it.
	state.mode = mode;
	module = new OPL(section);
}

void OPL_Destroy(Section*)
{
	delete module;
	module = nullptr;
}

bool OPL_Exists() { return module != nullptr; }

const OplState& OPL_State() { return state; }

MIXER_Channel* OPL_Channel() { return module ? module->channel : nullptr; }

// The keyboard controller. See keyboard.h.
#include "platform/keyboard.h"

#include "frame/sections.h"
#include "frame/support.h"
#include "frame/tarvik_section.h"
#include "platform/a20.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "platform/pic.h"
#include "platform/speaker_hooks.h"

namespace {

// Bytes are spaced this far apart, and only after the guest read the previous one.
constexpr float TRANSFER_DELAY_MS = 0.3f;

struct KeyScan {
	uint8_t make;
	bool extended; // sent after an E0h prefix
};

// Set-1 make codes by KeyCode (Print Screen sends nothing, Pause has its own sequence).
constexpr KeyScan ScanTable[KBD_LAST + 1] = {
	{0x00, false},
	{0x02, false}, {0x03, false}, {0x04, false}, {0x05, false}, {0x06, false}, // 1-5
	{0x07, false}, {0x08, false}, {0x09, false}, {0x0A, false}, {0x0B, false}, // 6-0
	{0x10, false}, {0x11, false}, {0x12, false}, {0x13, false}, {0x14, false}, // q-t
	{0x15, false}, {0x16, false}, {0x17, false}, {0x18, false}, {0x19, false}, // y-p
	{0x1E, false}, {0x1F, false}, {0x20, false}, {0x21, false}, {0x22, false}, // a-g
	{0x23, false}, {0x24, false}, {0x25, false}, {0x26, false},                // h-l
	{0x2C, false}, {0x2D, false}, {0x2E, false}, {0x2F, false}, {0x30, false}, // z-b
	{0x31, false}, {0x32, false},                                              // n, m
	{0x3B, false}, {0x3C, false}, {0x3D, false}, {0x3E, false}, {0x3F, false}, // f1-f5
	{0x40, false}, {0x41, false}, {0x42, false}, {0x43, false}, {0x44, false}, // f6-f10
	{0x57, false}, {0x58, false},                                              // f11, f12
	{0x01, false}, {0x0F, false}, {0x0E, false}, {0x1C, false}, {0x39, false}, // esc-space
	{0x38, false}, {0x38, true}, {0x1D, false}, {0x1D, true},                  // alt, ctrl
	{0x2A, false}, {0x36, false},                                              // shifts
	{0x3A, false}, {0x46, false}, {0x45, false},                               // locks
	{0x29, false}, {0x0C, false}, {0x0D, false}, {0x2B, false}, {0x1A, false}, // grave-[
	{0x1B, false}, {0x27, false}, {0x28, false}, {0x34, false}, {0x33, false}, // ]-comma
	{0x35, false}, {0x56, false},                                              // slash, <>
	{0x00, false}, {0x45, false},                                              // prtsc, pause
	{0x52, true}, {0x47, true}, {0x49, true}, {0x53, true}, {0x4F, true},      // ins-end
	{0x51, true}, {0x4B, true}, {0x48, true}, {0x50, true}, {0x4D, true},      // pgdn-right
	{0x4F, false}, {0x50, false}, {0x51, false}, {0x4B, false}, {0x4C, false}, // kp 1-5
	{0x4D, false}, {0x47, false}, {0x48, false}, {0x49, false}, {0x52, false}, // kp 6-0
	{0x35, true}, {0x37, false}, {0x4A, false}, {0x4E, false}, {0x1C, true},   // kp / * - + enter
	{0x53, false},                                                             // kp .
};

// Typematic byte: bits 5-6 select the delay, bits 0-4 the rate (both in ms).
constexpr uint32_t TypematicDelayTable[4] = {250, 500, 750, 1000};
constexpr uint32_t TypematicRateTable[32] = {
	33, 37, 42, 46, 50, 54, 58, 63, 67, 75, 83, 92, 100, 109, 118, 125,
	133, 149, 167, 182, 200, 217, 233, 250, 270, 303, 333, 370, 400, 435, 476, 500,
};

KeyboardControllerState state;
uint32_t irq_line = 1;

void ScheduleTransfer()
{
	state.transfer_pending = true;
	PIC_ScheduleEvent(KEYBOARD_TransferEvent, TRANSFER_DELAY_MS, 0);
}

// Starts delivering the next queued byte when nothing is waiting to be read.
void KickTransfer()
{
	if (state.used && !state.transfer_pending && !state.latch_full) ScheduleTransfer();
}

void ResetState()
{
	KEYBOARD_FlushQueue();
	state = KeyboardControllerState{};
	state.typematic_delay = 500;
	state.typematic_rate = 33;
}

} // namespace

const KeyboardControllerState& KEYBOARD_State()
{
	return state;
}

void KEYBOARD_PressKey(KeyCode key, bool pressed)
{
	if (key < 1 || key > KBD_LAST) FatalError("Unsupported key press");
	if (key == KBD_printscreen) return;
	if (key == KBD_pause) {
		KEYBOARD_QueueByte(0xE1);
		KEYBOARD_QueueByte(pressed ? 0x1D : 0x9D);
		KEYBOARD_QueueByte(pressed ? 0x45 : 0xC5);
		return;
	}
	uint8_t code = ScanTable[key].make;
	if (pressed) {
		state.repeat_countdown = key == state.repeat_key ? state.typematic_rate : state.typematic_delay;
		state.repeat_key = key;
	} else {
		// Any release stops the repeat, even while another key is held.
		state.repeat_key = KBD_NONE;
		state.repeat_countdown = 0;
		code |= 0x80;
	}
	if (ScanTable[key].extended) KEYBOARD_QueueByte(0xE0);
	KEYBOARD_QueueByte(code);
}

void KEYBOARD_FlushQueue()
{
	state.used = 0;
	state.position = 0;
	PIC_CancelEvents(KEYBOARD_TransferEvent);
	state.transfer_pending = false;
}

void KEYBOARD_QueueByte(uint8_t value)
{
	if (state.used >= KEYBOARD_QUEUE_SIZE) return; // a full queue drops the byte
	state.queue[(state.position + state.used) % KEYBOARD_QUEUE_SIZE] = value;
	++state.used;
	KickTransfer();
}

void KEYBOARD_LatchByte(uint8_t value)
{
	state.latch = value;
	state.latch_full = true;
	PIC_RaiseIrq(irq_line);
}

void KEYBOARD_TransferEvent(uint32_t)
{
	state.transfer_pending = false;
	if (!state.used) return;
	const uint8_t value = state.queue[state.position];
	state.position = (state.position + 1) % KEYBOARD_QUEUE_SIZE;
	--state.used;
	KEYBOARD_LatchByte(value);
}

void KEYBOARD_RepeatTick()
{
	if (state.repeat_countdown == 0) return;
	if (--state.repeat_countdown == 0) KEYBOARD_PressKey(state.repeat_key, true);
}

uint32_t KEYBOARD_ReadPort60(uint32_t, unsigned)
{
	state.latch_full = false;
	if (state.used && !state.transfer_pending) ScheduleTransfer();
	return state.latch;
}

void KEYBOARD_WritePort60(uint32_t, uint32_t value, unsigned)
{
	const uint8_t byte = uint8_t(value);
	switch (state.command_state) {
	case 0: // a keyboard command
		KEYBOARD_FlushQueue();
		if (byte == 0xED) {
			state.command_state = 1;
		} else if (byte == 0xF3) {
			state.command_state = 2;
		}
		KEYBOARD_QueueByte(0xFA);
		break;
	case 1: // the LED byte: LEDs are not shown
		state.command_state = 0;
		KEYBOARD_FlushQueue();
		KEYBOARD_QueueByte(0xFA);
		break;
	case 2: // the typematic byte
		state.typematic_delay = TypematicDelayTable[(byte >> 5) & 3];
		state.typematic_rate = TypematicRateTable[byte & 0x1F];
		state.command_state = 0;
		KEYBOARD_FlushQueue();
		KEYBOARD_QueueByte(0xFA);
		break;
	default: // the controller's output port: bit 1 is the A20 gate
		MEM_SetA20(byte & 2);
		state.command_state = 0;
		break;
	}
}

uint32_t KEYBOARD_ReadPort61(uint32_t, unsigned)
{
	// Programs that wait for bit 4 to change see it change on every read.
	state.port61 ^= 0x30;
	return state.port61;
}

void KEYBOARD_WritePort61(uint32_t, uint32_t value, unsigned)
{
	if (((value ^ state.port61) & 3) && PLATFORM_Speaker.gate_changed)
		PLATFORM_Speaker.gate_changed(uint8_t(value & 3));
	state.port61 = uint8_t(value);
}

uint32_t KEYBOARD_ReadPort64(uint32_t, unsigned)
{
	// System flag, command/data and keyboard-not-inhibited always set.
	return state.latch_full ? 0x1D : 0x1C;
}

void KEYBOARD_WritePort64(uint32_t, uint32_t value, unsigned)
{
	switch (value & 0xFF) {
	case 0xAE: // enable keyboard
		KickTransfer();
		break;
	case 0xD0: // read output port
		KEYBOARD_LatchByte(MEM_IsA20On() ? 0x02 : 0x00);
		break;
	case 0xD1: // write output port
		state.command_state = 3;
		break;
	default: // ADh (disable) and the rest do not hold delivery back
		break;
	}
}

void KEYBOARD_SectionInit(Section*)
{
	IO_SetReadHandlers(0x60, KEYBOARD_ReadPort60, IO_WidthByte);
	IO_SetWriteHandlers(0x60, KEYBOARD_WritePort60, IO_WidthByte);
	IO_SetReadHandlers(0x61, KEYBOARD_ReadPort61, IO_WidthByte);
	IO_SetWriteHandlers(0x61, KEYBOARD_WritePort61, IO_WidthByte);
	IO_SetReadHandlers(0x64, KEYBOARD_ReadPort64, IO_WidthByte);
	IO_SetWriteHandlers(0x64, KEYBOARD_WritePort64, IO_WidthByte);
	PIC_RemoveTickHandler(KEYBOARD_RepeatTick);
	PIC_AddTickHandler(KEYBOARD_RepeatTick);
	irq_line = MachineKind == MACHINE_Pcjr ? 6 : 1;
	if ((state.port61 & 3) && PLATFORM_Speaker.gate_changed) PLATFORM_Speaker.gate_changed(0);
	ResetState();
}

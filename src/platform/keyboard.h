// The keyboard controller: the keyboard side of an 8042 and a keyboard that sends scan-code
// set 1. Ports 60h (data), 64h (status and controller commands) and 61h (system control,
// shared with the PC speaker); a 32-byte queue of scan-code bytes delivered one at a time
// through IRQ 1 (IRQ 6 on the PCjr); typematic repeat; and the A20 line through the
// controller's output port.
#pragma once

#include <cstdint>

class Section;

// The emulated keys, named as the key mapper's events ("key_" + name).
enum KeyCode : uint8_t {
	KBD_NONE = 0,
	KBD_1, KBD_2, KBD_3, KBD_4, KBD_5, KBD_6, KBD_7, KBD_8, KBD_9, KBD_0,
	KBD_q, KBD_w, KBD_e, KBD_r, KBD_t, KBD_y, KBD_u, KBD_i, KBD_o, KBD_p,
	KBD_a, KBD_s, KBD_d, KBD_f, KBD_g, KBD_h, KBD_j, KBD_k, KBD_l,
	KBD_z, KBD_x, KBD_c, KBD_v, KBD_b, KBD_n, KBD_m,
	KBD_f1, KBD_f2, KBD_f3, KBD_f4, KBD_f5, KBD_f6, KBD_f7, KBD_f8, KBD_f9, KBD_f10, KBD_f11,
	KBD_f12,
	KBD_esc, KBD_tab, KBD_bspace, KBD_enter, KBD_space,
	KBD_lalt, KBD_ralt, KBD_lctrl, KBD_rctrl, KBD_lshift, KBD_rshift,
	KBD_capslock, KBD_scrolllock, KBD_numlock,
	KBD_grave, KBD_minus, KBD_equals, KBD_backslash, KBD_lbracket, KBD_rbracket,
	KBD_semicolon, KBD_quote, KBD_period, KBD_comma, KBD_slash, KBD_lessthan,
	KBD_printscreen, KBD_pause,
	KBD_insert, KBD_home, KBD_pageup, KBD_delete, KBD_end, KBD_pagedown,
	KBD_left, KBD_up, KBD_down, KBD_right,
	KBD_kp_1, KBD_kp_2, KBD_kp_3, KBD_kp_4, KBD_kp_5, KBD_kp_6, KBD_kp_7, KBD_kp_8, KBD_kp_9, KBD_kp_0,
	KBD_kp_divide, KBD_kp_multiply, KBD_kp_minus, KBD_kp_plus, KBD_kp_enter, KBD_kp_period,
	KBD_LAST = KBD_kp_period, // 102
};

constexpr uint32_t KEYBOARD_QUEUE_SIZE = 32;

// The one controller record (the module has no class).
struct KeyboardControllerState {
	uint8_t queue[KEYBOARD_QUEUE_SIZE]; // scan-code bytes not yet delivered
	uint32_t used;
	uint32_t position; // index of the oldest
	uint8_t latch;     // the byte port 60h returns
	bool latch_full;   // a delivered byte has not been read yet
	bool transfer_pending;
	uint8_t command_state; // 0 normal, 1 LED byte due, 2 typematic byte due, 3 output-port byte due
	uint8_t port61;        // last value written, bits 4-5 toggled by reads
	KeyCode repeat_key;
	uint32_t repeat_countdown; // ms to the next repeat, 0 = none
	uint32_t typematic_delay;  // ms before the first repeat
	uint32_t typematic_rate;   // ms between repeats
};
const KeyboardControllerState& KEYBOARD_State();

// The key mapper's and the event pump's entry: queues the key's make or break code. Only
// host code calls it, with table codes: a code outside 1-102 is a fatal error.
void KEYBOARD_PressKey(KeyCode key, bool pressed);
// Empties the queue and cancels a pending delivery; the latch keeps its byte.
void KEYBOARD_FlushQueue();

void KEYBOARD_QueueByte(uint8_t value);
// Puts a byte straight into the latch (controller answers), bypassing the queue.
void KEYBOARD_LatchByte(uint8_t value);
void KEYBOARD_TransferEvent(uint32_t value);
void KEYBOARD_RepeatTick();

uint32_t KEYBOARD_ReadPort60(uint32_t port, unsigned width);
void KEYBOARD_WritePort60(uint32_t port, uint32_t value, unsigned width);
uint32_t KEYBOARD_ReadPort61(uint32_t port, unsigned width);
void KEYBOARD_WritePort61(uint32_t port, uint32_t value, unsigned width);
uint32_t KEYBOARD_ReadPort64(uint32_t port, unsigned width);
void KEYBOARD_WritePort64(uint32_t port, uint32_t value, unsigned width);

// Section cpu, not re-runnable: installs the ports and the repeat tick and sets the start
// state. Nothing removes them.
void KEYBOARD_SectionInit(Section* section);

// The BIOS keyboard: turns the scan codes the keyboard controller delivers on IRQ 1 into
// key words (scan code high, character low) in the ring buffer of the data area, keeps the
// shift and lock flags there, and answers INT 16h.
#pragma once

#include <cstdint>

// For every scan code 00h-58h the key words produced alone, with Shift, Ctrl and Alt. For
// the keypad keys 47h-53h the Alt word's low byte is the digit of an Alt-keypad number.
struct BiosKeyWords {
	uint16_t normal, shift, ctrl, alt;
};
constexpr uint32_t BIOS_KeyTableSize = 0x59;
extern const BiosKeyWords BiosKeyTable[BIOS_KeyTableSize];

// The host's lock keys at start, as the front end found them (read by BIOS_KeyboardSetup).
void BIOS_SetHostLockStates(bool caps_lock, bool num_lock);

// Called by the BIOS module: the data-area fields and the INT 09h and 16h vectors.
void BIOS_KeyboardSetup();
// Called when the BIOS module goes: frees the callback numbers.
void BIOS_KeyboardShutdown();
void BIOS_ResetKeyboardState();

// The ring buffer. Put is false when the buffer is full (while paused the word is dropped
// and true returned); Get and Peek are false when it is empty.
bool BIOS_PutKeyInBuffer(uint16_t word);
bool BIOS_GetKeyFromBuffer(uint16_t& word);
bool BIOS_PeekKeyInBuffer(uint16_t& word);
// The key word as INT 16h AH=00h/01h return it; true means the word is discarded.
bool BIOS_FilterStandardKey(uint16_t& word);

uint32_t BIOS_Irq1Handler();
uint32_t BIOS_Int16Handler();

/*
 * A scan code from the keyboard interrupt changes a working copy of the flag bytes and may yield a
 * key word; the copy goes back to the data area at the end. Words pass through a ring buffer in
 * guest memory: the interrupt side adds at the tail and INT 16h takes from the head. Guest
 * programs can change flags and pointers there, so both sides read them afresh on each call.
 * BIOS_KeyboardSetup must run first, as it fills these fields and sets the vectors.
 */
#include "bios/bios_keyboard.h"

#include <memory>

#include "bios/bios_data.h"
#include "cpu/cpu_state.h"
#include "frame/tarvik_section.h"
#include "platform/callback.h"
#include "platform/io_ports.h"

namespace {

// Shift flags (40h:17h).
constexpr uint8_t RightShift = 0x01, LeftShift = 0x02, Ctrl = 0x04, Alt = 0x08, ScrollOn = 0x10,
                  NumOn = 0x20, CapsOn = 0x40, InsertOn = 0x80;
// Shift flags 2 (40h:18h).
constexpr uint8_t LeftCtrlHeld = 0x01, LeftAltHeld = 0x02, Paused = 0x08, ScrollHeld = 0x10,
                  NumHeld = 0x20, CapsHeld = 0x40, InsertHeld = 0x80;
// Keyboard status 3 (40h:96h).
constexpr uint8_t PrefixE1 = 0x01, PrefixE0 = 0x02, RightCtrlHeld = 0x04, RightAltHeld = 0x08,
                  Enhanced = 0x10;
// LEDs (40h:97h).
constexpr uint8_t LedScroll = 0x01, LedNum = 0x02, LedCaps = 0x04;

// The most discarded words one INT 16h AH=01h call looks past.
constexpr uint32_t MaxDiscards = 0x8000;

bool host_caps_lock = false, host_num_lock = false;

struct KeyboardCallbacks {
	CallbackHandle int16, irq1, pcjr_irq6;
};
std::unique_ptr<KeyboardCallbacks> callbacks;

// The PCjr has fixed bounds; elsewhere they come from the data area, so a program can move or
// resize the buffer.
uint16_t BufferStart() { return MachineKind == MACHINE_Pcjr ? 0x1E : BDA_ReadWord(BDA_KbdStart); }
uint16_t BufferEnd() { return MachineKind == MACHINE_Pcjr ? 0x3E : BDA_ReadWord(BDA_KbdEnd); }

uint16_t NextSlot(uint16_t offset)
{
	// The end offset is exclusive: in the default buffer the slot after 3Ch would be 3Eh, which
	// wraps to 1Eh.
	const uint16_t next = uint16_t(offset + 2);
	return next >= BufferEnd() ? BufferStart() : next;
}

// The four flag bytes, read at the start of a keyboard interrupt and written at its end.
struct KeyFlags {
	uint8_t shift, shift2, status3, leds;
};

bool Prefixed(const KeyFlags& f) { return (f.status3 & PrefixE0) != 0; }

void PutIfKey(uint16_t word)
{
	if (word) BIOS_PutKeyInBuffer(word); // a full buffer loses the key
}

bool IsKeypadKey(uint8_t sc)
{
	// Leaves out 4Ah and 4Eh, which go through OrdinaryKey.
	return (sc >= 0x47 && sc <= 0x49) || (sc >= 0x4B && sc <= 0x4D) || (sc >= 0x4F && sc <= 0x53);
}

void KeypadKey(uint8_t sc, KeyFlags& f)
{
	const BiosKeyWords& k = BiosKeyTable[sc];
	if (Prefixed(f)) { // the separate editing keys
		if (sc == 0x52) f.shift2 |= InsertHeld;
		// A low byte of E0h marks a separate key: INT 16h AH=10h/11h pass it on as it is, while
		// BIOS_FilterStandardKey turns 47E0h into 4700h for AH=00h/01h.
		uint16_t word;
		if (f.shift & Alt) word = uint16_t(k.normal + 0x5000);
		else if (f.shift & Ctrl) word = uint16_t((k.ctrl & 0xFF00) | 0xE0);
		else if (f.shift & (NumOn | LeftShift | RightShift)) word = uint16_t((k.shift & 0xFF00) | 0xE0);
		else word = uint16_t((k.normal & 0xFF00) | 0xE0);
		PutIfKey(word);
		return;
	}
	if (f.shift & Alt) {
		// Each digit moves the number up one decimal place, and the byte wraps at 256: 6 then 5
		// gives 65, but 3, 0, 0 gives 300 - 256 = 44. No key word is stored until Alt is released.
		BDA_WriteByte(BDA_AltKeypad, uint8_t(BDA_ReadByte(BDA_AltKeypad) * 10 + (k.alt & 0xFF)));
		return;
	}
	if (f.shift & Ctrl) PutIfKey(k.ctrl);
	else if (f.shift & (NumOn | LeftShift | RightShift)) PutIfKey(k.shift);
	else PutIfKey(k.normal);
}

void OrdinaryKey(uint8_t sc, KeyFlags& f)
{
	if ((sc & 0x80) || sc >= BIOS_KeyTableSize) return;
	const BiosKeyWords& k = BiosKeyTable[sc];
	const bool shifted = (f.shift & (LeftShift | RightShift)) != 0;
	uint16_t word;
	if (f.shift & Alt) word = k.alt;
	else if (f.shift & Ctrl) word = k.ctrl;
	else if (shifted) word = k.shift;
	else word = k.normal;
	// Caps Lock tests the character already chosen, so only letters change: with Shift an A (41h)
	// goes back to the normal word, without Shift an a (61h) takes the shifted one.
	if (f.shift & CapsOn) {
		const uint8_t ch = uint8_t(word);
		if (shifted && ch >= 0x41 && ch <= 0x5A) word = k.normal;
		if (!shifted && ch >= 0x61 && ch <= 0x7A) word = k.shift;
	}
	if (Prefixed(f)) {
		if (sc == 0x1C) word = (f.shift & Alt) ? 0xA600 : uint16_t(0xE000 | (word & 0xFF));
		else if (sc == 0x35) word = (f.shift & Alt) ? 0xA400 : (f.shift & Ctrl) ? 0x9500 : 0xE02F;
	}
	PutIfKey(word);
}

// Pause: the machine runs on (interrupts included) until a make code ends the pause in a
// nested keyboard interrupt. Returns true when the pause ran (the stub's EOI is skipped).
bool PauseKey(KeyFlags& f)
{
	f.status3 &= ~PrefixE1;
	BDA_WriteByte(BDA_KbdStatus3, f.status3);
	if (f.shift2 & (Paused | LeftCtrlHeld)) return false;
	f.shift2 |= Paused;
	// The loop watches the flag in the data area, so it must be written there first. The
	// end-of-interrupt must also go out before the loop, or the interrupt controller would hold
	// back the keyboard interrupt that ends the pause.
	BDA_WriteByte(BDA_ShiftFlags2, f.shift2);
	IO_OutB(0x20, 0x20);
	while (BDA_ReadByte(BDA_ShiftFlags2) & Paused) CALLBACK_RunIdle();
	reg_eip += 5;
	return true;
}

void CtrlPressed(KeyFlags& f)
{
	if (f.status3 & PrefixE1) return; // part of Pause
	f.shift |= Ctrl;
	if (Prefixed(f)) f.status3 |= RightCtrlHeld;
	else f.shift2 |= LeftCtrlHeld;
}

void CtrlReleased(KeyFlags& f)
{
	if (f.status3 & PrefixE1) return;
	if (Prefixed(f)) f.status3 &= ~RightCtrlHeld;
	else f.shift2 &= ~LeftCtrlHeld;
	// The combined flag falls only when neither Ctrl key is held, so releasing one of two leaves
	// Ctrl in force.
	if (!(f.status3 & RightCtrlHeld) && !(f.shift2 & LeftCtrlHeld)) f.shift &= ~Ctrl;
}

void AltPressed(KeyFlags& f)
{
	f.shift |= Alt;
	if (Prefixed(f)) f.status3 |= RightAltHeld;
	else f.shift2 |= LeftAltHeld;
}

// Releasing the last Alt ends an Alt-keypad number: its value goes in as a key word.
void AltReleased(KeyFlags& f)
{
	if (Prefixed(f)) f.status3 &= ~RightAltHeld;
	else f.shift2 &= ~LeftAltHeld;
	if ((f.status3 & RightAltHeld) || (f.shift2 & LeftAltHeld)) return;
	f.shift &= ~Alt;
	const uint8_t number = BDA_ReadByte(BDA_AltKeypad);
	// Zero means that no number is pending. The word carries scan code 0, so 65 is stored as
	// 0041h.
	if (number) {
		BIOS_PutKeyInBuffer(number);
		BDA_WriteByte(BDA_AltKeypad, 0);
	}
}

void ZeroFlagAnswer(bool zero) { CALLBACK_SetStackZF(zero); }

uint16_t ExtendedForm(uint16_t word)
{
	// F0h is blanked only beside a scan code; the Alt-keypad number 240, stored as 00F0h, stays
	// intact.
	if ((word & 0xFF) == 0xF0 && (word >> 8) != 0) return uint16_t(word & 0xFF00);
	return word;
}

// Past the IRET onto the stub's HLT, so the guest sleeps until the next interrupt and asks
// again; a V86 task would fault on HLT and starts past it, on the stub's NOPs.
void WaitForKey() { reg_eip += (reg_flags & FLAG_VM) ? 2 : 1; }

} // namespace

// The states are only remembered here and reach the data area at the next BIOS_ResetKeyboardState,
// so they must be set before setup.
void BIOS_SetHostLockStates(bool caps_lock, bool num_lock)
{
	host_caps_lock = caps_lock;
	host_num_lock = num_lock;
}

void BIOS_ResetKeyboardState()
{
	uint8_t shift = 0, leds = 0x10;
	if (host_caps_lock) {
		shift |= CapsOn;
		leds |= LedCaps;
	}
	if (host_num_lock) {
		shift |= NumOn;
		leds |= LedNum;
	}
	BDA_WriteByte(BDA_ShiftFlags, shift);
	BDA_WriteByte(BDA_ShiftFlags2, 0);
	BDA_WriteByte(BDA_AltKeypad, 0);
	BDA_WriteWord(BDA_KbdHead, 0x1E);
	BDA_WriteWord(BDA_KbdTail, 0x1E);
	BDA_WriteWord(BDA_KbdStart, 0x1E);
	BDA_WriteWord(BDA_KbdEnd, 0x3E);
	BDA_WriteByte(BDA_KbdStatus3, Enhanced);
	BDA_WriteByte(BDA_KbdLeds, leds);
}

void BIOS_KeyboardSetup()
{
	BIOS_ResetKeyboardState();
	callbacks = std::make_unique<KeyboardCallbacks>();
	callbacks->int16.Install(BIOS_Int16Handler, CB_INT16, "keyboard");
	REAL_SetVector(0x16, callbacks->int16.StubFarPointer());
	callbacks->irq1.Install(BIOS_Irq1Handler, CB_IRQ1, "keyboard irq");
	REAL_SetVector(0x09, callbacks->irq1.StubFarPointer());
	if (MachineKind == MACHINE_Pcjr) {
		callbacks->pcjr_irq6.Install(nullptr, CB_IRQ1_PCJR, "PCJr kb irq");
		REAL_SetVector(0x0E, callbacks->pcjr_irq6.StubFarPointer());
	}
}

void BIOS_KeyboardShutdown()
{
	callbacks.reset();
}

bool BIOS_PutKeyInBuffer(uint16_t word)
{
	if (BDA_ReadByte(BDA_ShiftFlags2) & Paused) return true;
	const uint16_t tail = BDA_ReadWord(BDA_KbdTail);
	const uint16_t next = NextSlot(tail);
	// One slot stays free, because a tail that caught up with the head would read as empty: the
	// default 16 slots hold 15 words.
	if (next == BDA_ReadWord(BDA_KbdHead)) return false;
	MEM_WriteWord(BDA_Base + tail, word);
	BDA_WriteWord(BDA_KbdTail, next);
	return true;
}

bool BIOS_GetKeyFromBuffer(uint16_t& word)
{
	const uint16_t head = BDA_ReadWord(BDA_KbdHead);
	if (head == BDA_ReadWord(BDA_KbdTail)) return false;
	word = uint16_t(MEM_ReadWord(BDA_Base + head));
	BDA_WriteWord(BDA_KbdHead, NextSlot(head));
	return true;
}

bool BIOS_PeekKeyInBuffer(uint16_t& word)
{
	const uint16_t head = BDA_ReadWord(BDA_KbdHead);
	if (head == BDA_ReadWord(BDA_KbdTail)) return false;
	word = uint16_t(MEM_ReadWord(BDA_Base + head));
	return true;
}

bool BIOS_FilterStandardKey(uint16_t& word)
{
	const uint8_t scan = uint8_t(word >> 8), ch = uint8_t(word);
	// The main key's scan code replaces E0h: E00Dh becomes 1C0Dh and E02Fh becomes 352Fh.
	if (scan == 0xE0) { // keypad Enter or slash
		word = uint16_t(((ch == 0x0A || ch == 0x0D) ? 0x1C00 : 0x3500) | ch);
		return false;
	}
	if (scan > 0x84) return true;
	if (ch == 0xF0 && scan != 0) return true;
	if (scan != 0 && ch == 0xE0) word = uint16_t(scan << 8);
	return false;
}

uint32_t BIOS_Irq1Handler()
{
	const uint8_t sc = reg_al;
	// The held bits of Num Lock and Caps Lock are dropped here, since their break codes below
	// leave them alone.
	KeyFlags f{BDA_ReadByte(BDA_ShiftFlags), uint8_t(BDA_ReadByte(BDA_ShiftFlags2) & ~(NumHeld | CapsHeld)),
	           BDA_ReadByte(BDA_KbdStatus3), BDA_ReadByte(BDA_KbdLeds)};
	if (!(sc & 0x80) && (f.shift2 & Paused)) {
		// A make code ends a pause, and its own key word goes into the buffer.
		f.shift2 &= ~Paused;
		// Written at once and not with the other flags at the end: BIOS_PutKeyInBuffer checks the
		// data area and would drop this key's word while the bit is still set there.
		BDA_WriteByte(BDA_ShiftFlags2, BDA_ReadByte(BDA_ShiftFlags2) & ~Paused);
	}
	switch (sc) {
	case 0xE0: f.status3 |= PrefixE0; break;
	case 0xE1: f.status3 |= PrefixE1; break;
	case 0x1D: CtrlPressed(f); break;
	case 0x9D: CtrlReleased(f); break;
	case 0x2A: f.shift |= LeftShift; break;
	case 0xAA: f.shift &= ~LeftShift; break;
	case 0x36: f.shift |= RightShift; break;
	case 0xB6: f.shift &= ~RightShift; break;
	case 0x38: AltPressed(f); break;
	case 0xB8: AltReleased(f); break;
	case 0x3A:
		f.shift2 |= CapsHeld;
		f.shift |= CapsOn;
		f.leds |= LedCaps;
		break;
	case 0xBA:
		f.shift &= ~CapsOn;
		f.leds &= ~LedCaps;
		break;
	case 0x45:
		if (f.status3 & PrefixE1) {
			// After a pause nothing is written back, because nested interrupts have updated the
			// flag bytes since f was read.
			if (PauseKey(f)) return 0;
			break;
		}
		f.shift2 |= NumHeld;
		f.shift |= NumOn;
		f.leds |= LedNum;
		break;
	case 0xC5:
		// Pause sends E1 1D 45 E1 9D C5; its last byte closes the prefix and must not touch Num
		// Lock.
		if (f.status3 & PrefixE1) {
			f.status3 &= ~PrefixE1;
		} else {
			f.shift &= ~NumOn;
			f.leds &= ~LedNum;
		}
		break;
	case 0x46: f.shift2 |= ScrollHeld; break;
	case 0xC6:
		f.shift ^= ScrollOn;
		f.leds ^= LedScroll;
		f.shift2 &= ~ScrollHeld;
		break;
	case 0xD2:
		if (Prefixed(f)) {
			f.shift ^= InsertOn;
			f.shift2 &= ~InsertHeld;
		}
		break;
	case 0xFA: break;
	default:
		if (IsKeypadKey(sc)) KeypadKey(sc, f);
		else OrdinaryKey(sc, f);
		break;
	}
	// E0h qualifies just the one byte after it, while the E1h flag stays set until 45h or C5h
	// arrives.
	if (sc != 0xE0) f.status3 &= ~PrefixE0;
	BDA_WriteByte(BDA_ShiftFlags, f.shift);
	if (!(sc & 0x80)) f.shift2 &= ~Paused;
	BDA_WriteByte(BDA_ShiftFlags2, f.shift2);
	BDA_WriteByte(BDA_KbdStatus3, f.status3);
	BDA_WriteByte(BDA_KbdLeds, f.leds);
	return 0;
}

uint32_t BIOS_Int16Handler()
{
	uint16_t word = 0;
	switch (reg_ah) {
	case 0x00:
		// A discarded word has already left the buffer, so the repeated call looks at the next
		// one.
		if (!BIOS_GetKeyFromBuffer(word) || BIOS_FilterStandardKey(word)) WaitForKey();
		else reg_ax = word;
		break;
	case 0x10:
		if (!BIOS_GetKeyFromBuffer(word)) WaitForKey();
		else reg_ax = ExtendedForm(word);
		break;
	case 0x01: {
		// Bounded: with head and tail moved outside the buffer by a guest, the head can
		// circle without ever meeting the tail.
		bool found = false;
		// The filter changes the local copy and not the buffer, so an accepted word is filtered
		// again when AH=00h fetches it.
		for (uint32_t n = 0; n < MaxDiscards && BIOS_PeekKeyInBuffer(word); ++n) {
			if (!BIOS_FilterStandardKey(word)) {
				found = true;
				break;
			}
			BIOS_GetKeyFromBuffer(word); // discarded words are removed
		}
		ZeroFlagAnswer(!found);
		if (found) reg_ax = word;
		break;
	}
	case 0x11:
		if (!BIOS_PeekKeyInBuffer(word)) {
			ZeroFlagAnswer(true);
		} else {
			ZeroFlagAnswer(false);
			reg_ax = ExtendedForm(word);
		}
		break;
	case 0x02:
		reg_al = BDA_ReadByte(BDA_ShiftFlags);
		break;
	case 0x12:
		reg_al = BDA_ReadByte(BDA_ShiftFlags);
		reg_ah = BDA_ReadByte(BDA_ShiftFlags2);
		break;
	case 0x03:
		if (reg_al == 0x00) {
			IO_OutB(0x60, 0xF3);
			IO_OutB(0x60, 0x20);
		} else if (reg_al == 0x05) {
			IO_OutB(0x60, 0xF3);
			// The delay goes into bits 5-6 and the repeat rate into bits 0-4: BH=1 with BL=0Bh
			// sends 2Bh.
			IO_OutB(0x60, ((reg_bh & 3) << 5) | (reg_bl & 0x1F));
		}
		break;
	case 0x05:
		reg_al = BIOS_PutKeyInBuffer(reg_cx) ? 0 : 1;
		break;
	default:
		break;
	}
	return 0;
}

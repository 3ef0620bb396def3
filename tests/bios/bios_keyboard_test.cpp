// Keys pressed on the emulated keyboard, delivered through IRQ 1 and read with INT 16h.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "bios/bios_data.h"
#include "bios/bios_keyboard.h"
#include "bios/bios_machine.h"
#include "frame/tarvik_section.h"
#include "platform/keyboard.h"
#include "platform/pic.h"

namespace {

using KeyEvents = std::vector<std::pair<KeyCode, bool>>;

KeyEvents Tap(KeyCode key) { return {{key, true}, {key, false}}; }
KeyEvents With(KeyCode modifier, KeyCode key)
{
	return {{modifier, true}, {key, true}, {key, false}, {modifier, false}};
}

// Presses the keys a few at a time, letting the guest take each batch.
void Type(BiosMachine& m, const KeyEvents& events)
{
	// The guest runs after events 8, 16, 24 and so on, since i % 8 == 7 first holds at index 7.
	// Sixteen taps are 32 events, so the loop stops four times to let IRQ 1 empty the keyboard.
	for (size_t i = 0; i < events.size(); ++i) {
		KEYBOARD_PressKey(events[i].first, events[i].second);
		if (i % 8 == 7) m.Spin(1);
	}
	// Serves what came after the last full batch, so callers can read the keys or the flags at
	// once.
	m.Spin(2);
}

// AL is always 0 on entry. CX matters to function 05h, which stores it as a key word.
GuestRegs Int16(BiosMachine& m, uint8_t ah, uint16_t cx = 0)
{
	GuestRegs in;
	in.ax = uint16_t(ah << 8);
	in.cx = cx;
	return m.Int(0x16, in);
}

struct KeyCase {
	const char* name;
	KeyEvents keys;
	uint8_t function;
	// For the check function 11h one word is enough, as a check leaves the key in place.
	std::vector<uint16_t> words; // what successive calls return
};

KeyEvents Concat(std::initializer_list<KeyEvents> parts)
{
	KeyEvents all;
	for (const KeyEvents& part : parts) all.insert(all.end(), part.begin(), part.end());
	return all;
}

TEST(BiosKeyboard, KeyWords)
{
	// A word is the scan code in the high byte and the character in the low one: 1E41h is key 1Eh
	// with 'A'. Function 00h gives the standard form, so 47E0h from the grey Home becomes 4700h
	// and E00Dh from keypad Enter becomes 1C0Dh, while F11 (8500h) has no standard form and is
	// passed over. Alt with keypad 6 and 5 enters decimal 65, giving 0041h with no scan code. The
	// third Caps Lock word is lower case because the release event of that key turns the lock off
	// again.
	const KeyCase cases[] = {
		{"shift A", With(KBD_lshift, KBD_a), 0x00, {0x1E41}},
		{"ctrl A", With(KBD_lctrl, KBD_a), 0x00, {0x1E01}},
		{"alt A", With(KBD_lalt, KBD_a), 0x00, {0x1E00}},
		{"caps A, caps shift A",
		 Concat({{{KBD_capslock, true}}, Tap(KBD_a), With(KBD_lshift, KBD_a), {{KBD_capslock, false}}, Tap(KBD_a)}),
		 0x00, {0x1E41, 0x1E61, 0x1E61}},
		{"alt keypad 6 5", Concat({{{KBD_lalt, true}}, Tap(KBD_kp_6), Tap(KBD_kp_5), {{KBD_lalt, false}}}), 0x00,
		 {0x0041}},
		{"F11 extended", Tap(KBD_f11), 0x10, {0x8500}},
		{"F11 skipped", Concat({Tap(KBD_f11), Tap(KBD_b)}), 0x00, {0x3062}},
		{"grey Home extended", Tap(KBD_home), 0x10, {0x47E0}},
		{"grey Home standard", Tap(KBD_home), 0x00, {0x4700}},
		{"keypad Enter extended", Tap(KBD_kp_enter), 0x10, {0xE00D}},
		{"keypad Enter standard", Tap(KBD_kp_enter), 0x00, {0x1C0D}},
		{"alt Esc extended check", With(KBD_lalt, KBD_esc), 0x11, {0x0100}},
		{"keypad 7 with Num Lock", Concat({{{KBD_numlock, true}}, Tap(KBD_kp_7), {{KBD_numlock, false}}}), 0x00, {0x4737}},
	};
	for (const KeyCase& c : cases) {
		SCOPED_TRACE(c.name);
		// A new machine for each case keeps lock states and unread words from reaching the next
		// one.
		BiosMachine m;
		Type(m, c.keys);
		for (uint16_t word : c.words) {
			const GuestRegs r = Int16(m, c.function);
			EXPECT_EQ(r.ax, word) << std::hex << r.ax;
			// ZF clear is how a check reports a waiting key; the reading functions block instead.
			if (c.function == 0x11) {
				EXPECT_FALSE(r.Zero());
			}
		}
	}
}

TEST(BiosKeyboard, CheckSkipsWordsTheStandardFormDiscards)
{
	BiosMachine m;
	Type(m, With(KBD_lalt, KBD_esc));
	EXPECT_TRUE(Int16(m, 0x01).Zero()); // 01F0h is discarded and removed
	// The extended check accepts Alt+Esc, so ZF set here proves that the standard check took the
	// word out of the buffer.
	EXPECT_TRUE(Int16(m, 0x11).Zero());
	// F12 is dropped in the same way, but a key with a standard form follows it, so the check goes
	// on to c and reports 2E63h.
	Type(m, Concat({Tap(KBD_f12), Tap(KBD_c)}));
	const GuestRegs r = Int16(m, 0x01);
	EXPECT_FALSE(r.Zero());
	EXPECT_EQ(r.ax, 0x2E63);
}

// The ring has 16 words, and head equal to tail means empty, so one slot stays free and 15 keys
// fit. The key that is lost is the newest, y; the fifteen before it come back in order.
TEST(BiosKeyboard, TheSixteenthUnreadKeyIsLost)
{
	BiosMachine m;
	const KeyCode keys[16] = {KBD_1, KBD_2, KBD_3, KBD_4, KBD_5, KBD_6, KBD_7, KBD_8,
	                          KBD_9, KBD_0, KBD_q, KBD_w, KBD_e, KBD_r, KBD_t, KBD_y};
	KeyEvents events;
	for (KeyCode key : keys) {
		const KeyEvents tap = Tap(key);
		events.insert(events.end(), tap.begin(), tap.end());
	}
	Type(m, events);
	const uint16_t expected[15] = {0x0231, 0x0332, 0x0433, 0x0534, 0x0635, 0x0736, 0x0837, 0x0938,
	                               0x0A39, 0x0B30, 0x1071, 0x1177, 0x1265, 0x1372, 0x1474};
	for (uint16_t word : expected) EXPECT_EQ(Int16(m, 0x00).ax, word);
	EXPECT_TRUE(Int16(m, 0x01).Zero());
}

// Function 05h puts CX in the buffer as if it had been typed and answers AL=0, or AL=1 when there
// is no room. The forms of functions 00h and 10h apply on reading, not on storing: the same 8500h
// is returned by one and skipped by the other.
TEST(BiosKeyboard, StoredKeysAndTheirForms)
{
	BiosMachine m;
	EXPECT_EQ(Int16(m, 0x05, 0x8500).ax & 0xFF, 0);
	EXPECT_EQ(Int16(m, 0x10).ax, 0x8500);
	EXPECT_EQ(Int16(m, 0x05, 0x8500).ax & 0xFF, 0);
	EXPECT_EQ(Int16(m, 0x05, 0x1E61).ax & 0xFF, 0);
	EXPECT_EQ(Int16(m, 0x00).ax, 0x1E61); // 8500h skipped
	// The buffer is empty here, so fifteen stores fill it exactly and the next one is refused.
	for (int i = 0; i < 15; ++i) Int16(m, 0x05, 0x3920);
	EXPECT_EQ(Int16(m, 0x05, 0x3920).ax & 0xFF, 1); // full
}

TEST(BiosKeyboard, CheckEndsWithPointersOutsideTheBuffer)
{
	BiosMachine m;
	// All sixteen slots hold F11, which the standard check discards. Going round the ring
	// therefore finds no key and never meets the tail set below, and the call must still return
	// with ZF set.
	for (uint32_t offset = 0x1E; offset < 0x3E; offset += 2) BDA_WriteWord(offset, 0x8500);
	BDA_WriteWord(BDA_KbdTail, 0x100); // never reached by the head
	EXPECT_TRUE(Int16(m, 0x01).Zero());
}

TEST(BiosKeyboard, ThePcjrTakesKeysOnIrq6IntoTheFixedBuffer)
{
	// The machine type is a global that outlives the test. The inner block destroys the PCjr
	// machine before the old type is put back.
	const MachineType kind = MachineKind;
	MachineKind = MACHINE_Pcjr;
	{
		BiosMachineOptions options;
		options.pcjr = true;
		BiosMachine m(options);
		BDA_WriteWord(BDA_KbdStart, 0x60); // ignored on the PCjr
		BDA_WriteWord(BDA_KbdEnd, 0x70);
		Type(m, Concat({Tap(KBD_a), With(KBD_rshift, KBD_z)}));
		// Two words of two bytes from 1Eh put the tail at 22h. Had the start and end words written
		// above been used, the keys would have gone to 60h.
		EXPECT_EQ(BDA_ReadWord(BDA_KbdTail), 0x22);
		EXPECT_EQ(Int16(m, 0x00).ax, 0x1E61);
		EXPECT_EQ(Int16(m, 0x00).ax, 0x2C5A);
	}
	MachineKind = kind;
}

TEST(BiosKeyboard, EditingKeysInsertAndTypematic)
{
	BiosMachine m;
	Type(m, Concat({Tap(KBD_insert), Tap(KBD_kp_divide), With(KBD_lctrl, KBD_kp_divide), With(KBD_ralt, KBD_kp_enter)}));
	EXPECT_EQ(BDA_ReadByte(BDA_ShiftFlags) & 0x80, 0x80); // Insert on after its release
	// The extended function keeps the E0h mark in the first two words, and the Ctrl and Alt
	// combinations have codes of their own with character 0.
	EXPECT_EQ(Int16(m, 0x10).ax, 0x52E0);
	EXPECT_EQ(Int16(m, 0x10).ax, 0xE02F);
	EXPECT_EQ(Int16(m, 0x10).ax, 0x9500);
	EXPECT_EQ(Int16(m, 0x10).ax, 0xA600);
	EXPECT_EQ(BDA_ReadByte(BDA_ShiftFlags) & 0x0C, 0); // Ctrl and Alt released
	// Function 03h with AL=05h sets the repeat: BH=0 is the shortest delay, 250 ms.
	GuestRegs in;
	in.ax = 0x0305;
	in.bx = 0x0007;
	m.Int(0x16, in);
	EXPECT_EQ(KEYBOARD_State().typematic_delay, 250u);
	// BX still holds 0007h, so the 500 ms below show that AL=00h restores the defaults without
	// looking at it.
	in.ax = 0x0300; // back to 500 ms and 33 ms
	m.Int(0x16, in);
	EXPECT_EQ(KEYBOARD_State().typematic_delay, 500u);
	EXPECT_EQ(KEYBOARD_State().typematic_rate, 33u);
	// Gives the keyboard's replies to those commands time to arrive before the buffer is checked.
	m.Spin(1);
	EXPECT_TRUE(Int16(m, 0x01).Zero()); // the keyboard's acknowledgements are no keys
}

// Takes a single number because it is called as a PIC event: 1 presses the key, 0 releases it.
void PressB(uint32_t pressed) { KEYBOARD_PressKey(KBD_b, pressed != 0); }

TEST(BiosKeyboard, TicksCountWhileAGuestWaitsForAKey)
{
	BiosMachine m;
	const uint32_t before = BDA_ReadDword(BDA_TimerTicks);
	PIC_ScheduleEvent(PressB, 300.0f, 1);
	PIC_ScheduleEvent(PressB, 310.0f, 0);
	const double start = PIC_MsNow();
	EXPECT_EQ(Int16(m, 0x00).ax, 0x3062);
	EXPECT_GE(PIC_MsNow() - start, 300.0);
	// The timer ticks about 18.2 times a second, so 300 ms hold at least five ticks. Fewer would
	// mean the wait for a key keeps interrupts off.
	EXPECT_GE(BDA_ReadDword(BDA_TimerTicks) - before, 5u);
}

TEST(BiosKeyboard, PauseRunsTheMachineUntilTheNextKey)
{
	BiosMachine m;
	KEYBOARD_PressKey(KBD_pause, true);
	KEYBOARD_PressKey(KBD_pause, false);
	PIC_ScheduleEvent(PressB, 300.0f, 1);
	PIC_ScheduleEvent(PressB, 310.0f, 0);
	const uint32_t before = BDA_ReadDword(BDA_TimerTicks);
	// One round is about 6.5 ms, far less than one tick of 55 ms. The five ticks below can pass
	// only because the guest is held in the pause until PressB runs at 300 ms.
	m.Spin(1);
	EXPECT_GE(BDA_ReadDword(BDA_TimerTicks) - before, 5u); // ticks went on during the pause
	// Bit 3 of the second flag byte is the pause state, which the key has to clear.
	EXPECT_EQ(BDA_ReadByte(BDA_ShiftFlags2) & 0x08, 0);
	const GuestRegs r = Int16(m, 0x01);
	EXPECT_FALSE(r.Zero());
	EXPECT_EQ(r.ax, 0x3062); // the key that ended the pause
}

TEST(BiosKeyboard, ShiftAndLockFlags)
{
	BiosMachine m;
	KEYBOARD_PressKey(KBD_lshift, true);
	KEYBOARD_PressKey(KBD_rctrl, true);
	m.Spin(2);
	// Left Shift is bit 1 and Ctrl bit 2, together 06h. The right Ctrl sets the common Ctrl bit as
	// well as its own bit in the status byte below.
	EXPECT_EQ(Int16(m, 0x02).ax & 0xFF, 0x06);
	EXPECT_EQ(BDA_ReadByte(BDA_KbdStatus3) & 0x04, 0x04); // right Ctrl
	KEYBOARD_PressKey(KBD_lshift, false);
	KEYBOARD_PressKey(KBD_rctrl, false);
	Type(m, Tap(KBD_scrolllock));
	// AL=10h is Scroll Lock, still on after its release; AH=0 shows that the Shift and Ctrl
	// releases were seen.
	EXPECT_EQ(Int16(m, 0x12).ax, 0x0010);
	EXPECT_EQ(BDA_ReadByte(BDA_KbdLeds) & 0x01, 0x01);
}

} // namespace

// The keyboard controller: scan codes through the queue and port 60h, typematic repeat in
// emulated milliseconds, the controller commands and port 61h.
#include <gtest/gtest.h>

#include <vector>

#include "frame/tarvik_section.h"
#include "platform/a20.h"
#include "platform/device_clock.h"
#include "platform/io_ports.h"
#include "platform/keyboard.h"
#include "platform/memory.h"
#include "platform/speaker_recorder.h"

namespace {

class Keyboard : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Port tables and memory are reset first, because IO_Init would wipe the port handlers of
		// a keyboard set up before it.
		IO_Init();
		MEM_Init(2);
		InstallSpeakerRecorder();
		KEYBOARD_SectionInit(nullptr);
	}
	void TearDown() override { MEM_Shutdown(); }

	// Reads every byte the controller delivers within `ms`, as an IRQ 1 handler would.
	std::vector<uint8_t> Drain(double ms = 20.0)
	{
		std::vector<uint8_t> bytes;
		const double end = PIC_MsNow() + ms;
		while (PIC_MsNow() < end) {
			clock.RunFor(0.1);
			if (clock.raised[1]) {
				// The flag is cleared before the read, since reading port 60h is what lets the
				// controller send its next byte.
				clock.raised[1] = 0;
				bytes.push_back(uint8_t(IO_InB(0x60)));
			}
		}
		return bytes;
	}

	// Holds a key and records the emulated times of its make codes.
	std::vector<double> MakeTimes(KeyCode key, double hold_ms)
	{
		std::vector<double> times;
		const double start = PIC_MsNow();
		KEYBOARD_PressKey(key, true);
		// Polling once per emulated millisecond limits the accuracy of the recorded times, hence
		// the tolerance of 1.0 in the tests.
		while (PIC_MsNow() < start + hold_ms) {
			clock.RunFor(1.0);
			if (clock.raised[1]) {
				clock.raised[1] = 0;
				// The value is not needed, but without the read no further make code would arrive.
				IO_InB(0x60);
				times.push_back(PIC_MsNow() - start);
			}
		}
		KEYBOARD_PressKey(key, false);
		// Takes the release code out of the queue so that it does not show up in the next case.
		Drain();
		return times;
	}

	// The IRQ 1s of bytes the test has read itself.
	void Forget()
	{
		// If the flag stayed set, the next Drain would take it for a new byte and read port 60h
		// once too often.
		clock.CountRaised();
		clock.raised[1] = 0;
	}

	DeviceClock clock;
};

TEST_F(Keyboard, KeysQueueTheirScanCodes)
{
	// A release code is the make code with bit 7 set, 0x1E becoming 0x9E, and an E0h prefix is
	// sent again before it. Print screen is expected to queue nothing.
	struct Case {
		const char* name;
		KeyCode key;
		std::vector<uint8_t> bytes; // press, then release
	} cases[] = {
		{"a", KBD_a, {0x1E, 0x9E}},
		{"right ctrl", KBD_rctrl, {0xE0, 0x1D, 0xE0, 0x9D}},
		{"keypad enter", KBD_kp_enter, {0xE0, 0x1C, 0xE0, 0x9C}},
		{"f12", KBD_f12, {0x58, 0xD8}},
		{"keypad period", KBD_kp_period, {0x53, 0xD3}},
		{"pause", KBD_pause, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
		{"print screen", KBD_printscreen, {}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		KEYBOARD_PressKey(c.key, true);
		KEYBOARD_PressKey(c.key, false);
		EXPECT_EQ(Drain(), c.bytes);
	}
}

TEST_F(Keyboard, BytesWaitUntilTheGuestReadsThePreviousOne)
{
	KEYBOARD_PressKey(KBD_rctrl, true);
	clock.RunFor(0.29);
	EXPECT_EQ(clock.raised[1], 0u) << "0.3 ms after queueing";
	clock.RunFor(0.02);
	EXPECT_EQ(clock.raised[1], 1u);
	// Bit 0 of the status port says that a byte is waiting: 0x1D before the read of port 60h, 0x1C
	// after it.
	EXPECT_EQ(IO_InB(0x64), 0x1Du);
	clock.RunFor(5.0);
	EXPECT_EQ(clock.raised[1], 1u) << "nothing more until port 60h is read";
	EXPECT_EQ(IO_InB(0x60), 0xE0u);
	EXPECT_EQ(IO_InB(0x64), 0x1Cu);
	EXPECT_EQ(IO_InB(0x60), 0xE0u) << "the latch keeps its byte";
	// The 0.3 ms delay runs anew from the read that freed the latch.
	clock.RunFor(0.31);
	EXPECT_EQ(IO_InB(0x60), 0x1Du);
}

TEST_F(Keyboard, TypematicRepeatInEmulatedMilliseconds)
{
	struct Case {
		const char* name;
		std::vector<uint8_t> setup; // bytes written to port 60h first
		// Milliseconds from the first make code to the first repeat, then between repeats.
		double first, every;
	} cases[] = {
		{"default", {}, 500, 33},
		{"after F3h, 7Fh", {0xF3, 0x7F}, 1000, 500},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		for (uint8_t b : c.setup) {
			IO_OutB(0x60, b);
			EXPECT_EQ(Drain(2.0), std::vector<uint8_t>{0xFA});
		}
		// The hold ends halfway between two repeats, so the count is clear-cut. By default that is
		// 615.5 ms, with codes near 0, 500, 533, 566 and 599 ms: five in all.
		const std::vector<double> times = MakeTimes(KBD_x, c.first + 3 * c.every + c.every / 2);
		ASSERT_EQ(times.size(), 5u);
		EXPECT_NEAR(times[1] - times[0], c.first, 1.0);
		for (size_t i = 2; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], c.every, 1.0);
	}
}

TEST_F(Keyboard, ASecondKeyRepeatsAfterTheDelayAndAnyReleaseStopsIt)
{
	KEYBOARD_PressKey(KBD_a, true);
	clock.RunFor(100.0);
	KEYBOARD_PressKey(KBD_b, true);
	// The new key starts the full delay again instead of taking over what was left of the first
	// key's.
	EXPECT_EQ(KEYBOARD_State().repeat_countdown, 500u);
	clock.RunFor(200.0);
	KEYBOARD_PressKey(KBD_a, false);
	// Key a is not the one repeating, yet its release ends b's repeat: the following second brings
	// no second 0x30.
	EXPECT_EQ(KEYBOARD_State().repeat_countdown, 0u);
	const std::vector<uint8_t> bytes = Drain(1000.0);
	EXPECT_EQ(bytes, (std::vector<uint8_t>{0x1E, 0x30, 0x9E}));
}

TEST_F(Keyboard, TheThirtyThirdQueuedByteIsLost)
{
	// The queue holds 32 bytes. Values 0 to 31 stay in order and the newcomer, 32, is dropped
	// rather than the oldest.
	for (int i = 0; i < 33; ++i) KEYBOARD_QueueByte(uint8_t(i));
	EXPECT_EQ(KEYBOARD_State().used, 32u);
	const std::vector<uint8_t> bytes = Drain(40.0);
	ASSERT_EQ(bytes.size(), 32u);
	EXPECT_EQ(bytes.back(), 31);
}

TEST_F(Keyboard, CommandsAreAcknowledged)
{
	IO_OutB(0x60, 0xED);
	IO_OutB(0x60, 0x02); // the first FAh, still queued, is dropped
	EXPECT_EQ(Drain(), std::vector<uint8_t>{0xFA});
	IO_OutB(0x60, 0xED);
	EXPECT_EQ(Drain(), std::vector<uint8_t>{0xFA});
	IO_OutB(0x60, 0x02);
	EXPECT_EQ(Drain(), std::vector<uint8_t>{0xFA});
	IO_OutB(0x60, 0xF4);
	EXPECT_EQ(Drain(), std::vector<uint8_t>{0xFA});
	EXPECT_EQ(KEYBOARD_State().typematic_delay, 500u);
	// Zero means that no command is still waiting for its parameter byte.
	EXPECT_EQ(KEYBOARD_State().command_state, 0);
}

TEST_F(Keyboard, OutputPortCarriesTheA20Gate)
{
	MEM_SetA20(false);
	IO_OutB(0x64, 0xD0);
	// Bit 1 of the output port is the A20 gate, so the answer is 0x00 with the gate off and 0x02
	// below with it on.
	EXPECT_EQ(IO_InB(0x60), 0x00u);
	Forget();
	// This command sends the next byte written to port 60h to the output port. 0xDF has bit 1 set
	// and so opens the gate.
	IO_OutB(0x64, 0xD1);
	IO_OutB(0x60, 0xDF);
	EXPECT_TRUE(MEM_IsA20On());
	EXPECT_TRUE(Drain().empty()) << "no acknowledge for the output port";
	KEYBOARD_PressKey(KBD_a, true); // an unread scan code is overwritten
	clock.RunFor(1.0);
	IO_OutB(0x64, 0xD0);
	EXPECT_EQ(IO_InB(0x60), 0x02u);
	Forget();
	IO_OutB(0x60, 0xF4);
	EXPECT_EQ(Drain(), std::vector<uint8_t>{0xFA}) << "port 60h takes keyboard commands again";
}

TEST_F(Keyboard, Port61TogglesOnReadsAndTellsTheSpeakerOfGateChanges)
{
	const uint32_t first = IO_InB(0x61);
	const uint32_t second = IO_InB(0x61);
	// Bits 4 and 5 both flip from one read to the next.
	EXPECT_EQ(first ^ second, 0x30u);
	IO_OutB(0x61, 0x03);
	// Only bits 4 and 5 differ from the previous write, so the speaker is not told. The writes
	// before and after change the low two bits and make up the two calls.
	IO_OutB(0x61, 0x03 | 0x30);
	IO_OutB(0x61, 0x01);
	EXPECT_EQ(speaker_record.gate_calls, 2u);
	EXPECT_EQ(speaker_record.last_gate, 0x01);
	KEYBOARD_SectionInit(nullptr); // start-up with the gate bits set silences the speaker
	EXPECT_EQ(speaker_record.gate_calls, 3u);
	EXPECT_EQ(speaker_record.last_gate, 0x00);
}

TEST_F(Keyboard, ThePcjrDeliversOnIrq6)
{
	MachineKind = MACHINE_Pcjr;
	// Initialised again after the machine kind changes, so that the keyboard is set up as a
	// PCjr's.
	KEYBOARD_SectionInit(nullptr);
	PIC_ResetControllers(true);
	KEYBOARD_PressKey(KBD_a, true);
	clock.RunFor(1.0);
	EXPECT_EQ(clock.raised[6], 1u);
	EXPECT_EQ(clock.raised[1], 0u);
	// The machine kind is global and outlives the fixture, so it is put back and the keyboard set
	// up again for later tests.
	MachineKind = MACHINE_Vga;
	KEYBOARD_SectionInit(nullptr);
}

TEST(KeyboardDeathTest, KeysOutsideTheTableAreFatal)
{
	EXPECT_ANY_THROW(KEYBOARD_PressKey(KeyCode(103), true));
	EXPECT_ANY_THROW(KEYBOARD_PressKey(KBD_NONE, true));
}

} // namespace

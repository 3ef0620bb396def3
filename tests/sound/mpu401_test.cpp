// The MPU-401 in the platform harness: guests that reset it, enter UART mode and play a
// note, or play a track event from their IRQ 9 handler on the clock; the intelligent
// interface's answers, clock and mended faults through its ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "frame/config.h"
#include "platform/io_ports.h"
#include "platform/pic.h"
#include "platform/harness/platform_harness.h"
#include "sound/midi_recorder.h"
#include "sound/mpu401.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Mpu401 : public testing::Test {
protected:
	std::unique_ptr<PlatformHarness> machine = std::make_unique<PlatformHarness>();
	MidiRecorder& recorder = TheMidiRecorder();
	std::unique_ptr<Section_prop> keys;

	void Build(const char* kind)
	{
		if (keys)
			MPU401_SectionDestroy(keys.get());
		MIDI_InstallHandlerForTest(&recorder);
		recorder.sent.clear();
		keys = std::make_unique<Section_prop>("midi");
		keys->AddString("mpu401", kind);
		MPU401_SectionInit(keys.get());
	}
	void TearDown() override
	{
		if (keys)
			MPU401_SectionDestroy(keys.get());
		MIDI_InstallHandlerForTest(nullptr);
	}
	// Track 0 active, play started, and the first clock tick's request for it read.
	void StartTrackZero()
	{
		Drain();
		Command(0xEC);
		Data({0x01});
		Command(0xB8);
		Command(0x08);
		Drain();
		MPU401_ClockEvent(0);
		ASSERT_EQ(Drain(), (Bytes{0xF0}));
		recorder.sent.clear();
	}
	static uint8_t Read() { return IO_InB(0x330); }
	static uint8_t Status() { return IO_InB(0x331); }
	static void Command(uint8_t c) { IO_OutB(0x331, c); }
	static void Data(const Bytes& bytes)
	{
		for (uint8_t b : bytes)
			IO_OutB(0x330, b);
	}
	static Bytes Drain()
	{
		Bytes out;
		while (Status() == 0x3F)
			out.push_back(Read());
		return out;
	}
};

TEST_F(Mpu401, GuestResetsEntersUartAndPlaysANote)
{
	Build("intelligent");
	ASSERT_TRUE(machine->LoadFile(GuestPath("MPU_UART.BIN"), 0x10000));
	machine->CallFar(0x1000, 0x0000);
	EXPECT_EQ(machine->Result(0), 0x3F); // the acknowledge waits
	EXPECT_EQ(machine->Result(1), 0xFE);
	EXPECT_EQ(machine->Result(2), 0xBF);
	EXPECT_EQ(machine->Result(3), 0xFE);
	EXPECT_EQ(machine->Result(4), 0xBF);
	EXPECT_EQ(recorder.Bytes(), (std::vector<Bytes>{{0x90, 0x3C, 0x40}}));
}

TEST_F(Mpu401, UartKindAcknowledgesWithoutTheLine)
{
	Build("uart");
	Command(0xFF);
	EXPECT_EQ(Status(), 0x3F);
	EXPECT_EQ(Read(), 0xFE);
	EXPECT_EQ(Status(), 0xBF);
	EXPECT_EQ(Read(), 0xFE); // empty queue
	Data({0x90, 0x3C, 0x40});
	EXPECT_EQ(recorder.Bytes(), (std::vector<Bytes>{{0x90, 0x3C, 0x40}}));
}

TEST_F(Mpu401, RequestCommandsAnswerAfterTheAcknowledge)
{
	Build("intelligent");
	struct Case {
		Bytes commands, data, answer;
	};
	const Case cases[] = {
		{{0xAC}, {}, {0xFE, 0x15}},
		{{0xAD}, {}, {0xFE, 0x01}},
		{{0xAB}, {}, {0xFE, 0x00}},
		{{0xAF}, {}, {0xFE, 100}},
		{{0xE0}, {0x50}, {0xFE}},
		{{0xAF}, {}, {0xFE, 0x50}},
		{{0xA3}, {}, {0xFE, 0x00}},
	};
	for (const Case& c : cases) {
		for (uint8_t cmd : c.commands)
			Command(cmd);
		Data(c.data);
		EXPECT_EQ(Drain(), c.answer);
	}
}

TEST_F(Mpu401, TrackEventPlaysOnTheClockAndAsksForTheNext)
{
	Build("intelligent");
	StartTrackZero();
	// The guest answers the request for track 0 with timing 10 and a note.
	Data({10, 0x90, 0x3C, 0x40});
	int ticks = 0;
	while (ticks < 20 && recorder.sent.empty()) {
		MPU401_ClockEvent(0);
		++ticks;
	}
	ASSERT_EQ(recorder.Bytes(), (std::vector<Bytes>{{0x90, 0x3C, 0x40}}));
	EXPECT_EQ(ticks, 10);
	EXPECT_EQ(Drain(), (Bytes{0xF0}));
}

std::vector<double> marks_ms;
void Mark(uint32_t, uint32_t, unsigned) { marks_ms.push_back(PIC_MsNow()); }

// A guest sequencer answers the track request from its IRQ 9 handler with timing 10. At
// tempo 100 the clock ticks every 5 ms at timebase 120 and every 12.5 ms at timebase 48: the
// first request comes one tick after start play, the note 10 ticks after the answer, and
// the next request then raises IRQ 9 again.
TEST_F(Mpu401, GuestTrackEventPlaysOnTimeThroughIrq9)
{
	struct Case {
		uint8_t c2h;
		double tick_ms;
	};
	for (const Case c : {Case{0, 5.0}, Case{1, 12.5}}) {
		SCOPED_TRACE(c.c2h ? "timebase 48" : "timebase 120");
		Build("intelligent");
		IO_SetWriteHandlers(0xE8, Mark, IO_WidthByte);
		ASSERT_TRUE(machine->LoadFile(GuestPath("MPU_PLAY.BIN"), 0x10000));
		machine->LoadBytes({c.c2h}, 0x510);
		marks_ms.clear();
		machine->CallFar(0x1000, 0x0000);
		IO_ClearWriteHandlers(0xE8, IO_WidthByte);
		ASSERT_EQ(marks_ms.size(), 2u); // start play, the answer
		EXPECT_EQ(machine->Result(0), 2); // the first request and the one after the event
		EXPECT_EQ(machine->Result(1), 0);
		EXPECT_NEAR(marks_ms[1] - marks_ms[0], c.tick_ms, 0.1);
		// Start and stop play also send their all-notes-off messages.
		const auto note = std::find_if(recorder.sent.begin(), recorder.sent.end(),
		                               [](const MidiRecorder::Sent& m) { return m.bytes[0] == 0x90; });
		ASSERT_NE(note, recorder.sent.end());
		EXPECT_EQ(note->bytes, (Bytes{0x90, 0x3C, 0x40}));
		EXPECT_NEAR(note->at_ms - marks_ms[1], 10 * c.tick_ms, 0.1);
	}
}

TEST_F(Mpu401, TimingZeroPlaysAtOnceAndStopSilencesAllChannels)
{
	Build("intelligent");
	StartTrackZero();
	Data({0, 0x90, 0x3C, 0x40});
	EXPECT_EQ(recorder.Bytes(), (std::vector<Bytes>{{0x90, 0x3C, 0x40}}));
	EXPECT_EQ(Drain(), (Bytes{0xF0}));
	recorder.sent.clear();
	Command(0x04); // stop play
	ASSERT_EQ(recorder.sent.size(), 16u);
	for (uint8_t ch = 0; ch < 16; ++ch)
		EXPECT_EQ(recorder.sent[ch].bytes, (Bytes{uint8_t(0xB0 | ch), 0x7B, 0x00}));
}

TEST_F(Mpu401, MendedFaults)
{
	Build("intelligent");
	StartTrackZero();
	// Running-status data with no previous event: ends empty, the track asks again.
	Data({5});
	for (int i = 0; i < 20; ++i)
		Data({0x3C});
	Command(0xAF);
	EXPECT_EQ(Drain(), (Bytes{0xFE, 100}));
	EXPECT_TRUE(recorder.sent.empty());
	// Tempo 0 then start play: no clock, no crash, the tempo reads back.
	Command(0xE0);
	Data({0x00});
	Command(0x08);
	Command(0xAF);
	EXPECT_EQ(Drain(), (Bytes{0xFE, 0xFE, 0x00}));
	// Switching the interface off while it plays: nothing more reaches the handler.
	Command(0xE0);
	Data({100});
	Command(0x08);
	Build("none");
	recorder.sent.clear();
	for (int i = 0; i < 50; ++i)
		MPU401_ClockEvent(0);
	EXPECT_TRUE(recorder.sent.empty());
}

} // namespace

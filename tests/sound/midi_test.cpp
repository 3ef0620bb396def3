// The MIDI byte parser through a recording handler: running status,
// sysex blocks and their limits, real-time bytes anywhere, one-byte messages, and the handler
// list's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/log_capture.h"
#include "sound/midi.h"
#include "sound/midi_recorder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for feeding raw bytes to the parser and comparing what the recording handler received.
// The recorder outlives each test, so SetUp empties it as well as installing it; otherwise
// messages from an earlier test would count in the next.
class MidiParser : public testing::Test {
protected:
	MidiRecorder& recorder = TheMidiRecorder();
	void SetUp() override
	{
		MIDI_InstallHandlerForTest(&recorder);
		recorder.sent.clear();
	}
	void TearDown() override
	{
		MIDI_InstallHandlerForTest(nullptr);
	}
	static void Put(const Bytes& bytes)
	{
		for (uint8_t b : bytes)
			MIDI_PutByte(b);
	}
	// Builds a block of total bytes, counting the F0h and F7h at its ends, so total must be at
	// least 2. The filler 11h is below 80h and so cannot end the block early.
	static Bytes Sysex(size_t total)
	{
		Bytes block(total, 0x11);
		block.front() = 0xF0;
		block.back() = 0xF7;
		return block;
	}
};

TEST_F(MidiParser, StreamsBecomeMessages)
{
	struct Case {
		const char* name;
		Bytes in;
		std::vector<Bytes> out;
	};
	// Expected messages stand in order of completion: in 90 3C F8 40 the clock comes out first,
	// because the note still lacks its last byte. Where a status cuts a sysex short, the expected
	// F7h is one the parser adds.
	const Case cases[] = {
		{"running status", {0x90, 0x3C, 0x40, 0x3E, 0x40}, {{0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x40}}},
		{"sysex", {0xF0, 0x41, 0x10, 0xF7}, {{0xF0, 0x41, 0x10, 0xF7}}},
		{"sysex ended by a status", {0xF0, 0x41, 0x90, 0x3C, 0x40}, {{0xF0, 0x41, 0xF7}, {0x90, 0x3C, 0x40}}},
		{"data before any status", {0x3C, 0x40, 0xC0, 0x05}, {{0xC0, 0x05}}},
		{"clock inside a note", {0x90, 0x3C, 0xF8, 0x40}, {{0xF8}, {0x90, 0x3C, 0x40}}},
		{"clock inside a sysex", {0xF0, 0x41, 0xF8, 0x10, 0xF7}, {{0xF8}, {0xF0, 0x41, 0x10, 0xF7}}},
		{"undefined real-time dropped", {0x90, 0x3C, 0xF9, 0xFD, 0xFF, 0x40}, {{0x90, 0x3C, 0x40}}},
		{"running status survives real-time", {0x90, 0x3C, 0x40, 0xFE, 0x3E, 0x40},
		 {{0x90, 0x3C, 0x40}, {0xFE}, {0x90, 0x3E, 0x40}}},
		{"data after F6h re-sends it", {0xF6, 0x01, 0x02}, {{0xF6}, {0xF6}, {0xF6}}},
		{"data after F7h ignored", {0xF7, 0x01, 0x02}, {}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Installing again clears the parser's running status between cases. Without that, the
		// leading 3C 40 of "data before any status" would complete a note under the 90h left by
		// the case before.
		MIDI_InstallHandlerForTest(&recorder);
		recorder.sent.clear();
		Put(c.in);
		EXPECT_EQ(recorder.Bytes(), c.out);
	}
}

TEST_F(MidiParser, LongSysexArrivesWholeOrIsDroppedWhole)
{
	for (size_t total : {size_t(3000), size_t(MIDI_SysexMax)}) {
		SCOPED_TRACE(total);
		recorder.sent.clear();
		Put(Sysex(total));
		ASSERT_EQ(recorder.sent.size(), 1u);
		EXPECT_EQ(recorder.sent[0].bytes, Sysex(total));
	}
	recorder.sent.clear();
	LogCapture log;
	// 70000 bytes run 4464 past the limit, yet just one log line may appear. The note sent
	// afterwards shows that the parser recovers and that no part of the block leaks out.
	Put(Sysex(70000));
	Put({0x90, 0x3C, 0x40});
	EXPECT_EQ(recorder.Bytes(), (std::vector<Bytes>{{0x90, 0x3C, 0x40}}));
	const std::vector<std::string> lines = log.Lines();
	EXPECT_EQ(std::count(lines.begin(), lines.end(), "MIDI:sysex block longer than 65536 bytes dropped."), 1);
}

TEST_F(MidiParser, HandlerListReadsAlsaThenNone)
{
	// The recorder itself joined the front of the list on construction.
	std::vector<std::string> names;
	for (MidiHandler* h = MIDI_HandlerList(); h; h = h->next)
		names.push_back(h->GetName());
	// The recorder plus the two built-in names make three; this also keeps names.end() - 2 valid
	// below.
	ASSERT_GE(names.size(), 3u);
	EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
	          (std::vector<std::string>{"alsa", "none"}));
}

} // namespace

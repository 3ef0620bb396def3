// Capture files, the WAV writer and the MIDI writer, in a temporary capture directory.
// Real tools judge the files: soxi and sox for WAV, python3-mido and midicsv for MIDI.
#include "capture/capture_wave.h"
#include "capture/capture_fixture.h"

#include "dos/dos_exec.h"
#include "platform/log_capture.h"
#include "platform/pic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace capture_test;

// Drives the capture functions directly and then reads back what they left in the temporary
// directory. A toggle with true arms a capture, the first accepted block or message opens its
// file, and a second toggle finishes it. The tests share global state with the capture code:
// CAPTURE_Flags, PIC_Ticks, RunningProgramName and the hooks and limits in capture_seams. Log
// lines are compared as well as bytes, so the place where a LogCapture is created decides which
// lines a test sees.
class Capture : public CaptureDir {
protected:
	void TearDown() override
	{
		// Must come before the base TearDown, while the fixture is still in place. On an idle
		// capture this call merely arms it, and no file appears without a block.
		CAPTURE_ToggleWave(true); // finishes a file left open by a failed check
		CaptureDir::TearDown();
	}
	// The name CAPTURE_CreateFile picks (the file is created and closed).
	std::string Create(const char* extension)
	{
		std::string path;
		FILE* f = CAPTURE_CreateFile("Wave Output", extension, &path);
		if (!f)
			return "";
		fclose(f);
		// The extra 1 drops the slash after the directory. The created file stays on disk, so the
		// next call has to number past it.
		return path.substr(dir.size() + 1);
	}
	std::string Soxi(const std::string& option, const std::string& name)
	{
		std::string out = Shell("soxi " + option + " '" + dir + "/" + name + "' 2>&1");
		// soxi ends its answer with a newline; trimming it lets the tests compare with plain
		// numbers such as "2".
		while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
			out.pop_back();
		return out;
	}
};

// ---- numbering and names ----

TEST_F(Capture, NumbersFollowTheHighestMatchingName)
{
	EXPECT_EQ(Create(".wav"), "tarvik_000.wav");
	for (const char* name : {"tarvik_007.wav", "TARVIK_002.wav", "tarvik_009.WAV", "tarvik_003.wav.bak",
	                         "other_050.wav", "tarvik_12345678.wav"})
		Touch(dir + "/" + name);
	// The highest match is 007, so 008 follows. Had the upper case extension counted, the result
	// would be 010; had other_050 counted, 051. The eight-digit name is passed over too.
	EXPECT_EQ(Create(".wav"), "tarvik_008.wav");
	Touch(dir + "/tarvik_999.wav");
	// Three digits are the minimum width, not a limit: 999 is followed by 1000. The .mid below
	// starts at 000 because numbering is separate for each extension.
	EXPECT_EQ(Create(".wav"), "tarvik_1000.wav");
	EXPECT_EQ(Create(".mid"), "tarvik_000.mid");
}

TEST_F(Capture, PrefixIsTheCleanedProgramName)
{
	const struct {
		const char* name;
		const char* file;
	} cases[] = {
		{"GAME", "game_000.png"}, {"../../x", "x_000.png"}, {"A/B", "ab_000.png"},
		{"\x01\xE9", "tarvik_000.png"}, {"", "tarvik_000.png"},
	};
	// Letters come out in lower case, and dots, slashes and the two non-ASCII or control bytes are
	// dropped. When nothing remains, the prefix falls back to tarvik.
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		strcpy(RunningProgramName, c.name);
		EXPECT_EQ(Create(".png"), c.file);
		ASSERT_EQ(system(("rm -f '" + dir + "'/*").c_str()), 0);
	}
}

TEST_F(Capture, MissingDirectoryIsLoggedAndNotCreated)
{
	CAPTURE_SetDirectory(dir + "/capture");
	LogCapture log;
	EXPECT_EQ(CAPTURE_CreateFile("Wave Output", ".wav"), nullptr);
	const std::vector<std::string> lines = log.Lines();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0], "Can't open dir " + dir + "/capture for capturing Wave Output");
	EXPECT_TRUE(Files().empty());
}

// The hooks receive just the path about to be created; they leave it here for the test to inspect
// afterwards.
std::string placed;
void PlaceFile(const std::string& path) { Touch(placed = path); }
void PlaceDanglingLink(const std::string& path)
{
	placed = path;
	// The target does not exist, so an open that followed the link would create it and give itself
	// away.
	ASSERT_EQ(symlink((path + ".target").c_str(), path.c_str()), 0);
}

TEST_F(Capture, NameTakenAfterTheScanIsLeftAlone)
{
	capture_seams.after_scan = PlaceFile;
	// The scan picks 000, the hook occupies it, and the creation moves on to 001. The second round
	// picks 002, finds the link there and ends at 003.
	EXPECT_EQ(Create(".wav"), "tarvik_001.wav");
	EXPECT_EQ(Bytes(placed), std::vector<uint8_t>{'x'});
	capture_seams.after_scan = PlaceDanglingLink;
	EXPECT_EQ(Create(".wav"), "tarvik_003.wav");
	EXPECT_EQ(access((placed + ".target").c_str(), F_OK), -1); // the link was not followed
}

// ---- WAV ----

// Feeds `ms` milliseconds of a 1 kHz sine at `rate` in blocks of up to 1024 frames.
uint64_t Sine(uint32_t rate, uint32_t frames, uint64_t start = 0)
{
	// Room for 1024 stereo frames, two samples each. The position `at` runs on across blocks and
	// is returned, so the tone has no phase jump at a block edge or between calls.
	std::vector<int16_t> block(2048);
	uint64_t at = start;
	while (frames > 0) {
		const uint32_t n = std::min(frames, 1024u);
		for (uint32_t i = 0; i < n; ++i, ++at) {
			const int16_t v = int16_t(12000 * std::sin(2 * M_PI * 1000.0 * double(at) / rate));
			block[i * 2] = v;
			block[i * 2 + 1] = int16_t(v / 2);
		}
		CAPTURE_AppendWave(rate, n, block.data());
		frames -= n;
	}
	return at;
}

TEST_F(Capture, WaveFileHoldsTheFramesAndTheTone)
{
	CAPTURE_ToggleWave(true);
	CAPTURE_ToggleWave(false); // a release does nothing
	Sine(44100, 88200);
	// Created after the sound was fed, so the line about opening the file is not among those
	// compared.
	LogCapture log;
	CAPTURE_ToggleWave(true);
	EXPECT_EQ(log.Lines(), std::vector<std::string>{"Stopped capturing wave output."});
	EXPECT_EQ(CAPTURE_Flags & CAPTURE_WAVE, 0u);
	ASSERT_EQ(Files(), std::vector<std::string>{"tarvik_000.wav"});
	EXPECT_EQ(Soxi("-c", "tarvik_000.wav"), "2");
	EXPECT_EQ(Soxi("-b", "tarvik_000.wav"), "16");
	EXPECT_EQ(Soxi("-r", "tarvik_000.wav"), "44100");
	EXPECT_EQ(Soxi("-s", "tarvik_000.wav"), "88200");
	const std::string stat = Shell("sox '" + dir + "/tarvik_000.wav' -n remix 1 stat 2>&1");
	const size_t at = stat.find("Rough   frequency:");
	ASSERT_NE(at, std::string::npos) << stat;
	// The label is 18 characters long; atof skips the blanks after it. The tolerance of 20 Hz
	// allows for sox giving a rough estimate.
	const double hz = atof(stat.c_str() + at + 18);
	EXPECT_NEAR(hz, 1000, 20);
}

TEST_F(Capture, ExactBufferAndCancelledCapture)
{
	CAPTURE_ToggleWave(true);
	CAPTURE_ToggleWave(true); // armed and cancelled before the first block
	EXPECT_EQ(CAPTURE_Flags & CAPTURE_WAVE, 0u);
	Sine(22050, 100);
	EXPECT_TRUE(Files().empty());
	CAPTURE_ToggleWave(true);
	Sine(22050, 16384);
	CAPTURE_ToggleWave(true);
	EXPECT_EQ(Soxi("-s", "tarvik_000.wav"), "16384");
	// A 44-byte header plus 4 bytes per stereo frame: 16 blocks of 1024 frames make 65580 bytes,
	// with no frame lost or written twice at the end.
	EXPECT_EQ(Bytes(dir + "/tarvik_000.wav").size(), 44u + 16384 * 4);
}

TEST_F(Capture, LongOrRetimedCaptureGoesOnInTheNextFile)
{
	// Room for 10000 frames, but blocks are not split: nine blocks make 9216 frames and a tenth
	// would make 10240. So 25000 frames become 9216, 9216 and 6568, and the new rate opens the
	// fourth file.
	capture_seams.wave_data_limit = 10000 * 4;
	CAPTURE_ToggleWave(true);
	uint64_t at = Sine(22050, 25000);
	LogCapture log;
	at = Sine(48000, 3000, at); // a rate change
	const std::vector<std::string> lines = log.Lines();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[1], "Wave capture continues in " + dir + "/tarvik_003.wav");
	CAPTURE_ToggleWave(true);
	const std::vector<std::string> files = Files();
	ASSERT_EQ(files.size(), 4u);
	const char* expected[][2] = {{"22050", "9216"}, {"22050", "9216"}, {"22050", "6568"}, {"48000", "3000"}};
	for (size_t i = 0; i < files.size(); ++i) {
		EXPECT_EQ(Soxi("-r", files[i]), expected[i][0]) << files[i];
		EXPECT_EQ(Soxi("-s", files[i]), expected[i][1]) << files[i];
	}
}

TEST_F(Capture, FailedWriteEndsTheCaptureWithOneLine)
{
	rlimit saved{};
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	// Writing past the limit raises SIGXFSZ, whose default action ends the process. When ignored,
	// the write fails with an error instead.
	signal(SIGXFSZ, SIG_IGN);
	rlimit small = saved;
	small.rlim_cur = 65536;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
	CAPTURE_ToggleWave(true);
	LogCapture log;
	Sine(22050, 50000);
	const std::vector<std::string> lines = log.Lines();
	// Restored before the assertions on the lines, since a failing ASSERT returns at once and
	// would leave the limit on the tests that follow.
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
	ASSERT_EQ(lines.size(), 2u);
	// Compares the start of the line; the reason after it is the system's own text. Blocks still
	// arriving after the failure add no further lines.
	EXPECT_EQ(lines[1].rfind("Capture: writing " + dir + "/tarvik_000.wav failed: ", 0), 0u) << lines[1];
	EXPECT_EQ(CAPTURE_Flags & CAPTURE_WAVE, 0u);
	Sine(22050, 2000); // the run goes on without a capture
	EXPECT_EQ(Files().size(), 1u);
}

TEST_F(Capture, VideoSoundBufferKeepsUpTo16384Frames)
{
	capture_video_sound.fill = 0;
	CAPTURE_Flags = CAPTURE_VIDEO;
	Sine(22050, 16000);
	Sine(44100, 1000);
	// 16000 and 1000 frames make 17000, of which the last 616 are dropped. The rate is that of the
	// latest block, even with older frames in the buffer.
	EXPECT_EQ(capture_video_sound.fill, 16384u);
	EXPECT_EQ(capture_video_sound.rate, 44100u);
	EXPECT_TRUE(Files().empty());
	capture_video_sound.fill = 0;
}

// ---- MIDI ----

void Message(std::initializer_list<uint8_t> bytes)
{
	const std::vector<uint8_t> b(bytes);
	CAPTURE_AppendMidi(false, uint32_t(b.size()), b.data());
}

TEST_F(Capture, MidiFileHoldsDeltasNotesAndSysex)
{
	LogCapture log;
	CAPTURE_ToggleMidi(true);
	CAPTURE_ToggleMidi(false);
	PIC_Ticks = 5000;
	Message({0xF8}); // clock before the first note: neither opens the file nor sets the time
	EXPECT_TRUE(Files().empty());
	Message({0x90, 0x3C, 0x64});
	PIC_Ticks += 400;
	// A dropped message must not move the time of the last written event: 400 and 600 ms add up to
	// one delta of 1000, or 0x87 0x68.
	Message({0xFE});
	PIC_Ticks += 600;
	Message({0x90, 0x3C, 0x64});
	PIC_Ticks += 20;
	const uint8_t sysex[] = {0x41, 0x10, 0xF7};
	CAPTURE_AppendMidi(true, 3, sysex);
	PIC_Ticks += 130;
	Message({0xF8});
	Message({0xF2, 0x00, 0x00});
	Message({0xC0, 0x05});
	Message({0x80, 0x3C, 0x40});
	CAPTURE_ToggleMidi(true);
	std::vector<std::string> lines = log.Lines();
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0], "Preparing for raw midi capture, will start with first data.");
	EXPECT_EQ(lines[2], "Stopping raw midi saving and finalizing file.");
	EXPECT_EQ(CAPTURE_Flags & CAPTURE_MIDI, 0u);
	ASSERT_EQ(Files(), std::vector<std::string>{"tarvik_000.mid"});
	const std::string path = dir + "/tarvik_000.mid";
	const std::vector<uint8_t> track = {
		0x00, 0x90, 0x3C, 0x64,             // the first message: delta 0
		0x87, 0x68, 0x90, 0x3C, 0x64,       // 1000 ms later
		0x14, 0xF0, 0x03, 0x41, 0x10, 0xF7, // sysex, 20 ms
		0x81, 0x02, 0xC0, 0x05,             // 130 ms
		0x00, 0x80, 0x3C, 0x40,
		0x00, 0xFF, 0x2F, 0x00,
	};
	// Format 0, one track and 0x01F4 = 500 ticks per quarter note. At the default MIDI tempo of
	// half a second per quarter, one tick is one millisecond.
	std::vector<uint8_t> expect = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xF4,
	                               'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(track.size())};
	expect.insert(expect.end(), track.begin(), track.end());
	EXPECT_EQ(Bytes(path), expect);
	const std::string out = Script("midi_check.py", "'" + path + "'");
	EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
}

TEST_F(Capture, MidiArmedAndStoppedOrWithoutDirectory)
{
	LogCapture log;
	CAPTURE_ToggleMidi(true);
	CAPTURE_ToggleMidi(true);
	CAPTURE_SetDirectory(dir + "/none");
	CAPTURE_ToggleMidi(true);
	// The first message fails to open a file and disarms the capture, so the other nine log
	// nothing and the total stays at four lines.
	for (int i = 0; i < 10; ++i)
		Message({0x90, 0x3C, 0x64});
	const std::vector<std::string> lines = log.Lines();
	ASSERT_EQ(lines.size(), 4u);
	EXPECT_EQ(lines[1], "Stopped capturing raw midi before any data arrived.");
	EXPECT_EQ(lines[3], "Can't open dir " + dir + "/none for capturing Raw Midi");
	EXPECT_EQ(CAPTURE_Flags & CAPTURE_MIDI, 0u);
	EXPECT_TRUE(Files().empty());
}

TEST(CaptureMidiDelta, VariableLengthNumbers)
{
	const struct {
		uint32_t value;
		std::vector<uint8_t> bytes;
	} cases[] = {
		{0, {0x00}}, {0x7F, {0x7F}}, {0x80, {0x81, 0x00}}, {1000, {0x87, 0x68}},
		{0x3FFF, {0xFF, 0x7F}}, {0x4000, {0x81, 0x80, 0x00}}, {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.value);
		char name[] = "/tmp/tarvik_delta_XXXXXX";
		ASSERT_NE(mkdtemp(name), nullptr);
		// There is no fixture here, so each case sets the directory, program name, flags and clock
		// itself.
		CAPTURE_SetDirectory(name);
		strcpy(RunningProgramName, "TARVIK");
		CAPTURE_Flags = 0;
		PIC_Ticks = 0;
		testing::internal::CaptureStdout();
		CAPTURE_ToggleMidi(true);
		Message({0xB0, 0x07, 0x64});
		PIC_Ticks = c.value;
		Message({0xB0, 0x07, 0x65});
		CAPTURE_ToggleMidi(true);
		testing::internal::GetCapturedStdout();
		const std::vector<uint8_t> file = Bytes(std::string(name) + "/tarvik_000.mid");
		ASSERT_GE(file.size(), 26u + c.bytes.size());
		// The delta under test starts at byte 26: 14 of file header, 8 of track header and 4 for
		// the first message with its zero delta.
		EXPECT_EQ(std::vector<uint8_t>(file.begin() + 26, file.begin() + 26 + c.bytes.size()), c.bytes);
		ASSERT_EQ(system(("rm -rf '" + std::string(name) + "'").c_str()), 0);
	}
}

} // namespace

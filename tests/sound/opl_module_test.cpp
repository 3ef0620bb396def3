// The OPL module in the harness: ports in each mode, the register shadow, the idle channel,
// timer events, large and odd requests, a seeded random run, and raw capture byte for byte.
#include "sound/opl.h"

#include "capture/capture.h"
#include "frame/hotkeys.h"
#include "mapper/mapper.h"
#include "platform/log_capture.h"
#include "platform/pic.h"
#include "sound/mixer.h"
#include "sound/opl2.h"
#include "sound/opl3.h"
#include "sound/opl_harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/resource.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

const int kModes[] = {OPL_MODE_OPL2, OPL_MODE_DUALOPL2, OPL_MODE_OPL3};

// Counts by probing positions until the index turns negative. Every queued event counts, not just
// the OPL's, so callers rely on nothing else being queued.
size_t QueuedEvents()
{
	size_t n = 0;
	while (PIC_QueuedEventIndex(n) >= 0)
		++n;
	return n;
}

} // namespace

// The hot key list outlives each harness, so registering at every creation would leave three
// entries here instead of one.
TEST(OplModule, HotKeyRegisteredOnce)
{
	TARVIK_SetHotKeyRegistrar(MAPPER_RegisterHandler);
	for (int mode : kModes)
		OplHarness h(mode, 22050);
	TARVIK_SetHotKeyRegistrar(nullptr);
	int found = 0;
	for (const MAPPER_HotKey& hot : MAPPER_HotKeys()) {
		if (hot.event_name != "caprawopl")
			continue;
		++found;
		EXPECT_EQ(hot.handler, OPL_CaptureToggle);
		EXPECT_EQ(hot.key, MK_F7);
		EXPECT_EQ(hot.modifiers, MMOD1 | MMOD2);
		EXPECT_EQ(hot.button_text, "Cap OPL");
	}
	EXPECT_EQ(found, 1);
}

TEST(OplModule, StatusPortsByMode)
{
	struct Case {
		int mode;
		uint32_t port;
		uint8_t value;
	} cases[] = {
		{OPL_MODE_OPL2, 0x388, 0x06}, {OPL_MODE_OPL2, 0x389, 0xFF}, {OPL_MODE_OPL2, 0x38A, 0x06},
		{OPL_MODE_OPL2, 0x38B, 0xFF}, {OPL_MODE_OPL2, 0x228, 0x06}, {OPL_MODE_OPL2, 0x229, 0xFF},
		{OPL_MODE_OPL2, 0x220, 0xFF}, // base to base + 3 answer only in the stereo modes
		{OPL_MODE_DUALOPL2, 0x388, 0x06}, {OPL_MODE_DUALOPL2, 0x389, 0xFF},
		{OPL_MODE_DUALOPL2, 0x38A, 0x06}, {OPL_MODE_DUALOPL2, 0x38B, 0xFF},
		{OPL_MODE_DUALOPL2, 0x222, 0x06}, {OPL_MODE_DUALOPL2, 0x223, 0xFF},
		{OPL_MODE_OPL3, 0x388, 0x00}, {OPL_MODE_OPL3, 0x389, 0x00}, {OPL_MODE_OPL3, 0x38A, 0x00},
		{OPL_MODE_OPL3, 0x38B, 0x00}, {OPL_MODE_OPL3, 0x220, 0x00}, {OPL_MODE_OPL3, 0x229, 0x00},
	};
	for (const Case& c : cases) {
		OplHarness h(c.mode, 22050);
		EXPECT_EQ(h.Read(c.port), c.value) << "mode " << c.mode << " port " << std::hex << c.port;
	}
}

// FFF8h + 8 is 10000h, one past the last 16-bit port, so the module gives up its base ports. The
// log capture has to exist before the harness, because the message comes from construction.
TEST(OplModule, BaseWithoutRoomAnswersOnlyAt388)
{
	LogCapture log;
	OplHarness h(OPL_MODE_OPL3, 22050, 0xFFF8);
	const std::vector<std::string> lines = log.Lines();
	int noted = 0;
	for (const std::string& line : lines)
		noted += line.rfind("OPL:Base FFF8 leaves no room", 0) == 0;
	EXPECT_EQ(noted, 1);
	h.Reg(0, 0x04, 0x80);
	EXPECT_EQ(h.Read(0x388), 0x00);
	EXPECT_EQ(h.Read(0xFFF8), 0xFF); // the port layer's default
}

TEST(OplModule, CreatingAgainReplacesTheModule)
{
	OplHarness h(OPL_MODE_OPL2, 22050);
	// Both timers start, so two events wait in the queue when the module is replaced, and the
	// count of 0 below means they were withdrawn.
	h.Reg(0, 0x04, 0x03);
	Section_prop section("sblaster");
	section.AddHex("sbbase", 0x220);
	section.AddInt("oplrate", 44100);
	LogCapture log;
	OPL_Create(&section, OPL_MODE_OPL3);
	const std::vector<std::string> lines = log.Lines();
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(lines[0], "OPL:Module exists, replacing it");
	EXPECT_EQ(QueuedEvents(), 0u) << "the old chips' timers went with them";
	EXPECT_EQ(OPL_State().mode, OPL_MODE_OPL3);
	EXPECT_EQ(OPL_State().rate, 44100u);
	EXPECT_EQ(h.Read(0x388), 0x00); // an OPL3 now
}

// The usual AdLib probe: mask both timers and clear the flags, read, let timer 1 overflow, read
// again. The upper bits must go from 00h to C0h, interrupt bit 80h plus timer 1 flag 40h.
TEST(OplModule, AdLibDetection)
{
	for (int mode : kModes) {
		OplHarness h(mode, 22050);
		h.Reg(0, 0x04, 0x60);
		h.Reg(0, 0x04, 0x80);
		const uint8_t before = h.Read(0x388);
		h.Reg(0, 0x02, 0xFF);
		h.Reg(0, 0x04, 0x21);
		h.Advance(1); // timer 1 runs out after 80 us
		const uint8_t after = h.Read(0x388);
		EXPECT_EQ(before & 0xE0, 0x00) << mode;
		EXPECT_EQ(after & 0xE0, 0xC0) << mode;
		EXPECT_EQ(after & 0x06, mode == OPL_MODE_OPL3 ? 0x00 : 0x06) << mode;
	}
}

TEST(OplModule, SecondPairInOpl2ModeReachesChipZero)
{
	OplHarness h(OPL_MODE_OPL2, 22050);
	OPL_IndexLatch = 0;
	h.Write(0x38A, 0x20);
	h.Write(0x38B, 0x21);
	EXPECT_EQ(OPL2_Chip(0)->ch[0].op[0].mul, 2);
	// The shadow is kept by port pair, not by chip: the write landed in chip 0, yet only pair 1's
	// copy shows it.
	EXPECT_EQ(OPL_State().shadow[1][0x20], 0x21);
	EXPECT_EQ(OPL_State().shadow[0][0x20], 0x00);
	EXPECT_EQ(OPL_State().latch[1], 0x20);
	EXPECT_EQ(OPL_IndexLatch, 0x00) << "only index writes of pair 0 reach the shared latch";
	h.Write(0x388, 0xBD);
	EXPECT_EQ(OPL_IndexLatch, 0xBD);
}

TEST(OplModule, ChannelIdlesAfterThirtySecondsWithoutWrites)
{
	OplHarness h(OPL_MODE_OPL2, 22050);
	ASSERT_NE(OPL_Channel(), nullptr);
	EXPECT_FALSE(OPL_Channel()->enabled);
	h.Reg(0, 0x20, 0x01);
	EXPECT_TRUE(OPL_Channel()->enabled);
	// Thirty steps of 1000 ms land exactly on the limit, which must be exceeded before the channel
	// goes idle; reads that counted as activity would keep it enabled.
	for (int i = 0; i < 30; ++i) {
		h.Advance(1000);
		h.Read(0x388); // reads are no activity
	}
	EXPECT_TRUE(OPL_Channel()->enabled); // exactly 30000 ms
	h.Advance(2);
	EXPECT_FALSE(OPL_Channel()->enabled);
	EXPECT_FALSE(OPL_State().enabled);
	h.Write(0x388, 0x20);
	EXPECT_TRUE(OPL_Channel()->enabled);
}

TEST(OplModule, DestructionCancelsQueuedTimers)
{
	for (int mode : kModes) {
		auto h = std::make_unique<OplHarness>(mode, 22050);
		h->Reg(0, 0x04, 0x03);
		if (mode == OPL_MODE_DUALOPL2)
			h->Reg(1, 0x04, 0x03);
		EXPECT_EQ(QueuedEvents(), mode == OPL_MODE_DUALOPL2 ? 4u : 2u);
		OPL_Destroy(nullptr);
		EXPECT_EQ(QueuedEvents(), 0u);
		// Timer 2 at register value 0 takes 256 x 320 us, about 82 ms, so 200 ms outlasts every
		// timer that was started.
		h->Advance(200); // nothing left to reach freed chips
		h.reset();
	}
}

TEST(OplModule, RestartsKeepOneEventPerTimer)
{
	for (int mode : kModes) {
		OplHarness h(mode, 22050);
		// Each write of 03h restarts timers that are already running; queueing an event per write
		// would leave thousands instead of one for each of a chip's two timers.
		for (int i = 0; i < 10000; ++i) {
			h.Reg(0, 0x04, 0x03);
			if (mode == OPL_MODE_DUALOPL2)
				h.Reg(1, 0x04, 0x03);
		}
		EXPECT_EQ(QueuedEvents(), mode == OPL_MODE_DUALOPL2 ? 4u : 2u) << mode;
		// Stopping a timer withdraws nothing; the event still runs out.
		h.Reg(0, 0x04, 0x00);
		EXPECT_EQ(QueuedEvents(), mode == OPL_MODE_DUALOPL2 ? 4u : 2u) << mode;
	}
}

// Each play builds its own harness, so both runs start from equal chip state. It calls the mixer
// callback directly, so that the test and not the clock picks the request sizes; the pieces add up
// to 1024.
TEST(OplModule, LargeDualRequestIsTheSameInPieces)
{
	auto play = [](std::vector<uint32_t> requests) {
		OplHarness h(OPL_MODE_DUALOPL2, 49716);
		for (int pair = 0; pair < 2; ++pair) {
			h.Reg(pair, 0x23, 0x21);
			h.Reg(pair, 0x63, 0xF0);
			h.Reg(pair, 0xA0, 0x41);
			h.Reg(pair, 0xB0, uint8_t(pair ? 0x36 : 0x32));
		}
		std::vector<int16_t> out;
		const auto* temp = reinterpret_cast<const int16_t*>(MIXER_TempBuffer);
		for (uint32_t n : requests) {
			OPL_MixerCallback(n);
			out.insert(out.end(), temp, temp + 2 * n);
		}
		return out;
	};
	std::vector<int16_t> whole = play({1024});
	std::vector<int16_t> pieces = play({100, 28, 128, 512, 256});
	EXPECT_EQ(whole, pieces);
	int nonzero_left = 0, nonzero_right = 0;
	// Skipping 128 frames leaves 896 per side. Asking for more than 800 nonzero samples allows for
	// zero crossings but not for a request rendered only in part.
	for (size_t i = 2 * 128; i < whole.size(); i += 2) {
		nonzero_left += whole[i] != 0;
		nonzero_right += whole[i + 1] != 0;
	}
	EXPECT_GT(nonzero_left, 800);
	EXPECT_GT(nonzero_right, 800);
}

TEST(OplModule, RateZeroIsRaised)
{
	OplHarness h(OPL_MODE_OPL3, 0);
	EXPECT_EQ(h.rate, MIXER_MinRate);
	h.Reg(0, 0xB0, 0x32);
	h.Advance(50);
	// One frame of two samples per millisecond, which holds only for a minimum rate of about 1000
	// Hz.
	EXPECT_EQ(h.frames.size(), 2u * 50);
}

// Compares no values: the run passes by getting through. One generator feeds all modes in turn, so
// setting seed to a reported number repeats the whole sequence.
TEST(OplModule, SeededRandomRunInEveryMode)
{
	const unsigned seed = unsigned(std::random_device{}());
	SCOPED_TRACE("seed " + std::to_string(seed));
	std::mt19937 rng(seed);
	const uint32_t ports[] = {0x388, 0x389, 0x38A, 0x38B, 0x220, 0x221, 0x222, 0x223, 0x228, 0x229};
	for (int mode : kModes) {
		OplHarness h(mode, 44100);
		for (int i = 0; i < 20000; ++i) {
			const uint32_t port = ports[rng() % 10];
			if (rng() % 4 == 0)
				h.Read(port);
			else
				h.Write(port, uint8_t(rng()));
			if (rng() % 200 == 0)
				h.Advance(1 + rng() % 5);
		}
		h.Advance(20);
	}
}

// ---- raw capture ----

namespace {

// Gives each test an empty directory and a fixed program name, so file names are predictable. Both
// are global capture settings, which TearDown resets.
class OplCapture : public ::testing::Test {
protected:
	void SetUp() override
	{
		char name[] = "/tmp/opl_capture_XXXXXX";
		ASSERT_NE(mkdtemp(name), nullptr);
		dir = name;
		CAPTURE_SetDirectory(dir);
		CAPTURE_NameSource = [] { return std::string("game"); };
	}
	void TearDown() override
	{
		CAPTURE_SetDirectory("capture");
		CAPTURE_NameSource = nullptr;
		std::string command = "rm -rf '" + dir + "'";
		ASSERT_EQ(system(command.c_str()), 0);
	}
	// One press and release, which counts as a single toggle: the first call arms the capture, the
	// next stops it.
	static void Toggle()
	{
		OPL_CaptureToggle(true);
		OPL_CaptureToggle(false);
	}
	// readdir gives no fixed order, so tests take a name from here only while the directory holds
	// a single file.
	std::vector<std::string> Files()
	{
		std::vector<std::string> names;
		DIR* d = opendir(dir.c_str());
		while (dirent* e = readdir(d))
			if (e->d_name[0] != '.')
				names.push_back(e->d_name);
		closedir(d);
		return names;
	}
	std::vector<uint8_t> File(const std::string& name)
	{
		std::ifstream in(dir + "/" + name, std::ios::binary);
		return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
	}
	// Reads a little-endian word; at + 3 must lie inside the file. The top byte is widened first,
	// since shifting 80h or more by 24 would overflow int.
	static uint32_t Le32(const std::vector<uint8_t>& f, size_t at)
	{
		return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
	}
	// Checks the header and returns the bytes after it. Offset 12 holds the milliseconds, 16 the
	// stream length and 20 the hardware type. The size is tested again with an if because ASSERT
	// cannot be used in a function that returns a value.
	std::vector<uint8_t> Stream(const std::string& name)
	{
		std::vector<uint8_t> f = File(name);
		EXPECT_GE(f.size(), OPL_CaptureHeaderSize);
		if (f.size() < OPL_CaptureHeaderSize)
			return {};
		EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "TKRAWOPL");
		EXPECT_EQ(Le32(f, 8), 0x00010000u); // version 0.1
		EXPECT_EQ(Le32(f, 16), f.size() - OPL_CaptureHeaderSize);
		return {f.begin() + OPL_CaptureHeaderSize, f.end()};
	}
	std::string dir;
};

} // namespace

// Delays store the milliseconds less one: 00h and one byte, or 01h and two bytes, low first. 200
// gives C7h, 300 gives 012Bh, and 70000 splits into 65536 (FFFFh) and 4464 (116Fh). A gap of 5 or
// less is dropped, from the header's total as well.
TEST_F(OplCapture, DelayEncoding)
{
	struct Case {
		uint32_t gap;
		std::vector<uint8_t> delay;
	} cases[] = {
		{5, {}},
		{6, {0x00, 0x05}},
		{200, {0x00, 0xC7}},
		{300, {0x01, 0x2B, 0x01}},
		{70000, {0x01, 0xFF, 0xFF, 0x01, 0x6F, 0x11}},
	};
	for (const Case& c : cases) {
		OplHarness h(OPL_MODE_OPL2, 22050);
		PIC_Ticks = 1000;
		Toggle();
		h.Reg(0, 0xB0, 0x32);
		PIC_Ticks += c.gap;
		h.Reg(0, 0xA0, 0x41);
		Toggle();
		std::vector<uint8_t> expect = {0xB0, 0x32};
		expect.insert(expect.end(), c.delay.begin(), c.delay.end());
		expect.insert(expect.end(), {0xA0, 0x41});
		const std::string name = Files().back();
		EXPECT_EQ(Stream(name), expect) << "gap " << c.gap;
		EXPECT_EQ(Le32(File(name), 12), c.gap > 5 ? c.gap : 0) << "gap " << c.gap;
		ASSERT_EQ(system(("rm -f '" + dir + "'/*").c_str()), 0);
	}
}

// The five writes in the middle must neither add bytes nor restart the delay count: both waits of
// 100 ms merge into one of 200, stored as 199. Those to pair 1 must not leave a pair switch behind
// either.
TEST_F(OplCapture, TimerRegistersLeaveTheStreamAlone)
{
	OplHarness h(OPL_MODE_DUALOPL2, 22050);
	PIC_Ticks = 50;
	Toggle();
	h.Reg(0, 0xB0, 0x32);
	PIC_Ticks += 100;
	h.Reg(0, 0x02, 0x10);
	h.Reg(1, 0x03, 0x10);
	h.Reg(0, 0x10, 0x10);
	h.Reg(0, 0x04, 0x01);
	h.Reg(1, 0x10, 0x10);
	PIC_Ticks += 100;
	h.Reg(0, 0xA0, 0x41);
	Toggle();
	EXPECT_EQ(Stream(Files().at(0)), (std::vector<uint8_t>{0xB0, 0x32, 0x00, 199, 0xA0, 0x41}));
}

// The dump lists pair 0's shadow in rising order, then 03h and pair 1's, then 02h to return to
// pair 0. A0h is in it although written while armed, because the shadow is read at the key-on.
// That key-on is on pair 1, so a second 03h precedes it.
TEST_F(OplCapture, FirstKeyOnWritesHeaderDumpAndKeyOn)
{
	OplHarness h(OPL_MODE_OPL3, 22050);
	h.Reg(0, 0x01, 0x20);
	h.Reg(0, 0x02, 0xFF);
	h.Reg(0, 0x20, 0x21);
	h.Reg(0, 0xB1, 0x22); // key registers are left out of the dump
	h.Reg(1, 0x05, 0x01);
	h.Reg(1, 0x40, 0x3F);
	Toggle();
	EXPECT_TRUE(Files().empty()) << "armed, no file before the first key-on";
	h.Reg(0, 0xA0, 0x41); // not a key-on: still nothing
	EXPECT_TRUE(Files().empty());
	h.Reg(1, 0xB2, 0x2A);
	Toggle();
	const std::string name = Files().at(0);
	EXPECT_EQ(name, "game_000.tro");
	EXPECT_EQ(Stream(name), (std::vector<uint8_t>{0x01, 0x20, 0x02, 0xFF, 0x20, 0x21, 0xA0, 0x41,
	                                              0x03, 0x05, 0x01, 0x40, 0x3F, 0x02,
	                                              0x03, 0xB2, 0x2A}));
	EXPECT_EQ(Le32(File(name), 20), uint32_t(OPL_CAPTURE_OPL3));
}

// One harness serves all steps, so the register shadow carries over between captures. In the
// second step the file starts on pair 0 and turns dual only with the later key-on of pair 1, so
// the type must not be fixed at the start.
TEST_F(OplCapture, HardwareTypeAndSecondCapture)
{
	OplHarness h(OPL_MODE_OPL3, 22050);
	struct Step {
		std::vector<std::pair<int, std::pair<uint8_t, uint8_t>>> writes;
		uint32_t type;
	} steps[] = {
		{{{0, {0xB0, 0x32}}}, OPL_CAPTURE_OPL2},
		{{{0, {0xB0, 0x32}}, {1, {0xB0, 0x32}}}, OPL_CAPTURE_DUAL},
		{{{1, {0x05, 0x01}}, {1, {0xB0, 0x32}}}, OPL_CAPTURE_OPL3},
		// The shadow of pair 1 cleared again: the next capture types itself afresh.
		{{{1, {0x05, 0x00}}, {1, {0xB0, 0x00}}, {0, {0xB0, 0x32}}}, OPL_CAPTURE_OPL2},
	};
	int number = 0;
	for (const Step& s : steps) {
		Toggle();
		for (auto& w : s.writes)
			h.Reg(w.first, w.second.first, w.second.second);
		Toggle();
		char name[32];
		snprintf(name, sizeof name, "game_%03d.tro", number++);
		EXPECT_EQ(Le32(File(name), 20), s.type) << name;
	}
}

TEST_F(OplCapture, ArmAndStopLeavesNoFile)
{
	OplHarness h(OPL_MODE_OPL2, 22050);
	LogCapture log;
	Toggle();
	h.Reg(0, 0x20, 0x01);
	Toggle();
	EXPECT_TRUE(Files().empty());
	std::vector<std::string> lines = log.Lines();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0], "Preparing to capture Raw OPL, will start with first note played.");
	EXPECT_EQ(lines[1], "Stopping Raw OPL capturing.");
}

TEST_F(OplCapture, LongSilenceAtAFullBuffer)
{
	OplHarness h(OPL_MODE_OPL2, 22050);
	Toggle();
	h.Reg(0, 0xB0, 0x32);
	std::vector<uint8_t> expect = {0xB0, 0x32};
	for (int i = 0; i < 510; ++i) { // 1022 bytes in the buffer, short of a flush
		h.Reg(0, 0x40, uint8_t(i & 0x3F));
		expect.insert(expect.end(), {0x40, uint8_t(i & 0x3F)});
	}
	EXPECT_EQ(OPL_State().capture.fill, 1022u);
	PIC_Ticks += 200000;
	h.Reg(0, 0xA0, 0x41);
	// The last group holds 3392 less one, 0D3Fh, low byte first.
	expect.insert(expect.end(), {0x01, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0x01, 0xFF, 0xFF,
	                             0x01, 0x3F, 0x0D, 0xA0, 0x41}); // 3 x 65536 + 3392
	Toggle();
	EXPECT_EQ(Stream(Files().at(0)), expect);
	EXPECT_EQ(Le32(File(Files().at(0)), 12), 200000u);
}

TEST_F(OplCapture, FailingFileGivesOneLineAndStops)
{
	// A file size limit makes the writes fail (SIGXFSZ ignored, so they return EFBIG).
	rlimit saved{};
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	signal(SIGXFSZ, SIG_IGN);
	rlimit small = saved;
	small.rlim_cur = 4096; // the captured log is a file too: it stays below
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
	OplHarness h(OPL_MODE_OPL2, 22050);
	Toggle();
	LogCapture log;
	h.Reg(0, 0xB0, 0x32);
	// These add 10000 bytes of stream, well past the 4096 limit, so a write has to fail, and the
	// register writes after it must stay silent.
	for (int i = 0; i < 5000; ++i)
		h.Reg(0, 0x40, uint8_t(i & 1));
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
	EXPECT_FALSE(OPL_State().capture.capturing);
	EXPECT_EQ(OPL_State().capture.file, nullptr);
	h.Reg(0, 0xB0, 0x32); // idle again: a key-on starts nothing
	std::vector<std::string> lines = log.Lines();
	int failures = 0;
	for (const std::string& line : lines)
		failures += line.rfind("Capture: writing " + dir + "/game_000.tro failed: ", 0) == 0;
	EXPECT_EQ(failures, 1) << testing::PrintToString(lines);
}

// Screenshots and AVI video through CAPTURE_AppendImage and CAPTURE_AppendWave, fed directly
// as the renderer and the mixer would. Real tools judge the files: pngcheck and python3-png
// the PNGs, ffprobe, ffmpeg, sox and ImageMagick's compare the AVIs, beside a reader and a
// TKVC decoder written in Python from the formats (avi_reader.py, tkvc_decoder.py).
#include "capture/capture_avi.h"
#include "capture/capture_fixture.h"
#include "capture/capture_wave.h"

#include "frame/sections.h"
#include "platform/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

// Builds pictures and tones from fixed seeds, feeds them to the capture code and keeps the same
// pixels in a raw file, against which the scripts compare what they decode. The order of calls
// matters: a video frame takes along the sound that arrived before it, so sound fed after the last
// frame is left out. Recording and screenshots work on the same fed frames but are requested
// separately through CAPTURE_Flags. The sound buffer capture_video_sound and the limits in
// capture_seams are global, and file numbers go on within a test, so later steps count on the
// files left by earlier ones.
void HARDWARE_Teardown(Section*);

namespace {

using namespace capture_test;

// 15 and 16 bits take two bytes, and so does any other depth, such as the 24 used where a refusal
// is expected.
uint32_t BytesOf(int bpp) { return bpp == 8 ? 1 : bpp == 32 ? 4 : 2; }

// A source frame as the renderer hands it over (rows `pitch` bytes apart).
struct Picture {
	// The members are filled by position in braces, so their order matters; palette comes last to
	// keep its default of 256 zero entries of four bytes.
	uint32_t width, height;
	int bpp;
	std::vector<uint8_t> pixels;
	std::vector<uint8_t> palette = std::vector<uint8_t>(1024, 0);
	uint32_t Pitch() const { return width * BytesOf(bpp); }
	// Rows follow each other without gaps. With a width of 320 at 16 bits, pixel (2, 1) starts at
	// byte (320 + 2) * 2 = 644. Coordinates are not checked.
	uint8_t* At(uint32_t x, uint32_t y) { return &pixels[(size_t(y) * width + x) * BytesOf(bpp)]; }
};

uint32_t Next(uint32_t& seed)
{
	seed = seed * 1103515245 + 12345;
	// The low bits of such a generator repeat after a few steps, so they are shifted out. The seed
	// is advanced in place, which makes a run of calls repeatable.
	return seed >> 8;
}

Picture Noise(uint32_t w, uint32_t h, int bpp, uint32_t seed)
{
	Picture p{w, h, bpp, std::vector<uint8_t>(size_t(w) * h * BytesOf(bpp))};
	for (uint8_t& b : p.pixels)
		b = uint8_t(Next(seed));
	// Goes on from the seed the pixels left, so one number fixes the picture and its palette. The
	// palette is filled at other depths too.
	for (uint8_t& b : p.palette)
		b = uint8_t(Next(seed));
	return p;
}

void Feed(const Picture& p, uint32_t doubling = 0, float fps = 70.0f)
{
	// Bit 0 of doubling doubles the width and bit 1 the height. The palette is passed at any
	// depth.
	CAPTURE_AppendImage(p.width, p.height, p.bpp, p.Pitch(), doubling, fps, p.pixels.data(), p.palette.data());
}

// A 1 kHz tone of `frames` stereo frames, continuing from `at`.
uint64_t Tone(uint32_t rate, uint32_t frames, uint64_t at)
{
	// Holds 1024 stereo frames, the largest block sent at once; both channels get the same sample.
	std::vector<int16_t> block(2048);
	while (frames > 0) {
		const uint32_t n = std::min(frames, 1024u);
		for (uint32_t i = 0; i < n; ++i, ++at)
			block[i * 2] = block[i * 2 + 1] = int16_t(10000 * std::sin(2 * M_PI * 1000.0 * double(at) / rate));
		CAPTURE_AppendWave(rate, n, block.data());
		frames -= n;
	}
	return at;
}

// The picture after doubling, as the file holds it.
std::vector<uint8_t> Doubled(const Picture& p, uint32_t doubling)
{
	const uint32_t bytes = BytesOf(p.bpp);
	std::vector<uint8_t> out;
	for (uint32_t y = 0; y < p.height; ++y) {
		std::vector<uint8_t> row;
		// With bit 0 set, each pixel is copied twice as a whole, so two 16-bit pixels AB become
		// AABB and not a mix of their bytes.
		for (uint32_t x = 0; x < p.width; ++x)
			for (int n = (doubling & 1) ? 2 : 1; n > 0; --n)
				row.insert(row.end(), p.pixels.begin() + (size_t(y) * p.width + x) * bytes,
				           p.pixels.begin() + (size_t(y) * p.width + x + 1) * bytes);
		// With bit 1 set, the finished row is written twice, after any widening.
		for (int n = (doubling & 2) ? 2 : 1; n > 0; --n)
			out.insert(out.end(), row.begin(), row.end());
	}
	return out;
}

class Video : public CaptureDir {
protected:
	void TearDown() override
	{
		// Finishes an open recording before the base class takes the fixture down. Sound that came
		// after the last frame may still be buffered; without the reset below it would end up in
		// the next test's first frame.
		CAPTURE_FinishVideo();
		capture_video_sound.fill = 0;
		CaptureDir::TearDown();
	}
	void Start()
	{
		CAPTURE_ToggleVideo(true);
		CAPTURE_ToggleVideo(false); // a release does nothing
		// An ASSERT in a helper leaves just the helper: the test goes on, with the failure
		// recorded.
		ASSERT_NE(CAPTURE_Flags & CAPTURE_VIDEO, 0u);
	}
	std::string Check(const std::string& avi, const std::string& args)
	{
		return Script("avi_check.py", "'" + Path(avi) + "' " + args);
	}
};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
	// The bytes are widened before shifting, so a top byte of 0x80 or more does not run into the
	// sign bit of an int. 20 4E 00 00 reads as 20000. The caller has to make sure that four bytes
	// are there.
	return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// ---- the AVI file layout ----

TEST_F(Video, TwoFramesWithSoundMatchTheLayoutByteForByte)
{
	// Search a pair of pictures whose first compressed frame has an odd size, to see its pad.
	std::vector<uint8_t> file;
	uint32_t seed = 0;
	// Byte 504 is the size field of the first chunk, right after the 500 bytes of header and the
	// chunk's code. Each round records another file in the same directory, so the seed is also the
	// file number, and it stays below 100.
	for (; seed < 64 && (file.empty() || (Le32(file, 504) & 1) == 0); ++seed) {
		Start(); // each frame takes the sound that came before it
		Tone(22050, 100, 0);
		Feed(Noise(16, 16, 8, seed), 0, 50.0f);
		Tone(22050, 100, 100);
		Feed(Noise(16, 16, 8, seed + 1000), 0, 50.0f);
		CAPTURE_ToggleVideo(true);
		file = Bytes(Path("tarvik_" + std::string(seed < 10 ? "00" : "0") + std::to_string(seed) + ".avi"));
		// Guards the read at 504 in the loop condition.
		ASSERT_GT(file.size(), 500u);
	}
	ASSERT_EQ(Le32(file, 504) & 1, 1u) << "no odd frame size found";
	const uint32_t s0 = Le32(file, 504), p0 = s0 + 1; // padded
	// Skips the first video chunk with its pad, then a sound chunk of 8 + 400 bytes (100 frames of
	// 4 bytes), then the code of the second video chunk.
	const uint32_t s1 = Le32(file, 500 + 8 + p0 + 8 + 400 + 4), p1 = s1 + (s1 & 1);
	const uint32_t movi = 8 + p0 + 8 + 400 + 8 + p1 + 8 + 400;
	// The index adds an 8-byte header and four entries of 16 bytes.
	ASSERT_EQ(file.size(), 500u + movi + 8 + 64);

	// The header area, field by field.
	std::vector<uint8_t> expect(500, 0);
	// Bytes not listed have to be zero. The RIFF size at 4 is the file size less 8. At 50 frames
	// per second the frame time at 32 is 20000 microseconds, and 50000000 over 1000000 states the
	// same rate.
	const struct {
		uint32_t offset;
		const char* code; // or nullptr for the value
		uint32_t value;
	} fields[] = {
		{0, "RIFF", 0}, {4, nullptr, 492 + movi + 8 + 64}, {8, "AVI ", 0}, {12, "LIST", 0}, {16, nullptr, 292},
		{20, "hdrl", 0}, {24, "avih", 0}, {28, nullptr, 56}, {32, nullptr, 20000}, {44, nullptr, 0x110},
		{48, nullptr, 2}, {56, nullptr, 2}, {64, nullptr, 16}, {68, nullptr, 16},
		{88, "LIST", 0}, {92, nullptr, 116}, {96, "strl", 0}, {100, "strh", 0}, {104, nullptr, 56},
		{108, "vids", 0}, {112, "TKVC", 0}, {128, nullptr, 1000000}, {132, nullptr, 50000000},
		{140, nullptr, 2}, {148, nullptr, 0xFFFFFFFF}, {164, "strf", 0}, {168, nullptr, 40},
		{172, nullptr, 40}, {176, nullptr, 16}, {180, nullptr, 16}, {188, "TKVC", 0}, {192, nullptr, 1024},
		{212, "LIST", 0}, {216, nullptr, 92}, {220, "strl", 0}, {224, "strh", 0}, {228, nullptr, 56},
		{232, "auds", 0}, {252, nullptr, 4}, {256, nullptr, 88200}, {264, nullptr, 200},
		{272, nullptr, 0xFFFFFFFF}, {276, nullptr, 4}, {288, "strf", 0}, {292, nullptr, 16},
		{296, nullptr, 0x00020001}, // PCM, 2 channels
		{300, nullptr, 22050}, {304, nullptr, 88200}, {308, nullptr, 0x00100004}, // align 4, 16 bits
		{312, "JUNK", 0}, {316, nullptr, 168}, {488, "LIST", 0}, {492, nullptr, movi + 4}, {496, "movi", 0},
	};
	for (const auto& f : fields)
		for (int i = 0; i < 4; ++i)
			expect[f.offset + i] = f.code ? uint8_t(f.code[i]) : uint8_t(f.value >> (8 * i));
	EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 500), expect);

	// The chunks in order with the pad byte, and the index with offsets from "movi".
	EXPECT_EQ(std::string(file.begin() + 500, file.begin() + 504), "00dc");
	// The pad byte follows the data and is not counted in the chunk's size field.
	EXPECT_EQ(file[508 + s0], 0);
	// 408 is a whole sound chunk, header included. The index counts from the "movi" code at 496,
	// so the first chunk, at 500, has offset 4.
	const uint32_t sound0 = 500 + 8 + p0, video1 = sound0 + 408, sound1 = video1 + 8 + p1;
	EXPECT_EQ(std::string(file.begin() + sound0, file.begin() + sound0 + 4), "01wb");
	EXPECT_EQ(std::string(file.begin() + video1, file.begin() + video1 + 4), "00dc");
	EXPECT_EQ(std::string(file.begin() + sound1, file.begin() + sound1 + 4), "01wb");
	const uint32_t index_at = 500 + movi;
	std::vector<uint8_t> index(72, 0);
	const struct {
		const char* code;
		uint32_t flags, offset, size;
	} entries[] = {
		{"00dc", 0x10, 4, s0}, {"01wb", 0, sound0 - 496, 400}, {"00dc", 0, video1 - 496, s1}, {"01wb", 0, sound1 - 496, 400},
	};
	memcpy(index.data(), "idx1", 4);
	index[4] = 64;
	// An entry is the chunk code, flags, offset and size, low byte first. The size is the one
	// without padding, and the key frame flag 0x10 is set on the first video chunk alone.
	for (int e = 0; e < 4; ++e) {
		memcpy(&index[8 + e * 16], entries[e].code, 4);
		const uint32_t values[] = {entries[e].flags, entries[e].offset, entries[e].size};
		for (int v = 0; v < 3; ++v)
			for (int i = 0; i < 4; ++i)
				index[8 + e * 16 + 4 + v * 4 + i] = uint8_t(values[v] >> (8 * i));
	}
	EXPECT_EQ(std::vector<uint8_t>(file.begin() + index_at, file.end()), index);
	// The loop has moved seed one past the file it found, so the name is taken from the listing.
	const std::string name = Files().back();
	EXPECT_NE(Check(name, "--rate 22050 --ffprobe").find("ok 2 frames\nrc=0"), std::string::npos);
}

// ---- round trips through the decoder ----

// Scripted frames: static, scrolled down and left, a noise block, a palette change (8 bit),
// a change of the fourth bytes (32 bit) and a new picture.
std::vector<Picture> Sequence(uint32_t w, uint32_t h, int bpp)
{
	const uint32_t bytes = BytesOf(bpp);
	std::vector<Picture> frames;
	// Width and depth go into the seed, so cases that differ in either start from different noise.
	Picture p = Noise(w, h, bpp, w * 7 + uint32_t(bpp));
	frames.push_back(p);
	frames.push_back(p); // static
	Picture down = p;    // content one line down, a new top line
	// Row 0 is not written and stays as p had it; rows 1 to h - 1 receive p's rows 0 to h - 2.
	memmove(down.At(0, 1), p.At(0, 0), size_t(w) * (h - 1) * bytes);
	frames.push_back(down);
	Picture left = down; // three pixels left
	// Moves the rows one by one, so no pixels cross from one row to the next. The last three
	// pixels of a row keep their old values.
	for (uint32_t y = 0; y < h; ++y)
		memmove(left.At(0, y), down.At(3, y), size_t(w - 3) * bytes);
	frames.push_back(left);
	Picture block = left;
	uint32_t seed = 99;
	// At 320x200 the block covers columns 106 to 185 and rows 50 to 115, so its edges do not line
	// up with the encoder's blocks of 16.
	for (uint32_t y = h / 4; y < h / 4 + h / 3; ++y)
		for (uint32_t x = w / 3; x < w / 3 + w / 4; ++x)
			for (uint32_t i = 0; i < bytes; ++i)
				block.At(x, y)[i] = uint8_t(Next(seed));
	frames.push_back(block);
	Picture tweak = block;
	// Changes byte 2 of palette entry 3, its blue, and leaves the pixels alone. At 15 and 16 bits
	// neither branch applies, and the frame is a second static one.
	if (bpp == 8)
		tweak.palette[3 * 4 + 2] ^= 0xFF;
	if (bpp == 32)
		for (size_t i = 3; i < tweak.pixels.size(); i += 4)
			tweak.pixels[i] ^= 0x77;
	frames.push_back(tweak);
	frames.push_back(Noise(w, h, bpp, 12345));
	return frames;
}

TEST_F(Video, DecoderGivesBackEveryFrameOfEachFormatAndSize)
{
	// 100x50 leaves narrow blocks at the edges, as 100 is 6 * 16 + 4 and 50 is 3 * 16 + 2. The
	// last three cases cover doubling of either direction.
	const struct {
		int bpp;
		uint32_t w, h, doubling;
	} cases[] = {
		{8, 320, 200, 0}, {15, 320, 200, 0}, {16, 320, 200, 0}, {32, 320, 200, 0}, {8, 100, 50, 0},
		{16, 100, 50, 0}, {32, 100, 50, 0}, {15, 100, 50, 0}, {8, 1024, 768, 0}, {32, 1024, 768, 0},
		{15, 512, 384, 2}, {16, 160, 200, 1}, {8, 320, 200, 2},
	};
	// One counter serves both names, since each case makes one AVI and one PNG and the two
	// extensions are numbered separately.
	int file = 0;
	for (const auto& c : cases) {
		SCOPED_TRACE(std::to_string(c.bpp) + " bits " + std::to_string(c.w) + "x" + std::to_string(c.h));
		Start();
		std::vector<uint8_t> raw;
		const std::vector<Picture> frames = Sequence(c.w, c.h, c.bpp);
		uint64_t at = 0;
		for (size_t n = 0; n < frames.size(); ++n) {
			if (n == 3) // a screenshot of the same frame while recording
				CAPTURE_RequestScreenshot(true);
			Feed(frames[n], c.doubling);
			// 630 frames are one picture's worth of sound at 70 pictures per second: 44100 / 70.
			// Coming after Feed, they belong to the next picture.
			at = Tone(44100, 630, at);
			const std::vector<uint8_t> d = Doubled(frames[n], c.doubling);
			// The raw file holds the doubled pictures, because the size in the AVI is the one
			// after doubling.
			raw.insert(raw.end(), d.begin(), d.end());
		}
		CAPTURE_ToggleVideo(true);
		WriteBytes(Path("raw"), raw);
		char avi[32], png[32];
		snprintf(avi, sizeof avi, "tarvik_%03d.avi", file);
		snprintf(png, sizeof png, "tarvik_%03d.png", file++);
		const std::string args = "--raw '" + Path("raw") + "' --bpp " + std::to_string(BytesOf(c.bpp)) +
		                         " --rate 44100 --ffprobe --depth " + std::to_string(c.bpp) + " --shot 3:'" + Path(png) + "'";
		// The second Check runs just on failure, to put the script's output into the message.
		EXPECT_NE(Check(avi, args).find("ok 7 frames\nrc=0"), std::string::npos) << Check(avi, args);
	}
}

TEST_F(Video, KeyFrameEvery300AndTheToneSurvivesFfmpeg)
{
	Start();
	std::vector<uint8_t> raw;
	Picture p = Noise(100, 50, 8, 1);
	uint64_t at = 0;
	// 610 frames go past the key frames due at 300 and 600, so the decoder has to cross both
	// restarts. Source and target rows overlap in the move, which is why it has to be memmove.
	for (int n = 0; n < 610; ++n) {
		// a slow scroll with a changing corner
		memmove(p.At(0, 1), p.At(0, 0), size_t(100) * 49);
		p.pixels[size_t(n) % 100] = uint8_t(n);
		Feed(p, 0, 60.0f);
		// 735 is 44100 / 60, one picture's worth of sound.
		at = Tone(44100, 735, at);
		raw.insert(raw.end(), p.pixels.begin(), p.pixels.end());
	}
	CAPTURE_ToggleVideo(true);
	WriteBytes(Path("raw"), raw);
	EXPECT_NE(Check("tarvik_000.avi", "--raw '" + Path("raw") + "' --rate 44100 --ffprobe").find("ok 610 frames\nrc=0"),
	          std::string::npos);
	const std::string wav = Path("a.wav");
	Shell("ffmpeg -v error -y -i '" + Path("tarvik_000.avi") + "' -map 0:a '" + wav + "' 2>&1");
	// The sound after the last frame has no frame to go with.
	EXPECT_EQ(Shell("soxi -s '" + wav + "'"), std::to_string(609 * 735) + "\n");
	const std::string stat = Shell("sox '" + wav + "' -n remix 1 stat 2>&1");
	const size_t found = stat.find("Rough   frequency:");
	ASSERT_NE(found, std::string::npos) << stat;
	EXPECT_NEAR(atof(stat.c_str() + found + 18), 1000, 20);
}

TEST_F(Video, RateChangeAndSizeLimitGoOnInTheNextFile)
{
	Start();
	const std::vector<Picture> frames = Sequence(64, 48, 16);
	{
		LogCapture log;
		for (int n = 0; n < 6; ++n)
			Feed(frames[size_t(n)], 0, n < 3 ? 70.086f : 60.0f);
		// The new rate at picture 3 has already closed the first file and opened the second,
		// before the toggle ends the recording.
		EXPECT_EQ(Files(), (std::vector<std::string>{"tarvik_000.avi", "tarvik_001.avi"}));
		CAPTURE_ToggleVideo(true);
		const std::vector<std::string> lines = log.Lines();
		ASSERT_EQ(lines.size(), 4u);
		EXPECT_EQ(lines[1], "Stopped capturing video.");
		EXPECT_EQ(lines[2], "Capturing Video to " + Path("tarvik_001.avi"));
	}
	std::vector<uint8_t> raw;
	for (int n = 0; n < 6; ++n)
		raw.insert(raw.end(), frames[size_t(n)].pixels.begin(), frames[size_t(n)].pixels.end());
	WriteBytes(Path("raw"), raw);
	// --first tells the script at which picture of the raw file this AVI begins; the second file
	// starts at picture 3.
	EXPECT_NE(Check("tarvik_000.avi", "--raw '" + Path("raw") + "' --bpp 2 --first 0").find("ok 3 frames\nrc=0"), std::string::npos);
	EXPECT_NE(Check("tarvik_001.avi", "--raw '" + Path("raw") + "' --bpp 2 --first 3").find("ok 3 frames\nrc=0"), std::string::npos);
	// Frame times are cut to whole microseconds, not rounded: 1000000 / 60 = 16666.7 gives 16666
	// below.
	EXPECT_EQ(Le32(Bytes(Path("tarvik_000.avi")), 32), 14268u); // 1000000 / 70.086
	EXPECT_EQ(Le32(Bytes(Path("tarvik_001.avi")), 32), 16666u);

	// A lowered size limit: the next file starts at a frame boundary with a key frame.
	capture_seams.avi_file_limit = 40000;
	Start();
	LogCapture log;
	std::vector<uint8_t> all;
	for (int n = 0; n < 12; ++n) {
		// Twelve pictures wrap around the sequence of seven, so the recording also meets its start
		// again.
		const Picture& p = frames[size_t(n) % frames.size()];
		Feed(p);
		Tone(22050, 300, 0);
		all.insert(all.end(), p.pixels.begin(), p.pixels.end());
	}
	CAPTURE_ToggleVideo(true);
	WriteBytes(Path("raw"), all);
	const std::vector<std::string> files = Files();
	// The listing holds the two earlier AVIs and the raw file, so five names mean at least two new
	// parts.
	ASSERT_GE(files.size(), 5u) << "the limit should split the recording";
	int first = 0;
	for (const std::string& name : files) {
		// Leaves out the raw file and the two recordings from the first half.
		if (name.rfind("tarvik_", 0) != 0 || name < "tarvik_002.avi")
			continue;
		const std::vector<uint8_t> bytes = Bytes(Path(name));
		EXPECT_LE(bytes.size(), 40000u) << name;
		const std::string out = Check(name, "--raw '" + Path("raw") + "' --bpp 2 --rate 22050 --ffprobe --first " + std::to_string(first));
		EXPECT_NE(out.find("rc=0"), std::string::npos) << name << ": " << out;
		// Offset 48 of the header is the number of pictures in this part. Their sum is where the
		// next part begins, and a total of 12 shows that no picture was lost or stored twice at a
		// split.
		first += int(Le32(bytes, 48));
	}
	EXPECT_EQ(first, 12);
	bool continued = false;
	for (const std::string& line : log.Lines())
		continued |= line.rfind("Video capture continues in " + dir + "/tarvik_003.avi", 0) == 0;
	EXPECT_TRUE(continued);
}

TEST_F(Video, TeardownFinishesAnOpenFileAndOtherDepthsStop)
{
	Start();
	const std::vector<Picture> frames = Sequence(32, 32, 32);
	Feed(frames[0]);
	Feed(frames[1]);
	// Ends the recording without a toggle; the file must still get its final header and index, or
	// the script would not find two pictures.
	HARDWARE_Teardown(nullptr);
	EXPECT_EQ(CAPTURE_Flags & CAPTURE_VIDEO, 0u);
	EXPECT_NE(Check("tarvik_000.avi", "--ffprobe --rate 0").find("ok 2 frames\nrc=0"), std::string::npos);

	LogCapture log;
	Start();
	Picture odd = frames[0];
	// Just the stated depth changes; the pixels remain those of the 32-bit picture.
	odd.bpp = 24;
	Feed(odd);
	// The single line shows that the depth is refused before a file is opened, so the earlier
	// recording stays the only file.
	EXPECT_EQ(log.Lines(), std::vector<std::string>{"Video capture stopped: 24-bit frames are not supported"});
	EXPECT_EQ(CAPTURE_Flags & CAPTURE_VIDEO, 0u);
	EXPECT_EQ(Files().size(), 1u);
}

// ---- screenshots ----

// Pixels of known colours: the source value and the red, green and blue the screenshot shows.
struct Known {
	uint32_t value;
	uint8_t r, g, b;
};
// Five bits are widened by repeating their top bits: 16 becomes 16 * 8 + 16 / 4 = 132, and 31
// becomes 255.
const Known k15[] = {{0x7FFF, 0xFF, 0xFF, 0xFF}, {0x0000, 0, 0, 0}, {0x001F, 0, 0, 0xFF}, {0x03E0, 0, 0xFF, 0},
                     {0x7C00, 0xFF, 0, 0}, {0x0010, 0, 0, 132}, {0x4210, 132, 132, 132}};
// Green has six bits here: 32 becomes 32 * 4 + 32 / 16 = 130, and 1 becomes 4. Red and blue widen
// as at 15 bits.
const Known k16[] = {{0x0400, 0, 130, 0}, {0xFFFF, 0xFF, 0xFF, 0xFF}, {0xF800, 0xFF, 0, 0}, {0x001F, 0, 0, 0xFF},
                     {0x8000, 132, 0, 0}, {0x0020, 0, 4, 0}, {0x0000, 0, 0, 0}};
// The top byte is no colour: values with 0xAB, 0xFF or 0x12 there must give the same RGB as with
// zero. Blue is the lowest byte.
const Known k32[] = {{0xAB302010, 0x30, 0x20, 0x10}, {0x00FFFFFF, 0xFF, 0xFF, 0xFF}, {0xFF000000, 0, 0, 0},
                     {0x12000080, 0, 0, 0x80}};
// At 8 bits the value is a palette index, and the colour is what KnownFrame stores in that entry.
// The first and last entries are included.
const Known k8[] = {{0, 1, 2, 3}, {1, 0xFF, 0, 0x80}, {7, 9, 8, 7}, {255, 0xFE, 0xFD, 0xFC}};

// A frame whose pixel (x, y) is known value (x + 3y) mod n, and the RGB the PNG must hold.
Picture KnownFrame(int bpp, uint32_t w, uint32_t h, uint32_t doubling, std::vector<uint8_t>* rgb)
{
	const Known* k = bpp == 8 ? k8 : bpp == 15 ? k15 : bpp == 16 ? k16 : k32;
	const size_t n = bpp == 8 ? std::size(k8) : bpp == 15 ? std::size(k15) : bpp == 16 ? std::size(k16) : std::size(k32);
	Picture p{w, h, bpp, std::vector<uint8_t>(size_t(w) * h * BytesOf(bpp))};
	for (size_t i = 0; i < n; ++i)
		if (bpp == 8) {
			p.palette[k[i].value * 4] = k[i].r;
			p.palette[k[i].value * 4 + 1] = k[i].g;
			p.palette[k[i].value * 4 + 2] = k[i].b;
			// A nonzero fourth byte would show up in the PNG if it were taken for a colour.
			p.palette[k[i].value * 4 + 3] = 0x55;
		}
	rgb->clear();
	for (uint32_t y = 0; y < h; ++y) {
		std::vector<uint8_t> row;
		for (uint32_t x = 0; x < w; ++x) {
			// The step of 3 per row makes neighbouring rows differ, so a mixed-up or skewed row is
			// noticed. With seven colours, pixel (2, 1) takes number 5.
			const Known& c = k[(x + 3 * y) % n];
			for (uint32_t i = 0; i < BytesOf(bpp); ++i)
				p.At(x, y)[i] = uint8_t(c.value >> (8 * i));
			// The expected RGB is doubled here, while the source picture keeps its own size.
			for (int twice = (doubling & 1) ? 2 : 1; twice > 0; --twice)
				row.insert(row.end(), {c.r, c.g, c.b});
		}
		for (int twice = (doubling & 2) ? 2 : 1; twice > 0; --twice)
			rgb->insert(rgb->end(), row.begin(), row.end());
	}
	return p;
}

TEST_F(Video, ScreenshotsOfEveryDepthAndDoubling)
{
	int number = 0;
	for (int bpp : {8, 15, 16, 32})
		for (uint32_t doubling : {0u, 1u, 2u}) {
			SCOPED_TRACE(std::to_string(bpp) + " bits, doubling " + std::to_string(doubling));
			std::vector<uint8_t> rgb;
			const Picture p = KnownFrame(bpp, 320, 200, doubling, &rgb);
			CAPTURE_RequestScreenshot(true);
			CAPTURE_RequestScreenshot(false);
			Feed(p, doubling);
			// One request gives one picture: the flag is gone after the first frame that could be
			// saved.
			EXPECT_EQ(CAPTURE_Flags & CAPTURE_IMAGE, 0u);
			char name[32];
			snprintf(name, sizeof name, "tarvik_%03d.png", number++);
			const std::string check = Shell("pngcheck -v '" + Path(name) + "' 2>&1; echo rc=$?");
			EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;
			EXPECT_NE(check.find("rc=0"), std::string::npos);
			WriteBytes(Path("rgb"), rgb);
			// Doubling 1 gives 640x200 and doubling 2 gives 320x400.
			const std::string size = std::to_string(doubling == 1 ? 640 : 320) + "x" + std::to_string(doubling == 2 ? 400 : 200);
			// 8-bit frames become PNGs of type 3 with a full palette; the other depths become type
			// 2, plain RGB.
			const std::string kind = bpp == 8 ? " type=3 palette=256" : " type=2 palette=0";
			EXPECT_EQ(Script("png_check.py", "'" + Path(name) + "' --expect '" + Path("rgb") + "'"), size + kind + "\nrc=0\n");
		}
}

TEST_F(Video, HeldRequestsRefusedDepthsAndAFullDisk)
{
	std::vector<uint8_t> rgb;
	const Picture big = KnownFrame(32, 1280, 960, 0, &rgb);
	{
		LogCapture log;
		CAPTURE_RequestScreenshot(true);
		Feed(big);
		Feed(big);
		// Two oversized frames produce one line, and the request stays pending instead of being
		// dropped.
		EXPECT_EQ(log.Lines(), std::vector<std::string>{"Screenshot waits for a frame of at most 1024x768 (this one is 1280x960)"});
		EXPECT_TRUE(Files().empty());
	}
	const Picture small = KnownFrame(16, 320, 200, 0, &rgb);
	// No new request is made here: the one held back above is served by this first frame that
	// fits.
	Feed(small);
	WriteBytes(Path("rgb"), rgb);
	EXPECT_EQ(Script("png_check.py", "'" + Path("tarvik_000.png") + "' --expect '" + Path("rgb") + "'"),
	          "320x200 type=2 palette=0\nrc=0\n");
	{
		LogCapture log;
		Picture odd = small;
		odd.bpp = 24;
		CAPTURE_RequestScreenshot(true);
		Feed(odd);
		EXPECT_EQ(log.Lines(), std::vector<std::string>{"Screenshot of a 24-bit frame is not supported"});
		// The refused frame left no file, and the next PNG is still number 001.
		EXPECT_EQ(Files().size(), 2u); // the PNG and the rgb file
	}

	// A file size limit (as under prlimit --fsize): one line, no file, and capture goes on.
	rlimit saved{};
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	// Without this the signal raised at the limit would end the test program; now the write
	// reports an error.
	signal(SIGXFSZ, SIG_IGN);
	rlimit tight = saved;
	tight.rlim_cur = 4096;
	LogCapture log;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
	CAPTURE_RequestScreenshot(true);
	// Noise hardly compresses, so 320 * 200 * 3 = 192000 bytes are sure to pass the 4096 allowed.
	Feed(Noise(320, 200, 32, 5));
	const std::vector<std::string> lines = log.Lines();
	// The limit goes back before the checks, because a failing ASSERT would return and leave it
	// set.
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0], "Capturing Screenshot to " + Path("tarvik_001.png"));
	EXPECT_EQ(lines[1].rfind("Screenshot failed: ", 0), 0u) << lines[1];
	// The count has not changed, so the partly written PNG was removed again.
	EXPECT_EQ(Files().size(), 2u);
	CAPTURE_RequestScreenshot(true);
	Feed(small);
	// With the limit lifted a new request works, which shows that the failure left nothing behind
	// to block it.
	EXPECT_EQ(Files().size(), 3u);
}

} // namespace

// CUE sheets and the CD audio player: the track layout rules (pregaps, INDEX 00, several
// files), refused sheets and names, audio rendering to the end of a track, and the checks
// of CD image tools (bchunk and cd-info) on sheets made from an xorriso disc.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dos/dos_fixture.h"
#include "dos/drives/cd_audio.h"
#include "dos/drives/cd_image.h"
#include "dos/drives/cue_sheet.h"
#include "dos/drives/drive_test_util.h"
#include "dos/drives/host_root.h"

namespace {

class CueTest : public ::testing::Test {
protected:
	// The sheet's tracks over the files in `dir`; false when it is refused.
	bool Parse(const std::string& sheet, std::vector<CdTrack>& tracks, CueRefusal* why = nullptr)
	{
		std::unique_ptr<HostRoot> root(HostRoot::Open(dir.path));
		const HostRoot& base = *root;
		std::string catalog;
		CueRefusal refusal;
		const bool ok = CUE_ParseSheet(sheet, [&](const std::string& name) { return CUE_OpenDataFile(base, name); },
		                               tracks, catalog, refusal);
		if (why != nullptr) *why = refusal;
		return ok;
	}
	// A backend loaded from sheet text written to a file in `dir`.
	std::shared_ptr<CdImageBackend> Load(const std::string& sheet)
	{
		WriteHostFile(dir / "x.cue", sheet);
		auto backend = std::make_shared<CdImageBackend>();
		std::string why;
		if (!backend->OpenImage(open((dir / "x.cue").c_str(), O_RDONLY | O_CLOEXEC), dir.path, why)) return nullptr;
		return backend;
	}
	TempDir dir;
};

TEST_F(CueTest, TrackLayoutOfOneAndTwoFiles)
{
	// 8 minutes of audio plus a part frame in one file.
	const int64_t frames = 8 * 60 * 75;
	WriteHostFile(dir / "a.bin", std::string(size_t(frames) * 2352 + 100, '\0'));
	WriteHostFile(dir / "b.bin", std::string(2048 * 30, '\0'));
	std::vector<CdTrack> tracks;
	const std::string three = "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
	                          "INDEX 01 03:00:00\nTRACK 03 AUDIO\nINDEX 01 06:30:00\n";
	ASSERT_TRUE(Parse(three, tracks));
	ASSERT_EQ(tracks.size(), 4u);
	EXPECT_EQ(tracks[0].start, 0);
	EXPECT_EQ(tracks[1].start, 13500);
	EXPECT_EQ(tracks[2].start, 29250);
	EXPECT_EQ(tracks[0].length, 13500);
	EXPECT_EQ(tracks[1].length, 15750);
	EXPECT_EQ(tracks[2].length, frames + 1 - 29250); // rounded up to whole frames
	EXPECT_EQ(tracks[3].start, frames + 1);
	EXPECT_EQ(tracks[3].number, 4);
	EXPECT_EQ(tracks[1].skip, 13500ull * 2352);

	// INDEX 00: track 1 ends at the index-0 point, track 2's data begin 150 frames later.
	ASSERT_TRUE(Parse("FILE a.bin BINARY\nTRACK 1 AUDIO\nINDEX 01 00:00:00\nTRACK 2 AUDIO\nINDEX 00 03:00:00\n"
	                  "INDEX 01 03:02:00\n",
	                  tracks));
	EXPECT_EQ(tracks[0].length, 13500);
	EXPECT_EQ(tracks[1].start, 13650);
	EXPECT_EQ(tracks[1].skip, 13650ull * 2352);

	// PREGAP moves track 2 and later tracks on the disc, not their data in the file.
	ASSERT_TRUE(Parse("FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:02:00\n"
	                  "INDEX 01 03:00:00\nTRACK 03 AUDIO\nINDEX 01 06:30:00\n",
	                  tracks));
	EXPECT_EQ(tracks[1].start, 13650);
	EXPECT_EQ(tracks[1].skip, 13500ull * 2352);
	EXPECT_EQ(tracks[2].start, 29400);
	EXPECT_EQ(tracks[2].skip, 29250ull * 2352);

	// A second file starts after the first one's rounded-up length plus its pregap.
	ASSERT_TRUE(Parse("REM two files\nTITLE \"x\"\nFILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
	                  "FILE \"b.bin\" BINARY\nTRACK 02 MODE1/2048\nPREGAP 00:02:00\nINDEX 01 00:00:00\n",
	                  tracks));
	ASSERT_EQ(tracks.size(), 3u);
	EXPECT_EQ(tracks[0].length, frames + 1);
	EXPECT_EQ(tracks[1].start, frames + 1 + 150);
	EXPECT_EQ(tracks[1].skip, 0u);
	EXPECT_EQ(tracks[1].sector_size, 2048u);
	EXPECT_EQ(tracks[2].start, frames + 1 + 150 + 30);
}

TEST_F(CueTest, BadSheetsAndNamesAreRefused)
{
	WriteHostFile(dir / "a.bin", std::string(2352 * 100, '\0'));
	WriteHostFile(dir / "Mixed.Bin", std::string(2352 * 100, '\0'));
	WriteHostFile(dir / "mixed.bin", std::string(2352 * 100, '\0'));
	TempDir outside;
	WriteHostFile(outside / "secret.bin", std::string(2352 * 100, '\0'));
	if (symlink((outside / "secret.bin").c_str(), (dir / "link.bin").c_str()) != 0) FAIL();
	const std::string track = "TRACK 01 AUDIO\nINDEX 01 00:00:00\n";
	struct Case {
		std::string sheet;
		bool valid;
	} cases[] = {
		{"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", true},
		{"FILE A.BIN BINARY\n", true}, // a single match in another case
		{"FILE MIXED.BIN BINARY\n", false}, // two matches in other cases
		{"FILE Mixed.Bin BINARY\n", true},
		{"FILE \"C:\\GAMES\\A.BIN\" BINARY\n", true}, // drive-letter name: its last component here
		{"FILE /etc/a.bin BINARY\n", true},
		{"FILE ../a.bin BINARY\n", true},
		{"FILE /etc/passwd BINARY\n", false},
		{("FILE \"../" + outside.path.substr(outside.path.rfind('/') + 1) + "/secret.bin\" BINARY\n"), false},
		{"FILE link.bin BINARY\n", false}, // leads out of the sheet's directory
		{"FILE a.bin WAVE\n", false},
		{"FILE a.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n", false},
		{"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 01 00:01:00\n", false},
		{"FILE a.bin BINARY\nTRACK 01 MODE3/2352\nINDEX 01 00:00:00\n", false},
		{"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:60:00\n", false},
		{"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:75\n", false},
		{"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 -1:00:00\n", false},
		{"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00\n", false},
		{"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 99999999:00:00\n", false},
		{"FILE a.bin BINARY\nTRACK 01 AUDIO\nPREGAP 1:2\n", false},
		// Track 2 starts before track 1 (a negative length).
		{"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:01:00\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n", false},
		// INDEX 00 after INDEX 01.
		{"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:10\nINDEX 00 00:00:20\n",
		 false},
		// The data start lies past the end of the file.
		{"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:01\nINDEX 01 59:00:00\n", false},
		{"BOGUS line\n", false},
		{"", false},
	};
	for (const Case& c : cases) {
		std::string sheet = c.sheet;
		if (sheet.find("TRACK") == std::string::npos && sheet.rfind("FILE", 0) == 0) sheet += track;
		SCOPED_TRACE(sheet);
		std::vector<CdTrack> tracks;
		CueRefusal refusal;
		EXPECT_EQ(Parse(sheet, tracks, &refusal), c.valid) << refusal.reason << " at " << refusal.line;
		if (!c.valid) EXPECT_GT(refusal.line + int(refusal.reason.size()), 0);
	}
	// A line longer than the sheet allows.
	std::vector<CdTrack> tracks;
	EXPECT_FALSE(Parse("REM " + std::string(600, 'x') + "\nFILE a.bin BINARY\n" + track, tracks));
}

TEST_F(CueTest, CatalogueBecomesTheUpc)
{
	WriteHostFile(dir / "a.bin", std::string(2352 * 10, '\0'));
	auto backend = Load("CATALOG 1234567890123\nFILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
	ASSERT_TRUE(backend);
	uint8_t attribute = 9, upc[7];
	ASSERT_TRUE(backend->ReadUpc(attribute, upc));
	const uint8_t expected[7] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x30};
	EXPECT_EQ(std::memcmp(upc, expected, 7), 0);
	EXPECT_EQ(attribute, 0);
	EXPECT_FALSE(CD_PackUpc("12345", upc));
	EXPECT_FALSE(CD_PackUpc("123456789012x", upc));
}

TEST_F(CueTest, AudioPlaysToTheTrackEndThenSilence)
{
	// Two seconds of audio, then a data track.
	const std::string audio = Random(150 * 2352, 7);
	WriteHostFile(dir / "a.bin", audio + std::string(2352 * 20, '\0'));
	auto backend = Load("FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE1/2352\n"
	                    "INDEX 01 00:02:00\n");
	ASSERT_TRUE(backend);
	ImageAudioPlayer& player = ImageAudioPlayer::Get();
	ASSERT_TRUE(backend->StartAudio(10, 1000));
	bool playing = false, paused = true;
	ASSERT_TRUE(backend->GetPlayState(playing, paused));
	EXPECT_TRUE(playing);
	EXPECT_FALSE(paused);
	std::string heard;
	int16_t samples[ImageAudioPlayer::MaxFrames * 2];
	// Requests above the clamp get 1460 frames.
	for (uint32_t request : {1024u, 5000u, 1u, 588u}) {
		player.Render(samples, request);
		heard.append(reinterpret_cast<const char*>(samples), std::min(request, ImageAudioPlayer::MaxFrames) * 4);
	}
	EXPECT_TRUE(heard == audio.substr(10 * 2352, heard.size()));
	uint8_t attribute = 0, track = 0, index = 0;
	CdMsf relative, absolute;
	ASSERT_TRUE(backend->GetPlayPosition(attribute, track, index, relative, absolute));
	EXPECT_EQ(track, 1);
	EXPECT_EQ(CD_MsfToFrames(absolute), 150u + 10 + (heard.size() + 2351) / 2352);
	// Play on to the data track: the rest is zeros and the player stops.
	std::string rest;
	while (player.Playing()) {
		player.Render(samples, 1024);
		rest.append(reinterpret_cast<const char*>(samples), 1024 * 4);
	}
	const size_t audible = audio.size() - 10 * 2352 - heard.size();
	EXPECT_TRUE(rest.compare(0, audible, audio, audio.size() - audible, audible) == 0);
	EXPECT_EQ(rest.find_first_not_of('\0', audible), std::string::npos);
	ASSERT_TRUE(backend->GetPlayState(playing, paused));
	EXPECT_FALSE(playing);

	// A second image takes the player; pausing and halting are shared flags.
	auto other = Load("FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
	ASSERT_TRUE(other);
	ASSERT_TRUE(backend->StartAudio(0, 100));
	ASSERT_TRUE(other->StartAudio(50, 10));
	EXPECT_EQ(player.Image(), other.get());
	ASSERT_TRUE(other->SetPaused(false));
	EXPECT_TRUE(player.Paused());
	other.reset();
	EXPECT_FALSE(player.Playing());
	EXPECT_EQ(player.Image(), nullptr);
}

TEST_F(CueTest, RawAndCookedSectorsOfEachTrackMode)
{
	// Sector n of every file carries n in its user data; headers hold 0xEE.
	struct Mode {
		const char* type;
		uint32_t size, offset;
	};
	for (const Mode mode : {Mode{"MODE1/2048", 2048, 0}, Mode{"MODE1/2352", 2352, 16}, Mode{"MODE2/2352", 2352, 24},
	                        Mode{"MODE2/2336", 2336, 8}}) {
		SCOPED_TRACE(mode.type);
		std::string file;
		for (uint32_t n = 0; n < 40; ++n) {
			std::string sector(mode.size, char(0xEE));
			sector.replace(mode.offset, 2048, Random(2048, n));
			file += sector;
		}
		WriteHostFile(dir / "d.bin", file);
		auto backend = Load(std::string("FILE d.bin BINARY\nTRACK 01 ") + mode.type + "\nINDEX 01 00:00:00\n");
		ASSERT_TRUE(backend);
		uint8_t sector[2352];
		ASSERT_TRUE(backend->ReadOneSector(sector, false, 33));
		EXPECT_EQ(std::string(reinterpret_cast<char*>(sector), 2048), Random(2048, 33));
		EXPECT_EQ(backend->ReadOneSector(sector, true, 33), mode.size == 2352);
		EXPECT_FALSE(backend->ReadOneSector(sector, false, 40));
		int first = 0, last = 0;
		CdMsf lead_out;
		ASSERT_TRUE(backend->GetTrackRange(first, last, lead_out));
		EXPECT_EQ(CD_MsfToFrames(lead_out), 190u);
		CdMsf start;
		uint8_t attribute = 0;
		ASSERT_TRUE(backend->GetTrackStart(1, start, attribute));
		EXPECT_EQ(attribute, 4);
		EXPECT_FALSE(backend->GetTrackStart(3, start, attribute));
		EXPECT_FALSE(backend->GetTrackStart(0, start, attribute));
	}
}

// Fixtures made from an xorriso disc the way CD tools make them, checked against bchunk
// and cd-info: track starts, cooked sectors and the audio track's bytes.
TEST_F(CueTest, SheetsAgreeWithCdTools)
{
	if (Shell("command -v xorriso && command -v bchunk && command -v cd-info && command -v sox") != 0)
		GTEST_SKIP() << "xorriso, bchunk, cd-info or sox missing";
	WriteHostFile(dir / "tree.txt", "a file on the disc\r\n");
	ASSERT_EQ(Shell("cd " + dir.path + " && mkdir t && cp tree.txt t/README.TXT && xorriso -as mkisofs -quiet -o d.iso -V "
	                "MYGAMEDISC t && sox -n -r 44100 -c 2 -b 16 -e signed -t raw a.raw synth 5 sine 440"),
	          0);
	const std::string iso = ReadHostFile(dir / "d.iso");
	const std::string audio = ReadHostFile(dir / "a.raw");
	ASSERT_EQ(audio.size() % 2352, 0u);
	// MODE1/2352 data in raw sectors with a 16-byte header, a 2-second gap of zeros given
	// with INDEX 00, then the audio.
	std::string bin;
	for (size_t at = 0; at < iso.size(); at += 2048) {
		std::string sector(2352, '\0');
		sector.replace(0, 12, "\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 12);
		sector[15] = 1;
		sector.replace(16, 2048, iso, at, 2048);
		bin += sector;
	}
	const uint32_t data_frames = uint32_t(iso.size() / 2048);
	bin += std::string(150 * 2352, '\0') + audio;
	WriteHostFile(dir / "x.bin", bin);
	char index0[16], index1[16];
	auto msf = [](uint32_t frames, char* text) {
		std::snprintf(text, 16, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
	};
	msf(data_frames, index0);
	msf(data_frames + 150, index1);
	const std::string sheet = std::string("FILE \"x.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n") +
	                          "  TRACK 02 AUDIO\n    INDEX 00 " + index0 + "\n    INDEX 01 " + index1 + "\n";
	WriteHostFile(dir / "x.cue", sheet);
	auto backend = std::make_shared<CdImageBackend>();
	std::string why;
	ASSERT_TRUE(backend->OpenImage(open((dir / "x.cue").c_str(), O_RDONLY | O_CLOEXEC), dir.path, why)) << why;
	// Track starts against cd-info's MSF column.
	const std::string info = Capture("cd-info --no-device-info --no-cddb --cue-file=" + (dir / "x.cue"));
	for (int track = 1; track <= 2; ++track) {
		CdMsf start;
		uint8_t attribute = 0;
		ASSERT_TRUE(backend->GetTrackStart(track, start, attribute));
		char expected[32];
		std::snprintf(expected, sizeof(expected), "%3d: %02u:%02u:%02u", track, start.minute, start.second, start.frame);
		EXPECT_NE(info.find(expected), std::string::npos) << expected << "\n" << info;
	}
	// Cooked sectors against bchunk's .iso, the audio against its .cdr.
	ASSERT_EQ(Shell("cd " + dir.path + " && bchunk x.bin x.cue out"), 0);
	const std::string cooked = ReadHostFile(dir / "out01.iso");
	ASSERT_EQ(cooked.size(), size_t(data_frames) * 2048);
	uint8_t sector[2352];
	for (uint32_t n = 0; n < data_frames; ++n) {
		ASSERT_TRUE(backend->ReadOneSector(sector, false, n));
		ASSERT_EQ(std::memcmp(sector, cooked.data() + n * 2048, 2048), 0) << n;
	}
	const std::string cdr = ReadHostFile(dir / "out02.cdr");
	ASSERT_TRUE(cdr == audio) << cdr.size() << " bytes from bchunk, " << audio.size() << " in the sheet";
	CdMsf start;
	uint8_t attribute = 0;
	ASSERT_TRUE(backend->GetTrackStart(2, start, attribute));
	ASSERT_TRUE(backend->StartAudio(CD_MsfToFrames(start) - 150, uint32_t(audio.size() / 2352)));
	std::string heard;
	int16_t samples[1024 * 2];
	while (heard.size() < audio.size() + 8192) {
		ImageAudioPlayer::Get().Render(samples, 1024);
		heard.append(reinterpret_cast<const char*>(samples), sizeof(samples));
	}
	EXPECT_TRUE(heard.compare(0, audio.size(), cdr) == 0);
	EXPECT_EQ(heard.find_first_not_of('\0', audio.size()), std::string::npos);
}

} // namespace

// Host CD drives without a drive: the mount-type probe on fixture mount tables and host
// lists, and the device-control back-end over ports that answer from a CD image or fail.
#include <fcntl.h>
#include <linux/cdrom.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "dos/dos_fixture.h"
#include "dos/drives/cd_image.h"
#include "dos/drives/cd_ioctl.h"
#include "dos/drives/cd_probe.h"
#include "dos/drives/cd_scsi.h"
#include "dos/drives/cd_sdl.h"
#include "dos/drives/drive_test_util.h"
#include "platform/memory.h"

namespace {

// A fixed host list in place of the machine's real drives. An index outside the list throws from
// at(), so a probe that skips the Count() check fails loudly.
class ListedDrives : public CdHostList {
public:
	explicit ListedDrives(std::vector<std::string> drive_names) : names(std::move(drive_names)) {}
	int Count() const override { return int(names.size()); }
	std::string Name(int drive) const override { return names.at(size_t(drive)); }
	std::vector<std::string> names;
};

TEST(CdProbeTest, MountTablesAndHostListsDecideTheType)
{
	TempDir dir;
	mkdir((dir / "disc mount").c_str(), 0777);
	mkdir((dir / "plain").c_str(), 0777);
	WriteHostFile(dir / "sr0", "");
	WriteHostFile(dir / "game.iso", "");
	// The mount table will name the link while the host list names sr0, so a match needs the link
	// resolved.
	if (symlink((dir / "sr0").c_str(), (dir / "cdrom").c_str()) != 0) FAIL();
	// The mount point's blank is written as \040, as the kernel does.
	std::string escaped = dir / "disc mount";
	escaped.replace(escaped.find(' '), 1, "\\040");
	// The table has one ordinary disk, one iso9660 mount and one malformed line. The last must be
	// skipped without losing the others, which is why two entries are expected below.
	WriteHostFile(dir / "mountinfo", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
	                                 "40 22 11:0 / " + escaped + " ro,nosuid master:3 - iso9660 " + (dir / "cdrom") +
	                                     " ro\nbroken line\n");
	const ListedDrives drives({dir / "sr0"});
	const ListedDrives none({});
	// A forced value of -1 leaves the choice to the probe, and 0 picks the first listed drive.
	// With one drive listed, 1 is out of range and falls back to a directory mount.
	struct Case {
		std::string path;
		int forced;
		const CdHostList* list;
		CdMountType type;
		std::string device;
	} cases[] = {
		{dir / "disc mount", -1, &drives, CD_MountHostDrive, dir / "sr0"},
		{dir / "disc mount/", -1, &drives, CD_MountHostDrive, dir / "sr0"},
		{dir / "disc mount", -1, &none, CD_MountDirectory, ""},
		{dir / "plain", -1, &drives, CD_MountDirectory, ""},
		{dir / "plain", 0, &drives, CD_MountHostDrive, dir / "sr0"},
		{dir / "plain", 1, &drives, CD_MountDirectory, ""},
		{dir / "game.iso", -1, &drives, CD_MountImage, ""},
		{dir / "missing", -1, &drives, CD_MountDirectory, ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.path + " " + std::to_string(c.forced));
		// Starts with a value no case expects, so a probe that leaves the string alone fails where
		// an empty device is wanted.
		std::string device = "unset";
		EXPECT_EQ(CD_ProbeMountType(c.path, c.forced, device, *c.list, dir / "mountinfo"), c.type);
		EXPECT_EQ(device, c.device);
	}
	const std::vector<CdMountEntry> entries = CD_ReadMountInfo(dir / "mountinfo");
	ASSERT_EQ(entries.size(), 2u);
	// The \040 written above must come back as a blank.
	EXPECT_EQ(entries[1].mount_point, dir / "disc mount");
}

// A drive that answers from a CD image; `last_track` and `mcn` stand in for odd replies.
class ImagePort : public CdDevicePort {
public:
	explicit ImagePort(std::shared_ptr<CdImageBackend> backend) : image(std::move(backend)) {}
	int Ioctl(unsigned long request, void* argument) override
	{
		++calls;
		if (failing) return -1;
		switch (request) {
		case CDROM_GET_CAPABILITY: return 0;
		case CDROM_DRIVE_STATUS: return CDS_DISC_OK;
		case CDROMREADTOCHDR: {
			auto* header = static_cast<cdrom_tochdr*>(argument);
			int first = 0, last = 0;
			CdMsf lead_out;
			image->GetTrackRange(first, last, lead_out);
			// The overrides are ints with -1 for "use the image's number", so that 0 can be sent
			// as a bad track number.
			header->cdth_trk0 = uint8_t(first_track >= 0 ? first_track : first);
			header->cdth_trk1 = uint8_t(last_track >= 0 ? last_track : last);
			return 0;
		}
		case CDROMREADTOCENTRY: {
			auto* entry = static_cast<cdrom_tocentry*>(argument);
			CdMsf start;
			uint8_t attribute = 0;
			int first = 0, last = 0;
			if (entry->cdte_track == CDROM_LEADOUT) {
				image->GetTrackRange(first, last, start);
				// The shift is in frames, 75 to the second, and moves the lead-out without
				// touching any track, as if another disc had been put in.
				start = CD_FramesToMsf(CD_MsfToFrames(start) + lead_out_shift);
			} else if (!image->GetTrackStart(entry->cdte_track, start, attribute)) {
				return -1;
			}
			entry->cdte_ctrl = attribute;
			entry->cdte_addr.msf.minute = start.minute;
			entry->cdte_addr.msf.second = start.second;
			entry->cdte_addr.msf.frame = start.frame;
			return 0;
		}
		// Fourteen bytes: thirteen digits and the terminating zero, the size of the kernel's
		// catalogue number structure.
		case CDROM_GET_MCN: std::memcpy(argument, mcn, sizeof(mcn)); return 0;
		case CDROMREADAUDIO: {
			auto* read = static_cast<cdrom_read_audio*>(argument);
			// Fills the buffer with one raw 2352-byte sector, taking the request's address as a
			// block number, not as minutes, seconds and frames.
			return image->ReadOneSector(read->buf, true, read->addr.lba) ? 0 : -1;
		}
		// Requests without a case of their own, such as the audio commands, are accepted and do
		// nothing.
		default: return 0;
		}
	}
	bool ReadAt(uint8_t* data, uint64_t offset, uint32_t count) override
	{
		// Only one whole, aligned 2048-byte sector is served at a time: offset 6144 is sector 3,
		// while offset 6145 or a count of 4096 fails.
		return !failing && count == 2048 && offset % 2048 == 0 && image->ReadOneSector(data, false, int64_t(offset / 2048));
	}
	std::shared_ptr<CdImageBackend> image;
	int first_track = -1, last_track = -1;
	uint32_t lead_out_shift = 0;
	bool failing = false;
	int calls = 0;
	char mcn[14] = "1234567890123";
};

class CdIoctlTest : public DosKernelTest {
protected:
	void SetUp() override
	{
		DosKernelTest::SetUp();
		// A data track of 40 raw sectors and an audio track of 20.
		std::string bin;
		for (int n = 0; n < 60; ++n) bin += Random(2352, unsigned(n));
		WriteHostFile(dir / "d.bin", bin);
		// INDEX 01 at 00:00:40 is frame 40, which splits the 60 sectors into 40 of data and 20 of
		// audio.
		WriteHostFile(dir / "d.cue", "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
		                             "TRACK 02 AUDIO\nINDEX 01 00:00:40\n");
		image = std::make_shared<CdImageBackend>();
		std::string why;
		ASSERT_TRUE(image->OpenImage(open((dir / "d.cue").c_str(), O_RDONLY | O_CLOEXEC), dir.path, why)) << why;
		auto owned = std::make_unique<ImagePort>(image);
		// Taken before the port moves into the back-end, so that tests can change its replies. The
		// pointer stays valid only as long as that back-end.
		port = owned.get();
		host = std::make_unique<CdIoctlBackend>(std::move(owned));
		ASSERT_TRUE(host->Attach());
	}
	// Members are destroyed in reverse order: the back-end goes first, then the image, then the
	// directory that holds its files.
	TempDir dir;
	std::shared_ptr<CdImageBackend> image;
	ImagePort* port = nullptr;
	std::unique_ptr<CdIoctlBackend> host;
};

TEST_F(CdIoctlTest, AnswersEqualTheImageTheDriveReads)
{
	int first = 0, last = 0, image_first = 0, image_last = 0;
	CdMsf lead_out, image_lead_out;
	ASSERT_TRUE(host->GetTrackRange(first, last, lead_out));
	ASSERT_TRUE(image->GetTrackRange(image_first, image_last, image_lead_out));
	EXPECT_EQ(first, image_first);
	EXPECT_EQ(last, image_last);
	EXPECT_EQ(CD_MsfToFrames(lead_out), CD_MsfToFrames(image_lead_out));
	for (int track = 1; track <= 2; ++track) {
		CdMsf start, image_start;
		// The two start values differ, so the comparison fails if neither call sets its attribute.
		uint8_t attribute = 9, image_attribute = 8;
		ASSERT_TRUE(host->GetTrackStart(track, start, attribute));
		ASSERT_TRUE(image->GetTrackStart(track, image_start, image_attribute));
		EXPECT_EQ(CD_MsfToFrames(start), CD_MsfToFrames(image_start));
		EXPECT_EQ(attribute, image_attribute);
	}
	// Cooked and raw reads land in guest memory as the image's own reads do.
	for (bool raw : {false, true}) {
		const uint32_t size = raw ? 2352 : 2048;
		// Block 3 lies in the data track and block 40 is the first of the audio track, so each
		// kind of read starts on a matching track.
		const uint32_t first_sector = raw ? 40 : 3;
		ASSERT_TRUE(host->ReadBlocks(0x30000, raw, first_sector, 4));
		// Four raw sectors take 9408 bytes, so the reads at 0x30000 and 0x40000 do not overlap.
		ASSERT_TRUE(image->ReadBlocks(0x40000, raw, first_sector, 4));
		std::vector<uint8_t> a(size * 4), b(size * 4);
		MEM_CopyToHost(0x30000, a.data(), a.size());
		MEM_CopyToHost(0x40000, b.data(), b.size());
		EXPECT_TRUE(a == b) << raw;
	}
	// A read that fails part way copies only the sectors read before it.
	MEM_WriteDword(0x30000 + 2 * 2048, 0x5A5A5A5A);
	EXPECT_FALSE(host->ReadBlocks(0x30000, false, 58, 4));
	EXPECT_EQ(MEM_ReadDword(0x30000 + 2 * 2048), 0x5A5A5A5Au);
	uint8_t attribute = 1, upc[7];
	ASSERT_TRUE(host->ReadUpc(attribute, upc));
	// Thirteen digits packed two to a byte; the last one, 3, fills a high nibble and leaves the
	// low one zero, giving 0x30.
	const uint8_t expected[7] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x30};
	EXPECT_EQ(std::memcmp(upc, expected, 7), 0);
}

TEST_F(CdIoctlTest, BadTrackNumbersAndFailingDrivesGiveFalse)
{
	CdMsf start;
	uint8_t attribute = 0;
	// 0 and 3 lie just outside the disc's tracks 1 to 2; the others are far out or negative.
	for (int track : {0, 3, 100, 255, -1}) EXPECT_FALSE(host->GetTrackStart(track, start, attribute)) << track;
	int first = 0, last = 0;
	CdMsf lead_out;
	// 255 and 100 exceed the 99 tracks a CD can have, and 0 is below the first track.
	// GetTrackStart must refuse even the good track 1 while the range is bad.
	for (int bad_last : {255, 100, 0}) {
		port->last_track = bad_last;
		EXPECT_FALSE(host->GetTrackRange(first, last, lead_out)) << bad_last;
		EXPECT_FALSE(host->GetTrackStart(1, start, attribute)) << bad_last;
	}
	port->last_track = -1;
	port->first_track = 3; // first above last
	EXPECT_FALSE(host->GetTrackRange(first, last, lead_out));
	port->first_track = -1;
	// A lead-out change is reported once.
	bool present = false, changed = false, open = true;
	// This call takes in the current lead-out; the next one, with nothing altered, must report no
	// change.
	ASSERT_TRUE(host->GetMediaState(present, changed, open));
	EXPECT_TRUE(present);
	EXPECT_FALSE(open);
	ASSERT_TRUE(host->GetMediaState(present, changed, open));
	EXPECT_FALSE(changed);
	// 75 frames put the lead-out one second later.
	port->lead_out_shift = 75;
	ASSERT_TRUE(host->GetMediaState(present, changed, open));
	EXPECT_TRUE(changed);
	ASSERT_TRUE(host->GetMediaState(present, changed, open));
	EXPECT_FALSE(changed);
	// A drive that stops answering (a timed-out port) gives false everywhere.
	port->failing = true;
	// The flags start true, so the check on playing shows that the failed call cleared it.
	bool playing = true, paused = true;
	EXPECT_FALSE(host->GetPlayState(playing, paused));
	EXPECT_FALSE(playing);
	EXPECT_FALSE(host->GetTrackRange(first, last, lead_out));
	EXPECT_FALSE(host->StartAudio(0, 10));
	EXPECT_FALSE(host->ReadBlocks(0x30000, false, 0, 1));
	EXPECT_FALSE(host->GetMediaState(present, changed, open));
	// A failed query still sets the flags: no disc and an open tray.
	EXPECT_FALSE(present);
	EXPECT_TRUE(open);
	uint8_t upc[7];
	EXPECT_FALSE(host->ReadUpc(attribute, upc));
	EXPECT_FALSE(host->Attach());
}

} // namespace

namespace {

// Records every command; answers from canned replies keyed by the operation code.
class RecordingScsi : public ScsiPort {
public:
	// One record for each command sent: its bytes, the length of the data buffer and the time
	// limit in milliseconds.
	struct Sent {
		std::vector<uint8_t> cdb;
		uint32_t length, timeout;
	};
	bool Execute(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length, uint32_t timeout_ms,
	             ScsiReply& reply) override
	{
		sent.push_back({std::vector<uint8_t>(cdb, cdb + cdb_length), length, timeout_ms});
		// The command is already recorded at this point. False means that no answer came at all,
		// so the reply is left as it was.
		if (timing_out) return false;
		reply.status = 0;
		// 0x70 marks fixed-format sense data, whose third byte holds the sense key.
		reply.sense[0] = sense_key ? 0x70 : 0;
		reply.sense[2] = sense_key;
		std::vector<uint8_t> answer;
		// READ SUB-CHANNEL (0x42) returns different data by the format in its byte 3, so the
		// format is folded into the key: position, format 1, is looked up at 0x52 and catalogue
		// number, format 2, at 0x62.
		const uint8_t code = cdb[0] == 0x42 ? uint8_t(0x42 + cdb[3] * 0x10) : cdb[0];
		if (replies.count(code)) answer = replies[code];
		// A READ CD answer repeats the low byte of its start block, so a test can tell which
		// command filled a piece of guest memory.
		if (cdb[0] == 0xBE) answer.assign(length, uint8_t(cdb[5]));
		// A canned reply longer than the caller's buffer is cut to fit, and one that is missing
		// transfers nothing.
		reply.transferred = std::min<uint32_t>(length, uint32_t(answer.size()));
		// For six cooked sectors, 12288 bytes, this gives 6149: three whole sectors and five bytes
		// of a fourth.
		if (cdb[0] == 0xBE && short_read) reply.transferred = length / 2 + 5;
		if (reply.transferred > 0) std::memcpy(data, answer.data(), reply.transferred);
		return true;
	}
	std::vector<Sent> sent;
	std::map<uint8_t, std::vector<uint8_t>> replies;
	bool timing_out = false, short_read = false;
	uint8_t sense_key = 0;
};

// Two tracks (data at 00:02:00, audio at 05:10:20), lead-out at 30:00:00.
std::vector<uint8_t> Toc(uint8_t first = 1, uint8_t last = 2)
{
	// The length field, 26, leaves out its own two bytes. Three eight-byte descriptors follow the
	// four-byte header, the last for the lead-out, 0xAA. The arguments change only the header, so
	// Toc(1, 3) claims a track that has no descriptor.
	return {0, 26, first, last, 0, 0x14, 1, 0, 0, 0, 2, 0, 0, 0x10, 2, 0, 0, 5, 10, 20, 0, 0x10, 0xAA, 0, 0, 30, 0, 0};
}

class CdScsiTest : public DosKernelTest {
protected:
	void SetUp() override
	{
		DosKernelTest::SetUp();
		auto owned = std::make_unique<RecordingScsi>();
		port = owned.get();
		// The first byte, 5, is the device type for CD-ROM; the vendor name starts at byte 8.
		port->replies[0x12] = {5, 0x80, 5, 0x32, 31, 0, 0, 0, 'T', 'A', 'R', 'V', 'I', 'K', ' ', ' '};
		port->replies[0x43] = Toc();
		// Sub-channel: current position (track 2, index 1, absolute 05:12:00, relative 00:01:55).
		port->replies[0x52] = {0, 0x11, 0, 12, 1, 0x10, 2, 1, 0, 5, 12, 0, 0, 0, 1, 55};
		std::vector<uint8_t> mcn(24, 0);
		std::memcpy(mcn.data() + 9, "1234567890123", 13);
		// The top bit of byte 8 marks the catalogue number as valid; its digits start at byte 9.
		mcn[8] = 0x80;
		port->replies[0x62] = mcn;
		// Audio status 0x12 means paused, so GetPlayState must give paused and not playing.
		port->replies[0x42] = {0, 0x12, 0, 0};
		scsi = std::make_unique<CdScsiBackend>(std::move(owned));
	}
	RecordingScsi* port = nullptr;
	std::unique_ptr<CdScsiBackend> scsi;
};

TEST_F(CdScsiTest, CommandBlocksCarryTheirBytesAndATimeLimit)
{
	ASSERT_TRUE(scsi->Attach());
	uint8_t attribute = 0, upc[7], track = 0, index = 0;
	CdMsf start, relative, absolute;
	int first = 0, last = 0;
	bool playing = false, paused = false;
	ASSERT_TRUE(scsi->ReadUpc(attribute, upc));
	ASSERT_TRUE(scsi->GetTrackRange(first, last, start));
	ASSERT_TRUE(scsi->GetPlayPosition(attribute, track, index, relative, absolute));
	ASSERT_TRUE(scsi->GetPlayState(playing, paused));
	ASSERT_TRUE(scsi->StartAudio(0x12345, 0x678));
	ASSERT_TRUE(scsi->SetPaused(true));
	ASSERT_TRUE(scsi->HaltAudio());
	ASSERT_TRUE(scsi->EjectOrLoad(true));
	ASSERT_TRUE(scsi->EjectOrLoad(false));
	ASSERT_TRUE(scsi->ReadBlocks(0x30000, true, 0x10203, 40));
	// One entry for each command, in the order of the calls above. Numbers go high byte first:
	// start 0x12345 is sent as 00 01 23 45. The 40-block read takes two commands, 32 blocks and
	// then 8 from 0x10203 + 0x20 = 0x10223.
	const std::vector<std::vector<uint8_t>> golden = {
		{0x12, 0, 0, 0, 36, 0},
		{0x42, 2, 0x40, 2, 0, 0, 0, 0, 24, 0},
		{0x43, 2, 0, 0, 0, 0, 0, 0x03, 0x24, 0},
		{0x42, 2, 0x40, 1, 0, 0, 0, 0, 16, 0},
		{0x42, 2, 0, 0, 0, 0, 0, 0, 4, 0},
		{0xA5, 0, 0, 1, 0x23, 0x45, 0, 0, 0x06, 0x78, 0, 0},
		{0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0},
		{0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0},
		{0x1B, 1, 0, 0, 2, 0},
		{0x1B, 1, 0, 0, 3, 0},
		{0xBE, 0, 0, 1, 0x02, 0x03, 0, 0, 32, 0xF0, 0, 0}, // at most 32 sectors a command
		{0xBE, 0, 0, 1, 0x02, 0x23, 0, 0, 8, 0xF0, 0, 0},
	};
	// Must be an ASSERT: with fewer commands than expected, the loop would index past the end of
	// sent.
	ASSERT_EQ(port->sent.size(), golden.size());
	for (size_t i = 0; i < golden.size(); ++i) {
		EXPECT_EQ(port->sent[i].cdb, golden[i]) << i;
		EXPECT_GT(port->sent[i].timeout, 0u) << i;
	}
	EXPECT_EQ(port->sent[0].timeout, 30000u);
	EXPECT_EQ(port->sent[5].timeout, 10000u);
	EXPECT_EQ(port->sent[10].length, 32u * 2352);
	// The canned replies, decoded.
	const uint8_t expected[7] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x30};
	EXPECT_EQ(std::memcmp(upc, expected, 7), 0);
	EXPECT_EQ(first, 1);
	EXPECT_EQ(last, 2);
	// GetTrackRange stored the lead-out in start; GetTrackStart overwrites it further down.
	EXPECT_EQ(start.minute, 30);
	EXPECT_EQ(track, 2);
	EXPECT_EQ(index, 1);
	EXPECT_EQ(absolute.minute, 5);
	EXPECT_EQ(absolute.second, 12);
	EXPECT_EQ(relative.second, 1);
	EXPECT_EQ(relative.frame, 55);
	EXPECT_FALSE(playing);
	EXPECT_TRUE(paused);
	ASSERT_TRUE(scsi->GetTrackStart(2, start, attribute));
	EXPECT_EQ(CD_MsfToFrames(start), CD_MsfToFrames(CdMsf{5, 10, 20}));
	EXPECT_EQ(attribute, 0x00);
	ASSERT_TRUE(scsi->GetTrackStart(1, start, attribute));
	EXPECT_EQ(attribute, 0x40); // the data track's control bits in the high nibble
	EXPECT_EQ(MEM_ReadByte(0x30000), 0x03u);
	// The first byte after the 32 blocks of the first command. 0x23 is the low byte of 0x10223, so
	// the second answer landed straight behind the first.
	EXPECT_EQ(MEM_ReadByte(0x30000 + 32 * 2352), 0x23u);
}

TEST_F(CdScsiTest, BadTocsSenseAndTimeoutsGiveFalse)
{
	CdMsf start;
	uint8_t attribute = 0;
	for (int track : {0, 3, 100, 255}) EXPECT_FALSE(scsi->GetTrackStart(track, start, attribute)) << track;
	int first = 0, last = 0;
	// A last track of 255, 100 or one whose descriptors were not returned.
	for (auto toc : {Toc(1, 255), Toc(1, 100), Toc(1, 3), Toc(2, 1)}) {
		// The fourth table has its first track above its last.
		port->replies[0x43] = toc;
		EXPECT_FALSE(scsi->GetTrackRange(first, last, start)) << int(toc[3]);
		EXPECT_FALSE(scsi->GetTrackStart(int(toc[3]), start, attribute)) << int(toc[3]);
	}
	port->replies[0x43] = Toc();
	// A lead-out change is reported once.
	bool present = false, changed = false, open = true;
	ASSERT_TRUE(scsi->GetMediaState(present, changed, open));
	EXPECT_TRUE(changed);
	ASSERT_TRUE(scsi->GetMediaState(present, changed, open));
	EXPECT_FALSE(changed);
	// Byte 25 is the minute of the lead-out descriptor, moved from 30 to 31.
	port->replies[0x43][25] = 31;
	ASSERT_TRUE(scsi->GetMediaState(present, changed, open));
	EXPECT_TRUE(changed);
	ASSERT_TRUE(scsi->GetMediaState(present, changed, open));
	EXPECT_FALSE(changed);
	// A device that is no CD-ROM.
	port->replies[0x12][0] = 0;
	EXPECT_FALSE(scsi->Attach());
	// A short read copies only the whole sectors that came.
	port->short_read = true;
	// The marker stands at the start of the fourth sector, where the five extra bytes of the short
	// answer would go if they were copied.
	MEM_WriteDword(0x30000 + 3 * 2048, 0x5A5A5A5A);
	EXPECT_FALSE(scsi->ReadBlocks(0x30000, false, 0, 6));
	EXPECT_EQ(MEM_ReadDword(0x30000 + 3 * 2048), 0x5A5A5A5Au);
	EXPECT_NE(MEM_ReadDword(0x30000 + 2 * 2048), 0x5A5A5A5Au);
	port->short_read = false;
	// Sense data fail a command; a recovered error does not.
	port->sense_key = 3;
	EXPECT_FALSE(scsi->GetTrackRange(first, last, start));
	port->sense_key = 1;
	EXPECT_TRUE(scsi->GetTrackRange(first, last, start));
	port->sense_key = 0;
	// A command that times out.
	port->timing_out = true;
	bool playing = true, paused = true;
	EXPECT_FALSE(scsi->GetPlayState(playing, paused));
	EXPECT_FALSE(scsi->ReadBlocks(0x30000, false, 0, 1));
	// Unlike the device-control back-end, this one succeeds when the drive does not answer and
	// reports an absent disc and an open tray.
	ASSERT_TRUE(scsi->GetMediaState(present, changed, open));
	EXPECT_FALSE(present);
	EXPECT_TRUE(open);
}

} // namespace

namespace {

// What the SDL port was asked, kept by the test (the port goes with its back-end).
struct SdlCalls {
	int opens = 0, closes = 0, stops = 0;
};

// SDL's drive record, filled by the test; calls are counted.
class FakeSdl : public SdlCdPort {
public:
	explicit FakeSdl(SdlCalls& counts) : calls(counts)
	{
		record.numtracks = 2;
		// The fields are number, type, padding, length and offset, in frames. The tracks follow
		// each other, so the lead-out stands at 1000 + 2000 = 3000.
		record.track[0] = {1, SDL_DATA_TRACK, 0, 1000, 0};
		record.track[1] = {2, SDL_AUDIO_TRACK, 0, 2000, 1000};
		record.track[2] = {0xAA, SDL_DATA_TRACK, 0, 0, 3000};
		// An index into the table, not a track number: 1 is the second track.
		record.cur_track = 1;
		record.cur_frame = 75;
	}
	SDL_CD* Open(int drive) override
	{
		++calls.opens;
		// Only drive 0 exists; any other gives a null handle, as SDL does on failure.
		return drive == 0 ? &record : nullptr;
	}
	// Stores the status in the record as well, as SDL's own call does.
	CDstatus Status(SDL_CD* cd) override { return cd->status = status; }
	int Play(SDL_CD*, int start, int length) override
	{
		played_start = start;
		played_length = length;
		return 0;
	}
	int Pause(SDL_CD*) override { return 0; }
	int Resume(SDL_CD*) override { return 0; }
	int Stop(SDL_CD*) override { return ++calls.stops, 0; }
	int Eject(SDL_CD*) override { return 0; }
	void Close(SDL_CD*) override { ++calls.closes; }
	// A reference to the test's own counts, which must outlive the port because Close() may still
	// run while the back-end is being destroyed.
	SdlCalls& calls;
	SDL_CD record{};
	CDstatus status = CD_STOPPED;
	int played_start = -1, played_length = -1;
};

TEST(CdSdlTest, TrackTableAndPlayWithCheckedIndexes)
{
	SdlCalls calls;
	auto owned = std::make_unique<FakeSdl>(calls);
	FakeSdl* sdl = owned.get(); // valid while the back-end lives
	{
		// The inner block destroys the back-end before the stop and close counts are checked.
		CdSdlBackend backend(std::move(owned), 0);
		ASSERT_TRUE(backend.Attach());
		int first = 0, last = 0;
		CdMsf lead_out, start;
		uint8_t attribute = 9;
		ASSERT_TRUE(backend.GetTrackRange(first, last, lead_out));
		EXPECT_EQ(last, 2);
		EXPECT_EQ(CD_MsfToFrames(lead_out), 3000u); // the lead-out as SDL gives it, nothing added
		ASSERT_TRUE(backend.GetTrackStart(2, start, attribute));
		// The track's offset of 1000 plus the 150 frames, two seconds, that come before block 0 on
		// a CD.
		EXPECT_EQ(CD_MsfToFrames(start), 1150u);
		EXPECT_EQ(attribute, 0);
		for (int track : {0, 3, 100, 255}) EXPECT_FALSE(backend.GetTrackStart(track, start, attribute)) << track;
		uint8_t track = 0, index = 0;
		CdMsf relative, absolute;
		ASSERT_TRUE(backend.GetPlayPosition(attribute, track, index, relative, absolute));
		// Track offset 1000 plus 75 frames into the track, without the 150 added to a track start.
		EXPECT_EQ(CD_MsfToFrames(absolute), 1075u);
		// A record whose counts do not fit SDL's table gives false, not a read past it.
		sdl->record.numtracks = 255;
		EXPECT_FALSE(backend.GetTrackRange(first, last, lead_out));
		// Track 100 is within the claimed count of 255 but beyond the 99 tracks SDL's table can
		// hold, so comparing with numtracks alone would not stop it.
		EXPECT_FALSE(backend.GetTrackStart(100, start, attribute));
		sdl->record.numtracks = 2;
		// Index 99 is within SDL's array but far beyond the two tracks of this disc.
		sdl->record.cur_track = 99;
		EXPECT_FALSE(backend.GetPlayPosition(attribute, track, index, relative, absolute));
		// A lead-out change is reported once; no disc counts as an open tray.
		bool present = false, changed = false, open = true;
		ASSERT_TRUE(backend.GetMediaState(present, changed, open));
		ASSERT_TRUE(backend.GetMediaState(present, changed, open));
		EXPECT_FALSE(changed);
		sdl->record.track[2].offset = 3075;
		ASSERT_TRUE(backend.GetMediaState(present, changed, open));
		EXPECT_TRUE(changed);
		sdl->status = CD_TRAYEMPTY;
		ASSERT_TRUE(backend.GetMediaState(present, changed, open));
		EXPECT_FALSE(present);
		EXPECT_TRUE(open);
		// The record still describes two tracks; the status alone must make this fail.
		EXPECT_FALSE(backend.GetTrackRange(first, last, lead_out));
		// Play takes a fresh handle and the absolute start.
		const int opens = calls.opens;
		ASSERT_TRUE(backend.StartAudio(1000, 300));
		// Block 1000 plus 150 frames; the length is passed on unchanged.
		EXPECT_EQ(sdl->played_start, 1150);
		EXPECT_EQ(sdl->played_length, 300);
		EXPECT_EQ(calls.opens, opens + 1);
		EXPECT_FALSE(backend.ReadBlocks(0, false, 0, 1));
	}
	EXPECT_GE(calls.stops, 1); // stopped when the drive goes
	// Each handle opened, the extra one for playing included, must have been closed once the
	// back-end is gone.
	EXPECT_EQ(calls.opens, calls.closes);
	SdlCalls other;
	// Opening drive 3 gives a null handle, which Attach() must turn into false.
	CdSdlBackend missing(std::make_unique<FakeSdl>(other), 3);
	EXPECT_FALSE(missing.Attach());
}

} // namespace

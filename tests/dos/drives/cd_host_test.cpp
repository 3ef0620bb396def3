// Host CD drives without a drive: the mount-type probe on fixture mount tables and host
// lists, and the device-control back-end over ports that answer from a CD image or fail.
#include <fcntl.h>
#include <linux/cdrom.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dos/dos_fixture.h"
#include "dos/drives/cd_image.h"
#include "dos/drives/cd_ioctl.h"
#include "dos/drives/cd_probe.h"
#include "dos/drives/drive_test_util.h"
#include "platform/memory.h"

namespace {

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
	if (symlink((dir / "sr0").c_str(), (dir / "cdrom").c_str()) != 0) FAIL();
	// The mount point's blank is written as \040, as the kernel does.
	std::string escaped = dir / "disc mount";
	escaped.replace(escaped.find(' '), 1, "\\040");
	WriteHostFile(dir / "mountinfo", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
	                                 "40 22 11:0 / " + escaped + " ro,nosuid master:3 - iso9660 " + (dir / "cdrom") +
	                                     " ro\nbroken line\n");
	const ListedDrives drives({dir / "sr0"});
	const ListedDrives none({});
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
		std::string device = "unset";
		EXPECT_EQ(CD_ProbeMountType(c.path, c.forced, device, *c.list, dir / "mountinfo"), c.type);
		EXPECT_EQ(device, c.device);
	}
	const std::vector<CdMountEntry> entries = CD_ReadMountInfo(dir / "mountinfo");
	ASSERT_EQ(entries.size(), 2u);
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
		case CDROM_GET_MCN: std::memcpy(argument, mcn, sizeof(mcn)); return 0;
		case CDROMREADAUDIO: {
			auto* read = static_cast<cdrom_read_audio*>(argument);
			return image->ReadOneSector(read->buf, true, read->addr.lba) ? 0 : -1;
		}
		default: return 0;
		}
	}
	bool ReadAt(uint8_t* data, uint64_t offset, uint32_t count) override
	{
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
		WriteHostFile(dir / "d.cue", "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
		                             "TRACK 02 AUDIO\nINDEX 01 00:00:40\n");
		image = std::make_shared<CdImageBackend>();
		std::string why;
		ASSERT_TRUE(image->OpenImage(open((dir / "d.cue").c_str(), O_RDONLY | O_CLOEXEC), dir.path, why)) << why;
		auto owned = std::make_unique<ImagePort>(image);
		port = owned.get();
		host = std::make_unique<CdIoctlBackend>(std::move(owned));
		ASSERT_TRUE(host->Attach());
	}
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
		uint8_t attribute = 9, image_attribute = 8;
		ASSERT_TRUE(host->GetTrackStart(track, start, attribute));
		ASSERT_TRUE(image->GetTrackStart(track, image_start, image_attribute));
		EXPECT_EQ(CD_MsfToFrames(start), CD_MsfToFrames(image_start));
		EXPECT_EQ(attribute, image_attribute);
	}
	// Cooked and raw reads land in guest memory as the image's own reads do.
	for (bool raw : {false, true}) {
		const uint32_t size = raw ? 2352 : 2048;
		const uint32_t first_sector = raw ? 40 : 3;
		ASSERT_TRUE(host->ReadBlocks(0x30000, raw, first_sector, 4));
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
	const uint8_t expected[7] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x30};
	EXPECT_EQ(std::memcmp(upc, expected, 7), 0);
}

TEST_F(CdIoctlTest, BadTrackNumbersAndFailingDrivesGiveFalse)
{
	CdMsf start;
	uint8_t attribute = 0;
	for (int track : {0, 3, 100, 255, -1}) EXPECT_FALSE(host->GetTrackStart(track, start, attribute)) << track;
	int first = 0, last = 0;
	CdMsf lead_out;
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
	ASSERT_TRUE(host->GetMediaState(present, changed, open));
	EXPECT_TRUE(present);
	EXPECT_FALSE(open);
	ASSERT_TRUE(host->GetMediaState(present, changed, open));
	EXPECT_FALSE(changed);
	port->lead_out_shift = 75;
	ASSERT_TRUE(host->GetMediaState(present, changed, open));
	EXPECT_TRUE(changed);
	ASSERT_TRUE(host->GetMediaState(present, changed, open));
	EXPECT_FALSE(changed);
	// A drive that stops answering (a timed-out port) gives false everywhere.
	port->failing = true;
	bool playing = true, paused = true;
	EXPECT_FALSE(host->GetPlayState(playing, paused));
	EXPECT_FALSE(playing);
	EXPECT_FALSE(host->GetTrackRange(first, last, lead_out));
	EXPECT_FALSE(host->StartAudio(0, 10));
	EXPECT_FALSE(host->ReadBlocks(0x30000, false, 0, 1));
	EXPECT_FALSE(host->GetMediaState(present, changed, open));
	EXPECT_FALSE(present);
	EXPECT_TRUE(open);
	uint8_t upc[7];
	EXPECT_FALSE(host->ReadUpc(attribute, upc));
	EXPECT_FALSE(host->Attach());
}

} // namespace

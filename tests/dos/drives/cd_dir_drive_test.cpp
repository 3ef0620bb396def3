// The CD-ROM-directory drive never writes its directory.
#include <dirent.h>

#include <functional>
#include <map>
#include <memory>

#include "dos/dos_fixture.h"
#include "dos/drives/cd_dir_drive.h"
#include "dos/drives/drive_test_util.h"
#include "dos/mscdex.h"

namespace {

// Every file of the tree with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& path)
{
	std::map<std::string, std::string> files;
	// A directory that cannot be opened gives an empty map, not an error.
	if (DIR* d = opendir(path.c_str())) {
		while (dirent* e = readdir(d)) {
			const std::string name = e->d_name;
			if (name == "." || name == "..") continue;
			const std::string full = path + "/" + name;
			struct stat status;
			// Because lstat does not follow links, a symbolic link to a directory is not descended
			// into, and a link cycle cannot cause endless recursion.
			if (lstat(full.c_str(), &status) != 0) continue;
			if (S_ISDIR(status.st_mode)) {
				// The trailing slash gives a directory its own entry, so making or removing an
				// empty one changes the result too.
				files[name + "/"] = "";
				for (const auto& inner : Snapshot(full)) files[name + "/" + inner.first] = inner.second;
			} else {
				// The mode is part of the value, so a change of a file's permissions shows even
				// when its bytes stay the same.
				files[name] = ReadHostFile(full) + "|" + std::to_string(status.st_mode);
			}
		}
		closedir(d);
	}
	return files;
}

class CdDirDriveTest : public MscdexKernelTest {};

TEST_F(CdDirDriveTest, ReadOnlyInEveryMode)
{
	TempDir dir;
	WriteHostFile(dir / "game.dat", "data");
	mkdir((dir / "sub").c_str(), 0777);
	// Taken before the mount, so the comparison near the end also covers whatever mounting does to
	// the directory.
	const auto before = Snapshot(dir.path);
	int error = -1;
	std::unique_ptr<CdDirDrive> drive(CdDirDrive::Mount('D', dir.path, HostDirAllocation(), error));
	ASSERT_TRUE(drive);
	// A plain directory registers with the fake back-end: limited support.
	EXPECT_EQ(error, 5);
	EXPECT_EQ(MSCDEX_DriveCount(), 1u);
	EXPECT_EQ(drive->GetInfoText(), "CDRom " + dir.path);
	EXPECT_TRUE(drive->IsNetworkDrive());
	EXPECT_TRUE(drive->HasRemovableMedia());

	struct Mode {
		uint32_t mode;
		bool opens;
	};
	// The low bits ask for access: 0 reads, 1 writes, 2 does both. Read-write opens succeed here
	// and the refusal comes later, at the write; only write-only opens fail. 0x41 and 0x42 repeat
	// this with a sharing bit set.
	for (const Mode m : {Mode{0, true}, Mode{1, false}, Mode{2, true}, Mode{0x41, false}, Mode{0x42, true}}) {
		SCOPED_TRACE(m.mode);
		DOS_File* file = nullptr;
		DOS_LastError = 0;
		ASSERT_EQ(drive->OpenFile(file, "GAME.DAT", m.mode), m.opens);
		if (!m.opens) {
			EXPECT_EQ(DOS_LastError, DOSERR_AccessDenied);
			continue;
		}
		std::unique_ptr<DOS_File> owned(file);
		file->AddReference();
		EXPECT_EQ(file->GetDeviceInfo(), 0x40);
		EXPECT_EQ(file->open_mode & 0xF0, m.mode & 0xF0) << "the sharing bits stay";
		uint16_t count = 3;
		EXPECT_FALSE(file->WriteBytes(reinterpret_cast<const uint8_t*>("XYZ"), count));
		count = 0;
		// In DOS a write of zero bytes cuts the file at the current position, so it must be
		// refused like any other write.
		EXPECT_FALSE(file->WriteBytes(nullptr, count)); // no cut either
		EXPECT_FALSE(file->SetTimestamp(0, 0));
		file->CloseStream();
	}
	DOS_File* file = nullptr;
	// Each call is wrapped in a lambda so that the loop can clear DOS_LastError just before it
	// runs; an error left by the previous refusal could otherwise pass for this one's.
	const std::vector<std::pair<const char*, std::function<bool()>>> refusals = {
	    {"create", [&] { return drive->CreateFile(file, "NEW.DAT", 0); }},
	    {"create over", [&] { return drive->CreateFile(file, "GAME.DAT", 0); }},
	    {"delete", [&] { return drive->DeleteFile("GAME.DAT"); }},
	    {"rename", [&] { return drive->RenameEntry("GAME.DAT", "OTHER.DAT"); }},
	    {"mkdir", [&] { return drive->CreateDirectory("NEWDIR"); }},
	    {"rmdir", [&] { return drive->RemoveDirectory("SUB"); }},
	    {"attributes", [&] { return drive->SetEntryAttributes("GAME.DAT", 0x01); }},
	};
	for (const auto& r : refusals) {
		SCOPED_TRACE(r.first);
		DOS_LastError = 0;
		EXPECT_FALSE(r.second());
		EXPECT_EQ(DOS_LastError, DOSERR_AccessDenied);
	}
	EXPECT_EQ(drive->OpenHostFile("GAME.DAT", "rb+"), nullptr);
	uint16_t attributes = 0;
	ASSERT_TRUE(drive->GetEntryAttributes("GAME.DAT", attributes));
	// Read-only (0x01) plus archive (0x20).
	EXPECT_EQ(attributes, 0x21);
	EXPECT_EQ(Snapshot(dir.path), before);
	// A label search on a CD-ROM answers even without a label.
	DOS_FindData data(0x20000);
	// Attribute 0x08 alone asks for the volume label.
	data.SetupSearch(3, 0x08, "*.*");
	EXPECT_TRUE(drive->FirstEntry("", data, false));
	EXPECT_EQ(drive->Detach(), 0);
}

// A drive that never reaches the drive table leaves the extension when it goes; one that is
// detached first does not detach twice.
TEST_F(CdDirDriveTest, ADriveLeavesTheExtensionWhenDestroyed)
{
	TempDir dir;
	int error = -1;
	std::unique_ptr<CdDirDrive> drive(CdDirDrive::Mount('D', dir.path, HostDirAllocation(), error));
	ASSERT_TRUE(drive);
	EXPECT_EQ(MSCDEX_DriveCount(), 1u);
	drive.reset();
	EXPECT_EQ(MSCDEX_DriveCount(), 0u);
	drive.reset(CdDirDrive::Mount('E', dir.path, HostDirAllocation(), error));
	std::unique_ptr<CdDirDrive> next(CdDirDrive::Mount('F', dir.path, HostDirAllocation(), error));
	EXPECT_EQ(MSCDEX_DriveCount(), 2u);
	// F leaves the extension here, and the next mount takes the letter again. If destroying the
	// detached object detached F a second time, the count below would fall from 2 to 1.
	EXPECT_EQ(next->Detach(), 0);
	std::unique_ptr<CdDirDrive> again(CdDirDrive::Mount('F', dir.path, HostDirAllocation(), error));
	next.reset();
	EXPECT_EQ(MSCDEX_DriveCount(), 2u);
	// The far one of three cannot leave from the middle.
	std::unique_ptr<CdDirDrive> last(CdDirDrive::Mount('G', dir.path, HostDirAllocation(), error));
	// E, F and G are registered in that order, which makes F the middle one; a non-zero result
	// means it was refused.
	EXPECT_EQ(again->Detach(), 2);
}

} // namespace

/*
 * Keeps the table of mounted drives and the base behaviour a drive kind falls back on when it does
 * not override an operation. The one default that computes something is GetDriveParameters: it
 * calls the virtual GetAllocationInfo and GetMediaId and builds a BIOS parameter block from their
 * answers, so a drive that reports its allocation gets a matching disk description without further
 * code.
 */
#include "dos/dos_drive.h"

#include <algorithm>

DOS_Drive* DOS_DriveTable[DOS_DriveCount] = {};

bool DOS_Drive::OpenFile(DOS_File*&, const std::string&, uint32_t) { return false; }
bool DOS_Drive::CreateFile(DOS_File*&, const std::string&, uint16_t) { return false; }
bool DOS_Drive::DeleteFile(const std::string&) { return false; }
bool DOS_Drive::RemoveDirectory(const std::string&) { return false; }
bool DOS_Drive::CreateDirectory(const std::string&) { return false; }
// Only the empty name, the root directory, exists by default.
bool DOS_Drive::DirExists(const std::string& name) { return name.empty(); }
bool DOS_Drive::FirstEntry(const std::string&, const DOS_FindData&, bool) { return false; }
bool DOS_Drive::NextEntry(const DOS_FindData&) { return false; }
bool DOS_Drive::GetEntryAttributes(const std::string&, uint16_t& attributes)
{
	attributes = 0;
	return false;
}
bool DOS_Drive::SetEntryAttributes(const std::string&, uint16_t) { return false; }
bool DOS_Drive::RenameEntry(const std::string&, const std::string&) { return false; }
bool DOS_Drive::GetAllocationInfo(uint16_t&, uint8_t&, uint16_t&, uint16_t&) { return false; }
bool DOS_Drive::HasFile(const std::string&) { return false; }

namespace {

// Stores the low 16 bits, low byte first, whatever the byte order of the host.
void PutWord(uint8_t* at, uint32_t value)
{
	at[0] = uint8_t(value);
	at[1] = uint8_t(value >> 8);
}

void PutDword(uint8_t* at, uint32_t value)
{
	PutWord(at, value);
	PutWord(at + 2, value >> 16);
}

constexpr uint32_t BuiltSectorsPerTrack = 63, BuiltHeads = 255, BuiltRootEntries = 512;

} // namespace

bool DOS_Drive::GetDriveParameters(DOS_DriveParameters& parameters)
{
	uint16_t bytes_per_sector = 0, total_clusters = 0, free_clusters = 0;
	uint8_t sectors_per_cluster = 0;
	if (!GetAllocationInfo(bytes_per_sector, sectors_per_cluster, total_clusters, free_clusters)) return false;
	// The same bytes per cluster in 512-byte sectors; a cluster over 128 sectors becomes
	// more clusters of 128, so the disk keeps its size.
	uint32_t per_cluster = std::max<uint32_t>(1, uint32_t(sectors_per_cluster) * bytes_per_sector / 512);
	uint32_t clusters = total_clusters;
	// 64 sectors of 2048 bytes make 256 sectors of 512, so 10000 such clusters become 20000 of
	// 128. The product is taken in 64 bits, and 128 still fits the one-byte field at offset 02h.
	if (per_cluster > 128) {
		clusters = uint32_t(uint64_t(clusters) * per_cluster / 128);
		per_cluster = 128;
	}
	const bool fat12 = clusters < 4085;
	// FAT12 packs an entry into a byte and a half, FAT16 uses two bytes, and two entries are
	// reserved. 4000 clusters need 6003 bytes, thus 12 sectors per FAT.
	const uint32_t fat_bytes = fat12 ? ((clusters + 2) * 3 + 1) / 2 : (clusters + 2) * 2;
	const uint32_t sectors_per_fat = std::min<uint32_t>((fat_bytes + 511) / 512, 0xFFFF);
	// One boot sector, two FATs, 32 sectors of root directory, then the data clusters.
	const uint32_t total = 1 + 2 * sectors_per_fat + BuiltRootEntries * 32 / 512 + clusters * per_cluster;
	uint8_t* bpb = parameters.bpb;
	std::fill(bpb, bpb + DOS_DriveParameters::BpbSize, 0);
	PutWord(bpb + 0x00, 512);
	bpb[0x02] = uint8_t(per_cluster);
	PutWord(bpb + 0x03, 1);  // reserved sectors
	bpb[0x05] = 2;           // FATs
	PutWord(bpb + 0x06, BuiltRootEntries);
	// A total beyond 16 bits is given as 0 here and in full in the doubleword at 15h.
	PutWord(bpb + 0x08, total < 0x10000 ? total : 0);
	bpb[0x0A] = GetMediaId();
	PutWord(bpb + 0x0B, sectors_per_fat);
	PutWord(bpb + 0x0D, BuiltSectorsPerTrack);
	PutWord(bpb + 0x0F, BuiltHeads);
	PutDword(bpb + 0x11, 0); // hidden sectors
	PutDword(bpb + 0x15, total < 0x10000 ? 0 : total);
	parameters.device_type = 0x05;
	const uint32_t per_cylinder = BuiltSectorsPerTrack * BuiltHeads;
	// Rounded up, so a partly used cylinder of 16065 sectors still counts.
	parameters.cylinders = uint16_t(std::min<uint32_t>((total + per_cylinder - 1) / per_cylinder, 0xFFFF));
	return true;
}
bool DOS_Drive::StatFile(const std::string&, DOS_FileStat&) { return false; }

bool DOS_Drive::ReadAbsoluteSectors(uint32_t, uint16_t, uint32_t) { return false; }
bool DOS_Drive::WriteAbsoluteSectors(uint32_t, uint16_t, uint32_t) { return false; }

DOS_Drive* DOS_MountedDrive(uint32_t drive) { return drive < DOS_DriveCount ? DOS_DriveTable[drive] : nullptr; }

void DOS_FlushDirCaches()
{
	for (DOS_Drive* drive : DOS_DriveTable)
		if (drive) drive->FlushDirCache();
}

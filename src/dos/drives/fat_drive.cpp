/*
 * Serves DOS file and directory calls from a FAT volume inside a disk image. FatImageDrive walks
 * backslash paths one directory entry at a time, with cluster 0 standing for the root, and
 * creates, removes, renames and searches entries; FatFile moves the bytes of one open handle. Both
 * work through a shared FatVolume, and handles on the same entry share a FatOpenEntry holding the
 * chain start, size and entry place. Path operations and handle reads and writes refresh the
 * volume first, because absolute sector writes go past it. Changes are ordered so that an
 * interruption tends to leave lost clusters, not entries naming wrong ones.
 */
#include "dos/drives/fat_drive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_tables.h"
#include "frame/support.h"
#include "platform/memory.h"

namespace {

// Find-data words the drive keeps between calls: the next entry and the directory.
constexpr uint32_t FindPositionWord = 0x0D;
constexpr uint32_t FindDirectoryWord = 0x0F;
// The attributes a caller may set; the directory and volume bits are masked out so that no call
// can change what kind of entry it is.
constexpr uint8_t KeptAttributes = FAT_AttrReadOnly | FAT_AttrHidden | FAT_AttrSystem | FAT_AttrArchive;

// Returns false so that callers can write `return Fail(...)` or `ok || Fail(...)`.
bool Fail(uint16_t code)
{
	DOS_SetErrorCode(code);
	return false;
}

std::vector<std::string> SplitPath(const std::string& path)
{
	std::vector<std::string> parts;
	size_t start = 0;
	while (start <= path.size()) {
		// The minimum turns "not found" into the end of the string. Empty parts are dropped, so an
		// empty path gives no parts.
		const size_t end = std::min(path.find('\\', start), path.size());
		if (end > start) parts.push_back(path.substr(start, end - start));
		start = end + 1;
	}
	return parts;
}

// Looks at the first byte only, so "." and ".." both match.
bool IsDotName(const uint8_t name[11]) { return name[0] == '.'; }

} // namespace

void FAT_CurrentTimestamp(uint16_t& time, uint16_t& date)
{
	const DOS_KernelStateRecord& k = DOS_KernelState;
	// The year has seven bits counted from 1980, hence the upper limit of 2107. 14 March 1995
	// packs to (15 << 9) | (3 << 5) | 14 = 0x1E6E.
	const uint32_t year = std::min<uint32_t>(std::max<uint32_t>(k.date_year, 1980), 2107);
	date = uint16_t(((year - 1980) << 9) | ((k.date_month & 0x0F) << 5) | (k.date_day & 0x1F));
	// 1573040 ticks make a day.
	const uint64_t seconds = uint64_t(MEM_ReadDword(0x46C) % 1573040) * 86400 / 1573040;
	// Seconds are stored halved, so an odd second rounds down: 13:45:30 gives 0x6DAF. The product
	// of ticks and 86400 above needs 64 bits; 786520 ticks come out as 43200 seconds, noon.
	time = uint16_t(((seconds / 3600) << 11) | (((seconds / 60) % 60) << 5) | ((seconds % 60) / 2));
}

// ---- the drive ----

FatImageDrive* FatImageDrive::Mount(std::shared_ptr<DiskImage> image, std::string& error)
{
	// A second drive on the same image shares the first one's volume: one FAT, one free
	// count, one record per open file.
	for (DOS_Drive* other : DOS_DriveTable) {
		// The cast gives null for another kind of drive and for a null slot alike.
		auto* fat = dynamic_cast<FatImageDrive*>(other);
		if (fat != nullptr && fat->Image() == image) return new FatImageDrive(fat->volume);
	}
	// The image is moved away only here, after the loop above has finished comparing it.
	std::shared_ptr<FatVolume> volume = FatVolume::Mount(std::move(image), error);
	if (!volume) {
		LOG_Message("%s", error.c_str());
		return nullptr;
	}
	return new FatImageDrive(std::move(volume));
}

FatImageDrive::FatImageDrive(std::shared_ptr<FatVolume> fat_volume) : volume(std::move(fat_volume))
{
	// Reads the member, because the parameter has already been moved from.
	info_text = "fatDrive " + volume->Image().Name();
}

// Starts at the root and replaces `cluster` with each directory's first cluster in turn. It sets
// no DOS error; the callers choose the code.
bool FatImageDrive::ResolveDirectory(const std::string& path, uint32_t& cluster)
{
	cluster = 0;
	for (const std::string& part : SplitPath(path)) {
		uint8_t name[11];
		FatDirEntry entry;
		FatEntryPlace place;
		if (!FAT_ToDirName(part, name) || !volume->FindEntry(cluster, name, entry, place) || !entry.IsDirectory())
			return false;
		// A ".." entry that leads to the root stores cluster 0, so 0 is accepted; any other number
		// must lie on the volume.
		if (entry.first_cluster != 0 && !volume->ValidCluster(entry.first_cluster)) return false;
		cluster = entry.first_cluster;
	}
	return true;
}

bool FatImageDrive::ResolveParent(const std::string& path, uint32_t& directory, uint8_t name[11])
{
	// "A\B\C" splits into parent "A\B" and last part "C". A trailing backslash leaves no last part
	// and is refused.
	const size_t cut = path.find_last_of('\\');
	const std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
	const std::string parent = cut == std::string::npos ? std::string() : path.substr(0, cut);
	if (last.empty() || !ResolveDirectory(parent, directory)) return Fail(DOSERR_PathNotFound);
	if (!FAT_ToDirName(last, name)) return Fail(DOSERR_PathNotFound);
	return true;
}

// A missing directory on the way reports "path not found", a missing last part "file not found".
bool FatImageDrive::FindPath(const std::string& path, FatDirEntry& entry, FatEntryPlace& place)
{
	uint32_t directory = 0;
	uint8_t name[11];
	if (!ResolveParent(path, directory, name)) return false;
	if (!volume->FindEntry(directory, name, entry, place)) return Fail(DOSERR_FileNotFound);
	return true;
}

DOS_File* FatImageDrive::NewFile(const std::string& name, const FatDirEntry& entry, const FatEntryPlace& place,
                                 uint32_t mode)
{
	FatFile* file = new FatFile(volume, entry, place, mode);
	file->AssignName(name);
	return file;
}

bool FatImageDrive::OpenFile(DOS_File*& file, const std::string& name, uint32_t mode)
{
	volume->Refresh();
	FatDirEntry entry;
	FatEntryPlace place;
	if (!FindPath(name, entry, place)) return false;
	if (entry.attribute & (FAT_AttrDirectory | FAT_AttrVolume)) return Fail(DOSERR_AccessDenied);
	// The low two mode bits are 0 for reading only; any other access to a read-only file is
	// refused.
	if ((mode & 3) != 0 && (entry.attribute & FAT_AttrReadOnly)) return Fail(DOSERR_AccessDenied);
	file = NewFile(name, entry, place, mode);
	return true;
}

bool FatImageDrive::CreateFile(DOS_File*& file, const std::string& name, uint16_t attributes)
{
	volume->Refresh();
	uint32_t directory = 0;
	uint8_t dir_name[11];
	if (!ResolveParent(name, directory, dir_name)) return false;
	if (IsDotName(dir_name)) return Fail(DOSERR_AccessDenied);
	FatDirEntry entry;
	FatEntryPlace place;
	uint16_t time = 0, date = 0;
	FAT_CurrentTimestamp(time, date);
	if (volume->FindEntry(directory, dir_name, entry, place)) {
		// Create over a file empties it; anything else of that name refuses.
		if (entry.attribute & (FAT_AttrDirectory | FAT_AttrVolume | FAT_AttrReadOnly)) return Fail(DOSERR_AccessDenied);
		volume->FreeChain(entry.first_cluster);
		entry.first_cluster = 0;
		entry.size = 0;
		// Handles still open on the file see it empty, not its freed clusters.
		if (std::shared_ptr<FatOpenEntry> open = volume->FindOpen(place)) {
			open->first_cluster = open->size = 0;
			// 0 marks the cached chain position as unset, so ClusterOf starts again from the first
			// cluster.
			open->cached_cluster = 0;
		}
		entry.attribute = uint8_t(attributes & KeptAttributes);
		entry.write_time = time;
		entry.write_date = date;
		const bool written = volume->WriteEntry(place, entry);
		// Flushed whether or not the entry was written, because the chain has already been changed
		// in the FAT.
		volume->Flush();
		if (!written) return Fail(DOSERR_AccessDenied);
	} else {
		entry = FatDirEntry();
		std::memcpy(entry.name, dir_name, 11);
		entry.attribute = uint8_t(attributes & KeptAttributes);
		entry.create_time = entry.write_time = time;
		entry.create_date = entry.write_date = date;
		const bool added = volume->AddEntry(directory, entry, place);
		volume->Flush();
		if (!added) return Fail(DOSERR_AccessDenied);
	}
	// Mode 2 opens the new file for reading and writing.
	file = NewFile(name, entry, place, 2);
	return true;
}

bool FatImageDrive::RemoveEntry(const FatDirEntry& entry, const FatEntryPlace& place)
{
	// The entry goes before its clusters are freed: a kill between leaves lost clusters.
	if (!volume->DeleteEntry(place)) return Fail(DOSERR_AccessDenied);
	// Stops UpdateEntry on handles still open, which could otherwise write over a slot that
	// meanwhile belongs to another file.
	if (std::shared_ptr<FatOpenEntry> open = volume->FindOpen(place)) open->deleted = true;
	volume->FreeChain(entry.first_cluster);
	volume->Flush();
	return true;
}

bool FatImageDrive::DeleteFile(const std::string& name)
{
	volume->Refresh();
	FatDirEntry entry;
	FatEntryPlace place;
	if (!FindPath(name, entry, place)) return false;
	if (entry.attribute & (FAT_AttrDirectory | FAT_AttrVolume | FAT_AttrReadOnly)) return Fail(DOSERR_AccessDenied);
	return RemoveEntry(entry, place);
}

bool FatImageDrive::CreateDirectory(const std::string& name)
{
	volume->Refresh();
	uint32_t parent = 0;
	uint8_t dir_name[11];
	if (!ResolveParent(name, parent, dir_name)) return false;
	FatDirEntry entry;
	FatEntryPlace place;
	if (IsDotName(dir_name) || volume->FindEntry(parent, dir_name, entry, place)) return Fail(DOSERR_AccessDenied);

	// Passing 0 starts a new chain; a cluster number would append to that one.
	const uint32_t cluster = volume->AllocateCluster(0);
	if (cluster == 0) return Fail(DOSERR_AccessDenied);
	uint16_t time = 0, date = 0;
	FAT_CurrentTimestamp(time, date);
	FatDirEntry dot;
	dot.attribute = FAT_AttrDirectory;
	dot.create_time = dot.write_time = time;
	dot.create_date = dot.write_date = date;
	// A zero first byte ends a directory scan, so old data left in the cluster would show up as
	// entries.
	bool ok = volume->ZeroCluster(cluster);
	dot.name[0] = '.';
	dot.first_cluster = uint16_t(cluster);
	ok = ok && volume->WriteEntry({cluster, 0}, dot);
	dot.name[1] = '.';
	// For a directory made in the root this stores 0, the value ResolveDirectory takes as the
	// root.
	dot.first_cluster = uint16_t(parent);
	ok = ok && volume->WriteEntry({cluster, 1}, dot);
	// The new cluster is on the image before the entry that names it.
	ok = ok && volume->FlushGrowth();

	// Takes the directory attribute and timestamps from the ".." record; the name and first
	// cluster are then replaced.
	entry = dot;
	std::memcpy(entry.name, dir_name, 11);
	entry.first_cluster = uint16_t(cluster);
	ok = ok && volume->AddEntry(parent, entry, place);
	// Nothing names the cluster after a failure, so it is given back.
	if (!ok) volume->FreeChain(cluster);
	volume->Flush();
	return ok || Fail(DOSERR_AccessDenied);
}

bool FatImageDrive::RemoveDirectory(const std::string& name)
{
	volume->Refresh();
	uint32_t parent = 0;
	uint8_t dir_name[11];
	if (!ResolveParent(name, parent, dir_name)) return false;
	FatDirEntry entry;
	FatEntryPlace place;
	if (IsDotName(dir_name) || !volume->FindEntry(parent, dir_name, entry, place) || !entry.IsDirectory())
		return Fail(DOSERR_PathNotFound);
	// The cluster number comes from the image, so it is checked before DirectoryEmpty follows it.
	if (!volume->ValidCluster(entry.first_cluster) || !volume->DirectoryEmpty(entry.first_cluster))
		return Fail(DOSERR_AccessDenied);
	return RemoveEntry(entry, place);
}

bool FatImageDrive::DirExists(const std::string& name)
{
	volume->Refresh();
	uint32_t cluster = 0;
	// An empty name resolves to the root and so exists.
	return ResolveDirectory(name, cluster);
}

bool FatImageDrive::FirstEntry(const std::string& directory, const DOS_FindData& data, bool fcb_search)
{
	volume->Refresh();
	uint8_t search_attributes = 0;
	char pattern[13];
	data.GetSearchParams(search_attributes, pattern);
	const std::string& label = volume->Label();
	// A search for the volume attribute alone returns just the label, whatever the directory or
	// pattern, and NextEntry then ends it.
	if (search_attributes == FAT_AttrVolume) {
		if (label.empty()) return Fail(DOSERR_NoMoreFiles);
		data.SetResult(label.c_str(), 0, 0, 0, FAT_AttrVolume);
		return true;
	}
	uint32_t cluster = 0;
	if (!ResolveDirectory(directory, cluster)) return Fail(DOSERR_PathNotFound);
	// The search state lives in the caller's find data, so NextEntry can go on without the path.
	data.SetWord(FindPositionWord, 0);
	data.SetWord(FindDirectoryWord, uint16_t(cluster));
	// In the root the label comes before the files. The position stays 0, so the next call starts
	// with the first directory entry.
	if ((search_attributes & FAT_AttrVolume) && cluster == 0 && !fcb_search && !label.empty() &&
	    DOS_WildcardMatch(label.c_str(), pattern)) {
		data.SetResult(label.c_str(), 0, 0, 0, FAT_AttrVolume);
		return true;
	}
	return ScanDirectory(data);
}

bool FatImageDrive::NextEntry(const DOS_FindData& data)
{
	volume->Refresh();
	uint8_t search_attributes = 0;
	char pattern[13];
	data.GetSearchParams(search_attributes, pattern);
	if (search_attributes == FAT_AttrVolume) return Fail(DOSERR_NoMoreFiles);
	return ScanDirectory(data);
}

bool FatImageDrive::ScanDirectory(const DOS_FindData& data)
{
	uint8_t search_attributes = 0;
	char pattern[13];
	data.GetSearchParams(search_attributes, pattern);
	// Both words are guest memory: a directory that is no cluster ends the search.
	const uint32_t directory = data.Word(FindDirectoryWord);
	if (directory != 0 && !volume->ValidCluster(directory)) return Fail(DOSERR_NoMoreFiles);
	uint8_t buffer[FAT_SectorSize];
	uint32_t loaded = 0;
	bool have = false;
	// A stored position of 0xFFFF means finished: the loop body does not run and the search ends
	// again.
	for (uint32_t index = data.Word(FindPositionWord); index < 0xFFFF; ++index) {
		uint32_t sector = 0;
		if (!volume->EntrySector(directory, index, sector)) break;
		// Neighbouring entries share a sector, so it is read only when the sector number changes;
		// `have` covers the first pass, when `loaded` holds no real number.
		if (!have || sector != loaded) {
			if (!volume->ReadSector(sector, buffer)) break;
			loaded = sector;
			have = true;
		}
		const uint8_t* raw = buffer + (index % FAT_EntriesPerSector) * FAT_EntrySize;
		// A zero first byte marks the end of the used entries, while a deleted one is only
		// skipped.
		if (raw[0] == 0) break;
		if (raw[0] == FAT_EntryDeleted || (raw[0x0B] & FAT_AttrVolume)) continue;
		// Hidden, system and directory entries show only when asked for. A hidden directory (0x12)
		// searched with 0x10 leaves bit 0x02 and is skipped.
		if (raw[0x0B] & (FAT_AttrHidden | FAT_AttrSystem | FAT_AttrDirectory) & ~search_attributes) continue;
		FatDirEntry entry;
		entry.Decode(raw);
		const std::string name = entry.DisplayName();
		if (!DOS_WildcardMatch(name.c_str(), pattern)) continue;
		// Stores the entry after this one, so the next call does not return the same name again.
		data.SetWord(FindPositionWord, uint16_t(index + 1));
		data.SetResult(name.c_str(), entry.size, entry.write_date, entry.write_time, entry.attribute);
		return true;
	}
	data.SetWord(FindPositionWord, 0xFFFF);
	return Fail(DOSERR_NoMoreFiles);
}

bool FatImageDrive::GetEntryAttributes(const std::string& name, uint16_t& attributes)
{
	volume->Refresh();
	attributes = 0;
	FatDirEntry entry;
	FatEntryPlace place;
	if (!FindPath(name, entry, place)) return false;
	attributes = entry.attribute;
	return true;
}

bool FatImageDrive::SetEntryAttributes(const std::string& name, uint16_t attributes)
{
	volume->Refresh();
	FatDirEntry entry;
	FatEntryPlace place;
	if (!FindPath(name, entry, place)) return false;
	if (entry.attribute & FAT_AttrVolume) return Fail(DOSERR_AccessDenied);
	// The directory bit comes from the entry and the rest from the caller, so a directory stays a
	// directory.
	entry.attribute = uint8_t((entry.attribute & FAT_AttrDirectory) | (attributes & KeptAttributes));
	return volume->WriteEntry(place, entry) || Fail(DOSERR_AccessDenied);
}

// True when `directory` is `top` or lies below it. Moving A into A\B starts at B, climbs to A and
// finds it, so the move is refused.
bool FatImageDrive::InSubtree(uint32_t directory, uint32_t top)
{
	// Climb through the ".." entries; the bound stops a loop on a damaged image.
	for (uint32_t steps = 0; directory != 0 && steps <= volume->ClusterCount(); ++steps) {
		if (directory == top) return true;
		FatDirEntry parent;
		uint8_t first = 0;
		if (!volume->ReadEntry({directory, 1}, parent, first) || parent.name[0] != '.' || parent.name[1] != '.')
			return true; // no way up: refuse rather than risk a cycle
		directory = parent.first_cluster;
	}
	// Reaching 0 means the root was found without meeting `top`. A nonzero cluster here means the
	// step bound ran out, which counts as inside.
	return directory != 0;
}

bool FatImageDrive::RenameEntry(const std::string& old_name, const std::string& new_name)
{
	volume->Refresh();
	FatDirEntry entry;
	FatEntryPlace place;
	if (!FindPath(old_name, entry, place)) return false;
	if ((entry.attribute & FAT_AttrVolume) || IsDotName(entry.name)) return Fail(DOSERR_AccessDenied);
	uint32_t target = 0;
	uint8_t target_name[11];
	if (!ResolveParent(new_name, target, target_name)) return false;
	if (IsDotName(target_name)) return Fail(DOSERR_AccessDenied);
	// Renaming to the same name succeeds without a write. The test has to come before the search
	// for an existing target, which would find the entry itself.
	if (target == place.directory && std::memcmp(entry.name, target_name, 11) == 0) return true;
	FatDirEntry existing;
	FatEntryPlace existing_place;
	if (volume->FindEntry(target, target_name, existing, existing_place)) return Fail(DOSERR_AccessDenied);
	const bool moves_directory = entry.IsDirectory() && target != place.directory;
	if (moves_directory && InSubtree(target, entry.first_cluster)) return Fail(DOSERR_AccessDenied);

	FatDirEntry renamed = entry;
	std::memcpy(renamed.name, target_name, 11);
	bool ok = false;
	if (target == place.directory) {
		// Same slot, so open files keep their entry; the old long name goes with the delete.
		ok = volume->DeleteEntry(place) && volume->WriteEntry(place, renamed);
	} else {
		// The old entry goes first, so a kill between the two writes leaves the chain as lost
		// clusters, never owned by two entries; when the new one cannot be written, the old
		// one comes back.
		FatEntryPlace new_place;
		ok = volume->DeleteEntry(place);
		if (ok && !volume->AddEntry(target, renamed, new_place)) {
			// Puts the original entry back in its old slot, so the file keeps its old name.
			volume->WriteEntry(place, entry);
			ok = false;
		}
		if (ok) {
			// Open handles must follow the entry, since UpdateEntry writes to the place kept in
			// the shared record.
			if (std::shared_ptr<FatOpenEntry> open = volume->FindOpen(place)) open->place = new_place;
		}
		// A moved directory's ".." still names the old parent; InSubtree and path walks depend on
		// it, so it is pointed at the new one.
		if (ok && moves_directory && volume->ValidCluster(entry.first_cluster)) {
			FatDirEntry dots;
			uint8_t first = 0;
			if (volume->ReadEntry({entry.first_cluster, 1}, dots, first) && dots.name[0] == '.' && dots.name[1] == '.') {
				dots.first_cluster = uint16_t(target);
				ok = volume->WriteEntry({entry.first_cluster, 1}, dots);
			}
		}
	}
	volume->Flush();
	return ok || Fail(DOSERR_AccessDenied);
}

bool FatImageDrive::GetAllocationInfo(uint16_t& bytes_per_sector, uint8_t& sectors_per_cluster,
                                      uint16_t& total_clusters, uint16_t& free_clusters)
{
	volume->Refresh();
	bytes_per_sector = uint16_t(FAT_SectorSize);
	sectors_per_cluster = uint8_t(volume->SectorsPerCluster());
	total_clusters = uint16_t(volume->ClusterCount());
	free_clusters = uint16_t(volume->FreeClusters());
	return true;
}

namespace {

// The drive kind of a floppy by its geometry, as the BIOS names the drive types.
uint8_t FloppyDeviceType(uint32_t cylinders, uint32_t sectors)
{
	if (cylinders <= 40) return 0x00; // 160-400 KB: a 360 KB drive
	// Checked from the highest sector count down: 80 cylinders with 18 sectors give 0x07, and with
	// 9 they fall through to 0x02.
	if (sectors >= 36) return 0x09;
	if (sectors >= 18) return 0x07;
	if (sectors >= 15) return 0x01;
	return 0x02;
}

} // namespace

bool FatImageDrive::GetDriveParameters(DOS_DriveParameters& parameters)
{
	uint8_t sector[FAT_SectorSize];
	if (!volume->ReadSector(volume->PartitionOffset(), sector)) return Fail(DOSERR_AccessDenied);
	// The parameter block is copied as it stands in the boot sector, from offset 0x0B.
	std::memcpy(parameters.bpb, sector + 0x0B, DOS_DriveParameters::BpbSize);
	uint32_t heads, cylinders, sectors, size;
	volume->Image().QueryGeometry(heads, cylinders, sectors, size);
	parameters.device_type = volume->Image().IsHardDisk() ? 0x05 : FloppyDeviceType(cylinders, sectors);
	parameters.cylinders = uint16_t(std::min<uint32_t>(cylinders, 0xFFFF));
	return true;
}

bool FatImageDrive::HasFile(const std::string& name)
{
	volume->Refresh();
	FatDirEntry entry;
	FatEntryPlace place;
	// Directories and labels do not count as files. A miss also leaves the DOS error code that
	// FindPath set.
	return FindPath(name, entry, place) && !(entry.attribute & (FAT_AttrDirectory | FAT_AttrVolume));
}

bool FatImageDrive::StatFile(const std::string& name, DOS_FileStat& stat)
{
	volume->Refresh();
	FatDirEntry entry;
	FatEntryPlace place;
	if (!FindPath(name, entry, place)) return false;
	stat.size = entry.size;
	stat.time = entry.write_time;
	stat.date = entry.write_date;
	stat.attribute = entry.attribute;
	return true;
}

bool FatImageDrive::ReadAbsoluteSectors(uint32_t first, uint16_t count, uint32_t linear)
{
	// Added in 64 bits, so a start sector near the top of the range cannot wrap round to a small
	// sum. Sector numbers count from the start of the partition.
	if (uint64_t(first) + count > volume->TotalSectors()) return false;
	uint8_t buffer[FAT_SectorSize];
	for (uint32_t i = 0; i < count; ++i) {
		// On a failure the sectors before this one are already in guest memory.
		if (!volume->ReadSector(volume->PartitionOffset() + first + i, buffer)) return false;
		MEM_CopyFromHost(linear + i * FAT_SectorSize, buffer, FAT_SectorSize);
	}
	return true;
}

bool FatImageDrive::WriteAbsoluteSectors(uint32_t first, uint16_t count, uint32_t linear)
{
	if (uint64_t(first) + count > volume->TotalSectors()) return false;
	uint8_t buffer[FAT_SectorSize];
	for (uint32_t i = 0; i < count; ++i) {
		MEM_CopyToHost(linear + i * FAT_SectorSize, buffer, FAT_SectorSize);
		// Straight to the image: the write count tells the volume to read its FAT again.
		if (volume->Image().WriteLba(volume->PartitionOffset() + first + i, buffer) != DISK_Ok) return false;
	}
	return true;
}

// ---- open files ----

FatFile::FatFile(std::shared_ptr<FatVolume> fat_volume, const FatDirEntry& entry, const FatEntryPlace& entry_place,
                 uint32_t mode)
    : volume(std::move(fat_volume)), record(volume->OpenEntry(entry_place, entry))
{
	open = true;
	open_mode = mode;
	// The shared record is the current size for all handles on the file, so it is used in place of
	// the entry's.
	size = record->size;
	time = entry.write_time;
	date = entry.write_date;
	attributes = entry.attribute;
}

// Finds the cluster holding a byte offset: with 2048-byte clusters, offset 5000 is in cluster
// index 2 of the chain. Chains link forwards only, so the cached position helps only at or before
// the wanted index, and only while the volume's generation is unchanged. A failed walk leaves the
// cache as it was.
bool FatFile::ClusterOf(uint32_t offset, uint32_t& cluster)
{
	FatOpenEntry& r = *record;
	const uint32_t index = offset / volume->ClusterBytes();
	uint32_t from = 0, start = r.first_cluster;
	if (r.cached_cluster != 0 && r.cached_generation == volume->Generation() && r.cached_index <= index) {
		from = r.cached_index;
		start = r.cached_cluster;
	}
	if (!volume->WalkChain(start, index - from, cluster)) return false;
	r.cached_index = index;
	r.cached_cluster = cluster;
	r.cached_generation = volume->Generation();
	return true;
}

// Copies in the direction of whichever pointer is set and returns the bytes moved, fewer when the
// chain ends or a sector fails. Position and size are left to the caller, and clusters must
// already be reserved. With 512-byte sectors, 1100 bytes from offset 500 go as 12 bytes, two whole
// sectors and 64 bytes.
uint32_t FatFile::Transfer(uint32_t offset, uint8_t* read_into, const uint8_t* write_from, uint32_t count)
{
	uint8_t buffer[FAT_SectorSize];
	uint32_t done = 0;
	while (done < count) {
		uint32_t cluster = 0;
		if (!ClusterOf(offset, cluster)) break;
		const uint32_t in_cluster = offset % volume->ClusterBytes();
		uint32_t sector = volume->ClusterSector(cluster) + in_cluster / FAT_SectorSize;
		const uint32_t in_sector = offset % FAT_SectorSize;
		if (in_sector == 0 && count - done >= FAT_SectorSize) {
			// Whole sectors up to the end of the cluster go straight between image and caller.
			uint32_t run = std::min((count - done) / FAT_SectorSize,
			                        volume->SectorsPerCluster() - in_cluster / FAT_SectorSize);
			for (; run > 0; --run, ++sector) {
				const bool ok = read_into ? volume->ReadSector(sector, read_into + done)
				                          : volume->WriteSector(sector, write_from + done);
				if (!ok) return done;
				done += FAT_SectorSize;
				offset += FAT_SectorSize;
			}
			continue;
		}
		const uint32_t piece = std::min(count - done, FAT_SectorSize - in_sector);
		// Read first even when writing, so that the bytes around the piece keep their values.
		if (!volume->ReadSector(sector, buffer)) break;
		if (read_into) {
			std::memcpy(read_into + done, buffer + in_sector, piece);
		} else {
			std::memcpy(buffer + in_sector, write_from + done, piece);
			if (!volume->WriteSector(sector, buffer)) break;
		}
		done += piece;
		offset += piece;
	}
	return done;
}

bool FatFile::ReadBytes(uint8_t* data, uint16_t& count)
{
	volume->Refresh();
	// Another handle may have changed the size since the last call.
	size = record->size;
	// Reading at or past the end is a success with a count of zero.
	if (position >= size) {
		count = 0;
		return true;
	}
	const uint32_t wanted = std::min<uint32_t>(count, size - position);
	const uint32_t got = Transfer(position, data, nullptr, wanted);
	position += got;
	count = uint16_t(got);
	// A chain shorter than the size (damage) ends the data with an error.
	return got > 0 || Fail(DOSERR_AccessDenied);
}

bool FatFile::Reserve(uint32_t length)
{
	const uint32_t cluster_bytes = volume->ClusterBytes();
	// Rounds up: 5000 bytes in 2048-byte clusters need 3. The sum is 64-bit, as a length near 4 GB
	// would overflow.
	const uint32_t needed = uint32_t((uint64_t(length) + cluster_bytes - 1) / cluster_bytes);
	if (needed == 0) return true;
	FatOpenEntry& r = *record;
	if (r.first_cluster == 0) {
		r.first_cluster = volume->AllocateCluster(0);
		if (r.first_cluster == 0) return false;
		// The entry must be rewritten to name the new first cluster.
		modified = true;
	}
	uint32_t last = 0;
	// The chain is already long enough, and the lookup has cached its last needed cluster.
	if (ClusterOf((needed - 1) * cluster_bytes, last)) return true;
	// Find the chain's end; a damaged chain does not grow.
	uint32_t index = r.cached_cluster != 0 && r.cached_generation == volume->Generation() ? r.cached_index : 0;
	last = index == 0 ? r.first_cluster : r.cached_cluster;
	if (!volume->ValidCluster(last)) return false;
	// Bounded by the cluster count, so a chain that loops cannot hang the walk.
	for (uint32_t steps = 0; steps < volume->ClusterCount(); ++steps) {
		uint32_t next = 0;
		const FatLink link = volume->NextCluster(last, next);
		if (link == FatLink::Damaged) return false;
		if (link == FatLink::End) break;
		last = next;
		++index;
	}
	// `index` is that of the chain's last cluster, so with 3 needed and `index` 0, two are added.
	// If the volume fills up, those already linked stay.
	for (; index + 1 < needed; ++index) {
		last = volume->AllocateCluster(last);
		if (last == 0) return false;
	}
	return true;
}

// Shortens the file to `length`: the cluster holding its last byte becomes the end of the chain,
// or the whole chain goes when nothing is left.
void FatFile::Cut(uint32_t length)
{
	uint32_t last = 0;
	if (length == 0) {
		volume->FreeChain(record->first_cluster);
		record->first_cluster = 0;
	} else if (ClusterOf(length - 1, last)) {
		volume->CutChainAfter(last);
	}
	// The cached cluster may be among those just freed.
	record->cached_cluster = 0;
	record->size = size = length;
	modified = true;
}

bool FatFile::WriteBytes(const uint8_t* data, uint16_t& count)
{
	if (!Writable()) return Fail(DOSERR_AccessDenied);
	volume->Refresh();
	size = record->size;
	// Limited to the largest 32-bit offset, which shortens a write that would run past it.
	const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(position) + count, 0xFFFFFFFFu));
	// A write of zero bytes inside the file cuts it off at the position; past the end it extends
	// the file with zeros up to there.
	if (count == 0 && position < size) {
		Cut(position);
	} else {
		// The result is not needed: when space runs out, Transfer stops where the chain ends and
		// the count comes out short.
		Reserve(end);
		// A gap left by a seek past the end reads as zeros.
		static const uint8_t zeros[4096] = {};
		while (size < position) {
			const uint32_t piece = std::min<uint32_t>(position - size, sizeof(zeros));
			const uint32_t put = Transfer(size, nullptr, zeros, piece);
			size += put;
			modified = true;
			if (put < piece) break;
		}
		uint32_t put = 0;
		// Skipped when the gap could not be filled, which leaves the count at zero.
		if (size >= position) put = Transfer(position, nullptr, data, end - position);
		position += put;
		size = std::max(size, position);
		record->size = size;
		if (put > 0) modified = true;
		// A full volume shows as a smaller count and not as an error; the return value depends on
		// the commit alone.
		count = uint16_t(put);
	}
	return Commit() || Fail(DOSERR_AccessDenied);
}

bool FatFile::SeekTo(uint32_t& new_position, uint32_t origin)
{
	// Origins 1 and 2 take the offset as signed, origin 0 as unsigned.
	const int64_t offset = int32_t(new_position);
	int64_t target = 0;
	switch (origin) {
	case 0: target = int64_t(new_position); break;
	case 1: target = int64_t(position) + offset; break;
	case 2: target = int64_t(record->size) + offset; break;
	default: return Fail(DOSERR_FunctionNumberInvalid);
	}
	// Seeking back 200 from position 100 gives 0. A position past the end is allowed and does not
	// change the size; a later write fills the gap.
	position = uint32_t(std::max<int64_t>(0, std::min<int64_t>(target, 0xFFFFFFFFll)));
	new_position = position;
	return true;
}

bool FatFile::UpdateEntry()
{
	if (!modified) return true;
	if (record->deleted) return false;
	FatDirEntry entry;
	uint8_t first = 0;
	const FatEntryPlace& place = record->place;
	// The entry is read again so that attributes changed since the open survive, and a free or
	// deleted slot is not written.
	if (!volume->ReadEntry(place, entry, first) || first == 0 || first == FAT_EntryDeleted) return false;
	entry.size = record->size;
	entry.first_cluster = uint16_t(record->first_cluster);
	entry.write_time = time;
	entry.write_date = date;
	entry.attribute = uint8_t(entry.attribute | FAT_AttrArchive);
	return volume->WriteEntry(place, entry);
}

bool FatFile::Commit()
{
	// New chain links go out first, then the entry that relies on them, and freed clusters last,
	// so the entry on the image does not name clusters already given up. Each step runs even if an
	// earlier one failed.
	const bool grown = volume->FlushGrowth();
	const bool entry = UpdateEntry();
	const bool released = volume->Flush(FatStage::Release);
	return grown && entry && released;
}

bool FatFile::CloseStream()
{
	// A changed file gets the closing time unless SetTimestamp has already given it one.
	if (modified && !timestamp_set) FAT_CurrentTimestamp(time, date);
	Commit();
	modified = false;
	open = false;
	return true;
}

bool FatFile::SetTimestamp(uint16_t new_time, uint16_t new_date)
{
	time = new_time;
	date = new_date;
	timestamp_set = true;
	// Makes UpdateEntry write the entry even when no data changed.
	modified = true;
	return Commit() || Fail(DOSERR_AccessDenied);
}

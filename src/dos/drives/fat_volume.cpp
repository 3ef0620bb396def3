#include "dos/drives/fat_volume.h"

#include <algorithm>
#include <cstring>

#include "frame/support.h"

namespace {

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return uint32_t(Get16(p)) | (uint32_t(Get16(p + 2)) << 16); }
void Put16(uint8_t* p, uint16_t v)
{
	p[0] = uint8_t(v);
	p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
	Put16(p, uint16_t(v));
	Put16(p + 2, uint16_t(v >> 16));
}

bool HasSignature(const uint8_t* sector) { return sector[0x1FE] == 0x55 && sector[0x1FF] == 0xAA; }

bool PowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

} // namespace

// ---- directory entries ----

void FatDirEntry::Decode(const uint8_t* raw)
{
	std::memcpy(name, raw, 11);
	attribute = raw[0x0B];
	create_time = Get16(raw + 0x0E);
	create_date = Get16(raw + 0x10);
	write_time = Get16(raw + 0x16);
	write_date = Get16(raw + 0x18);
	first_cluster = Get16(raw + 0x1A);
	size = Get32(raw + 0x1C);
}

void FatDirEntry::Encode(uint8_t* raw) const
{
	std::memcpy(raw, name, 11);
	raw[0x0B] = attribute;
	Put16(raw + 0x0E, create_time);
	Put16(raw + 0x10, create_date);
	Put16(raw + 0x16, write_time);
	Put16(raw + 0x18, write_date);
	Put16(raw + 0x1A, first_cluster);
	Put32(raw + 0x1C, size);
}

std::string FatDirEntry::DisplayName() const
{
	std::string text(reinterpret_cast<const char*>(name), 8);
	text.erase(text.find_last_not_of(' ') + 1);
	if (!text.empty() && text[0] == 0x05) text[0] = char(0xE5); // a real E5h first character
	std::string extension(reinterpret_cast<const char*>(name + 8), 3);
	extension.erase(extension.find_last_not_of(' ') + 1);
	if (!extension.empty()) text += "." + extension;
	return text;
}

bool FAT_ToDirName(const std::string& component, uint8_t name[11])
{
	std::memset(name, ' ', 11);
	if (component == "." || component == "..") {
		std::memcpy(name, component.data(), component.size());
		return true;
	}
	const size_t dot = component.find('.');
	const std::string base = component.substr(0, dot);
	const std::string extension = dot == std::string::npos ? std::string() : component.substr(dot + 1);
	if (base.empty() || base.size() > 8 || extension.size() > 3 || extension.find('.') != std::string::npos)
		return false;
	for (char c : component)
		if (uint8_t(c) < 0x20 || std::strchr("\"*+,/:;<=>?[\\]|", c)) return false;
	std::memcpy(name, base.data(), base.size());
	std::memcpy(name + 8, extension.data(), extension.size());
	return true;
}

// ---- mounting ----

std::shared_ptr<FatVolume> FatVolume::Mount(std::shared_ptr<DiskImage> disk, std::string& error)
{
	const std::string& file = disk->Name();
	auto fail = [&](const std::string& why) {
		error = file + ": " + why;
		return std::shared_ptr<FatVolume>();
	};
	if (disk->SectorSize() != FAT_SectorSize) return fail("the disk's sector size is not 512 bytes");
	if (!disk->GeometryKnown()) return fail("the disk geometry is unknown");
	const uint64_t image_sectors = std::min<uint64_t>(disk->TotalSectors(), disk->SizeAtOpen() / FAT_SectorSize);
	if (image_sectors == 0) return fail("the image is shorter than one sector");

	std::shared_ptr<FatVolume> volume(new FatVolume());
	volume->image = disk;
	uint8_t sector[FAT_SectorSize];
	if (disk->IsHardDisk()) {
		if (disk->ReadLba(0, sector) != DISK_Ok) return fail("the partition table cannot be read");
		if (!HasSignature(sector)) LOG_Message("%s: possibly invalid partition table", file.c_str());
		volume->partition_offset = 63;
		bool found = false;
		for (int i = 0; i < 4 && !found; ++i) {
			const uint8_t* part = sector + 0x1BE + 16 * i;
			const uint32_t start = Get32(part + 8), length = Get32(part + 12);
			if (length == 0) continue;
			if (start == 0 || uint64_t(start) + length > image_sectors)
				return fail("partition " + std::to_string(i) + " lies beyond the end of the image");
			volume->partition_offset = start;
			found = true;
			LOG_Message("%s: using partition %d, skipping %u sectors", file.c_str(), i, unsigned(start));
		}
		if (!found) LOG_Message("%s: no partition in use; the volume is read from sector 63", file.c_str());
	}
	if (volume->partition_offset >= image_sectors) return fail("the volume starts beyond the end of the image");
	if (disk->ReadLba(volume->partition_offset, sector) != DISK_Ok) return fail("the boot sector cannot be read");
	if (!HasSignature(sector)) LOG_Message("%s: the boot sector has no 55h AAh signature", file.c_str());

	const uint32_t bytes_per_sector = Get16(sector + 0x0B);
	if (bytes_per_sector != FAT_SectorSize)
		return fail("bytes per sector is " + std::to_string(bytes_per_sector) + ", not 512");
	volume->sectors_per_cluster = sector[0x0D];
	if (!PowerOfTwo(volume->sectors_per_cluster))
		return fail("sectors per cluster " + std::to_string(volume->sectors_per_cluster) + " is not a power of two");
	volume->reserved_sectors = Get16(sector + 0x0E);
	if (volume->reserved_sectors == 0) return fail("reserved sectors is 0");
	volume->fat_count = sector[0x10];
	if (volume->fat_count < 1 || volume->fat_count > 2)
		return fail("number of FATs " + std::to_string(volume->fat_count) + " is not 1 or 2");
	volume->root_entries = Get16(sector + 0x11);
	volume->total_sectors = Get16(sector + 0x13);
	if (volume->total_sectors == 0) volume->total_sectors = Get32(sector + 0x20);
	volume->media_byte = sector[0x15];
	volume->sectors_per_fat = Get16(sector + 0x16);
	if (volume->sectors_per_fat == 0) return fail("sectors per FAT is 0 (FAT32 is not supported)");

	volume->root_sectors = (volume->root_entries * FAT_EntrySize + FAT_SectorSize - 1) / FAT_SectorSize;
	const uint64_t system_sectors =
	    uint64_t(volume->reserved_sectors) + uint64_t(volume->fat_count) * volume->sectors_per_fat + volume->root_sectors;
	if (volume->total_sectors <= system_sectors)
		return fail("total sectors " + std::to_string(volume->total_sectors) + " leave no data area");
	if (uint64_t(volume->partition_offset) + volume->total_sectors > image_sectors)
		return fail("the volume is longer than the image");
	volume->cluster_count = uint32_t((volume->total_sectors - system_sectors) / volume->sectors_per_cluster);
	if (volume->cluster_count == 0) return fail("the data area holds no cluster");
	if (volume->cluster_count >= 65525)
		return fail(std::to_string(volume->cluster_count) + " clusters: FAT32 is not supported");
	volume->fat12 = volume->cluster_count < 4085;
	const uint64_t fat_bytes = volume->fat12 ? (uint64_t(volume->cluster_count + 2) * 3 + 1) / 2
	                                         : uint64_t(volume->cluster_count + 2) * 2;
	if (fat_bytes > uint64_t(volume->sectors_per_fat) * FAT_SectorSize)
		return fail("the FAT is too short for " + std::to_string(volume->cluster_count) + " clusters");

	volume->first_root_sector = volume->partition_offset + volume->reserved_sectors +
	                            volume->fat_count * volume->sectors_per_fat;
	volume->first_data_sector = volume->first_root_sector + volume->root_sectors;
	if (!volume->LoadFat()) return fail("the FAT cannot be read");

	// The label is the root's volume entry.
	for (uint32_t i = 0; i < volume->root_entries; ++i) {
		FatDirEntry entry;
		uint8_t first = 0;
		if (!volume->ReadEntry({0, i}, entry, first) || first == 0) break;
		if (first != FAT_EntryDeleted && (entry.attribute & FAT_AttrLongName) == FAT_AttrVolume) {
			volume->label = entry.DisplayName();
			volume->label.erase(std::remove(volume->label.begin(), volume->label.end(), '.'), volume->label.end());
			break;
		}
	}
	LOG_Message("%s: mounted FAT volume is FAT%d with %u clusters", file.c_str(), volume->fat12 ? 12 : 16,
	            unsigned(volume->cluster_count));
	return volume;
}

bool FatVolume::LoadFat()
{
	fat.assign(size_t(sectors_per_fat) * FAT_SectorSize + 1, 0);
	fat_dirty.assign(sectors_per_fat, false);
	seen_writes = image->WriteCount();
	const uint32_t first = partition_offset + reserved_sectors;
	for (uint32_t i = 0; i < sectors_per_fat; ++i)
		if (image->ReadLba(first + i, &fat[size_t(i) * FAT_SectorSize]) != DISK_Ok) return false;
	fat_on_image = fat;
	free_clusters = 0;
	for (uint32_t c = 2; c < cluster_count + 2; ++c)
		if (FatEntry(c) == 0) ++free_clusters;
	next_free = 2;
	++generation;
	return true;
}

void FatVolume::Refresh()
{
	if (image->WriteCount() == seen_writes) return;
	if (!LoadFat()) LOG_Message("%s: the FAT cannot be read again", image->Name().c_str());
}

bool FatVolume::InStage(FatStage stage, uint32_t on_image, uint32_t wanted) const
{
	const bool link = wanted != 0 && !IsEnd(wanted);
	switch (stage) {
	case FatStage::Allocate: return on_image == 0;
	case FatStage::Link: return on_image != 0 && link;
	default: return on_image != 0 && !link;
	}
}

bool FatVolume::Flush(FatStage stage)
{
	std::vector<bool> changed(sectors_per_fat, false);
	bool any = false;
	for (uint32_t i = 0; i < sectors_per_fat; ++i) {
		if (!fat_dirty[i]) continue;
		// The clusters whose entries touch sector i (a FAT12 entry may span two sectors).
		const uint64_t bytes = uint64_t(i) * FAT_SectorSize;
		const uint64_t low = std::max<uint64_t>(fat12 ? bytes * 2 / 3 : bytes / 2, 3) - 1;
		const uint64_t high = std::min<uint64_t>(
			fat12 ? (bytes + FAT_SectorSize) * 2 / 3 + 1 : (bytes + FAT_SectorSize) / 2, cluster_count + 2);
		for (uint64_t c = low; c < high; ++c) {
			const uint32_t cluster = uint32_t(c);
			const uint32_t wanted = EntryIn(fat, cluster), on_image = EntryIn(fat_on_image, cluster);
			if (wanted == on_image || !InStage(stage, on_image, wanted)) continue;
			const size_t offset = StoreIn(fat_on_image, cluster, wanted);
			changed[offset / FAT_SectorSize] = true;
			if (fat12 && (offset + 1) / FAT_SectorSize < sectors_per_fat) changed[(offset + 1) / FAT_SectorSize] = true;
			any = true;
		}
	}
	if (!any) return true;
	bool ok = true;
	const uint32_t first = partition_offset + reserved_sectors;
	for (uint32_t copy = 0; copy < fat_count; ++copy)
		for (uint32_t i = 0; i < sectors_per_fat; ++i)
			if (changed[i])
				ok = WriteSector(first + copy * sectors_per_fat + i, &fat_on_image[size_t(i) * FAT_SectorSize]) && ok;
	for (uint32_t i = 0; i < sectors_per_fat; ++i) {
		const size_t at = size_t(i) * FAT_SectorSize;
		fat_dirty[i] = std::memcmp(&fat[at], &fat_on_image[at], FAT_SectorSize) != 0;
	}
	return ok;
}

bool FatVolume::FlushGrowth()
{
	const bool allocated = Flush(FatStage::Allocate);
	return Flush(FatStage::Link) && allocated;
}

bool FatVolume::Flush()
{
	const bool grown = FlushGrowth();
	return Flush(FatStage::Release) && grown;
}

std::shared_ptr<FatOpenEntry> FatVolume::FindOpen(const FatEntryPlace& place)
{
	for (const std::weak_ptr<FatOpenEntry>& held : open_entries) {
		std::shared_ptr<FatOpenEntry> record = held.lock();
		if (record && !record->deleted && record->place.directory == place.directory &&
		    record->place.index == place.index)
			return record;
	}
	return nullptr;
}

std::shared_ptr<FatOpenEntry> FatVolume::OpenEntry(const FatEntryPlace& place, const FatDirEntry& entry)
{
	if (std::shared_ptr<FatOpenEntry> record = FindOpen(place)) return record;
	open_entries.erase(std::remove_if(open_entries.begin(), open_entries.end(),
	                                  [](const std::weak_ptr<FatOpenEntry>& held) { return held.expired(); }),
	                   open_entries.end());
	auto record = std::make_shared<FatOpenEntry>();
	record->place = place;
	record->first_cluster = entry.first_cluster;
	record->size = entry.size;
	open_entries.push_back(record);
	return record;
}

// ---- FAT entries and chains ----

uint32_t FatVolume::EntryIn(const std::vector<uint8_t>& table, uint32_t cluster) const
{
	if (fat12) {
		const size_t offset = cluster + cluster / 2;
		const uint32_t word = table[offset] | (table[offset + 1] << 8);
		return (cluster & 1) ? word >> 4 : word & 0xFFF;
	}
	return Get16(&table[size_t(cluster) * 2]);
}

size_t FatVolume::StoreIn(std::vector<uint8_t>& table, uint32_t cluster, uint32_t value) const
{
	if (fat12) {
		const size_t offset = cluster + cluster / 2;
		uint32_t word = table[offset] | (table[offset + 1] << 8);
		word = (cluster & 1) ? (word & 0x000F) | (value << 4) : (word & 0xF000) | (value & 0xFFF);
		table[offset] = uint8_t(word);
		table[offset + 1] = uint8_t(word >> 8);
		return offset;
	}
	const size_t offset = size_t(cluster) * 2;
	Put16(&table[offset], uint16_t(value));
	return offset;
}

void FatVolume::MarkDirty(size_t offset)
{
	fat_dirty[offset / FAT_SectorSize] = true;
	if (fat12 && (offset + 1) / FAT_SectorSize < sectors_per_fat) fat_dirty[(offset + 1) / FAT_SectorSize] = true;
}

void FatVolume::SetFatEntry(uint32_t cluster, uint32_t value)
{
	const uint32_t old = FatEntry(cluster);
	if (old == 0 && value != 0) --free_clusters;
	if (old != 0 && value == 0) {
		++free_clusters;
		next_free = std::min(next_free, cluster);
	}
	MarkDirty(StoreIn(fat, cluster, value));
}

FatLink FatVolume::NextCluster(uint32_t cluster, uint32_t& next) const
{
	next = FatEntry(cluster);
	if (IsEnd(next)) return FatLink::End;
	if (!ValidCluster(next)) {
		if (!damage_logged) {
			LOG_Message("%s: damaged cluster chain (cluster %u links to %u)", image->Name().c_str(), unsigned(cluster),
			            unsigned(next));
			const_cast<FatVolume*>(this)->damage_logged = true;
		}
		return FatLink::Damaged;
	}
	return FatLink::Next;
}

bool FatVolume::WalkChain(uint32_t first, uint32_t steps, uint32_t& cluster) const
{
	if (!ValidCluster(first) || steps >= cluster_count) return false;
	cluster = first;
	for (uint32_t i = 0; i < steps; ++i)
		if (NextCluster(cluster, cluster) != FatLink::Next) return false;
	return true;
}

uint32_t FatVolume::AllocateCluster(uint32_t previous)
{
	if (free_clusters == 0) return 0;
	for (uint32_t pass = 0; pass < 2; ++pass) {
		const uint32_t from = pass == 0 ? std::max<uint32_t>(next_free, 2) : 2;
		for (uint32_t c = from; c < cluster_count + 2; ++c) {
			if (FatEntry(c) != 0) continue;
			SetFatEntry(c, EndMarker());
			if (previous != 0) SetFatEntry(previous, c);
			next_free = c + 1;
			return c;
		}
	}
	return 0;
}

void FatVolume::FreeChain(uint32_t first)
{
	uint32_t cluster = first;
	for (uint32_t i = 0; i < cluster_count && ValidCluster(cluster); ++i) {
		if (FatEntry(cluster) == 0) break; // already free: a loop or a crossed chain
		uint32_t next = 0;
		const FatLink link = NextCluster(cluster, next);
		SetFatEntry(cluster, 0);
		if (link != FatLink::Next) break;
		cluster = next;
	}
}

void FatVolume::CutChainAfter(uint32_t cluster)
{
	uint32_t next = 0;
	if (NextCluster(cluster, next) == FatLink::Next) FreeChain(next);
	SetFatEntry(cluster, EndMarker());
}

// ---- sectors ----

bool FatVolume::ReadSector(uint32_t sector, uint8_t* buffer) { return image->ReadLba(sector, buffer) == DISK_Ok; }

bool FatVolume::WriteSector(uint32_t sector, const uint8_t* buffer)
{
	const bool current = image->WriteCount() == seen_writes;
	const bool ok = image->WriteLba(sector, buffer) == DISK_Ok;
	if (current) seen_writes = image->WriteCount();
	return ok;
}

bool FatVolume::ZeroCluster(uint32_t cluster)
{
	static const uint8_t zeros[FAT_SectorSize] = {};
	bool ok = true;
	for (uint32_t i = 0; i < sectors_per_cluster; ++i) ok = WriteSector(ClusterSector(cluster) + i, zeros) && ok;
	return ok;
}

// ---- directories ----

bool FatVolume::EntrySector(uint32_t directory, uint32_t index, uint32_t& sector) const
{
	if (directory == 0) {
		if (index >= root_entries) return false;
		sector = first_root_sector + index / FAT_EntriesPerSector;
		return true;
	}
	const uint32_t per_cluster = FAT_EntriesPerSector * sectors_per_cluster;
	uint32_t cluster = 0;
	if (!WalkChain(directory, index / per_cluster, cluster)) return false;
	sector = ClusterSector(cluster) + (index % per_cluster) / FAT_EntriesPerSector;
	return true;
}

bool FatVolume::ReadEntry(const FatEntryPlace& place, FatDirEntry& entry, uint8_t& first_byte)
{
	uint32_t sector = 0;
	uint8_t buffer[FAT_SectorSize];
	if (!EntrySector(place.directory, place.index, sector) || !ReadSector(sector, buffer)) return false;
	const uint8_t* raw = buffer + (place.index % FAT_EntriesPerSector) * FAT_EntrySize;
	first_byte = raw[0];
	entry.Decode(raw);
	return true;
}

bool FatVolume::WriteEntry(const FatEntryPlace& place, const FatDirEntry& entry)
{
	uint32_t sector = 0;
	uint8_t buffer[FAT_SectorSize];
	if (!EntrySector(place.directory, place.index, sector) || !ReadSector(sector, buffer)) return false;
	entry.Encode(buffer + (place.index % FAT_EntriesPerSector) * FAT_EntrySize);
	return WriteSector(sector, buffer);
}

bool FatVolume::DeleteEntry(const FatEntryPlace& place)
{
	FatDirEntry entry;
	uint8_t first = 0;
	if (!ReadEntry(place, entry, first)) return false;
	entry.name[0] = FAT_EntryDeleted;
	if (!WriteEntry(place, entry)) return false;
	for (uint32_t index = place.index; index-- > 0;) {
		if (!ReadEntry({place.directory, index}, entry, first) || first == FAT_EntryDeleted) break;
		if (entry.attribute != FAT_AttrLongName) break;
		entry.name[0] = FAT_EntryDeleted;
		WriteEntry({place.directory, index}, entry);
	}
	return true;
}

bool FatVolume::FindEntry(uint32_t directory, const uint8_t name[11], FatDirEntry& entry, FatEntryPlace& place)
{
	uint8_t buffer[FAT_SectorSize];
	uint32_t loaded = 0;
	bool have = false;
	for (uint32_t index = 0; index < 65536; ++index) {
		uint32_t sector = 0;
		if (!EntrySector(directory, index, sector)) return false;
		if (!have || sector != loaded) {
			if (!ReadSector(sector, buffer)) return false;
			loaded = sector;
			have = true;
		}
		const uint8_t* raw = buffer + (index % FAT_EntriesPerSector) * FAT_EntrySize;
		if (raw[0] == 0) return false;
		if (raw[0] == FAT_EntryDeleted || (raw[0x0B] & FAT_AttrVolume)) continue;
		entry.Decode(raw);
		if (std::memcmp(entry.name, name, 11) != 0) continue;
		place = {directory, index};
		return true;
	}
	return false;
}

bool FatVolume::AddEntry(uint32_t directory, const FatDirEntry& entry, FatEntryPlace& place)
{
	uint32_t last_cluster = directory;
	for (uint32_t index = 0; index < 65536; ++index) {
		uint32_t sector = 0;
		if (!EntrySector(directory, index, sector)) {
			if (directory == 0) return false; // the root never grows
			// The chain ends here: grow it by one zeroed cluster.
			const uint32_t per_cluster = FAT_EntriesPerSector * sectors_per_cluster;
			if (index % per_cluster != 0 || !WalkChain(directory, index / per_cluster - 1, last_cluster)) return false;
			uint32_t next = 0;
			if (NextCluster(last_cluster, next) != FatLink::End) return false;
			const uint32_t added = AllocateCluster(last_cluster);
			if (added == 0) return false;
			if (!ZeroCluster(added)) {
				CutChainAfter(last_cluster);
				return false;
			}
			place = {directory, index};
			return WriteEntry(place, entry);
		}
		FatDirEntry old;
		uint8_t first = 0;
		if (!ReadEntry({directory, index}, old, first)) return false;
		if (first == 0 || first == FAT_EntryDeleted) {
			place = {directory, index};
			return WriteEntry(place, entry);
		}
	}
	return false;
}

bool FatVolume::DirectoryEmpty(uint32_t directory)
{
	for (uint32_t index = 0; index < 65536; ++index) {
		FatDirEntry entry;
		uint8_t first = 0;
		if (!ReadEntry({directory, index}, entry, first) || first == 0) return true;
		if (first == FAT_EntryDeleted || entry.attribute == FAT_AttrLongName) continue;
		const bool dots = entry.name[0] == '.' && (entry.name[1] == ' ' || entry.name[1] == '.');
		if (!dots) return false;
	}
	return true;
}

// A FAT12/FAT16 volume inside a disk image: the checked boot-sector fields, the first FAT
// held in memory (changed sectors go to every copy at Flush, in an order that a kill at any
// write leaves at worst lost clusters), cluster chains, directory entries and the records of
// the open files. Every value read from the image is range-checked; chain walks are capped at the
// cluster count, so a damaged image ends a walk instead of looping or reaching outside.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bios/disk_image.h"

constexpr uint32_t FAT_SectorSize = 512;
constexpr uint32_t FAT_EntrySize = 32;
constexpr uint32_t FAT_EntriesPerSector = FAT_SectorSize / FAT_EntrySize;

constexpr uint8_t FAT_AttrReadOnly = 0x01;
constexpr uint8_t FAT_AttrHidden = 0x02;
constexpr uint8_t FAT_AttrSystem = 0x04;
constexpr uint8_t FAT_AttrVolume = 0x08;
constexpr uint8_t FAT_AttrDirectory = 0x10;
constexpr uint8_t FAT_AttrArchive = 0x20;
constexpr uint8_t FAT_AttrLongName = 0x0F;

constexpr uint8_t FAT_EntryDeleted = 0xE5;

// One 32-byte directory entry, decoded.
struct FatDirEntry {
	uint8_t name[11] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
	uint8_t attribute = 0;
	uint16_t create_time = 0, create_date = 0;
	uint16_t write_time = 0, write_date = 0;
	uint16_t first_cluster = 0;
	uint32_t size = 0;

	void Decode(const uint8_t* raw);
	// Stores the fields into `raw`, keeping the bytes this struct does not hold.
	void Encode(uint8_t* raw) const;
	bool IsDirectory() const { return (attribute & FAT_AttrDirectory) != 0; }
	// The name as DOS shows it: "NAME.EXT", "NAME" without an extension.
	std::string DisplayName() const;
};

// Where an entry lives: its directory (0 = root) and its index there.
struct FatEntryPlace {
	uint32_t directory = 0;
	uint32_t index = 0;
};

// How a chain walk step ended.
enum class FatLink { Next, End, Damaged };

// The FAT changes a flush writes, in the order a kill-safe update needs them: new clusters
// (free on the image so far) first, then the links that join them to chains, both before
// the directory entry that counts on them; after the entry, the releases (freed clusters,
// chains cut short).
enum class FatStage { Allocate, Link, Release };

// The one record of an open file's directory entry, shared by every handle on it: the
// entry's place (a move updates it), first cluster and size, and the last cluster found.
struct FatOpenEntry {
	FatEntryPlace place;
	uint32_t first_cluster = 0;
	uint32_t size = 0;
	bool deleted = false; // the entry went: the handles write no entry any more
	// The last cluster found: its index in the chain, valid for one FAT generation.
	uint32_t cached_index = 0, cached_cluster = 0, cached_generation = 0;
};

class FatVolume {
public:
	// The volume on `image` (the partition's first sector for a hard disk); null with a
	// message naming the image and the faulty field in `error` when it holds none we can use.
	static std::shared_ptr<FatVolume> Mount(std::shared_ptr<DiskImage> image, std::string& error);

	DiskImage& Image() { return *image; }
	const std::shared_ptr<DiskImage>& SharedImage() const { return image; }
	bool IsFat12() const { return fat12; }
	uint32_t ClusterCount() const { return cluster_count; }
	uint32_t FreeClusters() const { return free_clusters; }
	uint32_t SectorsPerCluster() const { return sectors_per_cluster; }
	uint32_t ClusterBytes() const { return sectors_per_cluster * FAT_SectorSize; }
	uint32_t TotalSectors() const { return total_sectors; }
	uint32_t PartitionOffset() const { return partition_offset; }
	uint32_t RootEntries() const { return root_entries; }
	uint8_t MediaByte() const { return media_byte; }
	const std::string& Label() const { return label; }
	// Changes whenever the cached FAT was read again, so holders of chain positions restart.
	uint32_t Generation() const { return generation; }

	// Reads the FAT again when another holder of the image wrote it since we last looked.
	void Refresh();
	// Writes the FAT changes of that stage to every copy (the first copy first).
	bool Flush(FatStage stage);
	// All three stages: for changes whose directory entry is already written or not involved.
	bool Flush();
	// Allocate and Link: the chains are on the image before an entry that counts on them.
	bool FlushGrowth();

	// The open-file record of the entry at `place` (made from `entry` when none is open).
	std::shared_ptr<FatOpenEntry> OpenEntry(const FatEntryPlace& place, const FatDirEntry& entry);
	// The open record of that place, or null.
	std::shared_ptr<FatOpenEntry> FindOpen(const FatEntryPlace& place);

	bool ValidCluster(uint32_t cluster) const { return cluster >= 2 && cluster < cluster_count + 2; }
	// The link after `cluster` (which must be valid).
	FatLink NextCluster(uint32_t cluster, uint32_t& next) const;
	// The cluster `steps` links after `first`; false at an end or damage.
	bool WalkChain(uint32_t first, uint32_t steps, uint32_t& cluster) const;
	// Takes a free cluster as the end of a chain, linked after `previous` (0 = new chain);
	// 0 when the disk is full.
	uint32_t AllocateCluster(uint32_t previous);
	// Frees the chain from `first` up to its end or the first damaged link.
	void FreeChain(uint32_t first);
	// Makes `cluster` the end of its chain and frees what followed it.
	void CutChainAfter(uint32_t cluster);
	// The image sector of a cluster's first sector.
	uint32_t ClusterSector(uint32_t cluster) const { return first_data_sector + (cluster - 2) * sectors_per_cluster; }

	// Sector I/O, relative to the image (not the partition).
	bool ReadSector(uint32_t sector, uint8_t* buffer);
	bool WriteSector(uint32_t sector, const uint8_t* buffer);
	bool ZeroCluster(uint32_t cluster);

	// The image sector holding entry `index` of a directory; false past its end.
	bool EntrySector(uint32_t directory, uint32_t index, uint32_t& sector) const;
	bool ReadEntry(const FatEntryPlace& place, FatDirEntry& entry, uint8_t& first_byte);
	bool WriteEntry(const FatEntryPlace& place, const FatDirEntry& entry);
	// Marks an entry deleted, with the long-name parts just before it.
	bool DeleteEntry(const FatEntryPlace& place);
	// Finds a live entry by its 11-byte name (volume labels and long-name parts skipped).
	bool FindEntry(uint32_t directory, const uint8_t name[11], FatDirEntry& entry, FatEntryPlace& place);
	// Stores a new entry in the first free slot; a subdirectory grows by a zeroed cluster.
	// False when the root is full or the disk is.
	bool AddEntry(uint32_t directory, const FatDirEntry& entry, FatEntryPlace& place);
	// Whether a directory holds entries other than "." and "..".
	bool DirectoryEmpty(uint32_t directory);

private:
	FatVolume() = default;
	bool LoadFat();
	uint32_t FatEntry(uint32_t cluster) const { return EntryIn(fat, cluster); }
	uint32_t EntryIn(const std::vector<uint8_t>& table, uint32_t cluster) const;
	// Stores the value; returns the byte offset of the entry in the table.
	size_t StoreIn(std::vector<uint8_t>& table, uint32_t cluster, uint32_t value) const;
	void SetFatEntry(uint32_t cluster, uint32_t value);
	bool InStage(FatStage stage, uint32_t on_image, uint32_t wanted) const;
	void MarkDirty(size_t offset);
	uint32_t EndMarker() const { return fat12 ? 0xFFF : 0xFFFF; }
	bool IsEnd(uint32_t value) const { return value >= (fat12 ? 0xFF8u : 0xFFF8u); }

	std::shared_ptr<DiskImage> image;
	bool fat12 = true;
	uint32_t partition_offset = 0;
	uint32_t sectors_per_cluster = 1;
	uint32_t reserved_sectors = 1;
	uint32_t fat_count = 2;
	uint32_t sectors_per_fat = 0;
	uint32_t root_entries = 0;
	uint32_t total_sectors = 0;
	uint32_t first_root_sector = 0, root_sectors = 0, first_data_sector = 0;
	uint32_t cluster_count = 0;
	uint32_t free_clusters = 0;
	uint32_t next_free = 2;
	uint8_t media_byte = 0xF8;
	std::string label;
	std::vector<uint8_t> fat;        // the first FAT, plus one spare byte for FAT12 pairs
	std::vector<uint8_t> fat_on_image; // the same as the image holds it
	std::vector<bool> fat_dirty;     // per FAT sector: differs from the image
	std::vector<std::weak_ptr<FatOpenEntry>> open_entries;
	uint32_t seen_writes = 0;        // the image's write count when our view was current
	uint32_t generation = 0;
	bool damage_logged = false;
};

// The 11-byte directory name of one path component; false when it cannot be one ("." and
// ".." are kept as such).
bool FAT_ToDirName(const std::string& component, uint8_t name[11]);

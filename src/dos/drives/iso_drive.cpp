/*
 * Reads an ISO 9660 image as a read-only DOS drive. Mount reads the primary volume descriptor for
 * the label and the root record, from which Lookup descends one path component at a time. Lookup
 * and the directory searches step through records with NextRecord, which takes sectors from a
 * small cache and parses them with ISO_ParseDirRecord. A search keeps its place in the caller's
 * find data rather than in the drive. Open files read through the shared image backend with a
 * sector buffer of their own.
 */
#include "dos/drives/iso_drive.h"

#include "dos/drives/mscdex_calls.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_tables.h"
#include "dos/drives/dir_cache.h"

namespace {

constexpr uint32_t SectorSize = CD_CookedSectorSize;
constexpr uint32_t PvdSector = 16;
constexpr uint32_t RecordHeaderSize = 33;
// Find-data dwords the drive keeps between calls: the directory's extent and the offset of
// the next record in it.
constexpr uint32_t FindExtentDword = 0x0D;
constexpr uint32_t FindOffsetDword = 0x11;
constexpr uint8_t AttrReadOnly = 0x01, AttrHidden = 0x02, AttrVolume = 0x08, AttrDirectory = 0x10,
                  AttrArchive = 0x20;

bool Fail(uint16_t code)
{
	DOS_SetErrorCode(code);
	return false;
}

// ISO 9660 stores these numbers in both byte orders, little-endian half first, so reading the
// first four bytes is enough.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Accepts both slashes and drops empty pieces: "\A//B\" gives "A" and "B", and "" or "\" gives no
// parts, which Lookup takes as the root.
std::vector<std::string> SplitPath(const std::string& path)
{
	std::vector<std::string> parts;
	size_t start = 0;
	while (start <= path.size()) {
		const size_t end = std::min(path.find_first_of("\\/", start), path.size());
		if (end > start) parts.push_back(path.substr(start, end - start));
		start = end + 1;
	}
	return parts;
}

std::string Upper(std::string text)
{
	for (char& c : text)
		if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
	return text;
}

} // namespace

// Returns the record's length so the caller can step over it, or 0 when no record can start here.
// A record that is well formed but not supported still returns its length, with `usable` left
// unset; callers must test both.
uint32_t ISO_ParseDirRecord(const uint8_t* data, uint32_t available, IsoDirRecord& record)
{
	if (available < RecordHeaderSize + 1) return 0;
	const uint32_t length = data[0];
	const uint32_t name_length = data[32];
	// Also catches the zero length byte that pads the end of a directory sector, and a record that
	// would run past the bytes given.
	if (length < RecordHeaderSize + 1 || length > available) return 0;
	record = IsoDirRecord();
	record.extent = Le32(data + 2);
	record.size = Le32(data + 10);
	const uint8_t* when = data + 18;
	// The image counts years from 1900 and DOS from 1980; adding 48 modulo 128 is the same as
	// subtracting 80. For 1 October 2002, year 102 becomes 150 % 128 = 22, and 22 * 512 + 10 * 32
	// + 1 = 0x2D41.
	record.date = uint16_t(((when[0] + 48) % 128) * 512 + (when[1] & 0x3F) * 32 + (when[2] & 0x1F));
	// DOS keeps seconds in steps of two, so an odd second is rounded down.
	record.time = uint16_t(when[3] * 2048 + (when[4] & 0x3F) * 32 + ((when[5] / 2) & 0x1F));
	record.hidden = (data[25] & 1) != 0;
	record.directory = (data[25] & 2) != 0;
	// Extended attributes and interleaving are not supported; such records are skipped.
	if (data[1] != 0 || data[26] != 0 || data[27] != 0) return length;
	// The name must lie within its own record, or it would be read from the bytes of the next one.
	if (name_length == 0 || RecordHeaderSize + name_length > length) return length;
	const char* name = reinterpret_cast<const char*>(data + RecordHeaderSize);
	// The directory itself and its parent are stored as one-byte names, 0 and 1, not as text.
	if (record.directory && name_length == 1 && (name[0] == 0 || name[0] == 1)) {
		record.name = name[0] == 0 ? "." : "..";
	} else {
		record.name.assign(name, name_length);
		if (!record.directory) {
			// Cuts the version suffix and then a dot left without an extension: "README.;1"
			// becomes "README", "A.TXT;1" becomes "A.TXT".
			record.name = record.name.substr(0, record.name.find(';'));
			if (!record.name.empty() && record.name.back() == '.') record.name.pop_back();
		}
		if (record.name.empty() || record.name.find('\0') != std::string::npos) return length;
	}
	// Reached only when the checks above have passed and the name is filled in.
	record.usable = true;
	return length;
}

// Checks lengths and dots only, not characters: "README" and "A.TXT" pass, while "LONGNAME1.TXT"
// (nine before the dot), "A.HTML" and "A.B.C" do not.
bool ISO_IsDosName(const std::string& name)
{
	if (name == "." || name == "..") return true;
	const size_t dot = name.find('.');
	const size_t base = std::min(dot, name.size());
	if (base == 0 || base > 8) return false;
	if (dot == std::string::npos) return true;
	const size_t extension = name.size() - dot - 1;
	return extension <= 3 && name.find('.', dot + 1) == std::string::npos;
}

IsoImageDrive::IsoImageDrive(std::shared_ptr<CdImageBackend> image_backend, uint8_t media_byte)
    : backend(std::move(image_backend)), cache(new CacheSlot[CacheSlots]), media(media_byte)
{
}

IsoImageDrive* IsoImageDrive::Mount(std::shared_ptr<CdImageBackend> backend, const std::string& path, uint8_t media,
                                    int& error)
{
	// Held by unique_ptr so a failed mount deletes the drive; release hands it to the caller on
	// success.
	std::unique_ptr<IsoImageDrive> drive(new IsoImageDrive(std::move(backend), media));
	if (!drive->ReadVolumeDescriptor()) {
		error = 6;
		return nullptr;
	}
	error = 0;
	drive->info_text = "isoDrive " + path;
	return drive.release();
}

bool IsoImageDrive::ReadVolumeDescriptor()
{
	const uint8_t* pvd = nullptr;
	if (!ReadCachedSector(PvdSector, pvd) || !CD_IsPrimaryVolumeDescriptor(pvd)) return false;
	// The root record is 34 bytes at 156; its length byte must say so.
	if (ISO_ParseDirRecord(pvd + 156, 34, root) == 0 || !root.usable || !root.directory) return false;
	// The parser named this record "."; the root has no name of its own.
	root.name.clear();
	// The volume name is a fixed field of 32 characters padded with spaces, so it is cut at a NUL
	// and trimmed before it becomes a label.
	std::string volume(reinterpret_cast<const char*>(pvd + 40), 32);
	volume = volume.substr(0, volume.find('\0'));
	while (!volume.empty() && volume.back() == ' ') volume.pop_back();
	label = DirCache::MakeLabel(volume);
	return true;
}

// Each sector has just one slot it can occupy. The returned pointer goes into that slot and holds
// only until another sector with the same remainder is read, so callers must copy what they keep.
bool IsoImageDrive::ReadCachedSector(uint32_t sector, const uint8_t*& data)
{
	CacheSlot& slot = cache[sector % CacheSlots];
	if (!slot.valid || slot.sector != sector) {
		// The read goes straight into the slot, so the old contents must not count as valid if it
		// fails halfway.
		slot.valid = false;
		if (!backend->ReadOneSector(slot.data, false, sector)) return false;
		slot.valid = true;
		slot.sector = sector;
	}
	data = slot.data;
	return true;
}

// Gives the next usable record at or after `offset` and leaves `offset` just past it, so the same
// value continues the scan. False means the end of the directory or a sector that could not be
// read.
bool IsoImageDrive::NextRecord(uint32_t extent, uint32_t size, uint32_t& offset, IsoDirRecord& record)
{
	while (offset < size) {
		const uint32_t in_sector = offset % SectorSize;
		const uint8_t* data = nullptr;
		// Done in 64 bits, since a damaged extent near the top of the range would otherwise wrap
		// to a low sector.
		if (uint64_t(extent) + offset / SectorSize > UINT32_MAX) return false;
		if (!ReadCachedSector(extent + offset / SectorSize, data)) return false;
		// Records do not cross sectors, so the parser sees only the rest of this one, or less
		// where the directory ends. At offset 2000 of a 4096-byte directory that is 48 bytes.
		const uint32_t available = std::min(SectorSize - in_sector, size - offset);
		const uint32_t length = ISO_ParseDirRecord(data + in_sector, available, record);
		if (length == 0) {
			// Padding or damage: the rest of this sector holds no records.
			offset = (offset - in_sector) + SectorSize;
			if (offset < in_sector) return false; // wrapped
			continue;
		}
		offset += length;
		if (record.usable) return true;
	}
	return false;
}

// The root's size is known from the volume descriptor. Any other extent must begin with a "."
// record that points back to itself, which proves it is a directory and supplies its size.
bool IsoImageDrive::DirectorySize(uint32_t extent, uint32_t& size)
{
	if (extent == root.extent) {
		size = root.size;
		return true;
	}
	IsoDirRecord self;
	uint32_t offset = 0;
	if (!NextRecord(extent, SectorSize, offset, self) || self.name != "." || self.extent != extent) return false;
	size = self.size;
	return true;
}

// Starts at the root and replaces `record` with each match, so an empty path yields the root.
// Names are compared without case, and ISO_IsDosName is not applied: a long name left out of
// listings can still be found here.
bool IsoImageDrive::Lookup(const std::string& path, IsoDirRecord& record)
{
	record = root;
	for (std::string part : SplitPath(path.substr(0, 255))) {
		// A file in the middle of a path has no entries to search.
		if (!record.directory) return false;
		if (part.size() > 1 && part.back() == '.') part.pop_back();
		const uint32_t extent = record.extent, size = record.size;
		uint32_t offset = 0;
		IsoDirRecord entry;
		bool found = false;
		while (NextRecord(extent, size, offset, entry)) {
			if (strcasecmp(entry.name.c_str(), part.c_str()) == 0) {
				found = true;
				break;
			}
		}
		if (!found) return false;
		record = entry;
	}
	return true;
}

bool IsoImageDrive::OpenFile(DOS_File*& file, const std::string& name, uint32_t mode)
{
	// The low bits hold the access mode, and only 0, reading, is possible on this medium.
	if ((mode & 3) != 0) return Fail(DOSERR_AccessDenied);
	IsoDirRecord record;
	if (!Lookup(name, record) || record.directory) return false;
	file = new IsoFile(backend, record, mode);
	file->AssignName(name);
	return true;
}

// The medium is read-only, so these calls refuse without looking at the path.
bool IsoImageDrive::CreateFile(DOS_File*&, const std::string&, uint16_t) { return Fail(DOSERR_AccessDenied); }
bool IsoImageDrive::DeleteFile(const std::string&) { return Fail(DOSERR_AccessDenied); }
bool IsoImageDrive::RemoveDirectory(const std::string&) { return Fail(DOSERR_AccessDenied); }
bool IsoImageDrive::CreateDirectory(const std::string&) { return Fail(DOSERR_AccessDenied); }
bool IsoImageDrive::RenameEntry(const std::string&, const std::string&) { return Fail(DOSERR_AccessDenied); }
bool IsoImageDrive::SetEntryAttributes(const std::string&, uint16_t) { return Fail(DOSERR_AccessDenied); }

bool IsoImageDrive::DirExists(const std::string& name)
{
	IsoDirRecord record;
	return Lookup(name, record) && record.directory;
}

bool IsoImageDrive::HasFile(const std::string& name)
{
	IsoDirRecord record;
	return Lookup(name, record) && !record.directory;
}

bool IsoImageDrive::GetEntryAttributes(const std::string& name, uint16_t& attributes)
{
	attributes = 0;
	IsoDirRecord record;
	if (!Lookup(name, record)) return false;
	attributes = record.directory ? AttrDirectory | AttrArchive | AttrReadOnly : AttrArchive | AttrReadOnly;
	return true;
}

bool IsoImageDrive::StatFile(const std::string& name, DOS_FileStat& stat)
{
	IsoDirRecord record;
	if (!Lookup(name, record)) return false;
	stat.size = record.size;
	stat.date = record.date;
	stat.time = record.time;
	stat.attribute = record.directory ? AttrDirectory | AttrArchive | AttrReadOnly : AttrArchive | AttrReadOnly;
	return true;
}

bool IsoImageDrive::GetAllocationInfo(uint16_t& bytes_per_sector, uint8_t& sectors_per_cluster,
                                      uint16_t& total_clusters, uint16_t& free_clusters)
{
	// Fixed figures that do not depend on the image: 2048 * 60000 = 122,880,000 bytes, none free.
	bytes_per_sector = 2048;
	sectors_per_cluster = 1;
	total_clusters = 60000;
	free_clusters = 0;
	return true;
}

bool IsoImageDrive::FirstEntry(const std::string& directory, const DOS_FindData& data, bool fcb_search)
{
	uint8_t search_attributes = 0;
	char pattern[13];
	data.GetSearchParams(search_attributes, pattern);
	// A search for the label alone returns it whatever the pattern says, and NextEntry then ends
	// the search.
	if (search_attributes == AttrVolume) {
		if (label.empty()) return Fail(DOSERR_NoMoreFiles);
		data.SetResult(label.c_str(), 0, 0, 0, AttrVolume);
		return true;
	}
	IsoDirRecord record;
	if (!Lookup(directory, record) || !record.directory) return Fail(DOSERR_PathNotFound);
	// Stored before the label is returned, so the NextEntry that follows starts at the first
	// record.
	data.SetDword(FindExtentDword, record.extent);
	data.SetDword(FindOffsetDword, 0);
	if ((search_attributes & AttrVolume) && directory.empty() && !fcb_search && !label.empty() &&
	    DOS_WildcardMatch(label.c_str(), pattern)) {
		data.SetResult(label.c_str(), 0, 0, 0, AttrVolume);
		return true;
	}
	return NextEntry(data);
}

bool IsoImageDrive::NextEntry(const DOS_FindData& data)
{
	uint8_t search_attributes = 0;
	char pattern[13];
	data.GetSearchParams(search_attributes, pattern);
	if (search_attributes == AttrVolume) return Fail(DOSERR_NoMoreFiles);
	// Both words are guest memory: an extent that holds no directory ends the search.
	const uint32_t extent = data.Dword(FindExtentDword);
	uint32_t offset = data.Dword(FindOffsetDword);
	uint32_t size = 0;
	// Looked up again on each call, because the find data keeps only the extent and the offset.
	if (!DirectorySize(extent, size)) return Fail(DOSERR_NoMoreFiles);
	IsoDirRecord record;
	while (NextRecord(extent, size, offset, record)) {
		uint8_t found = record.directory ? AttrDirectory : AttrArchive;
		if (record.hidden) found |= AttrHidden;
		// Hidden and directory entries appear only if the search asks for them: a hidden directory
		// is 0x12, and a search with 0x10 leaves bit 0x02 over and skips it. The archive bit is
		// outside the mask, so plain files always pass.
		if (found & 0x16 & ~search_attributes) continue;
		// Names that do not fit 8.3 (long names of extended images) stay out of listings.
		if (!ISO_IsDosName(record.name)) continue;
		const std::string name = Upper(record.name);
		if (!DOS_WildcardMatch(name.c_str(), pattern)) continue;
		// NextRecord has already moved past this entry, so the next call goes on with the one
		// after it.
		data.SetDword(FindOffsetDword, offset);
		data.SetResult(name.c_str(), record.directory ? 0 : record.size, record.date, record.time, found);
		return true;
	}
	// No directory size exceeds this offset, so further calls on the same find data end at once.
	data.SetDword(FindOffsetDword, 0xFFFFFFFF);
	return Fail(DOSERR_NoMoreFiles);
}

// Positions are byte offsets in the whole image, in 64 bits: extent 20 starts at 40960. Sharing
// the backend keeps the image available even if the drive is deleted first.
IsoFile::IsoFile(std::shared_ptr<CdImageBackend> image_backend, const IsoDirRecord& record, uint32_t mode)
    : backend(std::move(image_backend)), first_byte(uint64_t(record.extent) * SectorSize), position(first_byte),
      end(first_byte + record.size)
{
	open = true;
	open_mode = mode;
	size = record.size;
	time = record.time;
	date = record.date;
	attributes = AttrArchive | AttrReadOnly;
}

bool IsoFile::ReadBytes(uint8_t* data, uint16_t& count)
{
	// SeekTo keeps the position between first_byte and end, so the difference cannot wrap.
	uint32_t wanted = uint32_t(std::min<uint64_t>(count, end - position));
	uint32_t done = 0;
	while (done < wanted) {
		const int64_t sector = int64_t(position / SectorSize);
		if (sector != buffered_sector) {
			// Cleared first, so a failed read cannot leave a half-filled buffer that passes for
			// the old sector.
			buffered_sector = -1;
			// A read error ends the transfer early: the call still succeeds and `count` tells how
			// much arrived.
			if (!backend->ReadOneSector(buffer, false, sector)) break;
			buffered_sector = sector;
		}
		const uint32_t in_sector = uint32_t(position % SectorSize);
		// A read of 100 bytes at offset 2000 of a sector takes 48 bytes here and 52 from the next
		// one.
		const uint32_t chunk = std::min(wanted - done, SectorSize - in_sector);
		std::memcpy(data + done, buffer + in_sector, chunk);
		done += chunk;
		position += chunk;
	}
	count = uint16_t(done);
	return true;
}

bool IsoFile::WriteBytes(const uint8_t*, uint16_t& count)
{
	count = 0;
	return Fail(DOSERR_AccessDenied);
}

bool IsoFile::SeekTo(uint32_t& new_position, uint32_t origin)
{
	const int64_t offset = int32_t(new_position);
	int64_t base = 0;
	switch (origin) {
	case 0: base = int64_t(first_byte); break;
	case 1: base = int64_t(position); break;
	case 2: base = int64_t(end); break;
	default: return Fail(DOSERR_FunctionNumberInvalid);
	}
	// An offset from the start is unsigned; relative ones may go back.
	const int64_t target = origin == 0 ? base + int64_t(new_position) : base + offset;
	// A target outside the file, before its start too, puts the position at the end instead of
	// failing.
	position = (target < int64_t(first_byte) || target > int64_t(end)) ? end : uint64_t(target);
	// Callers get the offset within the file, not the one in the image.
	new_position = uint32_t(position - first_byte);
	return true;
}

bool IsoFile::CloseStream()
{
	// While reference_count is above 1 the file stays open for its other users.
	if (reference_count <= 1) open = false;
	return true;
}

int IsoImageDrive::Detach()
{
	if (mscdex_letter == 0) return 0;
	// On failure the letter is kept, so a later attempt or the destructor tries again. On success
	// it is cleared, which stops the destructor from detaching twice.
	if (!MSCDEX_DetachDrive(mscdex_letter)) return 2;
	mscdex_letter = 0;
	return 0;
}

// A drive deleted without an unmount (a failed mount, shutdown) leaves the extension too.
IsoImageDrive::~IsoImageDrive()
{
	if (mscdex_letter != 0) MSCDEX_DetachDrive(mscdex_letter);
}

/*
 * Serves a flat, read-only set of in-memory files as a DOS drive. Registrations sit in one global
 * list, newest first, and each gets a serial that falls along the list. Opening a file hands its
 * shared bytes to an InternalFile, which keeps its own position and outlives the registration. A
 * directory search stores the serial of its last match in the find data, so NextEntry can resume
 * without any state in the drive.
 */
#include "dos/drives/internal_drive.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <list>

#include "dos/dos.h"
#include "dos/dos_tables.h"

namespace {

struct ZDriveFile {
	std::string name;
	ZDRIVE_Data data;
	uint16_t serial; // higher = newer; a search keeps the serial of the next one to look at
};

// Newest first.
std::list<ZDriveFile> registrations;
// Serials start at 1, so a cursor of 0 matches nothing and marks a finished search.
uint16_t next_serial = 1;
// Above every serial handed out, so a new search considers the whole list.
constexpr uint16_t SearchStart = 0xFFFF;

bool Fail(uint16_t code)
{
	DOS_SetErrorCode(code);
	return false;
}

// Case is ignored, and since the list is newest first, the latest of several equal names hides the
// older ones.
const ZDriveFile* Find(const std::string& name)
{
	for (const ZDriveFile& file : registrations)
		if (strcasecmp(file.name.c_str(), name.c_str()) == 0) return &file;
	return nullptr;
}

// Keeps serials below SearchStart by numbering the list again, oldest = 1.
void Renumber()
{
	next_serial = 1;
	for (auto it = registrations.rbegin(); it != registrations.rend(); ++it) it->serial = next_serial++;
}

} // namespace

void ZDRIVE_AddFile(const std::string& name, ZDRIVE_Data data)
{
	// Must come before the serial is taken: a file numbered 0xFFFF would fail the `serial >=
	// cursor` test of a fresh search and never be listed.
	if (next_serial >= SearchStart) Renumber();
	registrations.push_front({name, std::move(data), next_serial++});
}

void ZDRIVE_AddFile(const std::string& name, const uint8_t* data, uint32_t size)
{
	// Copies the bytes, so the caller's buffer may go away after the call.
	ZDRIVE_AddFile(name, std::make_shared<const std::vector<uint8_t>>(data, data + size));
}

void ZDRIVE_RemoveFile(const std::string& name)
{
	auto it = std::find_if(registrations.begin(), registrations.end(),
	                       [&](const ZDriveFile& file) { return file.name == name; });
	if (it != registrations.end()) registrations.erase(it);
}

void ZDRIVE_Clear()
{
	registrations.clear();
	next_serial = 1;
}

InternalFile::InternalFile(ZDRIVE_Data data) : bytes(std::move(data))
{
	open = true;
	time = InternalDrive::FileTime;
	date = InternalDrive::FileDate;
	attributes = 0x20;
	size = uint32_t(bytes->size());
}

bool InternalFile::ReadBytes(uint8_t* data, uint16_t& count)
{
	// Cannot wrap below zero, because SeekTo refuses targets past the end. With 100 bytes and
	// position 90, a request for 20 gives 10; at the end it succeeds with a count of 0.
	const uint32_t left = uint32_t(bytes->size()) - position;
	if (count > left) count = uint16_t(left);
	std::memcpy(data, bytes->data() + position, count);
	position += count;
	return true;
}

bool InternalFile::WriteBytes(const uint8_t*, uint16_t& count)
{
	count = 0;
	return Fail(DOSERR_AccessDenied);
}

bool InternalFile::SeekTo(uint32_t& new_position, uint32_t origin)
{
	const int64_t file_size = int64_t(bytes->size());
	int64_t base;
	switch (origin) {
	case 0: base = 0; break;
	case 1: base = position; break;
	case 2: base = file_size; break;
	default: return Fail(DOSERR_FunctionNumberInvalid);
	}
	// From the start the offset is unsigned, otherwise it is signed: 0xFFFFFFFC from the end of a
	// 100-byte file gives 96.
	const int64_t offset = origin == 0 ? int64_t(new_position) : int64_t(int32_t(new_position));
	const int64_t target = base + offset;
	// A refused seek leaves both the position and the caller's value as they were.
	if (target < 0 || target > file_size) return Fail(0x19); // seek error
	position = uint32_t(target);
	new_position = position;
	return true;
}

InternalDrive::InternalDrive() { info_text = "Internal Virtual Drive"; }

bool InternalDrive::OpenFile(DOS_File*& file, const std::string& name, uint32_t mode)
{
	const ZDriveFile* found = Find(name);
	if (found == nullptr) return Fail(DOSERR_FileNotFound);
	// The mode is stored but not checked, so opening for writing succeeds and WriteBytes refuses
	// later.
	file = new InternalFile(found->data);
	file->open_mode = mode;
	return true;
}

bool InternalDrive::FirstEntry(const std::string& directory, const DOS_FindData& data, bool fcb_search)
{
	if (!directory.empty()) return Fail(DOSERR_PathNotFound);
	// Set before the label is returned, so the following NextEntry starts with the newest file.
	data.SetWord(0x0D, SearchStart);
	uint8_t search_attributes = 0;
	char pattern[13];
	data.GetSearchParams(search_attributes, pattern);
	// A search for the label alone ignores the pattern. A mixed search returns the label first
	// only if the pattern matches and the search is not by FCB.
	if (search_attributes == 0x08 ||
	    ((search_attributes & 0x08) && !fcb_search && DOS_WildcardMatch("TARVIK", pattern))) {
		data.SetResult("TARVIK", 0, 0, 0, 0x08);
		return true;
	}
	return NextEntry(data);
}

bool InternalDrive::NextEntry(const DOS_FindData& data)
{
	uint8_t search_attributes = 0;
	char pattern[13];
	data.GetSearchParams(search_attributes, pattern);
	if (search_attributes == 0x08) return Fail(DOSERR_NoMoreFiles); // a label search lists only the label
	const uint16_t cursor = data.Word(0x0D);
	for (const ZDriveFile& file : registrations) {
		// The cursor is the serial last returned, so only older files qualify. This holds even if
		// that file has been withdrawn in between.
		if (file.serial >= cursor || !DOS_WildcardMatch(file.name.c_str(), pattern)) continue;
		data.SetWord(0x0D, file.serial);
		data.SetResult(file.name.c_str(), uint32_t(file.data->size()), FileDate, FileTime, 0x20);
		return true;
	}
	data.SetWord(0x0D, 0);
	return Fail(DOSERR_NoMoreFiles);
}

bool InternalDrive::GetEntryAttributes(const std::string& name, uint16_t& attributes)
{
	attributes = 0;
	if (name.empty()) {
		attributes = 0x10;
		return true;
	}
	if (Find(name) == nullptr) return Fail(DOSERR_FileNotFound);
	attributes = 0x20;
	return true;
}

bool InternalDrive::SetEntryAttributes(const std::string&, uint16_t) { return Fail(DOSERR_AccessDenied); }

bool InternalDrive::GetAllocationInfo(uint16_t& bytes_per_sector, uint8_t& sectors_per_cluster,
                                      uint16_t& total_clusters, uint16_t& free_clusters)
{
	// 512 * 127 * 16513 is 1,073,741,312 bytes, just under 1 GiB, with nothing free.
	bytes_per_sector = 512;
	sectors_per_cluster = 127;
	total_clusters = 16513;
	free_clusters = 0;
	return true;
}

bool InternalDrive::HasFile(const std::string& name) { return Find(name) != nullptr; }

bool InternalDrive::StatFile(const std::string& name, DOS_FileStat& stat)
{
	const ZDriveFile* found = Find(name);
	if (found == nullptr) return false;
	stat.size = uint32_t(found->data->size());
	stat.time = FileTime;
	stat.date = FileDate;
	stat.attribute = 0x20;
	return true;
}

/*
 * Serves the record-oriented file calls by turning each into operations on ordinary handles.
 * Opening or creating reads the name from the control block, gets a handle and writes handle, size
 * and stamp back into the block. Reads and writes then seek to the position held there, pass data
 * between the file and the DTA through DOS_TransferBuffer, and advance the position; random calls
 * load it from the random record field and loop over the same functions. Searches and deletes swap
 * the current DTA, which is shared state, and must restore it.
 */
#include "dos/dos_fcb.h"

#include <algorithm>
#include <cstring>

#include "dos/dos.h"
#include "dos/dos_country.h"
#include "dos/dos_drive.h"
#include "dos/dos_files.h"
#include "dos/dos_paths.h"
#include "dos/dos_search.h"
#include "dos/dos_tables.h"
#include "platform/callback.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t RecordsPerBlock = 128;
constexpr uint16_t DefaultRecordSize = 128;
constexpr uint32_t BdaTickCount = 0x46C;

// A record size of 0 would divide by zero; it counts as the default.
uint16_t RecordSizeOf(const DOS_FileControlBlock& fcb)
{
	const uint16_t size = fcb.RecordSize();
	return size == 0 ? DefaultRecordSize : size;
}

// Flattens both numbers into one index: block 2, record 5 gives 2 * 128 + 5 = 261.
uint64_t RecordPosition(const DOS_FileControlBlock& fcb)
{
	uint16_t block = 0;
	uint8_t record = 0;
	fcb.GetRecord(block, record);
	return uint64_t(block) * RecordsPerBlock + record;
}

void AdvanceRecord(const DOS_FileControlBlock& fcb)
{
	uint16_t block = 0;
	uint8_t record = 0;
	fcb.GetRecord(block, record);
	if (++record >= RecordsPerBlock) {
		record = 0;
		++block;
	}
	fcb.SetRecord(block, record);
}

// Seeks the FCB's handle to its current record; false when the byte offset is beyond 4 GB
// or the seek fails.
bool SeekToRecord(const DOS_FileControlBlock& fcb, uint16_t record_size)
{
	// Multiplied in 64 bits, because large block numbers and record sizes exceed 32 bits and a
	// wrapped offset would reach the wrong record.
	const uint64_t offset = RecordPosition(fcb) * record_size;
	if (offset > 0xFFFFFFFFull) return false;
	uint32_t position = uint32_t(offset);
	return DOS_SeekHandle(fcb.HandleByte(), position, 0);
}

uint16_t KernelDate()
{
	return uint16_t(((DOS_KernelState.date_year - 1980) << 9) | (DOS_KernelState.date_month << 5) | DOS_KernelState.date_day);
}

// Ticks * 10 / 182 divides by 18.2 ticks a second in whole numbers. 65543 ticks are 3601 seconds,
// 01:00:01; seconds are stored halved to fit five bits, so the result is 0800h.
uint16_t TimeOfDay()
{
	const uint32_t seconds = uint32_t(uint64_t(MEM_ReadDword(BdaTickCount)) * 10 / 182);
	const uint32_t hours = seconds / 3600 % 24, minutes = seconds / 60 % 60;
	return uint16_t((hours << 11) | (minutes << 5) | (seconds % 60 / 2));
}

// Fills an FCB after its file was opened or created on `handle`.
bool FillOpened(const DOS_FileControlBlock& fcb, uint16_t handle)
{
	uint32_t size = 0, start = 0;
	uint16_t time = 0, date = 0;
	// The seek to the end (origin 2) yields the size; the second one rewinds, so the file is left
	// at its start.
	if (!DOS_SeekHandle(handle, size, 2) || !DOS_SeekHandle(handle, start, 0)) {
		DOS_CloseHandle(handle);
		return false;
	}
	DOS_GetFileDate(handle, time, date);
	fcb.FileOpen(uint8_t(handle), fcb.GetDrive(), size, date, time);
	return true;
}

using RecordFn = uint8_t (*)(uint16_t, uint16_t, uint32_t);

// Splits the random record number, so 300 becomes block 2, record 44, then calls `transfer` until
// `count` is reached or a result is not DOS_FcbOk. Each successful transfer advances the position
// itself; k only places the record in the DTA. A count of 0 returns DOS_FcbOk.
uint8_t RandomTransfer(uint16_t segment, uint16_t offset, uint16_t& count, bool keep_position, RecordFn transfer)
{
	const DOS_FileControlBlock fcb(segment, offset);
	const uint32_t random = fcb.RandomRecord();
	const uint16_t block = uint16_t(random / RecordsPerBlock);
	const uint8_t record = uint8_t(random % RecordsPerBlock);
	fcb.SetRecord(block, record);
	uint8_t result = DOS_FcbOk;
	uint16_t done = 0;
	for (uint32_t k = 0; k < count; ++k) {
		result = transfer(segment, offset, k);
		// A partial record is counted although it ends the loop: three full records and a partial
		// one give 4. An end of file adds nothing.
		if (result != DOS_FcbEndOfFile) ++done;
		if (result != DOS_FcbOk) break;
	}
	count = done;
	// Restoring block and record undoes the advance made by the transfers; otherwise the random
	// field moves on to the position they reached.
	if (keep_position) {
		fcb.SetRecord(block, record);
	} else {
		fcb.SetRandomRecord(uint32_t(RecordPosition(fcb)));
	}
	return result;
}

// Up to `length` name characters into `field` (blank padded): "*" fills the rest with "?".
void ParseField(const char*& p, char* field, uint32_t length, bool& wildcards)
{
	uint32_t i = 0;
	while (i < length) {
		const uint8_t c = uint8_t(*p);
		if (c == '*') {
			while (i < length) field[i++] = '?';
			wildcards = true;
			++p;
			break;
		}
		if (c == '?') {
			field[i++] = '?';
			wildcards = true;
		} else if (DOS_IsFcbNameChar(c)) {
			field[i++] = char(DOS_UpperCaseChar(c));
		} else {
			break;
		}
		++p;
	}
	while (i < length) field[i++] = ' ';
}

bool EndOfText(char c) { return c == 0 || c == 0x0D; }

// "D:NAME.EXT" from the drive byte, name and extension at `base`.
std::string FcbNameAt(uint32_t base)
{
	// Drive byte 3, name "README  " and extension "TXT" give "C:README.TXT". Only trailing blanks
	// and zeros are cut, and a blank extension adds no dot.
	const uint8_t drive_byte = uint8_t(MEM_ReadByte(base));
	std::string text;
	text.push_back(char('A' + (drive_byte == 0 ? DOS_GetCurrentDrive() : drive_byte - 1)));
	text.push_back(':');
	auto field = [base](uint32_t at, uint32_t length) {
		std::string part;
		for (uint32_t i = 0; i < length; ++i) part.push_back(char(MEM_ReadByte(base + at + i)));
		while (!part.empty() && (part.back() == ' ' || part.back() == 0)) part.pop_back();
		return part;
	};
	text += field(0x01, 8);
	const std::string extension = field(0x09, 3);
	if (!extension.empty()) text += "." + extension;
	return text;
}

// The handle of the current PSP already open on this file (same drive, same name), or FFh.
uint8_t OpenHandleOnFile(const std::string& name)
{
	std::string full;
	uint8_t drive = 0;
	if (!DOS_CanonicalPath(name.c_str(), full, drive)) return 0xFF;
	const DOS_ProcessBlock psp(DOS_GetCurrentPSP());
	for (uint32_t slot = 0; slot < DOS_FileTableSize; ++slot) {
		const DOS_File* file = DOS_FileTable[slot];
		if (file == nullptr || !file->IsOpened() || file->drive != drive || !file->NameEquals(full)) continue;
		// The file table serves all programs, so a matching entry may belong to another one; it
		// counts only if the current PSP has a handle on it.
		const uint8_t handle = psp.FindHandleOfFile(uint8_t(slot));
		if (handle != DOS_ProcessBlock::ClosedHandle) return handle;
	}
	return 0xFF;
}

// Writes the entry found into the temporary DTA as an unopened FCB at the current DTA.
void SaveFindResult(const DOS_FileControlBlock& request)
{
	char found[13];
	uint32_t size = 0;
	uint16_t date = 0, time = 0;
	uint8_t attribute = 0;
	DOS_FindData(REAL_FarToLinear(DOS_KernelState.temp_dta)).GetFound(found, size, date, time, attribute);
	char name[8], extension[3];
	std::memset(name, ' ', 8);
	std::memset(extension, ' ', 3);
	const char* dot = std::strchr(found, '.');
	const size_t name_length = dot ? size_t(dot - found) : std::strlen(found);
	std::memcpy(name, found, std::min<size_t>(name_length, 8));
	if (dot) std::memcpy(extension, dot + 1, std::min<size_t>(std::strlen(dot + 1), 3));
	const uint32_t dta = DOS_GetDTA();
	DOS_FileControlBlock result(REAL_Segment(dta), REAL_Offset(dta));
	result.Create(request.Extended());
	result.SetName(uint8_t(request.GetDrive() + 1), name, extension);
	result.SetAttr(attribute);
	result.SetFileSize(size);
	result.SetDateTime(date, time);
}

// Runs a search step with the temporary DTA holding the search state.
bool SearchStep(uint16_t segment, uint16_t offset, bool first)
{
	const DOS_FileControlBlock fcb(segment, offset);
	// The search state must not land in the program's DTA, which is to receive an FCB.
	// DOS_FcbFindNext continues from this one temporary state, so a new FCB search replaces the
	// previous one.
	const uint32_t saved = DOS_GetDTA();
	DOS_SetDTA(DOS_KernelState.temp_dta);
	const uint16_t attributes = fcb.Extended() ? fcb.GetAttr() : 0x20;
	const bool ok = first ? DOS_FindFirstFile(DOS_FcbNameText(segment, offset).c_str(), attributes, true)
	                      : DOS_FindNextFile();
	// Comes before SaveFindResult, which writes to whatever DTA is current, and happens on failure
	// too.
	DOS_SetDTA(saved);
	if (ok) SaveFindResult(fcb);
	return ok;
}

} // namespace

bool DOS_IsFcbNameChar(uint8_t c)
{
	if (c < 0x20) return false;
	return std::strchr(":.;,=+ \t/\"[]<>|", c) == nullptr;
}

std::string DOS_FcbNameText(uint16_t segment, uint16_t offset)
{
	return FcbNameAt(DOS_FileControlBlock(segment, offset).Base());
}

bool DOS_FcbOpen(uint16_t segment, uint16_t offset)
{
	const DOS_FileControlBlock fcb(segment, offset);
	const std::string name = DOS_FcbNameText(segment, offset);
	// A file this program already has open is reused through its existing handle; FFh means none
	// was found. Mode 2 opens for reading and writing.
	uint16_t handle = OpenHandleOnFile(name);
	if (handle == 0xFF && !DOS_OpenHandle(name.c_str(), 2, handle)) return false;
	return FillOpened(fcb, handle);
}

bool DOS_FcbFindFirst(uint16_t segment, uint16_t offset) { return SearchStep(segment, offset, true); }
bool DOS_FcbFindNext(uint16_t segment, uint16_t offset) { return SearchStep(segment, offset, false); }

bool DOS_FcbDelete(uint16_t segment, uint16_t offset)
{
	const uint32_t saved = DOS_GetDTA();
	// Matches go to a DTA of their own, so the program's stays unchanged and each concrete name
	// can be read back. It must differ from temp_dta, which holds the search state.
	const uint32_t entries = DOS_KernelState.temp_dta_fcb_delete;
	DOS_SetDTA(entries);
	bool deleted = false;
	for (bool found = DOS_FcbFindFirst(segment, offset); found; found = DOS_FcbFindNext(segment, offset)) {
		const std::string name = DOS_FcbNameText(REAL_Segment(entries), REAL_Offset(entries));
		if (DOS_DeleteFile(name.c_str())) {
			deleted = true;
		} else {
			DOS_SetErrorCode(DOSERR_FileNotFound);
		}
	}
	DOS_SetDTA(saved);
	return deleted;
}

bool DOS_FcbRename(uint16_t segment, uint16_t offset)
{
	// The new name sits 10h bytes on, in the same layout. Wildcards would create names
	// holding "?", so they are refused on either side.
	const uint32_t base = DOS_FileControlBlock(segment, offset).Base();
	const std::string old_name = FcbNameAt(base), new_name = FcbNameAt(base + 0x10);
	if (old_name.find_first_of("?*") != std::string::npos || new_name.find_first_of("?*") != std::string::npos) {
		DOS_SetErrorCode(DOSERR_FileNotFound);
		return false;
	}
	return DOS_RenamePath(old_name.c_str(), new_name.c_str());
}

bool DOS_FcbCreate(uint16_t segment, uint16_t offset)
{
	// Plain FCBs create plain files; an extended FCB brings its own attribute.
	const DOS_FileControlBlock fcb(segment, offset);
	uint16_t handle = 0;
	if (!DOS_CreateHandle(DOS_FcbNameText(segment, offset).c_str(), fcb.GetAttr(), handle)) return false;
	return FillOpened(fcb, handle);
}

bool DOS_FcbClose(uint16_t segment, uint16_t offset)
{
	const DOS_FileControlBlock fcb(segment, offset);
	DOS_CloseHandle(fcb.FileClose());
	return true;
}

uint8_t DOS_FcbRead(uint16_t segment, uint16_t offset, uint32_t record_index)
{
	const DOS_FileControlBlock fcb(segment, offset);
	const uint16_t record_size = RecordSizeOf(fcb);
	if (!SeekToRecord(fcb, record_size)) return DOS_FcbEndOfFile;
	uint16_t count = record_size;
	// A file of 300 bytes in records of 128 gives two full records, then 44 bytes padded with 84
	// zeros and DOS_FcbPartial, then a read of nothing, which is DOS_FcbEndOfFile.
	if (!DOS_ReadHandle(fcb.HandleByte(), DOS_TransferBuffer, count) || count == 0) return DOS_FcbEndOfFile;
	std::memset(DOS_TransferBuffer + count, 0, record_size - count);
	MEM_CopyFromHost(REAL_FarToLinear(DOS_GetDTA()) + record_index * record_size, DOS_TransferBuffer, record_size);
	AdvanceRecord(fcb);
	return count == record_size ? DOS_FcbOk : DOS_FcbPartial;
}

uint8_t DOS_FcbWrite(uint16_t segment, uint16_t offset, uint32_t record_index)
{
	const DOS_FileControlBlock fcb(segment, offset);
	const uint16_t record_size = RecordSizeOf(fcb);
	if (!SeekToRecord(fcb, record_size)) return DOS_FcbEndOfFile;
	MEM_CopyToHost(REAL_FarToLinear(DOS_GetDTA()) + record_index * record_size, DOS_TransferBuffer, record_size);
	uint16_t count = record_size;
	const uint8_t handle = fcb.HandleByte();
	if (!DOS_WriteHandle(handle, DOS_TransferBuffer, count)) return DOS_FcbEndOfFile;
	// Uses the position before it advances. The maximum keeps a write inside the file from
	// shrinking its size: record 1 of 128 bytes ends at 256.
	const uint64_t end = RecordPosition(fcb) * record_size + count;
	fcb.SetFileSize(uint32_t(std::max<uint64_t>(fcb.FileSize(), end)));
	const uint16_t date = KernelDate(), time = TimeOfDay();
	fcb.SetDateTime(date, time);
	if (DOS_File* file = DOS_FileOfHandle(handle)) {
		file->date = date;
		file->time = time;
	}
	// A short write is a full disk.
	if (count < record_size) return DOS_FcbEndOfFile;
	// Reached only after a whole record, so a failed or short write leaves the position unchanged.
	AdvanceRecord(fcb);
	return DOS_FcbOk;
}

uint8_t DOS_FcbRandomRead(uint16_t segment, uint16_t offset, uint16_t& count, bool keep_position)
{
	return RandomTransfer(segment, offset, count, keep_position, DOS_FcbRead);
}

uint8_t DOS_FcbRandomWrite(uint16_t segment, uint16_t offset, uint16_t& count, bool keep_position)
{
	return RandomTransfer(segment, offset, count, keep_position, DOS_FcbWrite);
}

bool DOS_FcbGetFileSize(uint16_t segment, uint16_t offset)
{
	const DOS_FileControlBlock fcb(segment, offset);
	uint16_t handle = 0;
	if (!DOS_OpenHandle(DOS_FcbNameText(segment, offset).c_str(), 0, handle)) return false;
	uint32_t size = 0;
	const bool ok = DOS_SeekHandle(handle, size, 2);
	DOS_CloseHandle(handle);
	if (!ok) return false;
	const uint32_t record_size = RecordSizeOf(fcb);
	// Rounds up to count a partial last record: 1000 bytes in records of 128 give 1127 / 128 = 8.
	fcb.SetRandomRecord(uint32_t((uint64_t(size) + record_size - 1) / record_size));
	return true;
}

void DOS_FcbSetRandomRecord(uint16_t segment, uint16_t offset)
{
	const DOS_FileControlBlock fcb(segment, offset);
	fcb.SetRandomRecord(uint32_t(RecordPosition(fcb)));
}

uint8_t DOS_ParseFcbName(uint16_t segment, uint16_t offset, uint8_t flags, const char* text, uint8_t& consumed)
{
	const DOS_FileControlBlock fcb(segment, offset);
	uint8_t drive = fcb.Byte(0x00);
	if (drive == 0) drive = uint8_t(DOS_GetCurrentDrive() + 1);
	char name[8], extension[3];
	for (uint32_t i = 0; i < 8; ++i) name[i] = char(fcb.Byte(0x01 + i));
	for (uint32_t i = 0; i < 3; ++i) extension[i] = char(fcb.Byte(0x09 + i));

	uint8_t result = 0;
	bool has_drive = false, has_name = false, has_extension = false, wildcards = false;
	const char* p = text;
	// The zero test is needed because strchr also finds its list's terminator, which would move
	// `p` past the end of the text.
	if ((flags & 0x01) && *p != 0 && std::strchr(":.;,=+", *p)) ++p;
	while (*p == ' ' || *p == '\t') ++p;
	// An invalid drive sets FFh but parsing goes on, so the other fields are still filled. With C:
	// mounted, "C:*.TXT" gives drive 3, eight "?", "TXT", result 1 and 7 characters consumed.
	if (p[0] != 0 && p[1] == ':') {
		drive = 0;
		result = 0xFF;
		const uint8_t letter = DOS_UpperCaseChar(uint8_t(p[0]));
		if (letter >= 'A' && letter <= 'Z' && DOS_MountedDrive(letter - 'A')) {
			drive = uint8_t(letter - 'A' + 1);
			result = 0;
		}
		p += 2;
		has_drive = true;
	}
	if (p[0] == '.' && EndOfText(p[1])) {
		name[0] = '.';
		for (uint32_t i = 1; i < 8; ++i) name[i] = ' ';
		has_name = true;
		++p;
	} else {
		if (*p != '.') {
			ParseField(p, name, 8, wildcards);
			has_name = true;
		}
		if (*p == '.') {
			++p;
			ParseField(p, extension, 3, wildcards);
			has_extension = true;
		}
	}
	if (wildcards && result == 0) result = 1;
	if (!has_drive && !(flags & 0x02)) drive = uint8_t(DOS_GetCurrentDrive() + 1);
	if (!has_name && !(flags & 0x04)) std::memset(name, ' ', 8);
	if (!has_extension && !(flags & 0x08)) std::memset(extension, ' ', 3);
	fcb.SetName(drive, name, extension);
	consumed = uint8_t(std::min<ptrdiff_t>(p - text, 0xFF));
	return result;
}

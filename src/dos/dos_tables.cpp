/*
 * Lays out the DOS data structures in guest memory at start-up and implements the larger accessors
 * for them. DOS_InitTables runs the builders in sequence: the list of lists is filled first, and
 * later builders patch pointers into it, taking their segments from a bump allocator. The
 * accessors for PSPs, search records and FCBs work directly on guest bytes, so a program's own
 * changes show at the next read. The country record is the exception: it is kept in host memory
 * and published through DOS_KernelState.
 */
#include "dos/dos_tables.h"

#include <cstring>

#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "dos/dos_country.h"
#include "dos/dos_files.h"
#include "dos/dos_memory.h"
#include "frame/support.h"
#include "platform/callback.h"

namespace {

// Next free segment of the table area; it moves up with each allocation and is rewound by
// DOS_InitTables.
uint16_t table_next = DOS_TableAllocStart;
CallbackHandle case_map;
uint8_t country_record[34];

uint32_t Linear(uint16_t segment, uint16_t offset = 0) { return REAL_ToLinear(segment, offset); }

// The case-map routine of the country record: AL from 80h up to its upper-case form.
uint32_t CaseMapHandler()
{
	if (reg_al >= 0x80) reg_al = DOS_CaseMapChar(reg_al);
	return 0;
}

// The 34-byte country record of the United States, with the case-map routine's address.
void BuildCountryRecord(uint32_t case_map_pointer)
{
	// The zeroed record also terminates the one-character strings set below: '$' at 02h is
	// followed by zeros up to 06h.
	std::memset(country_record, 0, sizeof(country_record));
	country_record[0x02] = '$';
	country_record[0x07] = ',';
	country_record[0x09] = '.';
	country_record[0x0B] = '-';
	country_record[0x0D] = ':';
	country_record[0x10] = 2;
	std::memcpy(country_record + 0x12, &case_map_pointer, 4);
	country_record[0x16] = ',';
	DOS_KernelState.country_info = country_record;
}

void WriteDeviceHeader(uint32_t linear, uint32_t next, uint16_t attribute, uint32_t entries, const char* name)
{
	MEM_WriteDword(linear + 0, next);
	MEM_WriteWord(linear + 4, attribute);
	MEM_WriteDword(linear + 6, entries);
	// Short names are padded with blanks to 8 characters, so "NUL" is stored with five blanks
	// after it.
	for (uint32_t i = 0; i < 8; ++i) MEM_WriteByte(linear + 10 + i, i < std::strlen(name) ? name[i] : ' ');
}

void BuildSysVars()
{
	const DOS_SysVars sys;
	// These fills come first because the fields below overwrite parts of them. What is not set
	// afterwards reads as FFh from 0Eh to 8Fh and as zero below that.
	sys.Fill(0x00, 0xFF, 0x90);
	sys.Fill(0x00, 0x00, 0x0E);
	sys.SetWord(0x04, 1);
	for (uint32_t offset : {0x0E, 0x10, 0x12, 0x1A, 0x1C, 0x22, 0x44, 0x5B, 0x61, 0x63, 0x71, 0x77, 0x8A})
		sys.SetWord(offset, 0);
	for (uint32_t offset : {0x5D, 0x73, 0x7A}) sys.SetDword(offset, 0);
	sys.SetFirstMcb(DOS_FirstMcb);
	sys.SetDword(0x2A, REAL_MakeFarPointer(DOS_SysVarsSegment, 0xCC));
	sys.SetWord(0x36, 512);
	// Points at the dword at 6Dh in this same structure, which BuildTableArea later sets to the
	// buffer header.
	sys.SetDword(0x38, REAL_MakeFarPointer(DOS_SysVarsSegment, 0x6D));
	sys.SetDword(0x3C, REAL_MakeFarPointer(DOS_CurDirSegment, 0));
	sys.SetByte(0x46, 0);
	sys.SetByte(0x47, 1);
	WriteDeviceHeader(sys.Base() + DOS_SysVars::NulHeaderOffset, 0xFFFFFFFF, 0x8004, 0, "NUL");
	sys.SetByte(0x5A, 0);
	sys.SetBufferCounts(50, 50);
	sys.SetByte(0x69, 0);
	sys.SetByte(0x6A, 1);
	// Four times the page count, less 1024: 4096 pages give 16384 - 1024 = 15360.
	sys.SetWord(0x6B, uint16_t(4 * MEM_PageCount() - 1024));
	sys.SetByte(0x79, 0);
	sys.SetUmbLinked(0);
	sys.SetUmbChainStart(0xFFFF);
	sys.SetWord(0x8E, DOS_FirstMcb);
	// The SFT chain: the first header here, the second at 0091h:0000h.
	sys.SetDword(0xCC, REAL_MakeFarPointer(DOS_SecondSftSegment, 0));
	sys.SetWord(0xD0, 100);
	// The next pointer FFFFFFFFh ends the chain here, after two headers of 100 files each.
	MEM_WriteDword(Linear(DOS_SecondSftSegment), 0xFFFFFFFF);
	MEM_WriteWord(Linear(DOS_SecondSftSegment) + 4, 100);
}

void BuildFixedData()
{
	const uint32_t curdir = Linear(DOS_CurDirSegment);
	const char root[4] = {'C', ':', '\\', 0};
	for (uint32_t i = 0; i < 4; ++i) MEM_WriteByte(curdir + i, uint8_t(root[i]));
	for (uint32_t at : {0x0A0Au, 0x0A1Au, 0x0A2Au}) {
		const char con[4] = {'C', 'O', 'N', ' '};
		for (uint32_t i = 0; i < 4; ++i) MEM_WriteByte(at + i, uint8_t(con[i]));
	}
	WriteDeviceHeader(Linear(DOS_ConHeaderSegment), 0xFFFFFFFF, 0x8013, 0xFFFFFFFF, "CON");
	// Replaces the end marker BuildSysVars put in the NUL header, so the chain runs NUL, CON, end.
	// BuildSysVars must therefore have run before this.
	DOS_SysVars().SetDeviceChain(REAL_MakeFarPointer(DOS_ConHeaderSegment, 0));
}

void BuildSwappable()
{
	const DOS_Swappable sda;
	// The 26 bytes cover linear 0B20h to 0B39h, so this also zeroes the current DTA at 0B2Ch and
	// the current PSP at 0B30h.
	sda.Fill(0, 0, DOS_Swappable::Size);
	sda.SetByte(0x02, 0xFF);
}

void BuildTableArea()
{
	const uint16_t dbcs = DOS_AllocTableMemory(12);
	MEM_WriteDword(Linear(dbcs), 0);
	DOS_KernelState.dbcs_table = REAL_MakeFarPointer(dbcs, 0);

	const uint16_t fcbs = DOS_AllocTableMemory(4);
	MEM_WriteDword(Linear(fcbs), 0xFFFFFFFF);
	MEM_WriteWord(Linear(fcbs) + 4, 100);
	DOS_SysVars().SetDword(0x40, REAL_MakeFarPointer(fcbs, 0));

	const uint16_t buffer = DOS_AllocTableMemory(6);
	const DOS_GuestView header(Linear(buffer));
	header.Fill(0, 0, 32);
	header.SetWord(0x00, 0xFFFF);
	header.SetWord(0x02, 0xFFFF);
	header.SetByte(0x04, 0xFF);
	header.SetByte(0x0A, 1);
	header.SetDword(0x0D, 0xFFFFFFFF);
	DOS_SysVars().SetDword(0x6D, REAL_MakeFarPointer(buffer, 0));
}

} // namespace

void DOS_GuestView::Fill(uint32_t offset, uint8_t value, uint32_t count) const
{
	for (uint32_t i = 0; i < count; ++i) MEM_WriteByte(base + offset + i, value);
}

// ---- program segment prefix ----

void DOS_ProcessBlock::Create(uint16_t size)
{
	// `size` is in paragraphs: segment 1000h with size 2000h stores 3000h as the memory end at
	// 02h. The bytes CDh 20h at the start are INT 20h, and those at 50h are INT 21h followed by
	// RETF.
	Fill(0, 0, 256);
	SetByte(0x00, 0xCD);
	SetByte(0x01, 0x20);
	SetWord(0x02, uint16_t(segment + size));
	SetByte(0x05, 0xEA);
	SetDword(0x06, 0xDEADFFFF);
	// Linear 88h, 8Ch and 90h are the vectors of INT 22h, 23h and 24h (22h * 4 = 88h).
	SetDword(0x0A, MEM_ReadDword(0x88));
	SetDword(0x0E, MEM_ReadDword(0x8C));
	SetDword(0x12, MEM_ReadDword(0x90));
	// The parent is whichever PSP is current now, so a new process must be created before it is
	// made current.
	SetWord(0x16, DOS_GetCurrentPSP());
	Fill(HandleTableOffset, ClosedHandle, 20);
	SetWord(0x32, 20);
	// The handle table is reached through this pointer and the count at 32h, which lets
	// SetHandleCount move it out of the PSP.
	SetDword(0x34, REAL_MakeFarPointer(segment, HandleTableOffset));
	SetDword(0x38, 0xFFFFFFFF);
	SetWord(0x40, 0x0005);
	SetByte(0x50, 0xCD);
	SetByte(0x51, 0x21);
	SetByte(0x52, 0xCB);
	if (DOS_KernelState.root_psp == 0) DOS_KernelState.root_psp = segment;
}

uint32_t DOS_ProcessBlock::HandleEntryAddress(uint16_t handle) const { return REAL_FarToLinear(HandleTable()) + handle; }

uint8_t DOS_ProcessBlock::HandleToFile(uint16_t handle) const
{
	// A handle past the table reads as closed, so callers need no range check of their own.
	if (handle >= HandleCount()) return ClosedHandle;
	return uint8_t(MEM_ReadByte(HandleEntryAddress(handle)));
}

void DOS_ProcessBlock::SetFileHandle(uint16_t handle, uint8_t index) const
{
	if (handle < HandleCount()) MEM_WriteByte(HandleEntryAddress(handle), index);
}

// Gives the lowest closed handle, or FFh if there is none. The scan stops at 254 because FFh is
// that failure value, even when the table is larger.
uint8_t DOS_ProcessBlock::FindFreeHandle() const
{
	const uint16_t count = HandleCount();
	for (uint16_t h = 0; h < count && h < 0xFF; ++h)
		if (HandleToFile(h) == ClosedHandle) return uint8_t(h);
	return ClosedHandle;
}

uint8_t DOS_ProcessBlock::FindHandleOfFile(uint8_t index) const
{
	const uint16_t count = HandleCount();
	for (uint16_t h = 0; h < count && h < 0xFF; ++h)
		if (HandleToFile(h) == index) return uint8_t(h);
	return ClosedHandle;
}

// Fills the first 20 handles of this PSP's internal table from the parent. With `inherit`, an
// entry is kept if its file is open and bit 80h of the open mode (no inheritance) is clear. Each
// kept handle adds a reference, so two handles on one file add two. Without `inherit` the indexes
// are copied as they are and no reference is added.
void DOS_ProcessBlock::CopyFileTable(const DOS_ProcessBlock& parent, bool inherit) const
{
	for (uint16_t h = 0; h < 20; ++h) {
		uint8_t index = parent.HandleToFile(h);
		if (inherit) {
			DOS_File* file = index < DOS_FileTableSize ? DOS_FileTable[index] : nullptr;
			if (file && file->IsOpened() && (file->open_mode & 0x80) == 0) {
				file->AddReference();
			} else {
				index = ClosedHandle;
			}
		}
		MEM_WriteByte(base + HandleTableOffset + h, index);
	}
}

void DOS_ProcessBlock::CloseFiles() const
{
	const uint16_t count = HandleCount();
	for (uint16_t h = 0; h < count; ++h) DOS_CloseHandle(h);
}

// Stores the live INT 22h to 24h vectors in the same PSP fields that Create fills; RestoreVectors
// writes them back to the interrupt table.
void DOS_ProcessBlock::SaveVectors() const
{
	SetDword(0x0A, MEM_ReadDword(0x88));
	SetDword(0x0E, MEM_ReadDword(0x8C));
	SetDword(0x12, MEM_ReadDword(0x90));
}

void DOS_ProcessBlock::RestoreVectors() const
{
	MEM_WriteDword(0x88, Dword(0x0A));
	MEM_WriteDword(0x8C, Dword(0x0E));
	MEM_WriteDword(0x90, Dword(0x12));
}

void DOS_ProcessBlock::SetCommandTail(uint32_t far_pointer) const
{
	// A null pointer gives an empty tail: length 0, then a carriage return. Otherwise the whole
	// 128 bytes are copied, whatever the length byte says.
	if (far_pointer == 0) {
		SetByte(0x80, 0x00);
		SetByte(0x81, 0x0D);
		return;
	}
	MEM_CopyInGuest(base + 0x80, REAL_FarToLinear(far_pointer), 128);
}

void DOS_ProcessBlock::SetFcb1(uint32_t far_pointer) const
{
	// Copying 16 bytes ends at 6Bh, just before the second FCB at 6Ch. A null pointer leaves the
	// field as it was.
	if (far_pointer != 0) MEM_CopyInGuest(base + 0x5C, REAL_FarToLinear(far_pointer), 16);
}

void DOS_ProcessBlock::SetFcb2(uint32_t far_pointer) const
{
	if (far_pointer != 0) MEM_CopyInGuest(base + 0x6C, REAL_FarToLinear(far_pointer), 16);
}

// A table for more than 20 handles lives in a conventional block owned by the PSP (never in
// the fixed table area, which a program calling this repeatedly would exhaust). An earlier
// extended table of this PSP is freed once the new one holds the entries.
namespace {

// Frees an extended handle table only when it is a block of its own owned by the PSP (a
// program may have pointed the field elsewhere itself).
void FreeExtendedTable(uint32_t table, uint16_t psp)
{
	// Tables made by SetHandleCount start at offset 0 of their block; the internal one, at offset
	// 18h, is turned away here. Segment 0 has no paragraph before it to hold an MCB.
	if (REAL_Offset(table) != 0 || REAL_Segment(table) == 0) return;
	const DOS_MemBlock mcb(uint16_t(REAL_Segment(table) - 1));
	if (mcb.Owner() == psp) DOS_FreeBlock(REAL_Segment(table));
}

} // namespace

// As in DOS, a count of 20 or less keeps the 20 handles of the internal table, and no
// change drops a handle that is open (error 4).
bool DOS_ProcessBlock::SetHandleCount(uint16_t count) const
{
	const uint32_t old_table = HandleTable();
	const bool had_extended = old_table != REAL_MakeFarPointer(segment, HandleTableOffset);
	const uint16_t old_count = HandleCount();
	// A large table gets two entries more than asked for: a count of 30 makes 32.
	const uint32_t entries = count <= 20 ? 20 : uint32_t(count) + 2;
	// Checks the handles that would be cut off before anything is changed. Going from 52 entries
	// to 32 requires handles 32 to 51 to be closed.
	for (uint32_t h = entries; h < old_count; ++h) {
		if (HandleToFile(uint16_t(h)) != ClosedHandle) {
			DOS_SetErrorCode(DOSERR_TooManyOpenFiles);
			return false;
		}
	}
	if (count <= 20) {
		if (had_extended) {
			// Back to the internal table with the first 20 entries.
			for (uint16_t h = 0; h < 20; ++h) MEM_WriteByte(base + HandleTableOffset + h, HandleToFile(h));
			// The copy above reads through the old pointer, so the pointer changes after it and
			// the old block is freed last.
			SetDword(0x34, REAL_MakeFarPointer(segment, HandleTableOffset));
			SetWord(0x32, 20);
			FreeExtendedTable(old_table, segment);
		}
		return true;
	}
	if (entries > 0xFFFF) {
		// The count field cannot hold it.
		DOS_SetErrorCode(DOSERR_InsufficientMemory);
		return false;
	}
	// Rounds up to whole paragraphs: 32 entries take 2, 33 take 3.
	uint16_t paragraphs = uint16_t((entries + 15) / 16);
	uint16_t table = 0;
	const uint16_t saved_psp = DOS_GetCurrentPSP();
	// The block is allocated with this PSP as the current one, so that it becomes the owner
	// FreeExtendedTable tests for. The caller's PSP is put back before the result is looked at, so
	// a failure restores it too.
	DOS_SetCurrentPSP(segment);
	const bool ok = DOS_AllocateBlock(table, paragraphs);
	DOS_SetCurrentPSP(saved_psp);
	if (!ok) return false;
	const uint32_t linear = REAL_ToLinear(table, 0);
	// HandleToFile still reads the old table here, because pointer and count are switched
	// afterwards. Entries beyond the old count start closed.
	for (uint32_t h = 0; h < entries; ++h)
		MEM_WriteByte(linear + h, h < old_count ? HandleToFile(uint16_t(h)) : ClosedHandle);
	SetDword(0x34, REAL_MakeFarPointer(table, 0));
	SetWord(0x32, uint16_t(entries));
	if (had_extended) FreeExtendedTable(old_table, segment);
	return true;
}

// ---- memory control block ----

void DOS_MemBlock::GetName(char name[9]) const
{
	for (uint32_t i = 0; i < 8; ++i) name[i] = char(Byte(0x08 + i));
	name[8] = 0;
}

void DOS_MemBlock::SetName(const char name[8]) const
{
	// Reads 8 characters without looking for a terminator, so a shorter name must come padded.
	for (uint32_t i = 0; i < 8; ++i) SetByte(0x08 + i, uint8_t(name[i]));
}

// ---- search record ----

void DOS_FindData::SetupSearch(uint8_t drive, uint8_t attributes, const char* pattern) const
{
	SetByte(0x00, drive);
	SetByte(0x0C, attributes);
	// Name and extension go into blank-padded fields without a dot: "AB*.T" becomes "AB*" and five
	// blanks, then "T" and two blanks. Wildcards are stored as given, and longer parts are cut to
	// 8 and 3.
	Fill(0x01, ' ', 11);
	const char* dot = std::strchr(pattern, '.');
	const size_t name_length = dot ? size_t(dot - pattern) : std::strlen(pattern);
	for (size_t i = 0; i < name_length && i < 8; ++i) SetByte(uint32_t(0x01 + i), uint8_t(pattern[i]));
	if (dot)
		for (size_t i = 0; i < 3 && dot[1 + i]; ++i) SetByte(uint32_t(0x09 + i), uint8_t(dot[1 + i]));
}

void DOS_FindData::SetResult(const char* name, uint32_t size, uint16_t date, uint16_t time, uint8_t attribute) const
{
	// The result is written from 15h on, leaving drive, pattern and attributes at 00h to 0Ch
	// intact for the next search call.
	SetByte(0x15, attribute);
	SetWord(0x16, time);
	SetWord(0x18, date);
	SetDword(0x1A, size);
	// Clearing 13 bytes first guarantees a terminator after at most 12 characters and removes the
	// rest of a longer earlier name.
	Fill(0x1E, 0, 13);
	for (uint32_t i = 0; i < 12 && name[i]; ++i) SetByte(0x1E + i, uint8_t(name[i]));
}

void DOS_FindData::GetFound(char name[13], uint32_t& size, uint16_t& date, uint16_t& time, uint8_t& attribute) const
{
	for (uint32_t i = 0; i < 12; ++i) name[i] = char(Byte(0x1E + i));
	name[12] = 0;
	size = Dword(0x1A);
	date = Word(0x18);
	time = Word(0x16);
	attribute = Byte(0x15);
}

void DOS_FindData::GetSearchParams(uint8_t& attributes, char pattern[13]) const
{
	attributes = Byte(0x0C);
	// The padding is kept, so the text is 12 characters long with the dot at index 8, as in "AB*
	// .T  ".
	for (uint32_t i = 0; i < 8; ++i) pattern[i] = char(Byte(0x01 + i));
	pattern[8] = '.';
	for (uint32_t i = 0; i < 3; ++i) pattern[9 + i] = char(Byte(0x09 + i));
	pattern[12] = 0;
}

// ---- file control block ----

DOS_FileControlBlock::DOS_FileControlBlock(uint16_t segment, uint16_t offset)
    : DOS_GuestView(REAL_ToLinear(segment, offset)), extended(false)
{
	// Moving the base past the 7-byte prefix lets the same field offsets serve both kinds of FCB.
	// The attribute is then the byte just before the base.
	if (MEM_ReadByte(base) == 0xFF) {
		extended = true;
		base += 7;
	}
}

void DOS_FileControlBlock::Create(bool make_extended)
{
	// Steps back to the real start first; otherwise re-creating an extended FCB would shift it by
	// another 7 bytes. The 43 bytes cleared are the prefix plus the 36 of a plain FCB.
	if (extended) base -= 7;
	if (make_extended) {
		Fill(0, 0, 43);
		SetByte(0, 0xFF);
		base += 7;
	} else {
		Fill(0, 0, 36);
	}
	extended = make_extended;
}

void DOS_FileControlBlock::SetName(uint8_t drive, const char name[8], const char extension[3]) const
{
	SetByte(0x00, drive);
	for (uint32_t i = 0; i < 8; ++i) SetByte(0x01 + i, uint8_t(name[i]));
	for (uint32_t i = 0; i < 3; ++i) SetByte(0x09 + i, uint8_t(extension[i]));
}

uint8_t DOS_FileControlBlock::GetDrive() const
{
	// The stored drive is 0 for the current one and 1 for A:, while the result counts from 0: a
	// stored 3 gives 2, which is C:.
	const uint8_t drive = Byte(0x00);
	return drive == 0 ? DOS_GetCurrentDrive() : uint8_t(drive - 1);
}

void DOS_FileControlBlock::GetName(char text[15]) const
{
	text[0] = char('A' + GetDrive());
	text[1] = ':';
	for (uint32_t i = 0; i < 8; ++i) text[2 + i] = char(Byte(0x01 + i));
	text[10] = '.';
	for (uint32_t i = 0; i < 3; ++i) text[11 + i] = char(Byte(0x09 + i));
	text[14] = 0;
}

uint8_t DOS_FileControlBlock::FileClose() const
{
	// This only detaches the handle from the FCB and returns it; closing the file is left to the
	// caller.
	const uint8_t handle = HandleByte();
	SetHandleByte(0xFF);
	return handle;
}

void DOS_FileControlBlock::FileOpen(uint8_t handle, uint8_t drive, uint32_t file_size, uint16_t file_date,
                                    uint16_t file_time) const
{
	// Storing the actual drive number (2 becomes 3 for C:) keeps the FCB on its drive if the
	// current drive changes later. The record byte at 20h is not touched.
	SetByte(0x00, uint8_t(drive + 1));
	SetHandleByte(handle);
	SetWord(0x0C, 0);
	SetRecordSize(128);
	SetRandomRecord(0);
	SetFileSize(file_size);
	SetDateTime(file_date, file_time);
}

// ---- EXEC parameter block ----

void DOS_ExecParams::Reset()
{
	environment = 0;
	command_tail = fcb1 = fcb2 = initial_sssp = initial_csip = 0;
	load_segment = relocation = 0;
}

void DOS_ExecParams::Load()
{
	environment = uint16_t(MEM_ReadWord(address));
	command_tail = MEM_ReadDword(address + 0x02);
	fcb1 = MEM_ReadDword(address + 0x06);
	fcb2 = MEM_ReadDword(address + 0x0A);
	initial_sssp = MEM_ReadDword(address + 0x0E);
	initial_csip = MEM_ReadDword(address + 0x12);
	// The mode 3 fields overlay the start of the block, so the same bytes are read twice:
	// `relocation` equals the low word of `command_tail`. The caller uses the set that fits its
	// mode.
	load_segment = uint16_t(MEM_ReadWord(address));
	relocation = uint16_t(MEM_ReadWord(address + 0x02));
}

void DOS_ExecParams::Store() const
{
	// The mode 3 fields are not written back, so changes made to them stay in the host copy.
	MEM_WriteWord(address, environment);
	MEM_WriteDword(address + 0x02, command_tail);
	MEM_WriteDword(address + 0x06, fcb1);
	MEM_WriteDword(address + 0x0A, fcb2);
	MEM_WriteDword(address + 0x0E, initial_sssp);
	MEM_WriteDword(address + 0x12, initial_csip);
}

// ---- current PSP and DTA ----

uint16_t DOS_GetCurrentPSP() { return uint16_t(MEM_ReadWord(0x0B30)); }
// 0B30h is offset 10h of the swappable data area, the word DOS_Swappable::ReadCurrentPsp returns.
void DOS_SetCurrentPSP(uint16_t segment) { MEM_WriteWord(0x0B30, segment); }
uint32_t DOS_GetDTA() { return MEM_ReadDword(0x0B2C); }
void DOS_SetDTA(uint32_t far_pointer) { MEM_WriteDword(0x0B2C, far_pointer); }

// ---- table area ----

uint16_t DOS_AllocTableMemory(uint16_t paragraphs)
{
	// The sum is taken in 32 bits so it cannot wrap. A request ending exactly at DOS_TableAreaEnd
	// is refused too: from D80Ch, 7F3h paragraphs fit and 7F4h do not.
	if (uint32_t(table_next) + paragraphs >= DOS_TableAreaEnd) FatalError("DOS:Not enough memory for internal tables");
	const uint16_t segment = table_next;
	table_next = uint16_t(table_next + paragraphs);
	return segment;
}

void DOS_InitTables()
{
	DOS_KernelState.mediaid_table = REAL_MakeFarPointer(DOS_MediaIdSegment, 0);
	DOS_KernelState.temp_dta = REAL_MakeFarPointer(DOS_ScratchDtaSegment, 0);
	DOS_KernelState.temp_dta_fcb_delete = REAL_MakeFarPointer(DOS_ScratchDtaFcbDeleteSegment, 0);
	// Rewinding the allocator means segments handed out earlier will be given out again, so tables
	// from before this call must be allocated anew.
	table_next = DOS_TableAllocStart;
	DOS_GuestView(Linear(DOS_MediaIdSegment)).Fill(0, 0, 26 * 2);
	BuildSysVars();
	BuildSwappable();
	BuildFixedData();
	BuildTableArea();
	DOS_InitCountryTables();
	// Releases the callback of an earlier start-up before installing it again. The country record
	// comes last because it needs the address of the installed stub.
	case_map.Uninstall();
	case_map.Install(CaseMapHandler, CB_RETF, "DOS CaseMap");
	BuildCountryRecord(case_map.StubFarPointer());
}

void DOS_ShutdownTables()
{
	case_map.Uninstall();
	DOS_KernelState.country_info = nullptr;
}

// The DOS structures programs see in guest memory: program segment prefixes, memory control
// blocks, the search record in the DTA, file control blocks, the list of lists and the
// swappable data area, plus the fixed low-memory layout and the private table area.
// Programs read and patch these directly, so the accessors below are thin views: a linear
// base plus single-field reads and writes. Nothing is cached on the host.
#pragma once

#include <cstdint>
#include <string>

#include "platform/memory.h"

// A view of guest memory at a linear base.
class DOS_GuestView {
public:
	explicit DOS_GuestView(uint32_t linear_base) : base(linear_base) {}
	uint32_t Base() const { return base; }
	uint8_t Byte(uint32_t offset) const { return uint8_t(MEM_ReadByte(base + offset)); }
	uint16_t Word(uint32_t offset) const { return uint16_t(MEM_ReadWord(base + offset)); }
	uint32_t Dword(uint32_t offset) const { return MEM_ReadDword(base + offset); }
	void SetByte(uint32_t offset, uint8_t value) const { MEM_WriteByte(base + offset, value); }
	void SetWord(uint32_t offset, uint16_t value) const { MEM_WriteWord(base + offset, value); }
	void SetDword(uint32_t offset, uint32_t value) const { MEM_WriteDword(base + offset, value); }
	void Fill(uint32_t offset, uint8_t value, uint32_t count) const;

protected:
	uint32_t base;
};

// Fixed places of the kernel's data in low memory.
constexpr uint16_t DOS_SysVarsSegment = 0x0080;    // list of lists
constexpr uint16_t DOS_CurDirSegment = 0x0090;     // "C:\" of the current-directory pointer
constexpr uint16_t DOS_SecondSftSegment = 0x0091;
constexpr uint16_t DOS_ConHeaderSegment = 0x00A4;
constexpr uint16_t DOS_SdaSegment = 0x00B2;        // swappable data area
constexpr uint16_t DOS_DefaultIntSegment = 0x0070; // default interrupt handler at 0070h:0008h
constexpr uint16_t DOS_FirstMcb = 0x0102;
constexpr uint16_t DOS_TableAreaStart = 0xD800;
constexpr uint16_t DOS_TableAreaEnd = 0xE000;
constexpr uint16_t DOS_MediaIdSegment = 0xD800;
constexpr uint16_t DOS_ScratchDtaSegment = 0xD804;
constexpr uint16_t DOS_ScratchDtaFcbDeleteSegment = 0xD808;
constexpr uint16_t DOS_TableAllocStart = 0xD80C;

// Program segment prefix, 256 bytes at PSP:0000h.
class DOS_ProcessBlock : public DOS_GuestView {
public:
	explicit DOS_ProcessBlock(uint16_t psp_segment)
	    : DOS_GuestView(uint32_t(psp_segment) << 4), segment(psp_segment) {}

	static constexpr uint32_t HandleTableOffset = 0x18;
	static constexpr uint8_t ClosedHandle = 0xFF;

	void Create(uint16_t size);
	uint8_t HandleToFile(uint16_t handle) const;
	void SetFileHandle(uint16_t handle, uint8_t index) const;
	uint8_t FindFreeHandle() const;
	uint8_t FindHandleOfFile(uint8_t index) const;
	void CopyFileTable(const DOS_ProcessBlock& parent, bool inherit) const;
	void CloseFiles() const;
	void SaveVectors() const;
	void RestoreVectors() const;
	void SetCommandTail(uint32_t far_pointer) const;
	void SetFcb1(uint32_t far_pointer) const;
	void SetFcb2(uint32_t far_pointer) const;
	// AH=67h. 20 or less keeps (or goes back to) the internal table of 20. Fails with error 4
	// when open handles would be dropped, 8 when no memory is left for a large table.
	bool SetHandleCount(uint16_t count) const;

	uint16_t Segment() const { return segment; }
	uint16_t ParentSegment() const { return Word(0x16); }
	void SetParentSegment(uint16_t value) const { SetWord(0x16, value); }
	uint16_t MemoryEnd() const { return Word(0x02); }
	void SetMemoryEnd(uint16_t value) const { SetWord(0x02, value); }
	uint16_t Environment() const { return Word(0x2C); }
	void SetEnvironment(uint16_t value) const { SetWord(0x2C, value); }
	uint32_t CallerStack() const { return Dword(0x2E); }
	void SetCallerStack(uint32_t far_pointer) const { SetDword(0x2E, far_pointer); }
	uint16_t HandleCount() const { return Word(0x32); }
	uint32_t HandleTable() const { return Dword(0x34); }

private:
	uint32_t HandleEntryAddress(uint16_t handle) const;
	uint16_t segment;
};

// Memory control block, the paragraph before its block.
class DOS_MemBlock : public DOS_GuestView {
public:
	explicit DOS_MemBlock(uint16_t mcb_segment) : DOS_GuestView(uint32_t(mcb_segment) << 4), segment(mcb_segment) {}
	uint16_t Segment() const { return segment; }
	uint8_t Type() const { return Byte(0x00); }
	void SetType(uint8_t type) const { SetByte(0x00, type); }
	uint16_t Owner() const { return Word(0x01); }
	void SetOwner(uint16_t psp) const { SetWord(0x01, psp); }
	uint16_t Size() const { return Word(0x03); }
	void SetSize(uint16_t paragraphs) const { SetWord(0x03, paragraphs); }
	void GetName(char name[9]) const;
	void SetName(const char name[8]) const;
	// Segment of the MCB after this block (may wrap past FFFFh: callers check).
	uint32_t NextSegment() const { return uint32_t(segment) + Size() + 1; }

private:
	uint16_t segment;
};
constexpr uint8_t DOS_McbMiddle = 'M';
constexpr uint8_t DOS_McbLast = 'Z';
constexpr uint16_t DOS_McbFree = 0x0000;
constexpr uint16_t DOS_McbSystem = 0x0008;

// Search record at the DTA.
class DOS_FindData : public DOS_GuestView {
public:
	explicit DOS_FindData(uint32_t linear) : DOS_GuestView(linear) {}
	void SetupSearch(uint8_t drive, uint8_t attributes, const char* pattern) const;
	void SetResult(const char* name, uint32_t size, uint16_t date, uint16_t time, uint8_t attribute) const;
	void GetFound(char name[13], uint32_t& size, uint16_t& date, uint16_t& time, uint8_t& attribute) const;
	// Attributes, and the pattern as 8 name characters, a dot and 3 extension characters.
	void GetSearchParams(uint8_t& attributes, char pattern[13]) const;
	uint8_t SearchDriveNumber() const { return Byte(0x00); }
};

// File control block; an extended one is recognised by FFh and moves the base 7 bytes on.
class DOS_FileControlBlock : public DOS_GuestView {
public:
	DOS_FileControlBlock(uint16_t segment, uint16_t offset);
	bool Extended() const { return extended; }
	void Create(bool make_extended);
	void SetName(uint8_t drive, const char name[8], const char extension[3]) const;
	void GetName(char text[15]) const;
	uint8_t GetDrive() const;
	uint32_t FileSize() const { return Dword(0x10); }
	void SetFileSize(uint32_t size) const { SetDword(0x10, size); }
	uint16_t Date() const { return Word(0x14); }
	uint16_t Time() const { return Word(0x16); }
	void SetDateTime(uint16_t date, uint16_t time) const { SetWord(0x14, date); SetWord(0x16, time); }
	void GetRecord(uint16_t& block, uint8_t& record) const { block = Word(0x0C); record = Byte(0x20); }
	void SetRecord(uint16_t block, uint8_t record) const { SetWord(0x0C, block); SetByte(0x20, record); }
	uint32_t RandomRecord() const { return Dword(0x21); }
	void SetRandomRecord(uint32_t record) const { SetDword(0x21, record); }
	uint16_t RecordSize() const { return Word(0x0E); }
	void SetRecordSize(uint16_t size) const { SetWord(0x0E, size); }
	uint8_t HandleByte() const { return Byte(0x1B); }
	void SetHandleByte(uint8_t handle) const { SetByte(0x1B, handle); }
	uint8_t FileClose() const;
	uint8_t GetAttr() const { return extended ? uint8_t(MEM_ReadByte(base - 1)) : 0; }
	void SetAttr(uint8_t attribute) const { if (extended) MEM_WriteByte(base - 1, attribute); }
	void FileOpen(uint8_t handle, uint8_t drive, uint32_t size, uint16_t date, uint16_t time) const;

private:
	bool extended;
};

// List of lists at 0080h:0000h (AH=52h returns 0080h:0026h).
class DOS_SysVars : public DOS_GuestView {
public:
	DOS_SysVars() : DOS_GuestView(uint32_t(DOS_SysVarsSegment) << 4) {}
	static constexpr uint32_t NulHeaderOffset = 0x48;
	uint16_t FirstMcb() const { return Word(0x24); }
	void SetFirstMcb(uint16_t segment) const { SetWord(0x24, segment); }
	uint32_t DeviceChain() const { return Dword(NulHeaderOffset); }
	void SetDeviceChain(uint32_t far_pointer) const { SetDword(NulHeaderOffset, far_pointer); }
	uint16_t GetUmbChainStart() const { return Word(0x8C); }
	void SetUmbChainStart(uint16_t segment) const { SetWord(0x8C, segment); }
	uint8_t GetUmbLinked() const { return Byte(0x89); }
	void SetUmbLinked(uint8_t state) const { SetByte(0x89, state); }
	void SetBufferCounts(uint16_t buffers, uint16_t look_ahead) const { SetWord(0x65, buffers); SetWord(0x67, look_ahead); }
};

// Swappable data area at 00B2h:0000h.
class DOS_Swappable : public DOS_GuestView {
public:
	explicit DOS_Swappable(uint32_t linear = uint32_t(DOS_SdaSegment) << 4) : DOS_GuestView(linear) {}
	static constexpr uint32_t Size = 0x1A;
	uint16_t ReadCurrentPsp() const { return Word(0x10); }
};

// Host copy of an EXEC parameter block.
struct DOS_ExecParams {
	explicit DOS_ExecParams(uint32_t linear_address) : address(linear_address) { Reset(); }
	void Reset();
	void Load();
	void Store() const;
	uint32_t address;
	uint16_t environment = 0;
	uint32_t command_tail = 0, fcb1 = 0, fcb2 = 0, initial_sssp = 0, initial_csip = 0;
	uint16_t load_segment = 0, relocation = 0; // mode 3 (the first two words)
};

uint16_t DOS_GetCurrentPSP();
void DOS_SetCurrentPSP(uint16_t segment);
uint32_t DOS_GetDTA();
void DOS_SetDTA(uint32_t far_pointer);

// The table area's allocator: the next free segment, advanced by `paragraphs`. Running out
// is fatal: only the emulator's own modules take table memory.
uint16_t DOS_AllocTableMemory(uint16_t paragraphs);
// Builds the list of lists, the SDA, the fixed data and the table area (start-up).
void DOS_InitTables();
void DOS_ShutdownTables();


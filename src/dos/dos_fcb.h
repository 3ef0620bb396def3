// The file control block calls (INT 21h AH=0Fh to 17h, 21h to 24h, 27h, 28h) on the handle
// layer, and the file-name parser of AH=29h. An open FCB keeps its handle in byte 1Bh; no
// host state is kept per FCB.
#pragma once

#include <cstdint>
#include <string>

// Record results: 0 transferred, 1 end of file or failure, 3 partial record at the end.
constexpr uint8_t DOS_FcbOk = 0;
constexpr uint8_t DOS_FcbEndOfFile = 1;
constexpr uint8_t DOS_FcbPartial = 3;

bool DOS_IsFcbNameChar(uint8_t c);
// "D:NAME.EXT" from the FCB's fields, blanks dropped (the current drive for drive byte 0).
std::string DOS_FcbNameText(uint16_t segment, uint16_t offset);

bool DOS_FcbOpen(uint16_t segment, uint16_t offset);
bool DOS_FcbClose(uint16_t segment, uint16_t offset);
// Searches write the entry found into the current DTA as an unopened FCB.
bool DOS_FcbFindFirst(uint16_t segment, uint16_t offset);
bool DOS_FcbFindNext(uint16_t segment, uint16_t offset);
// True when at least one file matching the FCB's name was deleted.
bool DOS_FcbDelete(uint16_t segment, uint16_t offset);
// No wildcards on either side.
bool DOS_FcbRename(uint16_t segment, uint16_t offset);
bool DOS_FcbCreate(uint16_t segment, uint16_t offset);
uint8_t DOS_FcbRead(uint16_t segment, uint16_t offset, uint32_t record_index);
uint8_t DOS_FcbWrite(uint16_t segment, uint16_t offset, uint32_t record_index);
// count in: records asked for; out: records transferred (a partial one included).
uint8_t DOS_FcbRandomRead(uint16_t segment, uint16_t offset, uint16_t& count, bool keep_position);
uint8_t DOS_FcbRandomWrite(uint16_t segment, uint16_t offset, uint16_t& count, bool keep_position);
bool DOS_FcbGetFileSize(uint16_t segment, uint16_t offset);
void DOS_FcbSetRandomRecord(uint16_t segment, uint16_t offset);

// AH=29h. Flags: bit 0 skip one leading separator, bit 1 keep the drive, bit 2 keep the
// name, bit 3 keep the extension. Returns 0, 1 (wildcards) or FFh (drive not valid).
uint8_t DOS_ParseFcbName(uint16_t segment, uint16_t offset, uint8_t flags, const char* text, uint8_t& consumed);

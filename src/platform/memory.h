// Guest memory: main memory in 4 KB pages, the page handlers that say how each physical page
// is read and written, and the accessors every part of the emulator uses. Linear accesses go
// through the software TLB in the CPU state block; an entry either holds host bases for
// direct access or names the handler to call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cpu/cpu_state.h"

// Bits of PageHandler::flags.
enum PageHandlerFlags : uint32_t {
	PAGE_HostRead = 0x01,  // HostReadPointer gives a pointer for direct reads
	PAGE_HostWrite = 0x02, // HostWritePointer gives a pointer for direct writes
	PAGE_Rom = 0x04,
	PAGE_HasCode = 0x08,   // the page holds translated code (recompiler)
	PAGE_NoCode = 0x10,    // code on this page must not be translated
	PAGE_NoBacking = 0x20, // no physical page yet, or an illegal page
};

constexpr uint32_t MEM_PAGE_SIZE = 4096;
constexpr uint32_t MEM_PAGE_SHIFT = 12;
constexpr uint32_t MEM_PAGE_MASK = MEM_PAGE_SIZE - 1;

// How one 4 KB physical page is read and written. Addresses given to a handler are linear;
// the handler maps them to its page itself. The slot order is fixed: the recompiler calls
// these slots from generated code.
class PageHandler {
public:
	explicit PageHandler(uint32_t handler_flags) : flags(handler_flags) {}
	virtual ~PageHandler() = default;

	virtual uint8_t ReadByte(uint32_t address);                       // fatal
	virtual uint16_t ReadWord(uint32_t address);                      // bytes +1, +0
	virtual uint32_t ReadDword(uint32_t address);                     // bytes +3, +2, +1, +0
	virtual void WriteByte(uint32_t address, uint8_t value);          // fatal
	virtual void WriteWord(uint32_t address, uint16_t value);         // bytes ascending
	virtual void WriteDword(uint32_t address, uint32_t value);        // bytes ascending
	virtual uint8_t* HostReadPointer(uint32_t phys_page);             // null
	virtual uint8_t* HostWritePointer(uint32_t phys_page);            // null
	// The checked forms return true when a page fault was recorded instead of served. The
	// base class does the plain access and returns false.
	virtual bool ReadByteChecked(uint32_t address, uint32_t* value);
	virtual bool ReadWordChecked(uint32_t address, uint32_t* value);
	virtual bool ReadDwordChecked(uint32_t address, uint32_t* value);
	virtual bool WriteByteChecked(uint32_t address, uint8_t value);
	virtual bool WriteWordChecked(uint32_t address, uint16_t value);
	virtual bool WriteDwordChecked(uint32_t address, uint32_t value);
	// Whether a checked write of `size` bytes at the address (all on this handler's page)
	// would be refused by the handler itself; a refusal is recorded as that write records it,
	// and nothing else changes. Lets a write over several handlers check every part before it
	// writes any. The base class refuses nothing.
	virtual bool RefuseCheckedWrite(uint32_t address, uint32_t size);

	uint32_t flags;
};

// The memory module's own handlers (one instance each).
PageHandler* MEM_RamPageHandler();
PageHandler* MEM_RomPageHandler();
PageHandler* MEM_IllegalPageHandler();

// Creates main memory of memsize MB without the configuration (tests, tools): 0 becomes 1,
// anything above 63 (compared unsigned) becomes 63 with a log line. Replaces any memory that
// exists, empties the TLB, installs port 92h and turns A20 off.
void MEM_Init(int memsize_mb);
// The memsize rule alone: the number of MB MEM_Init would create.
uint32_t MEM_SizeFromSetting(int memsize_mb);
// Frees main memory and its tables and removes port 92h (safe to call twice).
void MEM_Shutdown();

// Out-of-line parts of the linear accessors (page-crossing, unaligned and handler paths).
uint32_t MEM_ReadWordSplit(uint32_t address);
uint32_t MEM_ReadDwordSplit(uint32_t address);
void MEM_WriteWordSplit(uint32_t address, uint32_t value);
void MEM_WriteDwordSplit(uint32_t address, uint32_t value);

// Linear access by 32-bit linear address. Inline for the cores; their addresses can be taken
// and they are plain System V functions, so generated code can call them too. A direct host
// base serves any access that stays within its page; handler pages get aligned accesses in
// the handler's word or dword slot and unaligned ones split into ascending bytes.
__attribute__((always_inline)) inline uint32_t MEM_ReadByte(uint32_t address)
{
	const uint32_t page = address >> MEM_PAGE_SHIFT;
	const uintptr_t base = cpu_state.tlb.read_base[page];
	if (base != 0)
		return *reinterpret_cast<const uint8_t*>(base + address);
	return cpu_state.tlb.read_handler[page]->ReadByte(address);
}

__attribute__((always_inline)) inline uint32_t MEM_ReadWord(uint32_t address)
{
	const uint32_t page = address >> MEM_PAGE_SHIFT;
	const uintptr_t base = cpu_state.tlb.read_base[page];
	if (base != 0 && (address & MEM_PAGE_MASK) <= MEM_PAGE_SIZE - 2) {
		uint16_t value;
		std::memcpy(&value, reinterpret_cast<const void*>(base + address), sizeof(value));
		return value;
	}
	if ((address & 1) != 0)
		return MEM_ReadWordSplit(address);
	return cpu_state.tlb.read_handler[page]->ReadWord(address);
}

__attribute__((always_inline)) inline uint32_t MEM_ReadDword(uint32_t address)
{
	const uint32_t page = address >> MEM_PAGE_SHIFT;
	const uintptr_t base = cpu_state.tlb.read_base[page];
	if (base != 0 && (address & MEM_PAGE_MASK) <= MEM_PAGE_SIZE - 4) {
		uint32_t value;
		std::memcpy(&value, reinterpret_cast<const void*>(base + address), sizeof(value));
		return value;
	}
	if ((address & 3) != 0)
		return MEM_ReadDwordSplit(address);
	return cpu_state.tlb.read_handler[page]->ReadDword(address);
}

__attribute__((always_inline)) inline void MEM_WriteByte(uint32_t address, uint32_t value)
{
	const uint32_t page = address >> MEM_PAGE_SHIFT;
	const uintptr_t base = cpu_state.tlb.write_base[page];
	if (base != 0) {
		*reinterpret_cast<uint8_t*>(base + address) = static_cast<uint8_t>(value);
		return;
	}
	cpu_state.tlb.write_handler[page]->WriteByte(address, static_cast<uint8_t>(value));
}

__attribute__((always_inline)) inline void MEM_WriteWord(uint32_t address, uint32_t value)
{
	const uint32_t page = address >> MEM_PAGE_SHIFT;
	const uintptr_t base = cpu_state.tlb.write_base[page];
	if (base != 0 && (address & MEM_PAGE_MASK) <= MEM_PAGE_SIZE - 2) {
		const uint16_t word = static_cast<uint16_t>(value);
		std::memcpy(reinterpret_cast<void*>(base + address), &word, sizeof(word));
		return;
	}
	if ((address & 1) != 0) {
		MEM_WriteWordSplit(address, value);
		return;
	}
	cpu_state.tlb.write_handler[page]->WriteWord(address, static_cast<uint16_t>(value));
}

__attribute__((always_inline)) inline void MEM_WriteDword(uint32_t address, uint32_t value)
{
	const uint32_t page = address >> MEM_PAGE_SHIFT;
	const uintptr_t base = cpu_state.tlb.write_base[page];
	if (base != 0 && (address & MEM_PAGE_MASK) <= MEM_PAGE_SIZE - 4) {
		std::memcpy(reinterpret_cast<void*>(base + address), &value, sizeof(value));
		return;
	}
	if ((address & 3) != 0) {
		MEM_WriteDwordSplit(address, value);
		return;
	}
	cpu_state.tlb.write_handler[page]->WriteDword(address, value);
}

// The recompiler's write entry points: the same functions under a second name.
inline constexpr auto& MEM_WriteWordFast = MEM_WriteWord;
inline constexpr auto& MEM_WriteDwordFast = MEM_WriteDword;

// Checked forms for code that must learn of a page fault instead of having it served (the
// recompiler, the paging code): true when a fault was recorded as pending. Byte by byte,
// ascending; a write touches nothing unless every page it covers can be written.
bool MEM_ReadByteChecked(uint32_t address, uint32_t* value);
bool MEM_ReadWordChecked(uint32_t address, uint32_t* value);
bool MEM_ReadDwordChecked(uint32_t address, uint32_t* value);
bool MEM_WriteByteChecked(uint32_t address, uint32_t value);
bool MEM_WriteWordChecked(uint32_t address, uint32_t value);
bool MEM_WriteDwordChecked(uint32_t address, uint32_t value);
// The checks of a checked write without the write, for a write of `width` bytes (within two
// pages) done later in pieces: true when a page would fault (recorded as pending) or a
// handler refuses its part; empty entries are resolved without filling them.
bool MEM_CheckWrite(uint32_t address, uint32_t width);

// Block operations on linear addresses.
// Byte by byte in ascending order (an overlapping copy upwards repeats the pattern).
void MEM_MoveBytes(uint32_t destination, uint32_t source, uint32_t count);
void MEM_CopyInGuest(uint32_t destination, uint32_t source, uint32_t count);
void MEM_CopyToHost(uint32_t source, void* host_buffer, size_t count);
void MEM_CopyFromHost(uint32_t destination, const void* host_buffer, size_t count);
// Length of the zero-terminated string at the address; 0 when none of its first 1024 bytes
// is zero.
uint32_t MEM_StringLength(uint32_t address);
// Copies the guest string into a buffer of `size` bytes including the terminating zero: at
// most size - 1 characters, always terminated; size 0 writes nothing.
void MEM_StringToHost(uint32_t address, char* host_buffer, size_t size);
// The same as a string of at most max_length characters.
std::string MEM_StringToHost(uint32_t address, size_t max_length);
// Copies bytes up to and including the terminating zero.
void MEM_StringCopyInGuest(uint32_t destination, uint32_t source);

// Physical access to main memory, bypassing handlers and the TLB (ROM and table set-up).
// Beyond main memory a read gives 0 and a write is dropped.
uint8_t* MEM_HostBase();
uint32_t MEM_PhysReadByte(uint32_t address);
uint32_t MEM_PhysReadWord(uint32_t address);
uint32_t MEM_PhysReadDword(uint32_t address);
void MEM_PhysWriteByte(uint32_t address, uint32_t value);
void MEM_PhysWriteWord(uint32_t address, uint32_t value);
void MEM_PhysWriteDword(uint32_t address, uint32_t value);

// Page mapping by physical page number.
uint32_t MEM_PageCount();
// The handler of a physical page: main memory's own, the linear frame buffer's, or illegal.
PageHandler* MEM_PageHandlerFor(uint32_t phys_page);
// Pages must lie inside main memory (a fatal error otherwise). Neither flushes the TLB: the
// callers reset the entries they affect.
void MEM_MapPagesToHandler(uint32_t first_page, uint32_t count, PageHandler* handler);
void MEM_MapPagesToRam(uint32_t first_page, uint32_t count);
// Declares the linear frame buffer's physical pages and handler, then flushes the TLB.
void MEM_SetLinearFrameBuffer(uint32_t first_page, uint32_t count, PageHandler* handler);

// The owner of handlers with PAGE_HasCode (the recompiler's code pages, which keep state about
// the page under them) registers here; the memory module calls nothing above it directly.
// `replaced` runs before a page map change puts another handler over such a page, with its
// physical page: the owner takes its handler off (the page holds other memory from then on).
// `freeing` runs before main memory is freed (shut down or re-created). Null: nothing.
using MEM_CodePageReplacedFn = void (*)(uint32_t phys_page);
using MEM_MemoryFreeingFn = void (*)();
void MEM_RegisterCodePageOwner(MEM_CodePageReplacedFn replaced, MEM_MemoryFreeingFn freeing);

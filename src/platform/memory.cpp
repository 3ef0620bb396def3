/*
 * Holds the guest's main memory as one host block, with a table that names a handler for each 4 KB
 * physical page. A linear access looks up its page in the TLB and either adds a host base to the
 * address or calls the page's handler; a physical access goes straight to the block. Everything
 * hangs off the single `memory` pointer, which is null until CreateMemory sets it and again after
 * MEM_Shutdown. Checked writes test all the pages they cover before they store a byte. The mapping
 * functions at the end change which handler a physical page answers with.
 */
#include "platform/memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <vector>

#include "cpu/paging.h"
#include "frame/config.h"
#include "frame/module.h"
#include "frame/sections.h"
#include "frame/support.h"
#include "frame/tarvik_section.h"
#include "platform/a20.h"
#include "platform/page_chains.h"

namespace {

constexpr int MAX_MEMSIZE_MB = 63;
// These are physical page numbers with an exclusive end: c0h to c8h covers addresses
// C0000h-C7FFFh, 32 KB.
constexpr uint32_t ROM_VIDEO_FIRST = 0xc0, ROM_VIDEO_END = 0xc8;
constexpr uint32_t ROM_PCJR_FIRST = 0xe0, ROM_PCJR_END = 0xf0;
constexpr uint32_t ROM_BIOS_FIRST = 0xf0, ROM_BIOS_END = 0x100;

// Illegal accesses log their first lines; after that one in ILLEGAL_LOG_EVERY, so that a
// runaway loop cannot flood the log.
constexpr uint32_t ILLEGAL_LOG_FIRST = 64;
constexpr uint32_t ILLEGAL_LOG_EVERY = 65536;

// Main memory and its page tables; one instance while memory exists.
class MEMORY final : public Module_base {
public:
	MEMORY(Section* configured_from, uint32_t memsize_mb);
	~MEMORY() override;

	uint8_t* host_base = nullptr;
	size_t size = 0;
	uint32_t page_count = 0;
	// Indexed by physical page number. The pointers are borrowed: the destructor frees the block
	// but no handler.
	std::vector<PageHandler*> page_handlers;
	// The frame buffer's range is half-open, so equal bounds, as at the start, match no page and
	// the null handler is not returned.
	uint32_t lfb_first_page = 0;
	uint32_t lfb_end_page = 0;
	PageHandler* lfb_handler = nullptr;
};

MEMORY* memory = nullptr;
uint32_t illegal_access_count = 0;
MEM_CodePageReplacedFn code_page_replaced = nullptr;
MEM_MemoryFreeingFn memory_freeing = nullptr;

uint8_t* RamPage(uint32_t phys_page)
{
	if (memory == nullptr || phys_page >= memory->page_count)
		return nullptr;
	return memory->host_base + static_cast<size_t>(phys_page) * MEM_PAGE_SIZE;
}

// Only the host pointers are overridden here. The byte slots stay the fatal ones of the base
// class, so plain RAM has to be reached through a host base in the TLB.
class RAMPageHandler : public PageHandler {
public:
	RAMPageHandler() : PageHandler(PAGE_HostRead | PAGE_HostWrite) {}
	explicit RAMPageHandler(uint32_t handler_flags) : PageHandler(handler_flags) {}
	uint8_t* HostReadPointer(uint32_t phys_page) override { return RamPage(phys_page); }
	uint8_t* HostWritePointer(uint32_t phys_page) override { return RamPage(phys_page); }
};

// With no host pointer for writing, writes come to these slots and are dropped, and the checked
// forms report them as done without a fault. Reads stay direct. Physical writes bypass handlers
// and can still fill these pages.
class ROMPageHandler final : public RAMPageHandler {
public:
	ROMPageHandler() : RAMPageHandler(PAGE_HostRead | PAGE_Rom) {}
	uint8_t* HostWritePointer(uint32_t) override { return nullptr; }
	void WriteByte(uint32_t, uint8_t) override {}
	void WriteWord(uint32_t, uint16_t) override {}
	void WriteDword(uint32_t, uint32_t) override {}
};

// Where guest code is running, for the illegal-access lines.
void CurrentCodePosition(uint32_t& cs, uint32_t& eip)
{
	cs = SegValue(SEG_CS);
	eip = reg_eip;
}

void LogIllegalAccess(const char* kind, uint32_t address)
{
	// The count before the increment decides: accesses 0 to 63 are logged, then 64, 65600 and so
	// on, one in every 65536.
	const uint32_t count = illegal_access_count++;
	if (count >= ILLEGAL_LOG_FIRST && (count - ILLEGAL_LOG_FIRST) % ILLEGAL_LOG_EVERY != 0)
		return;
	uint32_t cs = 0, eip = 0;
	CurrentCodePosition(cs, eip);
	LOG_Message("Illegal %s %x, CS:IP %8x:%8x", kind, address, cs, eip);
	if (count + 1 == ILLEGAL_LOG_FIRST)
		LOG_Message("Illegal memory accesses: only one in %u is logged from now on",
		            ILLEGAL_LOG_EVERY);
}

// Word and dword accesses arrive through the base class as two or four single bytes, so each of
// them counts, and may log, that many times.
class IllegalPageHandler final : public PageHandler {
public:
	IllegalPageHandler() : PageHandler(PAGE_NoCode | PAGE_NoBacking) {}
	uint8_t ReadByte(uint32_t address) override
	{
		LogIllegalAccess("read from", address);
		return 0;
	}
	void WriteByte(uint32_t address, uint8_t) override { LogIllegalAccess("write to", address); }
};

// One instance of each serves all its pages. They hold no state of their own, and handler identity
// is compared by address when pages are remapped.
RAMPageHandler ram_page_handler;
ROMPageHandler rom_page_handler;
IllegalPageHandler illegal_page_handler;

void CheckPageRange(const char* what, uint32_t first_page, uint32_t count)
{
	// Testing first_page before the subtraction keeps it from going below zero, and subtracting
	// avoids a sum that could wrap. With 100h pages, first page f0h allows a count of 10h but not
	// 11h.
	if (memory == nullptr || first_page > memory->page_count ||
	    count > memory->page_count - first_page)
		FatalError("%s: pages %x-%x outside main memory of %x pages", what, first_page,
		           first_page + count, memory ? memory->page_count : 0);
}

MEMORY::MEMORY(Section* configured_from, uint32_t memsize_mb) : Module_base(configured_from)
{
	size = static_cast<size_t>(memsize_mb) * 1024 * 1024;
	// Anonymous pages come zero-filled and far above any guest linear address.
	void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	// mmap reports failure with MAP_FAILED, which is not null, so a null test would miss it.
	if (block == MAP_FAILED)
		FatalError("Can't allocate main memory of %u MB", memsize_mb);
	host_base = static_cast<uint8_t*>(block);
	// For example, 16 MB gives 16777216 / 4096 = 4096 pages. All start as RAM until SetRomPages
	// changes some.
	page_count = static_cast<uint32_t>(size / MEM_PAGE_SIZE);
	page_handlers.assign(page_count, &ram_page_handler);
}

MEMORY::~MEMORY()
{
	munmap(host_base, size);
}

// Needs `memory` to be set. It writes the table directly, without telling the code page owner,
// which suits its only use on a table that has just been built.
void SetRomPages(uint32_t first, uint32_t end)
{
	for (uint32_t page = first; page < end && page < memory->page_count; ++page)
		memory->page_handlers[page] = &rom_page_handler;
}

// A physical access of `width` bytes at the address lies wholly inside main memory.
bool PhysInRange(uint32_t address, uint32_t width)
{
	// The sum is formed in size_t, so on a 64-bit host an address near FFFFFFFFh does not wrap
	// round to a small one and pass the test.
	return memory != nullptr && static_cast<size_t>(address) + width <= memory->size;
}

// An access that reaches beyond main memory: the bytes inside it are used, the bytes beyond
// read 0 and are not written (the address does not wrap).
uint32_t PhysReadPartial(uint32_t address, uint32_t width)
{
	// With 1 MB of memory, a dword read at FFFFEh takes two bytes from the block and leaves the
	// upper two 0: bytes 12h, 34h give 00003412h.
	uint32_t value = 0;
	for (uint32_t i = 0; i < width; ++i) {
		const uint64_t byte_address = static_cast<uint64_t>(address) + i;
		if (memory != nullptr && byte_address < memory->size)
			value |= static_cast<uint32_t>(memory->host_base[byte_address]) << (8 * i);
	}
	return value;
}

// The counterpart of PhysReadPartial: a word written to the last byte of memory stores its low
// byte and loses the high one.
void PhysWritePartial(uint32_t address, uint32_t width, uint32_t value)
{
	for (uint32_t i = 0; i < width; ++i) {
		const uint64_t byte_address = static_cast<uint64_t>(address) + i;
		if (memory != nullptr && byte_address < memory->size)
			memory->host_base[byte_address] = static_cast<uint8_t>(value >> (8 * i));
	}
}

} // namespace

// --- PageHandler base class ---

uint8_t PageHandler::ReadByte(uint32_t address)
{
	FatalError("No byte handler for read from %u", address);
}

uint16_t PageHandler::ReadWord(uint32_t address)
{
	// The high byte is read before the low one, and a handler whose reads have side effects sees
	// that order. Writes below go the other way, low byte first.
	const uint32_t high = ReadByte(address + 1);
	const uint32_t low = ReadByte(address);
	return static_cast<uint16_t>(low | (high << 8));
}

uint32_t PageHandler::ReadDword(uint32_t address)
{
	const uint32_t b3 = ReadByte(address + 3);
	const uint32_t b2 = ReadByte(address + 2);
	const uint32_t b1 = ReadByte(address + 1);
	const uint32_t b0 = ReadByte(address);
	return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

void PageHandler::WriteByte(uint32_t address, uint8_t)
{
	FatalError("No byte handler for write to %u", address);
}

void PageHandler::WriteWord(uint32_t address, uint16_t value)
{
	WriteByte(address, static_cast<uint8_t>(value));
	WriteByte(address + 1, static_cast<uint8_t>(value >> 8));
}

void PageHandler::WriteDword(uint32_t address, uint32_t value)
{
	for (uint32_t i = 0; i < 4; ++i)
		WriteByte(address + i, static_cast<uint8_t>(value >> (8 * i)));
}

uint8_t* PageHandler::HostReadPointer(uint32_t)
{
	return nullptr;
}

uint8_t* PageHandler::HostWritePointer(uint32_t)
{
	return nullptr;
}

// This form and those after it suit handlers that cannot fault. A handler that can must override
// them, because false tells the caller that the access was carried out.
bool PageHandler::ReadByteChecked(uint32_t address, uint32_t* value)
{
	*value = ReadByte(address);
	return false;
}

bool PageHandler::ReadWordChecked(uint32_t address, uint32_t* value)
{
	*value = ReadWord(address);
	return false;
}

bool PageHandler::ReadDwordChecked(uint32_t address, uint32_t* value)
{
	*value = ReadDword(address);
	return false;
}

bool PageHandler::WriteByteChecked(uint32_t address, uint8_t value)
{
	WriteByte(address, value);
	return false;
}

bool PageHandler::WriteWordChecked(uint32_t address, uint16_t value)
{
	WriteWord(address, value);
	return false;
}

bool PageHandler::WriteDwordChecked(uint32_t address, uint32_t value)
{
	WriteDword(address, value);
	return false;
}

bool PageHandler::RefuseCheckedWrite(uint32_t, uint32_t)
{
	return false;
}

PageHandler* MEM_RamPageHandler()
{
	return &ram_page_handler;
}

PageHandler* MEM_RomPageHandler()
{
	return &rom_page_handler;
}

PageHandler* MEM_IllegalPageHandler()
{
	return &illegal_page_handler;
}

// --- Creation ---

uint32_t MEM_SizeFromSetting(int memsize_mb)
{
	// A negative setting turns into a huge unsigned number and ends at the maximum: -1 becomes
	// 4294967295 and then 63. The minimum of 1 MB gives 100h pages, just enough to hold the ROM
	// ranges.
	uint32_t size = static_cast<uint32_t>(memsize_mb);
	if (size == 0)
		size = 1;
	if (size > MAX_MEMSIZE_MB) {
		LOG_Message("Maximum memory size is %d MB", MAX_MEMSIZE_MB);
		size = MAX_MEMSIZE_MB;
	}
	return size;
}

namespace {

void CreateMemory(Section* section, int memsize_mb)
{
	// Any earlier memory goes first, while its own pointer and tables are still in place. The new
	// object must then be stored in `memory` before SetRomPages, which uses that pointer without a
	// test.
	MEM_Shutdown();
	const uint32_t size = MEM_SizeFromSetting(memsize_mb);
	memory = new MEMORY(section, size);
	// Each new memory starts with a full allowance of log lines.
	illegal_access_count = 0;
	MEM_ResetChains(memory->page_count);
	SetRomPages(ROM_VIDEO_FIRST, ROM_VIDEO_END);
	SetRomPages(ROM_BIOS_FIRST, ROM_BIOS_END);
	if (MachineKind == MACHINE_Pcjr)
		SetRomPages(ROM_PCJR_FIRST, ROM_PCJR_END);
	PAGING_Init();
	MEM_A20Install();
}

} // namespace

void MEM_Init(int memsize_mb)
{
	CreateMemory(nullptr, memsize_mb);
}

void MEMORY_SectionInit(Section* section)
{
	// The cast gives null when the section is of another type, and no memory size can be read from
	// it.
	const auto* keys = dynamic_cast<Section_prop*>(section);
	if (keys == nullptr)
		FatalError("MEMORY_SectionInit: section %s has no keys", section->GetName().c_str());
	CreateMemory(section, keys->GetInt("memsize"));
	// Registered only after creation has succeeded, so the section's end also frees the memory.
	section->AddDestroyHandler(MEMORY_SectionDestroy, false);
}

void MEMORY_SectionDestroy(Section*)
{
	MEM_Shutdown();
}

void MEM_Shutdown()
{
	if (memory == nullptr)
		return;
	// The owner is told while the block and the handler table still exist, so it can still reach
	// its pages in this call.
	if (memory_freeing != nullptr)
		memory_freeing();
	MEM_A20Remove();
	MEM_ResetChains(0);
	delete memory;
	// From here on MEM_PageHandlerFor answers with the illegal handler and physical reads give 0.
	memory = nullptr;
	// No entry may keep a host base into the freed block.
	PAGING_ResetTLB();
}

// --- Split and checked accesses ---

uint32_t MEM_ReadWordSplit(uint32_t address)
{
	// Each byte looks up its own TLB entry, so a word at 1FFFh takes its low byte from page 1 and
	// its high byte from page 2. The low byte comes first here, unlike in PageHandler::ReadWord.
	const uint32_t low = MEM_ReadByte(address);
	const uint32_t high = MEM_ReadByte(address + 1);
	return low | (high << 8);
}

uint32_t MEM_ReadDwordSplit(uint32_t address)
{
	uint32_t value = 0;
	for (uint32_t i = 0; i < 4; ++i)
		value |= MEM_ReadByte(address + i) << (8 * i);
	return value;
}

void MEM_WriteWordSplit(uint32_t address, uint32_t value)
{
	MEM_WriteByte(address, value & 0xff);
	MEM_WriteByte(address + 1, (value >> 8) & 0xff);
}

void MEM_WriteDwordSplit(uint32_t address, uint32_t value)
{
	// Nothing is tested beforehand: the lower bytes are already stored when a later one reaches
	// its page. Code that needs all or nothing uses the checked forms.
	for (uint32_t i = 0; i < 4; ++i)
		MEM_WriteByte(address + i, (value >> (8 * i)) & 0xff);
}

bool MEM_ReadByteChecked(uint32_t address, uint32_t* value)
{
	const uint32_t page = address >> MEM_PAGE_SHIFT;
	const uintptr_t base = cpu_state.tlb.read_base[page];
	// A base is the page's host address less its linear start, so adding the whole linear address
	// lands on the byte: for 5123h, host page H has base H - 5000h and the sum is H + 123h. Zero
	// means there is no direct access.
	if (base != 0) {
		*value = *reinterpret_cast<const uint8_t*>(base + address);
		return false;
	}
	return cpu_state.tlb.read_handler[page]->ReadByteChecked(address, value);
}

namespace {

bool ReadBytesChecked(uint32_t address, uint32_t width, uint32_t* value)
{
	// The bytes are gathered in a local, so after a fault the caller's value is unchanged,
	// although earlier bytes may already have been read through their handlers.
	uint32_t result = 0;
	for (uint32_t i = 0; i < width; ++i) {
		uint32_t byte = 0;
		if (MEM_ReadByteChecked(address + i, &byte))
			return true;
		result |= (byte & 0xff) << (8 * i);
	}
	*value = result;
	return false;
}

// Resolves, without side effects on the guest, every page a write touches whose entry is
// still empty; false when one of them would fault.
bool WritablePages(uint32_t address, uint32_t width)
{
	const uint32_t first = address >> MEM_PAGE_SHIFT;
	// The width must be at least 1 and reach into no more than two pages. A dword at 1FFEh ends at
	// 2001h, so pages 1 and 2 are tested.
	const uint32_t last = (address + width - 1) >> MEM_PAGE_SHIFT;
	const uint32_t pages[2] = {first, last};
	for (uint32_t i = 0; i < (first == last ? 1u : 2u); ++i) {
		const uint32_t page = pages[i];
		// A host base or a handler other than the initial one means the entry is already resolved,
		// and that handler judges the write itself in RefusedPart.
		if (cpu_state.tlb.write_base[page] != 0 ||
		    cpu_state.tlb.write_handler[page] != PAGING_InitHandler())
			continue;
		// The address tested is the first byte the write touches on that page: the write's own
		// address on the first page, the page start on the second.
		const uint32_t page_address = i == 0 ? address : page << MEM_PAGE_SHIFT;
		if (!PAGING_CheckAccess(page_address, true))
			return false;
	}
	return true;
}

// The handler a write to the linear page reaches once its entry is filled (the write base
// is empty); null for a direct page.
PageHandler* WriteTarget(uint32_t page)
{
	if (cpu_state.tlb.write_base[page] != 0)
		return nullptr;
	PageHandler* handler = cpu_state.tlb.write_handler[page];
	if (handler != PAGING_InitHandler())
		return handler;
	// The variable goes in as the linear page and comes back as the physical one. Null after a
	// failed translation counts as no refusal in RefusedPart, which is why WritablePages has to
	// run first.
	uint32_t phys_page = page;
	return PAGING_TranslatePage(phys_page) ? MEM_PageHandlerFor(phys_page) : nullptr;
}

// Asks the handler of every page the write covers, before any byte is written, whether it
// refuses its part: a refused part leaves the other parts unwritten too.
bool RefusedPart(uint32_t address, uint32_t width)
{
	while (width > 0) {
		// Cuts the write at page borders: four bytes at 1FFEh become two at 1FFEh for page 1 and
		// two at 2000h for page 2.
		const uint32_t in_page = MEM_PAGE_SIZE - (address & MEM_PAGE_MASK);
		const uint32_t part = std::min(width, in_page);
		PageHandler* handler = WriteTarget(address >> MEM_PAGE_SHIFT);
		if (handler != nullptr && handler->RefuseCheckedWrite(address, part))
			return true;
		address += part;
		width -= part;
	}
	return false;
}

bool WriteBytesChecked(uint32_t address, uint32_t width, uint32_t value)
{
	// A byte already stored on the first page could not be taken back if the second page then
	// faulted, so the whole range is tested before the loop.
	if (MEM_CheckWrite(address, width))
		return true;
	for (uint32_t i = 0; i < width; ++i)
		if (MEM_WriteByteChecked(address + i, (value >> (8 * i)) & 0xff))
			return true;
	return false;
}

} // namespace

bool MEM_ReadWordChecked(uint32_t address, uint32_t* value)
{
	return ReadBytesChecked(address, 2, value);
}

bool MEM_ReadDwordChecked(uint32_t address, uint32_t* value)
{
	return ReadBytesChecked(address, 4, value);
}

bool MEM_WriteByteChecked(uint32_t address, uint32_t value)
{
	const uint32_t page = address >> MEM_PAGE_SHIFT;
	const uintptr_t base = cpu_state.tlb.write_base[page];
	if (base != 0) {
		*reinterpret_cast<uint8_t*>(base + address) = static_cast<uint8_t>(value);
		return false;
	}
	// A single byte cannot be left half written, so no separate check is needed: the handler's own
	// result is passed on.
	return cpu_state.tlb.write_handler[page]->WriteByteChecked(address,
	                                                            static_cast<uint8_t>(value));
}

bool MEM_WriteWordChecked(uint32_t address, uint32_t value)
{
	return WriteBytesChecked(address, 2, value);
}

bool MEM_WriteDwordChecked(uint32_t address, uint32_t value)
{
	return WriteBytesChecked(address, 4, value);
}

bool MEM_CheckWrite(uint32_t address, uint32_t width)
{
	// The order matters: handlers are asked only once all pages are known to be writable, so a
	// page fault takes precedence over a refusal.
	return !WritablePages(address, width) || RefusedPart(address, width);
}

// --- Block operations ---

void MEM_MoveBytes(uint32_t destination, uint32_t source, uint32_t count)
{
	// Each read sees the writes before it: copying 3 bytes from 100h to 101h, with AAh at 100h,
	// fills 101h-103h with AAh.
	for (uint32_t i = 0; i < count; ++i)
		MEM_WriteByte(destination + i, MEM_ReadByte(source + i));
}

void MEM_CopyInGuest(uint32_t destination, uint32_t source, uint32_t count)
{
	MEM_MoveBytes(destination, source, count);
}

void MEM_CopyToHost(uint32_t source, void* host_buffer, size_t count)
{
	auto* out = static_cast<uint8_t*>(host_buffer);
	while (count > 0) {
		// One page at a time: a host base serves the whole piece with one copy, a handler
		// page byte by byte in ascending order.
		const uint32_t in_page = MEM_PAGE_SIZE - (source & MEM_PAGE_MASK);
		// A host base holds for its own page only, so no piece may cross a border: 600h bytes from
		// 1F00h go as 100h and then 500h.
		const size_t piece = std::min<size_t>(count, in_page);
		const uintptr_t base = cpu_state.tlb.read_base[source >> MEM_PAGE_SHIFT];
		if (base != 0) {
			std::memcpy(out, reinterpret_cast<const void*>(base + source), piece);
		} else {
			// MEM_ReadByte looks at the entry again for each byte, so if an earlier byte caused it
			// to be filled, the rest are read directly.
			for (size_t i = 0; i < piece; ++i)
				out[i] = static_cast<uint8_t>(MEM_ReadByte(source + static_cast<uint32_t>(i)));
		}
		out += piece;
		source += static_cast<uint32_t>(piece);
		count -= piece;
	}
}

void MEM_CopyFromHost(uint32_t destination, const void* host_buffer, size_t count)
{
	const auto* in = static_cast<const uint8_t*>(host_buffer);
	while (count > 0) {
		const uint32_t in_page = MEM_PAGE_SIZE - (destination & MEM_PAGE_MASK);
		const size_t piece = std::min<size_t>(count, in_page);
		// The write base is looked up apart from the read base, since a page may be directly
		// readable only. Without one the handler gets the bytes, and the ROM handler drops them.
		const uintptr_t base = cpu_state.tlb.write_base[destination >> MEM_PAGE_SHIFT];
		if (base != 0) {
			std::memcpy(reinterpret_cast<void*>(base + destination), in, piece);
		} else {
			for (size_t i = 0; i < piece; ++i)
				MEM_WriteByte(destination + static_cast<uint32_t>(i), in[i]);
		}
		in += piece;
		destination += static_cast<uint32_t>(piece);
		count -= piece;
	}
}

// A result of 0 can mean an empty string or one with no end in reach, and the caller cannot tell
// which. The longest length returned is 1023.
uint32_t MEM_StringLength(uint32_t address)
{
	constexpr uint32_t MAX_SCAN = 1024;
	for (uint32_t i = 0; i < MAX_SCAN; ++i)
		if (MEM_ReadByte(address + i) == 0)
			return i;
	return 0;
}

void MEM_StringToHost(uint32_t address, char* host_buffer, size_t size)
{
	if (size == 0)
		return;
	size_t i = 0;
	// One place is kept for the terminator: size 4 and the text ABCDE give ABC and a zero, and
	// size 1 gives the zero alone.
	for (; i + 1 < size; ++i) {
		const uint32_t byte = MEM_ReadByte(address + static_cast<uint32_t>(i));
		if (byte == 0)
			break;
		host_buffer[i] = static_cast<char>(byte);
	}
	host_buffer[i] = 0;
}

std::string MEM_StringToHost(uint32_t address, size_t max_length)
{
	std::string text;
	// The limit is tested before each read, so no guest byte past max_length is touched, which
	// matters where reads reach a handler.
	for (size_t i = 0; i < max_length; ++i) {
		const uint32_t byte = MEM_ReadByte(address + static_cast<uint32_t>(i));
		if (byte == 0)
			break;
		text += static_cast<char>(byte);
	}
	return text;
}

void MEM_StringCopyInGuest(uint32_t destination, uint32_t source)
{
	// Only a zero byte ends the loop. The source must contain one, and the copy must not overwrite
	// it before reading it.
	for (uint32_t i = 0;; ++i) {
		const uint32_t byte = MEM_ReadByte(source + i);
		MEM_WriteByte(destination + i, byte);
		if (byte == 0)
			return;
	}
}

// --- Physical access ---

uint8_t* MEM_HostBase()
{
	// The pointer is valid only as long as this block: MEM_Shutdown, and MEM_Init through it,
	// unmap it.
	return memory != nullptr ? memory->host_base : nullptr;
}

uint32_t MEM_PhysReadByte(uint32_t address)
{
	return PhysInRange(address, 1) ? memory->host_base[address] : 0;
}

uint32_t MEM_PhysReadWord(uint32_t address)
{
	if (!PhysInRange(address, 2))
		return PhysReadPartial(address, 2);
	uint16_t value;
	// memcpy allows any alignment. It takes the bytes in host order, which agrees with the
	// low-byte-first order of PhysReadPartial on a little-endian host.
	std::memcpy(&value, memory->host_base + address, sizeof(value));
	return value;
}

uint32_t MEM_PhysReadDword(uint32_t address)
{
	if (!PhysInRange(address, 4))
		return PhysReadPartial(address, 4);
	uint32_t value;
	std::memcpy(&value, memory->host_base + address, sizeof(value));
	return value;
}

void MEM_PhysWriteByte(uint32_t address, uint32_t value)
{
	if (PhysInRange(address, 1))
		memory->host_base[address] = static_cast<uint8_t>(value);
}

void MEM_PhysWriteWord(uint32_t address, uint32_t value)
{
	if (!PhysInRange(address, 2)) {
		PhysWritePartial(address, 2, value);
		return;
	}
	const uint16_t word = static_cast<uint16_t>(value);
	std::memcpy(memory->host_base + address, &word, sizeof(word));
}

void MEM_PhysWriteDword(uint32_t address, uint32_t value)
{
	if (!PhysInRange(address, 4)) {
		PhysWritePartial(address, 4, value);
		return;
	}
	std::memcpy(memory->host_base + address, &value, sizeof(value));
}

// --- Page mapping ---

uint32_t MEM_PageCount()
{
	return memory != nullptr ? memory->page_count : 0;
}

PageHandler* MEM_PageHandlerFor(uint32_t phys_page)
{
	if (memory == nullptr)
		return &illegal_page_handler;
	// Main memory is tested first, so where a frame buffer range overlaps it, the page table's
	// handler wins.
	if (phys_page < memory->page_count)
		return memory->page_handlers[phys_page];
	if (phys_page >= memory->lfb_first_page && phys_page < memory->lfb_end_page)
		return memory->lfb_handler;
	return &illegal_page_handler;
}

namespace {

// Lets the owner take its code pages off the pages about to get another handler.
void ReleaseCodePages(uint32_t first_page, uint32_t count, const PageHandler* handler)
{
	for (uint32_t page = first_page; page < first_page + count; ++page) {
		const PageHandler* current = memory->page_handlers[page];
		// A page that keeps its handler also keeps its code. The callers change the table only
		// after this loop, so the owner still finds the old entry, and whatever it puts there is
		// overwritten.
		if (current != handler && (current->flags & PAGE_HasCode) != 0 &&
		    code_page_replaced != nullptr)
			code_page_replaced(page);
	}
}

} // namespace

void MEM_RegisterCodePageOwner(MEM_CodePageReplacedFn replaced, MEM_MemoryFreeingFn freeing)
{
	// There is room for one owner: a later registration replaces the earlier one.
	code_page_replaced = replaced;
	memory_freeing = freeing;
}

void MEM_MapPagesToHandler(uint32_t first_page, uint32_t count, PageHandler* handler)
{
	// The range check must come first, because the release loop and the fill index the table
	// without one of their own.
	CheckPageRange("MEM_MapPagesToHandler", first_page, count);
	ReleaseCodePages(first_page, count, handler);
	std::fill_n(memory->page_handlers.begin() + first_page, count, handler);
}

void MEM_MapPagesToRam(uint32_t first_page, uint32_t count)
{
	CheckPageRange("MEM_MapPagesToRam", first_page, count);
	ReleaseCodePages(first_page, count, &ram_page_handler);
	std::fill_n(memory->page_handlers.begin() + first_page, count, &ram_page_handler);
}

void MEM_SetLinearFrameBuffer(uint32_t first_page, uint32_t count, PageHandler* handler)
{
	if (memory == nullptr)
		FatalError("MEM_SetLinearFrameBuffer without main memory");
	// An empty range keeps the null handler from being returned by MEM_PageHandlerFor.
	if (handler == nullptr)
		count = 0; // no handler: no frame buffer
	memory->lfb_first_page = first_page;
	// The end is capped at TLB_ENTRIES without forming a sum that could wrap. A start 10h pages
	// below the cap with a count of 20h ends at the cap; a start at or above it leaves an empty
	// range.
	memory->lfb_end_page = count > TLB_ENTRIES - std::min(first_page, TLB_ENTRIES)
	                           ? TLB_ENTRIES
	                           : first_page + count;
	memory->lfb_handler = handler;
	// Entries filled earlier may still name the previous handler for these pages.
	PAGING_FlushTLB();
}

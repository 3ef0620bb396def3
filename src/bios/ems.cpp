// The expanded-memory driver. Frame slots map through the first-megabyte map of the paging
// unit; region moves copy the expanded side as physical chain pages in host memory and the
// conventional side through the linear accessors.
#include "bios/ems.h"

#include <cstring>
#include <vector>

#include "bios/bios.h"
#include "bios/vcpi.h"
#include "cpu/cpu_state.h"
#include "cpu/paging.h"
#include "dos/dos_files.h"
#include "dos/dos_tables.h"
#include "frame/config.h"
#include "frame/module.h"
#include "frame/support.h"
#include "frame/tarvik_section.h"
#include "platform/callback.h"
#include "platform/memory.h"
#include "platform/page_chains.h"

namespace {

// An EMS page is 16 KB, while chains and the paging unit count in 4 KB pages.
constexpr uint32_t ChainPagesPerEmsPage = 4;
// Number of the 4 KB page at E0000h. Slot n starts at E0h + 4n, so slot 3 covers pages ECh to EFh.
constexpr uint32_t FrameFirstPage = 0xE0;
constexpr uint32_t MaxRegionLength = 0x100000;

// What one 16 KB slot of the page frame shows. A `page` of EMS_Unmapped marks the slot empty,
// whatever `handle` holds.
struct EmsSlot {
	uint16_t handle = EMS_Unmapped;
	uint16_t page = EMS_Unmapped;
};

// One handle. Being in use depends on `pages` alone, so a handle shrunk to 0 pages stays valid.
// `saved_map` has room for one frame mapping, and `saved` says whether it holds one.
struct EmsRecord {
	uint16_t pages = EMS_Unmapped; // FFFFh: free record
	MemHandle memory = 0;
	char name[8] = {};
	bool saved = false;
	EmsSlot saved_map[EMS_SlotCount];
	bool Used() const { return pages != EMS_Unmapped; }
};

// Table memory taken once per process and reused by later drivers.
uint16_t header_segment = 0;
uint16_t import_segment = 0;

// The character device whose name programs open to detect the driver. Reading, writing and seeking
// are refused; the useful part is the IOCTL read in ReadControl.
class EmmDevice : public DOS_Device {
public:
	EmmDevice() { AssignName("EMMXXXX0"); }
	bool ReadBytes(uint8_t*, uint16_t&) override { return false; }
	bool WriteBytes(const uint8_t*, uint16_t&) override { return false; }
	bool SeekTo(uint32_t&, uint32_t) override { return false; }
	bool CloseStream() override { return false; }
	uint16_t GetDeviceInfo() override { return 0xC080; }
	bool ReadControl(uint32_t linear, uint16_t count, uint16_t& return_code) override;
	bool WriteControl(uint32_t, uint16_t, uint16_t& return_code) override
	{
		return_code = 0;
		return true;
	}
};

// Holds the handle records and the frame mapping that the functions below reach through
// `ems_module`. The constructor installs the interrupts and the device, the destructor takes them
// away and frees the memory.
class EMS : public Module_base {
public:
	explicit EMS(Section* configured);
	~EMS() override;
	// The VCPI part, once the module is the current one.
	void Start();

	// Stays false when the configuration or the machine rules the driver out; then only INT 4Bh is
	// installed and the destructor skips the rest.
	bool enabled = false;
	EmsRecord records[EMS_HandleCount];
	EmsSlot frame[EMS_SlotCount];

private:
	CallbackHandle int4b, int67;
	uint32_t old_int67 = 0;
};

EMS* ems_module = nullptr;

EmsRecord* ValidRecord(uint16_t handle)
{
	if (!ems_module || handle >= EMS_HandleCount) return nullptr;
	EmsRecord& record = ems_module->records[handle];
	return record.Used() ? &record : nullptr;
}

// Whole EMS pages that free memory can hold, capped at 7FFFh: 1023 free 4 KB pages give 255.
uint32_t FreeEmsPages()
{
	const uint32_t pages = MEM_FreePageCount() / ChainPagesPerEmsPage;
	return pages > 0x7FFF ? 0x7FFF : pages;
}

// Maps the slot's four pages back to their own addresses. The TLB entries must go as well, or
// accesses could still reach the pages mapped before.
void UnmapSlot(uint32_t slot)
{
	ems_module->frame[slot] = EmsSlot();
	const uint32_t first = FrameFirstPage + slot * ChainPagesPerEmsPage;
	for (uint32_t i = 0; i < ChainPagesPerEmsPage; ++i)
		PAGING_SetPageMapping(first + i, first + i);
	PAGING_ResetTLBRange(first, ChainPagesPerEmsPage);
}

// Unmaps the slots showing pages of the handle from `first_page` on.
void UnmapHandleSlots(uint16_t handle, uint32_t first_page)
{
	for (uint32_t slot = 0; slot < EMS_SlotCount; ++slot) {
		const EmsSlot& s = ems_module->frame[slot];
		if (s.handle == handle && s.page != EMS_Unmapped && s.page >= first_page) UnmapSlot(slot);
	}
}

// Maps every slot again from the frame mapping; an entry that no longer maps stays unmapped.
void RemapAll()
{
	for (uint32_t slot = 0; slot < EMS_SlotCount; ++slot) {
		const EmsSlot s = ems_module->frame[slot];
		if (s.page == EMS_Unmapped || EMS_MapPage(s.handle, uint16_t(slot), s.page) != EMS_Ok) UnmapSlot(slot);
	}
}

// Only forgets: the caller must free the memory chain first, since its handle is lost here.
void ClearRecord(EmsRecord& record) { record = EmsRecord(); }

// A handle whose memory programs may free, resize, map or move: any but the one that holds
// the tables of the monitor.
EmsRecord* ProgramRecord(uint16_t handle)
{
	const bool vcpi_tables = EMS_VcpiOn() && handle == EMS_VcpiHandle();
	return vcpi_tables ? nullptr : ValidRecord(handle);
}

// The VCPI tables take one 16 KB handle of one run of pages, so that they can be written
// physically and addressed from one base.
void SetupVcpi()
{
	uint16_t handle = 0;
	if (EMS_AllocateHandle(1, handle, true) != EMS_Ok) {
		LOG_Message("%s", "EMS:No memory for the VCPI tables, VCPI off");
		return;
	}
	EMS_SetupVcpiTables(handle, uint32_t(ems_module->records[handle].memory));
}

EMS::EMS(Section* configured) : Module_base(configured)
{
	int4b.Install(EMS_Int4BHandler, CB_IRET, "Int 4b vdma");
	int4b.HookVector(0x4B);
	enabled = static_cast<Section_prop*>(configured)->GetBool("ems");
	if (!enabled) return;
	if (MachineKind == MACHINE_Pcjr) {
		LOG_Message("%s", "EMS disabled for PCJr machine");
		enabled = false;
		return;
	}
	BIOS_HideExtendedMemory(true);
	int67.Install(EMS_Int67Handler, CB_IRET, "Int 67 ems");
	DOS_InstallDevice(new EmmDevice());
	if (header_segment == 0) header_segment = DOS_AllocTableMemory(2);
	const uint32_t header = uint32_t(header_segment) << 4;
	// The handler stub is copied to offset 0 of the header segment and the device name put at
	// offset 0Ah, because programs also detect the driver by looking for that name in the segment
	// of the INT 67h vector. Ten bytes of stub end right before the name.
	const uint32_t stub = CALLBACK_StubAddress(int67.Number());
	for (uint32_t i = 0; i < 10; ++i)
		MEM_PhysWriteByte(header + i, MEM_PhysReadByte(stub + i));
	const char* device_name = "EMMXXXX0";
	for (uint32_t i = 0; i < 9; ++i)
		MEM_PhysWriteByte(header + 0x0A + i, uint8_t(device_name[i]));
	old_int67 = REAL_ExchangeVector(0x67, REAL_MakeFarPointer(header_segment, 0));
}

// Allocating the table memory goes through `ems_module`, which is not set until the constructor
// has returned.
void EMS::Start()
{
	if (enabled) SetupVcpi();
}

EMS::~EMS()
{
	if (enabled) {
		BIOS_HideExtendedMemory(false);
		DOS_UninstallDeviceNamed("EMMXXXX0");
		const uint32_t header = uint32_t(header_segment) << 4;
		// Wipes the stub copy and the device name. The segment itself is kept in `header_segment`
		// for the next driver.
		for (uint32_t i = 0; i < 32; ++i)
			MEM_PhysWriteByte(header + i, 0);
		REAL_SetVector(0x67, old_int67);
		// Comes before the loop below, which also frees the handle holding the VCPI tables.
		EMS_ShutdownVcpi();
		// Program handles go with the driver, so a re-created driver finds the memory free.
		for (uint32_t slot = 0; slot < EMS_SlotCount; ++slot)
			if (frame[slot].page != EMS_Unmapped) UnmapSlot(slot);
		for (EmsRecord& record : records) {
			if (record.Used()) MEM_FreeChain(record.memory);
			ClearRecord(record);
		}
	}
	int67.Uninstall();
	int4b.Uninstall();
}

uint32_t Linear(uint32_t segment_register, uint16_t offset) { return SegBase(segment_register) + offset; }

// Stores the frame mapping in the handle's record for AH=47h. Handle 0 is accepted though
// EMS_AllocateHandle never gives it out, so its record can hold a map without owning pages. A
// second save is refused until RestorePageMap has used up the first.
void SavePageMap(uint16_t handle)
{
	if (handle >= EMS_HandleCount || (handle != 0 && !ValidRecord(handle))) {
		reg_ah = EMS_BadHandle;
		return;
	}
	EmsRecord& record = ems_module->records[handle];
	if (record.saved) {
		reg_ah = EMS_MapSaved;
		return;
	}
	std::memcpy(record.saved_map, ems_module->frame, sizeof(record.saved_map));
	record.saved = true;
	reg_ah = EMS_Ok;
}

void RestorePageMap(uint16_t handle)
{
	if (handle >= EMS_HandleCount || (handle != 0 && !ValidRecord(handle)) || !ems_module->records[handle].saved) {
		reg_ah = EMS_BadHandle;
		return;
	}
	EmsRecord& record = ems_module->records[handle];
	// The record can take a new map from here on. The copied entries are only numbers until
	// RemapAll sets the paging; one whose handle is no longer valid ends up unmapped.
	record.saved = false;
	std::memcpy(ems_module->frame, record.saved_map, sizeof(record.saved_map));
	RemapAll();
	reg_ah = EMS_Ok;
}

// The 16-byte map block: four {handle, page} words in slot order.
void WriteMap(uint32_t address)
{
	for (uint32_t slot = 0; slot < EMS_SlotCount; ++slot) {
		MEM_WriteWord(address + slot * 4, ems_module->frame[slot].handle);
		MEM_WriteWord(address + slot * 4 + 2, ems_module->frame[slot].page);
	}
}

void ReadMap(uint32_t address)
{
	// The words come straight from program memory and are not checked here; RemapAll goes through
	// EMS_MapPage, which refuses a bad handle or page, and unmaps such a slot.
	for (uint32_t slot = 0; slot < EMS_SlotCount; ++slot) {
		ems_module->frame[slot].handle = uint16_t(MEM_ReadWord(address + slot * 4));
		ems_module->frame[slot].page = uint16_t(MEM_ReadWord(address + slot * 4 + 2));
	}
	RemapAll();
}

void PageMap()
{
	switch (reg_al) {
	case 0x00: WriteMap(Linear(SEG_ES, reg_di)); break;
	case 0x01: ReadMap(Linear(SEG_DS, reg_si)); break;
	// The old map is written out before the new one is read, so ES:DI receives the state from
	// before the call.
	case 0x02:
		WriteMap(Linear(SEG_ES, reg_di));
		ReadMap(Linear(SEG_DS, reg_si));
		break;
	case 0x03: reg_al = EMS_SlotCount * 4; break;
	default: reg_ah = EMS_NotSupported; return;
	}
	reg_ah = EMS_Ok;
}

void PartialPageMap()
{
	const uint32_t source = Linear(SEG_DS, reg_si);
	switch (reg_al) {
	// Input is a count and that many segments; output is the count and six-byte entries of slot,
	// handle and page.
	case 0x00: {
		const uint32_t dest = Linear(SEG_ES, reg_di);
		const uint16_t count = uint16_t(MEM_ReadWord(source));
		MEM_WriteWord(dest, count);
		for (uint32_t i = 0; i < count; ++i) {
			const uint16_t segment = uint16_t(MEM_ReadWord(source + 2 + i * 2));
			if (segment < EMS_FrameSegment || segment > 0xEFFF) {
				reg_ah = EMS_BadSlot;
				return;
			}
			// A slot spans 400h paragraphs: segment E800h in a frame at E000h gives 800h >> 10 =
			// slot 2.
			const uint16_t slot = uint16_t((segment - EMS_FrameSegment) >> 10);
			const uint32_t entry = dest + 2 + i * 6;
			MEM_WriteWord(entry, slot);
			MEM_WriteWord(entry + 2, ems_module->frame[slot].handle);
			MEM_WriteWord(entry + 4, ems_module->frame[slot].page);
		}
		break;
	}
	case 0x01: {
		const uint16_t count = uint16_t(MEM_ReadWord(source));
		for (uint32_t i = 0; i < count; ++i) {
			const uint32_t entry = source + 2 + i * 6;
			const uint16_t slot = uint16_t(MEM_ReadWord(entry));
			if (slot >= EMS_SlotCount) {
				reg_ah = EMS_BadSlot;
				return;
			}
			ems_module->frame[slot].handle = uint16_t(MEM_ReadWord(entry + 2));
			ems_module->frame[slot].page = uint16_t(MEM_ReadWord(entry + 4));
		}
		RemapAll();
		break;
	}
	// Two bytes of count and six per slot: 3 slots need 20 bytes.
	case 0x02: reg_al = uint8_t(reg_bl * 6 + 2); break;
	default: reg_ah = EMS_NotSupported; return;
	}
	reg_ah = EMS_Ok;
}

void MapMultiple()
{
	const uint32_t source = Linear(SEG_DS, reg_si);
	reg_ah = EMS_Ok;
	if (reg_al > 1) return;
	for (uint32_t i = 0; i < reg_cx; ++i) {
		const uint16_t page = uint16_t(MEM_ReadWord(source + i * 4));
		uint16_t slot = uint16_t(MEM_ReadWord(source + i * 4 + 2));
		// AL=1 names slots by segment: with the frame at E000h, E400h becomes slot 1.
		if (reg_al == 0x01) slot = uint16_t((int32_t(slot) - int32_t(EMS_FrameSegment)) / 0x400);
		const uint8_t status = EMS_MapPage(reg_dx, slot, page);
		if (status != EMS_Ok) {
			reg_ah = status;
			return;
		}
	}
}

uint8_t Reallocate(uint16_t handle, uint16_t pages)
{
	EmsRecord* record = ProgramRecord(handle);
	if (!record) return EMS_BadHandle;
	// A failed resize returns before the record changes, so the handle keeps its page count and
	// mappings.
	if (!MEM_ResizeChain(record->memory, uint32_t(pages) * ChainPagesPerEmsPage, false))
		return EMS_NotEnoughPages;
	if (pages == 0) record->memory = 0;
	record->pages = pages;
	// Slots beyond the new end would show pages the handle gave back.
	UnmapHandleSlots(handle, pages);
	return EMS_Ok;
}

void HandleName()
{
	EmsRecord* record = ValidRecord(reg_dx);
	if (reg_al > 1) {
		reg_ah = EMS_NotSupported;
		return;
	}
	if (!record) {
		reg_ah = EMS_BadHandle;
		return;
	}
	if (reg_al == 0) MEM_CopyFromHost(Linear(SEG_ES, reg_di), record->name, 8);
	else MEM_CopyToHost(Linear(SEG_DS, reg_si), record->name, 8);
	reg_ah = EMS_Ok;
}

// Compares up to a shared zero or all eight characters, as a full-length name has no terminator.
// Bytes after the zero do not matter.
bool NamesEqual(const char* a, const char* b)
{
	for (uint32_t i = 0; i < 8; ++i) {
		if (a[i] != b[i]) return false;
		if (a[i] == 0) return true;
	}
	return true;
}

void HandleDirectory()
{
	switch (reg_al) {
	case 0x00: {
		const uint32_t dest = Linear(SEG_ES, reg_di);
		uint32_t count = 0;
		for (uint32_t h = 0; h < EMS_HandleCount; ++h) {
			if (!ems_module->records[h].Used()) continue;
			// Each entry takes 10 bytes: the handle word and the eight name bytes. Unused handles
			// leave no gap, because `count` and not `h` gives the place.
			MEM_WriteWord(dest + count * 10, h);
			MEM_CopyFromHost(dest + count * 10 + 2, ems_module->records[h].name, 8);
			++count;
		}
		reg_al = uint8_t(count);
		break;
	}
	case 0x01: {
		char wanted[8] = {};
		const uint32_t source = Linear(SEG_DS, reg_si);
		for (uint32_t i = 0; i < 8; ++i) {
			wanted[i] = char(MEM_ReadByte(source + i));
			if (wanted[i] == 0) break;
		}
		// Handles are searched upwards, so of two with the same name the lower one is returned.
		for (uint32_t h = 0; h < EMS_HandleCount; ++h) {
			if (ems_module->records[h].Used() && NamesEqual(ems_module->records[h].name, wanted)) {
				reg_dx = uint16_t(h);
				reg_ah = EMS_Ok;
				return;
			}
		}
		reg_ah = EMS_NameNotFound;
		return;
	}
	case 0x02: reg_bx = EMS_HandleCount; break;
	default: reg_ah = EMS_NotSupported; return;
	}
	reg_ah = EMS_Ok;
}

// One side of a region move.
struct Region {
	bool expanded = false;
	uint16_t handle = 0;
	uint32_t start = 0; // linear address, or byte offset into the handle's pages
};

// Decodes seven bytes: a type byte, then the words for handle, offset, and segment or page.
// Conventional memory must end within the first megabyte, expanded memory within the handle's
// pages.
uint8_t ReadRegion(uint32_t record, Region& region, uint32_t length)
{
	region.expanded = MEM_ReadByte(record) != 0;
	region.handle = uint16_t(MEM_ReadWord(record + 1));
	const uint16_t offset = uint16_t(MEM_ReadWord(record + 3));
	const uint16_t segment_or_page = uint16_t(MEM_ReadWord(record + 5));
	if (!region.expanded) {
		region.start = (uint32_t(segment_or_page) << 4) + offset;
		return region.start + uint64_t(length) > 0x100000 ? EMS_RegionWraps : EMS_Ok;
	}
	const EmsRecord* handle = ProgramRecord(region.handle);
	if (!handle) return EMS_BadHandle;
	// Page 2 with offset 100h becomes 8100h; the offset may exceed one page as long as the region
	// stays inside the handle.
	region.start = uint32_t(segment_or_page) * EMS_PageSize + offset;
	if (uint64_t(region.start) + length > uint64_t(handle->pages) * EMS_PageSize) return EMS_BadLogicalPage;
	return EMS_Ok;
}

// Copies between a region and a host buffer; expanded pages are physical chain pages.
void TransferRegion(const Region& region, uint8_t* buffer, uint32_t length, bool to_host)
{
	if (!region.expanded) {
		if (to_host) MEM_CopyToHost(region.start, buffer, length);
		else MEM_CopyFromHost(region.start, buffer, length);
		return;
	}
	const EmsRecord& record = ems_module->records[region.handle];
	// The chain's 4 KB pages need not be neighbours in memory, so the copy goes page by page: 300h
	// bytes from offset F00h are moved as 100h and then 200h.
	MemHandle page = MEM_PageAtIndex(record.memory, region.start >> 12);
	uint32_t offset = region.start & 0xFFF;
	uint8_t* const memory = MEM_HostBase();
	while (length && page > 0) {
		const uint32_t chunk = std::min(length, 4096 - offset);
		uint8_t* const host = memory + uint32_t(page) * 4096 + offset;
		if (to_host) std::memcpy(buffer, host, chunk);
		else std::memcpy(host, buffer, chunk);
		buffer += chunk;
		length -= chunk;
		offset = 0;
		page = MEM_NextPage(page);
	}
}

// Starts are comparable only for the same kind and handle: an expanded start is an offset into its
// handle, not an address. Regions that merely touch do not overlap.
bool RegionsOverlap(const Region& a, const Region& b, uint32_t length)
{
	if (a.expanded != b.expanded || (a.expanded && a.handle != b.handle)) return false;
	return a.start < b.start + length && b.start < a.start + length;
}

void MoveRegion()
{
	if (reg_al > 1) {
		reg_ah = EMS_NotSupported;
		return;
	}
	const bool exchange = reg_al == 1;
	const uint32_t record = Linear(SEG_DS, reg_si);
	const uint32_t length = MEM_ReadDword(record);
	if (length > MaxRegionLength) {
		reg_ah = EMS_RegionTooLong;
		return;
	}
	Region source, dest;
	uint8_t status = ReadRegion(record + 4, source, length);
	// The second record follows the length dword and the seven bytes of the first: 4 + 7 = 0Bh.
	if (status == EMS_Ok) status = ReadRegion(record + 0x0B, dest, length);
	// A length of 0 moves nothing, but both records are still checked and a bad handle reported.
	if (status != EMS_Ok || length == 0) {
		reg_ah = status;
		return;
	}
	const bool overlap = RegionsOverlap(source, dest, length);
	if (overlap && exchange) {
		reg_ah = EMS_OverlapExchange;
		return;
	}
	// The whole source is read before anything is written, so overlapping moves stay intact.
	std::vector<uint8_t> first(length);
	TransferRegion(source, first.data(), length, true);
	if (exchange) {
		std::vector<uint8_t> second(length);
		TransferRegion(dest, second.data(), length, true);
		TransferRegion(source, second.data(), length, false);
	}
	TransferRegion(dest, first.data(), length, false);
	reg_ah = overlap ? EMS_OverlapMoved : EMS_Ok;
}

void HandlePages()
{
	const uint32_t dest = Linear(SEG_ES, reg_di);
	uint32_t count = 0;
	for (uint32_t h = 0; h < EMS_HandleCount; ++h) {
		if (!ems_module->records[h].Used()) continue;
		MEM_WriteWord(dest + count * 4, h);
		MEM_WriteWord(dest + count * 4 + 2, ems_module->records[h].pages);
		++count;
	}
	reg_bx = uint16_t(count);
	reg_ah = EMS_Ok;
}

// Serves AH=43h and AH=5Ah with AL=0; DX changes only on success.
void Allocate()
{
	uint16_t handle = 0;
	reg_ah = EMS_AllocateHandle(reg_bx, handle);
	if (reg_ah == EMS_Ok) reg_dx = handle;
}

// The information the device's IOCTL read subfunction 1 hands to memory managers.
void WriteImportRecord(uint32_t base)
{
	for (uint32_t i = 0; i < 0x1A0; ++i)
		MEM_WriteByte(base + i, 0);
	MEM_WriteWord(base + 0x000, 0x0004);
	MEM_WriteWord(base + 0x002, 0x019D);
	MEM_WriteWord(base + 0x004, 0x0001);
	for (uint32_t i = 0; i < 56; ++i) {
		const uint32_t entry = base + 0x0A + i * 6;
		MEM_WriteByte(entry, 0x00);
		MEM_WriteByte(entry + 1, 0xFF);
		MEM_WriteWord(entry + 2, 0xFFFF);
		MEM_WriteByte(entry + 4, 0xFF);
		MEM_WriteByte(entry + 5, 0xAA);
	}
	for (uint32_t i = 0; i < 4; ++i) {
		// Follows on the 56 entries above: 0Ah + 56 * 6 = 15Ah.
		const uint32_t entry = base + 0x15A + i * 6;
		MEM_WriteByte(entry, 0x03);
		MEM_WriteByte(entry + 1, 0xFF);
		MEM_WriteWord(entry + 2, 0x7FFF);
		MEM_WriteByte(entry + 4, uint8_t(i));
		MEM_WriteByte(entry + 5, 0x00);
	}
	MEM_WriteByte(base + 0x18A, 0x74);
	MEM_WriteByte(base + 0x18C, 0x01);
	MEM_WriteWord(base + 0x197, 0x0010);
	MEM_WriteDword(base + 0x199, 0x00110000);
}

// The first byte of the caller's buffer picks the subfunction, and the answer overwrites it. A
// count that does not match the answer's size exactly fails the call.
bool EmmDevice::ReadControl(uint32_t linear, uint16_t count, uint16_t& return_code)
{
	switch (MEM_ReadByte(linear)) {
	case 0x00:
		if (count != 6) return false;
		MEM_WriteWord(linear, 0x0023);
		MEM_WriteDword(linear + 2, 0);
		return_code = 6;
		return true;
	case 0x01:
		if (count != 6) return false;
		if (import_segment == 0) import_segment = DOS_AllocTableMemory(32);
		// Rebuilt at each request, so changes a program made to the earlier copy do not last.
		WriteImportRecord(uint32_t(import_segment) << 4);
		MEM_WriteDword(linear, uint32_t(import_segment) << 4);
		MEM_WriteWord(linear + 4, 0x0001);
		return_code = 6;
		return true;
	case 0x02:
		if (count != 2) return false;
		MEM_WriteByte(linear, 0x04);
		MEM_WriteByte(linear + 1, 0x00);
		return_code = 2;
		return true;
	default: return false;
	}
}

} // namespace

// Picks the lowest free handle from 1 up. Zero pages, too little memory and a full table are
// refused before anything is taken, and `handle` is written only on success.
uint8_t EMS_AllocateHandle(uint16_t pages, uint16_t& handle, bool contiguous)
{
	if (pages == 0) return EMS_ZeroPages;
	if (pages > FreeEmsPages()) return EMS_NotEnoughPages;
	uint16_t h = 1;
	while (h < EMS_HandleCount && ems_module->records[h].Used())
		++h;
	if (h == EMS_HandleCount) return EMS_NoHandle;
	const MemHandle memory = MEM_AllocPages(uint32_t(pages) * ChainPagesPerEmsPage, contiguous);
	// Enough free pages need not form one run, so a contiguous request may fail normally. Without
	// that demand the count above already promised success, hence the fatal error.
	if (memory <= 0 && contiguous) return EMS_NotEnoughPages;
	if (memory <= 0) FatalError("EMS:Memory allocation failure");
	EmsRecord& record = ems_module->records[h];
	ClearRecord(record);
	record.pages = pages;
	record.memory = memory;
	handle = h;
	return EMS_Ok;
}

uint8_t EMS_ReleaseHandle(uint16_t handle)
{
	EmsRecord* record = ProgramRecord(handle);
	if (!record) return EMS_BadHandle;
	// The freed pages are handed out again: no slot may keep showing them.
	UnmapHandleSlots(handle, 0);
	MEM_FreeChain(record->memory);
	ClearRecord(*record);
	return EMS_Ok;
}

uint8_t EMS_MapPage(uint16_t handle, uint16_t slot, uint16_t logical_page)
{
	if (slot >= EMS_SlotCount) return EMS_BadSlot;
	// Unmapping works with whatever handle is given, even an invalid one.
	if (logical_page == EMS_Unmapped) {
		UnmapSlot(slot);
		return EMS_Ok;
	}
	const EmsRecord* record = ProgramRecord(handle);
	if (!record) return EMS_BadHandle;
	if (logical_page >= record->pages) return EMS_BadLogicalPage;
	MemHandle page = MEM_PageAtIndex(record->memory, uint32_t(logical_page) * ChainPagesPerEmsPage);
	const uint32_t first = FrameFirstPage + slot * ChainPagesPerEmsPage;
	for (uint32_t i = 0; i < ChainPagesPerEmsPage; ++i) {
		if (page <= 0) FatalError("EMS:Chain of handle %u shorter than its pages", unsigned(handle));
		PAGING_SetPageMapping(first + i, uint32_t(page));
		page = MEM_NextPage(page);
	}
	PAGING_ResetTLBRange(first, ChainPagesPerEmsPage);
	ems_module->frame[slot] = EmsSlot{handle, logical_page};
	return EMS_Ok;
}

// Tells which physical page one 4 KB part of a slot shows. It follows the stored mapping and
// leaves `page` alone when the result is false.
bool EMS_FrameChainPage(uint32_t slot, uint32_t index, uint32_t& page)
{
	if (!ems_module || slot >= EMS_SlotCount || index >= ChainPagesPerEmsPage) return false;
	const EmsSlot& s = ems_module->frame[slot];
	const EmsRecord* record = ValidRecord(s.handle);
	if (s.page == EMS_Unmapped || !record) return false;
	const MemHandle chain = MEM_PageAtIndex(record->memory, uint32_t(s.page) * ChainPagesPerEmsPage + index);
	if (chain <= 0) return false;
	page = uint32_t(chain);
	return true;
}

uint32_t EMS_Int67Handler()
{
	if (!ems_module) return 0;
	switch (reg_ah) {
	case 0x40: reg_ah = EMS_Ok; break;
	case 0x41: reg_bx = EMS_FrameSegment; reg_ah = EMS_Ok; break;
	case 0x42:
		reg_dx = uint16_t(MEM_PageCount() / ChainPagesPerEmsPage);
		reg_bx = uint16_t(FreeEmsPages());
		reg_ah = EMS_Ok;
		break;
	case 0x43: Allocate(); break;
	case 0x44: reg_ah = EMS_MapPage(reg_dx, reg_al, reg_bx); break;
	case 0x45: reg_ah = EMS_ReleaseHandle(reg_dx); break;
	case 0x46: reg_al = 0x40; reg_ah = EMS_Ok; break;
	case 0x47: SavePageMap(reg_dx); break;
	case 0x48: RestorePageMap(reg_dx); break;
	case 0x4B: {
		uint16_t count = 0;
		for (const EmsRecord& record : ems_module->records)
			if (record.Used()) ++count;
		reg_bx = count;
		reg_ah = EMS_Ok;
		break;
	}
	case 0x4C: {
		const EmsRecord* record = ValidRecord(reg_dx);
		if (record) reg_bx = record->pages;
		reg_ah = record ? EMS_Ok : EMS_BadHandle;
		break;
	}
	case 0x4D: HandlePages(); break;
	case 0x4E: PageMap(); break;
	case 0x4F: PartialPageMap(); break;
	case 0x50: MapMultiple(); break;
	case 0x51: reg_ah = Reallocate(reg_dx, reg_bx); break;
	case 0x53: HandleName(); break;
	case 0x54: HandleDirectory(); break;
	case 0x57: MoveRegion(); break;
	case 0x58:
		// AL=0 lists each slot's segment and number, lowest first, 400h paragraphs apart; other
		// values of AL only get the count.
		if (reg_al == 0) {
			const uint32_t dest = Linear(SEG_ES, reg_di);
			for (uint32_t slot = 0; slot < EMS_SlotCount; ++slot) {
				MEM_WriteWord(dest + slot * 4, EMS_FrameSegment + 0x400 * slot);
				MEM_WriteWord(dest + slot * 4 + 2, slot);
			}
		}
		reg_cx = EMS_SlotCount;
		reg_ah = EMS_Ok;
		break;
	case 0x5A:
		if (reg_al == 0) Allocate();
		else reg_ah = EMS_NotSupported;
		break;
	case 0xDE: EMS_VcpiService(); break;
	default: reg_ah = EMS_NotSupported; break;
	}
	return 0;
}

// Answers only AH=81h, with carry set and 1 in AX, which tells the caller the service failed;
// other functions leave the registers alone.
uint32_t EMS_Int4BHandler()
{
	if (reg_ah == 0x81) {
		CALLBACK_SetStackCF(true);
		reg_ax = 1;
	}
	return 0;
}

void EMS_SectionDestroy(Section*)
{
	// The destructor's UnmapSlot calls still go through `ems_module`, so the pointer is cleared
	// only after the delete.
	delete ems_module;
	ems_module = nullptr;
}

void EMS_SectionInit(Section* section)
{
	// Removes a driver from an earlier start first; two at once would hook INT 67h and hide
	// extended memory twice.
	EMS_SectionDestroy(section);
	ems_module = new EMS(section);
	ems_module->Start();
	section->AddDestroyHandler(EMS_SectionDestroy, true);
}

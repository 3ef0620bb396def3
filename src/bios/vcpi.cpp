// VCPI services. The tables live in the driver's own EMS handle; the protected-mode entry is
// a callback slot in segment F100h reached through the code descriptor handed out by DE01h.
#include "bios/vcpi.h"

#include <set>

#include "bios/ems.h"
#include "bios/v86_monitor.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "frame/support.h"
#include "platform/callback.h"
#include "platform/memory.h"
#include "platform/page_chains.h"

namespace {

using namespace vcpi_layout;

constexpr uint32_t PageEntryBits = 0x67; // present, writable, user, accessed, dirty
constexpr uint32_t FrameFirstPage = 0xE0;
constexpr uint32_t FrameEndPage = 0xF0;
constexpr uint32_t HmaRemapPage = 0x110;  // what page-table entry FFh maps
constexpr uint32_t BackToV86Flags = 0x00023002; // VM, IOPL 3, IF clear

struct Vcpi {
	uint16_t handle = 0;
	uint32_t base = 0;
	uint8_t master_base = 0x08;
	uint8_t slave_base = 0x70;
	std::set<uint32_t> pages; // handed out by DE04h
	CallbackHandle pm_callback;
	CallbackHandle monitor_callback;
};

Vcpi* vcpi = nullptr;

// A descriptor as its two dwords: base, byte limit (below 1 MB), access byte and the flags
// nibble (4: 32-bit).
void WriteDescriptor(uint32_t address, uint32_t base, uint32_t limit, uint8_t access, uint8_t flags,
                     bool physical)
{
	const uint32_t low = (limit & 0xFFFF) | ((base & 0xFFFF) << 16);
	const uint32_t high = ((base >> 16) & 0xFF) | (uint32_t(access) << 8) | (limit & 0xF0000) |
	                      (uint32_t(flags & 0xF) << 20) | (base & 0xFF000000);
	if (physical) {
		MEM_PhysWriteDword(address, low);
		MEM_PhysWriteDword(address + 4, high);
	} else {
		MEM_WriteDword(address, low);
		MEM_WriteDword(address + 4, high);
	}
}

void WriteTables(uint32_t b, uint16_t monitor_number)
{
	for (uint32_t i = 0; i < Size; i += 4)
		MEM_PhysWriteDword(b + i, 0);
	WriteDescriptor(b + Gdt + LdtSelector, b + Ldt, LdtLimit, 0x82, 0, true);
	WriteDescriptor(b + Gdt + TssSelector, b + Tss, TssLimit, 0x89, 0, true);
	WriteDescriptor(b + Ldt + (CodeSelector & ~7u), b, 0xFFFF, 0x9A, 0, true);
	WriteDescriptor(b + Ldt + (DataSelector & ~7u), b, 0xFFFF, 0x92, 0, true);
	// Every vector: a 386 interrupt gate (DPL 3, so INT n from V86 code reaches it) to its
	// stub, whose near CALL leaves the vector in the return address.
	for (uint32_t i = 0; i < 256; ++i) {
		const uint32_t stub = Stubs + i * StubSize;
		const uint32_t gate = b + Idt + i * 8;
		MEM_PhysWriteDword(gate, (uint32_t(CodeSelector) << 16) | stub);
		MEM_PhysWriteDword(gate + 4, 0xEE00);
		MEM_PhysWriteByte(b + stub, 0xE8);
		MEM_PhysWriteWord(b + stub + 1, uint16_t(CommonEntry - (stub + 3)));
		MEM_PhysWriteByte(b + stub + 3, 0xCF);
	}
	const uint8_t entry[] = {0xFE, 0x38, uint8_t(monitor_number), uint8_t(monitor_number >> 8), 0x66, 0xCF};
	for (uint32_t i = 0; i < sizeof(entry); ++i)
		MEM_PhysWriteByte(b + CommonEntry + i, entry[i]);
	MEM_PhysWriteDword(b + Tss + 0x04, StackTop);
	MEM_PhysWriteDword(b + Tss + 0x08, DataSelector);
	MEM_PhysWriteWord(b + Tss + 0x66, TssIoMap);
	// The bitmap stays zero (every port allowed); the byte after it closes it.
	MEM_PhysWriteByte(b + Tss + TssIoMap + IoBitmapBytes, 0xFF);
}

void ClearBusyBit(uint32_t descriptor, bool physical)
{
	if (physical) MEM_PhysWriteByte(descriptor + 5, MEM_PhysReadByte(descriptor + 5) & ~2u);
	else MEM_WriteByte(descriptor + 5, MEM_ReadByte(descriptor + 5) & ~2u);
}

bool InV86UnderTables()
{
	return CPU_Sys.protected_mode && (reg_flags & FLAG_VM) && CPU_TaskRegister.base == vcpi->base + Tss;
}

void ReturnToRealMode()
{
	CPU_SetCR(0, 0);
	CPU_SetCR(3, 0);
	CPU_WriteFlags(0, FLAG_VM | FLAG_IOPL);
	CPU_OpLIDT(0x3FF, 0);
	CPU_SetCPL(0);
}

uint32_t FramePageEntry(uint32_t page, bool& mapped)
{
	mapped = true;
	if (page < FrameFirstPage || page >= FrameEndPage) return page;
	uint32_t chain = 0;
	mapped = EMS_FrameChainPage((page - FrameFirstPage) >> 2, page & 3, chain);
	return chain;
}

// DE01h: the page table of the first megabyte at ES:DI and three descriptors at DS:SI.
void GetInterface()
{
	const uint32_t table = SegBase(SEG_ES);
	for (uint32_t i = 0; i < 256; ++i) {
		bool mapped = true;
		uint32_t page = i == 0xFF ? HmaRemapPage : FramePageEntry(i, mapped);
		if (!mapped) page = i; // an unmapped slot shows the memory below the frame
		MEM_WriteDword(table + ((reg_di + i * 4) & 0xFFFF), (page << 12) | PageEntryBits);
	}
	reg_di = uint16_t(reg_di + 0x400);
	const uint32_t descriptors = SegBase(SEG_DS) + reg_si;
	WriteDescriptor(descriptors, CALLBACK_AreaBase, 0xFFFF, 0x9A, 0, false);
	WriteDescriptor(descriptors + 8, 0, 0xFFFF, 0x92, 0, false);
	WriteDescriptor(descriptors + 16, 0, 0xFFFF, 0x92, 0, false);
	reg_ebx = vcpi->pm_callback.Number() * CALLBACK_SlotSize; // the entry's offset in the code segment
	reg_ah = EMS_Ok;
}

void PhysicalAddress()
{
	if (reg_cx > 0xFF) {
		reg_ah = EMS_BadSlot;
		return;
	}
	bool mapped = false;
	const uint32_t page = FramePageEntry(reg_cx, mapped);
	if (!mapped) {
		reg_ah = EMS_BadSlot;
		return;
	}
	reg_edx = page << 12;
	reg_ah = EMS_Ok;
}

void AllocatePage()
{
	const MemHandle page = MEM_AllocPages(1, false);
	if (page <= 0) {
		reg_ah = EMS_NotEnoughPages;
		return;
	}
	vcpi->pages.insert(uint32_t(page));
	reg_edx = uint32_t(page) << 12;
	reg_ah = EMS_Ok;
}

// Only pages that DE04h handed out may come back: anything else is an XMS block, an EMS
// handle or the tables themselves.
void FreePage()
{
	const auto it = vcpi->pages.find(reg_edx >> 12);
	if (it == vcpi->pages.end()) {
		reg_ah = EMS_BadLogicalPage;
		return;
	}
	MEM_FreeChain(MemHandle(*it));
	vcpi->pages.erase(it);
	reg_ah = EMS_Ok;
}

// DE0Ch: from virtual-8086 (or real) mode into the client's tables, at CPL 0 with IF clear.
void SwitchToProtectedMode()
{
	const uint32_t record = reg_esi;
	const uint32_t cr3 = MEM_ReadDword(record);
	const uint32_t gdtr = MEM_ReadDword(record + 0x04);
	const uint32_t idtr = MEM_ReadDword(record + 0x08);
	const uint16_t ldtr = uint16_t(MEM_ReadWord(record + 0x0C));
	const uint16_t tr = uint16_t(MEM_ReadWord(record + 0x0E));
	const uint32_t eip = MEM_ReadDword(record + 0x10);
	const uint16_t cs = uint16_t(MEM_ReadWord(record + 0x14));
	const uint32_t gdt_limit = MEM_ReadWord(gdtr), gdt_base = MEM_ReadDword(gdtr + 2);
	const uint32_t idt_limit = MEM_ReadWord(idtr), idt_base = MEM_ReadDword(idtr + 2);

	CPU_WriteFlags(0, FLAG_IF | FLAG_VM | FLAG_NT);
	CPU_WriteFlags(FLAG_IOPL, FLAG_IOPL);
	CPU_SetCPL(0);
	CPU_SetCR(3, cr3);
	CPU_SetCR(0, CPU_Sys.cr0 | CR0_PE | (cr3 ? CR0_PG : 0));
	ClearBusyBit(gdt_base + (tr & ~7u), false);
	CPU_OpLGDT(gdt_limit, gdt_base);
	CPU_OpLIDT(idt_limit, idt_base);
	if (CPU_OpLLDT(ldtr)) LOG_Message("VCPI:Could not load LDT with %x", unsigned(ldtr));
	if (CPU_OpLTR(tr)) LOG_Message("VCPI:Could not load TR with %x", unsigned(tr));
	for (uint32_t seg : {SEG_DS, SEG_ES, SEG_FS, SEG_GS})
		CPU_SetSegGeneral(seg, 0);
	CPU_FarJump(true, cs, eip, 0);
}

// Entry DE0Ch: back to virtual-8086 mode under the driver's tables with the nine values the
// client left above the far return address.
void SwitchToV86()
{
	CPU_WriteFlags(0, FLAG_IF);
	const uint32_t mask = CPU_Sys.stack_mask;
	MEM_WriteDword(SegBase(SEG_SS) + ((reg_esp + 0x10) & mask), BackToV86Flags);
	CPU_SetCR(0, CPU_Sys.cr0 & 0x7FFFFFF7);
	CPU_SetCR(3, 0);
	ClearBusyBit(vcpi->base + Gdt + TssSelector, true);
	CPU_OpLGDT(GdtLimit, vcpi->base + Gdt);
	CPU_OpLIDT(IdtLimit, vcpi->base + Idt);
	if (CPU_OpLLDT(LdtSelector)) LOG_Message("%s", "VCPI:Could not load LDT");
	if (CPU_OpLTR(TssSelector)) LOG_Message("%s", "VCPI:Could not load TR");
	CPU_WriteFlags(0, FLAG_NT);
	reg_esp = (reg_esp & ~mask) | ((reg_esp + 8) & mask);
	CPU_InterruptReturn(true, 0);
}

} // namespace

void EMS_SetupVcpiTables(uint16_t handle, uint32_t first_page)
{
	if (vcpi) FatalError("VCPI set up twice");
	vcpi = new Vcpi();
	vcpi->handle = handle;
	vcpi->base = first_page << 12;
	// A 32-bit far return ends the entry: clients reach it with a 32-bit far call.
	vcpi->pm_callback.Install(EMS_VcpiPmEntry, CB_IRETD, "VCPI PM");
	MEM_PhysWriteByte(CALLBACK_StubAddress(vcpi->pm_callback.Number()) + 5, 0xCB);
	vcpi->monitor_callback.Reserve(EMS_V86Monitor, "V86 Monitor");
	WriteTables(vcpi->base, vcpi->monitor_callback.Number());
}

void EMS_ShutdownVcpi()
{
	if (!vcpi) return;
	if (InV86UnderTables()) ReturnToRealMode();
	for (uint32_t page : vcpi->pages)
		MEM_FreeChain(MemHandle(page));
	delete vcpi;
	vcpi = nullptr;
}

bool EMS_VcpiOn() { return vcpi != nullptr; }
uint16_t EMS_VcpiHandle() { return vcpi ? vcpi->handle : 0; }
uint32_t EMS_VcpiBase() { return vcpi ? vcpi->base : 0; }

void EMS_VcpiService()
{
	if (!vcpi) {
		reg_ah = EMS_NotSupported;
		return;
	}
	reg_ah = EMS_Ok;
	switch (reg_al) {
	case 0x00:
		if ((reg_cx == 0 && reg_di == 0x0012) || (reg_flags & FLAG_VM)) reg_bx = 0x0100;
		else reg_ah = EMS_NotSupported;
		break;
	case 0x01: GetInterface(); break;
	case 0x02: reg_edx = (MEM_PageCount() - 1) << 12; break;
	case 0x03: reg_edx = MEM_FreePageCount(); break;
	case 0x04: AllocatePage(); break;
	case 0x05: FreePage(); break;
	case 0x06: PhysicalAddress(); break;
	case 0x0A:
		reg_bx = vcpi->master_base;
		reg_cx = vcpi->slave_base;
		break;
	case 0x0B: {
		vcpi->master_base = reg_bl;
		vcpi->slave_base = reg_cl;
		const uint32_t flags = SegBase(SEG_SS) + ((reg_esp + 4) & CPU_Sys.stack_mask);
		MEM_WriteWord(flags, MEM_ReadWord(flags) & ~FLAG_IF);
		break;
	}
	case 0x0C: SwitchToProtectedMode(); break;
	default: reg_ah = EMS_NotSupported; break;
	}
}

uint32_t EMS_VcpiPmEntry()
{
	if (!vcpi) return 0;
	switch (reg_ax) {
	case 0xDE03: reg_edx = MEM_FreePageCount(); reg_ah = EMS_Ok; break;
	case 0xDE04: AllocatePage(); break;
	case 0xDE05: FreePage(); break;
	case 0xDE0C: SwitchToV86(); break;
	default: break;
	}
	return 0;
}

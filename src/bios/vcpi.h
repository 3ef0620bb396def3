// VCPI: the INT 67h AH=DEh services by which protected-mode programs (DOS extenders) learn
// how expanded memory is mapped, take 4 KB pages and switch between virtual-8086 mode and
// their own protected-mode tables. For the way back the driver offers a far-call entry; while
// the processor runs in virtual-8086 mode it uses the driver's own GDT, LDT, IDT and TSS,
// kept in one 16 KB EMS handle, with the ring-0 monitor of bios/v86_monitor.h.
#pragma once

#include <cstdint>

// Layout of the tables, as offsets from their base B (the handle's first chain page * 4096).
// The GDT, LDT, common entry, ring-0 stack, vector stubs and IDT share the first 4 KB, so
// the TSS after them can carry an I/O bitmap for all 65536 ports within its limit.
namespace vcpi_layout {
constexpr uint32_t Gdt = 0x0000;          // null, 08h LDT, 10h TSS
constexpr uint32_t GdtLimit = 0x17;
constexpr uint32_t Ldt = 0x0020;          // null, 0Ch code (base B), 14h data (base B)
constexpr uint32_t LdtLimit = 0x17;
constexpr uint32_t CommonEntry = 0x0040;  // callback trap of the monitor, then IRETD
constexpr uint32_t StackTop = 0x0400;     // ring-0 stack, SS 14h, growing down from here
constexpr uint32_t Stubs = 0x0400;        // stub i at Stubs + 4i: CALL CommonEntry, IRET
constexpr uint32_t StubSize = 4;
constexpr uint32_t Idt = 0x0800;          // 256 interrupt gates, DPL 3
constexpr uint32_t IdtLimit = 0x7FF;
constexpr uint32_t Tss = 0x1000;
constexpr uint32_t TssIoMap = 0x68;       // the bitmap follows the 104-byte 386 TSS
constexpr uint32_t IoBitmapBytes = 0x2000;
constexpr uint32_t TssLimit = TssIoMap + IoBitmapBytes; // the closing FFh byte included
constexpr uint32_t Size = 0x4000;
constexpr uint16_t LdtSelector = 0x08;
constexpr uint16_t TssSelector = 0x10;
constexpr uint16_t CodeSelector = 0x0C;
constexpr uint16_t DataSelector = 0x14;
} // namespace vcpi_layout

// Turns VCPI on over the EMS handle `handle` whose one 16 KB page is the contiguous run of
// chain pages from `first_page`: writes the tables with physical writes and installs the
// protected-mode entry and the monitor's callback.
void EMS_SetupVcpiTables(uint16_t handle, uint32_t first_page);
// Turns VCPI off: a processor in virtual-8086 mode under the tables goes back to real mode,
// the pages handed out by DE04h are freed and the callbacks uninstalled. The caller frees
// the handle itself afterwards.
void EMS_ShutdownVcpi();
bool EMS_VcpiOn();
uint16_t EMS_VcpiHandle();
// Base B of the tables (0 while VCPI is off).
uint32_t EMS_VcpiBase();

// INT 67h AH=DEh, by AL.
void EMS_VcpiService();
// The far-call entry of protected-mode clients (AX = DE03h, DE04h, DE05h, DE0Ch).
uint32_t EMS_VcpiPmEntry();

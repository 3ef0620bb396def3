// The CMOS clock: an MC146818-style real-time clock with 64 bytes of CMOS RAM behind ports
// 70h (index) and 71h (data). The time and date are not kept: a read of a clock register
// takes the host's local time. Status registers A-D follow the emulated time: register A
// shows an update in progress for a sliver of every millisecond, the periodic interrupt
// raises IRQ 8 at register A's rate, and polling register C without interrupts sees the
// periodic and update flags come and go.
#pragma once

#include <cstdint>
#include <ctime>

class Section;

// What the hard-disk and floppy registers read of one BIOS drive slot (0, 1 floppies,
// 2, 3 hard disks).
struct CmosDriveInfo {
	uint8_t bios_type;  // floppies: the BIOS drive type
	uint16_t cylinders; // hard disks: geometry
	uint8_t heads;
	uint8_t sectors;
};
// Answers whether the slot holds an image and fills in its details. Until disk images
// exist every slot reads empty.
using CMOS_DriveSlotFn = bool (*)(unsigned slot, CmosDriveInfo* info);
void CMOS_SetDriveSlotSource(CMOS_DriveSlotFn source);

// The host clock the clock registers read (time() unless a test sets another; null restores
// it). The local-time conversion applies to what it returns.
using CMOS_HostClockFn = time_t (*)();
void CMOS_SetHostClock(CMOS_HostClockFn clock);

// Stores a byte into the RAM with no further effect (the equipment byte, register 14h).
void CMOS_StoreRegister(uint32_t reg, uint8_t value);

// Port handlers: 70h selects the register (bit 7 is the NMI disable, kept and not acted
// on), 71h reads and writes it. Reads of 70h are not handled.
void CMOS_WriteIndex(uint32_t port, uint32_t value, unsigned width);
void CMOS_WriteData(uint32_t port, uint32_t value, unsigned width);
uint32_t CMOS_ReadData(uint32_t port, unsigned width);

// The periodic interrupt's event, and the rate change that restarts it.
void CMOS_PeriodicEvent(uint32_t value);
void CMOS_UpdateRate();

// The periodic interrupt's period in ms; 0 when register A's rate selects none.
float CMOS_PeriodicPeriod();

// Last init function of section tarvik, not re-runnable: creates the module with the
// start-up registers and the memory size. Its destroy is not re-runnable either, so the
// clock lives until shutdown (the BIOS and the disk images rely on it).
void CMOS_SectionInit(Section* section);
void CMOS_SectionDestroy(Section* section);

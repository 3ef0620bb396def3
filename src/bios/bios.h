// The BIOS module: the services of a PC BIOS as host handlers behind callback stubs. It sets
// up the data area, the interrupt vectors and the few ROM bytes programs look at, and serves
// the timer tick (INT 08h, 1Ch), equipment and memory size (INT 11h, 12h), the serial and
// printer services (INT 14h, 17h), the system services (INT 15h), the clock (INT 1Ah) and the
// real-time clock's periodic interrupt (INT 70h). The disk services (bios_disk.h) and the
// keyboard (bios_keyboard.h) are set up from its constructor.
#pragma once

#include <cstdint>

class Section;

// First init function of section bios, not re-runnable; its destroy deletes the module.
void BIOS_SectionInit(Section* section);
void BIOS_SectionDestroy(Section* section);

// Raised by the extended- and expanded-memory drivers while they manage the memory above
// 1 MB (INT 15h AH=88h then reports none); lowered again with false, never below 0.
void BIOS_HideExtendedMemory(bool hide);
// The serial-ports module's bases of COM1-COM4: stored at 40h:00h and counted in the
// equipment word's bits 9-11.
void BIOS_StoreComBases(const uint16_t bases[4]);

// The equipment word as start-up found the machine, with the floppy bits taken from the
// drive slots; written to 40h:10h and CMOS register 14h. Called on every slot change.
void BIOS_UpdateFloppyEquipment(bool drive_a, bool drive_b);

// Logs a guest-triggered line only the first time its key is seen while the module lives.
void BIOS_LogOnce(uint32_t key, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Host handlers behind the stubs (each returns 0, results in the guest registers).
uint32_t BIOS_Int8Handler();
uint32_t BIOS_Int11Handler();
uint32_t BIOS_Int12Handler();
uint32_t BIOS_Int14Handler();
uint32_t BIOS_Int15Handler();
uint32_t BIOS_Int17Handler();
uint32_t BIOS_Int1AHandler();
uint32_t BIOS_Int1CHandler();
uint32_t BIOS_Int70Handler();

// The PCjr's vertical retrace on IRQ 5, every 16.7 ms.
void BIOS_PcjrRetraceEvent(uint32_t value);

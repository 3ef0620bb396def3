/*
 * Builds the state a PC BIOS leaves after start-up and answers the simplest interrupts from it.
 * Constructing the module clears the data area at segment 0040h, hooks the vectors and writes a
 * few ROM bytes; the handlers here then work on that data area and the guest registers. The
 * equipment word has several writers: start-up keeps its part in base_equipment, while floppy
 * changes and the serial bases each replace their own bits and must preserve the rest.
 */
#include "bios/bios.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <set>

#include "bios/bios_data.h"
#include "cpu/cpu_state.h"
#include "bios/bios_disk.h"
#include "bios/bios_keyboard.h"
#include "bios/bios_services.h"
#include "bios/bios_tandy_dac.h"
#include "frame/config.h"
#include "frame/module.h"
#include "frame/support.h"
#include "frame/tarvik_section.h"
#include "platform/callback.h"
#include "platform/cmos.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "platform/pic.h"

namespace {

constexpr uint32_t RomIretAddress = 0xFFF53;    // BOOT points vectors 1 and 3 here
constexpr uint32_t RomIrq2Address = 0xFFF55;    // the "irq 2 bios" stub
constexpr uint32_t RomKeyboardJump = 0xFE987;   // far jump to the INT 09h handler
constexpr uint32_t RomModelByte = 0xFFFFE;
constexpr uint32_t RomDate = 0xFFFF5;           // the BIOS release date, "MM/DD/YY"
constexpr char RomDateText[] = "01/01/92";

// The equipment bits found at start-up (printers, game port, mouse, FPU, video); the floppy
// bits are added from the drive slots.
uint16_t base_equipment = 0;
// Emptied when the module is constructed, so a restarted BIOS logs each key once more.
std::set<uint32_t> logged_keys;

uint8_t ModelByte()
{
	if (MachineKind == MACHINE_Tandy) return 0xFF;
	if (MachineKind == MACHINE_Pcjr) return 0xFD;
	return 0xFC;
}

// A port nobody answers reads FFh, so one other value from either register is enough.
bool PrinterPresent(uint16_t base, uint16_t second)
{
	return IO_InB(base) != 0xFF || IO_InB(second) != 0xFF;
}

// 378h, when present, is always LPT1; the others follow in a fixed order.
unsigned FindPrinterPorts()
{
	// Ports that answer fill the table without gaps: with 378h and 3BCh present, the words at
	// 40h:08h and 40h:0Ah get them in that order and the result is 2.
	static const uint16_t with378[3][2] = {{0x378, 0x379}, {0x278, 0x279}, {0x3BC, 0x3BE}};
	static const uint16_t without378[2][2] = {{0x3BC, 0x3BE}, {0x278, 0x279}};
	unsigned found = 0;
	auto probe = [&found](const uint16_t port[2]) {
		if (!PrinterPresent(port[0], port[1])) return;
		BDA_WriteWord(BDA_LptBases + 2 * found, port[0]);
		++found;
	};
	if (PrinterPresent(0x378, 0x379)) {
		for (const auto& port : with378) probe(port);
	} else {
		for (const auto& port : without378) probe(port);
	}
	return found;
}

uint16_t VideoEquipmentBits()
{
	return MachineKind == MACHINE_Hercules ? 0x30 : 0x20;
}

// The Tandy sound, which starts first, leaves FFh in 40h:D4h when it is enabled: true then.
bool ClearDataArea()
{
	// Has to be read before the loop below wipes it.
	const bool tandy_sound = BDA_ReadByte(BDA_DacTandyPage) == 0xFF;
	for (uint32_t i = 0; i < 0x200; ++i) MEM_WriteByte(BDA_Base + i, 0);
	return tandy_sound;
}

void SetMemorySize()
{
	switch (MachineKind) {
	case MACHINE_Tandy:
		// INT 12h reports this word, so programs see 32 KB less than the 640 KB total in the next
		// one.
		BDA_WriteWord(BDA_MemorySize, 608);
		BDA_WriteWord(BDA_TandyMemory, 640);
		break;
	case MACHINE_Pcjr:
		BDA_WriteWord(BDA_MemorySize, 640);
		BDA_WriteWord(BDA_TandyMemory, 640);
		break;
	default:
		BDA_WriteWord(BDA_MemorySize, 640);
		break;
	}
}

void WriteRomBytes()
{
	MEM_PhysWriteByte(RomIretAddress, 0xCF);
	MEM_PhysWriteByte(RomKeyboardJump, 0xEA);
	// The jump's operand is a copy of the vector as it stands now, so the keyboard must be set up
	// earlier, and a later change of vector 09h does not reach it.
	MEM_PhysWriteDword(RomKeyboardJump + 1, REAL_GetVector(0x09));
	// Programs tell an IBM-compatible PC by its date; the same one in every run.
	for (uint32_t i = 0; i < 8; ++i) MEM_PhysWriteByte(RomDate + i, uint8_t(RomDateText[i]));
	MEM_PhysWriteByte(RomModelByte, ModelByte());
}

void SetTimeouts()
{
	for (uint32_t i = 0; i < 3; ++i) BDA_WriteByte(BDA_LptTimeouts + i, 1);
	for (uint32_t i = 0; i < 4; ++i) BDA_WriteByte(BDA_ComTimeouts + i, 1);
}

class BIOS final : public Module_base {
public:
	// The order matters. The data area is cleared before the setups that store into it, the
	// keyboard setup comes before WriteRomBytes copies its vector, and base_equipment is complete
	// before BIOS_UpdateFloppyEquipment builds the word from it.
	explicit BIOS(Section* configured_from) : Module_base(configured_from)
	{
		logged_keys.clear();
		const bool tandy_sound = ClearDataArea();
		int8.Install(BIOS_Int8Handler, CB_IRQ0, "Int 8 Clock");
		int8.HookVector(0x08);
		BDA_WriteDword(BDA_TimerTicks, 0);
		int11.Install(BIOS_Int11Handler, CB_IRET, "Int 11 Equipment");
		int11.HookVector(0x11);
		int12.Install(BIOS_Int12Handler, CB_IRET, "Int 12 Memory");
		int12.HookVector(0x12);
		SetMemorySize();
		BIOS_DiskSetup();
		int14.Install(BIOS_Int14Handler, CB_IRET, "Int 14 COM-port");
		int14.HookVector(0x14);
		int15.Install(BIOS_Int15Handler, CB_IRET, "Int 15 Bios");
		int15.HookVector(0x15);
		BIOS_KeyboardSetup();
		int17.Install(BIOS_Int17Handler, CB_IRET, "Int 17 Printer");
		int17.HookVector(0x17);
		int1a.Install(BIOS_Int1AHandler, CB_IRET_STI, "Int 1a Time");
		int1a.HookVector(0x1A);
		int1c.Install(BIOS_Int1CHandler, CB_IRET, "Int 1c Timer");
		int1c.HookVector(0x1C);
		int70.Install(BIOS_Int70Handler, CB_IRET, "Int 70 RTC");
		int70.HookVector(0x70);
		int71.Install(nullptr, CB_IRQ9, "irq 9 bios");
		int71.HookVector(0x71);
		irq2.InstallAt(nullptr, CB_IRET_EOI_PIC1, RomIrq2Address, "irq 2 bios");
		// The linear address less F0000h gives the offset: F000h:FF55h is FFF55h.
		REAL_SetVector(0x0A, REAL_MakeFarPointer(0xF000, uint16_t(RomIrq2Address - 0xF0000)));
		WriteRomBytes();
		BIOS_TandyDacSetup(tandy_sound);
		SetTimeouts();
		const unsigned printers = FindPrinterPorts();
		// The printer count fills bits 14 and 15. One printer on a VGA machine gives 4000h + 1000h
		// + 4 + 2 + 20h = 5026h.
		base_equipment = uint16_t((printers << 14) | 0x1000 | 0x0004 | 0x0002 | VideoEquipmentBits());
		// BIOS_DiskSetup has just emptied the slots, so the word starts without floppies.
		BIOS_UpdateFloppyEquipment(false, false);
		BIOS_ServicesReset();
		if (MachineKind == MACHINE_Pcjr) PIC_ScheduleEvent(BIOS_PcjrRetraceEvent, 16.7f, 0);
	}

	~BIOS() override
	{
		// The event schedules itself again each time, so it would go on without the module if it
		// were not cancelled.
		PIC_CancelEvents(BIOS_PcjrRetraceEvent);
		BIOS_TandyDacShutdown();
		BIOS_DiskShutdown();
	}

private:
	CallbackHandle int8, int11, int12, int14, int15, int17, int1a, int1c, int70, int71;
	CallbackHandle irq2;
};

std::unique_ptr<BIOS> bios_module;

} // namespace

void BIOS_SectionInit(Section* section)
{
	// The old module must be gone before the new one is built. Assigning alone would run the old
	// destructor last, and that would shut down the disk services the new constructor had just set
	// up.
	bios_module.reset();
	bios_module = std::make_unique<BIOS>(section);
	if (section) section->AddDestroyHandler(BIOS_SectionDestroy, false);
}

void BIOS_SectionDestroy(Section*)
{
	bios_module.reset();
}

void BIOS_UpdateFloppyEquipment(bool drive_a, bool drive_b)
{
	// Bit 0 says that a floppy exists and bits 6 and 7 hold the number of floppies less one. From
	// 5026h, one drive gives 5027h and both give 5067h.
	uint16_t word = uint16_t(base_equipment & ~0x00C1);
	// The serial count (bits 9-11) is kept from the word in memory.
	word = uint16_t((word & ~0x0E00) | (BDA_ReadWord(BDA_Equipment) & 0x0E00));
	if (drive_a || drive_b) word |= 0x0001;
	if (drive_a && drive_b) word |= 0x0040;
	BDA_WriteWord(BDA_Equipment, word);
	CMOS_StoreRegister(0x14, uint8_t(word));
}

void BIOS_StoreComBases(const uint16_t bases[4])
{
	unsigned count = 0;
	for (unsigned i = 0; i < 4; ++i) {
		BDA_WriteWord(BDA_ComBases + 2 * i, bases[i]);
		// A base of zero is stored but not counted; two ports put 0400h into the word.
		if (bases[i]) ++count;
	}
	const uint16_t word = BDA_ReadWord(BDA_Equipment);
	BDA_WriteWord(BDA_Equipment, uint16_t((word & ~0x0E00) | (count << 9)));
}

// The key alone decides: a second message under the same key is dropped even if its text differs.
// Text beyond 511 characters is cut off.
void BIOS_LogOnce(uint32_t key, const char* format, ...)
{
	if (!logged_keys.insert(key).second) return;
	char text[512];
	va_list args;
	va_start(args, format);
	vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	LOG_Message("%s", text);
}

uint32_t BIOS_Int8Handler()
{
	uint32_t ticks = BDA_ReadDword(BDA_TimerTicks) + 1;
	// The tick after 1800AFh becomes 0. The flag then stays set until a clock service reads and
	// clears it or sets a new count.
	if (ticks >= BDA_TicksPerDay) {
		ticks = 0;
		BDA_WriteByte(BDA_MidnightFlag, 1);
	}
	BDA_WriteDword(BDA_TimerTicks, ticks);
	const uint8_t count = BDA_ReadByte(BDA_MotorCount);
	// The count stops at zero instead of wrapping to 255.
	if (count) BDA_WriteByte(BDA_MotorCount, uint8_t(count - 1));
	BDA_WriteByte(BDA_MotorStatus, BDA_ReadByte(BDA_MotorStatus) & 0xF0);
	return 0;
}

uint32_t BIOS_Int11Handler()
{
	reg_ax = BDA_ReadWord(BDA_Equipment);
	return 0;
}

uint32_t BIOS_Int12Handler()
{
	reg_ax = BDA_ReadWord(BDA_MemorySize);
	return 0;
}

uint32_t BIOS_Int1CHandler()
{
	return 0;
}

void BIOS_PcjrRetraceEvent(uint32_t)
{
	PIC_RaiseIrq(5);
	// An event fires once, so it has to queue its successor.
	PIC_ScheduleEvent(BIOS_PcjrRetraceEvent, 16.7f, 0);
}

// INT 15h, the system services, and INT 70h, the real-time clock's periodic interrupt that
// counts down the INT 15h AH=83h/86h waits.
#include "bios/bios.h"
#include "bios/bios_data.h"
#include "bios/bios_services.h"
#include "bios/mouse.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "dos/dos_tables.h"
#include "frame/tarvik_section.h"
#include "platform/a20.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/joystick.h"
#include "platform/memory.h"
#include "platform/pic.h"

namespace {

// The exact period is 976.56 microseconds; the fraction is dropped, so a count of 1,000,000 runs
// out on the 1025th tick.
constexpr uint32_t MicrosPerPeriodicTick = 976; // 1024 Hz
// A wait whose periodic interrupts never come (IRQ 8 masked, the rate changed) still ends
// this long after its time.
constexpr double WaitGraceMs = 2.0;
constexpr uint32_t LogKeyWaitTimeout = 0x150086;
constexpr uint32_t DefaultWaitFlag = 0x000004A1; // 0000:04A1h, the byte 40h:A1h

uint16_t extended_kb = 0;
int hide_counter = 0;
// Zero means that no table has been allocated yet.
uint16_t config_segment = 0;

uint8_t ReadCmos(uint8_t reg)
{
	IO_OutB(0x70, reg);
	return uint8_t(IO_InB(0x71));
}

void WriteCmos(uint8_t reg, uint8_t value)
{
	IO_OutB(0x70, reg);
	IO_OutB(0x71, value);
}

// Changes bit 6 of CMOS register 0Bh, the periodic interrupt enable, and keeps the other bits.
void SetPeriodicInterrupt(bool on)
{
	const uint8_t b = ReadCmos(0x0B);
	WriteCmos(0x0B, on ? uint8_t(b | 0x40) : uint8_t(b & ~0x40));
}

// The pointer and the count are stored before the active byte and the interrupt enable, because
// BIOS_Int70Handler uses both as soon as it sees a wait active.
void StartWait(uint32_t flag_pointer, uint32_t micros)
{
	BDA_WriteDword(BDA_WaitFlagPointer, flag_pointer);
	BDA_WriteDword(BDA_WaitMicros, micros);
	BDA_WriteByte(BDA_WaitActive, 1);
	SetPeriodicInterrupt(true);
}

// The wait is over: flag the caller's byte and switch the periodic interrupt off.
void EndWait()
{
	BDA_WriteDword(BDA_WaitMicros, 0);
	// The flag pointer must be used before it is reset to the default below. Only bit 7 of the
	// caller's byte changes.
	const uint32_t flag = REAL_FarToLinear(BDA_ReadDword(BDA_WaitFlagPointer));
	MEM_WriteByte(flag, MEM_ReadByte(flag) | 0x80);
	BDA_WriteByte(BDA_WaitActive, 0);
	BDA_WriteDword(BDA_WaitFlagPointer, DefaultWaitFlag);
	SetPeriodicInterrupt(false);
}

void EventWait()
{
	// Cancelling leaves the caller's flag byte alone; bit 7 is set only when a wait runs out.
	if (reg_al == 0x01) {
		BDA_WriteByte(BDA_WaitActive, 0);
		SetPeriodicInterrupt(false);
		CALLBACK_SetStackCF(false);
		return;
	}
	if (BDA_ReadByte(BDA_WaitActive)) {
		reg_ah = 0x80;
		CALLBACK_SetStackCF(true);
		return;
	}
	// ES:BX is the byte to flag and CX:DX the time: CX=000Fh with DX=4240h makes F4240h, one
	// second. The call returns at once.
	StartWait(REAL_MakeFarPointer(uint16_t(SegValue(SEG_ES)), reg_bx), (uint32_t(reg_cx) << 16) | reg_dx);
	CALLBACK_SetStackCF(false);
}

void Wait()
{
	if (BDA_ReadByte(BDA_WaitActive)) {
		reg_ah = 0x83;
		CALLBACK_SetStackCF(true);
		return;
	}
	const uint32_t micros = (uint32_t(reg_cx) << 16) | reg_dx;
	CALLBACK_SetStackCF(false);
	if (micros == 0) return; // nothing to wait for, and nothing left running
	// A wait of 1000 microseconds gets a deadline 1 + 2 = 3 ms from now.
	const double deadline = PIC_MsNow() + micros / 1000.0 + WaitGraceMs;
	StartWait(DefaultWaitFlag, micros);
	// BIOS_Int70Handler does the counting while the machine runs on; a cancel through AH=83h also
	// ends the loop, as it clears the active byte.
	while (BDA_ReadByte(BDA_WaitActive) && BDA_ReadDword(BDA_WaitMicros) != 0) {
		CALLBACK_RunIdle();
		if (PIC_MsNow() > deadline) {
			BIOS_LogOnce(LogKeyWaitTimeout, "BIOS INT15: wait of %u microseconds ended without the clock interrupt",
			             micros);
			EndWait();
			break;
		}
	}
}

uint8_t StickAxis(float position)
{
	// Maps -1 to 1, the centre to 128 and +1 to 255.
	return uint8_t(int(position * 127 + 128));
}

// DX=0 returns the buttons in the high four bits of AL, DX=1 the four axes, with 0 for a disabled
// stick. Carry is set only when neither stick is enabled; other DX values change nothing.
void Joystick()
{
	const bool stick0 = JOYSTICK_StickEnabled(0), stick1 = JOYSTICK_StickEnabled(1);
	if (reg_dx == 0) {
		if (stick0 || stick1) {
			reg_al = uint8_t(IO_InB(0x201) & 0xF0);
			CALLBACK_SetStackCF(false);
		} else {
			reg_ax = 0x00F0;
			reg_dx = 0x0201;
			CALLBACK_SetStackCF(true);
		}
	} else if (reg_dx == 1) {
		reg_ax = stick0 ? StickAxis(JOYSTICK_GetX(0)) : 0;
		reg_bx = stick0 ? StickAxis(JOYSTICK_GetY(0)) : 0;
		reg_cx = stick1 ? StickAxis(JOYSTICK_GetX(1)) : 0;
		reg_dx = stick1 ? StickAxis(JOYSTICK_GetY(1)) : 0;
		CALLBACK_SetStackCF(!stick0 && !stick1);
	}
}

// Addresses are the descriptors' 24-bit bases.
void BlockMove()
{
	const bool a20 = MEM_IsA20On();
	// With A20 off, address bit 20 would be masked and extended memory would alias lower memory,
	// so it is on for the copy and then put back.
	MEM_SetA20(true);
	const uint32_t table = SegBase(SEG_ES) + reg_si;
	// Descriptors are 8 bytes with the base at offset 2: the source is the third entry (10h + 2),
	// the destination the fourth (18h + 2). The mask drops the access byte.
	const uint32_t source = MEM_ReadDword(table + 0x12) & 0xFFFFFF;
	const uint32_t destination = MEM_ReadDword(table + 0x1A) & 0xFFFFFF;
	// CX counts words, widened first so that 8000h gives 65536 bytes.
	MEM_CopyInGuest(destination, source, uint32_t(reg_cx) * 2);
	MEM_SetA20(a20);
	reg_ax = 0;
	CALLBACK_SetStackCF(false);
}

void SwitchToProtectedMode()
{
	// Restarts both interrupt controllers with BH and BL as their vector bases.
	IO_OutB(0x20, 0x10);
	IO_OutB(0x21, reg_bh);
	IO_OutB(0x21, 0);
	IO_OutB(0xA0, 0x10);
	IO_OutB(0xA1, reg_bl);
	IO_OutB(0xA1, 0);
	MEM_SetA20(true);
	const uint32_t table = SegBase(SEG_ES) + reg_si;
	CPU_OpLGDT(MEM_ReadWord(table + 0x08), MEM_ReadDword(table + 0x0A) & 0xFFFFFF);
	CPU_OpLIDT(MEM_ReadWord(table + 0x10), MEM_ReadDword(table + 0x12) & 0xFFFFFF);
	// The descriptor tables must be loaded before protected mode goes on, and the selectors after
	// it, since they are looked up in the new GDT.
	CPU_SetCR(0, CPU_GetCR(0) | 1);
	CPU_SetSegGeneral(SEG_DS, 0x18);
	CPU_SetSegGeneral(SEG_SS, 0x28);
	CPU_SetSegGeneral(SEG_ES, 0x20);
	reg_sp = uint16_t(reg_sp + 6); // the interrupt frame is dropped
	CPU_WriteFlags(0, 0x47FD5);
	reg_ax = 0;
	// Control goes on at CX in the caller's code segment, selector 30h, not back through the stub.
	CPU_FarJump(false, 0x30, reg_cx, reg_eip);
}

void WriteConfigTable()
{
	const bool tandy_like = MachineKind == MACHINE_Tandy || MachineKind == MACHINE_Pcjr;
	const uint8_t model = MachineKind == MACHINE_Tandy ? 0xFF : MachineKind == MACHINE_Pcjr ? 0xFD : 0xFC;
	const uint8_t table[10] = {0x08, 0x00, model, uint8_t(tandy_like ? 0x0A : 0x00), uint8_t(tandy_like ? 0x10 : 0x01),
	                           0x70, 0x40, 0x00, 0x00, 0x00};
	// Written physically, since the table may lie in ROM, where guest writes have no effect.
	for (uint32_t i = 0; i < sizeof(table); ++i) MEM_PhysWriteByte(REAL_ToLinear(config_segment, 0) + i, table[i]);
}

void ConfigTable()
{
	// Allocated on the first call and reused until BIOS_ServicesReset forgets the segment.
	if (!config_segment) config_segment = DOS_AllocTableMemory(1);
	WriteConfigTable();
	SegSetReal(SEG_ES, config_segment);
	reg_bx = 0;
	reg_ah = 0;
	CALLBACK_SetStackCF(false);
}

void Answer(uint8_t ah, bool carry)
{
	reg_ah = ah;
	CALLBACK_SetStackCF(carry);
}

void Ps2Mouse()
{
	switch (reg_al) {
	case 0x00:
		if (reg_bh == 0) {
			MOUSE_PS2Enable(false);
			Answer(0, false);
		} else if (reg_bh == 1) {
			if (MOUSE_PS2Enable(true)) Answer(0, false);
			else Answer(5, true);
		} else {
			Answer(1, true);
		}
		break;
	case 0x01:
		reg_bx = 0x00AA;
		MOUSE_PS2Enable(false);
		Answer(0, false);
		break;
	case 0x02:
	case 0x03:
		Answer(0, false);
		break;
	case 0x04:
		reg_bh = 0;
		Answer(0, false);
		break;
	case 0x05:
		MOUSE_PS2Enable(false);
		Answer(0, false);
		break;
	case 0x06:
		if (reg_bh == 1 || reg_bh == 2) Answer(0, false);
		else Answer(1, true);
		break;
	case 0x07:
		MOUSE_PS2SetCallback(uint16_t(SegValue(SEG_ES)), reg_bx);
		Answer(0, false);
		break;
	default:
		Answer(1, true);
		break;
	}
}

} // namespace

void BIOS_ServicesReset()
{
	// Low byte first: 00h and 3Ch give 3C00h, 15360 KB.
	extended_kb = uint16_t(ReadCmos(0x30) | (ReadCmos(0x31) << 8));
	hide_counter = 0;
	config_segment = 0;
	BDA_WriteDword(BDA_WaitFlagPointer, 0);
}

// Hiding nests: memory shows again only after as many releases as hides, and a surplus release is
// ignored.
void BIOS_HideExtendedMemory(bool hide)
{
	if (hide) {
		++hide_counter;
	} else if (hide_counter > 0) {
		--hide_counter;
	}
}

uint32_t BIOS_Int15Handler()
{
	switch (reg_ah) {
	case 0x06:
		break;
	case 0x4F:
		// Carry set tells the keyboard interrupt to process the scan code as usual.
		CALLBACK_SetStackCF(true);
		break;
	case 0x83:
		EventWait();
		break;
	case 0x84:
		Joystick();
		break;
	case 0x86:
		Wait();
		break;
	case 0x87:
		BlockMove();
		break;
	case 0x88:
		reg_ax = hide_counter > 0 ? 0 : extended_kb;
		CALLBACK_SetStackCF(false);
		break;
	case 0x89:
		SwitchToProtectedMode();
		break;
	case 0x90:
	case 0x91:
		Answer(0, false);
		break;
	case 0xC0:
		ConfigTable();
		break;
	case 0xC2:
		Ps2Mouse();
		break;
	case 0xC3:
		Answer(0x86, true);
		break;
	case 0xC4:
		CALLBACK_SetStackCF(true);
		break;
	default:
		Answer(0x86, true);
		if (MachineKind == MACHINE_Vga || MachineKind == MACHINE_Cga) CALLBACK_SetStackZF(false);
		break;
	}
	return 0;
}

uint32_t BIOS_Int70Handler()
{
	// Reading register 0Ch acknowledges the clock's interrupt; without it no further one would
	// come.
	IO_OutB(0x70, 0x0C);
	IO_InB(0x71);
	if (BDA_ReadByte(BDA_WaitActive)) {
		const uint32_t left = BDA_ReadDword(BDA_WaitMicros);
		// The comparison comes first so that the unsigned count cannot wrap below zero.
		if (left <= MicrosPerPeriodicTick) {
			EndWait();
		} else {
			BDA_WriteDword(BDA_WaitMicros, left - MicrosPerPeriodicTick);
		}
	}
	// IRQ 8 arrives through the second controller, so both need an end-of-interrupt.
	IO_OutB(0xA0, 0x20);
	IO_OutB(0x20, 0x20);
	return 0;
}

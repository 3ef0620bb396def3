/*
 * Runs Tandy DAC transfers on a Sound Blaster by programming its DSP and the first DMA controller
 * through I/O ports. The state of a transfer lives in the BIOS data area: the INT 1Ah functions
 * store a byte count and a control word, BIOS_DacStartDma takes one piece off the count and starts
 * it, and the card's interrupt enters BIOS_DacIrqHandler, which starts the next piece or ends the
 * transfer. Setup must come first, because a zero `dac.base` makes the INT 1Ah functions and
 * BIOS_DacStartDma return at once.
 */
#include "bios/bios_tandy_dac.h"

#include <algorithm>

#include "bios/bios_data.h"
#include "cpu/cpu_state.h"
#include "frame/support.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"

namespace {

// The data area's DAC fields.
constexpr uint32_t kDacLeft = 0xD0;    // word: bytes still to transfer
constexpr uint32_t kDacControl = 0xD2; // word: rate divisor, recording bit, volume
constexpr uint32_t kDacPage = BDA_DacTandyPage;
constexpr uint32_t kDacOldVector = 0xD6; // far pointer
// Tells the interrupt handler, which gets no direction argument, that the piece just finished was
// a recording and the next one must be too.
constexpr uint16_t kRecordingBit = 0x1000;

// Sixteen bytes of the 80h midpoint that AH=84h plays to settle the DAC.
constexpr uint32_t kSilentBuffer = 0xFA084;
constexpr uint32_t kSilentLength = 16;
constexpr uint8_t kSilentPage = 0x0F;
constexpr uint16_t kSilentControl = 28;

// Reads of the read-status port before a reset counts as unanswered: about 1 ms of ISA
// port reads. The poll runs in host code, where no emulated time passes.
constexpr unsigned kResetPolls = 1000;

constexpr uint8_t kDmaPageRegister[4] = {0x87, 0x83, 0x81, 0x82};

struct TandyDac {
	uint16_t base = 0; // 0: no card
	uint8_t irq = 7;
	uint8_t dma = 1;
	CallbackHandle irq_stub, end_stub;
};

TandyDac dac;

uint8_t Vector() { return uint8_t(dac.irq + 8); }

uint32_t IrqStubPointer() { return dac.irq_stub.StubFarPointer(); }

void DspWrite(uint8_t value) { IO_OutB(dac.base + 0x0C, value); }

uint8_t MixerRead(uint8_t reg)
{
	IO_OutB(dac.base + 4, reg);
	return uint8_t(IO_InB(dac.base + 5));
}

// Register 80h names the line; 0 and FFh (a card without the register) mean the usual 7.
// False for a line the emulation cannot drive through the first controller.
bool ReadIrq()
{
	const uint8_t v = MixerRead(0x80);
	if (v == 0 || v == 0xFF) dac.irq = 7;
	else if (v & 1) dac.irq = 2;
	else if (v & 2) dac.irq = 5;
	else if (v & 4) dac.irq = 7;
	else return false;
	return true;
}

// Register 81h holds one bit per channel and the lowest one tested wins: 22h (bits 1 and 5) gives
// channel 1.
void ReadDma()
{
	const uint8_t v = MixerRead(0x81);
	if (v == 0 || v == 0xFF) dac.dma = 1;
	else if (v & 1) dac.dma = 0;
	else if (v & 2) dac.dma = 1;
	else dac.dma = 3;
}

// Runs for each piece of a transfer. Once the vector holds the stub nothing may be saved again, or
// the stub's own address would replace the program's vector in the data area.
void HookIrq()
{
	if (REAL_GetVector(Vector()) == IrqStubPointer()) return;
	BDA_WriteDword(kDacOldVector, REAL_GetVector(Vector()));
	REAL_SetVector(Vector(), IrqStubPointer());
}

void ProgramDmaChannel(uint32_t address, bool play, uint16_t count)
{
	const uint8_t ch = dac.dma;
	IO_OutB(0x0A, ch | 4);
	// Resets the controller's byte pointer, so that the next write to a 16-bit register is taken
	// as its low byte.
	IO_OutB(0x0C, 0);
	IO_OutB(0x0B, ch | (play ? 0x48 : 0x44));
	IO_OutB(2 * ch, uint8_t(address));
	IO_OutB(2 * ch, uint8_t(address >> 8));
	IO_OutB(kDmaPageRegister[ch], uint8_t(address >> 16));
	BDA_WriteByte(kDacPage, uint8_t(address >> 16));
	IO_OutB(2 * ch + 1, uint8_t(count));
	IO_OutB(2 * ch + 1, uint8_t(count >> 8));
	IO_OutB(0x0A, ch);
}

uint16_t ReadDmaCount()
{
	IO_OutB(0x0C, 0);
	const uint16_t low = uint16_t(IO_InB(2 * dac.dma + 1));
	const uint16_t high = uint16_t(IO_InB(2 * dac.dma + 1));
	return uint16_t(low | (high << 8));
}

} // namespace

bool BIOS_ResetDsp(uint16_t base)
{
	IO_OutB(base + 6, 1);
	IO_OutB(base + 6, 0);
	for (unsigned i = 0; i < kResetPolls; ++i) {
		if (IO_InB(base + 0x0E) & 0x80) return IO_InB(base + 0x0A) == 0xAA;
	}
	return false;
}

bool BIOS_FindSoundBlaster()
{
	static const uint16_t bases[] = {0x220, 0x230, 0x210, 0x240, 0x250, 0x260};
	dac.base = 0;
	for (const uint16_t base : bases) {
		if (!BIOS_ResetDsp(base)) continue;
		dac.base = base;
		if (!ReadIrq()) {
			// A line on the second controller: its vector would be a BIOS service's.
			LOG_Message("BIOS: Tandy DAC not emulated, the Sound Blaster at %Xh uses an interrupt above 7",
			            base);
			dac.base = 0;
			return false;
		}
		ReadDma();
		return true;
	}
	return false;
}

void BIOS_TandyDacSetup(bool tandy_sound)
{
	dac.base = 0;
	if (!tandy_sound) return;
	if (!BIOS_FindSoundBlaster()) {
		BDA_WriteByte(kDacPage, 0);
		return;
	}
	BDA_WriteWord(kDacLeft, 0);
	BDA_WriteWord(kDacControl, 0);
	BDA_WriteByte(kDacPage, 0xFF);
	BDA_WriteDword(kDacOldVector, 0);
	dac.irq_stub.Install(BIOS_DacIrqHandler, CB_IRET, "Tandy DAC IRQ");
	dac.end_stub.Install(nullptr, CB_TDE_IRET, "Tandy DAC end transfer");
	BDA_WriteDword(kDacOldVector, REAL_GetVector(Vector()));
	for (uint32_t i = 0; i < kSilentLength; ++i) MEM_PhysWriteByte(kSilentBuffer + i, 0x80);
}

void BIOS_TandyDacShutdown()
{
	if (dac.base) {
		DspWrite(0xD3);
		DspWrite(0xD0);
		BDA_WriteByte(kDacPage, 0);
	}
	// Another program may have hooked the vector since; then it is left alone. The check needs the
	// stub's address, so it comes before Uninstall.
	if (dac.irq_stub.Installed() && REAL_GetVector(Vector()) == IrqStubPointer()) {
		REAL_SetVector(Vector(), BDA_ReadDword(kDacOldVector));
		BDA_WriteDword(kDacOldVector, 0);
	}
	dac.irq_stub.Uninstall();
	dac.end_stub.Uninstall();
	dac.base = 0;
}

bool BIOS_DacBusy()
{
	if (BDA_ReadWord(kDacLeft) != 0) return true;
	if (BDA_ReadByte(kDacPage) == 0xFF) return false;
	const uint16_t count = ReadDmaCount();
	if (count == 0xFFFF) return false;
	const bool silent = BDA_ReadByte(kDacPage) == kSilentPage && BDA_ReadWord(kDacControl) == kSilentControl;
	return !(count < 16 && silent);
}

void BIOS_DacStartDma(uint32_t address, bool play)
{
	const uint32_t left = BDA_ReadWord(kDacLeft);
	if (left == 0 || dac.base == 0) return;
	HookIrq();
	DspWrite(0xD0);
	IO_OutB(0x21, uint8_t(IO_InB(0x21) & ~(1u << dac.irq)));
	DspWrite(0xD1);
	// A piece ends at the page's end: the DMA page register does not carry.
	const uint32_t n = std::min<uint32_t>(left, 0x10000 - (address & 0xFFFF));
	// For 3000h bytes at 1F000h, n is 1000h and 2000h stay here for the interrupt handler, which
	// goes on at 20000h.
	BDA_WriteWord(kDacLeft, uint16_t(left - n));
	ProgramDmaChannel(address, play, uint16_t(n - 1));
	const uint16_t rate = BDA_ReadWord(kDacControl) & 0x0FFF;
	DspWrite(0x40);
	// The divisor counts ticks of which 358 make 100 microseconds, and the DSP wants 256 minus the
	// microseconds per sample: 358 gives 156, which is 10 kHz.
	DspWrite(uint8_t(256 - rate * 100 / 358));
	DspWrite(play ? 0x14 : 0x24);
	DspWrite(uint8_t(n - 1));
	DspWrite(uint8_t((n - 1) >> 8));
	if (!play) BDA_WriteWord(kDacControl, uint16_t(rate | kRecordingBit));
}

uint32_t BIOS_DacIrqHandler()
{
	if (BDA_ReadWord(kDacLeft) != 0) {
		IO_OutB(0x20, 0x20);
		IO_InB(dac.base + 0x0E);
		// Bytes are left only when the last piece stopped at a page end, so the next one starts at
		// offset 0 of the following page.
		const uint32_t address = uint32_t(uint8_t(BDA_ReadByte(kDacPage) + 1)) << 16;
		const uint16_t control = BDA_ReadWord(kDacControl);
		if (control & kRecordingBit) {
			BDA_WriteWord(kDacControl, uint16_t(control & ~kRecordingBit));
			BIOS_DacStartDma(address, false);
		} else {
			BIOS_DacStartDma(address, true);
		}
		return 0;
	}
	REAL_SetVector(Vector(), BDA_ReadDword(kDacOldVector));
	DspWrite(0xD3);
	IO_InB(dac.base + 0x0E);
	// The end stub posts the device (INT 15h AX=91FBh), acknowledges and returns.
	const uint32_t end = dac.end_stub.StubFarPointer();
	// Execution goes on in the end stub instead of the interrupt stub's own return; the
	// interrupt's stack frame is still in place for its IRET.
	SegSetReal(SEG_CS, REAL_Segment(end));
	reg_eip = REAL_Offset(end);
	return 0;
}

void BIOS_TandyDacFunctions()
{
	if (dac.base == 0) return;
	switch (reg_ah) {
	case 0x81:
		reg_ax = 0x00C4;
		CALLBACK_SetStackCF(BIOS_DacBusy());
		break;
	case 0x82:
	case 0x83:
		if (BIOS_DacBusy()) {
			reg_ah = 0;
			CALLBACK_SetStackCF(true);
			break;
		}
		// Both words must be in place before BIOS_DacStartDma, which reads them; AH is cleared
		// only afterwards because it still selects the direction.
		BDA_WriteWord(kDacLeft, reg_cx);
		BDA_WriteWord(kDacControl, uint16_t((reg_al << 13) | (reg_dx & 0x0FFF)));
		BIOS_DacStartDma(REAL_ToLinear(uint16_t(SegValue(SEG_ES)), reg_bx), reg_ah == 0x83);
		reg_ah = 0;
		CALLBACK_SetStackCF(false);
		break;
	case 0x84:
		reg_ah = 0;
		// No busy check here: the 10 bytes replace whatever runs. They fit in one piece, so the
		// count left drops to 0 and the DMA counter starts at 9, which BIOS_DacBusy treats as
		// idle.
		BDA_WriteWord(kDacLeft, 10);
		BDA_WriteWord(kDacControl, kSilentControl);
		BIOS_DacStartDma(kSilentBuffer, true);
		CALLBACK_SetStackCF(false);
		break;
	case 0x85:
		reg_ah = 0;
		CALLBACK_SetStackCF(false);
		break;
	default:
		break;
	}
}

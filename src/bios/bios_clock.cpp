// INT 1Ah, the clock services: the tick count with its midnight flag, and the CMOS clock.
#include "bios/bios.h"
#include "bios/bios_data.h"
#include "bios/bios_services.h"
#include "bios/bios_tandy_dac.h"
#include "cpu/cpu_state.h"
#include "platform/callback.h"
#include "platform/io_ports.h"

namespace {

uint8_t ReadClock(uint8_t reg)
{
	IO_OutB(0x70, reg);
	return uint8_t(IO_InB(0x71));
}

} // namespace

bool BIOS_TakeMidnightFlag()
{
	const bool flag = BDA_ReadByte(BDA_MidnightFlag) != 0;
	BDA_WriteByte(BDA_MidnightFlag, 0);
	return flag;
}

uint32_t BIOS_Int1AHandler()
{
	switch (reg_ah) {
	case 0x00: {
		const uint32_t ticks = BDA_ReadDword(BDA_TimerTicks);
		reg_cx = uint16_t(ticks >> 16);
		reg_dx = uint16_t(ticks);
		reg_al = BIOS_TakeMidnightFlag() ? 1 : 0;
		break;
	}
	case 0x01:
		BDA_WriteDword(BDA_TimerTicks, (uint32_t(reg_cx) << 16) | reg_dx);
		BDA_WriteByte(BDA_MidnightFlag, 0);
		break;
	case 0x02:
		reg_ch = ReadClock(0x04);
		reg_cl = ReadClock(0x02);
		reg_dh = ReadClock(0x00);
		reg_dl = 0;
		CALLBACK_SetStackCF(false);
		break;
	case 0x04:
		reg_ch = ReadClock(0x32);
		reg_cl = ReadClock(0x09);
		reg_dh = ReadClock(0x08);
		reg_dl = ReadClock(0x07);
		CALLBACK_SetStackCF(false);
		break;
	case 0x81:
	case 0x82:
	case 0x83:
	case 0x84:
	case 0x85:
		BIOS_TandyDacFunctions();
		break;
	case 0xB1: // no PCI BIOS
		CALLBACK_SetStackCF(true);
		break;
	default: // setting the clock is not supported
		break;
	}
	return 0;
}

#include "platform/a20.h"

#include "cpu/paging.h"
#include "frame/support.h"
#include "platform/io_ports.h"

namespace {

constexpr uint32_t PORT_92 = 0x92;
constexpr uint32_t HMA_FIRST_PAGE = 0x100;
constexpr uint32_t HMA_PAGES = 16;
constexpr uint32_t BIT_RESET = 0x01;
constexpr uint32_t BIT_A20 = 0x02;

bool a20_on = false;
// The last value written to port 92h, without the gate and reset bits.
uint32_t port92_value = 0;
// The refused reset is logged once per machine.
bool reset_logged = false;
IO_ReadHandle port92_read;
IO_WriteHandle port92_write;

} // namespace

bool MEM_IsA20On()
{
	return a20_on;
}

void MEM_SetA20(bool on)
{
	for (uint32_t i = 0; i < HMA_PAGES; ++i)
		PAGING_SetPageMapping(HMA_FIRST_PAGE + i, on ? HMA_FIRST_PAGE + i : i);
	a20_on = on;
}

void MEM_WritePort92(uint32_t, uint32_t value, unsigned)
{
	// A guest must not be able to stop the emulator: the reset request is refused, and it
	// reads back clear so that a read-modify-write of the gate does not repeat it.
	if ((value & BIT_RESET) != 0 && !reset_logged) {
		reset_logged = true;
		LOG_Message("CPU reset via port 0x92 not supported, ignored");
	}
	port92_value = value & ~(BIT_A20 | BIT_RESET) & 0xff;
	MEM_SetA20((value & BIT_A20) != 0);
}

uint32_t MEM_ReadPort92(uint32_t, unsigned)
{
	return port92_value | (a20_on ? BIT_A20 : 0);
}

void MEM_A20Install()
{
	port92_value = 0;
	reset_logged = false;
	port92_write.Install(PORT_92, MEM_WritePort92, IO_WidthByte);
	port92_read.Install(PORT_92, MEM_ReadPort92, IO_WidthByte);
	MEM_SetA20(false);
}

void MEM_A20Remove()
{
	port92_write.Uninstall();
	port92_read.Uninstall();
	a20_on = false;
}

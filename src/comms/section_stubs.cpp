// Stand-ins for the section functions of modules in this folder that are not built yet.
// Each records in the stub journal and registers the destroy functions the real one will;
// delete a stub when its real function lands.
#include "comms/serial.h"
#include "frame/sections.h"
#include "frame/sections_journal.h"

void SERIALPORTS_SectionDestroy(Section*) { STUB_Destroy("SERIALPORTS_SectionDestroy"); }
void SERIALPORTS_SectionInit(Section* section)
{
	STUB_Init(section, "SERIALPORTS_SectionInit", {{SERIALPORTS_SectionDestroy, true}});
}

// No serial port exists until the serial ports are built.
bool SERIAL_PortExists(unsigned) { return false; }
bool SERIAL_SendWithTimeout(unsigned, uint8_t, uint32_t) { return false; }
bool SERIAL_ReceiveWithTimeout(unsigned, uint8_t*, uint32_t) { return false; }

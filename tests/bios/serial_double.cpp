// The serial ports as the BIOS tests see them: none exists (the UARTs are tested in
// tests/comms with the DOS kernel they need for their COM devices).
#include "comms/serial.h"

bool SERIAL_PortExists(unsigned) { return false; }
bool SERIAL_SendWithTimeout(unsigned, uint8_t, uint32_t) { return false; }
bool SERIAL_ReceiveWithTimeout(unsigned, uint8_t*, uint32_t) { return false; }

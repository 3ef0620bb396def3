// The serial ports as the BIOS sees them (INT 14h).
#pragma once

#include <cstdint>

// Whether a port object exists for COM index 0-3.
bool SERIAL_PortExists(unsigned index);
// Timed transfers of one byte; false after the timeout.
bool SERIAL_SendWithTimeout(unsigned index, uint8_t value, uint32_t timeout_ms);
bool SERIAL_ReceiveWithTimeout(unsigned index, uint8_t* value, uint32_t timeout_ms);

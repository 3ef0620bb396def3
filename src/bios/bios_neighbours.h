// Services of modules that are not built yet, called by the BIOS. The definitions in
// bios_neighbours.cpp are weak stand-ins: the real modules' definitions replace them.
#pragma once

#include <cstdint>

// DOS kernel: paragraphs of the kernel's table memory; returns their segment.
uint16_t DOS_AllocTableMemory(uint16_t paragraphs);

// Mouse driver (bios/mouse.cpp): the PS/2 mouse through INT 15h AH=C2h. Enable answers
// whether it worked.
bool MOUSE_PS2Enable(bool enable);
void MOUSE_PS2SetCallback(uint16_t segment, uint16_t offset);

// Serial ports: whether a port object exists for COM index 0-3, and its timed transfers.
bool SERIAL_PortExists(unsigned index);
bool SERIAL_SendWithTimeout(unsigned index, uint8_t value, uint32_t timeout_ms);
bool SERIAL_ReceiveWithTimeout(unsigned index, uint8_t* value, uint32_t timeout_ms);

// A bare VGA machine for the video tests that drive the card from host code: guest memory,
// the port space, a halted real-mode CPU, the event queue and the card, with frames going
// to the renderer stand-in. Runs at fixed cycles without host pacing. Guest programs run on
// the platform harness instead (vga_guest_machine.h); the run helpers serve both.
#pragma once

#include <cstdint>
#include <string>

#include "frame/tarvik_section.h"

namespace vgatest {

// Fresh memory state, ports, event queue, CPU and card (the VGA machine unless told).
void Reset(MachineType machine = MACHINE_Vga);
// Runs whole emulated milliseconds.
void RunMs(uint32_t ms);
// Runs until `count` more frames have completed (false after max_ms).
bool RunFrames(uint32_t count, uint32_t max_ms = 2000);
// Port helpers for register sets written by host code.
void OutIndexed(uint32_t port, uint8_t index, uint8_t value);
uint8_t InIndexed(uint32_t port, uint8_t index);
void AttrWrite(uint8_t index, uint8_t value);
// The standard register sets: mode 13h (320x200x256), 12h (640x480x16) and 03h (text).
void SetMode13();
void SetMode12();
void SetMode03();

}  // namespace vgatest

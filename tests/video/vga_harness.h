// A bare VGA machine for the video tests: guest memory, the port space, a real-mode CPU on
// the normal core, the event queue and the card, with frames going to the renderer
// stand-in. Runs at fixed cycles without host pacing.
#pragma once

#include <cstdint>
#include <string>

namespace vgatest {

// Fresh memory state, ports, event queue, CPU and card (VGA machine).
void Reset();
// Loads build/guest/NAME.COM at 1000h:0100h and points the CPU at it.
void LoadGuest(const std::string& name);
// Runs whole emulated milliseconds.
void RunMs(uint32_t ms);
// Runs until the CPU halts (false when it has not after max_ms).
bool RunUntilHalt(uint32_t max_ms = 2000);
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

constexpr uint32_t kGuestSegment = 0x1000;

}  // namespace vgatest

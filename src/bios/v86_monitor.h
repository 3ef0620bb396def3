// The ring-0 monitor that runs while a VCPI client's code (or DOS itself) executes in
// virtual-8086 mode under the driver's tables. Every interrupt and exception arrives through
// the IDT at a vector stub, whose CALL of the common entry runs this callback on the ring-0
// stack. The monitor tells the frames apart by their depth below the stack top: it emulates
// the instruction of a #GP (port accesses the bitmap refuses, control registers, HLT) and
// reflects everything else to the real-mode interrupt vector. Entered any other way (only a
// protected-mode client that broke the machine can do that) it shuts the processor down.
#pragma once

#include <cstdint>

// Frame depths below the ring-0 stack top at the monitor's entry.
constexpr uint32_t V86_FrameNoError = 38;   // the V86 frame and the stub's return word
constexpr uint32_t V86_FrameError = 42;     // ... and an error code
constexpr uint32_t V86_FrameDuringHalt = 50; // a ring-0 frame over the V86 frame of a HLT

uint32_t EMS_V86Monitor();

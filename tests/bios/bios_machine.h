// A machine for BIOS tests: the platform harness with the timer, CMOS clock, keyboard
// controller and the BIOS module, and a guest that calls one interrupt with given
// registers (BIOS_CALL.BIN).
#pragma once

#include <cstdint>

#include "platform/harness/platform_harness.h"

struct GuestRegs {
	uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, es = 0, flags = 0;
	bool Carry() const { return flags & 0x0001; }
	bool Zero() const { return flags & 0x0040; }
};

struct BiosMachineOptions {
	int memsize_mb = 2;
	bool pcjr = false;
	// Runs after the ports exist and before the BIOS starts (test devices it should find).
	void (*before_bios)() = nullptr;
};

class BiosMachine {
public:
	explicit BiosMachine(const BiosMachineOptions& options = BiosMachineOptions());
	~BiosMachine();

	// Runs INT `number` from guest code with `in`, after `spin_rounds` rounds of idling
	// (about 6.5 ms each).
	GuestRegs Int(uint8_t number, const GuestRegs& in, uint8_t spin_rounds = 0);
	// Lets emulated time pass in guest code with interrupts on.
	void Spin(uint8_t rounds);

	PlatformHarness harness;

private:
	static PlatformHarnessOptions HarnessOptions(const BiosMachineOptions& options);
};

// The platform harness extended with the VGA card and the interval timer: guest programs
// run as far procedures that program the card themselves; afterwards the machine idles on
// a HLT while frames are drawn to the renderer stand-in.
#pragma once

#include <memory>
#include <string>

#include "frame/tarvik_section.h"
#include "platform/harness/platform_harness.h"

namespace vgatest {

class GuestMachine {
public:
	// The card of the given machine (MachineKind is set to it).
	explicit GuestMachine(MachineType machine = MACHINE_Vga);
	~GuestMachine();
	// Loads build/guest/NAME.BIN at 1000:0000h and calls entry point 3 x entry there.
	void Run(const std::string& name, unsigned entry = 0);
	PlatformHarness& harness() { return *h; }

private:
	std::unique_ptr<PlatformHarness> h;
};

}  // namespace vgatest

// Connects the frame's machine loop to the machine below it: the event queue, the CPU's
// active core and the callback table.
#pragma once

// Installs the loop's hooks (TARVIK_Machine in frame/machine_loop.h). The program calls it
// once at start-up, before the first section starts; harnesses that run the loop call it too.
void PLATFORM_InstallMachineHooks();

// Translators of control transfers and block endings: jumps, calls, returns, LOOP, far
// transfers, IRET and the callback trap.
#pragma once

// Puts the family's translators into the dispatch tables (cpu/recompiler/dyn_translate.h);
// rows it leaves alone hand their instruction over to the normal core.
void dyn_install_control_translators();

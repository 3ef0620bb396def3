// Translators of control transfers and block endings: jumps, calls, returns, LOOP, far
// transfers, IRET and the callback trap. Each of them ends the block. Direct targets leave
// through the block's two linked exits (at first the link stubs, statuses 2 and 3), so the
// run loop can chain blocks; indirect and far targets, IRET and the callback trap return a
// status and the run loop looks the next block up from CS:EIP.
#pragma once

#include "cpu/recompiler/x64_encode.h"

// Puts the family's translators into the dispatch tables (cpu/recompiler/dyn_translate.h);
// rows it leaves alone hand their instruction over to the normal core.
void dyn_install_control_translators();

// The end of every block after its last regular exit: the out-of-line exits recorded for it,
// then the close of the block in the code cache. Returns true (the block is ended).
bool dyn_finish_block(x64::X64Code& c);

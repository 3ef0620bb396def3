// Translators of the x87 escapes D8-DF as calls of the FPU's operations.
#pragma once

// Puts the family's translators into the dispatch tables (cpu/recompiler/dyn_translate.h);
// rows it leaves alone hand their instruction over to the normal core.
void dyn_install_fpu_translators();

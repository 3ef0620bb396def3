// Translators of the stack, segment, port and string instructions.
#pragma once

// Puts the family's translators into the dispatch tables (cpu/recompiler/dyn_translate.h);
// rows it leaves alone hand their instruction over to the normal core.
void dyn_install_stack_translators();

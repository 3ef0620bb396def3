// Translators of shifts and rotates, double shifts, multiplication and division (with the
// division functions translated code calls).
#pragma once

// Puts the family's translators into the dispatch tables (cpu/recompiler/dyn_translate.h);
// rows it leaves alone hand their instruction over to the normal core.
void dyn_install_shift_translators();

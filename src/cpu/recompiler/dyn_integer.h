// Translators of the integer instructions: arithmetic and logic, increment and decrement,
// moves, sign and zero extension, LEA, exchanges and the flag instructions.
#pragma once

// Puts the family's translators into the dispatch tables (cpu/recompiler/dyn_translate.h);
// rows it leaves alone hand their instruction over to the normal core.
void dyn_install_integer_translators();

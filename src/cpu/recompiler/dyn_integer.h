// Translators of the integer instructions: arithmetic and logic, increment and decrement,
// moves, sign and zero extension, LEA, exchanges and the flag instructions. Each guest
// operation becomes the same host operation on the host registers that hold the guest
// values, so the host computes the guest's arithmetic flags; they stay in the host flags
// between instructions (cpu/recompiler/dyn_flags.h), and each translator takes the cheapest
// flags step its host instruction allows: drop the saved word before an instruction that
// writes all six flags, bring back only the carry before ADC, SBB, INC and DEC, load the
// whole word before CMC, CLC and STC.
#pragma once

// Puts the family's translators into the dispatch tables (cpu/recompiler/dyn_translate.h);
// rows it leaves alone hand their instruction over to the normal core.
void dyn_install_integer_translators();

// For the differential harness only: while set, ADC is translated as ADD, a planted fault
// the harness must find. Read at translation time; false by default.
extern bool DynCore_PlantAdcFault;

// LOADFIX.COM: takes conventional memory away from the bottom of the free area, for programs
// that fail when loaded too low; either kept until "loadfix -d" or only around one program run.
#pragma once

#include "shell/programs.h"

class LOADFIX : public Program {
public:
	void Main() override;
};

void LOADFIX_Factory(Program** make);
void LOADFIX_DefineMessages();

// The owner LOADFIX puts into its blocks' control blocks, so they outlive LOADFIX.
constexpr uint16_t LOADFIX_Owner = 0x40;

// MEM.COM: free conventional, upper, extended and expanded memory, in KB. The figures come
// from the guest's own services (DOS allocation, INT 2Fh XMS, INT 67h EMS), so MEM shows what a
// program would find.
#pragma once

#include "shell/programs.h"

class MEM : public Program {
public:
	void Main() override;
};

void MEM_Factory(Program** make);
void MEM_DefineMessages();

// RESCAN.COM: empties the current drive's directory cache, so host-side changes show.
#pragma once

#include "shell/programs.h"

class RESCAN : public Program {
public:
	void Main() override;
};

void RESCAN_Factory(Program** make);
void RESCAN_DefineMessages();

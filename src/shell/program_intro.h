// INTRO.COM: the introduction pages (welcome, mounting, CD-ROM drives, special keys), shown
// only from the top-level shell.
#pragma once

#include "shell/programs.h"

class INTRO : public Program {
public:
	void Main() override;
	void ShowMountPage();

private:
	// Waits for one byte of standard input (returns at once at its end).
	void WaitForKey();
};

void INTRO_Factory(Program** make);
void INTRO_DefineMessages();

// MIXER.COM: sets the master and channel volumes, lists the host MIDI ports, shows the
// volume table. Its file also holds the mixer section's init, which registers the program.
#pragma once

class Program;

void MIXER_MakeProgram(Program** make);

// Stand-in until MIDI output to the host exists: there are no ports to list.
#include "sound/midi_ports.h"

std::vector<std::string> MIDI_ListOutputPorts() { return {}; }

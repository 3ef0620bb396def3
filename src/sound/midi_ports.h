// The host's MIDI output ports, as MIXER /LISTMIDI shows them.
#pragma once

#include <string>
#include <vector>

// Names of the host MIDI output ports, in the order their numbers count.
std::vector<std::string> MIDI_ListOutputPorts();

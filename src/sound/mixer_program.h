// MIXER.COM: sets the master and channel volumes, lists the host MIDI ports, shows the
// volume table. Also the mixer section's init, which registers the program.
#pragma once

#include <string>

#include "shell/programs.h"

class MIXER : public Program {
public:
	void Main() override;

	// One volume argument: percent, or decibels after a leading D; "L:R" sets the sides
	// apart, a lone value both. Text without a number leaves the values as they were.
	static void ParseVolume(const std::string& text, float& left, float& right);
	// One table line: name, percent and decibels of both sides.
	static std::string FormatVolumeLine(const char* name, float left, float right);

private:
	void PrintVolumeLine(const char* name, float left, float right);
};

void MIXER_MakeProgram(Program** make);

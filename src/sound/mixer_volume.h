// The MIXER program's volume arguments and table lines, apart from the program so that they
// are tested without DOS.
#pragma once

#include <string>

// One volume argument: percent, or decibels after a leading D; "L:R" sets the sides apart, a
// lone value both. Text without a number leaves left as it was and right equal to it.
void MIXER_ParseVolume(const std::string& text, float& left, float& right);
// One table line: name, percent and decibels of both sides.
std::string MIXER_FormatVolumeLine(const char* name, float left, float right);

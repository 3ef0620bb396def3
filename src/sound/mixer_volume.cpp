/*
 * Turns volume text into a linear factor per side and formats such factors as percent and
 * decibels; 1.0 is 100 percent or 0 dB. The parser steps over what it cannot read, so bad text
 * raises no error.
 */
#include "sound/mixer_volume.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>


void MIXER_ParseVolume(const std::string& text, float& left, float& right)
{
	size_t i = 0;
	const bool decibels = !text.empty() && std::toupper(static_cast<unsigned char>(text[0])) == 'D';
	if (decibels)
		i = 1;
	bool toRight = false;
	while (i < text.size()) {
		if (text[i] == ':') {
			toRight = true;
			++i;
			continue;
		}
		// The string's own terminator bounds strtod.
		const char* start = text.c_str() + i;
		char* end = nullptr;
		const double v = std::strtod(start, &end);
		// No number starts here, so one character is skipped to keep the loop advancing.
		if (end == start) {
			++i;
			continue;
		}
		i += static_cast<size_t>(end - start);
		// 50 gives 0.5; D-6 gives 10^(-0.3), about 0.50.
		float value = static_cast<float>(decibels ? std::pow(10.0, v / 20.0) : v / 100.0);
		if (!(value >= 0.0f)) // negative, and NaN with it
			value = 1.0f;
		(toRight ? right : left) = value;
	}
	if (!toRight)
		right = left;
}

std::string MIXER_FormatVolumeLine(const char* name, float left, float right)
{
	const double ln10 = std::log(10.0);
	char line[128];
	// A factor of 0 has no finite logarithm and prints as minus infinity.
	snprintf(line, sizeof(line), "%-8s %3.0f:%-3.0f  %+3.2f:%-+3.2f \n", name, left * 100.0,
	         right * 100.0, 20.0 * std::log(static_cast<double>(left)) / ln10,
	         20.0 * std::log(static_cast<double>(right)) / ln10);
	return line;
}

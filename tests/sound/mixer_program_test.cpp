// MIXER.COM's volume arguments and table lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sound/mixer_volume.h"

namespace {

TEST(MixerProgramTest, ParseVolume)
{
	struct Case {
		const char* text;
		float startLeft, startRight;
		float left, right;
	} cases[] = {
		{"50", 1.0f, 1.0f, 0.5f, 0.5f},
		{"150:50", 1.0f, 1.0f, 1.5f, 0.5f},
		{"D-6:-12", 1.0f, 1.0f, float(std::pow(10.0, -0.3)), float(std::pow(10.0, -0.6))},
		{"d0", 0.2f, 0.2f, 1.0f, 1.0f},
		{":25", 0.7f, 0.8f, 0.7f, 0.25f},       // only the right side
		{"-20", 0.3f, 0.3f, 1.0f, 1.0f},        // negative percent: 100 %
		{"10:20:30", 1.0f, 1.0f, 0.1f, 0.3f},   // a later number on a side wins
		{"x5", 1.0f, 1.0f, 0.05f, 0.05f},       // a character that starts no number is skipped
		{"abc", 0.3f, 0.4f, 0.3f, 0.3f},        // no number: right follows left
		{"", 0.6f, 0.9f, 0.6f, 0.6f},
		{"D", 0.6f, 0.9f, 0.6f, 0.6f},
		{"nan", 0.6f, 0.9f, 1.0f, 1.0f},        // not a volume: as a negative one
		{"0", 1.0f, 1.0f, 0.0f, 0.0f},
	};
	for (const Case& k : cases) {
		float left = k.startLeft, right = k.startRight;
		MIXER_ParseVolume(k.text, left, right);
		EXPECT_FLOAT_EQ(left, k.left) << k.text;
		EXPECT_FLOAT_EQ(right, k.right) << k.text;
	}
	// The argument's own end bounds the walk, also after a cut-off exponent.
	const std::string cut("5e", 2);
	float left = 1.0f, right = 1.0f;
	MIXER_ParseVolume(cut, left, right);
	EXPECT_FLOAT_EQ(left, 0.05f);
}

TEST(MixerProgramTest, FormatVolumeLine)
{
	struct Case {
		const char* name;
		float left, right;
		const char* line;
	} cases[] = {
		{"MASTER", 0.5f, 0.5f, "MASTER    50:50   -6.02:-6.02 \n"},
		{"SB", 1.0f, 1.0f, "SB       100:100  +0.00:+0.00 \n"},
		{"SPKR", 0.0f, 0.0f, "SPKR       0:0    -inf:-inf \n"},
		{"FM", 1.0f, 0.25f, "FM       100:25   +0.00:-12.04 \n"},
		{"CDAUDIOXL", 2.0f, 2.0f, "CDAUDIOXL 200:200  +6.02:+6.02 \n"},
	};
	for (const Case& k : cases)
		EXPECT_EQ(MIXER_FormatVolumeLine(k.name, k.left, k.right), k.line) << k.name;
}

} // namespace

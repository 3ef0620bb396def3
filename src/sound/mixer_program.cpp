#include "sound/mixer_program.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "frame/config.h"
#include "sound/midi_ports.h"
#include "sound/mixer.h"

void MIXER::ParseVolume(const std::string& text, float& left, float& right)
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
		if (end == start) {
			++i;
			continue;
		}
		i += static_cast<size_t>(end - start);
		float value = static_cast<float>(decibels ? std::pow(10.0, v / 20.0) : v / 100.0);
		if (!(value >= 0.0f)) // negative, and NaN with it
			value = 1.0f;
		(toRight ? right : left) = value;
	}
	if (!toRight)
		right = left;
}

std::string MIXER::FormatVolumeLine(const char* name, float left, float right)
{
	const double ln10 = std::log(10.0);
	char line[128];
	snprintf(line, sizeof(line), "%-8s %3.0f:%-3.0f  %+3.2f:%-+3.2f \n", name, left * 100.0,
	         right * 100.0, 20.0 * std::log(static_cast<double>(left)) / ln10,
	         20.0 * std::log(static_cast<double>(right)) / ln10);
	return line;
}

void MIXER::PrintVolumeLine(const char* name, float left, float right)
{
	PrintText(FormatVolumeLine(name, left, right));
}

void MIXER::Main()
{
	if (cmd->FindArg("/LISTMIDI")) {
		const std::vector<std::string> ports = MIDI_ListOutputPorts();
		for (size_t i = 0; i < ports.size(); ++i)
			Print("%2d\t \"%s\"\n", static_cast<int>(i), ports[i].c_str());
		return;
	}
	std::string value;
	if (cmd->FindStringAfter("MASTER", value)) {
		float left = MIXER_MasterLeft(), right = MIXER_MasterRight();
		ParseVolume(value, left, right);
		MIXER_SetMasterVolume(left, right);
	}
	for (MIXER_Channel* c = MIXER_FirstChannel(); c; c = c->next) {
		if (cmd->FindStringAfter(c->name, value))
			ParseVolume(value, c->volLeft, c->volRight);
		c->ApplyMasterVolume();
	}
	if (cmd->FindArg("/NOSHOW"))
		return;
	Print("Channel  Main    Main(dB)\n");
	PrintVolumeLine("MASTER", MIXER_MasterLeft(), MIXER_MasterRight());
	for (MIXER_Channel* c = MIXER_FirstChannel(); c; c = c->next)
		PrintVolumeLine(c->name, c->volLeft, c->volRight);
}

void MIXER_MakeProgram(Program** make) { *make = new MIXER; }

void MIXER_SectionInit(Section* section)
{
	section->AddDestroyHandler(MIXER_NoOpDestroy, false);
	const auto* keys = static_cast<Section_prop*>(section);
	MIXER_Start(keys->GetBool("nosound"), keys->GetInt("rate"), keys->GetInt("blocksize"),
	            keys->GetInt("prebuffer"));
	PROGRAMS_Register("MIXER.COM", MIXER_MakeProgram);
}

// The mixer and host audio live until the program exits.
void MIXER_NoOpDestroy(Section*) {}

/*
 * Applies volume arguments to the mixer, prints the resulting table and starts the mixer from its
 * section's keys. Main sets the master before it walks the channels, because ApplyMasterVolume
 * builds each channel's multipliers from the master, which MIXER_SetMasterVolume alone leaves
 * stale. The section init starts the mixer first and then registers the program that works on its
 * channels.
 */
#include "sound/mixer_program.h"

#include <string>

#include "frame/config.h"
#include "shell/programs.h"
#include "sound/midi_ports.h"
#include "sound/mixer.h"
#include "sound/mixer_volume.h"

namespace {

class MIXER : public Program {
public:
	void Main() override;

	static void ParseVolume(const std::string& text, float& left, float& right)
	{
		MIXER_ParseVolume(text, left, right);
	}
	void PrintVolumeLine(const char* name, float left, float right)
	{
		PrintText(MIXER_FormatVolumeLine(name, left, right));
	}
};

} // namespace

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
		// Seeded with the current values, since a text without a number leaves left untouched.
		float left = MIXER_MasterLeft(), right = MIXER_MasterRight();
		ParseVolume(value, left, right);
		MIXER_SetMasterVolume(left, right);
	}
	for (MIXER_Channel* c = MIXER_FirstChannel(); c; c = c->next) {
		// The channel's name is its keyword: 50:25 after it sets volLeft 0.5 and volRight 0.25.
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

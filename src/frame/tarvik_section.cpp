/*
 * Runs ahead of the other modules to fix the global choices they read: language, speed-lock key,
 * SVGA chip and machine type.
 */
#include "frame/tarvik_section.h"

#include "frame/cmdargs.h"
#include "frame/config.h"
#include "frame/hotkeys.h"
#include "frame/machine_loop.h"
#include "frame/messages.h"
#include "frame/support.h"

#include <strings.h>

namespace {

struct MachineName {
	const char* word;
	MachineType kind;
};

constexpr MachineName kMachineNames[] = {
	{"hercules", MACHINE_Hercules}, {"cga", MACHINE_Cga}, {"tandy", MACHINE_Tandy},
	{"pcjr", MACHINE_Pcjr},         {"vga", MACHINE_Vga},
};

// Default binding of the speed lock: Alt+F12.
constexpr int kSpeedLockKey = 11;
constexpr unsigned kSpeedLockModifiers = 2;

} // namespace

bool TARVIK_ParseMachineKind(const std::string& word, MachineType& kind)
{
	// Whole words only, ignoring case: "CGA" matches, "cga2" does not. Without a match `kind`
	// keeps its old value.
	for (const MachineName& name : kMachineNames) {
		if (strcasecmp(word.c_str(), name.word) == 0) {
			kind = name.kind;
			return true;
		}
	}
	return false;
}

void TARVIK_SectionInit(Section* section)
{
	// Valid because this handler is registered on a property section; a line section would break
	// the cast.
	auto* props = static_cast<Section_prop*>(section);
	CommandArgs& args = *TARVIK_Config->GetCmdline();

	TARVIK_LoopReset();
	MSG_ReadConfig(args, props->GetString("language"));
	TARVIK_RegisterHotKey(TARVIK_SpeedLockKey, kSpeedLockKey, kSpeedLockModifiers, "speedlock",
	                       "Speedlock");
	SvgaChip = SVGA_S3;

	std::string word;
	// The configured key is read only if the command line gives no machine.
	if (!args.FindStringAfter("-machine", word, true))
		word = props->GetString("machine");
	MachineKind = MACHINE_Vga;
	if (!TARVIK_ParseMachineKind(word, MachineKind)) {
		MachineKind = MACHINE_Vga;
		// A mistyped machine name is reported but does not stop the start.
		LOG_Message("TARVIK:Unknown machine type %s", word.c_str());
	}
}

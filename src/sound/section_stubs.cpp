// Stand-ins for the section functions of modules in this folder that are not built yet.
// Each records in the stub journal and registers the destroy functions the real one will;
// delete a stub when its real function lands.
#include <strings.h>

#include <string>

#include "frame/config.h"
#include "frame/sections.h"
#include "frame/sections_journal.h"
#include "sound/gameblaster.h"

void MIDI_SectionDestroy(Section*) { STUB_Destroy("MIDI_SectionDestroy"); }
void MIDI_SectionInit(Section* section)
{
	STUB_Init(section, "MIDI_SectionInit", {{MIDI_SectionDestroy, true}});
}

void MPU401_SectionDestroy(Section*) { STUB_Destroy("MPU401_SectionDestroy"); }
void MPU401_SectionInit(Section* section)
{
	STUB_Init(section, "MPU401_SectionInit", {{MPU401_SectionDestroy, true}});
}

// Until the card exists, its stand-in builds the Game Blaster for the FM modes that have
// one (cms, opl2), as the card will.
namespace {
bool WantsGameBlaster(Section* section)
{
	const std::string& mode = static_cast<Section_prop*>(section)->GetString("oplmode");
	return strcasecmp(mode.c_str(), "cms") == 0 || strcasecmp(mode.c_str(), "opl2") == 0;
}
} // namespace

void SBLASTER_SectionDestroy(Section* section)
{
	STUB_Destroy("SBLASTER_SectionDestroy");
	CMS_Destroy(section);
}
void SBLASTER_SectionInit(Section* section)
{
	STUB_Init(section, "SBLASTER_SectionInit", {{SBLASTER_SectionDestroy, true}});
	if (WantsGameBlaster(section))
		CMS_Create(section);
}

void GUS_SectionDestroy(Section*) { STUB_Destroy("GUS_SectionDestroy"); }
void GUS_SectionInit(Section* section)
{
	STUB_Init(section, "GUS_SectionInit", {{GUS_SectionDestroy, true}});
}

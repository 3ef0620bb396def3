// Stand-in for the Sound Blaster card's section functions until the card is built: they
// record in the stub journal as the other stubs do, and already create the FM module and the
// Game Blaster the card would, so that AdLib and Game Blaster music play.
#include "frame/config.h"
#include "frame/sections.h"
#include "frame/sections_journal.h"
#include "frame/text.h"
#include "sound/gameblaster.h"
#include "sound/opl.h"

#include <string>

namespace {

// The FM mode: from oplmode, "auto" by sbtype (no FM chip for none, two OPL2 for sbpro1,
// one OPL2 for sb1 and sb2, the OPL3 for sbpro2 and sb16).
int SBLASTER_StandInOplMode(Section* section)
{
	auto* sec = static_cast<Section_prop*>(section);
	const std::string oplmode = str_lower(sec->GetString("oplmode"));
	if (oplmode == "none") return OPL_MODE_NONE;
	if (oplmode == "cms") return OPL_MODE_CMS;
	if (oplmode == "opl2") return OPL_MODE_OPL2;
	if (oplmode == "dualopl2") return OPL_MODE_DUALOPL2;
	if (oplmode == "opl3") return OPL_MODE_OPL3;
	const std::string sbtype = str_lower(sec->GetString("sbtype"));
	if (sbtype == "none") return OPL_MODE_NONE;
	if (sbtype == "sb1" || sbtype == "sb2") return OPL_MODE_OPL2;
	if (sbtype == "sbpro1") return OPL_MODE_DUALOPL2;
	return OPL_MODE_OPL3;
}

} // namespace

void SBLASTER_SectionDestroy(Section* section)
{
	STUB_Destroy("SBLASTER_SectionDestroy");
	CMS_Destroy(section);
	OPL_Destroy(section);
}
void SBLASTER_SectionInit(Section* section)
{
	STUB_Init(section, "SBLASTER_SectionInit", {{SBLASTER_SectionDestroy, true}});
	if (!section)
		return;
	const int mode = SBLASTER_StandInOplMode(section);
	if (mode == OPL_MODE_CMS || mode == OPL_MODE_OPL2)
		CMS_Create(section);
	if (mode >= OPL_MODE_OPL2)
		OPL_Create(section, mode);
}


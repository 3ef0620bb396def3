// Stand-ins for the section functions of modules in this folder that are not built yet.
// Each records in the stub journal and registers the destroy functions the real one will;
// delete a stub when its real function lands.
#include "frame/sections.h"
#include "frame/sections_journal.h"

void IPX_SectionDestroy(Section*) { STUB_Destroy("IPX_SectionDestroy"); }
void IPX_SectionInit(Section* section)
{
	STUB_Init(section, "IPX_SectionInit", {{IPX_SectionDestroy, true}});
}

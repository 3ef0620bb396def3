// Stand-ins for the section functions of modules in this folder that are not built yet.
// Each records in the stub journal and registers the destroy functions the real one will;
// delete a stub when its real function lands.
#include "frame/sections.h"
#include "frame/sections_journal.h"

// CMOS and game-port teardowns are not re-runnable: their sections have no re-runnable init
// function to build them again after a run-time change.

void TIMER_SectionDestroy(Section*) { STUB_Destroy("TIMER_SectionDestroy"); }
void TIMER_SectionInit(Section* section)
{
	STUB_Init(section, "TIMER_SectionInit", {{TIMER_SectionDestroy, false}});
}

void CMOS_SectionDestroy(Section*) { STUB_Destroy("CMOS_SectionDestroy"); }
void CMOS_SectionInit(Section* section)
{
	STUB_Init(section, "CMOS_SectionInit", {{CMOS_SectionDestroy, false}});
}

void DMA_SectionDestroy(Section*) { STUB_Destroy("DMA_SectionDestroy"); }
void DMA_SectionInit(Section* section)
{
	STUB_Init(section, "DMA_SectionInit", {{DMA_SectionDestroy, false}});
}

void KEYBOARD_SectionInit(Section* section)
{
	STUB_Init(section, "KEYBOARD_SectionInit");
}

void JOYSTICK_SectionDestroy(Section*) { STUB_Destroy("JOYSTICK_SectionDestroy"); }
void JOYSTICK_SectionInit(Section* section)
{
	STUB_Init(section, "JOYSTICK_SectionInit", {{JOYSTICK_SectionDestroy, false}});
}

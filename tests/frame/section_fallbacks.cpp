// Recording stand-ins for the section functions whose real modules have replaced the stubs
// in src/: weak, so the stubs still present in src/ (linked into the same test) win. The
// section tests then check the table and the protocol whatever has been built so far.
#include "frame/sections.h"
#include "frame/sections_journal.h"

// The linker drops a weak definition when a strong one of the same name is linked in, where two
// strong ones would be a duplicate-symbol error. Every function here needs the mark. The choice is
// made for each symbol separately, so an init function from here can end up registering a destroy
// function defined elsewhere.
#define FALLBACK __attribute__((weak))

// The recorder gets nothing but this string, so it has to match the function's name exactly; a
// copied line with the old string would be recorded as another section's teardown. The section
// argument is unused and therefore unnamed.
FALLBACK void GUI_SectionDestroy(Section*) { STUB_Destroy("GUI_SectionDestroy"); }
FALLBACK void GUI_SectionInit(Section* section)
{
	// The list pairs each destroy function with a flag that goes to STUB_Init unchanged. The flag
	// is not the same for all sections: it is false here but true for CPU_Destroy, so check it
	// when copying an entry.
	STUB_Init(section, "GUI_SectionInit", {{GUI_SectionDestroy, false}});
}
FALLBACK void MAPPER_SectionInit(Section* section)
{
	STUB_Init(section, "MAPPER_SectionInit");
}
FALLBACK void TARVIK_SectionInit(Section* section)
{
	STUB_Init(section, "TARVIK_SectionInit");
}
FALLBACK void IO_SectionDestroy(Section*) { STUB_Destroy("IO_SectionDestroy"); }
FALLBACK void IO_SectionInit(Section* section)
{
	STUB_Init(section, "IO_SectionInit", {{IO_SectionDestroy, false}});
}
FALLBACK void MEMORY_SectionDestroy(Section*) { STUB_Destroy("MEMORY_SectionDestroy"); }
FALLBACK void MEMORY_SectionInit(Section* section)
{
	STUB_Init(section, "MEMORY_SectionInit", {{MEMORY_SectionDestroy, false}});
}
// The order of the definitions in this file has no effect on the order in which sections are set
// up, since nothing here runs until it is called.
FALLBACK void CALLBACK_SectionInit(Section* section)
{
	STUB_Init(section, "CALLBACK_SectionInit");
}
FALLBACK void PIC_SectionDestroy(Section*) { STUB_Destroy("PIC_SectionDestroy"); }
FALLBACK void PIC_SectionInit(Section* section)
{
	STUB_Init(section, "PIC_SectionInit", {{PIC_SectionDestroy, false}});
}
FALLBACK void TIMER_SectionDestroy(Section*) { STUB_Destroy("TIMER_SectionDestroy"); }
FALLBACK void TIMER_SectionInit(Section* section)
{
	STUB_Init(section, "TIMER_SectionInit", {{TIMER_SectionDestroy, false}});
}
FALLBACK void CMOS_SectionDestroy(Section*) { STUB_Destroy("CMOS_SectionDestroy"); }
FALLBACK void CMOS_SectionInit(Section* section)
{
	STUB_Init(section, "CMOS_SectionInit", {{CMOS_SectionDestroy, false}});
}
FALLBACK void DMA_SectionDestroy(Section*) { STUB_Destroy("DMA_SectionDestroy"); }
FALLBACK void DMA_SectionInit(Section* section)
{
	STUB_Init(section, "DMA_SectionInit", {{DMA_SectionDestroy, false}});
}
FALLBACK void KEYBOARD_SectionInit(Section* section)
{
	STUB_Init(section, "KEYBOARD_SectionInit");
}
FALLBACK void JOYSTICK_SectionDestroy(Section*) { STUB_Destroy("JOYSTICK_SectionDestroy"); }
FALLBACK void JOYSTICK_SectionInit(Section* section)
{
	STUB_Init(section, "JOYSTICK_SectionInit", {{JOYSTICK_SectionDestroy, false}});
}
FALLBACK void PAGING_SectionInit(Section* section)
{
	STUB_Init(section, "PAGING_SectionInit");
}
// This name lacks the "Section" part that most destroy functions here have. The function, its
// string and the entry in the list below must all keep the short form.
FALLBACK void CPU_Destroy(Section*) { STUB_Destroy("CPU_Destroy"); }
FALLBACK void CPU_SectionInit(Section* section)
{
	// The first entry with a true flag; the sections before it that have a destroy function pass
	// false.
	STUB_Init(section, "CPU_SectionInit", {{CPU_Destroy, true}});
}
FALLBACK void FPU_SectionInit(Section* section)
{
	STUB_Init(section, "FPU_SectionInit");
}
// This pair is called Setup and Teardown instead of SectionInit and SectionDestroy, and the
// recorded strings follow the function names, not the common pattern.
FALLBACK void HARDWARE_Teardown(Section*) { STUB_Destroy("HARDWARE_Teardown"); }
FALLBACK void HARDWARE_Setup(Section* section)
{
	STUB_Init(section, "HARDWARE_Setup", {{HARDWARE_Teardown, false}});
}
FALLBACK void PROGRAMS_SectionInit(Section* section)
{
	STUB_Init(section, "PROGRAMS_SectionInit");
}
FALLBACK void AUTOEXEC_SectionInit(Section* section)
{
	STUB_Init(section, "AUTOEXEC_SectionInit");
}
FALLBACK void RENDER_SectionInit(Section* section)
{
	STUB_Init(section, "RENDER_SectionInit");
}
FALLBACK void VGA_SectionInit(Section* section)
{
	STUB_Init(section, "VGA_SectionInit");
}
FALLBACK void INT10_SectionInit(Section* section)
{
	STUB_Init(section, "INT10_SectionInit");
}
// Even a teardown named as a no-op is registered and recorded, so a run in which it is not called
// can be told apart from one in which it is.
FALLBACK void MIXER_NoOpDestroy(Section*) { STUB_Destroy("MIXER_NoOpDestroy"); }
FALLBACK void MIXER_SectionInit(Section* section)
{
	STUB_Init(section, "MIXER_SectionInit", {{MIXER_NoOpDestroy, false}});
}
FALLBACK void MIDI_SectionDestroy(Section*) { STUB_Destroy("MIDI_SectionDestroy"); }
FALLBACK void MIDI_SectionInit(Section* section)
{
	// From here through DISNEY each section registers its destroy function with a true flag; BIOS
	// goes back to false.
	STUB_Init(section, "MIDI_SectionInit", {{MIDI_SectionDestroy, true}});
}
FALLBACK void MPU401_SectionDestroy(Section*) { STUB_Destroy("MPU401_SectionDestroy"); }
FALLBACK void MPU401_SectionInit(Section* section)
{
	STUB_Init(section, "MPU401_SectionInit", {{MPU401_SectionDestroy, true}});
}
FALLBACK void SBLASTER_SectionDestroy(Section*) { STUB_Destroy("SBLASTER_SectionDestroy"); }
FALLBACK void SBLASTER_SectionInit(Section* section)
{
	STUB_Init(section, "SBLASTER_SectionInit", {{SBLASTER_SectionDestroy, true}});
}
FALLBACK void GUS_SectionDestroy(Section*) { STUB_Destroy("GUS_SectionDestroy"); }
FALLBACK void GUS_SectionInit(Section* section)
{
	STUB_Init(section, "GUS_SectionInit", {{GUS_SectionDestroy, true}});
}
FALLBACK void PCSPEAKER_SectionDestroy(Section*) { STUB_Destroy("PCSPEAKER_SectionDestroy"); }
FALLBACK void PCSPEAKER_SectionInit(Section* section)
{
	STUB_Init(section, "PCSPEAKER_SectionInit", {{PCSPEAKER_SectionDestroy, true}});
}
FALLBACK void TANDYSOUND_SectionDestroy(Section*) { STUB_Destroy("TANDYSOUND_SectionDestroy"); }
FALLBACK void TANDYSOUND_SectionInit(Section* section)
{
	STUB_Init(section, "TANDYSOUND_SectionInit", {{TANDYSOUND_SectionDestroy, true}});
}
FALLBACK void DISNEY_SectionDestroy(Section*) { STUB_Destroy("DISNEY_SectionDestroy"); }
FALLBACK void DISNEY_SectionInit(Section* section)
{
	STUB_Init(section, "DISNEY_SectionInit", {{DISNEY_SectionDestroy, true}});
}
FALLBACK void BIOS_SectionDestroy(Section*) { STUB_Destroy("BIOS_SectionDestroy"); }
FALLBACK void BIOS_SectionInit(Section* section)
{
	// Between two runs of true flags this one is false, so it should not be brought into line with
	// its neighbours.
	STUB_Init(section, "BIOS_SectionInit", {{BIOS_SectionDestroy, false}});
}
FALLBACK void MOUSE_SectionInit(Section* section)
{
	STUB_Init(section, "MOUSE_SectionInit");
}
FALLBACK void XMS_SectionDestroy(Section*) { STUB_Destroy("XMS_SectionDestroy"); }
FALLBACK void XMS_SectionInit(Section* section)
{
	// The flag is true again from here through IPX.
	STUB_Init(section, "XMS_SectionInit", {{XMS_SectionDestroy, true}});
}
FALLBACK void EMS_SectionDestroy(Section*) { STUB_Destroy("EMS_SectionDestroy"); }
FALLBACK void EMS_SectionInit(Section* section)
{
	STUB_Init(section, "EMS_SectionInit", {{EMS_SectionDestroy, true}});
}
FALLBACK void SERIALPORTS_SectionDestroy(Section*) { STUB_Destroy("SERIALPORTS_SectionDestroy"); }
FALLBACK void SERIALPORTS_SectionInit(Section* section)
{
	STUB_Init(section, "SERIALPORTS_SectionInit", {{SERIALPORTS_SectionDestroy, true}});
}
FALLBACK void IPX_SectionDestroy(Section*) { STUB_Destroy("IPX_SectionDestroy"); }
FALLBACK void IPX_SectionInit(Section* section)
{
	STUB_Init(section, "IPX_SectionInit", {{IPX_SectionDestroy, true}});
}
// The DOS and MSCDEX pairs use ModuleInit and ModuleShutdown as names and register with a false
// flag.
FALLBACK void DOS_ModuleShutdown(Section*) { STUB_Destroy("DOS_ModuleShutdown"); }
FALLBACK void DOS_ModuleInit(Section* section)
{
	STUB_Init(section, "DOS_ModuleInit", {{DOS_ModuleShutdown, false}});
}
FALLBACK void MSCDEX_ModuleShutdown(Section*) { STUB_Destroy("MSCDEX_ModuleShutdown"); }
FALLBACK void MSCDEX_ModuleInit(Section* section)
{
	STUB_Init(section, "MSCDEX_ModuleInit", {{MSCDEX_ModuleShutdown, false}});
}
// The shell's entry point takes no section and registers nothing, so it is recorded directly under
// the kind "start". No shell runs here, so a test gets control back without any input.
FALLBACK void SHELL_Start() { STUB_Record("start", "SHELL_Start"); }

// The table of every configuration section: keys, defaults, help texts and the init
// functions that build the machine, in build order. Also declares every section's init and
// destroy functions, which the subsystems define.
#pragma once

#include "frame/config.h"

// Creates the `sdl` section (main does this first): keys, help text, GUI_SectionInit and
// MAPPER_SectionInit.
Section_prop* TARVIK_RegisterSdlSection(Configuration& conf);
// Creates every other section in build order and sets SHELL_Start as the start function.
void TARVIK_RegisterConfig(Configuration& conf);
// Both of the above: the whole configuration as main builds it.
void TARVIK_RegisterAllSections(Configuration& conf);

// ---- sdl (host front end, key mapper) ----
void GUI_SectionInit(Section* section);
void GUI_SectionDestroy(Section* section);
void MAPPER_SectionInit(Section* section);

// ---- tarvik (machine, memory, ports, callbacks, interrupt controllers, timer, CMOS) ----
void TARVIK_SectionInit(Section* section);
void IO_SectionInit(Section* section);
void IO_SectionDestroy(Section* section);
void PAGING_SectionInit(Section* section);
void MEMORY_SectionInit(Section* section);
void MEMORY_SectionDestroy(Section* section);
void HARDWARE_Setup(Section* section);
void HARDWARE_Teardown(Section* section);
void CALLBACK_SectionInit(Section* section);
void PIC_SectionInit(Section* section);
void PIC_SectionDestroy(Section* section);
void PROGRAMS_SectionInit(Section* section);
void TIMER_SectionInit(Section* section);
void TIMER_SectionDestroy(Section* section);
void CMOS_SectionInit(Section* section);
void CMOS_SectionDestroy(Section* section);

// ---- render ----
void RENDER_SectionInit(Section* section);

// ---- cpu (CPU, FPU, DMA, video card, keyboard controller) ----
void CPU_SectionInit(Section* section);
void CPU_Destroy(Section* section);
void FPU_SectionInit(Section* section);
void DMA_SectionInit(Section* section);
void DMA_SectionDestroy(Section* section);
void VGA_SectionInit(Section* section);
void KEYBOARD_SectionInit(Section* section);

// ---- mixer, midi, sblaster, gus, speaker (sound) ----
void MIXER_SectionInit(Section* section);
void MIXER_NoOpDestroy(Section* section);
void MIDI_SectionInit(Section* section);
void MIDI_SectionDestroy(Section* section);
void MPU401_SectionInit(Section* section);
void MPU401_SectionDestroy(Section* section);
void SBLASTER_SectionInit(Section* section);
void SBLASTER_SectionDestroy(Section* section);
void GUS_SectionInit(Section* section);
void GUS_SectionDestroy(Section* section);
void PCSPEAKER_SectionInit(Section* section);
void PCSPEAKER_SectionDestroy(Section* section);
void TANDYSOUND_SectionInit(Section* section);
void TANDYSOUND_SectionDestroy(Section* section);
void DISNEY_SectionInit(Section* section);
void DISNEY_SectionDestroy(Section* section);

// ---- bios (BIOS, video BIOS, mouse driver, game port) ----
void BIOS_SectionInit(Section* section);
void BIOS_SectionDestroy(Section* section);
void INT10_SectionInit(Section* section);
void MOUSE_SectionInit(Section* section);
void JOYSTICK_SectionInit(Section* section);
void JOYSTICK_SectionDestroy(Section* section);

// ---- serial, ipx (comms) ----
void SERIALPORTS_SectionInit(Section* section);
void SERIALPORTS_SectionDestroy(Section* section);
void IPX_SectionInit(Section* section);
void IPX_SectionDestroy(Section* section);

// ---- dos (kernel, XMS, EMS, MSCDEX) ----
void DOS_ModuleInit(Section* section);
void DOS_ModuleShutdown(Section* section);
void XMS_SectionInit(Section* section);
void XMS_SectionDestroy(Section* section);
void EMS_SectionInit(Section* section);
void EMS_SectionDestroy(Section* section);
void MSCDEX_ModuleInit(Section* section);
void MSCDEX_ModuleShutdown(Section* section);

// ---- autoexec and the shell ----
void AUTOEXEC_SectionInit(Section* section);
// The start function: runs the shell until it exits.
void SHELL_Start();

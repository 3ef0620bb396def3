// Section "tarvik"'s first init function: sets up the machine loop, loads the language
// file, registers the speed-lock hot key and chooses the machine the other modules build.
#pragma once

#include <string>

class Section;

// The machine type: "-machine" on the command line wins over the `machine` key.
enum MachineType : int {
	MACHINE_Hercules = 0,
	MACHINE_Cga = 1,
	MACHINE_Tandy = 2,
	MACHINE_Pcjr = 3,
	MACHINE_Vga = 4, // EGA, VGA and SVGA
};
extern MachineType MachineKind;

// The SVGA chip of the VGA machine; start-up always chooses the S3.
enum SvgaType : int {
	SVGA_None = 0,
	SVGA_S3 = 1,
};
extern SvgaType SvgaChip;

// The machine a word names (letter case ignored); false for a word that names none.
bool TARVIK_ParseMachineKind(const std::string& word, MachineType& kind);

// Init function of section tarvik (first, not re-runnable).
void TARVIK_SectionInit(Section* section);

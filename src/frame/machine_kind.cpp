// The machine globals on their own, so that the modules reading them (memory, interrupt
// controllers, DMA, keyboard, BIOS) and their tests link without the tarvik section's init.
#include "frame/tarvik_section.h"

MachineType MachineKind = MACHINE_Vga;
SvgaType SvgaChip = SVGA_S3;

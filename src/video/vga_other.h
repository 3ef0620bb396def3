// The adapters of the older machines: the 6845 CRTC of the Hercules, CGA, Tandy and PCjr
// cards, their mode, colour-select, gate-array and page registers, and the CGA's composite
// colour palette with its hue keys. VGA_OtherSetup (vga.h) installs them.
#pragma once

#include <cstdint>

// Builds the 80 composite palette entries (80h-CFh) from `composite_mode` and the hue.
void CGA_BuildCompositePalette();
// The hue keys (pressed: true on press, false on release).
void CGA_IncreaseHue(bool pressed);
void CGA_DecreaseHue(bool pressed);

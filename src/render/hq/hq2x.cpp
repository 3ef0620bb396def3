// HQ2x: the block frame over the HQ2x pattern kernels.
#include "render/hq/hq_rules.h"
#include "render/hq/hq_scalers.h"

using render_blocks::BlockFrame;
using render_hq::Hq2xRules;
using render_hq::HqKernel;

// Depth 15 sits in 16-bit pixels but needs its own blend masks and a shift to RGB565 places before
// the YUV lookup.
void HQ2x_Block15_Repeat() { BlockFrame<HqKernel<15, 2, Hq2xRules>, false>(); }
void HQ2x_Block15_Direct() { BlockFrame<HqKernel<15, 2, Hq2xRules>, true>(); }
void HQ2x_Block16_Repeat() { BlockFrame<HqKernel<16, 2, Hq2xRules>, false>(); }
void HQ2x_Block16_Direct() { BlockFrame<HqKernel<16, 2, Hq2xRules>, true>(); }
// Lookups drop low bits that blends keep: 0x00070307 shares black's YUV entry.
void HQ2x_Block32_Repeat() { BlockFrame<HqKernel<32, 2, Hq2xRules>, false>(); }
void HQ2x_Block32_Direct() { BlockFrame<HqKernel<32, 2, Hq2xRules>, true>(); }

// HQ3x: the block frame over the HQ3x pattern kernels.
#include "render/hq/hq_rules.h"
#include "render/hq/hq_scalers.h"

using render_blocks::BlockFrame;
using render_hq::Hq3xRules;
using render_hq::HqKernel;

// Each source pixel yields nine: K / 3 picks the output row and K % 3 the column, so K = 5 is the
// right pixel of the middle row.
void HQ3x_Block15_Repeat() { BlockFrame<HqKernel<15, 3, Hq3xRules>, false>(); }
void HQ3x_Block15_Direct() { BlockFrame<HqKernel<15, 3, Hq3xRules>, true>(); }
void HQ3x_Block16_Repeat() { BlockFrame<HqKernel<16, 3, Hq3xRules>, false>(); }
void HQ3x_Block16_Direct() { BlockFrame<HqKernel<16, 3, Hq3xRules>, true>(); }
void HQ3x_Block32_Repeat() { BlockFrame<HqKernel<32, 3, Hq3xRules>, false>(); }
void HQ3x_Block32_Direct() { BlockFrame<HqKernel<32, 3, Hq3xRules>, true>(); }

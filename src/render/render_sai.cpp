// The SaI family's block handlers: the shared block frame over their kernels.
#include "render/render_sai.h"

using namespace render_blocks;

// Each handler instantiates BlockFrame for one kernel and depth, with false for Repeat and true
// for Direct. RENDER_ComplexScalers holds these functions by output depth and leaves the 8-bit
// entry null: the kernels blend through Masks, which has no 8-bit form.
void TwoXSaI_Block15_Repeat() { BlockFrame<TwoXSaIKernel<15>, false>(); }
void TwoXSaI_Block15_Direct() { BlockFrame<TwoXSaIKernel<15>, true>(); }
void TwoXSaI_Block16_Repeat() { BlockFrame<TwoXSaIKernel<16>, false>(); }
void TwoXSaI_Block16_Direct() { BlockFrame<TwoXSaIKernel<16>, true>(); }
void TwoXSaI_Block32_Repeat() { BlockFrame<TwoXSaIKernel<32>, false>(); }
void TwoXSaI_Block32_Direct() { BlockFrame<TwoXSaIKernel<32>, true>(); }
// 15 and 16 bits share the uint16_t pixel type but not the masks, so a handler in the other
// depth's place would compile and blend across channel borders.
void Super2xSaI_Block15_Repeat() { BlockFrame<Super2xSaIKernel<15>, false>(); }
void Super2xSaI_Block15_Direct() { BlockFrame<Super2xSaIKernel<15>, true>(); }
void Super2xSaI_Block16_Repeat() { BlockFrame<Super2xSaIKernel<16>, false>(); }
void Super2xSaI_Block16_Direct() { BlockFrame<Super2xSaIKernel<16>, true>(); }
void Super2xSaI_Block32_Repeat() { BlockFrame<Super2xSaIKernel<32>, false>(); }
void Super2xSaI_Block32_Direct() { BlockFrame<Super2xSaIKernel<32>, true>(); }
void SuperEagle_Block15_Repeat() { BlockFrame<SuperEagleKernel<15>, false>(); }
void SuperEagle_Block15_Direct() { BlockFrame<SuperEagleKernel<15>, true>(); }
void SuperEagle_Block16_Repeat() { BlockFrame<SuperEagleKernel<16>, false>(); }
void SuperEagle_Block16_Direct() { BlockFrame<SuperEagleKernel<16>, true>(); }
void SuperEagle_Block32_Repeat() { BlockFrame<SuperEagleKernel<32>, false>(); }
void SuperEagle_Block32_Direct() { BlockFrame<SuperEagleKernel<32>, true>(); }

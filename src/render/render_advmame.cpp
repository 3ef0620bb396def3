// The AdvMame and AdvInterp block handlers: the shared block frame over their kernels.
#include "render/render_advmame.h"

using namespace render_blocks;

void AdvMame2x_Block8_Repeat() { BlockFrame<AdvMame2xKernel<8>, false>(); }
void AdvMame2x_Block8_Direct() { BlockFrame<AdvMame2xKernel<8>, true>(); }
void AdvMame2x_Block16_Repeat() { BlockFrame<AdvMame2xKernel<16>, false>(); }
void AdvMame2x_Block16_Direct() { BlockFrame<AdvMame2xKernel<16>, true>(); }
void AdvMame2x_Block32_Repeat() { BlockFrame<AdvMame2xKernel<32>, false>(); }
void AdvMame2x_Block32_Direct() { BlockFrame<AdvMame2xKernel<32>, true>(); }
void AdvMame3x_Block8_Repeat() { BlockFrame<AdvMame3xKernel<8>, false>(); }
void AdvMame3x_Block8_Direct() { BlockFrame<AdvMame3xKernel<8>, true>(); }
void AdvMame3x_Block16_Repeat() { BlockFrame<AdvMame3xKernel<16>, false>(); }
void AdvMame3x_Block16_Direct() { BlockFrame<AdvMame3xKernel<16>, true>(); }
void AdvMame3x_Block32_Repeat() { BlockFrame<AdvMame3xKernel<32>, false>(); }
void AdvMame3x_Block32_Direct() { BlockFrame<AdvMame3xKernel<32>, true>(); }

void AdvInterp2x_Block15_Repeat() { BlockFrame<AdvInterp2xKernel<15>, false>(); }
void AdvInterp2x_Block15_Direct() { BlockFrame<AdvInterp2xKernel<15>, true>(); }
void AdvInterp2x_Block16_Repeat() { BlockFrame<AdvInterp2xKernel<16>, false>(); }
void AdvInterp2x_Block16_Direct() { BlockFrame<AdvInterp2xKernel<16>, true>(); }
void AdvInterp2x_Block32_Repeat() { BlockFrame<AdvInterp2xKernel<32>, false>(); }
void AdvInterp2x_Block32_Direct() { BlockFrame<AdvInterp2xKernel<32>, true>(); }
void AdvInterp3x_Block15_Repeat() { BlockFrame<AdvInterp3xKernel<15>, false>(); }
void AdvInterp3x_Block15_Direct() { BlockFrame<AdvInterp3xKernel<15>, true>(); }
void AdvInterp3x_Block16_Repeat() { BlockFrame<AdvInterp3xKernel<16>, false>(); }
void AdvInterp3x_Block16_Direct() { BlockFrame<AdvInterp3xKernel<16>, true>(); }
void AdvInterp3x_Block32_Repeat() { BlockFrame<AdvInterp3xKernel<32>, false>(); }
void AdvInterp3x_Block32_Direct() { BlockFrame<AdvInterp3xKernel<32>, true>(); }

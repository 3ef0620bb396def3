// The HQ2x and HQ3x block handlers (complex scaler rows HQ2x and HQ3x): the shared block
// frame over the pattern kernels, one per output depth.
#pragma once

void HQ2x_Block15_Repeat();
void HQ2x_Block15_Direct();
void HQ2x_Block16_Repeat();
void HQ2x_Block16_Direct();
void HQ2x_Block32_Repeat();
void HQ2x_Block32_Direct();
void HQ3x_Block15_Repeat();
void HQ3x_Block15_Direct();
void HQ3x_Block16_Repeat();
void HQ3x_Block16_Direct();
void HQ3x_Block32_Repeat();
void HQ3x_Block32_Direct();

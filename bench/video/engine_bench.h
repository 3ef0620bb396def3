// Figures of the 2D engine (fill and blit pixels per second, the cost of a command over
// the largest rectangle) and of the VESA bank switch (function 05h and the window function).
#pragma once

void BENCH_EngineAndBanks();

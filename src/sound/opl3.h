// The OPL3 (Yamaha YMF262) engine: 18 two-operator channels in two banks, six pairs of which
// join into four-operator channels, 8 waveforms, four output selectors per channel summed
// into a stereo pair, and the OPL2-compatible mode it starts in.
#pragma once

#include "sound/opl_engine.h"

// As OPL2_InitChips.
int OPL3_InitChips(int count, int clock, int rate);
Opl3Chip* OPL3_CreateChip(int type, int clock, int rate);
void OPL3_ResetChip(Opl3Chip* chip);
// Port 0 latches a bank 0 register, port 2 one of bank 1 (in OPL2 mode only 105h, else bank
// 0); ports 1 and 3 write the latched register. Returns the interrupt bit.
int OPL3_WritePort(int chip, int port, uint8_t value);
// 00h for ports other than 0; for port 0 the status after the status-read countdowns.
uint8_t OPL3_ReadStatus(int chip, int port);
int OPL3_TimerOver(int chip, int timer);
// `count` stereo frames, left first.
void OPL3_Generate(int chip, int16_t* buffer, int count);
void OPL3_DestroyAll();
void OPL3_SetTimerHandler(int chip, OPL_TimerFn handler, int parameter);
void OPL3_SetIrqHandler(int chip, OPL_IrqFn handler, int parameter);
void OPL3_SetUpdateHandler(int chip, OPL_UpdateFn handler, int parameter);

const Opl3Chip* OPL3_Chip(int chip);
const int32_t* OPL3_ExpTable();
const uint32_t* OPL3_SineTable();

// The OPL2 (Yamaha YM3812) engine: 9 two-operator channels, rhythm mode, 4 waveforms, two
// timers and the CSM mode, one mono output. Chips 0 and 1 are addressed by number.
#pragma once

#include "sound/opl_engine.h"

// Creates `count` (1 or 2) chips at the given clock and output rate and resets them; -1 when
// chips exist already or one cannot be made.
int OPL2_InitChips(int count, int clock, int rate);
// A chip of the given type (bit 0: waveform select supported), not yet reset; none when it
// cannot be allocated. Takes a reference on the shared tables.
Opl2Chip* OPL2_CreateChip(int type, int clock, int rate);
void OPL2_ResetChip(Opl2Chip* chip);
// Even port: latch the register number; odd port: write the latched register. Returns the
// interrupt bit.
int OPL2_Write(int chip, int port, uint8_t value);
// FFh for odd ports; for even ports the status after the status-read countdowns.
uint8_t OPL2_ReadStatus(int chip, int port);
// Timer 0 (timer 1 of the chip) or 1 (timer 2) ran out. Returns the interrupt bit.
int OPL2_TimerOver(int chip, int timer);
// `count` mono samples at the chip's output rate.
void OPL2_Generate(int chip, int16_t* buffer, int count);
void OPL2_DestroyAll();
void OPL2_SetTimerHandler(int chip, OPL_TimerFn handler, int parameter);
void OPL2_SetIrqHandler(int chip, OPL_IrqFn handler, int parameter);
void OPL2_SetUpdateHandler(int chip, OPL_UpdateFn handler, int parameter);

// Inspection (tests, tools): a chip by number (none when absent), the shared tables.
const Opl2Chip* OPL2_Chip(int chip);
const int32_t* OPL2_ExpTable();
const uint32_t* OPL2_SineTable();

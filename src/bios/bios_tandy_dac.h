// The Tandy DAC sound functions (INT 1Ah AH=81h-85h), played or recorded on a Sound Blaster
// that the BIOS finds at start-up. The card is driven through its ports only, as a Tandy
// sound driver written for the Sound Blaster would drive it.
#pragma once

#include <cstdint>

// True when a DSP answers at `base`: reset pulse, then the AAh answer within the poll limit.
bool BIOS_ResetDsp(uint16_t base);

// Looks for a card at the usual bases and reads its interrupt line and DMA channel from the
// mixer chip. False when none answers.
bool BIOS_FindSoundBlaster();

// Called by the BIOS module's constructor: `tandy_sound` says the Tandy sound left FFh in
// 40h:D4h. Finds the card, sets up the data area, the two DAC stubs and the silent buffer, or
// leaves 40h:D4h at 0.
void BIOS_TandyDacSetup(bool tandy_sound);

// Undoes the set-up: stops the card, gives the interrupt vector back, frees the stubs.
void BIOS_TandyDacShutdown();

// True while a transfer runs (the silent buffer does not count).
bool BIOS_DacBusy();

// Programs the DMA channel and the DSP for the next piece of the transfer, up to the end of
// the 64 KB page that holds `address`.
void BIOS_DacStartDma(uint32_t address, bool play);

// The DAC's interrupt stub: continues in the next page or ends the transfer.
uint32_t BIOS_DacIrqHandler();

// INT 1Ah AH=81h-85h; does nothing at all when no card was found.
void BIOS_TandyDacFunctions();

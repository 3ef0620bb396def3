// The OPL3 entry points over the shared engine.
#include "sound/opl3.h"

using Engine = OplEngine<Opl3Traits>;

int OPL3_InitChips(int count, int clock, int rate) { return Engine::InitChips(count, clock, rate); }

Opl3Chip* OPL3_CreateChip(int type, int clock, int rate)
{
	return Engine::CreateChip(type, clock, rate);
}

void OPL3_ResetChip(Opl3Chip* chip)
{
	if (chip)
		Engine::ResetChip(*chip);
}

int OPL3_WritePort(int chip, int port, uint8_t value)
{
	Opl3Chip* c = Engine::ChipAt(chip);
	if (!c)
		return 0;
	switch (port & 3) {
	case 0:
		c->address = value;
		break;
	case 2:
		// Bit 0 of 105h is what sets opl3_mode, so that register must be reachable while the flag
		// is clear. Any other index, such as 20h on port 2, latches 20h in OPL2 mode and 120h in
		// OPL3 mode.
		if (c->opl3_mode)
			c->address = value + 0x100u;
		else
			c->address = value == 0x05 ? 0x105u : value; // 105h is always reachable
		break;
	default:
		// Ports 1 and 3 both land here and share one latch: the index port written last decides
		// the bank, not the data port. The handler runs first, while the chip still has its old
		// registers.
		if (c->update_fn)
			c->update_fn(c->update_param, 0);
		Engine::WriteReg(*c, c->address & 0x1FF, value);
		break;
	}
	return c->status >> 7;
}

uint8_t OPL3_ReadStatus(int chip, int port)
{
	Opl3Chip* c = Engine::ChipAt(chip);
	// Ports 1 to 3 return early and so don't step the countdowns in ReadStatus.
	if (!c || (port & 3))
		return 0x00;
	return Engine::ReadStatus(*c);
}

int OPL3_TimerOver(int chip, int timer) { return Engine::TimerOverAt(chip, timer); }
void OPL3_Generate(int chip, int16_t* buffer, int count) { Engine::GenerateAt(chip, buffer, count); }
void OPL3_DestroyAll() { Engine::DestroyAll(); }
void OPL3_SetTimerHandler(int chip, OPL_TimerFn fn, int p) { Engine::SetTimerHandler(chip, fn, p); }
void OPL3_SetIrqHandler(int chip, OPL_IrqFn fn, int p) { Engine::SetIrqHandler(chip, fn, p); }
void OPL3_SetUpdateHandler(int chip, OPL_UpdateFn fn, int p) { Engine::SetUpdateHandler(chip, fn, p); }
const Opl3Chip* OPL3_Chip(int chip) { return Engine::ChipAt(chip); }
const int32_t* OPL3_ExpTable() { return Engine::ExpTable(); }
const uint32_t* OPL3_SineTable() { return Engine::SineTable(); }

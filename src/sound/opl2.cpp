// The OPL2 entry points over the shared engine.
#include "sound/opl2.h"

using Engine = OplEngine<Opl2Traits>;

int OPL2_InitChips(int count, int clock, int rate) { return Engine::InitChips(count, clock, rate); }

Opl2Chip* OPL2_CreateChip(int type, int clock, int rate)
{
	return Engine::CreateChip(type, clock, rate);
}

void OPL2_ResetChip(Opl2Chip* chip)
{
	// A null chip is ignored, so the result of a failed OPL2_CreateChip can be passed on
	// unchecked.
	if (chip)
		Engine::ResetChip(*chip);
}

int OPL2_Write(int chip, int port, uint8_t value)
{
	Opl2Chip* c = Engine::ChipAt(chip);
	if (!c)
		return 0;
	// Bit 0 of the port alone picks index or data. To set register A0h the guest writes A0h to an
	// even port, then the value to an odd one; the latch stays, so further data writes hit the
	// same register.
	if (!(port & 1)) {
		c->address = value;
		return c->status >> 7;
	}
	// The handler runs before the register changes, while the chip still holds its old state;
	// after WriteReg it would see the new one.
	if (c->update_fn)
		c->update_fn(c->update_param, 0);
	Engine::WriteReg(*c, c->address, value);
	return c->status >> 7;
}

uint8_t OPL2_ReadStatus(int chip, int port)
{
	Opl2Chip* c = Engine::ChipAt(chip);
	if (!c || (port & 1))
		return 0xFF;
	return Engine::ReadStatus(*c);
}

int OPL2_TimerOver(int chip, int timer) { return Engine::TimerOverAt(chip, timer); }
void OPL2_Generate(int chip, int16_t* buffer, int count) { Engine::GenerateAt(chip, buffer, count); }
void OPL2_DestroyAll() { Engine::DestroyAll(); }
void OPL2_SetTimerHandler(int chip, OPL_TimerFn fn, int p) { Engine::SetTimerHandler(chip, fn, p); }
void OPL2_SetIrqHandler(int chip, OPL_IrqFn fn, int p) { Engine::SetIrqHandler(chip, fn, p); }
void OPL2_SetUpdateHandler(int chip, OPL_UpdateFn fn, int p) { Engine::SetUpdateHandler(chip, fn, p); }
const Opl2Chip* OPL2_Chip(int chip) { return Engine::ChipAt(chip); }
const int32_t* OPL2_ExpTable() { return Engine::ExpTable(); }
const uint32_t* OPL2_SineTable() { return Engine::SineTable(); }

// Host code running guest code: nested machine runs that end on the stop or idle callback.
// See callback.h.
#include "platform/callback.h"

#include <algorithm>

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "frame/machine_loop.h"
#include "platform/memory.h"
#include "platform/pic.h"

namespace {

// CS (selector and base) and EIP of the host's caller, put back after the nested run.
struct SavedCodePointer {
	SegmentSlot cs;
	uint32_t eip;

	SavedCodePointer() : cs(CPU_Segs.slot[SEG_CS]), eip(reg_eip) {}
	void Restore() const
	{
		CPU_Segs.slot[SEG_CS] = cs;
		reg_eip = eip;
	}
};

void RunAt(uint16_t segment, uint16_t offset)
{
	SegSetReal(SEG_CS, segment);
	reg_eip = offset;
	TARVIK_RunUntilStop();
}

} // namespace

void CALLBACK_CallRealFar(uint16_t segment, uint16_t offset)
{
	// A far return address onto the stop stub. Only SP moves; the + 2 does not wrap.
	reg_sp = uint16_t(reg_sp - 4);
	const uint32_t top = SegBase(SEG_SS) + reg_sp;
	MEM_WriteWord(top, uint16_t(CALLBACK_StopNumber * CALLBACK_SlotSize));
	MEM_WriteWord(top + 2, CALLBACK_Segment);

	SavedCodePointer saved;
	RunAt(segment, offset);
	saved.Restore();
}

void CALLBACK_CallRealInt(uint8_t number)
{
	SavedCodePointer saved;
	RunAt(CALLBACK_Segment, uint16_t(CALLBACK_IntStubOffset + CALLBACK_IntStubSize * number));
	saved.Restore();
}

namespace {

// The idle stub's trap, behind its twelve NOPs.
uint16_t IdleOffset() { return uint16_t(CALLBACK_IdleNumber * CALLBACK_SlotSize + 12); }

// The end of the idle millisecond: the CPU, still halted on the idle stub, goes on to its
// trap. A halt anywhere else (the guest's own, inside an interrupt handler) is left alone.
void IdleWakeEvent(uint32_t)
{
	if (CPU_HaltedAt(CALLBACK_Segment, IdleOffset()))
		CPU_EndHalt();
}

} // namespace

void CALLBACK_RunIdle()
{
	SavedCodePointer saved;
	const uint32_t oldIf = reg_flags & FLAG_IF;
	reg_flags |= FLAG_IF;
	// The CPU waits halted on the idle stub's trap until an interrupt has been served or the
	// current millisecond ends: time moves on, and a halted machine lets the host sleep.
	SegSetReal(SEG_CS, CALLBACK_Segment);
	reg_eip = IdleOffset();
	CPU_EnterHalt(reg_eip);
	PIC_ScheduleEvent(IdleWakeEvent, float(std::max(1.0 - PIC_MsFraction(), 0.01)), 0);
	TARVIK_RunUntilStop();
	PIC_CancelEvents(IdleWakeEvent);
	saved.Restore();
	reg_flags = (reg_flags & ~FLAG_IF) | oldIf;
}

namespace {

void SetStackFlag(uint32_t bit, bool flag)
{
	const uint32_t address = SegBase(SEG_SS) + reg_sp + 4;
	uint32_t word = MEM_ReadWord(address);
	word = flag ? (word | bit) : (word & ~bit);
	MEM_WriteWord(address, word);
}

} // namespace

void CALLBACK_SetStackCF(bool flag) { SetStackFlag(FLAG_CF, flag); }
void CALLBACK_SetStackZF(bool flag) { SetStackFlag(FLAG_ZF, flag); }

/*
 * Decodes the guest's eight x87 escape opcodes and turns each into calls on the FPU API. Memory
 * forms receive the ModRM byte and an operand address, register forms only the ModRM byte, and the
 * reg field then picks the operation. The arithmetic itself is left to the API; what is settled
 * here is operand order and, for most forms, when the register stack moves. A register form
 * returns true only when the guest must see an invalid opcode, and false otherwise, including for
 * encodings that do nothing.
 */
#include "cpu/fpu_dispatch.h"

#include "cpu/cpu_state.h"
#include "cpu/fpu.h"
#include "frame/support.h"
#include "platform/memory.h"

// The escape opcodes call only the FPU API. ST(i) is resolved to its physical register at
// entry, before any push or pop of the instruction. Encodings without an operation (later
// processors' additions, the 8087/287 control forms) complete without effect: no state
// change and no memory access.

namespace {

// The reg field, bits 3-5: for E1h, E1h >> 3 is 1Ch, and the mask leaves 4. The result is at most
// 7, so a switch on it that lists 0-6 reaches its default only for 7.
uint32_t Group(uint32_t modrm) { return (modrm >> 3) & 7; }

uint32_t Sub(uint32_t modrm) { return modrm & 7; }

// Read afresh on each call, so a value taken before a push or pop names the old ST(0).
uint32_t Top() { return cpu_state.fpu.top; }

// ST(0) op= converted memory operand, by the reg field; FCOMP pops once after comparing.
void ArithWithScratch(uint32_t group) {
	// The operand must already be in the staging slot: each caller runs its FPU_ScratchLoad
	// immediately before this, and the scratch operation consumes it.
	uint32_t st = Top();
	switch (group) {
	case 0: FPU_OpFADDScratch(st); break;
	case 1: FPU_OpFMULScratch(st); break;
	case 2: FPU_OpFCOMScratch(st); break;
	case 3:
		FPU_OpFCOMScratch(st);
		FPU_PopSlot();
		break;
	case 4: FPU_OpFSUBScratch(st); break;
	case 5: FPU_OpFSUBRScratch(st); break;
	case 6: FPU_OpFDIVScratch(st); break;
	default: FPU_OpFDIVRScratch(st); break;
	}
}

// The DCh and DEh register forms put the result in ST(i). Their reg fields 4-7 pair up the
// other way round from D8h: reg 4 computes ST(0) - ST(i), reg 5 ST(i) - ST(0), and so on.
void ArithIntoSti(uint32_t group, uint32_t sti) {
	uint32_t st = Top();
	switch (group) {
	case 0: FPU_OpFADD(sti, st); break;
	case 1: FPU_OpFMUL(sti, st); break;
	// The compares keep ST(0) as the left operand, unlike the arithmetic around them, and write no
	// register. Popping is left to the caller, since group 3 differs from group 2 only in that.
	case 2:
	case 3: FPU_OpFCOM(st, sti); break;
	case 4: FPU_OpFSUBR(sti, st); break; // ST(i) = ST(0) - ST(i)
	case 5: FPU_OpFSUB(sti, st); break;  // ST(i) = ST(i) - ST(0)
	case 6: FPU_OpFDIVR(sti, st); break; // ST(i) = ST(0) / ST(i)
	default: FPU_OpFDIV(sti, st); break; // ST(i) = ST(i) / ST(0)
	}
}

// Stores the control field, the word as the guest set it, and not control_masked.
void WriteControlWord(uint32_t address) { MEM_WriteWord(address, cpu_state.fpu.control); }

// The push must come first: the load operations write to the register they are given and do not
// push, so Top() has to name the new slot by then.
void Load(void (*op)(uint32_t, uint32_t), uint32_t address) {
	FPU_PushSlot();
	op(address, Top());
}

// The store reads ST(0), so the pop has to follow it. The order also keeps the value on the stack
// until the guest memory access is done.
void StoreAndPop(void (*op)(uint32_t), uint32_t address) {
	op(address);
	FPU_PopSlot();
}

void D9Group4(uint32_t sub) {
	switch (sub) {
	case 0: FPU_OpFCHS(); break;
	case 1: FPU_OpFABS(); break;
	case 4: FPU_OpFTST(); break;
	case 5: FPU_OpFXAM(); break;
	default: break;
	}
}

// No push here, because each constant operation pushes for itself; adding one would move the stack
// twice.
void D9Group5(uint32_t sub) {
	switch (sub) {
	case 0: FPU_OpFLD1(); break;
	case 1: FPU_OpFLDL2T(); break;
	case 2: FPU_OpFLDL2E(); break;
	case 3: FPU_OpFLDPI(); break;
	case 4: FPU_OpFLDLG2(); break;
	case 5: FPU_OpFLDLN2(); break;
	case 6: FPU_OpFLDZ(); break;
	default: break;
	}
}

void D9Group6(uint32_t sub) {
	switch (sub) {
	case 0: FPU_OpF2XM1(); break;
	case 1: FPU_OpFYL2X(); break;
	case 2: FPU_OpFPTAN(); break;
	case 3: FPU_OpFPATAN(); break;
	case 4: FPU_OpFXTRACT(); break;
	case 5: FPU_OpFPREM1(); break;
	// Only TOP moves; tags and register contents stay as they are, which is why FPU_PushSlot and
	// FPU_PopSlot are not used. The mask wraps the ring: 0 - 1 gives 7, and 7 + 1 gives 0 below.
	case 6: cpu_state.fpu.top = (cpu_state.fpu.top - 1) & 7; break; // FDECSTP
	default: cpu_state.fpu.top = (cpu_state.fpu.top + 1) & 7; break; // FINCSTP
	}
}

void D9Group7(uint32_t sub) {
	switch (sub) {
	case 0: FPU_OpFPREM(); break;
	case 1: FPU_OpFYL2XP1(); break;
	case 2: FPU_OpFSQRT(); break;
	case 3: FPU_OpFSINCOS(); break;
	case 4: FPU_OpFRNDINT(); break;
	case 5: FPU_OpFSCALE(); break;
	case 6: FPU_OpFSIN(); break;
	default: FPU_OpFCOS(); break;
	}
}

}  // namespace

// --- Memory forms -----------------------------------------------------------------------------

void FPU_Esc0Mem(uint32_t modrm, uint32_t address) {
	FPU_ScratchLoadM32(address);
	ArithWithScratch(Group(modrm));
}

void FPU_Esc1Mem(uint32_t modrm, uint32_t address) {
	switch (Group(modrm)) {
	case 0: Load(FPU_OpFLDm32, address); break;
	case 2: FPU_OpFSTm32(address); break;
	case 3: StoreAndPop(FPU_OpFSTm32, address); break;
	case 4: FPU_OpFLDENV(address); break;
	case 5: FPU_LoadControlWord(address); break;
	case 6: FPU_OpFSTENV(address); break;
	case 7: WriteControlWord(address); break;
	default: break;
	}
}

void FPU_Esc2Mem(uint32_t modrm, uint32_t address) {
	FPU_ScratchLoadI32(address);
	ArithWithScratch(Group(modrm));
}

void FPU_Esc3Mem(uint32_t modrm, uint32_t address) {
	switch (Group(modrm)) {
	case 0: Load(FPU_OpFILDm32, address); break;
	case 2: FPU_OpFISTm32(address); break;
	case 3: StoreAndPop(FPU_OpFISTm32, address); break;
	// Load does not fit here: the 80-bit load takes no register and writes to ST(0) itself, so the
	// push is done by hand.
	case 5:
		FPU_PushSlot();
		FPU_OpFLDm80(address);
		break;
	case 7: StoreAndPop(FPU_OpFSTm80, address); break;
	default: break;
	}
}

void FPU_Esc4Mem(uint32_t modrm, uint32_t address) {
	FPU_ScratchLoadM64(address);
	ArithWithScratch(Group(modrm));
}

void FPU_Esc5Mem(uint32_t modrm, uint32_t address) {
	switch (Group(modrm)) {
	case 0: Load(FPU_OpFLDm64, address); break;
	case 2: FPU_OpFSTm64(address); break;
	case 3: StoreAndPop(FPU_OpFSTm64, address); break;
	case 4: FPU_OpFRSTOR(address); break;
	case 6: FPU_OpFSAVE(address); break;
	// TOP is kept apart from the status word, so it has to be merged in before the guest sees the
	// word.
	case 7: MEM_WriteWord(address, FPU_StatusWithTop()); break;
	default: break;
	}
}

void FPU_Esc6Mem(uint32_t modrm, uint32_t address) {
	FPU_ScratchLoadI16(address);
	ArithWithScratch(Group(modrm));
}

void FPU_Esc7Mem(uint32_t modrm, uint32_t address) {
	switch (Group(modrm)) {
	case 0: Load(FPU_OpFILDm16, address); break;
	case 2: FPU_OpFISTm16(address); break;
	case 3: StoreAndPop(FPU_OpFISTm16, address); break;
	case 4: Load(FPU_OpFBLD, address); break;
	case 5: Load(FPU_OpFILDm64, address); break;
	case 6: StoreAndPop(FPU_OpFBSTP, address); break;
	case 7: StoreAndPop(FPU_OpFISTm64, address); break;
	default: break;
	}
}

// --- Register forms ---------------------------------------------------------------------------

bool FPU_Esc0Reg(uint32_t modrm) {
	uint32_t st = Top();
	uint32_t sti = FPU_StRegister(Sub(modrm));
	switch (Group(modrm)) {
	case 0: FPU_OpFADD(st, sti); break;
	case 1: FPU_OpFMUL(st, sti); break;
	case 2: FPU_OpFCOM(st, sti); break;
	case 3:
		FPU_OpFCOM(st, sti);
		FPU_PopSlot();
		break;
	case 4: FPU_OpFSUB(st, sti); break;
	case 5: FPU_OpFSUBR(st, sti); break;
	case 6: FPU_OpFDIV(st, sti); break;
	default: FPU_OpFDIVR(st, sti); break;
	}
	return false;
}

bool FPU_Esc1Reg(uint32_t modrm) {
	uint32_t sti = FPU_StRegister(Sub(modrm));
	switch (Group(modrm)) {
	case 0:
		// With TOP at 3, FLD ST(1) has sti = 4. The push makes TOP 2, and register 4 is copied to
		// 2; resolving ST(1) after the push would wrongly give 3.
		FPU_PushSlot();
		FPU_OpFST(sti, Top());
		break;
	case 1: FPU_OpFXCH(Top(), sti); break;
	case 2: break; // FNOP and its aliases
	case 3:
		FPU_OpFST(Top(), sti);
		FPU_PopSlot();
		break;
	case 4: D9Group4(Sub(modrm)); break;
	case 5: D9Group5(Sub(modrm)); break;
	case 6: D9Group6(Sub(modrm)); break;
	default: D9Group7(Sub(modrm)); break;
	}
	return false;
}

bool FPU_Esc2Reg(uint32_t modrm) {
	// The whole ModRM byte is compared, so callers must pass it with its top two bits intact.
	if (modrm == 0xE9) { // FUCOMPP
		FPU_OpFUCOM(Top(), FPU_StRegister(1));
		FPU_PopSlot();
		FPU_PopSlot();
	}
	return false;
}

// DB E6h and E7h have no operation on any x87 of the emulated range; the guest sees #UD.
bool FPU_Esc3Reg(uint32_t modrm) {
	switch (modrm) {
	case 0xE2: FPU_ClearExceptions(); break;
	case 0xE3: FPU_Reset(); break;
	case 0xE6:
	case 0xE7: {
		// One flag serves both encodings, so only the first hit in a run is logged and a guest
		// that repeats it cannot flood the log. The true result is returned each time.
		static bool logged = false;
		if (!logged) {
			logged = true;
			LOG_Message("FPU: invalid opcode DB %02Xh", static_cast<unsigned>(modrm));
		}
		return true;
	}
	default: break;
	}
	return false;
}

bool FPU_Esc4Reg(uint32_t modrm) {
	ArithIntoSti(Group(modrm), FPU_StRegister(Sub(modrm)));
	// FCOMP alias: group 3 compares just as group 2 does, then pops.
	if (Group(modrm) == 3) FPU_PopSlot();
	return false;
}

bool FPU_Esc5Reg(uint32_t modrm) {
	uint32_t sti = FPU_StRegister(Sub(modrm));
	switch (Group(modrm)) {
	// Marks the register empty without moving TOP or changing its contents.
	case 0: cpu_state.fpu.tags[sti] = FPU_TagEmpty; break; // FFREE
	case 1: FPU_OpFXCH(Top(), sti); break;
	case 2: FPU_OpFST(Top(), sti); break;
	case 3:
		FPU_OpFST(Top(), sti);
		FPU_PopSlot();
		break;
	case 4: FPU_OpFUCOM(Top(), sti); break;
	case 5:
		FPU_OpFUCOM(Top(), sti);
		FPU_PopSlot();
		break;
	default: break;
	}
	return false;
}

bool FPU_Esc6Reg(uint32_t modrm) {
	uint32_t group = Group(modrm);
	if (group == 3) { // only DE D9h (FCOMPP) exists in this group
		if (Sub(modrm) == 1) {
			// Both operands are compared before either pop, while ST(1) still resolves to the
			// right register.
			FPU_OpFCOM(Top(), FPU_StRegister(1));
			FPU_PopSlot();
			FPU_PopSlot();
		}
		return false;
	}
	ArithIntoSti(group, FPU_StRegister(Sub(modrm)));
	// The pop comes after the result is in ST(i). For DE C1h the sum goes to ST(1), and the pop
	// then makes it the new ST(0). Group 2 also arrives here, as a compare with one pop.
	FPU_PopSlot();
	return false;
}

bool FPU_Esc7Reg(uint32_t modrm) {
	uint32_t sti = FPU_StRegister(Sub(modrm));
	switch (Group(modrm)) {
	case 1: FPU_OpFXCH(Top(), sti); break;
	case 2:
	case 3:
		FPU_OpFST(Top(), sti);
		FPU_PopSlot();
		break;
	case 4:
		// Only DF E0h writes AX; the other encodings of this group leave it alone.
		if (modrm == 0xE0) reg_ax = static_cast<uint16_t>(FPU_StatusWithTop());
		break;
	default: break;
	}
	return false;
}

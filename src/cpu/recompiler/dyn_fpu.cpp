#include "cpu/recompiler/dyn_fpu.h"

#include <cstddef>

#include "cpu/cpu_state.h"
#include "cpu/fpu.h"
#include "cpu/paging.h"
#include "cpu/recompiler/dyn_call.h"
#include "cpu/recompiler/dyn_code_page.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/dyn_translate.h"
#include "platform/memory.h"

using namespace x64;

// --- Host functions ---------------------------------------------------------------------------

void DynCore_FpuFDECSTP() {
	cpu_state.fpu.top = (cpu_state.fpu.top - 1) & 7;
}

void DynCore_FpuFINCSTP() {
	cpu_state.fpu.top = (cpu_state.fpu.top + 1) & 7;
}

void DynCore_FpuFNSTCW(uint32_t address) {
	MEM_WriteWord(address, cpu_state.fpu.control);
}

void DynCore_FpuFFREE(uint32_t reg) {
	cpu_state.fpu.tags[reg & 7] = FPU_TagEmpty;
}

void DynCore_FpuSyncTop() {
	FPU_StatusWithTop();
}

namespace {

// Whether the page of `first` can be read without a fault. An entry with a host
// base or a handler of its own was granted already; an empty one is resolved without filling
// it, so the access itself fills it as the interpreter's would.
bool ReadFaults(uint32_t first) {
	const uint32_t page = first >> MEM_PAGE_SHIFT;
	const PAGING_TLB& tlb = cpu_state.tlb;
	if (tlb.read_base[page] != 0 || tlb.read_handler[page] != PAGING_InitHandler()) return false;
	return !PAGING_CheckAccess(first, false);
}

// The pages in ascending order, as the FPU's accesses go: the access's own address on the
// first, the page start on the next (the first byte a split access touches there).
bool ReadAccessFaults(uint32_t address, uint32_t size) {
	const uint32_t last = address + size - 1;
	const bool split = (last >> MEM_PAGE_SHIFT) != (address >> MEM_PAGE_SHIFT);
	return ReadFaults(address) || (split && ReadFaults(last & ~MEM_PAGE_MASK));
}

} // namespace

bool DynCore_FpuCheckRead(uint32_t address, uint32_t size) {
	return ReadAccessFaults(address, size);
}

// A store into the running block's code is refused by its code page (the normal core then
// runs the instruction), as the checked writes are.
bool DynCore_FpuCheckWrite(uint32_t address, uint32_t size) {
	return MEM_CheckWrite(address, size);
}

// --- Translators ------------------------------------------------------------------------------

namespace {

using Op0 = void (*)();
using Op1 = void (*)(uint32_t);
using Op2 = void (*)(uint32_t, uint32_t);

DynCore_DecodeState& d = DynCore_Decode;

// The TOP entry and the ST(i) entry. The word temporary stands for TOP: it lives outside
// the registers every call destroys, so it stays bound across the calls of one instruction.
DynCore_RegEntry* const top_entry = &DynCore_Regs[DREG_TMPW];
DynCore_RegEntry* const st_entry = &DynCore_Regs[DREG_EA];
DynCore_RegEntry* const address_entry = &DynCore_Regs[DREG_EA];

constexpr uint32_t kAdd = 0, kAnd = 6;
constexpr int32_t kTopField = int32_t(offsetof(CPU_StateBlock, fpu) + offsetof(FPU_State, top));

// The bytes the FPU's environment and save images touch: three fields of the code size's
// width, and the eight registers after the environment's full length.
uint32_t EnvironmentBytes() {
	return cpu_state.sys.code32 ? 12 : 6;
}
uint32_t SaveBytes() {
	return cpu_state.sys.code32 ? 28 + 80 : 14 + 80;
}

// entry = TOP, read from the FPU state when the instruction runs.
void gen_fpu_load_top(X64Code& c, DynCore_RegEntry* e) {
	GenReg* g = dyn_alloc_reg(c, e, true);
	Alu(c, AluOp::MOV, r32(g->reg), state(kTopField));
	e->flags |= DYNREG_CHANGED;
}

// entry = (TOP + i) AND 7: the physical register of ST(i).
void gen_fpu_load_st(X64Code& c, DynCore_RegEntry* e, uint32_t i) {
	gen_fpu_load_top(c, e);
	if (i == 0) return;
	gen_dop_word_imm(c, kAdd, true, e, i);
	gen_dop_word_imm(c, kAnd, true, e, 7);
}

dyn::Reg Arg(DynCore_RegEntry* e, bool last_use = false) {
	return dyn::Reg(e, dyn::d, last_use);
}

void Call(X64Code& c, Op0 f) {
	gen_call_function(c, f);
}
void Call(X64Code& c, Op1 f, DynCore_RegEntry* a, bool last_use = false) {
	gen_call_function(c, f, Arg(a, last_use));
}
void Call(X64Code& c, Op2 f, DynCore_RegEntry* a, DynCore_RegEntry* b) {
	gen_call_function(c, f, Arg(a), Arg(b));
}

void Push(X64Code& c) {
	Call(c, FPU_PushSlot);
}
void Pop(X64Code& c) {
	Call(c, FPU_PopSlot);
}

// Every form that does something starts with the guest flags in the slot: the TOP
// arithmetic and the calls change the host flags, and the fault checks need the slot.
void Begin(X64Code& c) {
	gen_flags_stash(c);
}

// The entries are temporaries: retiring them emits nothing.
bool End(X64Code& c) {
	dyn_retire_reg(c, top_entry);
	dyn_retire_reg(c, address_entry);
	return false;
}

// A form without an operation: its displacement is consumed, nothing runs.
bool Nothing(X64Code& c) {
	if (d.modrm.mod != 3) {
		dyn_build_ea(c, true, address_entry);
		dyn_retire_reg(c, address_entry);
	}
	return false;
}

// The memory operand's linear address, and the check that its access can proceed.
void Operand(X64Code& c, uint32_t size, bool writing) {
	Begin(c);
	dyn_build_ea(c, true, address_entry);
	gen_call_function(c, writing ? DynCore_FpuCheckWrite : DynCore_FpuCheckRead,
	                  Arg(address_entry), dyn::Imm(size));
	dyn_fault_check(c);
}

// A load into a new ST(0): the push first, then TOP, so that the load targets the new top.
bool LoadPushed(X64Code& c, Op2 load, uint32_t size) {
	Operand(c, size, false);
	Push(c);
	gen_fpu_load_top(c, top_entry);
	gen_call_function(c, load, Arg(address_entry, true), Arg(top_entry));
	return End(c);
}

// A store of ST(0), popped afterwards when asked.
bool Store(X64Code& c, Op1 store, uint32_t size, bool pop) {
	Operand(c, size, true);
	Call(c, store, address_entry, true);
	if (pop) Pop(c);
	return End(c);
}

// One operation on the operand's address.
bool WithAddress(X64Code& c, Op1 op, uint32_t size, bool writing) {
	Operand(c, size, writing);
	Call(c, op, address_entry, true);
	return End(c);
}

// D8, DA, DC, DE with a memory operand: the scratch load and the operation on it.
bool MemArith(X64Code& c, Op1 scratch_load, uint32_t size) {
	Operand(c, size, false);
	Call(c, scratch_load, address_entry, true);
	dyn_fpu_mem_arith(c, d.modrm.reg);
	return End(c);
}

// Register operands: the TOP entry and, where used, the ST(i) entry.
void Registers(X64Code& c, bool with_st) {
	Begin(c);
	gen_fpu_load_top(c, top_entry);
	if (with_st) gen_fpu_load_st(c, st_entry, d.modrm.rm);
}

// op(TOP entry, ST(i) entry), or with the ST(i) entry first; a pop afterwards when asked.
bool TwoRegisters(X64Code& c, Op2 op, bool st_first, bool pop) {
	Registers(c, true);
	if (st_first) {
		Call(c, op, st_entry, top_entry);
	} else {
		Call(c, op, top_entry, st_entry);
	}
	if (pop) Pop(c);
	return End(c);
}

// FUCOMPP and FCOMPP: ST(0) with ST(1), then two pops.
bool ComparePopTwice(X64Code& c, Op2 compare) {
	Begin(c);
	gen_fpu_load_top(c, top_entry);
	gen_fpu_load_st(c, st_entry, 1);
	Call(c, compare, top_entry, st_entry);
	Pop(c);
	Pop(c);
	return End(c);
}

bool NoArguments(X64Code& c, Op0 op) {
	if (op == nullptr) return Nothing(c);
	Begin(c);
	Call(c, op);
	return End(c);
}

// The register forms of DC and DE put the result in ST(i); their reg fields 4-7 pair up the
// other way round from D8's.
struct IntoSt {
	Op2 op;
	bool st_first;
};
constexpr IntoSt kIntoSt[8] = {
    {FPU_OpFADD, true},  {FPU_OpFMUL, true}, {FPU_OpFCOM, false}, {FPU_OpFCOM, false},
    {FPU_OpFSUBR, true}, {FPU_OpFSUB, true}, {FPU_OpFDIVR, true}, {FPU_OpFDIV, true},
};

constexpr Op2 kD8Registers[8] = {FPU_OpFADD, FPU_OpFMUL, FPU_OpFCOM, FPU_OpFCOM,
                                 FPU_OpFSUB, FPU_OpFSUBR, FPU_OpFDIV, FPU_OpFDIVR};

// D9 E0-FF by group 4-7 and rm; null: nothing.
constexpr Op0 kD9Operations[4][8] = {
    {FPU_OpFCHS, FPU_OpFABS, nullptr, nullptr, FPU_OpFTST, FPU_OpFXAM, nullptr, nullptr},
    {FPU_OpFLD1, FPU_OpFLDL2T, FPU_OpFLDL2E, FPU_OpFLDPI, FPU_OpFLDLG2, FPU_OpFLDLN2, FPU_OpFLDZ,
     nullptr},
    {FPU_OpF2XM1, FPU_OpFYL2X, FPU_OpFPTAN, FPU_OpFPATAN, FPU_OpFXTRACT, FPU_OpFPREM1,
     DynCore_FpuFDECSTP, DynCore_FpuFINCSTP},
    {FPU_OpFPREM, FPU_OpFYL2XP1, FPU_OpFSQRT, FPU_OpFSINCOS, FPU_OpFRNDINT, FPU_OpFSCALE,
     FPU_OpFSIN, FPU_OpFCOS},
};

bool D9Registers(X64Code& c) {
	const uint32_t reg = d.modrm.reg;
	switch (reg) {
	case 0: // FLD ST(i): ST(i) from the old TOP, then the push
		Begin(c);
		gen_fpu_load_st(c, st_entry, d.modrm.rm);
		Push(c);
		gen_fpu_load_top(c, top_entry);
		Call(c, FPU_OpFST, st_entry, top_entry);
		return End(c);
	case 1: return TwoRegisters(c, FPU_OpFXCH, false, false);
	case 2: return NoArguments(c, FPU_OpFNOP);
	case 3: return TwoRegisters(c, FPU_OpFST, false, true);
	default: return NoArguments(c, kD9Operations[reg - 4][d.modrm.rm]);
	}
}

} // namespace

void dyn_fpu_mem_arith(X64Code& c, uint32_t reg) {
	static constexpr Op1 kScratchOps[8] = {
	    FPU_OpFADDScratch, FPU_OpFMULScratch, FPU_OpFCOMScratch, FPU_OpFCOMScratch,
	    FPU_OpFSUBScratch, FPU_OpFSUBRScratch, FPU_OpFDIVScratch, FPU_OpFDIVRScratch,
	};
	gen_fpu_load_top(c, top_entry);
	Call(c, kScratchOps[reg & 7], top_entry);
	if ((reg & 7) == 3) Pop(c);
}

bool dyn_fpu_esc0(X64Code& c, uint8_t) {
	dyn_fetch_modrm();
	if (d.modrm.mod != 3) return MemArith(c, FPU_ScratchLoadM32, 4);
	return TwoRegisters(c, kD8Registers[d.modrm.reg], false, d.modrm.reg == 3);
}

bool dyn_fpu_esc1(X64Code& c, uint8_t) {
	dyn_fetch_modrm();
	if (d.modrm.mod == 3) return D9Registers(c);
	switch (d.modrm.reg) {
	case 0: return LoadPushed(c, FPU_OpFLDm32, 4);
	case 2: return Store(c, FPU_OpFSTm32, 4, false);
	case 3: return Store(c, FPU_OpFSTm32, 4, true);
	case 4: return WithAddress(c, FPU_OpFLDENV, EnvironmentBytes(), false);
	case 5: return WithAddress(c, FPU_LoadControlWord, 2, false);
	case 6: return WithAddress(c, FPU_OpFSTENV, EnvironmentBytes(), true);
	case 7: return WithAddress(c, DynCore_FpuFNSTCW, 2, true);
	default: return Nothing(c);
	}
}

bool dyn_fpu_esc2(X64Code& c, uint8_t) {
	dyn_fetch_modrm();
	if (d.modrm.mod != 3) return MemArith(c, FPU_ScratchLoadI32, 4);
	if (d.modrm.val == 0xE9) return ComparePopTwice(c, FPU_OpFUCOM);
	return Nothing(c);
}

bool dyn_fpu_esc3(X64Code& c, uint8_t opcode) {
	dyn_fetch_modrm();
	if (d.modrm.mod == 3) {
		switch (d.modrm.val) {
		case 0xE2: return NoArguments(c, FPU_ClearExceptions);
		case 0xE3: return NoArguments(c, FPU_Reset);
		// No operation on any x87 of the emulated range: the normal core raises #UD.
		case 0xE6:
		case 0xE7: return dyn_hand_over(c, opcode);
		default: return Nothing(c);
		}
	}
	switch (d.modrm.reg) {
	case 0: return LoadPushed(c, FPU_OpFILDm32, 4);
	case 2: return Store(c, FPU_OpFISTm32, 4, false);
	case 3: return Store(c, FPU_OpFISTm32, 4, true);
	case 5: // FLD m80 loads into ST(0) after the push
		Operand(c, 10, false);
		Push(c);
		Call(c, FPU_OpFLDm80, address_entry, true);
		return End(c);
	case 7: return Store(c, FPU_OpFSTm80, 10, true);
	default: return Nothing(c);
	}
}

bool dyn_fpu_esc4(X64Code& c, uint8_t) {
	dyn_fetch_modrm();
	if (d.modrm.mod != 3) return MemArith(c, FPU_ScratchLoadM64, 8);
	const IntoSt& f = kIntoSt[d.modrm.reg];
	return TwoRegisters(c, f.op, f.st_first, d.modrm.reg == 3);
}

bool dyn_fpu_esc5(X64Code& c, uint8_t) {
	dyn_fetch_modrm();
	if (d.modrm.mod == 3) {
		switch (d.modrm.reg) {
		case 0:
			Begin(c);
			gen_fpu_load_st(c, st_entry, d.modrm.rm);
			Call(c, DynCore_FpuFFREE, st_entry);
			return End(c);
		case 1: return TwoRegisters(c, FPU_OpFXCH, false, false);
		case 2: return TwoRegisters(c, FPU_OpFST, false, false);
		case 3: return TwoRegisters(c, FPU_OpFST, false, true);
		case 4: return TwoRegisters(c, FPU_OpFUCOM, false, false);
		case 5: return TwoRegisters(c, FPU_OpFUCOM, false, true);
		default: return Nothing(c);
		}
	}
	switch (d.modrm.reg) {
	case 0: return LoadPushed(c, FPU_OpFLDm64, 8);
	case 2: return Store(c, FPU_OpFSTm64, 8, false);
	case 3: return Store(c, FPU_OpFSTm64, 8, true);
	case 4: return WithAddress(c, FPU_OpFRSTOR, SaveBytes(), false);
	case 6: return WithAddress(c, FPU_OpFSAVE, SaveBytes(), true);
	case 7: // FNSTSW m16: the merged status word through the plain word write
		Operand(c, 2, true);
		Call(c, DynCore_FpuSyncTop);
		gen_load_host(c, top_entry, &cpu_state.fpu.status, 4);
		gen_call_function(c, MEM_WriteWord, Arg(address_entry, true), Arg(top_entry));
		return End(c);
	default: return Nothing(c);
	}
}

bool dyn_fpu_esc6(X64Code& c, uint8_t) {
	dyn_fetch_modrm();
	if (d.modrm.mod != 3) return MemArith(c, FPU_ScratchLoadI16, 2);
	if (d.modrm.reg == 3) {
		// Only DE D9 (FCOMPP) exists in this group; the others do nothing, not even a pop.
		if (d.modrm.rm == 1) return ComparePopTwice(c, FPU_OpFCOM);
		return Nothing(c);
	}
	const IntoSt& f = kIntoSt[d.modrm.reg];
	return TwoRegisters(c, f.op, f.st_first, true);
}

bool dyn_fpu_esc7(X64Code& c, uint8_t) {
	dyn_fetch_modrm();
	if (d.modrm.mod == 3) {
		switch (d.modrm.reg) {
		case 1: return TwoRegisters(c, FPU_OpFXCH, false, false);
		case 2:
		case 3: return TwoRegisters(c, FPU_OpFST, false, true);
		case 4:
			if (d.modrm.rm != 0) return Nothing(c);
			// FNSTSW AX: the upper half of EAX stays.
			Begin(c);
			Call(c, DynCore_FpuSyncTop);
			gen_load_host_part(c, &cpu_state.fpu.status, &DynCore_Regs[DREG_EAX], 2, false);
			return End(c);
		default: return Nothing(c);
		}
	}
	switch (d.modrm.reg) {
	case 0: return LoadPushed(c, FPU_OpFILDm16, 2);
	case 2: return Store(c, FPU_OpFISTm16, 2, false);
	case 3: return Store(c, FPU_OpFISTm16, 2, true);
	case 4: return LoadPushed(c, FPU_OpFBLD, 10);
	case 5: return LoadPushed(c, FPU_OpFILDm64, 8);
	case 6: return Store(c, FPU_OpFBSTP, 10, true);
	case 7: return Store(c, FPU_OpFISTm64, 8, true);
	default: return Nothing(c);
	}
}

void dyn_install_fpu_translators() {
	static constexpr DynCore_Translator kEscapes[8] = {
	    dyn_fpu_esc0, dyn_fpu_esc1, dyn_fpu_esc2, dyn_fpu_esc3,
	    dyn_fpu_esc4, dyn_fpu_esc5, dyn_fpu_esc6, dyn_fpu_esc7,
	};
	for (uint32_t i = 0; i < 8; i++) DynCore_OneByteTable[0xD8 + i] = kEscapes[i];
}

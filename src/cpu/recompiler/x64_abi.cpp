#include "cpu/recompiler/x64_abi.h"

#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_support.h"

namespace x64 {

void DirectionFlagSetAtCall() {
	DynCore_BadOption("a call with DF set");
}

namespace {

bool Kept(Reg r) {
	return r == RBX || r == R12 || r == R13 || r == R14;
}

// PUSHFQ; TEST byte [RSP+1],4 (DF); LEA RSP,[RSP+8]; JZ over; CLD; CALL the fatal stop.
// The host flags are free at every call (stashed or discardable), and the stop runs on the
// call's own alignment with DF cleared, as the ABI wants.
void CheckDirection(X64Code& c) {
	Pushfq(c);
	AluImm(c, AluOp::TEST, at(RSP, 1), Size::B, FLAG_DF >> 8);
	Lea(c, r64(RSP), at(RSP, 8));
	Patch over = JccShort(c, Z);
	Cld(c);
	Call(c, reinterpret_cast<const void*>(&DirectionFlagSetAtCall));
	PatchTo(c, over, c.pos());
}

} // namespace

void LoadArgument(X64Code& c, Reg target, const RegArg& a, bool) {
	if (!Kept(a.g.reg)) {
		DynCore_BadOption("gen_call_function param:DREG");
	}
	switch (a.g.size) {
	case Size::D:
		Alu(c, AluOp::MOV, r32(target), r32(a.g.reg));
		break;
	case Size::W:
	case Size::B:
		if (a.g.high && (target & 8)) {
			// A high byte cannot meet REX: through ESI, which is loaded after R8D.
			Widen(c, false, r32(RSI), a.g);
			Alu(c, AluOp::MOV, r32(target), r32(RSI));
		} else {
			Widen(c, false, r32(target), a.g);
		}
		break;
	default:
		DynCore_BadOption("gen_call_function param:DREG");
	}
}

void LoadArgument(X64Code& c, Reg target, const Imm& a, bool) {
	MovImm(c, r32(target), a.v);
}

void LoadArgument(X64Code& c, Reg target, const SavedFlags&, bool slot_present) {
	if (!slot_present) {
		DynCore_BadOption("gen_call_function saved flags");
	}
	// The slot is in memory, so the host flags are free here. A stashed slot holds the whole
	// host RFLAGS; the callee gets the guest's arithmetic flags only.
	Alu(c, AluOp::MOV, r32(target), at(RSP));
	AluImm(c, AluOp::AND, r32(target), 0x8D5);
}

#ifdef NDEBUG
bool CheckDirectionAtCalls = false;
#else
bool CheckDirectionAtCalls = true;
#endif

void EmitAlignedCall(X64Code& c, const void* function, bool slot_present) {
	if (!slot_present) {
		Lea(c, r64(RSP), at(RSP, -8));
	}
	if (CheckDirectionAtCalls) CheckDirection(c);
	Call(c, function);
	if (!slot_present) {
		Lea(c, r64(RSP), at(RSP, 8));
	}
}

void StoreResult(X64Code& c, const To& to, std::size_t result_size) {
	if (!Kept(to.g.reg) || (to.g.high && to.g.reg != RBX)) {
		DynCore_BadOption("gen_call_function result");
	}
	// A bool is only defined in AL; a narrower result only in its own width.
	std::size_t need = to.g.size == Size::D ? 4 : to.g.size == Size::W ? 2 : 1;
	if (need > result_size) {
		Widen(c, false, r32(RAX), result_size == 1 ? r8(RAX) : r16(RAX));
	}
	switch (to.g.size) {
	case Size::D: Alu(c, AluOp::MOV, r32(to.g.reg), r32(RAX)); break;
	case Size::W: Alu(c, AluOp::MOV, r16(to.g.reg), r16(RAX)); break;
	case Size::B: Alu(c, AluOp::MOV, to.g, r8(RAX)); break;
	default: DynCore_BadOption("gen_call_function result");
	}
}

} // namespace x64

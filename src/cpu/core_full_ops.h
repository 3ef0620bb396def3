// The full core's operation stage: what each FullCoreOp does with value1-value3, calling the
// semantic functions the normal core uses. An operation returns kNext for the save stage to
// follow, or the instruction's result when it is complete (or faulted).
#pragma once

#include <cstdint>

#include "cpu/core_full_decode.h"
#include "cpu/instructions.h"
#include "cpu/instructions_protected.h"
#include "cpu/instructions_system.h"

namespace fullcore {

// Condition's answer becomes exactly 0 or 1, because it is kept as a number in d.condition for the
// save stage.
template <int COND> uint32_t Cond() { return Condition<COND>() ? 1 : 0; }
// Condition takes its code as a template argument, so a code known only at run time needs this
// switch. Operate passes 0 to 15, and default stands for 15. Opcode 74h, for example, carries
// operation 125, and 125 - 121 = 4 selects Cond<4>.
inline uint32_t EvaluateCondition(uint32_t c) {
	switch (c) {
	case 0: return Cond<0>();
	case 1: return Cond<1>();
	case 2: return Cond<2>();
	case 3: return Cond<3>();
	case 4: return Cond<4>();
	case 5: return Cond<5>();
	case 6: return Cond<6>();
	case 7: return Cond<7>();
	case 8: return Cond<8>();
	case 9: return Cond<9>();
	case 10: return Cond<10>();
	case 11: return Cond<11>();
	case 12: return Cond<12>();
	case 13: return Cond<13>();
	case 14: return Cond<14>();
	default: return Cond<15>();
	}
}

// The operations numbered like the lazy flags (ADD to NEG), family (op - 1) / 3, at width T.
template <class T> int Arithmetic(Decode& d, uint32_t family) {
	// value1 is the destination operand and value2 the source. Both are cut to T first, so
	// sign-extended or leftover upper bits cannot reach the result or the flags.
	const T a = static_cast<T>(d.value1), b = static_cast<T>(d.value2);
	switch (family) {
	case 0: d.value1 = Alu<kAluAdd, T>(a, b); return kNext;
	case 1: d.value1 = Alu<kAluOr, T>(a, b); return kNext;
	case 2: d.value1 = Alu<kAluAdc, T>(a, b); return kNext;
	case 3: d.value1 = Alu<kAluSbb, T>(a, b); return kNext;
	case 4: d.value1 = Alu<kAluAnd, T>(a, b); return kNext;
	case 5: d.value1 = Alu<kAluSub, T>(a, b); return kNext;
	case 6: d.value1 = Alu<kAluXor, T>(a, b); return kNext;
	// CMP drops the result and leaves value1 as loaded; only the flags change, and the table gives
	// its entries no save.
	case 7: Alu<kAluCmp, T>(a, b); return kNext;
	// INC and DEC have their own function because they must preserve CF, which an addition or
	// subtraction of 1 through Alu would change.
	case 8: d.value1 = IncDec<T>(a, true); return kNext;
	case 9: d.value1 = IncDec<T>(a, false); return kNext;
	case 10: Test<T>(a, b); return kNext;
	// NEG is family (55 - 1) / 3 = 18, just past the shifts at 11 to 17. It needs its own case,
	// since default would take it for a shift.
	case 18: d.value1 = Neg<T>(a); return kNext;
	default: {
		// Shifts and rotates: the count is taken modulo 32; a count of 0 changes nothing.
		const uint32_t count = d.value2 & 31;
		// Returning kCoreDone skips the save stage, so the operand is not written back and the
		// flags stay. A count of 32 also ends here, as 32 & 31 = 0.
		if (count == 0) return kCoreDone;
		// Shift numbers its kinds like the ModRM reg field, where SAR is 7 and 6 is passed over. A
		// word SAR is operation 41: family 40 / 3 = 13, index 13 - 11 = 2, kind 7.
		constexpr int kShiftOf[8] = {4, 5, 7, 0, 1, 2, 3};  // SHL, SHR, SAR, ROL, ROR, RCL, RCR
		d.value1 = Shift<T>(kShiftOf[family - 11], a, count);
		return kNext;
	}
	}
}

// MUL, IMUL, DIV, IDIV of the accumulator (kind 0-3) at width T.
template <class T> int MultiplyDivide(Decode& d, uint32_t kind) {
	const T v = static_cast<T>(d.value1);
	switch (kind) {
	// The products and quotients go to the accumulator registers, not to the operand in value1, so
	// all four kinds finish here without a save.
	case 0: Multiply<T, false>(v); return kCoreDone;
	case 1: Multiply<T, true>(v); return kCoreDone;
	// Divide reports false when the division cannot be done, a zero divisor or a quotient too
	// large for its register, and that becomes exception 0.
	case 2: return Divide<T, false>(v) ? kCoreDone : Fault(0);
	default: return Divide<T, true>(v) ? kCoreDone : Fault(0);
	}
}

// The bit number is taken modulo the operand width: bit 35 of a word operand is 35 & 15 = 3. For a
// register bit number with a memory operand, the fetch has already moved the address to the right
// word or dword. BT itself only reports the bit in the flags, so kind 0 skips the save, while the
// three changing kinds go on to it.
template <class T> int BitTest(Decode& d, uint32_t kind) {
	d.value1 = BitOp<T>(static_cast<int>(kind), static_cast<T>(d.value1), d.value2 & (Width<T>::kBits - 1));
	return kind == 0 ? kCoreDone : kNext;
}

// BSF and BSR: the destination is written only for a non-zero source.
template <class T> int BitScan(Decode& d, bool forward) {
	// The lazily kept flags have to be settled in reg_flags before a single bit of it is edited,
	// or the other flags there would be out of date.
	FLAGS_Fill();
	const T v = static_cast<T>(d.value1);
	// Zero must be caught here, as both builtins below are undefined for it.
	if (v == 0) {
		reg_flags |= FLAG_ZF;
		return kCoreDone;
	}
	reg_flags &= ~FLAG_ZF;
	// A word widens to 32 bits with zeros above, so 31 - clz is right at both widths. For 50h the
	// forward scan gives 4 and the reverse scan 31 - 25 = 6.
	d.value1 = forward ? __builtin_ctz(v) : 31 - __builtin_clz(v);
	return kNext;
}

// value1 is the operand shifted, value2 supplies the bits moved in, and value3 is the count from
// the immediate or CL. A count that is 0 modulo 32 ends the instruction with neither the operand
// nor the flags touched.
template <class T> int ShiftDouble(Decode& d, bool left) {
	const uint32_t count = d.value3 & 31;
	if (count == 0) return kCoreDone;
	const T a = static_cast<T>(d.value1), b = static_cast<T>(d.value2);
	d.value1 = left ? DoubleShift<T, true>(a, b, count) : DoubleShift<T, false>(a, b, count);
	return kNext;
}

// value1 is the index register; the limits lie in memory, the lower at the address and the upper
// directly after it, so a register operand is an invalid opcode. Both limits are inclusive and
// compared as signed numbers: with word limits FFFEh (-2) and 5, FFFFh passes and 6 raises
// exception 5.
template <class T> int Bound(Decode& d) {
	if (d.Register()) return InvalidOpcode();
	using S = typename Width<T>::S;
	const S lower = static_cast<S>(Rd<T>(d.address));
	const S upper = static_cast<S>(Rd<T>(d.address + sizeof(T)));
	const S v = static_cast<S>(d.value1);
	return v < lower || v > upper ? Fault(5) : kCoreDone;
}

// CMPXCHG: the destination is written in both cases, as the 486 does.
template <class T> int CompareExchange(Decode& d) {
	T& acc = Acc<T>();
	const T old = static_cast<T>(d.value1);
	// The flags come from accumulator minus destination, so the compare has to run before the
	// accumulator can be reloaded.
	Alu<kAluCmp, T>(acc, old);
	if (acc == old) {
		d.value1 = d.value2;
	} else {
		// value1 still holds the old destination here, so the save stage writes memory back
		// unchanged. With AL = 5 and a memory byte of 7, AL becomes 7 and 7 is stored again. A
		// register needs no such write.
		acc = old;
		if (d.Register()) return kCoreDone;
	}
	return kNext;
}

template <class T> int PortIO(Decode& d, bool out) {
	const uint16_t port = static_cast<uint16_t>(d.value1);
	// The check covers all sizeof(T) ports from port on and must come before the access, since a
	// device may react to a read or write that should have faulted.
	if (CPU_CheckIOPermission(port, sizeof(T))) return FaultPending();
	if (out)
		PortOut<T>(port, Acc<T>());
	else
		Acc<T>() = PortIn<T>(port);
	return kCoreDone;
}

// value1 holds the jump displacement. These entries use the unconditional jump save, so a jump not
// taken is expressed as a displacement of 0, which continues at the next instruction. The address
// size, not the operand size, chooses between CX and ECX.
inline int Loop(Decode& d, uint32_t op) {
	bool take;
	if (op == kOpJcxz) {
		take = (d.Addr32() ? reg_ecx : reg_cx) == 0;
	} else {
		// The count is decremented before ZF is looked at, so it drops even when LOOPE or LOOPNE
		// then falls through. A count of 0 wraps to the largest value and the loop is taken. The
		// decrement leaves the flags alone.
		take = (d.Addr32() ? --reg_ecx : --reg_cx) != 0;
		if (op == kOpLoope) take = take && FLAGS_GetZF() != 0;
		if (op == kOpLoopne) take = take && FLAGS_GetZF() == 0;
	}
	if (!take) d.value1 = 0;
	return kNext;
}

// value2 is the selector and value1 the offset. The flags are settled first because a far transfer
// can switch tasks, which stores them. CS and EIP are dealt with by the called function, so
// kCoreJumped is returned and no save may follow.
inline int FarTransfer(Decode& d, bool call, bool use32) {
	FLAGS_Fill();
	if (call)
		CPU_FarCall(use32, d.value2, d.value1, d.NextEIP());
	else
		CPU_FarJump(use32, d.value2, d.value1, d.NextEIP());
	return kCoreJumped;
}

inline int Interrupt(Decode& d) {
	// Delivery puts the flags on the handler's frame, so they must be complete by now. NextEIP
	// already lies past the vector byte, which makes it the return address.
	FLAGS_Fill();
	CPU_DeliverInterrupt(d.value1, CPU_INT_SOFTWARE, d.NextEIP());
	return kCoreJumped;
}

// 0Fh 00h: SLDT, STR, LLDT, LTR, VERR, VERW; the operand word is already read.
inline int Group0F00(Decode& d, bool use32) {
	if (!ProtectedNotV86() || d.reg > 5) return InvalidOpcode();
	if (d.reg <= 1) {
		uint32_t selector;
		if (d.reg == 0)
			CPU_OpSLDT(selector);
		else
			CPU_OpSTR(selector);
		// The table's save for this group stores only a word. A 32-bit register destination is
		// therefore written here, zero-extended, and the save skipped; memory gets a word at
		// either operand size.
		if (d.Register() && use32) {
			RmReg<uint32_t>(d.modrm) = selector & 0xFFFF;
			return kCoreDone;
		}
		d.value1 = selector;
		return kNext;
	}
	// LLDT and LTR are privileged and raise exception 13 outside level 0; the other members work
	// at every level.
	if (d.reg <= 3 && CPU_Sys.cpl > 0) return Fault(13);
	switch (d.reg) {
	case 2: return CPU_OpLLDT(d.value1) ? FaultPending() : kCoreDone;
	case 3: return CPU_OpLTR(d.value1) ? FaultPending() : kCoreDone;
	// VERR and VERW answer only through ZF, so the remaining flags must be settled beforehand.
	case 4: FLAGS_Fill(); CPU_OpVERR(d.value1); return kCoreDone;
	default: FLAGS_Fill(); CPU_OpVERW(d.value1); return kCoreDone;
	}
}

// 0Fh 01h: SGDT, SIDT, LGDT, LIDT, SMSW, LMSW, INVLPG; reg 5 is undefined, and SMSW into a
// register stores the low word at either operand size.
inline int Group0F01(Decode& d, bool use32) {
	if (d.Register()) return Group7Register(d.reg, d.modrm);
	if (d.reg == 5) return InvalidOpcode();
	return Group7Memory(d.reg, d.address, use32);
}

inline int MoveControl(Decode& d, uint32_t op) {
	// rm names the general register and d.reg the control or debug register. A refused read
	// returns before reg is assigned, so the general register keeps its value.
	uint32_t& reg = Core_R32(d.rm);
	uint32_t v;
	switch (op) {
	case kOpMovFromCR: if (CPU_ReadCR(d.reg, v)) return FaultPending(); reg = v; return kCoreDone;
	case kOpMovFromDR: if (CPU_ReadDR(d.reg, v)) return FaultPending(); reg = v; return kCoreDone;
	case kOpMovToCR: return CPU_WriteCR(d.reg, reg) ? FaultPending() : kCoreDone;
	default: return CPU_WriteDR(d.reg, reg) ? FaultPending() : kCoreDone;
	}
}

// LAR and LSL: the register is written only when ZF comes back set.
inline int LoadAccess(Decode& d, bool limit) {
	if (!ProtectedNotV86()) return InvalidOpcode();
	FLAGS_Fill();
	uint32_t value = 0;
	if (limit)
		CPU_OpLSL(d.value1, value);
	else
		CPU_OpLAR(d.value1, value);
	// With ZF clear the selector was not acceptable, and skipping the save keeps the destination
	// register as it was.
	if (!(reg_flags & FLAG_ZF)) return kCoreDone;
	d.value1 = value;
	return kNext;
}

// ARPL: a memory operand is written only when the RPL was raised.
inline int AdjustRPL(Decode& d) {
	if (!ProtectedNotV86()) return InvalidOpcode();
	FLAGS_Fill();
	CPU_OpARPL(d.value1, d.value2);
	return d.Register() || (reg_flags & FLAG_ZF) ? kNext : kCoreDone;
}

inline int FpuEscape(Decode& d) {
	// Opcodes D8h to DFh give 0 to 7, the index into both handler tables. Memory handlers get the
	// address rather than a value, as the operand's size depends on the ModRM byte too.
	const uint32_t esc = d.opcode - 0xD8u;
	if (!d.Register()) {
		kFpuMemEntries[esc](d.modrm, d.address);
		return kCoreDone;
	}
	return kFpuRegEntries[esc](d.modrm) ? InvalidOpcode() : kCoreDone;
}

inline int UndefinedMember(Decode& d) {
	if (d.opcode == 0xFE) return IllegalEncoding(kIllegalGroup4, 0xFE, d.modrm, -1);
	if (d.opcode == 0xFF) return IllegalEncoding(kIllegalGroup5, 0xFF, d.modrm, -1);
	return IllegalEncoding(kIllegalGroup8, 0x0F, 0xBA, d.modrm);
}

inline int Operate(Decode& d) {
	const uint32_t op = d.entry.op;
	const bool use32 = d.Operand32();
	// Three consecutive numbers form a family in byte, word, dword order. Operation 17 gives
	// family 16 / 3 = 5 and width 16 % 3 = 1, a word SUB. Renumbering the enum would break this
	// arithmetic.
	if (op >= kOpAdd8 && op <= kOpLastLazy) {
		const uint32_t family = (op - 1) / 3, width = (op - 1) % 3;
		if (width == 0) return Arithmetic<uint8_t>(d, family);
		return width == 1 ? Arithmetic<uint16_t>(d, family) : Arithmetic<uint32_t>(d, family);
	}
	if (op >= kOpMul8 && op <= kOpIdiv8 + 2) {
		const uint32_t kind = (op - kOpMul8) / 3, width = (op - kOpMul8) % 3;
		if (width == 0) return MultiplyDivide<uint8_t>(d, kind);
		return width == 1 ? MultiplyDivide<uint16_t>(d, kind) : MultiplyDivide<uint32_t>(d, kind);
	}
	if (op >= kOpConditionO && op < kOpConditionO + 16) {
		d.condition = EvaluateCondition(op - kOpConditionO);
		return kNext;
	}
	switch (op) {
	case kOpNone: return kNext;
	// The old accumulator is left in value1 for the save stage to put into the register named by
	// extra.
	case kOpXchgAcc16: {
		const uint16_t ax = reg_ax;
		reg_ax = static_cast<uint16_t>(d.value1);
		d.value1 = ax;
		return kNext;
	}
	case kOpXchgAcc32: std::swap(reg_eax, d.value1); return kNext;
	case kOpImul16: d.value1 = IMulTruncated<uint16_t>(d.value1, d.value2); return kNext;
	case kOpImul32: d.value1 = IMulTruncated<uint32_t>(d.value1, d.value2); return kNext;
	case kOpBound16: return Bound<uint16_t>(d);
	case kOpBound32: return Bound<uint32_t>(d);
	// The target is already in value1, so the push cannot disturb it; the save stage then makes
	// the jump.
	case kOpCallNear16: Push<uint16_t>(static_cast<uint16_t>(d.NextEIP())); return kNext;
	case kOpCallNear32: Push<uint32_t>(d.NextEIP()); return kNext;
	case kOpCallFar16:
	case kOpCallFar32: return FarTransfer(d, true, op == kOpCallFar32);
	case kOpJmpFar16:
	case kOpJmpFar32: return FarTransfer(d, false, op == kOpJmpFar32);
	case kOpStoreAL: Wr<uint8_t>(d.address, reg_al); return kCoreDone;
	case kOpLoadAL: reg_al = Rd<uint8_t>(d.address); return kCoreDone;
	case kOpStoreAX: Wr<uint16_t>(d.address, reg_ax); return kCoreDone;
	case kOpLoadAX: reg_ax = Rd<uint16_t>(d.address); return kCoreDone;
	case kOpStoreEAX: Wr<uint32_t>(d.address, reg_eax); return kCoreDone;
	case kOpLoadEAX: reg_eax = Rd<uint32_t>(d.address); return kCoreDone;
	case kOpInt: return Interrupt(d);
	// These only note which segment register is meant. The far-pointer save loads it from value2
	// and the general register from value1.
	case kOpLds: d.segment = SEG_DS; return kNext;
	case kOpLes: d.segment = SEG_ES; return kNext;
	case kOpLfs: d.segment = SEG_FS; return kNext;
	case kOpLgs: d.segment = SEG_GS; return kNext;
	case kOpLss: d.segment = SEG_SS; return kNext;
	case kOpLoop:
	case kOpLoope:
	case kOpLoopne:
	case kOpJcxz: return Loop(d, op);
	case kOpInAL: return PortIO<uint8_t>(d, false);
	case kOpInAX: return PortIO<uint16_t>(d, false);
	case kOpInEAX: return PortIO<uint32_t>(d, false);
	case kOpOutAL: return PortIO<uint8_t>(d, true);
	case kOpOutAX: return PortIO<uint16_t>(d, true);
	case kOpOutEAX: return PortIO<uint32_t>(d, true);
	// One operation serves all widths: NOT changes no flags, and the save stores only the
	// operand's own bytes.
	case kOpNot: d.value1 = ~d.value1; return kNext;
	case kOpAam:
		// The immediate is the divisor, so 0 must raise the divide exception before AdjustAAM
		// runs.
		if ((d.value1 & 0xFF) == 0) return Fault(0);
		AdjustAAM(static_cast<uint8_t>(d.value1));
		return kCoreDone;
	case kOpAad: AdjustAAD(static_cast<uint8_t>(d.value1)); return kCoreDone;
	case kOpCallbackTrap:
		if (!CPU_CallbackTrapValid(static_cast<uint16_t>(d.value1))) return InvalidOpcode();
		// The trap number is handed out through exit_value, and kCoreExitDone ends the instruction
		// without a save.
		d.exit_value = static_cast<int>(d.value1 & 0xFFFF);
		return kCoreExitDone;
	case kOpShld16: return ShiftDouble<uint16_t>(d, true);
	case kOpShld32: return ShiftDouble<uint32_t>(d, true);
	case kOpShrd16: return ShiftDouble<uint16_t>(d, false);
	case kOpShrd32: return ShiftDouble<uint32_t>(d, false);
	case kOpGroup0F00_16:
	case kOpGroup0F00_32: return Group0F00(d, use32);
	case kOpGroup0F01_16:
	case kOpGroup0F01_32: return Group0F01(d, use32);
	case kOpMovToCR:
	case kOpMovFromCR:
	case kOpMovToDR:
	case kOpMovFromDR: return MoveControl(d, op);
	case kOpLar: return LoadAccess(d, false);
	case kOpLsl: return LoadAccess(d, true);
	case kOpArpl: return AdjustRPL(d);
	case kOpBt16: case kOpBt16 + 1: case kOpBt16 + 2: case kOpBt16 + 3: return BitTest<uint16_t>(d, op - kOpBt16);
	case kOpBt32: case kOpBt32 + 1: case kOpBt32 + 2: case kOpBt32 + 3: return BitTest<uint32_t>(d, op - kOpBt32);
	case kOpBsf16: return BitScan<uint16_t>(d, true);
	case kOpBsr16: return BitScan<uint16_t>(d, false);
	case kOpBsf32: return BitScan<uint32_t>(d, true);
	case kOpBsr32: return BitScan<uint32_t>(d, false);
	case kOpBswap: d.value1 = __builtin_bswap32(d.value1); return kNext;
	case kOpFpuEscape: return FpuEscape(d);
	case kOpUndefinedMember: return UndefinedMember(d);
	case kOpCmpxchg8: return CompareExchange<uint8_t>(d);
	case kOpCmpxchg16: return CompareExchange<uint16_t>(d);
	case kOpCmpxchg32: return CompareExchange<uint32_t>(d);
	default: return kNext;  // the numbers no entry uses do nothing
	}
}

}  // namespace fullcore

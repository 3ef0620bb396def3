/*
 * Interprets guest instructions one at a time, driven by table entries that name a load, an
 * operation and a save. Execute gathers prefixes, then Load fills value1 to value3 in a Decode,
 * Operate works on them and Save stores the outcome. kNext passes control to the following stage;
 * any other result ends the instruction there, which is how faults, string instructions and
 * operand-free instructions finish early. EIP stays on the first byte until the instruction ends,
 * so a fault reports the right address and a string instruction can be restarted.
 */
#include "cpu/core_full.h"

#include "cpu/core_full_decode.h"
#include "cpu/core_full_ops.h"
#include "cpu/core_full_table.h"
#include "cpu/core_run.h"
#include "cpu/strings.h"

namespace {

using namespace fullcore;

// ---- Effective addresses -------------------------------------------------------------------

uint32_t Displacement(Decode& d, bool wide) {
	// The displacement follows the ModRM and SIB bytes in the code stream, so this may run only
	// after the SIB byte was taken. A byte is sign-extended: F0h moves the offset back by 16.
	if (d.mod == 1) return d.ByteSigned();
	if (d.mod == 2) return wide ? d.Dword() : d.Word();
	return 0;
}

// The effective offset and the linear address of a memory ModRM byte by the address size:
// BP-, EBP- and ESP-based forms default to SS, the rest to DS, an override replaces both.
void DecodeAddress(Decode& d) {
	uint32_t offset;
	bool stack = false;
	if (!d.Addr32()) {
		switch (d.rm) {
		case 0: offset = Core_R16(3) + Core_R16(6); break;
		case 1: offset = Core_R16(3) + Core_R16(7); break;
		case 2: offset = Core_R16(5) + Core_R16(6); stack = true; break;
		case 3: offset = Core_R16(5) + Core_R16(7); stack = true; break;
		case 4: offset = Core_R16(6); break;
		case 5: offset = Core_R16(7); break;
		case 6:
			// With mod 0 this slot is a bare 16-bit offset instead of BP, so it stays on DS.
			// Displacement then adds nothing, since mod is 0.
			if (d.mod == 0) {
				offset = d.Word();
			} else {
				offset = Core_R16(5);
				stack = true;
			}
			break;
		default: offset = Core_R16(3); break;
		}
		// 16-bit offsets wrap within 64 KB: BX = FFF0h plus SI = 0020h gives 0010h, not 10010h.
		offset = (offset + Displacement(d, false)) & 0xFFFF;
	} else if (d.rm == 4) {
		const uint32_t sib = d.Byte();
		// Index 4 means no index, so ESP can't be scaled. SIB 88h splits into scale 2, index 1,
		// base 0, which is EAX + ECX * 4.
		const uint32_t index = (sib >> 3) & 7;
		offset = index == 4 ? 0 : Core_R32(index) << (sib >> 6);
		const uint32_t base = sib & 7;
		// Base 5 with mod 0 stands for a 32-bit displacement without EBP, and the segment stays
		// DS.
		if (base == 5 && d.mod == 0) {
			offset += d.Dword();
		} else {
			offset += Core_R32(base);
			// Only the base register picks SS; EBP used as the index leaves the default at DS.
			stack = base == 4 || base == 5;
		}
		offset += Displacement(d, true);
	} else if (d.rm == 5 && d.mod == 0) {
		offset = d.Dword();
	} else {
		offset = Core_R32(d.rm) + Displacement(d, true);
		stack = d.rm == 5;
	}
	// The offset is kept apart from the linear address because kFetchOffset hands it out without
	// any segment base.
	d.offset = offset;
	const uint32_t base = (d.prefixes & kOverride) ? d.override_base : SegBase(stack ? SEG_SS : SEG_DS);
	d.address = base + offset;
}

// ---- Stage 1: loads --------------------------------------------------------------------------

// The bit offset in a register moves a memory operand by whole words or dwords.
template <class T> void BitAddress(Decode& d) {
	// value2 keeps the whole bit offset; only the address is adjusted here. A register operand has
	// no address to move.
	d.value2 = d.G<T>();
	if (d.Register()) return;
	using S = typename Width<T>::S;
	const int32_t bit = static_cast<S>(d.value2);
	// The offset is signed and the shift rounds down: at word width bit -1 gives -1 >> 4 = -1, so
	// the address drops by 2; at dword width bit 35 gives 1, so it rises by 4. This must come
	// before the operand is read.
	d.address += static_cast<uint32_t>((bit >> (sizeof(T) == 2 ? 4 : 5)) * static_cast<int32_t>(sizeof(T)));
}

// Puts the operands where the operation expects them: usually the destination in value1, the
// source in value2 and a double-shift count in value3. Immediates are taken from the code stream
// here, after DecodeAddress has consumed any displacement. Returns kNext, or the result of the
// fault it raised.
int Fetch(Decode& d, uint32_t kind) {
	switch (kind) {
	case kFetchNone: break;
	case kFetchEbSigned: d.value1 = Sext8(d.ReadE<uint8_t>()); break;
	case kFetchEb: d.value1 = d.ReadE<uint8_t>(); break;
	case kFetchGb: d.value1 = d.G<uint8_t>(); break;
	case kFetchEbGb: d.value1 = d.ReadE<uint8_t>(); d.value2 = d.G<uint8_t>(); break;
	case kFetchGbEb: d.value1 = d.G<uint8_t>(); d.value2 = d.ReadE<uint8_t>(); break;
	case kFetchEwSigned: d.value1 = Sext16(d.ReadE<uint16_t>()); break;
	case kFetchEw: d.value1 = d.ReadE<uint16_t>(); break;
	case kFetchGw: d.value1 = d.G<uint16_t>(); break;
	case kFetchEwGw: d.value1 = d.ReadE<uint16_t>(); d.value2 = d.G<uint16_t>(); break;
	case kFetchGwEw: d.value1 = d.G<uint16_t>(); d.value2 = d.ReadE<uint16_t>(); break;
	case kFetchGwEwSigned: d.value2 = Sext16(d.G<uint16_t>()); d.value1 = Sext16(d.ReadE<uint16_t>()); break;
	case kFetchBitWord: BitAddress<uint16_t>(d); d.value1 = d.ReadE<uint16_t>(); break;
	case kFetchEd: d.value1 = d.ReadE<uint32_t>(); break;
	case kFetchGd: d.value1 = d.G<uint32_t>(); break;
	case kFetchEdGd: d.value1 = d.ReadE<uint32_t>(); d.value2 = d.G<uint32_t>(); break;
	case kFetchGdEd: d.value1 = d.G<uint32_t>(); d.value2 = d.ReadE<uint32_t>(); break;
	case kFetchGdEdImul: d.value2 = d.G<uint32_t>(); d.value1 = d.ReadE<uint32_t>(); break;
	case kFetchBitDword: BitAddress<uint32_t>(d); d.value1 = d.ReadE<uint32_t>(); break;
	case kFetchIbEb: d.value2 = d.Byte(); d.value1 = d.ReadE<uint8_t>(); break;
	case kFetchIbEw: d.value2 = d.Byte(); d.value1 = d.ReadE<uint16_t>(); break;
	case kFetchIbEd: d.value2 = d.Byte(); d.value1 = d.ReadE<uint32_t>(); break;
	case kFetchIwEw: d.value2 = d.Word(); d.value1 = d.ReadE<uint16_t>(); break;
	case kFetchIbSignedEw: d.value2 = d.ByteSigned(); d.value1 = d.ReadE<uint16_t>(); break;
	case kFetchIbSignedEwSigned: d.value2 = d.ByteSigned(); d.value1 = Sext16(d.ReadE<uint16_t>()); break;
	case kFetchIwSignedEwSigned: d.value2 = d.WordSigned(); d.value1 = Sext16(d.ReadE<uint16_t>()); break;
	case kFetchIbGwEw: d.value3 = d.Byte(); d.value2 = d.G<uint16_t>(); d.value1 = d.ReadE<uint16_t>(); break;
	case kFetchClGwEw: d.value3 = reg_cl; d.value2 = d.G<uint16_t>(); d.value1 = d.ReadE<uint16_t>(); break;
	case kFetchIdEd: d.value2 = d.Dword(); d.value1 = d.ReadE<uint32_t>(); break;
	case kFetchIbSignedEd: d.value2 = d.ByteSigned(); d.value1 = d.ReadE<uint32_t>(); break;
	case kFetchIbGdEd: d.value3 = d.Byte(); d.value2 = d.G<uint32_t>(); d.value1 = d.ReadE<uint32_t>(); break;
	case kFetchClGdEd: d.value3 = reg_cl; d.value2 = d.G<uint32_t>(); d.value1 = d.ReadE<uint32_t>(); break;
	case kFetchFarWord:
	case kFetchFarDword: {
		// A far pointer exists only in memory. The offset comes first and the selector right
		// behind it, at +2 or +4 by the offset's width.
		if (d.Register()) return InvalidOpcode();
		const bool wide = kind == kFetchFarDword;
		d.value1 = wide ? Rd<uint32_t>(d.address) : Rd<uint16_t>(d.address);
		d.value2 = Rd<uint16_t>(d.address + (wide ? 4 : 2));
		break;
	}
	case kFetchIb: d.value1 = d.Byte(); break;
	case kFetchIw: d.value1 = d.Word(); break;
	case kFetchId: d.value1 = d.Dword(); break;
	case kFetchSegment:
		// Six segment registers exist, 0 to 5; encodings 6 and 7 raise #UD.
		if (d.reg > 5) return InvalidOpcode();
		d.value1 = SegValue(d.reg) & 0xFFFF;
		break;
	case kFetchOffset:
		if (d.Register()) return InvalidOpcode();
		d.value1 = d.offset;
		break;
	case kFetchGroup:
	case kFetchGroupIb:
	case kFetchGroupCl:
	case kFetchGroupOne:
		// The shift count or immediate is set before the row's own fetch, which then has to leave
		// value2 alone.
		if (kind == kFetchGroupIb) d.value2 = d.Byte();
		if (kind == kFetchGroupCl) d.value2 = reg_cl;
		if (kind == kFetchGroupOne) d.value2 = 1;
		// For a group, op holds the group number and reg picks one of its eight rows: op 2 with
		// reg 5 reads row 21. The row replaces the whole entry, so Operate and Save follow it too.
		d.entry = FullCore_GroupTable[d.entry.op * 8u + d.reg];
		return Fetch(d, d.entry.extra);
	case kFetchPopWord: d.value1 = CPU_PopWord(); break;
	case kFetchPopDword: d.value1 = CPU_PopDword(); break;
	case kFetchRegisterForm: break;
	default: return InvalidOpcode();
	}
	return kNext;
}

// Splits the byte into mod, reg and rm: D8h gives 3, 3 and 0. Forcing mod to 3 has to precede the
// address decode, or displacement bytes would be consumed that the instruction doesn't have.
int LoadModRM(Decode& d) {
	d.modrm = static_cast<uint8_t>(d.Byte());
	d.mod = d.modrm >> 6;
	d.reg = (d.modrm >> 3) & 7;
	d.rm = d.modrm & 7;
	if (d.entry.extra == kFetchRegisterForm) d.mod = 3;  // CR and DR moves ignore the mod bits
	if (!d.Register()) DecodeAddress(d);
	return Fetch(d, d.entry.extra);
}

// A load of SS gives its cycle back, so the instruction after it (the load of SP) runs in
// the same slice: no interrupt can arrive on a half-switched stack.
int SegmentLoaded(uint32_t seg) {
	if (seg == SEG_SS) CPU_SliceCycles++;
	return kCoreDone;
}

// A failed pop raises the recorded exception; the cycle for SS is given back only after a
// successful load.
int PopSegment(uint32_t seg, bool use32) { return CPU_PopSegment(seg, use32) ? FaultPending() : SegmentLoaded(seg); }

// The flags word was loaded (POPF, IRET): the machine loop delivers a pending interrupt.
int FlagsLoaded(Decode& d, int normal, int exit) {
	// The flags word now holds the true values, so the pending lazy operation is dropped; a later
	// fill would overwrite them. The caller passes the pair of results that fits whether EIP has
	// already been set.
	CPU_LazyFlags.op = LF_NONE;
	if ((reg_flags & FLAG_IF) && PIC_PendingMask) {
		d.exit_value = 0;
		return exit;
	}
	return normal;
}

int Halt(Decode& d) {
	// Checked before any state changes, so the #GP leaves the processor running at the HLT itself.
	if (ProtectedAboveCpl0()) return Fault(13);
	FLAGS_Fill();
	// The halt is given the EIP behind HLT, and the Jumped result keeps CPU_FullCoreRun from
	// writing EIP again.
	CPU_EnterHalt(d.NextEIP());
	d.exit_value = 0;
	return kCoreExitJumped;
}

template <int OP, class T> int RunString(Decode& d) {
	// Port strings check permission for the full operand width before anything is transferred.
	if ((OP == kStrIns || OP == kStrOuts) && CPU_CheckIOPermission(reg_dx, sizeof(T))) return FaultPending();
	const StringPrefixes p = {d.Addr32(), (d.prefixes & kRep) != 0, d.rep_equal, d.DataBase(), true};
	// reg_eip still points at the first byte, prefixes included. Moving code_pos back there makes
	// NextEIP() return the same EIP, so kCoreDone leaves the instruction to be executed again.
	if (StringRun<OP, T>(p)) d.code_pos = SegBase(SEG_CS) + reg_eip;  // again in the next slice
	return kCoreDone;
}

// Turns the run-time width, 0, 1 or 2, into the byte, word or dword instantiation.
template <int OP> int StringWidth(Decode& d, uint32_t width) {
	if (width == 0) return RunString<OP, uint8_t>(d);
	if (width == 1) return RunString<OP, uint16_t>(d);
	return RunString<OP, uint32_t>(d);
}

int String(Decode& d) {
	const uint32_t type = d.entry.op;
	// String types come in threes, one per width, so each family constant must be a multiple of
	// three: type 7 is the word form (7 % 3 = 1) of the family at 6.
	switch (type - type % 3) {
	case kStrOuts: return StringWidth<kStrOuts>(d, type % 3);
	case kStrIns: return StringWidth<kStrIns>(d, type % 3);
	case kStrMovs: return StringWidth<kStrMovs>(d, type % 3);
	case kStrLods: return StringWidth<kStrLods>(d, type % 3);
	case kStrStos: return StringWidth<kStrStos>(d, type % 3);
	case kStrScas: return StringWidth<kStrScas>(d, type % 3);
	default: return StringWidth<kStrCmps>(d, type % 3);
	}
}

// The instruction-set parts without operands are shared with the normal core's handlers,
// which read no decode state of their own.
struct NoFetch {
	static constexpr bool kChains = false;  // the full core runs the next instruction itself
	// A placeholder: the calls below use only the result, and the real fetch position stays in
	// Decode.
	uint32_t pos = 0;
	CoreStep Ret(int result) const { return {result, pos}; }
};

// Either fills the values and returns kNext, or carries out the whole instruction and returns its
// final result. Handlers taken from the normal core are of the second sort.
int Load(Decode& d) {
	const FullCoreEntry e = d.entry;
	const bool use32 = d.Operand32();
	switch (e.load) {
	case kLoadModRM: return LoadModRM(d);
	case kLoadPopWordModRM:
	case kLoadPopDwordModRM:  // popped before the decode: an ESP-based address sees the new ESP
		d.value1 = e.load == kLoadPopDwordModRM ? CPU_PopDword() : CPU_PopWord();
		return LoadModRM(d);
	case kLoadIb: d.value1 = d.Byte(); return kNext;
	case kLoadIw: d.value1 = d.Word(); return kNext;
	case kLoadId:
	case kLoadIdRelative: d.value1 = d.Dword(); return kNext;
	case kLoadIbSigned: d.value1 = d.ByteSigned(); return kNext;
	case kLoadIwSigned: d.value1 = d.WordSigned(); return kNext;
	case kLoadFarPointer16:
	case kLoadFarPointer32:
		// The code stream holds the offset first, then the selector.
		d.value1 = e.load == kLoadFarPointer32 ? d.Dword() : d.Word();
		d.value2 = d.Word();
		return kNext;
	case kLoadMemoryOffset:
		// The address size, not the operand size, sets how many offset bytes follow the opcode.
		d.address = d.DataBase() + (d.Addr32() ? d.Dword() : d.Word());
		return kNext;
	case kLoadRegWord: d.value1 = Core_R16(e.extra); return kNext;
	case kLoadRegDword: d.value1 = Core_R32(e.extra); return kNext;
	case kLoadRegByteIb: d.value1 = ByteRegister(e.extra); d.value2 = d.Byte(); return kNext;
	case kLoadRegWordIw: d.value1 = Core_R16(e.extra); d.value2 = d.Word(); return kNext;
	case kLoadRegDwordId: d.value1 = Core_R32(e.extra); d.value2 = d.Dword(); return kNext;
	case kLoadPopWord: d.value1 = CPU_PopWord(); return kNext;
	case kLoadPopDword: d.value1 = CPU_PopDword(); return kNext;
	case kLoadSegment: d.value1 = SegValue(e.extra) & 0xFFFF; return kNext;
	case kLoadInto:
		// With OF clear the instruction is finished; otherwise vector 4 goes on to the operation
		// stage.
		if (!FLAGS_GetOF()) return kCoreDone;
		d.value1 = 4;
		return kNext;
	case kLoadExtra: d.value1 = e.extra; return kNext;
	case kLoadString: return String(d);
	case kLoadIret16:
	case kLoadIret32:
		// Pending flags are settled before the return replaces the flags word. CPU_InterruptReturn
		// sets EIP, hence the Jumped results.
		FLAGS_Fill();
		CPU_InterruptReturn(e.load == kLoadIret32, d.NextEIP());
		return FlagsLoaded(d, kCoreJumped, kCoreExitJumped);
	case kLoadPusha: return Op_Pusha<NoFetch, uint16_t>(NoFetch{}).result;
	case kLoadPushad: return Op_Pusha<NoFetch, uint32_t>(NoFetch{}).result;
	case kLoadPopa: return Op_Popa<NoFetch, uint16_t>(NoFetch{}).result;
	case kLoadPopad: return Op_Popa<NoFetch, uint32_t>(NoFetch{}).result;
	case kLoadPopSeg16: return PopSegment(e.extra, false);
	case kLoadPopSeg32: return PopSegment(e.extra, true);
	case kLoadDaa: return Op_DAA<NoFetch>(NoFetch{}).result;
	case kLoadDas: return Op_DAS<NoFetch>(NoFetch{}).result;
	case kLoadAaa: return Op_AAA<NoFetch>(NoFetch{}).result;
	case kLoadAas: return Op_AAS<NoFetch>(NoFetch{}).result;
	case kLoadCbw: return Op_ExtendAccumulator<NoFetch, uint16_t>(NoFetch{}).result;
	case kLoadCwde: return Op_ExtendAccumulator<NoFetch, uint32_t>(NoFetch{}).result;
	case kLoadCwd: return Op_ExtendIntoDX<NoFetch, uint16_t>(NoFetch{}).result;
	case kLoadCdq: return Op_ExtendIntoDX<NoFetch, uint32_t>(NoFetch{}).result;
	case kLoadSalc: return Op_SALC<NoFetch>(NoFetch{}).result;
	case kLoadXlat: {
		// With 16-bit addressing the sum wraps: BX = FFF0h and AL = 20h read offset 0010h.
		const uint32_t off = d.Addr32() ? reg_ebx + reg_al : ((reg_bx + reg_al) & 0xFFFF);
		reg_al = Rd<uint8_t>(d.DataBase() + off);
		return kCoreDone;
	}
	case kLoadCli: return Op_Cli<NoFetch>(NoFetch{}).result;
	case kLoadSti: return CPU_OpSTI() ? FaultPending() : kCoreDone;  // a pending interrupt waits for the slice end
	case kLoadStc: return Op_CarryFlag<NoFetch, 1>(NoFetch{}).result;
	case kLoadClc: return Op_CarryFlag<NoFetch, 0>(NoFetch{}).result;
	case kLoadCmc: return Op_CarryFlag<NoFetch, 2>(NoFetch{}).result;
	case kLoadCld: return Op_DirectionFlag<NoFetch, false>(NoFetch{}).result;
	case kLoadStd: return Op_DirectionFlag<NoFetch, true>(NoFetch{}).result;
	case kLoadNop:
	case kLoadWait: return kCoreDone;
	case kLoadEnter16:
	case kLoadEnter32: {
		// Read in separate statements because C++ leaves the evaluation order of call arguments
		// open, and the size word precedes the level byte.
		const uint32_t size = d.Word();
		const uint32_t level = d.Byte();
		CPU_OpENTER(e.load == kLoadEnter32, size, level);
		return kCoreDone;
	}
	case kLoadLeave16: return Op_Leave<NoFetch, uint16_t>(NoFetch{}).result;
	case kLoadLeave32: return Op_Leave<NoFetch, uint32_t>(NoFetch{}).result;
	case kLoadRetf16:
	case kLoadRetf32:
	case kLoadRetfImm16:
	case kLoadRetfImm32: {
		const bool imm = e.load == kLoadRetfImm16 || e.load == kLoadRetfImm32;
		// The release count must be read before NextEIP() is called, so that the EIP passed on
		// lies behind the immediate.
		const uint32_t release = imm ? d.Word() : 0;
		FLAGS_Fill();
		CPU_FarReturn(e.load == kLoadRetf32 || e.load == kLoadRetfImm32, release, d.NextEIP());
		return kCoreJumped;
	}
	case kLoadPopf:
		if (CPU_OpPOPF(use32)) return FaultPending();
		// EIP hasn't moved yet, so both outcomes are Done kinds and CPU_FullCoreRun advances it.
		return FlagsLoaded(d, kCoreDone, kCoreExitDone);
	case kLoadPushf: return use32 ? Op_Pushf<NoFetch, uint32_t>(NoFetch{}).result : Op_Pushf<NoFetch, uint16_t>(NoFetch{}).result;
	case kLoadSahf: return Op_Sahf<NoFetch>(NoFetch{}).result;
	case kLoadLahf: return Op_Lahf<NoFetch>(NoFetch{}).result;
	case kLoadCpuid: return Op_Cpuid<NoFetch>(NoFetch{}).result;
	case kLoadHlt: return Halt(d);
	case kLoadClts: return Op_Clts<NoFetch>(NoFetch{}).result;
	case kLoadCacheFlush: return Op_CacheFlush<NoFetch>(NoFetch{}).result;
	case kLoadInt1:
		// Interrupt delivery saves the flags word, so pending flags are written into it first.
		FLAGS_Fill();
		CPU_DeliverInterrupt(1, CPU_INT_SOFTWARE | CPU_INT_NO_IOPL_CHECK, d.NextEIP());
		return kCoreJumped;
	default: return InvalidOpcode();  // 0, 1 and the kinds no entry uses
	}
}

// (Stage 2, the operations: core_full_ops.h.)

// ---- Stage 3: saves --------------------------------------------------------------------------

int LoadFarPointer(Decode& d, bool use32) {
	// The segment is loaded first: if that faults, the general register keeps its old value.
	if (CPU_SetSegGeneral(d.segment, d.value2 & 0xFFFF)) return FaultPending();
	if (use32)
		d.G<uint32_t>() = d.value1;
	else
		d.G<uint16_t>() = static_cast<uint16_t>(d.value1);
	return kCoreDone;
}

int LoadSegmentRegister(Decode& d) {
	// CS can't be loaded this way, and encodings 6 and 7 name no segment register.
	if (d.reg == SEG_CS || d.reg > 5) return InvalidOpcode();
	return CPU_SetSegGeneral(d.reg, d.value1 & 0xFFFF) ? FaultPending() : SegmentLoaded(d.reg);
}

int Jump(Decode& d, bool use32) {
	// The displacement counts from the end of the instruction. With NextEIP() = 0102h and value1 =
	// FFFFFFFEh the target is 0100h; a 16-bit jump then drops the upper half.
	const uint32_t target = d.NextEIP() + d.value1;
	reg_eip = use32 ? target : (target & 0xFFFF);
	return kCoreJumped;
}

// Stores the outcome where the entry says. Results of kCoreDone leave EIP to the caller, while the
// jump kinds write it themselves.
int Save(Decode& d) {
	const uint32_t v1 = d.value1;
	switch (d.entry.save) {
	case kSaveNone: return kCoreDone;
	case kSaveConditionEb: d.WriteE<uint8_t>(d.condition ? 1 : 0); return kCoreDone;
	case kSaveEb: d.WriteE<uint8_t>(static_cast<uint8_t>(v1)); return kCoreDone;
	case kSaveGb: d.G<uint8_t>() = static_cast<uint8_t>(v1); return kCoreDone;
	case kSaveExchangeByte:
		// The register is written first, so when both operands name the same register value1 is
		// what remains. A memory address was fixed during the decode and doesn't change with the
		// register.
		d.G<uint8_t>() = static_cast<uint8_t>(d.value2);
		d.WriteE<uint8_t>(static_cast<uint8_t>(v1));
		return kCoreDone;
	case kSaveEw: d.WriteE<uint16_t>(static_cast<uint16_t>(v1)); return kCoreDone;
	case kSaveGw: d.G<uint16_t>() = static_cast<uint16_t>(v1); return kCoreDone;
	case kSaveExchangeWord:
		d.G<uint16_t>() = static_cast<uint16_t>(d.value2);
		d.WriteE<uint16_t>(static_cast<uint16_t>(v1));
		return kCoreDone;
	case kSaveEd: d.WriteE<uint32_t>(v1); return kCoreDone;
	case kSaveGd: d.G<uint32_t>() = v1; return kCoreDone;
	case kSaveExchangeDword:
		d.G<uint32_t>() = d.value2;
		d.WriteE<uint32_t>(v1);
		return kCoreDone;
	case kSaveSegmentValue:
		// A register destination receives all 32 bits, the upper half zero because the fetch
		// masked the selector; memory receives only a word.
		if (d.Register())
			RmReg<uint32_t>(d.modrm) = v1;
		else
			Wr<uint16_t>(d.address, static_cast<uint16_t>(v1));
		return kCoreDone;
	case kSaveRegByte: ByteRegister(d.entry.extra) = static_cast<uint8_t>(v1); return kCoreDone;
	case kSaveRegWord: Core_R16(d.entry.extra) = static_cast<uint16_t>(v1); return kCoreDone;
	case kSaveRegDword: Core_R32(d.entry.extra) = v1; return kCoreDone;
	case kSavePushWord: Push<uint16_t>(static_cast<uint16_t>(v1)); return kCoreDone;
	case kSavePushDword: Push<uint32_t>(v1); return kCoreDone;
	case kSavePushSelectorDword: PushSelector<uint32_t>(v1); return kCoreDone;
	case kSaveSegmentReg: return LoadSegmentRegister(d);
	case kSaveFarPointer16: return LoadFarPointer(d, false);
	case kSaveFarPointer32: return LoadFarPointer(d, true);
	case kSaveJump16: return Jump(d, false);
	case kSaveJumpIf16:
		// Taken or not, a 16-bit conditional jump leaves IP within the segment, as the other
		// cores do.
		if (!d.condition) d.value1 = 0;
		return Jump(d, false);
	case kSaveJump32: return Jump(d, true);
	// When not taken, kCoreDone makes the caller step EIP past the instruction.
	case kSaveJumpIf32: return d.condition ? Jump(d, true) : kCoreDone;
	// value1 is an absolute target here, not a displacement.
	case kSaveEIP: reg_eip = v1; return kCoreJumped;
	case kSaveReturnRelease: {
		// The return address is already in value1, so the release applies to the ESP after that
		// pop. Only bits inside the stack mask move: with mask FFFFh, 0012FFFEh plus 4 becomes
		// 00120002h.
		const uint32_t release = d.Word();
		const uint32_t mask = CPU_Sys.stack_mask;
		reg_esp = (reg_esp & ~mask) | ((reg_esp + release) & mask);
		reg_eip = v1;
		return kCoreJumped;
	}
	default: return kCoreDone;
	}
}

// ---- One instruction ----------------------------------------------------------------------------

// The prefixes change the decode and cost no cycle; false for any other entry.
bool Prefix(Decode& d) {
	// Size prefixes are judged against the code segment's default, not the current state, so a
	// repeated one has the same effect as a single one.
	const bool code32 = CPU_Sys.code32 != 0;
	switch (d.entry.load) {
	case kLoadEscape0F: d.index_base |= 0x100; return true;
	case kLoadSegPrefix:
		d.prefixes |= kOverride;
		// A later segment prefix overwrites an earlier one, so the last counts.
		d.override_base = SegBase(d.entry.extra);
		return true;
	case kLoadOperandSize: d.index_base = code32 ? 0 : 0x200; return true;
	case kLoadAddressSize: d.prefixes = (d.prefixes & ~kAddr32) | (code32 ? 0u : uint32_t{kAddr32}); return true;
	case kLoadRepe:
	case kLoadRepne:
		d.prefixes |= kRep;
		// The last repeat prefix decides which kind applies.
		d.rep_equal = d.entry.load == kLoadRepe;
		return true;
	case kLoadLock: return true;
	default: return false;
	}
}

int Execute(Decode& d) {
	const bool code32 = CPU_Sys.code32 != 0;
	// reg_eip isn't advanced while bytes are consumed; code_pos alone moves.
	d.code_pos = SegBase(SEG_CS) + reg_eip;
	d.page_start = d.code_pos & ~MEM_PAGE_MASK;
	// As in Rd, a base of zero means the page can't be read directly, so no room is granted for
	// direct reads.
	d.page_base = cpu_state.tlb.read_base[d.code_pos >> MEM_PAGE_SHIFT];
	d.page_room = d.page_base != 0 ? MEM_PAGE_SIZE : 0;
	d.index_base = code32 ? 0x200 : 0;
	d.prefixes = code32 ? uint32_t{kAddr32} : 0u;
	d.override_base = 0;
	d.rep_equal = false;
	d.value1 = d.value2 = d.value3 = 0;
	d.exit_value = 0;
	do {
		d.opcode = static_cast<uint8_t>(d.Byte());
		// Bit 100h of the index selects the two-byte opcodes and bit 200h the 32-bit operand
		// forms. In 16-bit code 66h 0Fh AFh goes from 0 to 200h to 300h and ends at entry 3AFh.
		d.entry = FullCore_OpcodeTable[(d.index_base + d.opcode) & 0x3FF];
	} while (Prefix(d));
	// From here a stage runs only if the one before it returned kNext.
	int result = Load(d);
	if (result != kNext) return result;
	result = Operate(d);
	if (result != kNext) return result;
	return Save(d);
}

}  // namespace

int CPU_FullCoreRun() {
	return CoreSliceLoop([]() {
		// Each instruction gets a fresh Decode, so no prefix or operand carries over to the next.
		Decode d;
		const int result = Execute(d);
		// Only the Done results need EIP moved; the Jumped ones, faults included, have already
		// left it where execution goes on.
		if (result == kCoreDone || result == kCoreExitDone) reg_eip = d.NextEIP();
		// This relies on both exit results ranking at or above kCoreExitDone. They hand exit_value
		// to the slice loop, 0 for a halt or a deliverable interrupt; other results give -1.
		return result >= kCoreExitDone ? d.exit_value : -1;
	});
}

// Nothing to prepare here, since the decode state is built anew for each instruction.
void CPU_FullCoreInit() {}

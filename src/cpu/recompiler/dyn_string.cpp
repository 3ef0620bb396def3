#include "cpu/recompiler/dyn_string.h"

#include "cpu/cpu_state.h"
#include "cpu/strings.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_mem_emit.h"
#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/dyn_support.h"

using namespace x64;

namespace {

constexpr uint32_t kAdd = 0, kCmp = 4, kOr = 7, kInc = 0, kDec = 1, kShl = 4;

// The value of a bulk exit (DynCore_StringExit): the string kind, 32-bit addressing, the
// source segment and the instruction's length.
constexpr uint32_t kBulkKindMask = 0x1F, kBulkAddr32 = 0x20, kBulkSegmentShift = 8,
                   kBulkLengthShift = 12;

DynCore_DecodeState& d = DynCore_Decode;

DynCore_RegEntry* Entry(uint32_t index) {
	return &DynCore_Regs[index];
}

// The address temporary = segment base + index at the address size (a 16-bit index is
// zero-extended, so the offset wraps within 64 KB).
void ElementAddress(X64Code& c, DynCore_RegEntry* base, DynCore_RegEntry* index) {
	DynCore_RegEntry* ea = Entry(DREG_EA);
	if (d.big_addr) {
		gen_load_address(c, ea, base, index, 0, 0);
	} else {
		gen_widen_word(c, false, ea, index);
		gen_dop_word(c, kAdd, true, ea, base);
	}
}

void ReadElement(X64Code& c, DynCore_RegEntry* value, uint32_t size) {
	DynCore_RegEntry* ea = Entry(DREG_EA);
	if (size == 0) {
		dyn_mem_readb(c, value, ea, false);
	} else {
		dyn_mem_readw(c, value, ea, size == 2);
	}
}

void WriteElement(X64Code& c, DynCore_RegEntry* value, uint32_t size) {
	DynCore_RegEntry* ea = Entry(DREG_EA);
	if (size == 0) {
		dyn_mem_writeb(c, value, ea, false);
	} else {
		dyn_mem_writew(c, value, ea, size == 2);
	}
}

// A repeated MOVS or STOS whose count and slice both exceed DYN_STRING_BULK_COUNT leaves the
// block for the run loop, which runs it through the normal core's string routine (bulk
// copies within pages). The slice is compared as it stands after the instruction's own
// cycle, which the routine expects. The bindings are those of the loop's start.
void BulkCheck(X64Code& c, uint32_t kind, DynCore_RegEntry* source, DynCore_RegEntry* ecx,
               const DynExitPlace& place) {
	gen_dop_word_imm(c, kCmp, d.big_addr, ecx, DYN_STRING_BULK_COUNT);
	const Patch short_count = gen_branch_near(c, BE);
	AluImm(c, AluOp::CMP, absolute(&CPU_SliceCycles), Size::D, DYN_STRING_BULK_COUNT);
	const Patch bulk = gen_branch_near(c, GE);
	const uint32_t length = d.code - d.op_start;
	const uint32_t segment = uint32_t(source - Entry(DREG_ES));
	const uint32_t value = kind | (d.big_addr ? kBulkAddr32 : 0) |
	                       segment << kBulkSegmentShift | length << kBulkLengthShift;
	dyn_add_exception_exit(DYN_EXIT_STRING_BULK, bulk, place.op_offset, value);
	gen_patch_near(c, short_count, c.pos());
}

// Binds an entry before the loop; with `changed` it is taken as changed from here on, so
// that the loop's end need not store it back every iteration.
void BindForLoop(X64Code& c, DynCore_RegEntry* e, bool changed) {
	dyn_alloc_reg(c, e, false);
	if (changed) e->flags |= DYNREG_CHANGED;
}

} // namespace

uint32_t dyn_string_kind(uint8_t opcode) {
	uint32_t op = 0;
	switch (opcode & 0xFE) {
	case 0xA4: op = DYN_STRING_MOVS; break;
	case 0xAC: op = DYN_STRING_LODS; break;
	case 0xAA: op = DYN_STRING_STOS; break;
	default: DynCore_BadOption("dyn_string op");
	}
	const uint32_t size = (opcode & 1) == 0 ? 0 : d.big_op ? 2 : 1;
	return 4 * op + size;
}

void dyn_string(X64Code& c, uint32_t kind) {
	const uint32_t op = kind >> 2;
	const uint32_t size = kind & 3;
	if (op < DYN_STRING_MOVS || op > DYN_STRING_STOS) DynCore_BadOption("dyn_string op");
	if (size == 3) DynCore_BadOption("dyn_string shift");
	const bool reads = op != DYN_STRING_STOS;
	const bool writes = op != DYN_STRING_LODS;
	const bool rep = d.rep != DYN_REP_NONE;
	const DynExitPlace place = dyn_exit_place();
	DynCore_RegEntry* value = op == DYN_STRING_MOVS ? Entry(DREG_TMPB) : Entry(DREG_EAX);
	DynCore_RegEntry* source = d.seg_prefix != nullptr ? d.seg_prefix : Entry(DREG_DS);
	DynCore_RegEntry* esi = Entry(DREG_ESI);
	DynCore_RegEntry* edi = Entry(DREG_EDI);
	DynCore_RegEntry* ecx = Entry(DREG_ECX);
	DynCore_RegEntry* step = Entry(DREG_TMPW);

	gen_flags_stash(c);
	if (rep) {
		// The block's instructions up to this one are charged now; the elements each cost a
		// cycle of their own, and the block's end charges only what follows.
		dyn_charge_cycles(c, d.instruction_count);
		dyn_retire_reg(c, Entry(DREG_CYCLES));
		d.instruction_count = 0;
	}
	gen_load_host(c, step, &CPU_Sys.direction_step, 4);
	if (size != 0) gen_shift_word_by_imm(c, kShl, true, step, uint8_t(size));

	if (reads) {
		BindForLoop(c, esi, rep);
		BindForLoop(c, source, false);
	}
	if (writes) {
		BindForLoop(c, edi, rep);
		BindForLoop(c, Entry(DREG_ES), false);
	}
	if (rep) BindForLoop(c, ecx, true);
	if (rep && writes) BulkCheck(c, kind, source, ecx, place);
	DynCore_RegSnapshot loop_state;
	dyn_take_snapshot(&loop_state);
	uint8_t* const loop_start = c.pos();
	Patch no_count{};
	if (rep) {
		gen_dop_word(c, kOr, d.big_addr, ecx, ecx);
		no_count = gen_branch_near(c, Z);
	}
	if (reads) {
		ElementAddress(c, source, esi);
		ReadElement(c, value, size);
	}
	if (writes) {
		ElementAddress(c, Entry(DREG_ES), edi);
		WriteElement(c, value, size);
	}
	dyn_retire_reg(c, Entry(DREG_EA));
	dyn_retire_reg(c, Entry(DREG_TMPB));
	if (reads) gen_dop_word(c, kAdd, d.big_addr, esi, step);
	if (writes) gen_dop_word(c, kAdd, d.big_addr, edi, step);
	if (rep) {
		// The bindings go back to the loop's start (moves only, the flags of the DEC stay),
		// so that both ways out and the way back meet the state recorded there.
		gen_sop_word(c, kDec, d.big_addr, ecx);
		dyn_sync_snapshot(c, &loop_state);
		dyn_restore_snapshot(&loop_state);
		const Patch counted_out = gen_branch_near(c, Z);
		// The first element is the instruction's own cycle; every other one costs one, paid
		// from what is left of the slice, and a spent slice leaves with EIP on the
		// instruction and the rest in ECX: the normal core's split.
		AluImm(c, AluOp::CMP, absolute(&CPU_SliceCycles), Size::D, 0);
		const Patch spent = gen_branch_near(c, LE);
		dyn_add_exception_exit(DYN_EXIT_STRING_SLICE, spent, place.op_offset, 0);
		gen_sop_var(c, kDec, &CPU_SliceCycles);
		gen_jump_to(c, loop_start);
		// Without elements the instruction costs nothing, unless its cycle was the
		// slice's last (as on the normal core).
		gen_patch_near(c, no_count, c.pos());
		AluImm(c, AluOp::CMP, absolute(&CPU_SliceCycles), Size::D, 1);
		const Patch last_cycle = gen_branch_short(c, L);
		gen_sop_var(c, kInc, &CPU_SliceCycles);
		gen_patch_short(c, last_cycle, c.pos());
		gen_patch_near(c, counted_out, c.pos());
		// The loop's fault checks raised the count to the one cycle they charge; the
		// instructions after it start from none.
		d.instruction_count = 0;
	}
	dyn_retire_reg(c, step);
}

bool DynCore_RunStringExit() {
	using namespace cpucore;
	const uint32_t value = DynCore_StringExit;
	const uint32_t kind = value & kBulkKindMask;
	const StringPrefixes p = {(value & kBulkAddr32) != 0, true, false,
	                          SegBase((value >> kBulkSegmentShift) & 7), false};
	bool again = false;
	switch (kind) {
	case 4 * DYN_STRING_MOVS + 0: again = StringRun<kStrMovs, uint8_t>(p); break;
	case 4 * DYN_STRING_MOVS + 1: again = StringRun<kStrMovs, uint16_t>(p); break;
	case 4 * DYN_STRING_MOVS + 2: again = StringRun<kStrMovs, uint32_t>(p); break;
	case 4 * DYN_STRING_STOS + 0: again = StringRun<kStrStos, uint8_t>(p); break;
	case 4 * DYN_STRING_STOS + 1: again = StringRun<kStrStos, uint16_t>(p); break;
	case 4 * DYN_STRING_STOS + 2: again = StringRun<kStrStos, uint32_t>(p); break;
	default: DynCore_BadOption("DynCore_RunStringExit");
	}
	if (again) return false;
	const uint32_t next = reg_eip + (value >> kBulkLengthShift);
	reg_eip = CPU_Sys.code32 ? next : next & 0xFFFF;
	return true;
}

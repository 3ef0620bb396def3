#include "cpu/recompiler/dyn_translate.h"

#include <array>
#include <cstddef>

#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_cache.h"
#include "cpu/recompiler/dyn_code_page.h"
#include "cpu/recompiler/dyn_control.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_fpu.h"
#include "cpu/recompiler/dyn_integer.h"
#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/dyn_shift.h"
#include "cpu/recompiler/dyn_stack.h"
#include "platform/memory.h"

using namespace x64;

namespace {

template <std::size_t N>
constexpr std::array<DynCore_Translator, N> HandOverTable() {
	std::array<DynCore_Translator, N> table{};
	for (DynCore_Translator& entry : table) entry = dyn_hand_over;
	return table;
}

DynCore_DecodeState& d = DynCore_Decode;
// The counter of the instruction being dispatched (the crossing guard's hand-over counts as 0).
uint32_t hand_over_index = 0;

// The block stores its record as the running block (records lie below 2^31, the field is a
// dword), starts with nothing bound and the flags in the slot, and returns status 1 through
// a slice exit when the slice is spent.
void Prologue(X64Code& c, CacheBlock* block) {
	AluImm(c, AluOp::MOV, state(int32_t(offsetof(CPU_StateBlock, dyn.running))), Size::D,
	       uint32_t(reinterpret_cast<uintptr_t>(block)));
	dyn_reset_host_regs();
	dyn_reset_entries();
	DynCore_FlagsLive = 0;
	DynCore_FlagsDiscardable = 0;
	DynCore_ExceptionExitCount = 0;
	dyn_check_slice_at_entry(c);
}

// Ends the block at the current instruction (the hand-over) or after it (the normal end):
// EIP moves there, the block's instructions are charged, everything goes home, the status
// is returned, and the out-of-line exits follow.
void EndBlock(X64Code& c, bool at_current, DynBlockExit status) {
	gen_flags_stash(c);
	const DynExitPlace place = dyn_exit_place();
	if (at_current) {
		dyn_eip_to_current(c, place);
	} else {
		dyn_eip_to_next(c, place);
	}
	dyn_charge_cycles(c, d.instruction_count);
	dyn_retire_all(c);
	gen_exit_status(c, uint32_t(status));
	dyn_finish_block(c);
}

bool RoomForInstruction(const X64Code& c) {
	return std::size_t(c.limit() - c.pos()) >= dyn_room_reserve() &&
	       dyn_exit_records_free() >= DYN_TRANSLATION_EXITS;
}

// MOV SS and POP SS hold off interrupts for one instruction as STI does: the instruction
// after them is translated into the same block.
bool ShadowsNext(uint8_t opcode) {
	return opcode == 0xFB || opcode == 0x17 || (opcode == 0x8E && d.modrm.reg == SEG_SS);
}

// Prefixes, then the dispatch. True when the instruction ended the block.
bool TranslateInstruction(X64Code& c, uint8_t& opcode) {
	uint8_t byte = dyn_fetch_byte();
	for (uint32_t prefixes = 0; dyn_decode_prefix(byte);) {
		if (++prefixes > DYN_MAX_PREFIXES) return dyn_hand_over(c, byte);
		byte = dyn_fetch_byte();
	}
	opcode = byte;
	hand_over_index = byte;
	if (byte != 0x0F) return DynCore_OneByteTable[byte](c, byte);
	const uint8_t second = dyn_fetch_byte();
	hand_over_index = 256 + second;
	return DynCore_TwoByteTable[second](c, second);
}

void DecodeLoop(X64Code& c, int32_t budget) {
	while (budget != 0 && RoomForInstruction(c)) {
		budget--;
		d.instruction_count++;
		dyn_decode_start_instruction();
		// An instruction near the page end whose next page can hold no translated code.
		hand_over_index = 0;
		if (!dyn_fetch_may_cross()) {
			dyn_hand_over(c, 0);
			return;
		}
		uint8_t opcode = 0;
		d.modrm = {};
		if (TranslateInstruction(c, opcode)) return;
		if (budget == 0 && ShadowsNext(opcode)) budget = 1;
	}
	EndBlock(c, false, DynBlockExit::Continue);
}

} // namespace

std::array<DynCore_Translator, 256> DynCore_OneByteTable = HandOverTable<256>();
std::array<DynCore_Translator, 256> DynCore_TwoByteTable = HandOverTable<256>();
std::array<DynCore_Translator, 8> DynCore_Group4Table = HandOverTable<8>();
std::array<DynCore_Translator, 8> DynCore_Group5Table = HandOverTable<8>();

namespace {

bool Group4(X64Code& c, uint8_t opcode) {
	dyn_fetch_modrm();
	return DynCore_Group4Table[d.modrm.reg](c, opcode);
}

bool Group5(X64Code& c, uint8_t opcode) {
	dyn_fetch_modrm();
	return DynCore_Group5Table[d.modrm.reg](c, opcode);
}

// The tables start as hand-overs (constant-initialised); each family then fills its rows
// before anything is translated.
bool InstallTranslators() {
	DynCore_OneByteTable[0xFE] = Group4;
	DynCore_OneByteTable[0xFF] = Group5;
	dyn_install_integer_translators();
	dyn_install_shift_translators();
	dyn_install_stack_translators();
	dyn_install_control_translators();
	dyn_install_fpu_translators();
	return true;
}

[[maybe_unused]] const bool translators_installed = InstallTranslators();

} // namespace

std::array<uint64_t, 512> DynCore_HandOverCounts{};

bool dyn_hand_over(X64Code& c, uint8_t) {
	DynCore_HandOverCounts[hand_over_index]++;
	EndBlock(c, true, DynBlockExit::RunInterpreter);
	return true;
}

std::size_t dyn_room_reserve() {
	// The final exit may need a PUSHFQ before its pieces.
	return DYN_TRANSLATION_MAX + DYN_TRANSLATION_EXITS * DYN_FAULT_EXIT_MAX +
	       dyn_pending_exits_size() + 1 + DYN_FINAL_EXIT_MAX;
}

CacheBlock* DynCore_TranslateBlock(CodePageHandler* code_page, uint32_t linear, int32_t budget) {
	CacheBlock* block = DynCache_OpenBlock();
	block->startOffset = uint16_t(linear & MEM_PAGE_MASK);
	block->mode = DynCore_CurrentMode();
	code_page->AddBlock(block);
	dyn_decode_start_block(linear, block, code_page);
	X64Code& c = DynCache_Writer();
	Prologue(c, block);
	DecodeLoop(c, budget);
	return dyn_decode_finish();
}

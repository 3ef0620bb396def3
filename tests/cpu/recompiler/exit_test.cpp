// Block exits through the trampoline on hand-built blocks in real mode: the entry cycle check,
// a host call whose fault check leaves through the out-of-line exit (the exception raised with
// EIP on the instruction, the slice charged, registers as at the check), the code-page
// marker's status 7, the string loop's slice exit, EIP arithmetic at both code sizes, the two
// flag transfers, and the worst-case sizes the room check counts on.
#include <gtest/gtest.h>

#include <functional>

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_call.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/x64_region.h"
#include "frame/support.h"
#include "platform/memory.h"

using namespace x64;

namespace {

DynCore_RegEntry* E(uint32_t i) {
	return &DynCore_Regs[i];
}

// A host call that can fault: records its argument, and with g_fault set records the
// pending exception and answers true.
bool g_fault;
uint32_t g_number;
uint32_t g_seen;
bool MayFault(uint32_t value) {
	g_seen = value;
	if (g_fault) CPU_Sys.exception = {g_number, 0};
	return g_fault;
}

uint32_t g_word_seen;
void SeeFlagsWord() {
	g_word_seen = reg_flags;
}
void SetFlagsWord() {
	reg_flags = 0x302 | FLAG_TF | FLAG_DF | FLAG_CF | FLAG_SF;
}

constexpr uint16_t CODE_SEG = 0x2000;
constexpr uint32_t START_EIP = 0x100;
constexpr uint16_t HANDLER_SEG = 0x3000;
constexpr uint16_t HANDLER_IP = 0x0040;

class Exits : public ::testing::Test {
protected:
	static void SetUpTestSuite() { MEM_Init(2); }

	void SetUp() override {
		ResetCpu();
		ASSERT_TRUE(DynRegion_Create(64 * 1024, 4096));
		dyn_init_regs();
		Fresh();
		DynCore_ExceptionExitCount = 0;
	}
	static void ResetCpu() {
		CPU_ResetState();
		CPU_Sys.exception = {};
		CPU_LazyFlags = {};
		SegSetReal(SEG_CS, CODE_SEG);
		SegSetReal(SEG_SS, 0x1000);
		reg_esp = 0x100;
		reg_eip = START_EIP;
		for (uint32_t v = 0; v < 32; v++) {
			MEM_WriteWord(v * 4, HANDLER_IP);
			MEM_WriteWord(v * 4 + 2, HANDLER_SEG);
		}
	}
	void TearDown() override {
		Fresh();
		DynCore_ExceptionExitCount = 0;
		DynRegion_Destroy();
	}
	static void Fresh() {
		dyn_reset_host_regs();
		dyn_reset_entries();
		DynCore_FlagsLive = 0;
		DynCore_FlagsDiscardable = 0;
	}

	// Emits a block at the start of the code buffer and runs it.
	uint32_t Run(const std::function<void(X64Code&)>& body) {
		const DynRegion* r = DynRegion_Get();
		X64Code c = DynRegion_Writer(r->code, r->code + r->code_size);
		Fresh();
		body(c);
		cpu_state.lazy.op = 0;
		return DynCore_EnterBlock(r->code);
	}
};

// Three 16-bit instructions: ADD AX,1 (3 bytes); a call that may fault on EBX (4 bytes), with
// its check; MOV ECX,0DEADh after it; then the regular end and the exits.
void FaultingBlock(X64Code& c, bool code32) {
	uint32_t cycles = 0;
	dyn_check_slice_at_entry(c);
	gen_dop_word_imm(c, 0, false, E(DREG_EAX), 1);
	cycles = 1;
	gen_dop_word_imm(c, 9, true, E(DREG_EBX), 0x4444);
	gen_dop_word_imm(c, 0, true, E(DREG_EBP), 0x10); // changed in R14 across the call
	cycles = 2;
	gen_call_function(c, &MayFault, dyn::Reg(E(DREG_EBX), dyn::d));
	dyn_fault_check(c, DynExitPlace{3, 7, &cycles, code32});
	gen_dop_word_imm(c, 9, true, E(DREG_ECX), 0xDEAD);
	gen_dop_word_imm(c, 0, true, E(DREG_EBP), 0x100);
	cycles = 3;
	DynExitPlace end{7, 11, &cycles, code32};
	dyn_eip_to_next(c, end);
	dyn_charge_cycles(c, cycles);
	dyn_retire_all(c);
	gen_exit_status(c, 0);
	dyn_emit_exception_exits(c, code32);
	EXPECT_EQ(DynCore_ExceptionExitCount, 0u);
}

} // namespace

TEST_F(Exits, RegularEndFaultExitAndCodePageMarker) {
	const uint32_t regs[4] = {0x1111FFFF, 0x22222222, 0x33333333, 0x44444444};
	auto Setup = [&] {
		ResetCpu();
		for (int i = 0; i < 4; i++) cpu_state.regs.gpr[i].dword = regs[i];
		reg_ebp = 0x5000;
		reg_flags = 0x202 | FLAG_CF | FLAG_ZF;
		CPU_SliceCycles = 100;
		g_seen = 0;
	};

	// No fault: the whole block runs, EIP past it, three instructions charged.
	Setup();
	g_fault = false;
	EXPECT_EQ(Run([](X64Code& c) { FaultingBlock(c, false); }), 0u);
	EXPECT_EQ(g_seen, 0x4444u);
	EXPECT_EQ(reg_eip, START_EIP + 11);
	EXPECT_EQ(CPU_SliceCycles, 97);
	EXPECT_EQ(reg_eax, 0x11110000u) << "16-bit ADD wraps in the low word";
	EXPECT_EQ(reg_ebx, 0x4444u);
	EXPECT_EQ(reg_ecx, 0xDEADu);
	EXPECT_EQ(reg_ebp, 0x5110u);
	EXPECT_EQ(reg_flags & FLAG_ARITH, FLAG_CF | FLAG_ZF);

	// A fault: EIP on the second instruction, two charged, EAX and EBX as at the check, ECX
	// untouched, and the exception delivered through the vector table.
	Setup();
	g_fault = true;
	g_number = 5;
	EXPECT_EQ(Run([](X64Code& c) { FaultingBlock(c, false); }), 0u);
	EXPECT_EQ(CPU_SliceCycles, 98);
	EXPECT_EQ(reg_eax, 0x11110000u);
	EXPECT_EQ(reg_ebx, 0x4444u);
	EXPECT_EQ(reg_ecx, regs[1]);
	EXPECT_EQ(reg_ebp, 0x5010u) << "changed in a kept register at the check: stored";
	EXPECT_EQ(SegValue(SEG_CS), HANDLER_SEG);
	EXPECT_EQ(reg_eip, HANDLER_IP);
	EXPECT_EQ(reg_sp, 0x100 - 6);
	uint32_t frame = SegBase(SEG_SS) + reg_sp;
	EXPECT_EQ(MEM_ReadWord(frame), START_EIP + 3) << "the return address is the instruction";
	EXPECT_EQ(MEM_ReadWord(frame + 2), CODE_SEG);
	EXPECT_EQ(MEM_ReadWord(frame + 4) & FLAG_ARITH, FLAG_CF | FLAG_ZF) << "the guest's flags";
	EXPECT_EQ(reg_flags & FLAG_ARITH, FLAG_CF | FLAG_ZF);

	// The code-page marker: status 7 with EIP on the writing instruction; the marker stays
	// for the run loop.
	Setup();
	g_number = CPU_CODE_PAGE_MARKER;
	EXPECT_EQ(Run([](X64Code& c) { FaultingBlock(c, false); }),
	          uint32_t(DynBlockExit::CodeOverwritten));
	EXPECT_EQ(reg_eip, START_EIP + 3);
	EXPECT_EQ(CPU_SliceCycles, 98);
	EXPECT_EQ(CPU_Sys.exception.number, CPU_CODE_PAGE_MARKER);
	EXPECT_EQ(SegValue(SEG_CS), CODE_SEG);
	EXPECT_EQ(reg_flags & FLAG_ARITH, FLAG_CF | FLAG_ZF);

	// A spent slice: the entry check returns 1 before anything runs or is stored.
	Setup();
	g_fault = false;
	CPU_SliceCycles = 0;
	EXPECT_EQ(Run([](X64Code& c) { FaultingBlock(c, true); }),
	          uint32_t(DynBlockExit::SliceSpent));
	EXPECT_EQ(g_seen, 0u);
	EXPECT_EQ(reg_eip, START_EIP);
	EXPECT_EQ(CPU_SliceCycles, 0);
	EXPECT_EQ(reg_eax, regs[0]);
	EXPECT_EQ(reg_ebp, 0x5000u);
	EXPECT_EQ(reg_flags, 0x202u | FLAG_CF | FLAG_ZF);
}

TEST_F(Exits, FirstInstructionFaultChargesOneAndKeepsTheEntryValues) {
	reg_eax = 0x12345678;
	CPU_SliceCycles = 10;
	g_fault = true;
	g_number = 0;
	EXPECT_EQ(Run([](X64Code& c) {
		uint32_t cycles = 0; // the first instruction: raised to 1 when recorded
		gen_call_function(c, &MayFault, dyn::Reg(E(DREG_EAX), dyn::d));
		dyn_fault_check(c, DynExitPlace{0, 4, &cycles, true});
		EXPECT_EQ(cycles, 1u);
		gen_dop_word_imm(c, 9, true, E(DREG_EAX), 0);
		dyn_retire_all(c);
		gen_exit_status(c, 0);
		dyn_emit_exception_exits(c, true);
	}), 0u);
	EXPECT_EQ(g_seen, 0x12345678u);
	EXPECT_EQ(reg_eax, 0x12345678u);
	EXPECT_EQ(CPU_SliceCycles, 9);
	EXPECT_EQ(MEM_ReadWord(SegBase(SEG_SS) + reg_sp), START_EIP);
	EXPECT_EQ(reg_eip, HANDLER_IP);
}

TEST_F(Exits, StringSliceExitResumesAtTheInstruction) {
	for (bool code32 : {false, true}) {
		SCOPED_TRACE(code32);
		ResetCpu();
		reg_eip = 0xFFFE;
		reg_esi = 0x10;
		CPU_SliceCycles = 0;
		EXPECT_EQ(Run([&](X64Code& c) {
			gen_dop_word_imm(c, 0, true, E(DREG_ESI), 4);
			AluImm(c, AluOp::CMP, state(int32_t(offsetof(CPU_StateBlock, slice_cycles))),
			       Size::D, 0);
			dyn_add_exception_exit(DYN_EXIT_STRING_SLICE, JccNear(c, LE), 5, 0);
			dyn_retire_all(c);
			gen_exit_status(c, 0);
			dyn_emit_exception_exits(c, code32);
		}), uint32_t(DynBlockExit::SliceSpent));
		EXPECT_EQ(reg_eip, code32 ? 0x10003u : 0x0003u) << "EIP added at the code size";
		EXPECT_EQ(reg_esi, 0x14u) << "changed at the check: stored";
	}
}

TEST_F(Exits, EipArithmeticAtBothCodeSizes) {
	for (bool code32 : {false, true}) {
		SCOPED_TRACE(code32);
		ResetCpu();
		reg_eip = 0xFFF0;
		reg_edx = 0xABCD0000;
		EXPECT_EQ(Run([&](X64Code& c) {
			uint32_t cycles = 2;
			DynExitPlace p{0x10, 0x14, &cycles, code32};
			dyn_next_eip_to_temp(c, p);
			gen_dop_word(c, 9, code32, E(DREG_EDX), E(DREG_TMPW));
			dyn_eip_with_return(c, p, E(DREG_ECX));
			dyn_retire_all(c);
			gen_exit_status(c, 0);
		}), 0u);
		EXPECT_EQ(reg_edx, code32 ? 0x10004u : 0xABCD0004u);
		EXPECT_EQ(reg_ecx, 0x10004u) << "the return address is a 32-bit sum";
		EXPECT_EQ(reg_eip, code32 ? 0x10000u : 0x0000u);
	}
}

TEST_F(Exits, FlagTransfers) {
	// The slot into the word: only bits 8D5h change.
	reg_flags = 0x202 | FLAG_DF | FLAG_OF | FLAG_AF;
	g_word_seen = 0;
	Run([](X64Code& c) {
		gen_flags_restore(c);
		MovImm(c, r8(RAX), 0x7F);
		AluImm(c, AluOp::ADD, r8(RAX), 0x81); // CF ZF AF PF, not OF
		gen_flags_stash(c);
		dyn_flags_host_to_word(c);
		gen_call_function(c, &SeeFlagsWord);
		gen_exit_status(c, 0);
	});
	EXPECT_EQ(g_word_seen, 0x202u | FLAG_DF | FLAG_CF | FLAG_ZF | FLAG_AF | FLAG_PF);

	// The word into the slot after a host function set TF and DF there: the host gets the
	// arithmetic flags only (TF would trap in host code, DF would reverse its strings).
	static uint32_t host_flags;
	host_flags = 0;
	reg_flags = 0x202;
	Run([](X64Code& c) {
		gen_call_function(c, &SetFlagsWord);
		dyn_flags_word_to_host(c);
		gen_flags_restore(c);
		gen_flags_stash(c);
		gen_save_flags(c, E(DREG_TMPW));
		Alu(c, AluOp::MOV, absolute(&host_flags), r32(E(DREG_TMPW)->genreg->reg));
		dyn_retire_all(c);
		gen_exit_status(c, 0);
	});
	EXPECT_EQ(host_flags & (FLAG_ARITH | FLAG_TF | FLAG_DF), FLAG_CF | FLAG_SF);
	EXPECT_EQ(reg_flags, 0x302u | FLAG_TF | FLAG_DF | FLAG_CF | FLAG_SF);
	// Neither may run with the flags live.
	const DynRegion* r = DynRegion_Get();
	X64Code c = DynRegion_Writer(r->code, r->code + r->code_size);
	DynCore_FlagsLive = 1;
	EXPECT_THROW(dyn_flags_word_to_host(c), FatalErrorException);
	EXPECT_THROW(dyn_flags_host_to_word(c), FatalErrorException);
	uint32_t cycles = 1;
	EXPECT_THROW(dyn_fault_check(c, DynExitPlace{0, 1, &cycles, true}), FatalErrorException);
}

TEST_F(Exits, WorstCaseSizesAndTheBoundedTable) {
	const DynRegion* r = DynRegion_Get();
	// Every host register bound to a changed value (guest registers in the kept ones,
	// temporaries with absolute homes in RAX-RDX), for the exits that store them.
	auto Fill = [](X64Code& c, bool temps_low) {
		Fresh();
		const uint32_t kept[4] = {DREG_EBX, DREG_EBP, DREG_ESI, DREG_EDI};
		const uint32_t low_guest[3] = {DREG_EAX, DREG_ECX, DREG_EDX};
		const uint32_t low_temp[3] = {DREG_TMPB, DREG_SHIFT, DREG_EA};
		for (int i = 0; i < 3; i++) {
			uint32_t e = temps_low ? low_temp[i] : low_guest[i];
			dyn_pin_reg(c, &DynCore_HostRegs[i], E(e));
			E(e)->flags |= DYNREG_CHANGED;
		}
		for (int i = 0; i < 4; i++) {
			dyn_pin_reg(c, &DynCore_HostRegs[3 + i], E(kept[i]));
			E(kept[i])->flags |= DYNREG_CHANGED;
		}
	};
	bool saved = CheckDirectionAtCalls;
	CheckDirectionAtCalls = true; // the debug build's larger calls
	for (bool temps_low : {false, true}) {
		for (bool code32 : {false, true}) {
			SCOPED_TRACE(temps_low * 2 + code32);
			X64Code c = DynRegion_Writer(r->code, r->code + r->code_size);
			uint32_t cycles = 3;
			DynExitPlace p{0x7FFF, 0x8000, &cycles, code32};
			Fill(c, temps_low);
			uint8_t* at = c.pos();
			dyn_fault_check(c, p);
			EXPECT_LE(std::size_t(c.pos() - at), DYN_FAULT_CHECK_MAX);
			Fill(c, temps_low);
			Patch string_check = JccNear(c, LE);
			dyn_add_exception_exit(DYN_EXIT_STRING_SLICE, string_check, 0x7FFF, 0);
			EXPECT_EQ(dyn_exit_records_free(), DYN_EXCEPTION_EXITS - 2);
			EXPECT_EQ(dyn_pending_exits_size(), DYN_FAULT_EXIT_MAX + DYN_STRING_EXIT_MAX);
			at = c.pos();
			dyn_emit_exception_exits(c, code32);
			EXPECT_LE(std::size_t(c.pos() - at), DYN_FAULT_EXIT_MAX + DYN_STRING_EXIT_MAX);
			// The bulk string exit, with the value it leaves for the run loop.
			Fill(c, temps_low);
			dyn_add_exception_exit(DYN_EXIT_STRING_BULK, JccNear(c, GE), 0x7FFF, 0xFFFFFFFF);
			EXPECT_EQ(dyn_pending_exits_size(), DYN_STRING_BULK_EXIT_MAX);
			at = c.pos();
			dyn_emit_exception_exits(c, code32);
			EXPECT_LE(std::size_t(c.pos() - at), DYN_STRING_BULK_EXIT_MAX);

			// A regular end with everything changed and no register free.
			Fill(c, temps_low);
			at = c.pos();
			dyn_eip_to_next(c, p);
			EXPECT_LE(std::size_t(c.pos() - at), DYN_EIP_UPDATE_MAX);
			uint8_t* charge = c.pos();
			dyn_charge_cycles(c, cycles);
			EXPECT_LE(std::size_t(c.pos() - charge), DYN_CHARGE_CYCLES_MAX);
			uint8_t* retire = c.pos();
			dyn_retire_all(c);
			EXPECT_LE(std::size_t(c.pos() - retire), DYN_RETIRE_ALL_MAX);
			uint8_t* ret = c.pos();
			gen_return_fast(c, 7, false);
			EXPECT_LE(std::size_t(c.pos() - ret), DYN_RETURN_MAX);
			EXPECT_LE(std::size_t(c.pos() - at), DYN_FINAL_EXIT_MAX);
		}
	}
	CheckDirectionAtCalls = saved;
	// The slice exit.
	X64Code c = DynRegion_Writer(r->code, r->code + r->code_size);
	Fresh();
	dyn_check_slice_at_entry(c);
	uint8_t* at = c.pos();
	dyn_emit_exception_exits(c, true);
	EXPECT_LE(std::size_t(c.pos() - at), DYN_SLICE_EXIT_MAX);
	// A full table is an internal error, not a write past it.
	Fresh();
	for (uint32_t i = 0; i < DYN_EXCEPTION_EXITS; i++) dyn_add_exception_exit(99, JccNear(c, NZ), 0, 0);
	EXPECT_EQ(dyn_exit_records_free(), 0u);
	EXPECT_THROW(dyn_add_exception_exit(99, JccNear(c, NZ), 0, 0), FatalErrorException);
	uint8_t* before = c.pos();
	dyn_emit_exception_exits(c, true); // unknown kinds: only the patch
	EXPECT_EQ(c.pos(), before);
	EXPECT_EQ(DynCore_ExceptionExitCount, 0u);
}

TEST_F(Exits, TheFaultCheckOfTheDecodedInstruction) {
	// The memory emitters' form takes its place from the decode state.
	for (bool code32 : {false, true}) {
		SCOPED_TRACE(code32);
		Fresh();
		CPU_Sys.code32 = code32;
		DynCore_Decode.code_start = 0x2FFF0;
		DynCore_Decode.op_start = 0x2FFF0 + 0x12345 % 0x10000 + (code32 ? 0x10000 : 0);
		DynCore_Decode.code = DynCore_Decode.op_start + 3;
		DynCore_Decode.instruction_count = 0;
		DynExitPlace p = dyn_exit_place();
		EXPECT_EQ(p.code_offset, p.op_offset + 3);
		EXPECT_EQ(p.code32, code32);
		const DynRegion* r = DynRegion_Get();
		X64Code c = DynRegion_Writer(r->code, r->code + r->code_size);
		dyn_fault_check(c);
		ASSERT_EQ(DynCore_ExceptionExitCount, 1u);
		EXPECT_EQ(DynCore_ExceptionExits[0].kind, uint32_t(DYN_EXIT_FAULT));
		EXPECT_EQ(DynCore_ExceptionExits[0].eip_offset, code32 ? 0x12345u : 0x2345u)
		    << "16-bit code keeps the low half only";
		EXPECT_EQ(DynCore_ExceptionExits[0].cycles, 1u);
		EXPECT_EQ(DynCore_Decode.instruction_count, 1u) << "raised to 1 and stored back";
		DynCore_ExceptionExitCount = 0;
	}
	CPU_Sys.code32 = 0;
}

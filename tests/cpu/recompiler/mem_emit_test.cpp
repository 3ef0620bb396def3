// The guest memory and stack emitters in hand-built blocks run through the trampoline: pushes
// and pops at the 16-bit stack's wrap, pops into ESP, byte parts, and a refused push that
// leaves through its fault exit with ESP and memory as they were.
#include <gtest/gtest.h>

#include <functional>

#include "cpu/cpu_state.h"
#include "cpu/paging.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/x64_region.h"
#include "cpu/recompiler/dyn_mem_emit.h"
#include "platform/memory.h"
#include "cache_fixture.h"

using namespace x64;

namespace {

// Refuses every checked write as a write into the running block's code would be refused, so
// that the fault exit returns without delivering anything.
class FaultingPage : public PageHandler {
public:
	FaultingPage() : PageHandler(0) {}
	bool Refuse() {
		CPU_Sys.exception = {CPU_CODE_PAGE_MARKER, 0};
		return true;
	}
	bool WriteWordChecked(uint32_t, uint16_t) override { return Refuse(); }
	bool WriteDwordChecked(uint32_t, uint32_t) override { return Refuse(); }
	bool WriteByteChecked(uint32_t, uint8_t) override { return Refuse(); }
};

DynCore_RegEntry* E(uint32_t i) {
	return &DynCore_Regs[i];
}

class MemEmit : public CacheFixture {
protected:
	FaultingPage faulting;

	void SetUp() override {
		CacheFixture::SetUp();
		dyn_init_regs();
		cpu_state.sys.code32 = 0;
		Stack16();
	}
	void TearDown() override {
		CacheFixture::TearDown();
	}
	static void Stack16() {
		cpu_state.sys.stack_mask = 0xFFFF;
		cpu_state.sys.stack_mask_inverse = 0xFFFF0000;
	}
	static void Stack32() {
		cpu_state.sys.stack_mask = 0xFFFFFFFF;
		cpu_state.sys.stack_mask_inverse = 0;
	}

	// Emits body as a block's first instruction with the given operand size, retires, exits
	// with 0; the fault exits follow.
	uint32_t Run(bool big_op, const std::function<void(X64Code&)>& body) {
		CacheBlock* block = DynCache_OpenBlock();
		X64Code& c = DynCache_Writer();
		dyn_reset_host_regs();
		dyn_reset_entries();
		DynCore_FlagsLive = 0;
		DynCore_Decode.code_start = DynCore_Decode.code = 0;
		DynCore_Decode.instruction_count = 1;
		dyn_decode_start_instruction();
		DynCore_Decode.big_op = big_op;
		body(c);
		dyn_retire_all(c);
		gen_exit_status(c, 0);
		dyn_emit_exception_exits(c, false);
		DynCache_CloseBlock();
		cpu_state.lazy.op = 0;
		return DynCore_EnterBlock(block->hostCode);
	}
};

} // namespace

TEST_F(MemEmit, PushesMaskTheStackPointer) {
	struct Case {
		bool stack32, big_op, checked;
		uint32_t esp, want_esp, at; // at: offset from the SS base of the write
	} cases[] = {
	    // SP 0 with a 16-bit push: SS:FFFEh, ESP's upper half kept.
	    {false, false, true, 0x12340000, 0x1234FFFE, 0xFFFE},
	    {false, false, false, 0x12340000, 0x1234FFFE, 0xFFFE},
	    // A dword push on a 16-bit stack wraps the same way.
	    {false, true, true, 0xABCD0002, 0xABCDFFFE, 0xFFFE},
	    {false, true, false, 0xABCD0000, 0xABCDFFFC, 0xFFFC},
	    // A 32-bit stack uses the whole ESP.
	    {true, true, true, 0x00011000, 0x00010FFC, 0x10FFC},
	    {true, false, false, 0x00011000, 0x00010FFE, 0x10FFE},
	};
	const uint32_t ss = 0x100000;
	for (const Case& k : cases) {
		SCOPED_TRACE(::testing::Message() << std::hex << "esp " << k.esp << " stack32 "
		                                  << k.stack32 << " dword " << k.big_op << " checked " << k.checked);
		k.stack32 ? Stack32() : Stack16();
		cpu_state.segs.slot[SEG_SS].base = ss;
		reg_esp = k.esp;
		reg_eax = 0xAABBCCDD;
		MEM_PhysWriteDword(ss + k.at, 0x11111111);
		MEM_PhysWriteDword(ss + k.at + 4, 0x22222222);
		EXPECT_EQ(Run(k.big_op, [&](X64Code& c) {
			          k.checked ? dyn_stack_push(c, E(DREG_EAX)) : dyn_stack_push_nocheck(c, E(DREG_EAX));
		          }),
		          0u);
		EXPECT_EQ(reg_esp, k.want_esp) << std::hex << reg_esp;
		EXPECT_EQ(MEM_PhysReadDword(ss + k.at), k.big_op ? 0xAABBCCDDu : 0x1111CCDDu);
		EXPECT_EQ(MEM_PhysReadDword(ss + k.at + 4), 0x22222222u);
		EXPECT_EQ(reg_eax, 0xAABBCCDDu);
	}
}

TEST_F(MemEmit, PushOfEspPushesTheOldValue) {
	cpu_state.segs.slot[SEG_SS].base = 0x20000;
	reg_esp = 0x00050010;
	EXPECT_EQ(Run(false, [](X64Code& c) { dyn_stack_push(c, E(DREG_ESP)); }), 0u);
	EXPECT_EQ(reg_esp, 0x0005000Eu);
	EXPECT_EQ(MEM_PhysReadWord(0x2000E), 0x0010u);
}

TEST_F(MemEmit, AFaultingPushLeavesEspAndMemoryAlone) {
	// The stack page refuses checked writes (the unchecked push has no fault to report).
	const uint32_t ss = 0x200000;
	uint32_t page = (ss + 0xFFFE) >> 12;
	cpu_state.tlb.read_base[page] = cpu_state.tlb.write_base[page] = 0;
	cpu_state.tlb.read_handler[page] = cpu_state.tlb.write_handler[page] = &faulting;
	cpu_state.segs.slot[SEG_SS].base = ss;
	for (bool dword : {false, true}) {
		reg_esp = 0x77770000;
		reg_ebx = 0x12345678;
		reg_eip = 0x100;
		CPU_SliceCycles = 10;
		MEM_PhysWriteDword(ss + 0xFFFC, 0xA5A5A5A5);
		EXPECT_EQ(Run(dword, [](X64Code& c) { dyn_stack_push(c, E(DREG_EBX)); }),
		          uint32_t(DynBlockExit::CodeOverwritten));
		EXPECT_EQ(reg_esp, 0x77770000u);
		EXPECT_EQ(reg_eip, 0x100u) << "on the pushing instruction";
		EXPECT_EQ(CPU_SliceCycles, 9);
		EXPECT_EQ(MEM_PhysReadDword(ss + 0xFFFC), 0xA5A5A5A5u);
		EXPECT_EQ(reg_ebx, 0x12345678u);
	}
}

TEST_F(MemEmit, PopsIntoRegistersAndIntoEsp) {
	struct Case {
		uint32_t dest;
		bool stack32, big_op, checked;
		uint32_t esp, want_dest, want_esp;
	} cases[] = {
	    // The popped word lands in the low half; SP wraps from FFFEh to 0.
	    {DREG_EBX, false, false, true, 0x5555FFFE, 0x9999BEEF, 0x55550000},
	    {DREG_EBX, false, false, false, 0x5555FFFE, 0x9999BEEF, 0x55550000},
	    {DREG_EBX, false, true, true, 0x5555FFFC, 0xDEADBEEF, 0x55550000},
	    {DREG_EBX, true, true, false, 0x0001FFFC, 0xDEADBEEF, 0x00020000},
	    // Into ESP: the popped value, nothing added.
	    {DREG_ESP, false, false, true, 0x5555FFFE, 0x5555BEEF, 0x5555BEEF},
	    {DREG_ESP, false, false, false, 0x5555FFFE, 0x5555BEEF, 0x5555BEEF},
	    {DREG_ESP, true, true, true, 0x0001FFFC, 0xDEADBEEF, 0xDEADBEEF},
	    {DREG_ESP, true, true, false, 0x0001FFFC, 0xDEADBEEF, 0xDEADBEEF},
	    // Into EIP's entry.
	    {DREG_EIP, false, false, false, 0x0000FFFE, 0x0000BEEF, 0x00000000},
	};
	const uint32_t ss = 0x100000;
	for (const Case& k : cases) {
		SCOPED_TRACE(::testing::Message() << std::hex << "dest " << k.dest << " esp " << k.esp
		                                  << " dword " << k.big_op << " checked " << k.checked);
		k.stack32 ? Stack32() : Stack16();
		cpu_state.segs.slot[SEG_SS].base = ss;
		uint32_t top = ss + (k.esp & cpu_state.sys.stack_mask);
		MEM_PhysWriteDword(top, 0xDEADBEEF);
		reg_esp = k.esp;
		reg_ebx = 0x99990000;
		reg_eip = 0;
		EXPECT_EQ(Run(k.big_op, [&](X64Code& c) { dyn_stack_pop(c, E(k.dest), k.checked); }), 0u);
		uint32_t got = k.dest == DREG_EBX ? reg_ebx : k.dest == DREG_ESP ? reg_esp : reg_eip;
		EXPECT_EQ(got, k.want_dest) << std::hex << got;
		EXPECT_EQ(reg_esp, k.want_esp) << std::hex << reg_esp;
	}
}

TEST_F(MemEmit, ReadsAndWritesTouchOnlyTheirPart) {
	const uint32_t at = 0x40000;
	MEM_PhysWriteDword(at, 0x88776699);
	struct Case {
		const char* name;
		std::function<void(X64Code&)> body;
		uint32_t want_eax;
		uint32_t want_memory;
	} cases[] = {
	    {"byte read into AH", [](X64Code& c) { dyn_mem_readb(c, E(DREG_EAX), E(DREG_EA), true); },
	     0x11229944, 0x88776699},
	    {"byte read into AL", [](X64Code& c) { dyn_mem_readb(c, E(DREG_EAX), E(DREG_EA), false); },
	     0x11223399, 0x88776699},
	    {"word read", [](X64Code& c) { dyn_mem_readw(c, E(DREG_EAX), E(DREG_EA), false); },
	     0x11226699, 0x88776699},
	    {"dword read", [](X64Code& c) { dyn_mem_readw_last(c, E(DREG_EAX), E(DREG_EA), true); },
	     0x88776699, 0x88776699},
	    {"byte write of AH", [](X64Code& c) { dyn_mem_writeb(c, E(DREG_EAX), E(DREG_EA), true); },
	     0x11223344, 0x88776633},
	    {"byte write of AL", [](X64Code& c) { dyn_mem_writeb_last(c, E(DREG_EAX), E(DREG_EA), false); },
	     0x11223344, 0x88776644},
	    {"word write", [](X64Code& c) { dyn_mem_writew(c, E(DREG_EAX), E(DREG_EA), false); },
	     0x11223344, 0x88773344},
	    {"dword write", [](X64Code& c) { dyn_mem_writew(c, E(DREG_EAX), E(DREG_EA), true); },
	     0x11223344, 0x11223344},
	    // EAX changed in RAX, which the call clobbers: stored first, passed from a kept register.
	    {"dword write of a changed EAX",
	     [](X64Code& c) {
		     gen_dop_word_imm(c, 0, true, E(DREG_EAX), 0x10);
		     dyn_mem_writew(c, E(DREG_EAX), E(DREG_EA), true);
		     gen_dop_word_imm(c, 0, true, E(DREG_EAX), 0x01);
	     },
	     0x11223355, 0x11223354},
	    {"byte read into a changed AH",
	     [](X64Code& c) {
		     gen_dop_byte_imm(c, 0, E(DREG_EAX), 0, 0x01);
		     dyn_mem_readb(c, E(DREG_EAX), E(DREG_EA), true);
	     },
	     0x11229945, 0x88776699},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.name);
		MEM_PhysWriteDword(at, 0x88776699);
		reg_eax = 0x11223344;
		EXPECT_EQ(Run(false, [&](X64Code& c) {
			          gen_load_address(c, E(DREG_EA), nullptr, nullptr, 0, int32_t(at));
			          k.body(c);
		          }),
		          0u);
		EXPECT_EQ(reg_eax, k.want_eax) << std::hex << reg_eax;
		EXPECT_EQ(MEM_PhysReadDword(at), k.want_memory) << std::hex << MEM_PhysReadDword(at);
	}
}

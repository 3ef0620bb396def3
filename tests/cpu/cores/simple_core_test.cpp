// The simple core gives the normal core's state after every slice, on plain memory and on
// the pages it must not read directly (the A20 wrap, memory without host pointers, beyond
// memory); its hand-overs to the normal core and back.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/paging.h"
#include "cpu/testbed/testbed.h"
#include "platform/a20.h"
#include "platform/memory.h"

namespace {

std::vector<uint8_t> GuestBytes() {
	std::ifstream in(SIMPLE_GUEST_BIN, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Registers, flags, segments and a checksum of the memory the programs use (vectors, code,
// data and stack below 30000h).
std::string Snapshot() {
	uint64_t sum = 0;
	for (uint32_t a = 0; a < 0x30000; a += 4)
		sum = sum * 31 + MEM_PhysReadDword(a);
	return TESTBED_RegisterLine() + " mem=" + std::to_string(sum);
}

// Runs the set-up machine on one core, one decoder call per slice, and records the state
// after each.
std::vector<std::string> RunSlices(const std::function<void()>& setup, CPU_DecoderFn core,
                                   int slices, int32_t slice) {
	setup();
	CPU_Decoder = core;
	std::vector<std::string> states;
	for (int i = 0; i < slices; i++) {
		const TestbedRun run = TESTBED_Run(static_cast<uint64_t>(slice), slice);
		EXPECT_NE(run.result, TESTBED_Fatal) << run.fatal_message;
		states.push_back(Snapshot());
		if (run.result == TESTBED_Halted) break;
	}
	return states;
}

void ExpectSameAsNormal(const std::function<void()>& setup, int slices, int32_t slice) {
	const std::vector<std::string> normal = RunSlices(setup, CPU_NormalCoreRun, slices, slice);
	const std::vector<std::string> simple = RunSlices(setup, CPU_SimpleCoreRun, slices, slice);
	ASSERT_EQ(normal.size(), simple.size());
	for (size_t i = 0; i < normal.size(); i++) {
		SCOPED_TRACE("slice " + std::to_string(i));
		EXPECT_EQ(simple[i], normal[i]);
	}
}

void LoadGuest() {
	TESTBED_Reset(16);
	ASSERT_TRUE(TESTBED_LoadBytes(0x10000, GuestBytes()));
	TESTBED_SetEntry(0x1000, 0);
	SegSetReal(SEG_DS, 0x1000);
	SegSetReal(SEG_SS, 0x2000);
	reg_esp = 0x1000;
}

TEST(SimpleCore, GivesTheNormalCoresStateAfterEverySlice) {
	for (int32_t slice : {1, 7, 1000}) {
		SCOPED_TRACE("slice size " + std::to_string(slice));
		ExpectSameAsNormal(LoadGuest, 2000, slice);
	}
	LoadGuest();
	CPU_Decoder = CPU_SimpleCoreRun;
	ASSERT_EQ(TESTBED_Run(100000, 100).result, TESTBED_Halted);
	EXPECT_EQ(reg_bl, 0x42);  // the patched immediate
}

// A page whose bytes only a handler gives: no host pointer.
class HandlerOnlyPage final : public PageHandler {
public:
	HandlerOnlyPage() : PageHandler(PAGE_NoCode) {}
	uint8_t ReadByte(uint32_t address) override {
		static const uint8_t kCode[] = {0xB0, 0x5A, 0x40, 0xF4};  // mov al,5Ah; inc ax; hlt
		const uint32_t offset = address & MEM_PAGE_MASK;
		return offset < sizeof(kCode) ? kCode[offset] : 0x90;
	}
};
HandlerOnlyPage handler_only_page;

struct PlaceCase {
	const char* name;
	std::function<void()> setup;
};

TEST(SimpleCore, PagesItMustNotReadDirectlyGoThroughThePagedReader) {
	const PlaceCase cases[] = {
		{"A20 wrap at FFFF:0010",
		 [] {
			 TESTBED_Reset(16);  // A20 off
			 ASSERT_TRUE(TESTBED_LoadBytes(0x0, {0xB0, 0x77, 0x43, 0xF4}));  // mov al,77h; inc bx; hlt
			 ASSERT_TRUE(TESTBED_LoadBytes(0x100000, {0xB0, 0x11, 0xF4}));
			 TESTBED_SetEntry(0xFFFF, 0x0010);
		 }},
		{"a video window without host pointers",
		 [] {
			 TESTBED_Reset(16);
			 MEM_MapPagesToHandler(0xA0, 1, &handler_only_page);
			 PAGING_ResetTLB();
			 ASSERT_TRUE(TESTBED_LoadBytes(0xA0000, {0xB0, 0x11, 0xF4}));
			 TESTBED_SetEntry(0xA000, 0);
		 }},
		{"beyond memory",
		 [] {
			 TESTBED_Reset(1);
			 MEM_SetA20(true);
			 TESTBED_SetEntry(0xFFFF, 0x0010);
		 }},
	};
	for (const PlaceCase& c : cases) {
		SCOPED_TRACE(c.name);
		testing::internal::CaptureStdout();  // the illegal reads beyond memory are logged
		ExpectSameAsNormal(c.setup, 50, 5);
		testing::internal::GetCapturedStdout();
	}
	cases[0].setup();
	CPU_Decoder = CPU_SimpleCoreRun;
	ASSERT_EQ(TESTBED_Run(100, 10).result, TESTBED_Halted);
	EXPECT_EQ(reg_al, 0x77);
	cases[1].setup();
	CPU_Decoder = CPU_SimpleCoreRun;
	ASSERT_EQ(TESTBED_Run(100, 10).result, TESTBED_Halted);
	EXPECT_EQ(reg_ax, 0x5B);
}

TEST(SimpleCore, PagingHandsTheMachineToTheNormalCore) {
	LoadGuest();
	CPU_Decoder = CPU_SimpleCoreRun;
	CPU_SliceCycles = 40;
	CPU_TickCyclesLeft = 100;
	testing::internal::CaptureStdout();
	PAGING_SetEnabled(true);
	PAGING_SetEnabled(true);  // no change: nothing logged
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(log, "CPU core simple won't run this game,switching to normal\n");
	EXPECT_EQ(CPU_Decoder, CPU_NormalCoreRun);
	EXPECT_EQ(CPU_SliceCycles, 0);
	EXPECT_EQ(CPU_TickCyclesLeft, 140);
}

TEST(SimpleCore, ASingleStepRunsOnTheNormalCoresTrapRunner) {
	TESTBED_Reset(16);
	// push 0100h; popf; nop; hlt   and the INT 1 handler at 0:0500: hlt
	ASSERT_TRUE(TESTBED_LoadBytes(0x10000, {0x68, 0x00, 0x01, 0x9D, 0x90, 0xF4}));
	ASSERT_TRUE(TESTBED_LoadBytes(0x500, {0xF4}));
	MEM_PhysWriteWord(4, 0x0500);
	MEM_PhysWriteWord(6, 0);
	SegSetReal(SEG_SS, 0x2000);
	reg_esp = 0x1000;
	TESTBED_SetEntry(0x1000, 0);
	CPU_Decoder = CPU_SimpleCoreRun;
	ASSERT_EQ(TESTBED_Run(100, 10).result, TESTBED_Halted);
	EXPECT_EQ(SegValue(SEG_CS), 0u);
	EXPECT_EQ(reg_eip, 0x501u);
	EXPECT_EQ(CPU_Sys.halt.decoder, CPU_NormalCoreRun);
}

TEST(SimpleCore, RunsAgainAfterHlt) {
	TESTBED_Reset(16);
	ASSERT_TRUE(TESTBED_LoadBytes(0x10000, {0xF4, 0x90, 0xF4}));  // hlt; nop; hlt
	ASSERT_TRUE(TESTBED_LoadBytes(0x600, {0xCF}));                  // iret
	MEM_PhysWriteWord(8 * 4, 0x0600);
	MEM_PhysWriteWord(8 * 4 + 2, 0);
	SegSetReal(SEG_SS, 0x2000);
	reg_esp = 0x1000;
	TESTBED_SetEntry(0x1000, 0);
	CPU_Decoder = CPU_SimpleCoreRun;
	ASSERT_EQ(TESTBED_Run(100, 10).result, TESTBED_Halted);
	EXPECT_EQ(CPU_Sys.halt.decoder, CPU_SimpleCoreRun);
	CPU_DeliverInterrupt(8, CPU_INT_HARDWARE, reg_eip);  // the timer ends the halt
	CPU_SliceCycles = 10;
	CPU_Decoder();                                       // the halt decoder gives way
	EXPECT_EQ(CPU_Decoder, CPU_SimpleCoreRun);
	ASSERT_EQ(TESTBED_Run(100, 10).result, TESTBED_Halted);
	EXPECT_EQ(reg_eip, 3u);
}

}  // namespace

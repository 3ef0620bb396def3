// Figures for the recompiler's host layer: ns per trampoline round trip (entering a link
// stub), per guest-memory routine call from generated code (TLB fast path and handler path),
// and per POPFQ/PUSHFQ pair inside generated code.
#include <chrono>
#include <cstdio>

#include "cpu/cpu_state.h"
#include "cpu/paging.h"
#include "cpu/recompiler/dyn_memory.h"
#include "cpu/recompiler/x64_region.h"
#include "frame/support.h"
#include "platform/memory.h"

using namespace x64;

namespace {

using Clock = std::chrono::steady_clock;

// A page without a host pointer, as a device page is.
class DevicePage : public PageHandler {
public:
	DevicePage() : PageHandler(0) {}
	bool ReadDwordChecked(uint32_t address, uint32_t* value) override {
		*value = address;
		return false;
	}
};
DevicePage device_page;

double NsPer(Clock::time_point start, double count) {
	return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

// A block looping `n` times over body, with the loop counter in R12.
uint8_t* LoopBlock(uint8_t* at, uint32_t n, void (*body)(X64Code&)) {
	const DynRegion* r = DynRegion_Get();
	X64Code c = DynRegion_Writer(at, r->code + r->code_size);
	MovImm(c, r32(R12), n);
	uint8_t* top = c.pos();
	body(c);
	Unary(c, UnOp::DEC, r32(R12));
	Patch back = JccNear(c, NZ);
	PatchTo(c, back, top);
	Pop(c, RCX);
	Alu(c, AluOp::XOR, r32(RAX), r32(RAX));
	Ret(c);
	return at;
}

} // namespace

namespace {
int Run() {
	MEM_Init(4);
	PAGING_Init();
	if (!DynRegion_Create(64 * 1024, 4096)) return 1;
	const DynRegion* r = DynRegion_Get();
	cpu_state.lazy.op = 0;

	constexpr uint32_t kTrips = 2000000;
	auto start = Clock::now();
	for (uint32_t i = 0; i < kTrips; i++) DynCore_EnterBlock(r->link_stub[0]);
	std::printf("trampoline round trip:        %6.2f ns\n", NsPer(start, kTrips));

	constexpr uint32_t kLoops = 10000000;
	uint8_t* flags = LoopBlock(r->code, kLoops, [](X64Code& c) {
		Popfq(c);
		Pushfq(c);
	});
	uint8_t* empty = LoopBlock(r->code + 4096, kLoops, [](X64Code&) {});
	start = Clock::now();
	DynCore_EnterBlock(empty);
	double loop = NsPer(start, kLoops);
	start = Clock::now();
	DynCore_EnterBlock(flags);
	std::printf("POPFQ/PUSHFQ pair:            %6.2f ns (loop overhead %.2f ns removed)\n",
	            NsPer(start, kLoops) - loop, loop);

	// A read of RAM with its TLB entry filled (fast path), and of a device page (handler path).
	PAGING_FillTLBEntry(0x20, 0x20);
	uint8_t* fast = LoopBlock(r->code + 8192, kLoops, [](X64Code& c) {
		MovImm(c, r32(RDI), 0x20010);
		Call(c, reinterpret_cast<const void*>(&DynCore_ReadDwordChecked));
	});
	cpu_state.tlb.read_base[0x21] = 0;
	cpu_state.tlb.read_handler[0x21] = &device_page;
	uint8_t* slow = LoopBlock(r->code + 12288, kLoops, [](X64Code& c) {
		MovImm(c, r32(RDI), 0x21010);
		Call(c, reinterpret_cast<const void*>(&DynCore_ReadDwordChecked));
	});
	start = Clock::now();
	DynCore_EnterBlock(fast);
	std::printf("memory routine, fast path:    %6.2f ns\n", NsPer(start, kLoops) - loop);
	start = Clock::now();
	DynCore_EnterBlock(slow);
	std::printf("memory routine, handler path: %6.2f ns\n", NsPer(start, kLoops) - loop);

	DynRegion_Destroy();
	MEM_Shutdown();
	return 0;
}
} // namespace

int main() {
	try {
		return Run();
	} catch (const FatalErrorException& e) {
		std::fprintf(stderr, "%s", e.text.c_str());
		return 1;
	}
}

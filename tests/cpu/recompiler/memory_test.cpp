// The guest-memory routines, called from generated code through the trampoline as a block
// will call them (address in EDI, value in ESI, result in AL), over the fast path, the split
// routines at page ends, a recording handler page and an unfilled TLB entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/paging.h"
#include "cpu/recompiler/dyn_memory.h"
#include "cpu/recompiler/x64_region.h"
#include "platform/memory.h"

using namespace x64;

namespace {

// Records the fault-reporting calls it gets; with `fault` set it refuses every access.
class Recorder : public PageHandler {
public:
	Recorder() : PageHandler(0) {}
	std::vector<std::string> calls;
	bool fault = false;

	// Logs the kind and the offset within the page, so a dword read at 21FFCh becomes "rd 4092". A
	// refused read returns true before the store and leaves the caller's value alone;
	// WritesAndFaults depends on that order.
	bool Read(const char* kind, uint32_t address, uint32_t* value, uint32_t pattern) {
		calls.push_back(std::string(kind) + " " + std::to_string(address & 0xFFF));
		if (fault) return true;
		*value = pattern;
		return false;
	}
	bool Write(const char* kind, uint32_t address) {
		calls.push_back(std::string(kind) + " " + std::to_string(address & 0xFFF));
		return fault;
	}
	bool ReadByteChecked(uint32_t a, uint32_t* v) override { return Read("rb", a, v, 0xB1); }
	bool ReadWordChecked(uint32_t a, uint32_t* v) override { return Read("rw", a, v, 0xB2B2); }
	bool ReadDwordChecked(uint32_t a, uint32_t* v) override { return Read("rd", a, v, 0xB4B4B4B4); }
	bool WriteByteChecked(uint32_t a, uint8_t) override { return Write("wb", a); }
	bool WriteWordChecked(uint32_t a, uint16_t) override { return Write("ww", a); }
	bool WriteDwordChecked(uint32_t a, uint32_t) override { return Write("wd", a); }
	// The plain writes have no result, so a refusal from Write is dropped here and the log is the
	// only trace of the call.
	void WriteWord(uint32_t a, uint16_t) override { Write("plain ww", a); }
	void WriteDword(uint32_t a, uint32_t) override { Write("plain wd", a); }
};

constexpr uint32_t RAM = 0x20000;      // a page on the fast path
constexpr uint32_t HANDLED = 0x21000;  // the page behind the recorder
// Displacement of gpr[7] in the state block, 28 bytes past gpr[0]; the block built by Call stores
// AL there.
const int32_t RESULT = int32_t(offsetof(CPU_StateBlock, regs.gpr) + 4 * 7);

class MemoryRoutines : public ::testing::Test {
protected:
	Recorder rec;

	void SetUp() override {
		MEM_Init(4);
		PAGING_Init();
		ASSERT_TRUE(DynRegion_Create(16 * 1024, 4096));
		// Covers both pages with bytes that step by 7, so a wrong address or byte order changes
		// the value read: the dword at offset FFCh is E5 EC F3 FA in memory and reads as
		// FAF3ECE5h.
		for (uint32_t a = 0; a < 0x2000; a++) MEM_PhysWriteByte(RAM + a, a * 7 + 1);
		PAGING_FillTLBEntry(RAM >> 12, RAM >> 12);
		uint32_t page = HANDLED >> 12;
		// A zero base sends an access to the page's handler instead of straight to memory. Reads
		// and writes have separate tables, so both are set.
		cpu_state.tlb.read_base[page] = cpu_state.tlb.write_base[page] = 0;
		cpu_state.tlb.read_handler[page] = cpu_state.tlb.write_handler[page] = &rec;
	}
	void TearDown() override {
		DynRegion_Destroy();
		// Puts the initial handler back in every TLB entry, because rec dies with the fixture and
		// no entry may still point at it.
		PAGING_Init();
		MEM_Shutdown();
	}

	// A block that calls fn(address, value) and stores AL (zero-extended) in EDI's slot.
	uint32_t Call(const void* fn, uint32_t address, uint32_t value) {
		const DynRegion* r = DynRegion_Get();
		X64Code c = DynRegion_Writer(r->code, r->code + r->code_size);
		MovImm(c, r32(RSI), value);
		MovImm(c, r32(RDI), address);
		x64::Call(c, fn);
		// A one-byte result defines AL alone, so the rest of EAX is cleared before the whole dword
		// is stored.
		Widen(c, false, r32(RAX), r8(RAX));
		Alu(c, AluOp::MOV, state(RESULT), r32(RAX));
		// Removes the flags image that the trampoline pushed, so that RET finds its return
		// address; EAX then carries status 0.
		Pop(c, RCX);
		Alu(c, AluOp::XOR, r32(RAX), r32(RAX));
		Ret(c);
		cpu_state.lazy.op = 0;
		EXPECT_EQ(DynCore_EnterBlock(r->code), 0u);
		return cpu_state.regs.gpr[7].dword;
	}
};

template <typename F>
const void* Fn(F* f) {
	// Drops the signature so that routines of different types fit in one table and can be
	// compared; a function pointer needs reinterpret_cast for this.
	return reinterpret_cast<const void*>(f);
}

} // namespace

TEST_F(MemoryRoutines, ReadsTakeTheFastOrTheSplitPath) {
	// A read that crosses a page end is done byte by byte: the dword at HANDLED - 1 takes one byte
	// from RAM and three from the recorder, at offsets 0, 1 and 2. One that ends exactly at the
	// page end stays whole, as "rd 4092" shows.
	struct Case {
		const void* fn;
		uint32_t address;
		uint32_t size;
		std::vector<std::string> calls; // on the recorder's page
	} cases[] = {
	    {Fn(DynCore_ReadByteChecked), RAM + 0xFFF, 1, {}},
	    {Fn(DynCore_ReadWordChecked), RAM + 0xFFE, 2, {}},
	    {Fn(DynCore_ReadDwordChecked), RAM + 0xFFC, 4, {}},
	    {Fn(DynCore_ReadWordChecked), HANDLED - 1, 2, {"rb 0"}},
	    {Fn(DynCore_ReadDwordChecked), HANDLED - 3, 4, {"rb 0"}},
	    {Fn(DynCore_ReadDwordChecked), HANDLED - 1, 4, {"rb 0", "rb 1", "rb 2"}},
	    {Fn(DynCore_ReadDwordChecked), HANDLED + 0xFFC, 4, {"rd 4092"}},
	    {Fn(DynCore_ReadDwordChecked), HANDLED + 0xFFD, 4, {"rb 4093", "rb 4094", "rb 4095"}},
	    {Fn(DynCore_ReadWordChecked), HANDLED + 0xFFE, 2, {"rw 4094"}},
	    {Fn(DynCore_ReadWordChecked), HANDLED + 0xFFF, 2, {"rb 4095"}},
	};
	// The page after the recorder's is RAM too, so split reads there end on it.
	PAGING_FillTLBEntry((HANDLED >> 12) + 1, (HANDLED >> 12) + 1);
	for (const Case& k : cases) {
		SCOPED_TRACE(::testing::Message() << std::hex << k.address << " size " << k.size);
		rec.calls.clear();
		// A value that no case produces, so a routine that stores nothing is noticed.
		cpu_state.dyn.read_value = 0xDEADBEEF;
		EXPECT_EQ(Call(k.fn, k.address, 0), 0u);
		EXPECT_EQ(rec.calls, k.calls);
		// With no recorder call the bytes came from RAM, so they can be rebuilt from physical
		// memory, lowest address in the lowest byte.
		if (k.calls.empty()) {
			uint32_t want = 0;
			for (uint32_t i = 0; i < k.size; i++) want |= MEM_PhysReadByte(k.address + i) << (8 * i);
			EXPECT_EQ(cpu_state.dyn.read_value, want);
		}
	}
}

TEST_F(MemoryRoutines, WritesAndFaults) {
	struct Case {
		const void* fn;
		uint32_t address;
		std::vector<std::string> calls;
	} cases[] = {
	    {Fn(DynCore_WriteByteChecked), HANDLED + 5, {"wb 5"}},
	    {Fn(DynCore_WriteWordChecked), HANDLED + 0xFFE, {"ww 4094"}},
	    {Fn(DynCore_WriteDwordChecked), HANDLED + 0xFFC, {"wd 4092"}},
	    {Fn(DynCore_WriteWordPlain), HANDLED + 8, {"plain ww 8"}},
	    {Fn(DynCore_WriteDwordPlain), HANDLED + 12, {"plain wd 12"}},
	};
	for (bool fault : {false, true}) {
		rec.fault = fault;
		for (const Case& k : cases) {
			SCOPED_TRACE(::testing::Message() << std::hex << k.address << " fault " << fault);
			rec.calls.clear();
			uint32_t al = Call(k.fn, k.address, 0x11223344);
			EXPECT_EQ(rec.calls, k.calls);
			// The plain routines return nothing, so AL is whatever they left there and is not
			// compared.
			bool plain = k.fn == Fn(DynCore_WriteWordPlain) || k.fn == Fn(DynCore_WriteDwordPlain);
			if (!plain) {
				EXPECT_EQ(al, fault ? 1u : 0u);
			}
		}
	}
	// A faulting read returns 1 and leaves the read variable alone.
	rec.fault = true;
	cpu_state.dyn.read_value = 0x5555;
	EXPECT_EQ(Call(Fn(DynCore_ReadDwordChecked), HANDLED + 16, 0), 1u);
	EXPECT_EQ(cpu_state.dyn.read_value, 0x5555u);
	// The fast path writes little-endian into main memory.
	EXPECT_EQ(Call(Fn(DynCore_WriteDwordChecked), RAM + 0xFFC, 0xAABBCCDD), 0u);
	EXPECT_EQ(MEM_PhysReadDword(RAM + 0xFFC), 0xAABBCCDDu);
	// The word starts at 1FFFFh and crosses into the next page: the low byte 34h ends one page and
	// the high byte 12h starts the other.
	Call(Fn(DynCore_WriteWordPlain), RAM - 1, 0x1234);
	EXPECT_EQ(MEM_PhysReadByte(RAM - 1), 0x34u);
	EXPECT_EQ(MEM_PhysReadByte(RAM), 0x12u);
}

TEST_F(MemoryRoutines, AnUnfilledEntryResolvesThroughItsHandler) {
	constexpr uint32_t page = 0x30;
	// The test means something only while the entry still has its initial handler, so this is
	// checked before the first access.
	ASSERT_EQ(cpu_state.tlb.read_handler[page], PAGING_InitHandler());
	MEM_PhysWriteDword(page << 12 | 0x40, 0xCAFEF00D);
	EXPECT_EQ(Call(Fn(DynCore_ReadDwordChecked), page << 12 | 0x40, 0), 0u);
	EXPECT_EQ(cpu_state.dyn.read_value, 0xCAFEF00Du);
	EXPECT_NE(cpu_state.tlb.read_base[page], 0u) << "the entry is filled now";
	// The next page is unfilled too, so this takes the same route for a write.
	EXPECT_EQ(Call(Fn(DynCore_WriteByteChecked), (page + 1) << 12, 0x99), 0u);
	EXPECT_EQ(MEM_PhysReadByte((page + 1) << 12), 0x99u);
}

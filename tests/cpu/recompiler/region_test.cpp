// The code region: placement below 2 GB, W^X views with guard pages, the bounded writer, and
// the image itself position-dependent.
#include <gtest/gtest.h>

#include <elf.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/recompiler/x64_region.h"
#include "frame/support.h"

namespace {

// One line of the process's memory map; end is exclusive.
struct Mapping {
	uintptr_t start, end;
	std::string perms;
};

std::vector<Mapping> ReadMaps() {
	std::vector<Mapping> maps;
	std::ifstream in("/proc/self/maps");
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream ls(line);
		std::string range, perms;
		ls >> range >> perms;
		Mapping m;
		// The first field has the form "start-end" in hex without a prefix, so it is cut at the
		// dash and each half is parsed in base 16.
		m.start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
		m.end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
		m.perms = perms;
		maps.push_back(m);
	}
	return maps;
}

// The mapping that holds address a.
const Mapping* Find(const std::vector<Mapping>& maps, const void* a) {
	uintptr_t p = reinterpret_cast<uintptr_t>(a);
	for (const Mapping& m : maps) {
		if (p >= m.start && p < m.end) return &m;
	}
	return nullptr;
}

class Region : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_TRUE(DynRegion_Create(64 * 1024, 16 * 1024)); }
	void TearDown() override { DynRegion_Destroy(); }
};

} // namespace

TEST(Image, IsPositionDependent) {
	std::ifstream in("/proc/self/exe", std::ios::binary);
	// Zeroed first, and the read is asserted before e_type is looked at, so a short read cannot
	// pass as a valid header.
	Elf64_Ehdr header{};
	in.read(reinterpret_cast<char*>(&header), sizeof header);
	ASSERT_TRUE(in);
	EXPECT_EQ(header.e_type, ET_EXEC) << "the build must be -no-pie";
	// Below 2 GB an address fits a sign-extended 32-bit displacement, which lets generated code
	// name host variables and functions directly.
	EXPECT_LT(reinterpret_cast<uintptr_t>(&cpu_state), 0x80000000u);
	EXPECT_LT(reinterpret_cast<uintptr_t>(&DynCore_EnterBlock), 0x80000000u);
}

TEST_F(Region, LayoutAndProtections) {
	const DynRegion* r = DynRegion_Get();
	ASSERT_NE(r, nullptr);
	EXPECT_LT(reinterpret_cast<uintptr_t>(r->exec + r->size), 0x80000000u);
	EXPECT_EQ(r->code, r->exec + DYN_PAGE_SIZE);
	EXPECT_EQ(r->code_size, 64u * 1024);
	EXPECT_EQ(r->spare, r->code + r->code_size);
	EXPECT_EQ(r->spare + r->spare_size, r->exec + r->size);
	// The stubs and the trampoline share the page in front of the code buffer, so filling the
	// buffer with blocks does not touch them.
	EXPECT_TRUE(r->link_stub[0] >= r->exec && r->trampoline < r->code);

	std::vector<Mapping> maps = ReadMaps();
	const Mapping* exec = Find(maps, r->exec);
	const Mapping* write = Find(maps, r->write);
	ASSERT_TRUE(exec && write);
	// The fourth character tells private from shared mappings and is left out of the comparison.
	EXPECT_EQ(exec->perms.substr(0, 3), "r-x");
	EXPECT_EQ(exec->start, reinterpret_cast<uintptr_t>(r->exec));
	EXPECT_EQ(exec->end, reinterpret_cast<uintptr_t>(r->exec + r->size));
	EXPECT_EQ(write->perms.substr(0, 3), "rw-");
	EXPECT_EQ(write->end - write->start, r->size);
	// view - 1 is the last byte of the lower guard and view + size the first byte of the upper
	// one. The guard sizes are minimums, since a neighbouring mapping without access may make the
	// area longer.
	for (const uint8_t* view : {r->exec, r->write}) {
		const Mapping* before = Find(maps, view - 1);
		const Mapping* after = Find(maps, view + r->size);
		ASSERT_TRUE(before && after);
		EXPECT_EQ(before->perms.substr(0, 3), "---");
		EXPECT_EQ(after->perms.substr(0, 3), "---");
		EXPECT_GE(reinterpret_cast<uintptr_t>(view) - before->start, DYN_GUARD_SIZE);
		EXPECT_GE(after->end - reinterpret_cast<uintptr_t>(view + r->size), DYN_GUARD_SIZE);
	}
	// Checks the whole process, not just the region.
	for (const Mapping& m : maps) {
		EXPECT_FALSE(m.perms[1] == 'w' && m.perms[2] == 'x')
		    << std::hex << m.start << " is writable and executable";
	}
}

TEST_F(Region, BothViewsShowTheSameBytes) {
	const DynRegion* r = DynRegion_Get();
	// The writer takes and reports addresses in the execute view, although that view is read-only;
	// the bytes get there through the write view.
	x64::X64Code c = DynRegion_Writer(r->code, r->code + 16);
	const uint8_t bytes[] = {0x90, 0xC3};
	c.Put(bytes, 2);
	EXPECT_EQ(r->code[0], 0x90);
	EXPECT_EQ(r->code[1], 0xC3);
	EXPECT_EQ(c.pos(), r->code + 2);
}

TEST_F(Region, WritingTheExecuteViewFaults) {
	const DynRegion* r = DynRegion_Get();
	// volatile keeps the compiler from dropping the accesses. EXPECT_DEATH runs each of them in a
	// child process, so the fault does not end the test itself.
	volatile uint8_t* p = r->code;
	EXPECT_DEATH(*p = 0xCC, "");
	volatile uint8_t* guard = r->exec + r->size;
	EXPECT_DEATH((void)*guard, "");
}

TEST_F(Region, AWritePastTheLimitIsFatalAndWritesNothing) {
	const DynRegion* r = DynRegion_Get();
	// Room for four bytes. Three go in, so the next two would end at five and have to be refused
	// as a whole, not cut to the one that fits.
	x64::X64Code c = DynRegion_Writer(r->code, r->code + 4);
	const uint8_t fill[] = {0x11, 0x22, 0x33};
	c.Put(fill, 3);
	const uint8_t two[] = {0xAA, 0xBB};
	try {
		c.Put(two, 2);
		FAIL() << "no fatal error";
	} catch (const FatalErrorException& e) {
		EXPECT_NE(e.text.find("code buffer overflow"), std::string::npos) << e.text;
	}
	// The position has not moved either, so the writer is still usable: one more byte fills the
	// buffer exactly, and the one after that throws.
	EXPECT_EQ(c.pos(), r->code + 3);
	EXPECT_EQ(r->code[3], 0x00) << "nothing written past the limit";
	const uint8_t one[] = {0x44};
	c.Put(one, 1);
	EXPECT_EQ(r->code[3], 0x44);
	EXPECT_THROW(c.Put(one, 1), FatalErrorException);
}

TEST_F(Region, LinkStubsAndStatusReturn) {
	const DynRegion* r = DynRegion_Get();
	// The two expected sequences differ in one byte, 2 against 3, and the same numbers come back
	// as the statuses below.
	const uint8_t stub0[] = {0x59, 0xB8, 0x02, 0, 0, 0, 0xC3};
	const uint8_t stub1[] = {0x59, 0xB8, 0x03, 0, 0, 0, 0xC3};
	EXPECT_EQ(0, memcmp(r->link_stub[0], stub0, sizeof stub0));
	EXPECT_EQ(0, memcmp(r->link_stub[1], stub1, sizeof stub1));
	// Entering a link stub returns its status; the flags image is the slot pushed, so the
	// guest's arithmetic flags come back unchanged and the other bits stay.
	cpu_state.lazy.op = 0;
	reg_flags = 0x202 | FLAG_CF | FLAG_ZF | FLAG_OF;
	EXPECT_EQ(DynCore_EnterBlock(r->link_stub[0]), 2u);
	EXPECT_EQ(reg_flags, 0x202u | FLAG_CF | FLAG_ZF | FLAG_OF);
	EXPECT_EQ(DynCore_EnterBlock(r->link_stub[1]), 3u);
}

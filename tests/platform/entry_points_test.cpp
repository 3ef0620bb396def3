// Calls each memory entry point by address from assembly, as generated code will, and
// compares the outcome with the same call made from C++.
#include <gtest/gtest.h>

#include "platform/memory.h"

// The result is the full 64-bit return register, so leftovers in its upper half reach the tests.
// extern "C" keeps the symbol unmangled, which lets an assembly routine supply it.
extern "C" uint64_t EntryCall3(const void* fn, uint32_t a, uint32_t b, uint32_t c);
extern "C" uint64_t EntryCallPointer(const void* fn, uint32_t a, uint32_t* destination);

namespace {

// The overloads are told apart by the function's signature, so passing an entry point with an
// unlisted signature fails to compile.
const void* Address(uint32_t (*fn)(uint32_t))
{
	return reinterpret_cast<const void*>(fn);
}

const void* Address(void (*fn)(uint32_t, uint32_t))
{
	return reinterpret_cast<const void*>(fn);
}

const void* Address(bool (*fn)(uint32_t, uint32_t))
{
	return reinterpret_cast<const void*>(fn);
}

const void* Address(bool (*fn)(uint32_t, uint32_t*))
{
	return reinterpret_cast<const void*>(fn);
}

class EntryPointTest : public testing::Test {
protected:
	void SetUp() override
	{
		MEM_Init(4);
		// Neighbouring bytes differ by 5 (3, 8, 13 and so on from 0x10000), so a read from a wrong
		// address or in a wrong byte order changes the result.
		for (uint32_t a = 0; a < 0x3000; ++a)
			MEM_PhysWriteByte(0x10000 + a, a * 5 + 3);
	}
	void TearDown() override { MEM_Shutdown(); }
};

} // namespace

TEST_F(EntryPointTest, ReadsMatchCppCalls)
{
	struct Case {
		const char* name;
		uint32_t (*fn)(uint32_t);
	} cases[] = {{"MEM_ReadByte", MEM_ReadByte},
	             {"MEM_ReadWord", MEM_ReadWord},
	             {"MEM_ReadDword", MEM_ReadDword},
	             {"MEM_ReadWordSplit", MEM_ReadWordSplit},
	             {"MEM_ReadDwordSplit", MEM_ReadDwordSplit}};
	for (const Case& c : cases) {
		// In turn: aligned, odd, a dword that crosses the page end while a word still fits, both
		// crossing, and the first byte past the 4 MB set up.
		for (uint32_t address : {0x10000u, 0x10001u, 0x10ffeu, 0x10fffu, 0x400000u}) {
			SCOPED_TRACE(testing::Message() << c.name << " " << std::hex << address);
			const uint64_t raw = EntryCall3(Address(c.fn), address, 0, 0);
			// The C++ result widens to 64 bits with zeros, so a set bit in the upper half of RAX
			// fails the comparison.
			EXPECT_EQ(raw, c.fn(address)) << "zero-extended result in RAX";
		}
	}
}

// Two regions that straddle a page boundary, filled alike: one written from assembly, the
// other from C++.
constexpr uint32_t ASM_REGION = 0x10ff8, CPP_REGION = 0x11ff8, REGION_SIZE = 16;

// Run before each compared pair of writes: without it, bytes left by an earlier case could hide a
// write that never happened.
void FillRegions()
{
	for (uint32_t i = 0; i < REGION_SIZE; ++i) {
		MEM_WriteByte(ASM_REGION + i, 0xa0 + i);
		MEM_WriteByte(CPP_REGION + i, 0xa0 + i);
	}
}

// The comparison covers all 16 bytes, not just those addressed, so a write that spills over its
// width is caught as well.
void ExpectRegionsEqual()
{
	for (uint32_t i = 0; i < REGION_SIZE; ++i)
		EXPECT_EQ(MEM_ReadByte(ASM_REGION + i), MEM_ReadByte(CPP_REGION + i)) << i;
}

TEST_F(EntryPointTest, WritesMatchCppCalls)
{
	struct Case {
		const char* name;
		void (*fn)(uint32_t, uint32_t);
	} cases[] = {{"MEM_WriteByte", MEM_WriteByte},
	             {"MEM_WriteWord", MEM_WriteWord},
	             {"MEM_WriteDword", MEM_WriteDword},
	             {"MEM_WriteWordFast", MEM_WriteWordFast},
	             {"MEM_WriteDwordFast", MEM_WriteDwordFast},
	             {"MEM_WriteWordSplit", MEM_WriteWordSplit},
	             {"MEM_WriteDwordSplit", MEM_WriteDwordSplit}};
	for (const Case& c : cases) {
		// The page ends after offset 7. At 5 a word fits and a dword crosses, at 6 a word just
		// fits, and at 7 both cross.
		for (uint32_t offset : {0u, 5u, 6u, 7u}) {
			SCOPED_TRACE(testing::Message() << c.name << " +" << offset);
			FillRegions();
			// Narrow writes get the full 32-bit value too and have to drop its upper part: a byte
			// write stores only ef.
			EntryCall3(Address(c.fn), ASM_REGION + offset, 0x89abcdef, 0);
			c.fn(CPP_REGION + offset, 0x89abcdef);
			ExpectRegionsEqual();
		}
	}
	// Equal behaviour is not enough here: both names must yield the same function address.
	EXPECT_EQ(&MEM_WriteWordFast, &MEM_WriteWord);
	EXPECT_EQ(&MEM_WriteDwordFast, &MEM_WriteDword);
}

TEST_F(EntryPointTest, CheckedFormsMatchCppCalls)
{
	struct Write {
		const char* name;
		bool (*fn)(uint32_t, uint32_t);
	} writes[] = {{"MEM_WriteByteChecked", MEM_WriteByteChecked},
	              {"MEM_WriteWordChecked", MEM_WriteWordChecked},
	              {"MEM_WriteDwordChecked", MEM_WriteDwordChecked}};
	for (const Write& w : writes) {
		SCOPED_TRACE(w.name);
		FillRegions();
		// Offset 7 is the last byte of the page, so the word and dword forms are split over two
		// pages.
		const uint64_t raw = EntryCall3(Address(w.fn), ASM_REGION + 7, 0x01020304, 0);
		// The calling convention leaves the register bits above a bool undefined, hence the mask.
		EXPECT_EQ(raw & 0xff, w.fn(CPP_REGION + 7, 0x01020304) ? 1u : 0u) << "bool in AL";
		ExpectRegionsEqual();
	}
	struct Read {
		const char* name;
		bool (*fn)(uint32_t, uint32_t*);
	} reads[] = {{"MEM_ReadByteChecked", MEM_ReadByteChecked},
	             {"MEM_ReadWordChecked", MEM_ReadWordChecked},
	             {"MEM_ReadDwordChecked", MEM_ReadDwordChecked}};
	for (const Read& r : reads) {
		SCOPED_TRACE(r.name);
		uint32_t from_asm = 0, from_cpp = 0;
		const uint64_t raw = EntryCallPointer(Address(r.fn), 0x10ffd, &from_asm);
		EXPECT_EQ(raw & 0xff, r.fn(0x10ffd, &from_cpp) ? 1u : 0u);
		EXPECT_EQ(from_asm, from_cpp);
		// Both results start at 0, so two calls that stored nothing would compare equal. The byte
		// at 0x10ffd is 0xa5 from FillRegions, which makes a real read nonzero.
		EXPECT_NE(from_cpp, 0u);
	}
}

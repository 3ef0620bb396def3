// The memory control block chain: initial chains, the three strategies, resize and free,
// upper memory blocks and linking, and walks over a corrupted chain.
#include "dos/dos_fixture.h"

namespace {

// Builds memory control block chains, changes them through allocate, resize, free and link calls,
// and compares the result with expected lists of blocks. Chain() copies the guest's chain into Mcb
// records, so a whole layout can be compared at once. Block sizes count paragraphs without the
// one-paragraph header, so the next header lies at segment + size + 1 and the memory handed out
// starts at segment + 1. The DosUmb tests add upper memory on top of the same setup. MachineKind
// is global and shapes the chain, so it must be set before the memory is initialised.
constexpr uint16_t Owner = 0x0777; // the current PSP of these tests

// A host copy of one control block. The segment is that of the header, one below the segment a
// program receives.
struct Mcb {
	uint16_t segment;
	char type;
	uint16_t owner, size;
	bool operator==(const Mcb& o) const { return segment == o.segment && type == o.type && owner == o.owner && size == o.size; }
};

// GoogleTest uses this to print a block when a comparison fails. The numbers come out in hex to
// match the constants in the tests.
std::ostream& operator<<(std::ostream& os, const Mcb& m)
{
	return os << std::hex << m.segment << ":" << m.type << " owner " << m.owner << " size " << m.size;
}

// The chain from `start` to its "Z" block (at most 64 blocks).
std::vector<Mcb> Chain(uint16_t start = 0x0102)
{
	std::vector<Mcb> out;
	// Held in 32 bits, so a step past FFFFh ends the loop instead of wrapping to low memory. With
	// the limit of 64 blocks, a damaged or circular chain cannot hang a test.
	uint32_t segment = start;
	for (int i = 0; i < 64 && segment < 0x10000; ++i) {
		const DOS_MemBlock mcb{uint16_t(segment)};
		out.push_back({uint16_t(segment), char(mcb.Type()), mcb.Owner(), mcb.Size()});
		// The block is recorded before this check, so the result also contains the block that ends
		// the walk, whatever its type byte.
		if (mcb.Type() != 'M') break;
		segment = mcb.NextSegment();
	}
	return out;
}

class DosMemory : public DosKernelTest {
protected:
	void SetUp() override
	{
		DosKernelTest::SetUp();
		DOS_SetCurrentPSP(Owner);
	}
	// Allocates for the current PSP and returns the segment behind the header. The size is a local
	// copy, so the largest size reported by a failed call does not reach the caller.
	uint16_t Alloc(uint16_t size)
	{
		uint16_t segment = 0;
		EXPECT_TRUE(DOS_AllocateBlock(segment, size)) << "size " << size;
		return segment;
	}
};

TEST_F(DosMemory, InitialChainPerMachine)
{
	struct Case {
		MachineType machine;
		std::vector<Mcb> chain;
	};
	// These three blocks come first on each machine tested. They follow the link rule: 0102h + 1 +
	// 1 = 0104h, 0104h + 4 + 1 = 0109h and 0109h + 10h + 1 = 011Ah.
	const std::vector<Mcb> head{{0x0102, 'M', 8, 1}, {0x0104, 'M', 0, 4}, {0x0109, 'M', 0x40, 0x10}};
	auto with = [&](std::vector<Mcb> tail) {
		std::vector<Mcb> all = head;
		all.insert(all.end(), tail.begin(), tail.end());
		return all;
	};
	// The VGA chain ends at 011Ah + 9EE4h + 1 = 9FFFh. Tandy stops 800h paragraphs lower, at
	// 97FFh. On the PCjr a block with owner 8 splits the free memory, and the part above it again
	// ends at 9FFFh.
	const Case cases[] = {
	    {MACHINE_Vga, with({{0x011A, 'Z', 0, 0x9EE4}})},
	    {MACHINE_Tandy, with({{0x011A, 'Z', 0, 0x96E4}})},
	    {MACHINE_Pcjr, with({{0x011A, 'M', 0, 0x16E4}, {0x17FF, 'M', 8, 0x0800}, {0x2000, 'Z', 0, 0x7FFE}})},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(int(c.machine));
		MachineKind = c.machine;
		DOS_InitMemory();
		EXPECT_EQ(Chain(), c.chain);
		EXPECT_EQ(DOS_SysVars().FirstMcb(), 0x0102);
	}
}

TEST_F(DosMemory, FailedAllocationReportsTheLargestBlock)
{
	uint16_t segment = 0, size = 0xFFFF;
	EXPECT_FALSE(DOS_AllocateBlock(segment, size));
	EXPECT_EQ(DOS_LastError, 8);
	EXPECT_EQ(size, 0x9EE4);
	// A request for the exact size takes the block whole. No room is left for another header, so
	// it stays the 'Z' block.
	EXPECT_EQ(Alloc(0x9EE4), 0x011B);
	const std::vector<Mcb> chain = Chain();
	EXPECT_EQ(chain.back(), (Mcb{0x011A, 'Z', Owner, 0x9EE4}));
	size = 5;
	EXPECT_FALSE(DOS_AllocateBlock(segment, size));
	EXPECT_EQ(size, 4); // only the small block at 0104h is left
}

TEST_F(DosMemory, FirstFitReusesTheFirstHole)
{
	const uint16_t a = Alloc(0x100);
	// Keeps the hole at a apart from the free memory above, so that freeing a cannot merge the
	// two.
	Alloc(0x100);
	ASSERT_TRUE(DOS_FreeBlock(a));
	EXPECT_EQ(Alloc(0x80), a);
	// The header of the remainder takes one paragraph of the hole: 100h - 80h - 1 = 7Fh.
	const DOS_MemBlock rest(uint16_t(a + 0x80));
	EXPECT_EQ(rest.Owner(), 0);
	EXPECT_EQ(rest.Size(), 0x7F);
	EXPECT_EQ(rest.Type(), 'M');
}

TEST_F(DosMemory, BestAndLastFit)
{
	const uint16_t big = Alloc(0x200);
	// The 10h blocks separate the holes, so they stay 200h and 100h in size. First fit would
	// choose the larger one, which comes first.
	Alloc(0x10);
	const uint16_t small = Alloc(0x100);
	Alloc(0x10);
	ASSERT_TRUE(DOS_FreeBlock(big));
	ASSERT_TRUE(DOS_FreeBlock(small));
	ASSERT_TRUE(DOS_SetAllocStrategy(DOS_BestFit));
	EXPECT_EQ(Alloc(0x100), small);
	EXPECT_EQ(DOS_MemBlock(uint16_t(small - 1)).Size(), 0x100);

	ASSERT_TRUE(DOS_SetAllocStrategy(DOS_LastFit));
	const std::vector<Mcb> before = Chain();
	const Mcb last = before.back();
	const uint16_t top = Alloc(0x80);
	// Last fit cuts from the top. Here the last block is at 043Eh with size 9BC0h, so the new one
	// starts at 9F7Fh, its header at 9F7Eh becomes the 'Z' block, and 9B3Fh paragraphs stay free
	// below.
	EXPECT_EQ(top, uint16_t(last.segment + last.size - 0x80 + 1));
	EXPECT_EQ(DOS_MemBlock(uint16_t(top - 1)).Type(), 'Z');
	EXPECT_EQ(DOS_MemBlock(last.segment).Type(), 'M');
	EXPECT_EQ(DOS_MemBlock(last.segment).Size(), last.size - 0x81);
	EXPECT_FALSE(DOS_SetAllocStrategy(3));
	EXPECT_EQ(DOS_GetAllocStrategy(), DOS_LastFit);
}

TEST_F(DosMemory, ResizeShrinksGrowsAndReportsTheLimit)
{
	const uint16_t a = Alloc(0x100);
	const uint16_t b = Alloc(0x100);
	uint16_t size = 0x40;
	ASSERT_TRUE(DOS_ResizeBlock(a, size));
	EXPECT_EQ(DOS_MemBlock(uint16_t(a + 0x40)).Owner(), 0);
	// Shrinking from 100h to 40h leaves 100h - 40h - 1 = BFh for the new free block. Growing back
	// absorbs its header too, so 40h + BFh + 1 gives the full 100h.
	EXPECT_EQ(DOS_MemBlock(uint16_t(a + 0x40)).Size(), 0xBF);
	size = 0x100;
	ASSERT_TRUE(DOS_ResizeBlock(a, size)); // grows back into the free block
	EXPECT_EQ(DOS_MemBlock(uint16_t(a - 1)).NextSegment(), uint32_t(b - 1));
	size = 0x200;
	EXPECT_FALSE(DOS_ResizeBlock(a, size));
	EXPECT_EQ(DOS_LastError, 8);
	// The block of b follows directly, so 100h is the most that a can have.
	EXPECT_EQ(size, 0x100);

	size = 0xFFFF; // the last block grows into the free rest
	ASSERT_TRUE(DOS_FreeBlock(a));
	const uint16_t rest_size = Chain().back().size;
	EXPECT_FALSE(DOS_ResizeBlock(b, size));
	// The limit counts the absorbed header: 100h + 9CE2h + 1 = 9DE3h. The type 'Z' below shows
	// that the failed call has still grown b to this limit.
	EXPECT_EQ(size, 0x100 + rest_size + 1);
	EXPECT_EQ(DOS_MemBlock(uint16_t(b - 1)).Type(), 'Z');
}

TEST_F(DosMemory, FreeRefusesNonBlocks)
{
	EXPECT_FALSE(DOS_FreeBlock(0x0100));
	EXPECT_EQ(DOS_LastError, 9);
	EXPECT_FALSE(DOS_FreeBlock(0x5000)); // no MCB before it
	EXPECT_EQ(DOS_LastError, 9);
}

TEST_F(DosMemory, FreeingAProcessFreesItsBlocksAndMerges)
{
	Alloc(0x100);
	Alloc(0x200);
	// A different owner for the last allocation, which has to survive the release of the first
	// process.
	DOS_SetCurrentPSP(0x0888);
	const uint16_t other = Alloc(0x10);
	DOS_FreeProcessBlocks(Owner);
	const std::vector<Mcb> chain = Chain();
	ASSERT_EQ(chain.size(), 6u);
	// The two freed blocks become one: 100h + 200h + 1 = 301h. The six blocks are the three fixed
	// ones, this one, the surviving block and the free rest.
	EXPECT_EQ(chain[3], (Mcb{0x011A, 'M', 0, 0x301}));
	EXPECT_EQ(chain[4].segment, other - 1);
}

TEST_F(DosMemory, PcjrProgramBlockMarkedAsTheEndIsRelinked)
{
	MachineKind = MACHINE_Pcjr;
	DOS_InitMemory();
	const std::vector<Mcb> initial = Chain();
	const DOS_MemBlock program(0x011A); // ends at the video memory block, as EXEC marks it
	program.SetOwner(Owner);
	program.SetType('Z');
	// Freeing has to clear the owner and also turn 'Z' back into 'M'. Otherwise the blocks at
	// 17FFh and 2000h would stay cut off from the chain.
	DOS_FreeProcessBlocks(Owner);
	EXPECT_EQ(Chain(), initial);
	MachineKind = MACHINE_Vga;
}

class DosUmb : public DosMemory {
protected:
	void SetUp() override
	{
		DosMemory::SetUp();
		// Creates the upper chain but does not link it, so a walk from 0102h still ends in
		// conventional memory.
		DOS_CreateUmbChain("max", false);
	}
};

TEST_F(DosUmb, MaxWithoutEmsBuildsThreeBlocks)
{
	EXPECT_EQ(DOS_SysVars().GetUmbChainStart(), 0x9FFF);
	// The upper chain starts where conventional memory ends, at 011Ah + 9EE4h + 1. The blocks with
	// owner 8 cover ranges that cannot be allocated, such as 9FFFh up to C800h.
	EXPECT_EQ(Chain(0x9FFF), (std::vector<Mcb>{{0x9FFF, 'M', 8, 0x2800},
	                                           {0xC800, 'M', 0, 0x0FFE},
	                                           {0xD7FF, 'M', 8, 0x0800},
	                                           {0xE000, 'Z', 0, 0x0FFF}}));
	char name[9];
	DOS_MemBlock(0xD7FF).GetName(name);
	EXPECT_STREQ(name, "SC      ");
	EXPECT_EQ(Chain().back().type, 'Z'); // not linked yet
}

TEST_F(DosUmb, UpperMemoryFirstAndOnly)
{
	// The upper-first strategy must find upper memory whether or not the chains are linked.
	for (uint16_t link : {0, 1}) {
		SCOPED_TRACE(link);
		ASSERT_TRUE(DOS_LinkUmbs(link));
		ASSERT_TRUE(DOS_SetAllocStrategy(DOS_StrategyUmbFirst));
		const uint16_t segment = Alloc(0x100);
		EXPECT_GE(segment, 0xC801);
		EXPECT_LE(segment, 0xD7FE);
		ASSERT_TRUE(DOS_FreeBlock(segment));
	}
	ASSERT_TRUE(DOS_SetAllocStrategy(DOS_StrategyUmbOnly));
	uint16_t segment = 0, size = 0x2000;
	EXPECT_FALSE(DOS_AllocateBlock(segment, size));
	EXPECT_EQ(DOS_LastError, 8);
	// Reports the largest upper block, although conventional memory has a larger one free.
	EXPECT_EQ(size, 0x0FFF);
}

TEST_F(DosUmb, LinkingTwiceChangesTheChainOnce)
{
	ASSERT_TRUE(DOS_LinkUmbs(1));
	const std::vector<Mcb> once = Chain();
	ASSERT_TRUE(DOS_LinkUmbs(1));
	EXPECT_EQ(Chain(), once);
	EXPECT_EQ(once.back().segment, 0xE000);
	EXPECT_EQ(DOS_SysVars().GetUmbLinked(), 1);
	ASSERT_TRUE(DOS_LinkUmbs(0));
	// Unlinking has to restore the 'Z' on the last conventional block, which linking had turned
	// into a middle block.
	EXPECT_EQ(Chain().back(), (Mcb{0x011A, 'Z', 0, 0x9EE4}));
	EXPECT_FALSE(DOS_LinkUmbs(3));
}

// Uses no fixture, because each case needs a kernel started after its machine type is set. Each
// pass therefore creates and destroys its own memory and kernel.
TEST(DosUmbSettings, FalseAndTandyHaveNoUpperMemory)
{
	struct Case {
		MachineType machine;
		const char* setting;
		bool ems;
		uint16_t start;
	};
	const Case cases[] = {{MACHINE_Vga, "false", false, 0xFFFF},
	                      {MACHINE_Tandy, "max", false, 0xFFFF},
	                      {MACHINE_Vga, "true", false, 0x9FFF},
	                      {MACHINE_Vga, "max", true, 0x9FFF}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.setting);
		MachineKind = c.machine;
		MEM_Init(16);
		CALLBACK_Reset();
		DOS_CreateForTest();
		DOS_CreateUmbChain(c.setting, c.ems);
		EXPECT_EQ(DOS_SysVars().GetUmbChainStart(), c.start);
		if (c.start == 0x9FFF) {
			// With these settings the chain ends at C800h, without the block at E000h that "max"
			// adds when there is no EMS.
			EXPECT_EQ(Chain(0x9FFF).back(), (Mcb{0xC800, 'Z', 0, 0x0FFF}));
		} else {
			// No chain to link: refused as DOS does, and the state stays "unlinked".
			DOS_SetErrorCode(0);
			EXPECT_FALSE(DOS_LinkUmbs(1));
			EXPECT_EQ(DOS_LastError, 1);
			EXPECT_EQ(DOS_SysVars().GetUmbLinked(), 0);
		}
		DOS_DestroyForTest();
		MEM_Shutdown();
	}
	MachineKind = MACHINE_Vga;
}

// Every walk ends with error 7 on a corrupted chain, whatever the corruption.
TEST_F(DosMemory, CorruptedChainsFailEveryWalk)
{
	struct Case {
		const char* what;
		uint16_t segment;
		uint8_t type;
		uint16_t size;
	};
	// The header at 0109h is damaged in each case. Size FFF0h leads to 0109h + FFF0h + 1 = 100FAh,
	// past the last segment. Size FFF8h leads to 10102h, which cut to 16 bits is 0102h, the first
	// block again.
	const Case cases[] = {
	    {"bad type byte", 0x0109, 'X', 0x0010},
	    {"size wrapping the segment", 0x0109, 'M', 0xFFF0},
	    {"chain looping back to the first block", 0x0109, 'M', 0xFFF8},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// Rebuilds both chains, because the previous case left its damage in guest memory.
		DOS_InitMemory();
		DOS_CreateUmbChain("max", false);
		DOS_MemBlock(c.segment).SetType(c.type);
		DOS_MemBlock(c.segment).SetSize(c.size);
		// 10h paragraphs do not fit into the 4 at 0104h, so the search has to go on to the damaged
		// block.
		uint16_t segment = 0, size = 0x10;
		EXPECT_FALSE(DOS_AllocateBlock(segment, size));
		EXPECT_EQ(DOS_LastError, 7);
		size = 0x20;
		EXPECT_FALSE(DOS_ResizeBlock(0x011B, size));
		EXPECT_EQ(DOS_LastError, 7);
		EXPECT_FALSE(DOS_FreeBlock(0x0105));
		EXPECT_EQ(DOS_LastError, 7);
		EXPECT_FALSE(DOS_LinkUmbs(1));
		EXPECT_EQ(DOS_LastError, 7);
		DOS_FreeProcessBlocks(Owner); // logs, stops
	}
}

} // namespace

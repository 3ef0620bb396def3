// The software TLB with paging off: empty entries, fills, the flush list and remapping.
#include "cpu/paging.h"

#include <gtest/gtest.h>

namespace {

class TlbTest : public testing::Test {
protected:
	void SetUp() override { MEM_Init(16); }
	void TearDown() override { MEM_Shutdown(); }

	static bool Empty(uint32_t page)
	{
		const PAGING_TLB& tlb = cpu_state.tlb;
		return tlb.read_base[page] == 0 && tlb.write_base[page] == 0 &&
		       tlb.read_handler[page] == PAGING_InitHandler() &&
		       tlb.write_handler[page] == PAGING_InitHandler();
	}
};

} // namespace

TEST_F(TlbTest, FirstAccessFillsTheEntry)
{
	EXPECT_TRUE(Empty(0x123));
	MEM_PhysWriteByte(0x123456, 0x5a);
	EXPECT_EQ(MEM_ReadByte(0x123456), 0x5au);
	const PAGING_TLB& tlb = cpu_state.tlb;
	EXPECT_EQ(tlb.read_handler[0x123], MEM_RamPageHandler());
	EXPECT_EQ(tlb.write_handler[0x123], MEM_RamPageHandler());
	EXPECT_EQ(tlb.phys_page[0x123], 0x123u);
	EXPECT_EQ(tlb.read_base[0x123] + 0x123456, reinterpret_cast<uintptr_t>(MEM_HostBase() + 0x123456));
	EXPECT_EQ(PAGING_FilledCount(), 1u);
	// A ROM page gets a read base and no write base; an illegal page neither.
	MEM_ReadByte(0xf0000);
	EXPECT_NE(tlb.read_base[0xf0], 0u);
	EXPECT_EQ(tlb.write_base[0xf0], 0u);
	PAGING_FillTLBEntry(0x5000, 0x5000);
	EXPECT_EQ(tlb.read_handler[0x5000], MEM_IllegalPageHandler());
	EXPECT_EQ(tlb.read_base[0x5000], 0u);
}

TEST_F(TlbTest, FlushListOverflowFlushesBeforeTheNextFill)
{
	for (uint32_t i = 0; i < PAGING_FILLED_LIST_SIZE; ++i)
		PAGING_FillTLBEntry(0x10000 + i, 0x200);
	EXPECT_EQ(PAGING_FilledCount(), PAGING_FILLED_LIST_SIZE);
	EXPECT_FALSE(Empty(0x10000));
	PAGING_FillTLBEntry(0x30000, 0x201);
	EXPECT_EQ(PAGING_FilledCount(), 1u);
	EXPECT_TRUE(Empty(0x10000));
	EXPECT_TRUE(Empty(0x10000 + PAGING_FILLED_LIST_SIZE - 1));
	EXPECT_FALSE(Empty(0x30000));
	PAGING_FlushTLB();
	EXPECT_TRUE(Empty(0x30000));
	EXPECT_EQ(cpu_state.tlb.phys_page[0x30000], 0x201u) << "kept after the entry empties";
}

TEST_F(TlbTest, ResetRangeAndMappings)
{
	MEM_ReadByte(0x200000);
	MEM_ReadByte(0x201000);
	MEM_ReadByte(0x202000);
	PAGING_ResetTLBRange(0x201, 2);
	EXPECT_FALSE(Empty(0x200));
	EXPECT_TRUE(Empty(0x201));
	EXPECT_TRUE(Empty(0x202));
	EXPECT_EQ(PAGING_FilledCount(), 3u) << "the list is kept";
	PAGING_ResetTLBRange(0xffffe, 100); // clipped at the end of the linear space
	// Below 110h a mapping goes through the first-megabyte map and empties the entry.
	MEM_PhysWriteByte(0x7000, 0x77);
	MEM_ReadByte(0x5000);
	PAGING_SetPageMapping(0x5, 0x7);
	EXPECT_TRUE(Empty(0x5));
	EXPECT_EQ(PAGING_FirstMegabyteMapping(0x5), 0x7u);
	EXPECT_EQ(MEM_ReadByte(0x5000), 0x77u);
	uint32_t page = 0x5;
	EXPECT_TRUE(PAGING_TranslatePage(page));
	EXPECT_EQ(page, 0x7u);
	// Above it the entry is filled at once.
	PAGING_SetPageMapping(0x400, 0x7);
	EXPECT_FALSE(Empty(0x400));
	EXPECT_EQ(MEM_ReadByte(0x400000), 0x77u);
	PAGING_ResetTLB();
	EXPECT_TRUE(Empty(0x400));
	EXPECT_EQ(PAGING_FilledCount(), 0u);
}

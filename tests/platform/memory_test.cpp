#include "platform/memory.h"

#include <gtest/gtest.h>

TEST(Memory, Smoke)
{
	MEM_Init(16);
	EXPECT_EQ(MEM_PageCount(), 4096u);
	MEM_WriteDword(0x1000, 0x12345678);
	EXPECT_EQ(MEM_ReadDword(0x1000), 0x12345678u);
	MEM_Shutdown();
}

// A real-mode machine with the recompiler installed as the decoder over a fresh code cache,
// the stack at 3000:FFFE.
#pragma once

#include <gtest/gtest.h>

#include "../core_machine.h"
#include "cpu/cpu.h"
#include "cpu/recompiler/dyn_cache.h"
#include "cpu/recompiler/dyn_run.h"

class DynRunFixture : public ::testing::Test {
protected:
	void SetUp() override {
		coretest::ResetMachine();
		CPU_DynCoreInit();
		CPU_DynCoreCacheInit(true);
		ASSERT_TRUE(DynCache_Ready());
		DynCache_Flush();
		CPU_Decoder = CPU_DynCoreRun;
		coretest::SetStack(0x3000, 0xFFFE);
	}
	void TearDown() override {
		DynCache_Flush();
		CPU_Decoder = CPU_NormalCoreRun;
	}
};

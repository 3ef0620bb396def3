// The libFuzzer entry of one CD fuzz target, chosen at build time with CD_FUZZ_TARGET
// (FUZZ_CueSheet or FUZZ_DirRecord).
#include "cd_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	CD_FUZZ_TARGET(data, size);
	return 0;
}

// Random code must never stop or crash the emulator: every byte sequence ends in a guest
// answer (a result, an exception, a halt). Run under the sanitizers too.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core_machine.h"
#include "cpu/cpu.h"
#include "frame/support.h"

using namespace coretest;

namespace {

TEST(CoreFuzz, RandomCodeOnlyReachesGuestAnswers) {
	std::mt19937 rng(20261227);
	testing::internal::CaptureStdout();  // the once-per-kind log lines
	for (int program = 0; program < 20000; program++) {
		ResetMachine();
		std::vector<uint8_t> code(256);
		for (auto& b : code) b = static_cast<uint8_t>(rng());
		SetCode(0x1000, 0x0100, code);
		SetStack(0x2000, 0xFFF0);
		for (int r = 0; r < 8; r++) cpu_state.regs.gpr[r].dword = rng();
		reg_esp = 0xFFF0;
		if (program & 1) {  // 32-bit code and stack, as unreal-mode programs have
			CPU_Sys.code32 = 1;
			CPU_Sys.stack32 = 1;
			CPU_Sys.stack_mask = 0xFFFFFFFFu;
			CPU_Sys.stack_mask_inverse = 0;
		}
		// Every vector leads to an IRET at 0900:0000; the code comes back after each event.
		for (int n = 0; n < 256; n++) SetVector(static_cast<uint8_t>(n), 0x0900, 0);
		Poke(0x9000, {0xCF});
		try {
			for (int slice = 0; slice < 40 && CPU_Decoder != CPU_HaltDecoder; slice++) RunSlice(10);
		} catch (const FatalErrorException& e) {
			ADD_FAILURE() << "program " << program << ": " << e.text;
		}
	}
	testing::internal::GetCapturedStdout();
}

}  // namespace

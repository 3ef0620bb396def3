/*
 * Instructions are decoded just far enough to hand each x87 escape to its handler, with no CPU
 * core involved. The loop reads an opcode, then a ModRM byte that selects the register table or
 * the memory table, both indexed by opcode minus 0xD8. The code size must be in CPU_Sys.code32
 * before the run.
 */
#include "x87_runner.h"

#include <cstdio>

#include "cpu/cpu_state.h"
#include "cpu/fpu_dispatch.h"
#include "platform/memory.h"

namespace {

using MemEntry = void (*)(uint32_t, uint32_t);
using RegEntry = bool (*)(uint32_t);

const MemEntry mem_entries[8] = {FPU_Esc0Mem, FPU_Esc1Mem, FPU_Esc2Mem, FPU_Esc3Mem,
                                 FPU_Esc4Mem, FPU_Esc5Mem, FPU_Esc6Mem, FPU_Esc7Mem};
const RegEntry reg_entries[8] = {FPU_Esc0Reg, FPU_Esc1Reg, FPU_Esc2Reg, FPU_Esc3Reg,
                                 FPU_Esc4Reg, FPU_Esc5Reg, FPU_Esc6Reg, FPU_Esc7Reg};

std::string Unknown(const char* what, uint32_t eip, uint32_t byte) {
	char text[80];
	std::snprintf(text, sizeof(text), "%s %02X at %08X", what, byte, eip);
	return text;
}

}  // namespace

X87RunResult X87_Run(uint32_t eip, uint32_t max_instructions) {
	X87RunResult result;
	for (uint32_t n = 0; n < max_instructions; n++) {
		// Taken before prefixes are skipped, so stop_eip and the error text name the first prefix
		// byte.
		uint32_t start = eip;
		uint32_t op = MEM_ReadByte(eip++);
		while (op == 0x66 || op == 0x9B) op = MEM_ReadByte(eip++);
		if (op == 0xF4) {
			result.halted = true;
			result.stop_eip = start;
			return result;
		}
		if (op < 0xD8 || op > 0xDF) {
			result.error = Unknown("opcode", start, op);
			result.stop_eip = start;
			return result;
		}
		uint32_t modrm = MEM_ReadByte(eip++);
		if (modrm >= 0xC0) {
			if (reg_entries[op - 0xD8](modrm)) {
				result.invalid = true;
				result.stop_eip = start;
				return result;
			}
			continue;
		}
		uint32_t address;
		// The mask drops the reg field, which selects the operation: 0x2D & 0xC7 is 0x05, a plain
		// displacement.
		if (CPU_Sys.code32 && (modrm & 0xC7) == 0x05) {
			address = MEM_ReadDword(eip);
			eip += 4;
		} else if (!CPU_Sys.code32 && (modrm & 0xC7) == 0x06) {
			address = MEM_ReadWord(eip);
			eip += 2;
		} else {
			result.error = Unknown("addressing form", start, modrm);
			result.stop_eip = start;
			return result;
		}
		mem_entries[op - 0xD8](modrm, address);
	}
	result.error = "instruction budget spent";
	return result;
}

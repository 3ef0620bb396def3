#include "cpu/decoder.h"

#include "cpu/core_faults.h"
#include "frame/support.h"

namespace {
uint32_t sib_no_index = 0;

uint8_t* Byte8(int index) {
	// AL, CL, DL, BL, AH, CH, DH, BH
	return index < 4 ? &cpu_state.regs.gpr[index].byte.low : &cpu_state.regs.gpr[index - 4].byte.high;
}

ModRM_RegTablesType BuildRegTables() {
	ModRM_RegTablesType t{};
	for (int rm = 0; rm < 256; rm++) {
		const int reg = (rm >> 3) & 7;
		t.reg8[rm] = Byte8(reg);
		t.reg16[rm] = &cpu_state.regs.gpr[reg].word;
		t.reg32[rm] = &cpu_state.regs.gpr[reg].dword;
		if (rm >= 0xC0) {
			t.rm8[rm] = Byte8(rm & 7);
			t.rm16[rm] = &cpu_state.regs.gpr[rm & 7].word;
			t.rm32[rm] = &cpu_state.regs.gpr[rm & 7].dword;
		}
	}
	return t;
}
}  // namespace

ModRM_RegTablesType ModRM_RegTables = BuildRegTables();

uint32_t* const Core_SIBIndex[8] = {
	&cpu_state.regs.gpr[REG_EAX].dword, &cpu_state.regs.gpr[REG_ECX].dword,
	&cpu_state.regs.gpr[REG_EDX].dword, &cpu_state.regs.gpr[REG_EBX].dword,
	&sib_no_index,                      &cpu_state.regs.gpr[REG_EBP].dword,
	&cpu_state.regs.gpr[REG_ESI].dword, &cpu_state.regs.gpr[REG_EDI].dword,
};

void Core_LogIllegalEncoding(CoreIllegalKind kind, int byte0, int byte1, int byte2) {
	static bool logged[kIllegalKindCount];
	if (logged[kind]) return;
	logged[kind] = true;
	const uint32_t cs = SegValue(SEG_CS), eip = reg_eip;
	if (byte2 < 0)
		LOG_Message("CPU: undefined encoding %02X %02X at %04X:%08X raises #UD", byte0, byte1, cs, eip);
	else
		LOG_Message("CPU: undefined encoding %02X %02X %02X at %04X:%08X raises #UD", byte0, byte1,
		            byte2, cs, eip);
}

/*
 * Holds the register pointer tables that effective-address decoding indexes by ModRM and SIB
 * fields, plus a log of undefined encodings. The tables point into cpu_state, so a lookup reads
 * the register's current value. Slots without an index register point at a zero word or dword,
 * which lets the address code add an index without a test.
 */
#include "cpu/decoder.h"

#include "cpu/core_faults.h"
#include "frame/support.h"

namespace {
// Must stay 0, since SIB forms without an index add it, shifted, to the address.
uint32_t sib_no_index = 0;
const uint16_t ea16_no_index = 0;
}  // namespace

const uint16_t* const Core_EA16Base[8] = {
	&cpu_state.regs.gpr[REG_EBX].word, &cpu_state.regs.gpr[REG_EBX].word,
	&cpu_state.regs.gpr[REG_EBP].word, &cpu_state.regs.gpr[REG_EBP].word,
	&cpu_state.regs.gpr[REG_ESI].word, &cpu_state.regs.gpr[REG_EDI].word,
	&cpu_state.regs.gpr[REG_EBP].word, &cpu_state.regs.gpr[REG_EBX].word,
};
const uint16_t* const Core_EA16Index[8] = {
	&cpu_state.regs.gpr[REG_ESI].word, &cpu_state.regs.gpr[REG_EDI].word,
	&cpu_state.regs.gpr[REG_ESI].word, &cpu_state.regs.gpr[REG_EDI].word,
	&ea16_no_index,                    &ea16_no_index,
	&ea16_no_index,                    &ea16_no_index,
};

uint32_t* const Core_SIBIndex[8] = {
	&cpu_state.regs.gpr[REG_EAX].dword, &cpu_state.regs.gpr[REG_ECX].dword,
	&cpu_state.regs.gpr[REG_EDX].dword, &cpu_state.regs.gpr[REG_EBX].dword,
	&sib_no_index,                      &cpu_state.regs.gpr[REG_EBP].dword,
	&cpu_state.regs.gpr[REG_ESI].dword, &cpu_state.regs.gpr[REG_EDI].dword,
};

void Core_LogIllegalEncoding(CoreIllegalKind kind, int byte0, int byte1, int byte2) {
	static bool logged[kIllegalKindCount];
	// One message per kind for the whole run, so a guest repeating an encoding cannot flood the
	// log.
	if (logged[kind]) return;
	logged[kind] = true;
	const uint32_t cs = SegValue(SEG_CS), eip = reg_eip;
	// A negative byte2 marks a two-byte encoding.
	if (byte2 < 0)
		LOG_Message("CPU: undefined encoding %02X %02X at %04X:%08X raises #UD", byte0, byte1, cs, eip);
	else
		LOG_Message("CPU: undefined encoding %02X %02X %02X at %04X:%08X raises #UD", byte0, byte1,
		            byte2, cs, eip);
}

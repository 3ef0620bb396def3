// Prints the cost of common FPU operations in ns, under the default control word (where the
// operations skip both control-word loads) and under a non-default one (double precision).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cpu/cpu_state.h"
#include "cpu/fpu.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t kIterations = 5000000;
constexpr uint32_t kOperand = 0x1000;

void LoadValue(long double v) {
	uint8_t bytes[16] = {};
	std::memcpy(bytes, &v, 10);
	MEM_CopyFromHost(kOperand + 0x100, bytes, 10);
	FPU_PushSlot();
	FPU_OpFLDm80(kOperand + 0x100);
}

// ST(0) 1.0 (and a few more), operands in memory, then the given control word.
void Prepare(uint16_t control) {
	FPU_Reset();
	LoadValue(1.0L);
	LoadValue(0.5L);
	MEM_WriteDword(kOperand, 0);
	MEM_WriteDword(kOperand + 4, 0x3FF00000); // 1.0 as m64
	MEM_WriteDword(kOperand + 8, 3);          // 3 as m32 integer
	FPU_SetControlWord(control);
}

void Add() { FPU_OpFADD(FPU_StRegister(0), FPU_StRegister(1)); }
void Mul() { FPU_OpFMUL(FPU_StRegister(0), FPU_StRegister(1)); }
void Div() { FPU_OpFDIV(FPU_StRegister(0), FPU_StRegister(1)); }
void Sin() { FPU_OpFSIN(); }

void LoadStoreM64() {
	FPU_PushSlot();
	FPU_OpFLDm64(kOperand, FPU_StRegister(0));
	FPU_OpFSTm64(kOperand);
	FPU_PopSlot();
}

void LoadStoreI32() {
	FPU_PushSlot();
	FPU_OpFILDm32(kOperand + 8, FPU_StRegister(0));
	FPU_OpFISTm32(kOperand + 8);
	FPU_PopSlot();
}

double NsPerCall(void (*op)(), uint16_t control) {
	Prepare(control);
	auto start = std::chrono::steady_clock::now();
	for (uint32_t i = 0; i < kIterations; i++) op();
	auto end = std::chrono::steady_clock::now();
	return std::chrono::duration<double, std::nano>(end - start).count() / kIterations;
}

}  // namespace

int main() {
	MEM_Init(1);
	FPU_Init();
	const struct {
		const char* name;
		void (*op)();
	} ops[] = {
		{"FADD ST(0),ST(1)", Add},
		{"FMUL ST(0),ST(1)", Mul},
		{"FDIV ST(0),ST(1)", Div},
		{"FLD m64 + FSTP m64", LoadStoreM64},
		{"FILD m32 + FISTP m32", LoadStoreI32},
		{"FSIN", Sin},
	};
	std::printf("%-24s %14s %14s\n", "operation", "ns (037Fh)", "ns (027Fh)");
	for (const auto& op : ops) {
		double host_word = NsPerCall(op.op, 0x037F);
		double other_word = NsPerCall(op.op, 0x027F);
		std::printf("%-24s %14.2f %14.2f\n", op.name, host_word, other_word);
	}
	MEM_Shutdown();
	return 0;
}

// The run loop of the interpreter cores, a template over the fetch policy (see decoder.h).
#pragma once

#include "cpu/opcode_table.h"

namespace cpucore {

// The slice loop of the interpreter cores: instruction() runs one instruction and returns
// the run function's result when it leaves early, or -1 to go on. The flags are filled before
// every return.
template <class Instruction> __attribute__((always_inline)) inline int CoreSliceLoop(Instruction instruction) {
	if (CPU_SliceCycles <= 0) {
		CPU_SliceCycles--;
		FLAGS_Fill();
		return 0;
	}
	for (;;) {
		CPU_SliceCycles--;
		const int exit = instruction();
		if (exit >= 0) {
			FLAGS_Fill();
			return exit;
		}
		if (CPU_SliceCycles <= 0) break;
	}
	CPU_SliceCycles--;
	FLAGS_Fill();
	return 0;
}

// Executes instructions until the slice is spent or an instruction leaves early; returns 0
// or a callback number.
template <class F> int CoreRun() {
	CoreDecodeState& d = F::D();
	const CoreHandler* const table = OpcodeTableOf<F>::kTable.data();
	return CoreSliceLoop([&d, table]() {
		// Everything read first, then stored: the stores could alias the state for the compiler.
		const uint32_t size32 = CPU_Sys.code32 ? 1 : 0;
		const uint32_t ds_base = SegBase(SEG_DS), ss_base = SegBase(SEG_SS);
		const uint32_t start = SegBase(SEG_CS) + reg_eip;
		d.opcode_base = size32 << 9;
		d.prefix_flags = size32;
		d.ea_table = EATableOf<F>::kTable.data() + (size32 << 8);
		d.data_base = ds_base;
		d.stack_base = ss_base;
		F::Start(start);
		int result;
		do {
			const uint32_t index = F::Byte() + d.opcode_base;
			result = index < kCoreOpcodeTableSize ? table[index]() : InvalidOpcode();
		} while (result == kCorePrefix);
		if (result == kCoreDone || result == kCoreExitDone) reg_eip = F::Linear() - SegBase(SEG_CS);
		return result >= kCoreExitDone ? d.exit_value : -1;
	});
}

}  // namespace cpucore

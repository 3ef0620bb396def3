// The run loops of the interpreter cores: the full core's slice loop, and the loop of the
// normal and simple cores, a template over the fetch policy (see decoder.h).
#pragma once

#include "cpu/opcode_table.h"

namespace cpucore {

// The slice loop of the full core: instruction() runs one instruction and returns the run
// function's result when it leaves early, or -1 to go on. The flags are filled before every
// return.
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

// What an instruction of the normal and simple cores starts from: the segment bases, the
// code size and the decode state without prefixes. Taken when the run starts and again
// whenever CPU_CoreCacheStale says it may have changed, or after a far transfer, an
// interrupt or an exception.
template <class F> struct CoreSliceCache {
	uint32_t cs_base, ds_base, ss_base, opcode_base, prefix_flags;
	const CoreEAFunction* ea_table;

	// Returns the fetch position at CS:EIP.
	uint32_t Take() {
		CPU_CoreCacheStale = false;
		const uint32_t size32 = CPU_Sys.code32 ? 1 : 0;
		cs_base = SegBase(SEG_CS);
		ds_base = SegBase(SEG_DS);
		ss_base = SegBase(SEG_SS);
		opcode_base = size32 << 9;
		prefix_flags = size32;
		ea_table = EATableOf<F>::kTable.data() + (size32 << 8);
		const uint32_t linear = cs_base + reg_eip;
		F::Start(linear);
		return linear;
	}
};

// Executes instructions until the slice is spent or an instruction leaves early; returns 0
// or a callback number. EIP is written before each instruction (a fault or host code called
// from a handler sees the instruction's first byte); the fetch position goes from handler to
// handler in a register, the code page stays looked up across instructions, and near
// branches only move the position.
template <class F> int CoreRun() {
	if (CPU_SliceCycles <= 0) {
		CPU_SliceCycles--;
		FLAGS_Fill();
		return 0;
	}
	CoreDecodeState& d = F::D();
	const CoreHandler<F>* const table = OpcodeTableOf<F>::kTable.data();
	CoreSliceCache<F> c;
	uint32_t pos = c.Take();
	for (;;) {
		F::Continue(pos);
		reg_eip = pos - c.cs_base;
		CPU_SliceCycles--;
		d.data_base = c.ds_base;
		d.stack_base = c.ss_base;
		d.opcode_base = c.opcode_base;
		d.prefix_flags = c.prefix_flags;
		d.ea_table = c.ea_table;
		d.prefix_depth = 0;
		F f(pos);
		uint32_t index = f.Byte() + c.opcode_base;
		CoreStep step = index < kCoreOpcodeTableSize ? table[index](f) : f.Ret(InvalidOpcode());
		while (step.result == kCorePrefix) {  // past the prefixes dispatched directly
			F more(step.pos);
			index = more.Byte() + d.opcode_base;
			step = index < kCoreOpcodeTableSize ? table[index](more) : more.Ret(InvalidOpcode());
		}
		pos = step.pos;
		if (step.result == kCoreBranch) {
			pos = c.cs_base + reg_eip;
		} else if (step.result != kCoreDone) {
			if (step.result != kCoreJumped) {  // an exit
				if (step.result == kCoreExitDone) reg_eip = pos - SegBase(SEG_CS);
				FLAGS_Fill();
				return d.exit_value;
			}
			if (CPU_SliceCycles <= 0) break;
			pos = c.Take();
			continue;
		}
		if (CPU_SliceCycles <= 0) {
			reg_eip = pos - SegBase(SEG_CS);
			break;
		}
		if (CPU_CoreCacheStale) {
			reg_eip = pos - SegBase(SEG_CS);
			pos = c.Take();
		}
	}
	CPU_SliceCycles--;
	FLAGS_Fill();
	return 0;
}

}  // namespace cpucore

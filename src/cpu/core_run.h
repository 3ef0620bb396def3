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
	uint32_t cs_base, opcode_base;  // the rest of the state is in CoreChain<F>

	// Returns the fetch position at CS:EIP.
	uint32_t Take(CoreDecodeState& d) {
		CPU_CoreCacheStale = false;
		const uint32_t size32 = CPU_Sys.code32 ? 1 : 0;
		cs_base = SegBase(SEG_CS);
		opcode_base = size32 << 9;
		CoreChainState& chain = CoreChain<F>::s;
		chain.cs_base = cs_base;
		chain.opcode_base = opcode_base;
		chain.prefix_flags = size32;
		chain.data_base = SegBase(SEG_DS);
		chain.stack_base = SegBase(SEG_SS);
		chain.ea_table = EATableOf<F>::kTable.data() + (size32 << 8);
		CoreChain<F>::Restore(d);
		const uint32_t linear = cs_base + reg_eip;
		F::Start(linear);
		return linear;
	}
};

// Keeps the chain state of the run loop that was running when a nested one started.
template <class F> struct CoreChainSave {
	const CoreChainState saved = CoreChain<F>::s;
	~CoreChainSave() {
		CoreChain<F>::s = saved;
		CPU_CoreChainLimit = INT32_MAX;  // the outer chain's next step checks its state again
	}
};

// Executes instructions until the slice is spent or an instruction leaves early; returns 0
// or a callback number. EIP is written before each instruction (a fault or host code called
// from a handler sees the instruction's first byte); the fetch position goes from handler to
// handler in a register, the code page stays looked up across instructions, and near
// branches only move the position. The common handlers run the next instruction themselves
// (Next, instructions.h) for up to kCoreChainLength instructions while nothing needs the
// loop. The decode state is put back only after an instruction that changed it.
template <class F> __attribute__((noinline)) int CoreRunLoop();
template <class F> int CoreRun() {
	CoreChainSave<F> saved;  // a run nested in a handler leaves the outer chain alone
	return CoreRunLoop<F>();
}
// The loop itself needs no cleanups (kept calls inline into it, see core_kept_call.h).
template <class F> __attribute__((noinline)) int CoreRunLoop() {
	CoreDecodeState& d = F::D();
	const CoreHandler<F>* const table = OpcodeTableOf<F>::kTable.data();
	CoreSliceCache<F> c;
	uint32_t pos = c.Take(d);
	for (;;) {
		if (CPU_SliceCycles <= 0) break;
		if (CPU_CoreCacheStale) {
			reg_eip = pos - SegBase(SEG_CS);
			pos = c.Take(d);
		}
		reg_eip = pos - c.cs_base;
		const int32_t cycles = --CPU_SliceCycles;
		CoreChain<F>::s.stop = cycles > kCoreChainLength ? cycles - kCoreChainLength : 0;
		CPU_CoreChainLimit = CoreChain<F>::s.stop;
		F f(pos);
		uint32_t index = f.Byte();
		uint32_t base = c.opcode_base;
		if (index == 0x66) {  // the operand-size prefix, common in real-mode code, handled here
			base ^= 0x200;
			index = f.Byte();
		}
		index += base;
		CoreStep step = index < kCoreOpcodeTableSize ? table[index](f) : f.Ret(InvalidOpcode());
		while (step.result == kCorePrefix) {  // past the prefixes dispatched directly
			F more(step.pos);
			index = more.Byte() + d.opcode_base;
			step = index < kCoreOpcodeTableSize ? table[index](more) : more.Ret(InvalidOpcode());
		}
		if (d.changes) CoreChain<F>::Restore(d);
		pos = step.pos;
		if (step.result == kCoreDone) continue;
		if (step.result == kCoreBranch) {
			pos = c.cs_base + reg_eip;
			continue;
		}
		if (step.result == kCoreJumped) {
			pos = c.Take(d);
			continue;
		}
		// An exit.
		if (step.result == kCoreExitDone) reg_eip = pos - SegBase(SEG_CS);
		FLAGS_Fill();
		return d.exit_value;
	}
	reg_eip = pos - SegBase(SEG_CS);
	CPU_SliceCycles--;
	FLAGS_Fill();
	return 0;
}

}  // namespace cpucore

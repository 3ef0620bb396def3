// The platform harness: a machine of ports, memory, callbacks, interrupt controllers and a
// chosen core, without video or sound, for tests that run guest code. The harness holds
// the speed lock and fixes the cycles per millisecond, so runs never wait for the host clock
// and stay deterministic in instructions executed.
//
//   PlatformHarness h;                       // 2 MB, normal core, 10000 cycles per ms
//   h.LoadFile(GuestPath("PIC_CASCADE.BIN"), 0x10000);
//   h.RaiseIrqAt(1.0, 5);                    // a test device
//   h.CallFar(0x1000, 0x0000);               // runs until the program's RETF
//   EXPECT_EQ(h.Result(0), 0x24);            // the result block at 0000:0500h
//
// Guest programs report through port E9h (collected in e9_output) or the result block.
// A run that does not return within the time limit ends with a FatalErrorException.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"

struct PlatformHarnessOptions {
	int memsize_mb = 2;
	CPU_DecoderFn core = nullptr; // nullptr: the normal core
	int32_t cycles_per_ms = 10000;
	bool pcjr = false;
	double time_limit_ms = 10000.0; // emulated milliseconds per CallFar
};

class PlatformHarness {
public:
	explicit PlatformHarness(const PlatformHarnessOptions& options = PlatformHarnessOptions());
	~PlatformHarness();
	PlatformHarness(const PlatformHarness&) = delete;
	PlatformHarness& operator=(const PlatformHarness&) = delete;

	// Writes bytes physically (ROM pages too). LoadFile fails the test on a missing file.
	void LoadBytes(const std::vector<uint8_t>& bytes, uint32_t physical);
	bool LoadFile(const std::string& path, uint32_t physical);

	// Runs the guest far procedure at segment:offset (CALLBACK_CallRealFar) with the stack
	// at SS:SP as set (9000:FFF0 at start). The time limit counts from here (and from the
	// harness's creation for runs started otherwise, such as CALLBACK_CallRealInt).
	void CallFar(uint16_t segment, uint16_t offset);

	// Test devices: at `at_ms` emulated milliseconds from now, raise (or lower) the line.
	void RaiseIrqAt(double at_ms, uint32_t line);
	void LowerIrqAt(double at_ms, uint32_t line);

	// Byte `index` of the result block at 0000:0500h, and a word of it.
	uint8_t Result(uint32_t index) const;
	uint16_t ResultWord(uint32_t index) const;

	std::string e9_output;
	static constexpr uint32_t ResultBlock = 0x500;

private:
	double time_limit_ms;
};

// The path of a guest program built by tarvik_guest (the build tree's guest folder).
std::string GuestPath(const std::string& name);

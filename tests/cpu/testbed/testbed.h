// The CPU test bench: runs guest code on the installed core in the real guest memory and port
// space, without the rest of the machine. The tool cpu_testbed (testbed_main.cpp) and the
// GoogleTest tests use the same functions.
//
// Port log lines (--out LOG), hex without leading zeros:
//   OUT <port> <width 1|2|4> <value>
//   IN <port> <width> <value> unscripted       (an IN with no scripted value left: all ones)
// Checkpoint lines on standard output, one per callback number a decoder returns (every
// number 1-7Fh is callable, so the trap FE 38 nn 00 writes a checkpoint):
//   CHECKPOINT <number hex> eax=... ecx=... ... eip=... eflags=... es=<sel>:<base> ... gs=...
//              fcw=... fsw=... ftw=... st0=<sign+exponent>:<significand>|- ... st7=... ram=<hash>
// (the FPU words with TOP in fsw, ST(0)-ST(7) with "-" for an empty one, and a hash of all
// of guest memory).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"

// Exit codes of the tool (and run results of TESTBED_Run).
enum TestbedExit : int {
	TESTBED_Halted = 0,      // HLT, or the single step is done
	TESTBED_Fatal = 1,       // a FatalError (message printed)
	TESTBED_BadInput = 2,    // bad command line or input file
	TESTBED_BudgetSpent = 3,
	TESTBED_Mismatch = 4,    // an [expect] block disagrees
	TESTBED_Shutdown = 5,    // the CPU shut down: a triple fault, or page faults nested too deep
};

// Creates memory of memsize_mb MB, puts the port recorder on every port (but 92h, the A20
// gate), makes every callback number a checkpoint, resets the FPU and the CPU to real mode at
// F000:FFF0 with the normal core installed and clears the port log, script and checkpoints.
void TESTBED_Reset(int memsize_mb = 16);
// The installed memory in bytes.
uint32_t TESTBED_MemorySize();

// Installs the decoder for the core name ("normal", "simple", "full", "dynamic"; the
// recompiler's entry with its code cache switched on, which runs the normal core with a log
// line until the recompiler is built). False for an unknown name.
bool TESTBED_SelectCore(const std::string& name);

// Maps A0000h-BFFFFh (in memory after TESTBED_Reset) to a handler that reads and writes main
// memory but forbids translated code, as the video windows of a PC do.
void TESTBED_MapVideoWindows();

// Debugging the recompiler: every block it closes from now on is written into dir as
// <n>.guest and <n>.host (its guest and host bytes), with a line
// "BLOCK <n> linear=<hex> guest=<bytes> host=<bytes> code32=<0|1>" in dir/blocks.txt. The
// folder must exist; "" stops the dump. Naming the same folder again changes nothing.
void TESTBED_DumpBlocksTo(const std::string& dir);

// Physical writes (ROM pages too). False when the bytes do not fit in memory.
bool TESTBED_LoadBytes(uint32_t phys_addr, const std::vector<uint8_t>& bytes);
// Real-mode entry point: CS = seg with base seg * 16, EIP = offset.
void TESTBED_SetEntry(uint16_t seg, uint16_t offset);

// --- Ports ---
// Queues a value for the next IN from port.
void TESTBED_ScriptIn(uint32_t port, uint32_t value);
// Reads a script file of "<port hex> <value hex>" lines; on failure error holds
// "FILE:LINE: message".
bool TESTBED_LoadPortScript(const std::string& path, std::string* error);
// Port log lines so far, in order.
const std::vector<std::string>& TESTBED_PortLog();
// Checkpoint lines so far, in order.
const std::vector<std::string>& TESTBED_Checkpoints();

// --- Running ---
struct TestbedRun {
	int result;                 // TESTBED_Halted, TESTBED_BudgetSpent, TESTBED_Shutdown or TESTBED_Fatal
	uint64_t instructions;      // instructions (cycles) spent
	std::string fatal_message;  // for TESTBED_Fatal
};
// Runs until HLT (the halt decoder installed), until budget instructions are spent (nested
// page-fault runs count), until the CPU shuts down or until a FatalError. Each decoder call gets at most slice cycles. Callback numbers write checkpoint
// lines and the run goes on.
TestbedRun TESTBED_Run(uint64_t budget, int32_t slice);
// Runs one instruction with a slice of 1 (a REP string instruction until it completes).
TestbedRun TESTBED_Step(uint64_t budget);

// The registers, flags, selectors and bases on one line (the checkpoint form).
std::string TESTBED_RegisterLine();

// The x87 state in the checkpoint form: control, status (with TOP) and tag words, ST(0)-ST(7).
std::string TESTBED_FpuLine();
// A hash of all of guest memory (64-bit FNV-1a over its qwords).
uint64_t TESTBED_RamHash();
// The whole checkpoint line after the number: registers, FPU state and memory hash.
std::string TESTBED_CheckpointLine();

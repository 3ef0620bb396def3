#include "cpu/testbed/testbed.h"

#include <cstring>
#include <deque>
#include <fstream>
#include <map>

#include "cpu/cpu.h"
#include "cpu/fpu.h"
#include "cpu/lazyflags.h"
#include "cpu/nested_run.h"
#include "cpu/paging.h"
#include "cpu/paging_fault.h"
#include "cpu/recompiler/dyn_cache.h"
#include "cpu/recompiler/dyn_decode.h"
#include "cpu/recompiler/dyn_run.h"
#include "cpu/testbed/testbed_parse.h"
#include "cpu/testbed/testbed_stubs.h"
#include "frame/support.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"

namespace {

std::vector<std::string> port_log;
std::vector<std::string> checkpoints;
std::map<uint32_t, std::deque<uint32_t>> port_script;

// Port 92h keeps the memory module's A20 handler.
constexpr uint32_t kA20Port = 0x92;

uint32_t WidthMask(unsigned width) {
	return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

void RecordOut(uint32_t port, uint32_t value, unsigned width) {
	port_log.push_back(FormatText("OUT %x %u %x", port, width, value & WidthMask(width)));
}

uint32_t AnswerIn(uint32_t port, unsigned width) {
	auto it = port_script.find(port);
	if (it != port_script.end() && !it->second.empty()) {
		uint32_t value = it->second.front();
		it->second.pop_front();
		return value & WidthMask(width);
	}
	uint32_t value = WidthMask(width);
	port_log.push_back(FormatText("IN %x %u %x unscripted", port, width, value));
	return value;
}

void InstallPortRecorder() {
	IO_SetReadHandlers(0, AnswerIn, IO_WidthAll, kA20Port);
	IO_SetWriteHandlers(0, RecordOut, IO_WidthAll, kA20Port);
	IO_SetReadHandlers(kA20Port + 1, AnswerIn, IO_WidthAll, 0x10000 - kA20Port - 1);
	IO_SetWriteHandlers(kA20Port + 1, RecordOut, IO_WidthAll, 0x10000 - kA20Port - 1);
}

// The video windows A0000h-BFFFFh as a PC has them for code: main memory read and written
// directly, but code on these pages must not be translated.
class VideoWindowHandler : public PageHandler {
public:
	VideoWindowHandler() : PageHandler(PAGE_HostRead | PAGE_HostWrite | PAGE_NoCode) {}
	uint8_t* HostReadPointer(uint32_t phys_page) override { return MEM_HostBase() + phys_page * MEM_PAGE_SIZE; }
	uint8_t* HostWritePointer(uint32_t phys_page) override { return MEM_HostBase() + phys_page * MEM_PAGE_SIZE; }
};
VideoWindowHandler video_window;
constexpr uint32_t kVideoFirstPage = 0xA0;
constexpr uint32_t kVideoPageCount = 0x20;

// Stands behind every callback number so that the core returns each trap as a checkpoint; the
// bench never calls it.
uint32_t CheckpointHandler() {
	return 0;
}

void MakeEveryCallbackACheckpoint() {
	for (uint32_t n = 1; n < CALLBACK_Max; n++) CALLBACK_Handlers[n] = CheckpointHandler;
}

// Prefix bytes a REP string instruction may carry.
bool IsPrefix(uint8_t byte) {
	switch (byte) {
	case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
	case 0x66: case 0x67: case 0xF2: case 0xF3:
		return true;
	default:
		return false;
	}
}

bool IsStringOpcode(uint8_t byte) {
	return (byte >= 0x6C && byte <= 0x6F) || (byte >= 0xA4 && byte <= 0xA7) ||
	       (byte >= 0xAA && byte <= 0xAF);
}

// True when the instruction at CS:EIP is a string instruction with a REP prefix.
bool AtRepString() {
	bool rep = false;
	uint32_t address = SegBase(SEG_CS) + reg_eip;
	for (int i = 0; i < 15; i++) {
		uint8_t byte = static_cast<uint8_t>(MEM_ReadByte(address + i));
		if (!IsPrefix(byte)) return rep && IsStringOpcode(byte);
		if (byte == 0xF2 || byte == 0xF3) rep = true;
	}
	return false;
}

void RecordCheckpoint(int number) {
	checkpoints.push_back(FormatText("CHECKPOINT %X %s", number, TESTBED_CheckpointLine().c_str()));
	std::printf("%s\n", checkpoints.back().c_str());
}

// The instructions nested runs (page-fault service) may still spend within the current
// decoder call, and what they spent: the budget bounds them too.
uint64_t nested_budget = 0;
uint64_t nested_spent = 0;
struct NestedBudgetSpent {};

// The bench's loop for nested runs: the fault decoder, one instruction per call, until it
// ends the run; callback numbers are checkpoints.
int NestedRun() {
	for (;;) {
		if (nested_spent >= nested_budget) throw NestedBudgetSpent{};
		nested_spent++;
		const int result = CPU_Decoder();
		if (result < 0) return result;
		if (result > 0) RecordCheckpoint(result);
	}
}

// One decoder call with the given slice; returns the cycles it spent, nested runs included.
uint64_t CallDecoder(int32_t slice, uint64_t budget_left) {
	nested_budget = budget_left;
	nested_spent = 0;
	CPU_SliceCycles = slice;
	// Cycles a decoder hands back to the millisecond (the recompiler does before the normal
	// core runs an instruction for it) were not spent; the bench has no millisecond to keep.
	CPU_TickCyclesLeft = 0;
	int result = CPU_Decoder();
	if (result > 0) RecordCheckpoint(result);
	// Every call counts at least one cycle, so a decoder that spends nothing still ends.
	int64_t left = CPU_SliceCycles > 0 ? CPU_SliceCycles : 0;
	const int64_t spent = int64_t(slice) - left - CPU_TickCyclesLeft;
	CPU_TickCyclesLeft = 0;
	return (spent > 0 ? static_cast<uint64_t>(spent) : 1) + nested_spent;
}

// The folder blocks are dumped into ("" for none) and the number of the next block.
std::string block_dir;
uint32_t block_number = 0;

void WriteBytes(const std::string& path, const uint8_t* bytes, size_t size) {
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

// Called as each block is closed: the decode state still holds the guest range it covers.
void DumpBlock(const CacheBlock* block, uint32_t host_bytes) {
	const uint32_t start = DynCore_Decode.code_start;
	const uint32_t length = DynCore_Decode.code - start;
	std::vector<uint8_t> guest;
	for (uint32_t i = 0; i < length; i++) {
		uint32_t byte = 0;
		if (!MEM_ReadByteChecked(start + i, &byte)) break;
		guest.push_back(static_cast<uint8_t>(byte));
	}
	const std::string name = block_dir + FormatText("/%u", block_number);
	WriteBytes(name + ".guest", guest.data(), guest.size());
	WriteBytes(name + ".host", block->hostCode, host_bytes);
	std::ofstream index(block_dir + "/blocks.txt", std::ios::app);
	index << FormatText("BLOCK %u linear=%08X guest=%u host=%u code32=%u\n", block_number, start,
	                    length, host_bytes, unsigned(block->mode.code32));
	block_number++;
}

} // namespace

void TESTBED_DumpBlocksTo(const std::string& dir) {
	if (dir == block_dir) return; // a state file's cases add to the same dump
	block_dir = dir;
	block_number = 0;
	DynCache_CloseHook = dir.empty() ? nullptr : DumpBlock;
	if (!dir.empty()) std::ofstream(dir + "/blocks.txt", std::ios::trunc);
}

void TESTBED_Reset(int memsize_mb) {
	// A new machine starts with an empty code cache, its code pages given back while the old
	// memory still exists.
	if (DynCache_Ready()) DynCache_Flush();
	IO_Init(); // first: memory installs port 92h (the A20 gate) in the port space
	MEM_Init(memsize_mb);
	InstallPortRecorder();
	TESTBED_InstallStubs();
	port_log.clear();
	checkpoints.clear();
	port_script.clear();
	MakeEveryCallbackACheckpoint();
	CPU_SetNestedRunner(NestedRun);
	FPU_Init();
	CPU_ResetState();
	CPU_Sys.cpl = 0;
	CPU_Sys.exception = {};
	CPU_Sys.gdt_ldt = {};
	CPU_TaskRegister = {};
	CPU_LazyFlags = {};
	PIC_PendingMask = 0;
	CPU_Decoder = CPU_NormalCoreRun;
	TESTBED_SetEntry(0xF000, 0xFFF0);
}

uint32_t TESTBED_MemorySize() {
	return MEM_PageCount() * MEM_PAGE_SIZE;
}

bool TESTBED_SelectCore(const std::string& name) {
	if (name == "normal") {
		CPU_Decoder = CPU_NormalCoreRun;
		return true;
	}
	if (name == "simple") {
		CPU_Decoder = CPU_SimpleCoreRun;
		return true;
	}
	if (name == "full") {
		CPU_Decoder = CPU_FullCoreRun;
		return true;
	}
	if (name == "dynamic") {
		CPU_DynCoreCacheInit(true);
		CPU_Decoder = CPU_DynCoreRun;
		return true;
	}
	return false;
}

void TESTBED_MapVideoWindows() {
	MEM_MapPagesToHandler(kVideoFirstPage, kVideoPageCount, &video_window);
	PAGING_FlushTLB();
}

bool TESTBED_LoadBytes(uint32_t phys_addr, const std::vector<uint8_t>& bytes) {
	uint64_t end = static_cast<uint64_t>(phys_addr) + bytes.size();
	if (end > TESTBED_MemorySize()) return false;
	for (size_t i = 0; i < bytes.size(); i++) MEM_PhysWriteByte(phys_addr + i, bytes[i]);
	return true;
}

void TESTBED_SetEntry(uint16_t seg, uint16_t offset) {
	SegSetReal(SEG_CS, seg);
	reg_eip = offset;
}

void TESTBED_ScriptIn(uint32_t port, uint32_t value) {
	port_script[port & 0xFFFF].push_back(value);
}

bool TESTBED_LoadPortScript(const std::string& path, std::string* error) {
	std::ifstream in(path);
	if (!in) {
		*error = path + ":0: cannot open the port script";
		return false;
	}
	std::string line;
	for (int number = 1; std::getline(in, line); number++) {
		TestbedLine words(line);
		if (words.Empty()) continue;
		uint32_t port = 0, value = 0;
		std::string why;
		if (!words.NextHex(0xFFFF, &port, &why) || !words.NextHex(0xFFFFFFFF, &value, &why) ||
		    !words.AtEnd(&why)) {
			*error = FormatText("%s:%d: %s", path.c_str(), number, why.c_str());
			return false;
		}
		TESTBED_ScriptIn(port, value);
	}
	return true;
}

const std::vector<std::string>& TESTBED_PortLog() {
	return port_log;
}

const std::vector<std::string>& TESTBED_Checkpoints() {
	return checkpoints;
}

TestbedRun TESTBED_Run(uint64_t budget, int32_t slice) {
	TestbedRun run{TESTBED_BudgetSpent, 0, {}};
	if (slice < 1) slice = 1;
	try {
		while (run.instructions < budget) {
			uint64_t left = budget - run.instructions;
			int32_t give = left < static_cast<uint64_t>(slice) ? static_cast<int32_t>(left) : slice;
			run.instructions += CallDecoder(give, left);
			if (CPU_NestedInShutdown()) {
				run.result = TESTBED_Shutdown;
				return run;
			}
			if (CPU_Decoder == CPU_HaltDecoder) {
				run.result = TESTBED_Halted;
				return run;
			}
		}
	} catch (const FatalErrorException& fatal) {
		run.result = TESTBED_Fatal;
		run.fatal_message = fatal.text;
	} catch (const NestedBudgetSpent&) {
		run.instructions = budget;
	}
	return run;
}

TestbedRun TESTBED_Step(uint64_t budget) {
	TestbedRun run{TESTBED_Halted, 0, {}};
	try {
		const bool rep = AtRepString();
		const uint32_t cs = SegValue(SEG_CS), eip = reg_eip;
		do {
			if (run.instructions >= budget) {
				run.result = TESTBED_BudgetSpent;
				return run;
			}
			run.instructions += CallDecoder(1, budget - run.instructions);
			if (CPU_NestedInShutdown()) {
				run.result = TESTBED_Shutdown;
				return run;
			}
		} while (rep && SegValue(SEG_CS) == cs && reg_eip == eip && CPU_Decoder != CPU_HaltDecoder);
	} catch (const FatalErrorException& fatal) {
		run.result = TESTBED_Fatal;
		run.fatal_message = fatal.text;
	} catch (const NestedBudgetSpent&) {
		run.result = TESTBED_BudgetSpent;
		run.instructions = budget;
	}
	return run;
}

std::string TESTBED_RegisterLine() {
	static const char* const kRegs[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
	static const char* const kSegs[] = {"es", "cs", "ss", "ds", "fs", "gs"};
	std::string line;
	for (uint32_t i = 0; i < 8; i++) line += FormatText("%s=%08X ", kRegs[i], CPU_Regs.gpr[i].dword);
	line += FormatText("eip=%08X eflags=%08X", reg_eip, reg_flags);
	for (uint32_t i = 0; i < 6; i++) {
		line += FormatText(" %s=%04X:%08X", kSegs[i], SegValue(i), SegBase(i));
	}
	return line;
}

std::string TESTBED_FpuLine() {
	const FPU_State& fpu = cpu_state.fpu;
	const uint32_t status = (fpu.status & ~FPU_StatusTop & 0xFFFF) | ((fpu.top & 7) << 11);
	std::string line = FormatText("fcw=%04X fsw=%04X ftw=%04X", fpu.control & 0xFFFF, status,
	                              FPU_GetTagWord());
	for (uint32_t i = 0; i < 8; i++) {
		const uint32_t slot = (fpu.top + i) & 7;
		if (fpu.tags[slot] == FPU_TagEmpty) {
			line += FormatText(" st%u=-", i);
			continue;
		}
		// Sign and exponent first, then the significand: the way a value is written.
		const uint8_t* b = fpu.regs[slot].bytes;
		line += FormatText(" st%u=%02X%02X:%02X%02X%02X%02X%02X%02X%02X%02X", i, b[9], b[8], b[7],
		                   b[6], b[5], b[4], b[3], b[2], b[1], b[0]);
	}
	return line;
}

uint64_t TESTBED_RamHash() {
	const uint8_t* memory = MEM_HostBase();
	const size_t size = static_cast<size_t>(MEM_PageCount()) * MEM_PAGE_SIZE;
	uint64_t hash = 0xCBF29CE484222325ull;
	for (size_t i = 0; i + 8 <= size; i += 8) {
		uint64_t qword;
		std::memcpy(&qword, memory + i, 8);
		hash = (hash ^ qword) * 0x100000001B3ull;
	}
	return hash;
}

std::string TESTBED_CheckpointLine() {
	return TESTBED_RegisterLine() + " " + TESTBED_FpuLine() +
	       FormatText(" ram=%016llX", static_cast<unsigned long long>(TESTBED_RamHash()));
}

// The full, simple and dynamic cores against the normal core on random instruction streams: nasm
// builds each stream from a table of instruction templates; every core starts from the same
// state, runs slices of one cycle, and the states are compared after every instruction, with
// the flags an instruction leaves undefined masked. Streams run in real mode (16-bit), in
// 32-bit protected mode and with paging on. A fixed seed runs every time, plus one printed
// seed per run (TARVIK_DIFF_SEED repeats it). Streams of random code bytes then
// reach the opcodes and encodings no template names. The dynamic core (the recompiler) runs a
// whole block in a slice of one cycle, so its state after one call is compared with the
// normal core's after as many instructions as that takes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "cpu/paging.h"
#include "cpu/protected_world.h"
#include "cpu/recompiler/dyn_cache.h"
#include "cpu/recompiler/dyn_run.h"
#include "frame/support.h"

using namespace pmworld;

namespace {

constexpr uint32_t kData = 0x70000;   // memory operands: [BX+disp] / [EBX+disp] with BX/EBX here
constexpr uint32_t kDataSize = 0x10000;
constexpr uint32_t kDirectory = 0x90000;
constexpr uint32_t kTable = 0x91000;
constexpr int kStreamLength = 120;
constexpr uint32_t kHaltHandler = 0x500;  // every vector of the random-byte streams
constexpr uint32_t kLowMemory = 0x110000;  // what real-mode code can reach

enum class Mode { kReal16, kProtected32, kPaged32, kRandomBytes, kRandomBytes32 };
bool Random(Mode m) { return m == Mode::kRandomBytes || m == Mode::kRandomBytes32; }
const char* ModeName(Mode m) {
	switch (m) {
	case Mode::kReal16: return "real mode";
	case Mode::kProtected32: return "protected mode";
	case Mode::kPaged32: return "paging";
	case Mode::kRandomBytes: return "random bytes";
	default: return "random 32-bit bytes";
	}
}

// One template: the text with placeholders.
struct Template {
	const char* text;
};

constexpr uint32_t kOSZAPC = FLAG_ARITH;
// Placeholders: {r} {r2} general registers of the operand size, {b} a byte register, {m} a
// memory operand of the size, {mb} a byte memory operand, {i} an immediate of the size, {c} a count 0-31, {alu} {shift} {cc}, {L} a
// fresh label, {n} a small count, {lvl} an ENTER level, {leaf} a CPUID leaf, {fp} {spr} (E)BP
// and (E)SP.
const Template kTemplates[] = {
	{"{alu} {r}, {r2}"},
	{"{alu} {r}, {i}"},
	{"{alu} {m}, {r}"},
	{"{alu} {r}, {m}"},
	{"{alu} {mb}, {c}"},
	{"inc {r}"},
	{"dec {m}"},
	{"neg {r}"},
	{"not {m}"},
	{"test {r}, {r2}"},
	{"{shift} {r}, {c}"},
	{"{shift} {m}, cl"},
	{"{shift} {mb}, 1"},
	{"mul {r}"},
	{"imul {r}, {r2}"},
	{"imul {r}, {m}, {i}"},
	{"bt {r}, {r2}"},
	{"bts {m}, {c}"},
	{"and {r}, 0x3FF\nbtc {m}, {r}"},
	{"bsf {r}, {r2}"},
	{"bsr {r}, {m}"},
	{"shld {r}, {r2}, {c}"},
	{"shrd {m}, {r}, cl"},
	{"movzx {r}, {b}"},
	{"movsx {r}, {mb}"},
	{"xchg {r}, {r2}"},
	{"xchg {m}, {r}"},
	{"xadd {m}, {r}"},
	{"lea {r}, {m}"},
	{"push {r}\npop {r2}"},
	{"set{cc} {b}"},
	{"j{cc} {L}\ninc {r}\n{L}:"},
	{"daa"},
	{"aas"},
	{"cbw\ncwd"},
	{"clc\ncmc"},
	{"{alu} al, {c}"},
	{"mov {r}, {i}"},
	{"mov {m}, {r}"},
	{"pushf\npop {r}"},
	{"cld\nmov {cx}, {n}\nlea {si}, [{bx}+{d}]\nlea {di}, [{bx}+{d}]\nrep movsb"},
	{"std\nmov {cx}, {n}\nlea {di}, [{bx}+{d}]\nrep stosw\ncld"},
	{"cld\nmov {cx}, {n}\nlea {si}, [{bx}+{d}]\nlea {di}, [{bx}+{d}]\nrepe cmpsb"},
	{"lock {alu} {m}, {r}"},
	{"{alu} {m}, {i}"},
	{"test {m}, {i}"},
	{"cmpxchg {m}, {r}"},
	{"imul {r}"},
	{"neg {m}"},
	{"inc {mb}"},
	{"mov {b}, {mb}"},
	{"set{cc} {mb}"},
	{"push {i}\npop {r}"},
	{"xchg {a}, {r}"},
	{"{shift} {mb}, {c}"},
	{"lahf\nsahf"},
	{"mov {cx}, {k}\n{L}:\nadd {a}, {c}\nloop {L}"},
	// Addressing forms: a scaled index kept small, 16-bit forms and overrides (reads only
	// where the address leaves the compared memory).
	{"and {x}, 0x3FF\n{alu} {r2}, [ebx+{x}*{scale}+{d}]"},
	{"and {x}, 0x3FF\nmov [ebx+{x}*{scale}+{d}], {r2}"},
	{"and {x}, 0xFF\nlea {r2}, [{x}+{x}*{scale}+{d}]"},
	{"{alu} {r}, [bp+si+{d}]"},
	{"{alu} {r}, [bx+di+{d}]"},
	{"{alu} {r}, [ss:{bx}+{d}]"},
	{"{alu} {r}, [es:{bx}+{d}]"},
	{"{alu} {r}, [{sp}+{d}]"},
	// Segment pushes (a dword slot keeps its upper word), ENTER at every operand size, the
	// ID and AC flags through POPFD, CPUID below and above its highest leaf.
	{"push ds\npop {r}"},
	{"o32 push es\npop {x}"},
	{"push fs\npush gs\npop {r}\npop {r2}"},
	{"mov {fp}, {spr}\nenter {n}, {lvl}\nleave"},
	{"mov ebp, esp\no32 enter {n}, {lvl}\no32 leave"},
	{"pushfd\npop {x}\nxor {x}, 0x240000\npush {x}\npopfd\npushfd\npop {r}"},
	{"push ebx\nmov eax, {leaf}\ncpuid\npop ebx"},  // EBX addresses the data
};

const char* const kAlu[] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
const char* const kShift[] = {"rol", "ror", "rcl", "rcr", "shl", "shr", "sar"};
const char* const kCc[] = {"o", "no", "b", "nb", "z", "nz", "be", "a", "s", "ns", "p", "np", "l", "ge", "le", "g"};
const char* const kReg16[] = {"ax", "cx", "dx", "si", "di", "bp"};
const char* const kReg32[] = {"eax", "ecx", "edx", "esi", "edi", "ebp"};
const char* const kReg8[] = {"al", "cl", "dl", "ah", "ch", "dh"};

class Generator {
public:
	Generator(uint32_t seed, bool wide) : rng_(seed), wide_(wide) {}

	// A template that leaves flags undefined is followed by a CMP: the recompiler takes those
	// flags from the host, the interpreters compute their own, and nothing may read them.
	std::string Stream() {
		std::string text = wide_ ? "BITS 32\n" : "BITS 16\n";
		for (int i = 0; i < kStreamLength; i++) {
			const char* pattern = kTemplates[Pick(std::size(kTemplates))].text;
			text += Expand(pattern) + "\n";
			if (LeavesFlagsUndefined(pattern)) text += Expand("cmp {r}, {r2}") + "\n";
		}
		return text + "hlt\n";
	}

private:
	static bool LeavesFlagsUndefined(const char* pattern) {
		for (const char* word : {"{shift}", "mul", "shld", "shrd", "bt", "bsf", "bsr", "daa", "aas"})
			if (std::strstr(pattern, word)) return true;
		return false;
	}
	uint32_t Pick(size_t n) { return static_cast<uint32_t>(rng_() % n); }
	std::string Hex(uint32_t v) { return "0x" + FormatHex(v); }
	static std::string FormatHex(uint32_t v) {
		char buf[16];
		std::snprintf(buf, sizeof buf, "%X", v);
		return buf;
	}
	std::string Reg() { return wide_ ? kReg32[Pick(6)] : kReg16[Pick(6)]; }
	std::string Expand(const char* pattern) {
		const std::string label = "L" + std::to_string(label_++);
		const std::string r = Reg(), r2 = Reg();  // one choice per template
		const std::string x = kReg32[Pick(6)];
		std::string out;
		for (const char* p = pattern; *p; p++) {
			if (*p != '{') {
				out += *p;
				continue;
			}
			const char* end = std::strchr(p, '}');
			const std::string key(p + 1, end);
			p = end;
			if (key == "r") out += r;
			else if (key == "r2") out += r2;
			else if (key == "b") out += kReg8[Pick(6)];
			else if (key == "mb") out += std::string("byte [") + (wide_ ? "ebx" : "bx") + "+" + Hex(Pick(0x800)) + "]";
			else if (key == "m") out += std::string(wide_ ? "dword" : "word") + " [" + (wide_ ? "ebx" : "bx") + "+" + Hex(Pick(0x800)) + "]";
			else if (key == "i") out += Hex(wide_ ? static_cast<uint32_t>(rng_()) : Pick(0x10000));
			else if (key == "c") out += std::to_string(Pick(32));
			else if (key == "n") out += std::to_string(Pick(40));
			else if (key == "k") out += std::to_string(1 + Pick(12));
			else if (key == "d") out += Hex(Pick(0x800));
			else if (key == "alu") out += kAlu[Pick(8)];
			else if (key == "shift") out += kShift[Pick(7)];
			else if (key == "cc") out += kCc[Pick(16)];
			else if (key == "L") out += label;
			else if (key == "cx") out += wide_ ? "ecx" : "cx";
			else if (key == "si") out += wide_ ? "esi" : "si";
			else if (key == "di") out += wide_ ? "edi" : "di";
			else if (key == "bx") out += wide_ ? "ebx" : "bx";
			else if (key == "a") out += wide_ ? "eax" : "ax";
			else if (key == "x") out += x;
			else if (key == "scale") out += std::to_string(1 << Pick(4));
			else if (key == "sp") out += wide_ ? "esp" : "bp";
			else if (key == "fp") out += wide_ ? "ebp" : "bp";
			else if (key == "spr") out += wide_ ? "esp" : "sp";
			else if (key == "lvl") out += std::to_string(Pick(5));
			else if (key == "leaf") out += Hex(Pick(2) ? Pick(3) : (Pick(2) ? 0x80000000u : static_cast<uint32_t>(rng_())));
		}
		return out;
	}

	std::mt19937 rng_;
	bool wide_;
	int label_ = 0;
};

std::vector<uint8_t> Assemble(const std::string& text) {
	char dir[] = "/tmp/tarvik_diff_XXXXXX";
	if (!mkdtemp(dir)) return {};
	const std::string src = std::string(dir) + "/s.asm", bin = std::string(dir) + "/s.bin";
	std::ofstream(src) << text;
	const std::string cmd = std::string(NASM) + " -f bin -o " + bin + " " + src;
	std::vector<uint8_t> bytes;
	if (std::system(cmd.c_str()) == 0) {
		std::ifstream in(bin, std::ios::binary);
		bytes.assign(std::istreambuf_iterator<char>(in), {});
	} else {
		std::fprintf(stderr, "%s\n", text.c_str());
	}
	std::remove(src.c_str());
	std::remove(bin.c_str());
	std::remove(dir);
	return bytes;
}

// The machine of a mode with the stream loaded and random data; returns the code address.
uint32_t SetUp(Mode mode, const std::vector<uint8_t>& code, uint32_t seed) {
	std::mt19937 rng(seed ^ 0x5A5A5A5A);
	uint32_t code_at;
	if (mode == Mode::kReal16 || mode == Mode::kRandomBytes) {
		TESTBED_Reset(4);
		code_at = 0x10000;
		TESTBED_SetEntry(0x1000, 0);
		SegSetReal(SEG_DS, kData >> 4);
		SegSetReal(SEG_ES, kData >> 4);
		SegSetReal(SEG_SS, 0x3000);
		reg_esp = 0x8000;
		reg_ebx = 0;
	} else {
		TESTBED_Reset(mode == Mode::kRandomBytes32 ? 1 : 4);  // random code reaches all of one megabyte
		BuildTables();
		code_at = kCode;
		reg_ebx = kData;
		if (mode == Mode::kPaged32) {
			for (uint32_t i = 0; i < 1024; i++) MEM_PhysWriteDword(kTable + i * 4, (i << 12) | 7);
			for (uint32_t i = 0; i < 1024; i++) MEM_PhysWriteDword(kDirectory + i * 4, 0);
			MEM_PhysWriteDword(kDirectory, kTable | 7);
			CPU_SetCR(3, kDirectory);
			CPU_SetCR(0, CPU_Sys.cr0 | CR0_PG);
		}
	}
	for (uint32_t i = 0; i < code.size(); i++) MEM_PhysWriteByte(code_at + i, code[i]);
	for (uint32_t i = 0; i < kDataSize; i += 4) MEM_PhysWriteDword(kData + i, rng());
	for (uint32_t r : {REG_EAX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP}) CPU_Regs.gpr[r].dword = rng();
	if (mode != Mode::kProtected32 && mode != Mode::kPaged32)
		for (uint32_t r : {REG_ESI, REG_EDI, REG_EBP}) CPU_Regs.gpr[r].dword &= 0xFFFF;
	if (mode == Mode::kRandomBytes)
		for (uint32_t v = 0; v < 256; v++) MEM_PhysWriteDword(v * 4, kHaltHandler);  // 0000:0500h, a HLT
	CPU_WriteFlags(rng() & (kOSZAPC | FLAG_DF), kOSZAPC | FLAG_DF);
	return code_at;
}

// The flags the instruction at a linear address leaves undefined, by its opcode.
uint32_t UndefinedFlagsAt(uint32_t linear) {
	uint32_t op = MEM_ReadByte(linear);
	for (int i = 0; i < 14; i++) {
		const bool prefix = op == 0x66 || op == 0x67 || op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E ||
		                    op == 0x64 || op == 0x65 || op == 0xF2 || op == 0xF3 || op == 0xF0;
		if (!prefix) break;
		op = MEM_ReadByte(++linear);
	}
	const uint32_t reg = (MEM_ReadByte(linear + 1) >> 3) & 7;
	constexpr uint32_t kMulUndefined = FLAG_SF | FLAG_ZF | FLAG_AF | FLAG_PF;
	switch (op) {
	case 0xC0: case 0xC1: case 0xD0: case 0xD1: case 0xD2: case 0xD3: return FLAG_AF | FLAG_OF;
	case 0xF6: case 0xF7: return reg >= 6 ? kOSZAPC : reg >= 4 ? kMulUndefined : 0;
	case 0x69: case 0x6B: return kMulUndefined;
	case 0x27: case 0x2F: return FLAG_OF;
	case 0x37: case 0x3F: return FLAG_OF | FLAG_SF | FLAG_ZF | FLAG_PF;
	case 0xD4: case 0xD5: return FLAG_OF | FLAG_AF | FLAG_CF;
	case 0x0F: break;
	default: return 0;
	}
	const uint32_t op2 = MEM_ReadByte(linear + 1);
	switch (op2) {
	case 0xAF: return kMulUndefined;
	case 0xA3: case 0xAB: case 0xB3: case 0xBB: case 0xBA: return kOSZAPC & ~FLAG_CF;
	case 0xBC: case 0xBD: return kOSZAPC & ~FLAG_ZF;
	case 0xA4: case 0xA5: case 0xAC: case 0xAD: return kOSZAPC;
	default: return 0;
	}
}

// The full core keeps the cycle a REP string instruction gives back when it has no element
// to run (every element costs a cycle), so with a slice of one it runs the next instruction
// in the same call when the count is 0. The full core is then compared with the normal core
// after two instructions.
bool FullCoreRunsOneMore(uint32_t linear, bool wide) {
	bool rep = false, addr32 = wide;
	uint32_t op = MEM_ReadByte(linear);
	for (int i = 0; i < 14; i++) {
		if (op == 0xF2 || op == 0xF3) rep = true;
		else if (op == 0x67) addr32 = !wide;
		else if (!(op == 0x66 || op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E || op == 0x64 || op == 0x65 ||
		           op == 0xF0))
			break;
		op = MEM_ReadByte(++linear);
	}
	const bool string = op == 0x6C || op == 0x6D || op == 0x6E || op == 0x6F || (op >= 0xA4 && op <= 0xA7) ||
	                    (op >= 0xAA && op <= 0xAF);
	const uint32_t count = addr32 ? reg_ecx : reg_cx;
	return rep && string && count == 0;
}

// What is compared: the state block up to the FPU, and the data and stack memory.
struct Machine {
	std::vector<uint8_t> state;
	std::vector<uint8_t> data;
	std::vector<uint8_t> stack;
};
constexpr size_t kStateBytes = offsetof(CPU_StateBlock, fpu);

uint32_t StackBase(Mode mode) { return mode == Mode::kReal16 ? 0x30000 + 0x7000 : kRing0Stack - 0x1000; }

uint32_t SnapshotBytes(Mode mode) { return mode == Mode::kRandomBytes ? kLowMemory : TESTBED_MemorySize(); }

// Captures into m, reusing its buffers.
void CaptureInto(Mode mode, Machine& m) {
	FLAGS_Fill();
	const uint8_t* s = reinterpret_cast<const uint8_t*>(&cpu_state);
	m.state.assign(s, s + kStateBytes);
	if (Random(mode)) {  // random code may write anywhere it can reach
		m.data.assign(MEM_HostBase(), MEM_HostBase() + SnapshotBytes(mode));
		return;
	}
	m.data.resize(kDataSize);
	for (uint32_t i = 0; i < kDataSize; i++) m.data[i] = MEM_PhysReadByte(kData + i);
	m.stack.resize(0x1000);
	for (uint32_t i = 0; i < 0x1000; i++) m.stack[i] = MEM_PhysReadByte(StackBase(mode) + i);
}

Machine Capture(Mode mode) {
	Machine m;
	CaptureInto(mode, m);
	return m;
}

// Restores write memory past the code pages' write watching: translations go with them.
void Restore(Mode mode, const Machine& m) {
	if (DynCache_Ready()) DynCache_Flush();
	std::memcpy(&cpu_state, m.state.data(), kStateBytes);
	if (Random(mode)) {
		std::memcpy(MEM_HostBase(), m.data.data(), SnapshotBytes(mode));
		PAGING_FlushTLB();
		return;
	}
	for (uint32_t i = 0; i < kDataSize; i++) MEM_PhysWriteByte(kData + i, m.data[i]);
	for (uint32_t i = 0; i < 0x1000; i++) MEM_PhysWriteByte(StackBase(mode) + i, m.stack[i]);
	PAGING_FlushTLB();
}

// The first difference, or "" when the two agree outside the undefined flags.
std::string Difference(const Machine& a, const Machine& b, uint32_t undefined_flags) {
	CPU_RegisterFile ra, rb;
	std::memcpy(&ra, a.state.data() + offsetof(CPU_StateBlock, regs), sizeof ra);
	std::memcpy(&rb, b.state.data() + offsetof(CPU_StateBlock, regs), sizeof rb);
	for (uint32_t r = 0; r < 8; r++)
		if (ra.gpr[r].dword != rb.gpr[r].dword) return "register " + std::to_string(r);
	if (ra.eip != rb.eip) return "eip";
	if ((ra.flags ^ rb.flags) & ~undefined_flags) {
		char text[64];
		std::snprintf(text, sizeof text, "flags %X against %X at eip %X", rb.flags, ra.flags, ra.eip);
		return text;
	}
	const size_t segs = offsetof(CPU_StateBlock, segs);
	if (std::memcmp(a.state.data() + segs, b.state.data() + segs, sizeof(SegmentRegisters)) != 0) return "segments";
	if (a.data != b.data) return "data memory";
	if (a.stack != b.stack) return "stack memory";
	return "";
}

// One instruction (a slice of one cycle) on the given core, captured into out.
void StepOn(CPU_DecoderFn core, Mode mode, const Machine& from, Machine& out) {
	Restore(mode, from);
	CPU_Decoder = core;
	CPU_SliceCycles = 1;
	try {
		CPU_Decoder();
	} catch (const FatalErrorException& fatal) {
		ADD_FAILURE() << fatal.text;
	}
	CaptureInto(mode, out);
}

// Where a random-byte stream stops: before what the runs of two cores cannot share or what
// the cores answer differently by design. FPU escapes (the FPU state is not part of what is
// restored between the runs), port accesses (device state), moves to and from CR and DR (a
// random CR0 changes the mode), POP SS and MOV SS (they give their cycle back, so the
// instruction after them, random too, runs in the same step), 0Fh 01h /4-/7 (SMSW into a 32-bit
// register writes all of CR0 only on the normal core, /5 is undefined on the full core) and
// FEh /7 (the callback trap: the full core decodes its ModRM displacement first). In
// protected mode also 0Fh 00h and 01h (random tables would leave the world) and conditional
// jumps and loops with 16-bit operands in 32-bit code (taken, they keep the upper half of EIP
// on the normal core and clear it on the full core).
bool OutsideTheShare(uint32_t linear, bool protected_mode) {
	uint32_t op = MEM_ReadByte(linear);
	bool operand16 = false;
	for (int i = 0; i < 14 && (op == 0x66 || op == 0x67 || op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E ||
	                           op == 0x64 || op == 0x65 || op == 0xF2 || op == 0xF3 || op == 0xF0);
	     i++) {
		operand16 = operand16 || (op == 0x66 && protected_mode);
		op = MEM_ReadByte(++linear);
	}
	const uint32_t next = MEM_ReadByte(linear + 1), reg = (next >> 3) & 7;
	const bool jcc = (op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3) || (op == 0x0F && (next & 0xF0) == 0x80);
	if (operand16 && jcc) return true;
	if (op >= 0xD8 && op <= 0xDF) return true;
	if (op == 0x9B || op == 0x17 || (op == 0x8E && reg == SEG_SS) || (op == 0xFE && reg == 7)) return true;
	if ((op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF) || (op >= 0x6C && op <= 0x6F)) return true;
	if (op != 0x0F) return false;
	const uint32_t reg2 = (MEM_ReadByte(linear + 2) >> 3) & 7;
	if (protected_mode && next <= 0x01) return true;  // descriptor tables, LDT and TR, MSW
	return (next >= 0x20 && next <= 0x23) || (next == 0x01 && reg2 >= 4);
}

// How many normal-core instructions one call of the dynamic core may stand for: a block's
// budget of 32 instructions, with room for the elements of a string instruction in it.
constexpr int kDynamicSteps = 64;

// The dynamic core's state after one call from `from`, against the normal core's after one
// instruction (first, whose undefined flags are `undefined`) or after more: "" as soon as one
// of them agrees, otherwise the difference after the first. The flags left undefined on the
// way are masked.
std::string DynamicDifference(Mode mode, const Machine& first, uint32_t undefined, const Machine& got) {
	const std::string diff = Difference(first, got, undefined);
	if (diff.empty()) return "";
	Machine at = first, next;
	uint32_t mask = undefined;
	for (int step = 2; step <= kDynamicSteps; step++) {
		Restore(mode, at);
		mask |= UndefinedFlagsAt(SegBase(SEG_CS) + reg_eip);
		StepOn(CPU_NormalCoreRun, mode, at, next);
		if (Difference(next, got, mask).empty()) return "";
		if (CPU_Decoder == CPU_HaltDecoder) break;
		at = next;
	}
	return diff;
}

// A stand-in for translated blocks: the normal core with a slice of three instructions.
int ThreeInstructionBlocks() {
	CPU_SliceCycles = 3;
	return CPU_NormalCoreRun();
}

bool RunsBlocks(CPU_DecoderFn core) {
	return core == CPU_DynCoreRun || core == ThreeInstructionBlocks;
}

const char* CoreName(CPU_DecoderFn core) {
	if (core == CPU_FullCoreRun) return "full";
	if (core == CPU_SimpleCoreRun) return "simple";
	return core == CPU_DynCoreRun ? "dynamic" : "block";
}

// Runs code on the normal core and on each other core, instruction by instruction; returns
// the first difference. flip_cf plants a defect in the second core's result.
std::string LockstepCode(Mode mode, uint32_t seed, const std::vector<uint8_t>& code,
                         const std::vector<CPU_DecoderFn>& others, bool flip_cf) {
	SetUp(mode, code, seed);
	if (mode == Mode::kRandomBytes) MEM_PhysWriteByte(kHaltHandler, 0xF4);
	const bool pm = mode == Mode::kRandomBytes32;
	Machine now = Capture(mode), expected, after, got;
	const bool random = Random(mode);
	std::mt19937 jumps(seed);
	bool halted = false;
	for (int step = 0; step < (random ? 1000 : 4000); step++) {
		Restore(mode, now);
		const bool away = pm ? SegValue(SEG_CS) != CODE0 || reg_eip - kCode >= code.size() - 16 || (reg_flags & FLAG_VM)
		                     : SegValue(SEG_CS) != 0x1000;
		if (random && (OutsideTheShare(SegBase(SEG_CS) + reg_eip, pm) || halted || away)) {
			// Go on at another place of the code, with the stack where it started.
			if (pm) {
				reg_flags &= ~FLAG_VM;
				CPU_SetCPL(0);
				for (uint32_t seg : {SEG_DS, SEG_ES, SEG_FS, SEG_GS, SEG_SS}) LoadFlat(seg, DATA0);
				LoadFlat(SEG_CS, CODE0);
				CPU_Sys.code32 = 1;
				CPU_SetStackSize(true);
				reg_esp = kRing0Stack;
			} else {
				SegSetReal(SEG_CS, 0x1000);
				SegSetReal(SEG_SS, 0x3000);
				reg_esp = 0x8000;
			}
			do reg_eip = (pm ? kCode : 0) + jumps() % (code.size() - 16);
			while (OutsideTheShare(SegBase(SEG_CS) + reg_eip, pm));
			CaptureInto(mode, now);
		}
		const uint32_t undefined = UndefinedFlagsAt(SegBase(SEG_CS) + reg_eip);
		const bool wide = mode == Mode::kProtected32 || mode == Mode::kPaged32 || mode == Mode::kRandomBytes32;
		const bool one_more = FullCoreRunsOneMore(SegBase(SEG_CS) + reg_eip, wide);
		StepOn(CPU_NormalCoreRun, mode, now, expected);
		halted = CPU_Decoder == CPU_HaltDecoder;
		if (halted && !random) return "";
		uint32_t undefined_after = undefined | UndefinedFlagsAt(SegBase(SEG_CS) + reg_eip);
		if (one_more) StepOn(CPU_NormalCoreRun, mode, expected, after);
		for (CPU_DecoderFn core : others) {
			StepOn(core, mode, now, got);
			if (flip_cf) got.state[offsetof(CPU_StateBlock, regs.flags)] ^= FLAG_CF;
			const bool two = one_more && core == CPU_FullCoreRun;
			const std::string diff = RunsBlocks(core) ? DynamicDifference(mode, expected, undefined, got)
			                         : Difference(two ? after : expected, got, two ? undefined_after : undefined);
			if (!diff.empty()) {
				Restore(mode, now);
				char bytes[48];
				const uint32_t at = SegBase(SEG_CS) + reg_eip;
				std::snprintf(bytes, sizeof bytes, " (code %02X %02X %02X %02X)", MEM_ReadByte(at), MEM_ReadByte(at + 1),
				              MEM_ReadByte(at + 2), MEM_ReadByte(at + 3));
				return std::string(ModeName(mode)) + " seed " + std::to_string(seed) + " step " + std::to_string(step) +
				       ", " + CoreName(core) + " core: " + diff + bytes;
			}
		}
		now = expected;
	}
	return random ? "" : "stream did not end";
}

// A stream from the instruction templates.
std::string Lockstep(Mode mode, uint32_t seed, const std::vector<CPU_DecoderFn>& others, bool flip_cf = false) {
	const std::string text = Generator(seed, mode != Mode::kReal16).Stream();
	if (std::getenv("TARVIK_DIFF_DUMP")) std::ofstream(std::string("/tmp/diff_") + ModeName(mode)[0] + ".asm") << text;
	const std::vector<uint8_t> code = Assemble(text);
	if (code.empty()) return "nasm failed";
	return LockstepCode(mode, seed, code, others, flip_cf);
}

// Streams of random bytes in real mode and in 32-bit protected mode at CPL 0: every interrupt
// vector leads to a HLT. At a HLT, a transfer out of the code or where OutsideTheShare stops
// it, the stream goes on at another random place with the stack where it started.
std::string RandomBytes(Mode mode, uint32_t seed) {
	std::mt19937 rng(seed);
	std::vector<uint8_t> code(0x10000);  // the whole code segment: near jumps stay in it
	for (uint8_t& byte : code) byte = static_cast<uint8_t>(rng());
	return LockstepCode(mode, seed, code, {CPU_FullCoreRun, CPU_SimpleCoreRun}, false);
}

uint32_t RunSeed() {
	if (const char* env = std::getenv("TARVIK_DIFF_SEED")) return static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
	return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The recompiler's entry, with its code cache switched on as the core selection does.
CPU_DecoderFn DynamicCore() {
	CPU_DynCoreCacheInit(true);
	return CPU_DynCoreRun;
}

TEST(CoreDifferential, FullSimpleAndDynamicCoresMatchTheNormalCore) {
	const uint32_t seeds[] = {12345, RunSeed()};
	std::printf("differential seeds %u (fixed) and %u (this run; TARVIK_DIFF_SEED=%u repeats it)\n", seeds[0],
	            seeds[1], seeds[1]);
	const CPU_DecoderFn dynamic = DynamicCore();
	for (uint32_t seed : seeds) {
		EXPECT_EQ(Lockstep(Mode::kReal16, seed, {CPU_FullCoreRun, CPU_SimpleCoreRun, dynamic}), "");
		EXPECT_EQ(Lockstep(Mode::kProtected32, seed, {CPU_FullCoreRun, CPU_SimpleCoreRun, dynamic}), "");
		EXPECT_EQ(Lockstep(Mode::kPaged32, seed, {CPU_FullCoreRun, dynamic}), "");
	}
}

TEST(CoreDifferential, RandomCodeBytes) {
	const uint32_t seed = RunSeed();
	std::printf("random-byte seeds 1-8 and 1-6 in protected mode (fixed), %u-%u (this run)\n", seed, seed + 1);
	for (uint32_t s = 1; s <= 8; s++) EXPECT_EQ(RandomBytes(Mode::kRandomBytes, s), "");
	for (uint32_t s = seed; s < seed + 2; s++) EXPECT_EQ(RandomBytes(Mode::kRandomBytes, s), "");
	for (uint32_t s = 1; s <= 6; s++) EXPECT_EQ(RandomBytes(Mode::kRandomBytes32, s), "");
	EXPECT_EQ(RandomBytes(Mode::kRandomBytes32, seed), "");
}

// Whole-slice runs of the cases the normal and simple cores' run loop caches for: each case
// runs to its HLT in slices of 100000 on the full core (which caches nothing across
// instructions) and on the others, from the same start, and the end states must agree.
std::string WholeSlices(Mode mode, const std::string& text, const std::vector<CPU_DecoderFn>& others,
                        void (*prepare)() = nullptr) {
	const std::vector<uint8_t> code = Assemble(text);
	if (code.empty()) return "nasm failed";
	const uint32_t code_at = SetUp(mode, code, 777);
	const Machine start = Capture(mode);
	Machine reference;
	int first_result = TESTBED_Halted;
	std::vector<CPU_DecoderFn> cores = {CPU_FullCoreRun};
	cores.insert(cores.end(), others.begin(), others.end());
	for (size_t i = 0; i < cores.size(); i++) {
		Restore(mode, start);
		for (uint32_t b = 0; b < code.size(); b++) MEM_PhysWriteByte(code_at + b, code[b]);  // it may write itself
		if (prepare) prepare();  // memory outside what a Machine holds
		PAGING_FlushTLB();
		CPU_Decoder = cores[i];
		const TestbedRun run = TESTBED_Run(1000000, 100000);
		if (run.result == TESTBED_Fatal) return "core " + std::to_string(i) + ": " + run.fatal_message;
		if (run.result != TESTBED_Halted && run.result != TESTBED_Shutdown)
			return "core " + std::to_string(i) + " did not reach its HLT";
		if (i > 0 && run.result != first_result) return "core " + std::to_string(i) + " ended otherwise";
		first_result = run.result;
		Machine end = Capture(mode);
		if (i == 0) {
			reference = end;
			continue;
		}
		const std::string diff = Difference(end, reference, 0);
		if (!diff.empty()) return "core " + std::to_string(i) + ": " + diff;
	}
	return "";
}

// The page after the code's first page is absent, and the #PF handler maps it.
void DropSecondCodePage() {
	const uint32_t entry = kTable + ((kCode >> 12) + 1) * 4;
	MEM_PhysWriteDword(entry, 0);
	static const std::vector<uint8_t> handler = Assemble("BITS 32\nmov dword [" + std::to_string(entry) + "], " +
	                                                     std::to_string(kCode + 0x1007) + "\nadd esp, 4\niretd\n");
	for (uint32_t b = 0; b < handler.size(); b++) MEM_PhysWriteByte(HandlerOf(14) + b, handler[b]);
}

TEST(CoreDifferential, WholeSlicesThroughWhatTheRunLoopCaches) {
	const std::vector<CPU_DecoderFn> both = {CPU_NormalCoreRun, CPU_SimpleCoreRun, DynamicCore()};
	// A segment load followed at once by accesses through that segment (DS, ES, SS).
	EXPECT_EQ(WholeSlices(Mode::kReal16, R"(BITS 16
		mov ax, 7100h
		mov ds, ax
		mov [10h], bx
		add ax, [12h]
		push ds
		pop es
		mov [es:20h], ax
		mov dx, 3100h
		mov ss, dx
		push ax
		mov ax, 7000h
		mov ds, ax
		add [4], ax
		hlt)", both), "");
	// A far jump into another page and a far call back, then code in the first page again.
	EXPECT_EQ(WholeSlices(Mode::kReal16, R"(BITS 16
		mov cx, 3
	again:
		jmp 1100h:0
	back:
		inc dx
		loop again
		hlt
		times 1000h - ($ - $$) nop
		add bx, cx
		mov ax, cs
		mov [0], ax
		jmp 1000h:back)", both), "");
	// Code that writes the next instruction in its own page, and one a few bytes on.
	EXPECT_EQ(WholeSlices(Mode::kReal16, R"(BITS 16
		mov byte [cs:next + 1], 42h
	next:
		mov al, 0
		mov word [cs:later + 1], 1234h
		nop
		nop
	later:
		mov bx, 0
		mov [0], al
		mov [2], bx
		hlt)", both), "");
	// A switch to 32-bit protected mode and back to real mode within one slice.
	EXPECT_EQ(WholeSlices(Mode::kReal16, R"(BITS 16
		lgdt [cs:gdtr]
		mov eax, cr0
		or al, 1
		mov cr0, eax
		jmp dword 08h:(10000h + pm)
	BITS 32
	pm:
		mov ax, 10h
		mov ds, ax
		mov dword [70000h + 40h], 0DEADBEEFh
		add ebx, [70000h + 40h]
		mov eax, cr0
		and al, 0FEh
		mov cr0, eax
		jmp 1000h:real
	BITS 16
	real:
		mov ax, 7000h
		mov ds, ax
		mov [44h], ebx
		hlt
	align 8
	gdt:
		dq 0
		dw 0FFFFh, 0
		db 0, 9Ah, 0CFh, 0
		dw 0FFFFh, 0
		db 0, 92h, 0CFh, 0
	gdtr:
		dw 23
		dd 10000h + gdt)", both), "");
	// Paging: the fetch runs off its page into an absent one (a #PF on the first byte of
	// the new page), and an instruction that starts on the last bytes of a page.
	const std::vector<CPU_DecoderFn> paged = {CPU_NormalCoreRun, DynamicCore()};
	EXPECT_EQ(WholeSlices(Mode::kPaged32, R"(BITS 32
		jmp near last
		times 0FF8h - ($ - $$) nop
	last:
		add eax, ebx
		inc ecx
		nop
		nop
		nop
		nop
		nop
		nop
		hlt)", paged, DropSecondCodePage), "");
	EXPECT_EQ(WholeSlices(Mode::kPaged32, R"(BITS 32
		jmp near last
		times 0FFDh - ($ - $$) nop
	last:
		mov eax, 12345678h
		hlt)", paged, DropSecondCodePage), "");
}

// Calls that run several instructions are matched with the normal core's steps; a defect in
// them is still caught.
TEST(CoreDifferential, BlocksMatchTheNormalCoreStepByStep) {
	EXPECT_EQ(Lockstep(Mode::kReal16, 12345, {ThreeInstructionBlocks}), "");
	EXPECT_EQ(Lockstep(Mode::kProtected32, 12345, {ThreeInstructionBlocks}), "");
}

TEST(CoreDifferential, APlantedDefectIsCaught) {
	for (CPU_DecoderFn core : {CPU_FullCoreRun, DynamicCore(), ThreeInstructionBlocks}) {
		const std::string diff = Lockstep(Mode::kReal16, 12345, {core}, true);
		// A block's state is shown against the first instruction's, where more than the flags differ.
		const std::string what = RunsBlocks(core) ? " core: " : " core: flags";
		EXPECT_NE(diff.find(CoreName(core) + what), std::string::npos) << diff;
	}
}

}  // namespace

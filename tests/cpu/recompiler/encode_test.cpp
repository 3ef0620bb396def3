// Encodings of the x86-64 encoder: each case against hand-derived bytes and against objdump's
// disassembly of those bytes (a real tool as the second reader).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_call.h"
#include "cpu/recompiler/dyn_flags.h"
#include "cpu/recompiler/dyn_memory.h"
#include "cpu/recompiler/dyn_exit.h"
#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/x64_encode.h"
#include "frame/support.h"

using namespace x64;

namespace {

// Emits code through the x86-64 encoder into small stack buffers and compares the result twice, as
// hex text and as objdump's reading of the same bytes. The tables pair both expected texts with a
// lambda that writes the code, and Check runs them one by one. The later tests send the call,
// register and exit generators down the same path. Those generators keep bindings and flag state
// in globals, so their cases start from Fresh after one dyn_init_regs. Nothing emitted is executed
// here, which is why made-up addresses will do as operands and callees.
struct Case {
	// Must have the exact form Hex produces: lower case, one space between bytes, none at the
	// ends. Only the pointer is kept, so text built at run time has to outlive the Check call.
	const char* bytes;  // hex, space separated
	const char* disasm; // objdump -M intel, spaces squeezed
	std::function<void(X64Code&)> emit;
};

std::string Hex(const uint8_t* p, std::size_t n) {
	std::string s;
	// Room for a space, two digits and the terminating zero. The first byte takes the format
	// without the space.
	char b[4];
	for (std::size_t i = 0; i < n; i++) {
		std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
		s += b;
	}
	return s;
}

// Turns a run of blanks into one space and drops blanks at both ends: leading ones because out is
// still empty, trailing ones in the last loop. objdump pads its mnemonics, so "inc    r14d"
// becomes "inc r14d".
std::string Squeeze(const std::string& s) {
	std::string out;
	for (char ch : s) {
		if (ch == ' ' || ch == '\t') {
			if (!out.empty() && out.back() != ' ') out += ' ';
		} else {
			out += ch;
		}
	}
	while (!out.empty() && out.back() == ' ') out.pop_back();
	return out;
}

// Disassembles the bytes with objdump; one instruction text per line, joined with "; ".
std::string Disassemble(const uint8_t* p, std::size_t n) {
	// A writable array, because mkstemp replaces the six X in place; the finished name is then
	// used for the command and for unlink.
	char path[] = "/tmp/tarvik-encode-XXXXXX";
	int fd = mkstemp(path);
	// Failures come back as text, so the caller's comparison fails and shows the reason.
	if (fd < 0) return "mkstemp failed";
	if (write(fd, p, n) != ssize_t(n)) return "write failed";
	close(fd);
	// The file holds bare bytes with no header, so the format and the machine must be named.
	// Disassembly starts at address 0, which makes jump targets print as offsets from the start of
	// the buffer.
	std::string cmd = std::string("objdump -D -b binary -m i386:x86-64 -M intel ") + path;
	FILE* pipe = popen(cmd.c_str(), "r");
	std::string text, line;
	char buf[512];
	// If popen fails the loop is skipped and the empty text fails the comparison.
	while (pipe && fgets(buf, sizeof buf, pipe)) {
		line = buf;
		if (!line.empty() && line.back() == '\n') line.pop_back();
		// "   0:	41 ff c6             	inc    r14d"
		std::size_t colon = line.find(":\t");
		if (colon == std::string::npos || line.find("file format") != std::string::npos) continue;
		// The search starts behind the tab that follows the colon, so it finds the one between the
		// hex bytes and the instruction.
		std::size_t tab = line.find('\t', colon + 2);
		// objdump breaks the bytes of a long instruction over several lines, and the continuation
		// has no instruction column. A ten-byte movabs therefore still gives one text.
		if (tab == std::string::npos) continue;
		std::string ins = Squeeze(line.substr(tab + 1));
		if (ins.empty()) continue;
		text += text.empty() ? ins : "; " + ins;
	}
	if (pipe) pclose(pipe);
	unlink(path);
	return text;
}

void Check(const std::vector<Case>& cases) {
	for (const Case& c : cases) {
		SCOPED_TRACE(c.disasm);
		uint8_t buf[128] = {};
		X64Code code(buf, buf + sizeof buf, 0);
		c.emit(code);
		std::size_t n = std::size_t(code.pos() - buf);
		// The two checks cover each other: a wrong byte copied into the expected hex would pass
		// here, but objdump would then read a different instruction on the next line.
		EXPECT_EQ(Hex(buf, n), c.bytes);
		EXPECT_EQ(Disassemble(buf, n), c.disasm);
	}
}

// Taken from the structure, while the tables spell the displacement out as 24 hex. Moving the
// flags field in the state block therefore breaks those cases, and their bytes must be changed
// with it.
const int32_t FLAGS = int32_t(offsetof(CPU_StateBlock, regs.flags));
// A fixed absolute address below 2 GB, so that the expected bytes are constant.
const void* const ABS = reinterpret_cast<const void*>(uintptr_t(0x00123456));

} // namespace

// Two registers are encoded with the destination in the reg field, as in 8a e3 for MOV AH,BL. XCHG
// does the same, so objdump names the operands the other way round from the call. As an example,
// 41 ff c6 is REX.B for R14, the opcode, and a ModRM byte with mode 3, extension 0 (INC) and
// register 6, the low three bits of 14.
TEST(Encode, AluAndMovesOnEveryRegisterClass) {
	Check({
	    {"41 ff c6", "inc r14d", [](X64Code& c) { Unary(c, UnOp::INC, r32(R14)); }},
	    {"ff c8", "dec eax", [](X64Code& c) { Unary(c, UnOp::DEC, r32(RAX)); }},
	    {"66 41 ff c4", "inc r12w", [](X64Code& c) { Unary(c, UnOp::INC, r16(R12)); }},
	    {"fe c7", "inc bh", [](X64Code& c) { Unary(c, UnOp::INC, r8h(RBX)); }},
	    {"f6 db", "neg bl", [](X64Code& c) { Unary(c, UnOp::NEG, r8(RBX)); }},
	    {"41 f7 d5", "not r13d", [](X64Code& c) { Unary(c, UnOp::NOT, r32(R13)); }},
	    {"8a e3", "mov ah,bl", [](X64Code& c) { Alu(c, AluOp::MOV, r8h(RAX), r8(RBX)); }},
	    {"8a e0", "mov ah,al", [](X64Code& c) { Alu(c, AluOp::MOV, r8h(RAX), r8(RAX)); }},
	    {"45 03 e6", "add r12d,r14d", [](X64Code& c) { Alu(c, AluOp::ADD, r32(R12), r32(R14)); }},
	    {"66 44 2b e8", "sub r13w,ax", [](X64Code& c) { Alu(c, AluOp::SUB, r16(R13), r16(RAX)); }},
	    {"12 ca", "adc cl,dl", [](X64Code& c) { Alu(c, AluOp::ADC, r8(RCX), r8(RDX)); }},
	    {"85 db", "test ebx,ebx", [](X64Code& c) { Alu(c, AluOp::TEST, r32(RBX), r32(RBX)); }},
	    {"87 c3", "xchg ebx,eax", [](X64Code& c) { Alu(c, AluOp::XCHG, r32(RAX), r32(RBX)); }},
	    {"81 f1 78 56 34 12", "xor ecx,0x12345678",
	     [](X64Code& c) { AluImm(c, AluOp::XOR, r32(RCX), 0x12345678); }},
	    {"66 41 81 e6 34 12", "and r14w,0x1234",
	     [](X64Code& c) { AluImm(c, AluOp::AND, r16(R14), 0x1234); }},
	    {"80 fc 7f", "cmp ah,0x7f", [](X64Code& c) { AluImm(c, AluOp::CMP, r8h(RAX), 0x7F); }},
	    {"f7 c2 00 01 00 00", "test edx,0x100",
	     [](X64Code& c) { AluImm(c, AluOp::TEST, r32(RDX), 0x100); }},
	    {"b7 12", "mov bh,0x12", [](X64Code& c) { AluImm(c, AluOp::MOV, r8h(RBX), 0x12); }},
	    {"41 bd 01 00 00 00", "mov r13d,0x1",
	     [](X64Code& c) { MovImm(c, r32(R13), 1); }},
	    {"66 b8 ff ff", "mov ax,0xffff", [](X64Code& c) { MovImm(c, r16(RAX), 0xFFFF); }},
	    {"49 bb 88 77 66 55 44 33 22 11", "movabs r11,0x1122334455667788",
	     [](X64Code& c) { MovImm(c, r64(R11), 0x1122334455667788ull); }},
	});
}

// Some bases have no plain form. R12 and RSP need a SIB byte (the 24 in 41 8b 04 24), since their
// low bits 100 announce one. R13 without displacement would read as a bare disp32, so it carries a
// zero disp8. State operands are relative to R15: offset 24h fits a signed byte, 90h does not and
// takes four. The scale is given as a power of two, so 2 means times 4.
TEST(Encode, MemoryForms) {
	Check({
	    // Absolute through SIB 25h, never RIP-relative.
	    {"8b 04 25 56 34 12 00", "mov eax,DWORD PTR ds:0x123456",
	     [](X64Code& c) { Alu(c, AluOp::MOV, r32(RAX), absolute(ABS)); }},
	    // A high byte from an absolute address carries no REX.
	    {"8a 24 25 56 34 12 00", "mov ah,BYTE PTR ds:0x123456",
	     [](X64Code& c) { Alu(c, AluOp::MOV, r8h(RAX), absolute(ABS)); }},
	    {"44 8b 34 25 56 34 12 00", "mov r14d,DWORD PTR ds:0x123456",
	     [](X64Code& c) { Alu(c, AluOp::MOV, r32(R14), absolute(ABS)); }},
	    {"41 8b 5f 24", "mov ebx,DWORD PTR [r15+0x24]",
	     [](X64Code& c) { Alu(c, AluOp::MOV, r32(RBX), state(FLAGS)); }},
	    {"45 89 a7 90 00 00 00", "mov DWORD PTR [r15+0x90],r12d",
	     [](X64Code& c) { Alu(c, AluOp::MOV, state(0x90), r32(R12)); }},
	    {"66 41 89 47 10", "mov WORD PTR [r15+0x10],ax",
	     [](X64Code& c) { Alu(c, AluOp::MOV, state(0x10), r16(RAX)); }},
	    {"41 8b 04 24", "mov eax,DWORD PTR [r12]",
	     [](X64Code& c) { Alu(c, AluOp::MOV, r32(RAX), at(R12)); }},
	    {"41 8b 45 00", "mov eax,DWORD PTR [r13+0x0]",
	     [](X64Code& c) { Alu(c, AluOp::MOV, r32(RAX), at(R13)); }},
	    {"8b 04 24", "mov eax,DWORD PTR [rsp]",
	     [](X64Code& c) { Alu(c, AluOp::MOV, r32(RAX), at(RSP)); }},
	    {"43 8d 44 b5 fc", "lea eax,[r13+r14*4-0x4]",
	     [](X64Code& c) { Lea(c, r32(RAX), at(R13, R14, 2, -4)); }},
	    {"8d 04 8d 00 10 00 00", "lea eax,[rcx*4+0x1000]",
	     [](X64Code& c) { Lea(c, r32(RAX), Mem{NO_REG, RCX, 2, 0x1000}); }},
	    {"41 81 67 24 2a f7 ff ff", "and DWORD PTR [r15+0x24],0xfffff72a",
	     [](X64Code& c) { AluImm(c, AluOp::AND, state(FLAGS), Size::D, 0xFFFFF72A); }},
	    {"41 ff 47 3c", "inc DWORD PTR [r15+0x3c]",
	     [](X64Code& c) { Unary(c, UnOp::INC, state(0x3C), Size::D); }},
	    {"45 0f b7 67 08", "movzx r12d,WORD PTR [r15+0x8]",
	     [](X64Code& c) { Widen(c, false, r32(R12), state(8), Size::W); }},
	    {"0f be c4", "movsx eax,ah", [](X64Code& c) { Widen(c, true, r32(RAX), r8h(RAX)); }},
	    {"66 41 0f b6 c6", "movzx ax,r14b", [](X64Code& c) { Widen(c, false, r16(RAX), r8(R14)); }},
	});
}

// The immediates 127 and 128 sit on both sides of the short IMUL form. 7F fits its sign-extended
// byte, while 80 would become -128 and so needs the full-size immediate, two bytes for a 16-bit
// operand. The bool selects SHLD over SHRD in the double shifts, and signed over unsigned in
// MulAcc.
TEST(Encode, ShiftsMultipliesAndFlagsSlot) {
	Check({
	    {"d3 e3", "shl ebx,cl", [](X64Code& c) { ShiftCl(c, ShiftOp::SHL, r32(RBX)); }},
	    {"41 c1 fc 05", "sar r12d,0x5", [](X64Code& c) { ShiftImm(c, ShiftOp::SAR, r32(R12), 5); }},
	    {"c0 d4 03", "rcl ah,0x3", [](X64Code& c) { ShiftImm(c, ShiftOp::RCL, r8h(RAX), 3); }},
	    {"66 41 d3 ce", "ror r14w,cl", [](X64Code& c) { ShiftCl(c, ShiftOp::ROR, r16(R14)); }},
	    {"44 0f a4 e3 04", "shld ebx,r12d,0x4",
	     [](X64Code& c) { DoubleShiftImm(c, true, r32(RBX), r32(R12), 4); }},
	    {"66 0f ad d0", "shrd ax,dx,cl",
	     [](X64Code& c) { DoubleShiftCl(c, false, r16(RAX), r16(RDX)); }},
	    {"45 0f af e5", "imul r12d,r13d", [](X64Code& c) { Imul(c, r32(R12), r32(R13)); }},
	    {"6b c3 7f", "imul eax,ebx,0x7f", [](X64Code& c) { ImulImm(c, r32(RAX), r32(RBX), 127); }},
	    {"69 c3 80 00 00 00", "imul eax,ebx,0x80",
	     [](X64Code& c) { ImulImm(c, r32(RAX), r32(RBX), 128); }},
	    {"66 69 c3 80 00", "imul ax,bx,0x80",
	     [](X64Code& c) { ImulImm(c, r16(RAX), r16(RBX), 128); }},
	    {"f6 ef", "imul bh", [](X64Code& c) { MulAcc(c, true, r8h(RBX)); }},
	    {"41 f7 e6", "mul r14d", [](X64Code& c) { MulAcc(c, false, r32(R14)); }},
	    {"66 98", "cbw", [](X64Code& c) { SignExtendAx(c, Size::W); }},
	    {"99", "cdq", [](X64Code& c) { SignExtendDx(c, Size::D); }},
	    {"9c 9d", "pushf; popf", [](X64Code& c) { Pushfq(c); Popfq(c); }},
	    {"41 57 41 5c 53", "push r15; pop r12; push rbx",
	     [](X64Code& c) { Push(c, R15); Pop(c, R12); Push(c, RBX); }},
	});
}

TEST(Encode, JumpsCallsAndTheLinkedExit) {
	// Relative forms are checked on bytes (objdump prints absolute targets).
	uint8_t buf[256] = {};
	// The writer gets only the first 64 bytes; the rest of the array gives the out-of-range patch
	// below a target that still lies inside it.
	X64Code c(buf, buf + 64, 0);
	Patch s = JccShort(c, Z);
	Patch n = JccNear(c, NB);
	Patch j = JmpNear(c, nullptr);
	// Displacements count from the end of the jump. The three take 2, 6 and 5 bytes and end at 2,
	// 8 and 13, so the targets 13, 0 and 2 give 11 (0b), -8 (f8 ff ff ff) and -11 (f5 ff ff ff).
	PatchTo(c, s, c.pos());
	PatchTo(c, n, buf);
	PatchTo(c, j, buf + 2);
	EXPECT_EQ(Hex(buf, std::size_t(c.pos() - buf)), "74 0b 0f 83 f8 ff ff ff e9 f5 ff ff ff");
	EXPECT_EQ(Disassemble(buf, std::size_t(c.pos() - buf)), "je 0xd; jae 0x0; jmp 0x2");
	// A short patch out of range is an internal error, not a wrong jump.
	EXPECT_THROW(PatchTo(c, s, buf + 200), FatalErrorException);

	Check({
	    {"48 8b 04 25 56 34 12 00 ff 60 10", "mov rax,QWORD PTR ds:0x123456; jmp QWORD PTR [rax+0x10]",
	     [](X64Code& c) { JmpLinked(c, ABS, 0x10); }},
	    // Out of rel32 reach: through R11.
	    {"49 bb 00 00 00 00 00 10 00 00 41 ff d3", "movabs r11,0x100000000000; call r11",
	     [](X64Code& c) { Call(c, reinterpret_cast<const void*>(0x100000000000ull)); }},
	});
	uint8_t* at = buf;
	X64Code d(buf, buf + sizeof buf, 0);
	// A target within reach takes the five-byte relative form: 20h minus the call's own length of
	// 5 is 1Bh.
	Call(d, buf + 0x20);
	EXPECT_EQ(Hex(at, 5), "e8 1b 00 00 00");
}

TEST(Encode, RefusedCombinations) {
	uint8_t buf[32] = {};
	X64Code c(buf, buf + sizeof buf, 0);
	// A high byte cannot meet a REX prefix.
	EXPECT_THROW(Alu(c, AluOp::MOV, r8h(RAX), r8(R12)), FatalErrorException);
	// The state operand is based on R15, which needs REX just as R12 does. The next line is
	// refused for another reason: only RAX, RCX, RDX and RBX have a high byte.
	EXPECT_THROW(Alu(c, AluOp::MOV, r8h(RAX), state(0)), FatalErrorException);
	EXPECT_THROW(Alu(c, AluOp::MOV, r8h(RSI), r8(RAX)), FatalErrorException);
	// The first address that no longer fits: the processor sign-extends the 32-bit displacement,
	// so 80000000h would point near the top of the address space. Making the operand already
	// throws, before any instruction is begun.
	EXPECT_THROW(absolute(reinterpret_cast<const void*>(0x80000000ull)), FatalErrorException);
	EXPECT_EQ(c.pos(), buf) << "nothing written by a refused instruction";
	// Caught by hand because the message is compared too. XCHG has no immediate form.
	try {
		AluImm(c, AluOp::XCHG, r32(RAX), 1);
		FAIL();
	} catch (const FatalErrorException& e) {
		EXPECT_EQ(e.text, "DynCore: illegal option in x64 AluImm\n");
	}
}

namespace {

// These supply only the signature, that is, the parameter and result types. The address called is
// passed separately, so their bodies are never run.
uint32_t Proto2(uint32_t, uint32_t) { return 0; }
bool ProtoBool(uint32_t, bool) { return false; }
void Proto5(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void Proto0() {}

// Finds the allocator's record by register number, so the cases do not depend on the order of the
// table. The result is null for a register the allocator does not manage.
GenReg* Host(Reg r) {
	for (GenReg& g : DynCore_HostRegs) {
		if (g.reg == r) return &g;
	}
	return nullptr;
}

// Block start with the flags in the given state.
void Fresh(bool live, bool discardable) {
	// A binding left by an earlier case would make the generator skip a load that the expected
	// bytes contain.
	dyn_reset_host_regs();
	dyn_reset_entries();
	DynCore_FlagsLive = live;
	DynCore_FlagsDiscardable = discardable;
}

std::string Addr(const void* p) {
	char b[32];
	std::snprintf(b, sizeof b, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
	return b;
}

// MOV R11, imm64 of the address, as bytes.
std::string R11Bytes(const void* p) {
	uint64_t v = reinterpret_cast<uintptr_t>(p);
	std::string s = "49 bb";
	char b[8];
	// Lowest byte first, as the immediate is stored: 123456h gives 56 34 12 and five zeros.
	for (int i = 0; i < 8; i++) {
		std::snprintf(b, sizeof b, " %02x", unsigned((v >> (8 * i)) & 0xFF));
		s += b;
	}
	return s;
}

} // namespace

TEST(Encode, EntryLevelCalls) {
	// The callee is far from the stack buffer, so every call here takes the R11 form.
	dyn_init_regs();
	bool saved = CheckDirectionAtCalls;
	// With the check on, each call would be preceded by the DF test, which has its own case at the
	// end.
	CheckDirectionAtCalls = false;
	// The routine's address differs from build to build, so these expectations are put together at
	// run time.
	const std::string write_word = R11Bytes(reinterpret_cast<const void*>(&DynCore_WriteWordChecked));
	const std::string write_text =
	    "movabs r11," + Addr(reinterpret_cast<const void*>(&DynCore_WriteWordChecked)) + "; call r11";
	const std::string write_bytes = "be 55 00 00 00 41 8b 5f 04 8b fb " + write_word + " 41 ff d3";
	const std::string write_disasm = "mov esi,0x55; mov ebx,DWORD PTR [r15+0x4]; mov edi,ebx; " +
	                                 write_text;
	// Arguments are loaded from the last to the first. In the second case BH goes to ESI before
	// EBX is reloaded for the argument in EDI. In the third, R8D cannot be loaded from BH
	// directly, since that would need REX, so the value passes through ESI, which is still free
	// because its own argument comes later. A stashed PUSHF supplies the eight bytes of the flags
	// slot; where the slot is missing, LEA moves RSP by the same amount around the call.
	Check({
	    // A dword from R13 and an immediate: the immediate (last) first, no flags work.
	    {"45 8b 6f 18 be 34 12 00 00 41 8b fd 49 bb 56 34 12 00 00 00 00 00 41 ff d3",
	     "mov r13d,DWORD PTR [r15+0x18]; mov esi,0x1234; mov edi,r13d; movabs r11,0x123456; "
	     "call r11",
	     [](X64Code& c) {
		     Fresh(false, false);
		     dyn_pin_reg(c, Host(R13), &DynCore_Regs[DREG_ESI]);
		     gen_call_function_at(c, ABS, &Proto2, dyn::Reg(&DynCore_Regs[DREG_ESI], dyn::d),
		                          dyn::Imm(0x1234));
	     }},
	    // Two byte-addressable arguments share RBX; flags live and discardable, so the slot is
	    // missing and the call is wrapped; a byte result lands in RBX too.
	    {"41 8b 5f 0c 0f b6 f7 41 8b 1f 0f b6 fb 48 8d 64 24 f8 49 bb 56 34 12 00 00 00 00 00 41 "
	     "ff d3 48 8d 64 24 08 41 8b 5f 04 8a d8",
	     "mov ebx,DWORD PTR [r15+0xc]; movzx esi,bh; mov ebx,DWORD PTR [r15]; movzx edi,bl; "
	     "lea rsp,[rsp-0x8]; movabs r11,0x123456; call r11; lea rsp,[rsp+0x8]; "
	     "mov ebx,DWORD PTR [r15+0x4]; mov bl,al",
	     [](X64Code& c) {
		     Fresh(true, true);
		     gen_call_function_at(c, ABS, &ProtoBool, dyn::Reg(&DynCore_Regs[DREG_EAX], dyn::l),
		                          dyn::Reg(&DynCore_Regs[DREG_EBX], dyn::h),
		                          dyn::To(&DynCore_Regs[DREG_ECX], dyn::l));
	     }},
	    // Flags live: stashed first; a high byte into R8D through ESI; the saved flags masked.
	    {"9c 41 8b 5f 08 0f b6 f7 44 8b c6 8b 0c 24 81 e1 d5 08 00 00 ba 03 00 00 00 be 02 00 "
	     "00 00 bf 01 00 00 00 49 bb 56 34 12 00 00 00 00 00 41 ff d3",
	     "pushf; mov ebx,DWORD PTR [r15+0x8]; movzx esi,bh; mov r8d,esi; "
	     "mov ecx,DWORD PTR [rsp]; and ecx,0x8d5; mov edx,0x3; mov esi,0x2; mov edi,0x1; "
	     "movabs r11,0x123456; call r11",
	     [](X64Code& c) {
		     Fresh(true, false);
		     gen_call_function_at(c, ABS, &Proto5, dyn::Imm(1), dyn::Imm(2), dyn::Imm(3),
		                          dyn::SavedFlags(), dyn::Reg(&DynCore_Regs[DREG_EDX], dyn::h));
	     }},
	    // A changed value in RCX is stored before the call; the value in R12 stays.
	    {"41 89 4f 04 49 bb 56 34 12 00 00 00 00 00 41 ff d3",
	     "mov DWORD PTR [r15+0x4],ecx; movabs r11,0x123456; call r11",
	     [](X64Code& c) {
		     Fresh(false, false);
		     uint8_t* start = c.pos();
		     dyn_pin_reg(c, Host(RCX), &DynCore_Regs[DREG_ECX]);
		     dyn_pin_reg(c, Host(R12), &DynCore_Regs[DREG_EBP]);
		     // Marking the entries by hand emits nothing. RCX does not survive a call under the
		     // System V convention, so its changed value must be stored, whereas R12 is preserved
		     // by the callee and may keep its value.
		     DynCore_Regs[DREG_ECX].flags |= DYNREG_CHANGED;
		     DynCore_Regs[DREG_EBP].flags |= DYNREG_CHANGED;
		     c.set_pos(start); // only the call's own bytes
		     gen_call_function_at(c, ABS, &Proto0);
		     EXPECT_EQ(DynCore_Regs[DREG_EBP].genreg, Host(R12));
	     }},
	    // The write call: the value, then the address entry's dword, then the write routine.
	    {write_bytes.c_str(), write_disasm.c_str(),
	     [](X64Code& c) {
		     Fresh(false, false);
		     gen_call_write(c, &DynCore_Regs[DREG_ECX], 0x55, 2);
	     }},
	});
	// Debug builds test DF before every call: clear, it jumps over the stop.
	CheckDirectionAtCalls = true;
	const std::string stop = R11Bytes(reinterpret_cast<const void*>(&DirectionFlagSetAtCall));
	// DF is bit 10 of the flags, hence bit 2 (mask 04) of the byte at RSP+1. LEA then releases the
	// pushed flags without disturbing ZF, which the jump reads. The jump skips 0E bytes: CLD (1),
	// MOV R11 (10) and CALL (3).
	const std::string check_bytes = "9c f6 44 24 01 04 48 8d 64 24 08 74 0e fc " + stop +
	                                " 41 ff d3 49 bb 56 34 12 00 00 00 00 00 41 ff d3";
	const std::string check_text =
	    "pushf; test BYTE PTR [rsp+0x1],0x4; lea rsp,[rsp+0x8]; je 0x1b; cld; movabs r11," +
	    Addr(reinterpret_cast<const void*>(&DirectionFlagSetAtCall)) +
	    "; call r11; movabs r11,0x123456; call r11";
	Check({{check_bytes.c_str(), check_text.c_str(), [](X64Code& c) {
		        Fresh(false, false);
		        gen_call_function_at(c, ABS, &Proto0);
	        }}});
	CheckDirectionAtCalls = saved;
	Fresh(false, false);
}

TEST(Encode, ExitPieces) {
	dyn_init_regs();
	bool saved = CheckDirectionAtCalls;
	CheckDirectionAtCalls = false;
	const void* take = reinterpret_cast<const void*>(&DynCore_TakeException);
	// The exit follows its check directly in this buffer, so the jump's displacement is zero and
	// its target is offset 8. The place's first number (3) goes to EDI, the cycle count (2) to ESI
	// and the masked flags from the slot to EDX. EAX is not touched after the call, so its status
	// becomes the return value, and ADD RSP,8 drops the slot.
	const std::string exit_bytes = "84 c0 0f 85 00 00 00 00 8b 14 24 81 e2 d5 08 00 00 be 02 00 00 "
	                               "00 bf 03 00 00 00 " + R11Bytes(take) +
	                               " 41 ff d3 41 8b 4f 24 48 83 c4 08 c3";
	const std::string exit_text = "test al,al; jne 0x8; mov edx,DWORD PTR [rsp]; and edx,0x8d5; "
	                              "mov esi,0x2; mov edi,0x3; movabs r11," + Addr(take) +
	                              "; call r11; mov ecx,DWORD PTR [r15+0x24]; add rsp,0x8; ret";
	Check({
	    {"41 81 7f 3c 00 00 00 00 0f 8e 00 00 00 00 59 b8 01 00 00 00 c3",
	     "cmp DWORD PTR [r15+0x3c],0x0; jle 0xe; pop rcx; mov eax,0x1; ret",
	     [](X64Code& c) {
		     Fresh(false, false);
		     // The check only emits a jump; the code it goes to comes from the emit call after it,
		     // here with true for the slice exit. That exit pops the flags slot into RCX and
		     // returns 1.
		     dyn_check_slice_at_entry(c);
		     dyn_emit_exception_exits(c, true);
	     }},
	    // The fault check and its exit: the saved flags, cycles and offset, the call, the
	    // fast return with TakeException's status.
	    {exit_bytes.c_str(), exit_text.c_str(),
	     [](X64Code& c) {
		     Fresh(false, false);
		     uint32_t cycles = 2;
		     dyn_fault_check(c, DynExitPlace{3, 5, &cycles, false});
		     dyn_emit_exception_exits(c, false);
	     }},
	    {"45 8b 77 3c 41 81 ee 03 00 00 00", "mov r14d,DWORD PTR [r15+0x3c]; sub r14d,0x3",
	     [](X64Code& c) {
		     Fresh(false, false);
		     uint32_t cycles = 3;
		     // The reduced count stays in R14D; the expected bytes hold no store back to the
		     // state.
		     dyn_charge_cycles(c, cycles);
	     }},
	    {"9c 45 8b 77 20 66 41 81 c6 05 00", "pushf; mov r14d,DWORD PTR [r15+0x20]; add r14w,0x5",
	     [](X64Code& c) {
		     // The flags are live, so PUSHF has to come before the ADD that would overwrite them.
		     // The place's second number, 5, is what gets added, and with false as its last member
		     // the addition is 16 bits wide and leaves the upper half of EIP alone.
		     Fresh(true, false);
		     uint32_t cycles = 1;
		     dyn_eip_to_next(c, DynExitPlace{2, 5, &cycles, false});
	     }},
	    {"41 8b 47 0c 84 c0 0f 85 00 00 00 00", "mov eax,DWORD PTR [r15+0xc]; test al,al; jne 0xc",
	     [](X64Code& c) {
		     Fresh(false, false);
		     uint32_t cycles = 1;
		     dyn_fault_check_reg(c, DynExitPlace{0, 1, &cycles, true}, &DynCore_Regs[DREG_EBX]);
		     // The check has registered an exit that this case never emits. Clearing the count
		     // keeps it from being emitted by a later user of the same global list.
		     DynCore_ExceptionExitCount = 0;
	     }},
	});
	CheckDirectionAtCalls = saved;
	// Leaves no bindings or live flags behind for tests that run later in the same process.
	Fresh(false, false);
}

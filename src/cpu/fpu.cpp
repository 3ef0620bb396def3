#include "cpu/fpu.h"

#include <cstring>

#include "cpu/cpu_state.h"
#include "frame/sections.h"
#include "platform/memory.h"

// Every computing operation is one asm block on the host x87. A block starts and ends with
// the host x87 stack empty (the System V rule at every call), loads its operands from the
// slots with fldt and stores results with fstpt. Guest-controlled operations (arithmetic,
// square root, rounding to integer, stores that round) run under the guest's masked control
// word and put the host word back inside the same block, so no early exit can leave the
// guest's precision or rounding on the host. Every other operation runs under the host word
// (037Fh: nearest, 64-bit, all masked), which is in place between operations; loading it
// again would be a no-op, so they load no control word at all.
//
// Bit copies (m80 loads and stores, FXCH, FST ST(i), save images) use memcpy on the slots:
// an x87 load would quiet signalling NaNs on the way through a narrower format, and host
// long double assignment could be moved across a control-word load by the compiler.

namespace {

const uint16_t host_control_word = FPU_HostControlWord;
static_assert(FPU_HostControlWord == 0x037F, "the asm blocks compare with 037Fh");

// The host word is known, so a block skips both fldcw when the guest's masked word equals it
// (the usual state after FNINIT). No asm between the two halves touches the CPU flags but
// the comparison is made again anyway, so nothing relies on that.
#define FPU_ENTER_GUEST_CW "cmpw $0x37f, %[cwm]\n\tje 1f\n\tfldcw %[cwm]\n1:\n\t"
#define FPU_LEAVE_GUEST_CW "cmpw $0x37f, %[cwm]\n\tje 2f\n\tfldcw %[hcw]\n2:\n\t"
#define FPU_CW_OPERANDS [cwm] "m"(cpu_state.fpu.control_masked), [hcw] "m"(host_control_word)
#define FPU_CLOBBERS "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "cc"

FPU_State& Fpu() { return cpu_state.fpu; }

FPU_Reg80& Slot(uint32_t reg) { return cpu_state.fpu.regs[reg]; }

FPU_Reg80& Staging() { return cpu_state.fpu.regs[FPU_StagingSlot]; }

uint32_t St0() { return cpu_state.fpu.top; }

uint32_t St1() { return (cpu_state.fpu.top + 1) & 7; }

// C0-C3 as the host instruction left them; TOP and every other bit stay ours.
void SetConditions(uint16_t host_status) {
	Fpu().status = (Fpu().status & ~FPU_StatusConditions) | (host_status & FPU_StatusConditions);
}

void ClearC1() { Fpu().status &= ~FPU_StatusC1; }

// Ten-byte values go to and from guest memory as dword, dword, word.
void ReadTenBytes(uint32_t address, uint8_t* out) {
	uint32_t lo = MEM_ReadDword(address);
	uint32_t hi = MEM_ReadDword(address + 4);
	uint16_t se = static_cast<uint16_t>(MEM_ReadWord(address + 8));
	std::memcpy(out, &lo, 4);
	std::memcpy(out + 4, &hi, 4);
	std::memcpy(out + 8, &se, 2);
}

void WriteTenBytes(uint32_t address, const uint8_t* in) {
	uint32_t lo, hi;
	uint16_t se;
	std::memcpy(&lo, in, 4);
	std::memcpy(&hi, in + 4, 4);
	std::memcpy(&se, in + 8, 2);
	MEM_WriteDword(address, lo);
	MEM_WriteDword(address + 4, hi);
	MEM_WriteWord(address + 8, se);
}

void ReadStagingWord(uint32_t address) {
	uint16_t v = static_cast<uint16_t>(MEM_ReadWord(address));
	std::memcpy(Staging().bytes, &v, 2);
}

void ReadStagingDword(uint32_t address) {
	uint32_t v = MEM_ReadDword(address);
	std::memcpy(Staging().bytes, &v, 4);
}

void ReadStagingQword(uint32_t address) {
	uint32_t lo = MEM_ReadDword(address);
	uint32_t hi = MEM_ReadDword(address + 4);
	std::memcpy(Staging().bytes, &lo, 4);
	std::memcpy(Staging().bytes + 4, &hi, 4);
}

void WriteStagingWord(uint32_t address) {
	uint16_t v;
	std::memcpy(&v, Staging().bytes, 2);
	MEM_WriteWord(address, v);
}

void WriteStagingDword(uint32_t address) {
	uint32_t v;
	std::memcpy(&v, Staging().bytes, 4);
	MEM_WriteDword(address, v);
}

void WriteStagingQword(uint32_t address) {
	uint32_t lo, hi;
	std::memcpy(&lo, Staging().bytes, 4);
	std::memcpy(&hi, Staging().bytes + 4, 4);
	MEM_WriteDword(address, lo);
	MEM_WriteDword(address + 4, hi);
}

// --- The asm blocks ---------------------------------------------------------------------

// dst = dst op src under the guest's control word; insn works on ST(0) = dst, ST(1) = src.
#define FPU_GUEST_BINARY(fn, insn)                                                          \
	void fn(FPU_Reg80& dst, const FPU_Reg80& src) {                                          \
		asm volatile(FPU_ENTER_GUEST_CW "fldt %[src]\n\t"                                    \
		                                "fldt %[dst]\n\t" insn "\n\t"                        \
		                                "fstpt %[dst]\n\t"                                   \
		                                "fstp %%st(0)\n\t" FPU_LEAVE_GUEST_CW                \
		             : [dst] "+m"(dst)                                                       \
		             : [src] "m"(src), FPU_CW_OPERANDS                                       \
		             : FPU_CLOBBERS);                                                        \
	}
FPU_GUEST_BINARY(HostAdd, "fadd %%st(1), %%st")
FPU_GUEST_BINARY(HostMul, "fmul %%st(1), %%st")
FPU_GUEST_BINARY(HostSub, "fsub %%st(1), %%st")
FPU_GUEST_BINARY(HostSubr, "fsubr %%st(1), %%st")
FPU_GUEST_BINARY(HostDiv, "fdiv %%st(1), %%st")
FPU_GUEST_BINARY(HostDivr, "fdivr %%st(1), %%st")
#undef FPU_GUEST_BINARY

// Compare a with b (a in ST(0)); returns the host status word.
#define FPU_HOST_COMPARE(fn, insn)                                                          \
	uint16_t fn(const FPU_Reg80& a, const FPU_Reg80& b) {                                    \
		uint16_t sw;                                                                         \
		asm volatile("fldt %[b]\n\t"                                                         \
		             "fldt %[a]\n\t" insn "\n\t"                                             \
		             "fnstsw %[sw]\n\t"                                                      \
		             : [sw] "=&a"(sw)                                                        \
		             : [a] "m"(a), [b] "m"(b)                                                \
		             : FPU_CLOBBERS);                                                        \
		return sw;                                                                           \
	}
FPU_HOST_COMPARE(HostCompare, "fcompp")
FPU_HOST_COMPARE(HostCompareUnordered, "fucompp")
#undef FPU_HOST_COMPARE

// Examine a without changing it (FTST, FXAM); returns the host status word.
#define FPU_HOST_EXAMINE(fn, insn)                                                          \
	uint16_t fn(const FPU_Reg80& a) {                                                        \
		uint16_t sw;                                                                         \
		asm volatile("fldt %[a]\n\t" insn "\n\t"                                             \
		             "fnstsw %[sw]\n\t"                                                      \
		             "fstp %%st(0)\n\t"                                                      \
		             : [sw] "=&a"(sw)                                                        \
		             : [a] "m"(a)                                                            \
		             : FPU_CLOBBERS);                                                        \
		return sw;                                                                           \
	}
FPU_HOST_EXAMINE(HostTest, "ftst")
FPU_HOST_EXAMINE(HostExamine, "fxam")
#undef FPU_HOST_EXAMINE

// a = op(a) under the host word; returns the host status word.
#define FPU_HOST_UNARY(fn, insn)                                                            \
	uint16_t fn(FPU_Reg80& a) {                                                              \
		uint16_t sw;                                                                         \
		asm volatile("fldt %[a]\n\t" insn "\n\t"                                             \
		             "fnstsw %[sw]\n\t"                                                      \
		             "fstpt %[a]\n\t"                                                        \
		             : [sw] "=&a"(sw), [a] "+m"(a)                                           \
		             :                                                                       \
		             : FPU_CLOBBERS);                                                        \
		return sw;                                                                           \
	}
FPU_HOST_UNARY(HostChs, "fchs")
FPU_HOST_UNARY(HostAbs, "fabs")
FPU_HOST_UNARY(Host2xm1, "f2xm1")
FPU_HOST_UNARY(HostSin, "fsin")
FPU_HOST_UNARY(HostCos, "fcos")
#undef FPU_HOST_UNARY

// a = op(a) under the guest's control word.
#define FPU_GUEST_UNARY(fn, insn)                                                           \
	void fn(FPU_Reg80& a) {                                                                  \
		asm volatile(FPU_ENTER_GUEST_CW "fldt %[a]\n\t" insn "\n\t"                          \
		                                "fstpt %[a]\n\t" FPU_LEAVE_GUEST_CW                  \
		             : [a] "+m"(a)                                                           \
		             : FPU_CW_OPERANDS                                                       \
		             : FPU_CLOBBERS);                                                        \
	}
FPU_GUEST_UNARY(HostSqrt, "fsqrt")
FPU_GUEST_UNARY(HostRndint, "frndint")
#undef FPU_GUEST_UNARY

// Operations that leave two values when the operand is in range (C2 clear): the first
// result stays in a, the pushed one goes to pushed. Out of range only the status counts.
#define FPU_HOST_TWO_RESULTS(fn, insn)                                                      \
	uint16_t fn(FPU_Reg80& a, FPU_Reg80& pushed) {                                           \
		uint16_t sw;                                                                         \
		asm volatile("fldt %[a]\n\t" insn "\n\t"                                             \
		             "fnstsw %[sw]\n\t"                                                      \
		             "testw $0x400, %[sw]\n\t"                                               \
		             "jnz 1f\n\t"                                                            \
		             "fstpt %[p]\n\t"                                                        \
		             "fstpt %[a]\n\t"                                                        \
		             "jmp 2f\n"                                                              \
		             "1:\n\t"                                                                \
		             "fstp %%st(0)\n"                                                        \
		             "2:\n\t"                                                                \
		             : [sw] "=&a"(sw), [a] "+m"(a), [p] "+m"(pushed)                         \
		             :                                                                       \
		             : FPU_CLOBBERS);                                                        \
		return sw;                                                                           \
	}
FPU_HOST_TWO_RESULTS(HostSincos, "fsincos")
FPU_HOST_TWO_RESULTS(HostPtan, "fptan")
#undef FPU_HOST_TWO_RESULTS

// FXTRACT always leaves two values: exponent in a, significand in pushed.
void HostXtract(FPU_Reg80& a, FPU_Reg80& pushed) {
	asm volatile("fldt %[a]\n\t"
	             "fxtract\n\t"
	             "fstpt %[p]\n\t"
	             "fstpt %[a]\n\t"
	             : [a] "+m"(a), [p] "+m"(pushed)
	             :
	             : FPU_CLOBBERS);
}

// b = op(b, a) with a in ST(0) and b in ST(1); the host instruction pops once.
#define FPU_HOST_INTO_ST1(fn, insn)                                                         \
	void fn(const FPU_Reg80& a, FPU_Reg80& b) {                                              \
		asm volatile("fldt %[b]\n\t"                                                         \
		             "fldt %[a]\n\t" insn "\n\t"                                             \
		             "fstpt %[b]\n\t"                                                        \
		             : [b] "+m"(b)                                                           \
		             : [a] "m"(a)                                                            \
		             : FPU_CLOBBERS);                                                        \
	}
FPU_HOST_INTO_ST1(HostPatan, "fpatan")
FPU_HOST_INTO_ST1(HostYl2x, "fyl2x")
FPU_HOST_INTO_ST1(HostYl2xp1, "fyl2xp1")
#undef FPU_HOST_INTO_ST1

// a = op(a, b) with the host's exception flags cleared first, so the status word returned
// carries exactly what this instruction raised.
#define FPU_HOST_WITH_ST1(fn, insn)                                                         \
	uint16_t fn(FPU_Reg80& a, const FPU_Reg80& b) {                                          \
		uint16_t sw;                                                                         \
		asm volatile("fldt %[b]\n\t"                                                         \
		             "fldt %[a]\n\t"                                                         \
		             "fnclex\n\t" insn "\n\t"                                                \
		             "fnstsw %[sw]\n\t"                                                      \
		             "fstpt %[a]\n\t"                                                        \
		             "fstp %%st(0)\n\t"                                                      \
		             : [sw] "=&a"(sw), [a] "+m"(a)                                           \
		             : [b] "m"(b)                                                            \
		             : FPU_CLOBBERS);                                                        \
		return sw;                                                                           \
	}
FPU_HOST_WITH_ST1(HostPrem, "fprem")
FPU_HOST_WITH_ST1(HostPrem1, "fprem1")
FPU_HOST_WITH_ST1(HostScale, "fscale")
#undef FPU_HOST_WITH_ST1

#define FPU_HOST_CONSTANT(fn, insn)                                                         \
	void fn(FPU_Reg80& a) {                                                                  \
		asm volatile(insn "\n\t"                                                             \
		             "fstpt %[a]\n\t"                                                        \
		             : [a] "=m"(a)                                                           \
		             :                                                                       \
		             : FPU_CLOBBERS);                                                        \
	}
FPU_HOST_CONSTANT(HostLd1, "fld1")
FPU_HOST_CONSTANT(HostLdl2t, "fldl2t")
FPU_HOST_CONSTANT(HostLdl2e, "fldl2e")
FPU_HOST_CONSTANT(HostLdpi, "fldpi")
FPU_HOST_CONSTANT(HostLdlg2, "fldlg2")
FPU_HOST_CONSTANT(HostLdln2, "fldln2")
FPU_HOST_CONSTANT(HostLdz, "fldz")
#undef FPU_HOST_CONSTANT

// Conversion of the staging slot's memory format into an 80-bit register (exact).
#define FPU_HOST_CONVERT_IN(fn, insn)                                                       \
	void fn(FPU_Reg80& dst, const FPU_Reg80& staging) {                                      \
		asm volatile(insn " %[s]\n\t"                                                        \
		                  "fstpt %[d]\n\t"                                                   \
		             : [d] "+m"(dst)                                                         \
		             : [s] "m"(staging)                                                      \
		             : FPU_CLOBBERS);                                                        \
	}
FPU_HOST_CONVERT_IN(HostFromM32, "flds")
FPU_HOST_CONVERT_IN(HostFromM64, "fldl")
FPU_HOST_CONVERT_IN(HostFromI16, "filds")
FPU_HOST_CONVERT_IN(HostFromI32, "fildl")
FPU_HOST_CONVERT_IN(HostFromI64, "fildll")
FPU_HOST_CONVERT_IN(HostFromBcd, "fbld")
#undef FPU_HOST_CONVERT_IN

// Rounding of an 80-bit register into the staging slot's memory format, under the guest's
// control word (its rounding control decides; precision control does not apply to stores).
#define FPU_GUEST_CONVERT_OUT(fn, insn)                                                     \
	void fn(FPU_Reg80& staging, const FPU_Reg80& src) {                                      \
		asm volatile(FPU_ENTER_GUEST_CW "fldt %[r]\n\t" insn " %[s]\n\t" FPU_LEAVE_GUEST_CW  \
		             : [s] "+m"(staging)                                                     \
		             : [r] "m"(src), FPU_CW_OPERANDS                                         \
		             : FPU_CLOBBERS);                                                        \
	}
FPU_GUEST_CONVERT_OUT(HostToM32, "fstps")
FPU_GUEST_CONVERT_OUT(HostToM64, "fstpl")
FPU_GUEST_CONVERT_OUT(HostToI16, "fistps")
FPU_GUEST_CONVERT_OUT(HostToI32, "fistpl")
FPU_GUEST_CONVERT_OUT(HostToI64, "fistpll")
FPU_GUEST_CONVERT_OUT(HostToBcd, "fbstp")
#undef FPU_GUEST_CONVERT_OUT

// --- Environment images -------------------------------------------------------------------

// Offsets of the control, status and tag words and of the first register in the 16-bit and
// the 32-bit form.
struct EnvForm {
	uint32_t field_stride;
	uint32_t registers;
};

EnvForm CurrentEnvForm() {
	if (CPU_Sys.code32) return EnvForm{4, 28};
	return EnvForm{2, 14};
}

void WriteEnvField(uint32_t address, const EnvForm& form, uint16_t value) {
	if (form.field_stride == 4)
		MEM_WriteDword(address, value);
	else
		MEM_WriteWord(address, value);
}

void StoreEnvironment(uint32_t address, const EnvForm& form) {
	uint16_t status = static_cast<uint16_t>(FPU_StatusWithTop());
	WriteEnvField(address, form, static_cast<uint16_t>(Fpu().control));
	WriteEnvField(address + form.field_stride, form, status);
	WriteEnvField(address + 2 * form.field_stride, form, static_cast<uint16_t>(FPU_GetTagWord()));
}

// In the 32-bit form only the low word of each dword counts.
void LoadEnvironment(uint32_t address, const EnvForm& form) {
	uint32_t control = MEM_ReadWord(address);
	uint32_t status = MEM_ReadWord(address + form.field_stride);
	uint32_t tags = MEM_ReadWord(address + 2 * form.field_stride);
	for (uint32_t i = 0; i < 8; i++) Fpu().tags[i] = (tags >> (2 * i)) & 3;
	FPU_SetControlWord(control);
	Fpu().status = status & 0xFFFF;
	Fpu().top = (status >> 11) & 7;
}

}  // namespace

// --- Stack and control ----------------------------------------------------------------------

// Once at start-up; a run-time change of the section keeps the unit as it is.
void FPU_SectionInit(Section*) { FPU_Init(); }

void FPU_Init() {
	asm volatile("fninit\n\tfldcw %[hcw]" : : [hcw] "m"(host_control_word) : FPU_CLOBBERS);
	FPU_Reset();
}

uint32_t FPU_StRegister(uint32_t i) { return (Fpu().top + i) & 7; }

void FPU_PushSlot() {
	Fpu().top = (Fpu().top - 1) & 7;
	Fpu().tags[Fpu().top] = FPU_TagValid;
}

void FPU_PopSlot() {
	Fpu().tags[Fpu().top] = FPU_TagEmpty;
	Fpu().top = (Fpu().top + 1) & 7;
}

void FPU_SetControlWord(uint32_t control) {
	Fpu().control = control & 0xFFFF;
	Fpu().control_masked = Fpu().control | FPU_StatusExceptions;
	Fpu().rounding = (Fpu().control >> 10) & 3;
}

void FPU_Reset() {
	FPU_SetControlWord(FPU_HostControlWord);
	Fpu().status = 0;
	Fpu().top = 0;
	for (uint32_t i = 0; i < 8; i++) Fpu().tags[i] = FPU_TagEmpty;
	Fpu().tags[FPU_StagingSlot] = FPU_TagValid;
}

void FPU_ClearExceptions() { Fpu().status &= 0x7F00; }

void FPU_LoadControlWord(uint32_t address) { FPU_SetControlWord(MEM_ReadWord(address)); }

uint32_t FPU_GetTagWord() {
	uint32_t word = 0;
	for (uint32_t i = 0; i < 8; i++) word |= (Fpu().tags[i] & 3) << (2 * i);
	return word;
}

uint32_t FPU_StatusWithTop() {
	Fpu().status = (Fpu().status & ~FPU_StatusTop & 0xFFFF) | (Fpu().top << 11);
	return Fpu().status;
}

void FPU_OpFNOP() {}

// --- Loads ------------------------------------------------------------------------------------

void FPU_OpFLDm32(uint32_t address, uint32_t reg) {
	ReadStagingDword(address);
	HostFromM32(Slot(reg & 7), Staging());
}

void FPU_OpFLDm64(uint32_t address, uint32_t reg) {
	ReadStagingQword(address);
	HostFromM64(Slot(reg & 7), Staging());
}

void FPU_OpFILDm16(uint32_t address, uint32_t reg) {
	ReadStagingWord(address);
	HostFromI16(Slot(reg & 7), Staging());
}

void FPU_OpFILDm32(uint32_t address, uint32_t reg) {
	ReadStagingDword(address);
	HostFromI32(Slot(reg & 7), Staging());
}

void FPU_OpFILDm64(uint32_t address, uint32_t reg) {
	ReadStagingQword(address);
	HostFromI64(Slot(reg & 7), Staging());
}

void FPU_OpFBLD(uint32_t address, uint32_t reg) {
	ReadTenBytes(address, Staging().bytes);
	HostFromBcd(Slot(reg & 7), Staging());
}

void FPU_OpFLDm80(uint32_t address) {
	ReadTenBytes(address, Staging().bytes);
	std::memcpy(Slot(St0()).bytes, Staging().bytes, 10);
	ClearC1();
}

// --- Scratch operands -------------------------------------------------------------------------

void FPU_ScratchLoadM32(uint32_t address) {
	ReadStagingDword(address);
	HostFromM32(Staging(), Staging());
}

void FPU_ScratchLoadM64(uint32_t address) {
	ReadStagingQword(address);
	HostFromM64(Staging(), Staging());
}

void FPU_ScratchLoadI16(uint32_t address) {
	ReadStagingWord(address);
	HostFromI16(Staging(), Staging());
}

void FPU_ScratchLoadI32(uint32_t address) {
	ReadStagingDword(address);
	HostFromI32(Staging(), Staging());
}

void FPU_OpFADDScratch(uint32_t st) { HostAdd(Slot(st & 7), Staging()); }
void FPU_OpFMULScratch(uint32_t st) { HostMul(Slot(st & 7), Staging()); }
void FPU_OpFSUBScratch(uint32_t st) { HostSub(Slot(st & 7), Staging()); }
void FPU_OpFSUBRScratch(uint32_t st) { HostSubr(Slot(st & 7), Staging()); }
void FPU_OpFDIVScratch(uint32_t st) { HostDiv(Slot(st & 7), Staging()); }
void FPU_OpFDIVRScratch(uint32_t st) { HostDivr(Slot(st & 7), Staging()); }
void FPU_OpFCOMScratch(uint32_t st) { SetConditions(HostCompare(Slot(st & 7), Staging())); }

// --- Register arithmetic and moves ------------------------------------------------------------

void FPU_OpFADD(uint32_t st, uint32_t other) { HostAdd(Slot(st & 7), Slot(other & 7)); }
void FPU_OpFMUL(uint32_t st, uint32_t other) { HostMul(Slot(st & 7), Slot(other & 7)); }
void FPU_OpFSUB(uint32_t st, uint32_t other) { HostSub(Slot(st & 7), Slot(other & 7)); }
void FPU_OpFSUBR(uint32_t st, uint32_t other) { HostSubr(Slot(st & 7), Slot(other & 7)); }
void FPU_OpFDIV(uint32_t st, uint32_t other) { HostDiv(Slot(st & 7), Slot(other & 7)); }
void FPU_OpFDIVR(uint32_t st, uint32_t other) { HostDivr(Slot(st & 7), Slot(other & 7)); }

void FPU_OpFCOM(uint32_t st, uint32_t other) {
	SetConditions(HostCompare(Slot(st & 7), Slot(other & 7)));
}

void FPU_OpFUCOM(uint32_t st, uint32_t other) {
	SetConditions(HostCompareUnordered(Slot(st & 7), Slot(other & 7)));
}

void FPU_OpFXCH(uint32_t a, uint32_t b) {
	a &= 7;
	b &= 7;
	FPU_Reg80 held = Slot(a);
	Slot(a) = Slot(b);
	Slot(b) = held;
	uint32_t tag = Fpu().tags[a];
	Fpu().tags[a] = Fpu().tags[b];
	Fpu().tags[b] = tag;
	ClearC1();
}

void FPU_OpFST(uint32_t from, uint32_t to) {
	from &= 7;
	to &= 7;
	Slot(to) = Slot(from);
	Fpu().tags[to] = Fpu().tags[from];
	ClearC1();
}

// --- Stores of ST(0) --------------------------------------------------------------------------

void FPU_OpFSTm32(uint32_t address) {
	HostToM32(Staging(), Slot(St0()));
	WriteStagingDword(address);
}

void FPU_OpFSTm64(uint32_t address) {
	HostToM64(Staging(), Slot(St0()));
	WriteStagingQword(address);
}

void FPU_OpFISTm16(uint32_t address) {
	HostToI16(Staging(), Slot(St0()));
	WriteStagingWord(address);
}

void FPU_OpFISTm32(uint32_t address) {
	HostToI32(Staging(), Slot(St0()));
	WriteStagingDword(address);
}

void FPU_OpFISTm64(uint32_t address) {
	HostToI64(Staging(), Slot(St0()));
	WriteStagingQword(address);
}

void FPU_OpFBSTP(uint32_t address) {
	HostToBcd(Staging(), Slot(St0()));
	WriteTenBytes(address, Staging().bytes);
}

void FPU_OpFSTm80(uint32_t address) {
	std::memcpy(Staging().bytes, Slot(St0()).bytes, 10);
	WriteTenBytes(address, Staging().bytes);
	ClearC1();
}

// --- Operations on ST(0) and ST(1) ------------------------------------------------------------

void FPU_OpFCHS() { SetConditions(HostChs(Slot(St0()))); }
void FPU_OpFABS() { SetConditions(HostAbs(Slot(St0()))); }
void FPU_OpFRNDINT() { HostRndint(Slot(St0())); }
void FPU_OpFSQRT() { HostSqrt(Slot(St0())); }
void FPU_OpF2XM1() { SetConditions(Host2xm1(Slot(St0()))); }
void FPU_OpFSIN() { SetConditions(HostSin(Slot(St0()))); }
void FPU_OpFCOS() { SetConditions(HostCos(Slot(St0()))); }
void FPU_OpFTST() { SetConditions(HostTest(Slot(St0()))); }

// An empty register is of the class empty whatever its slot holds; C1 keeps the sign.
void FPU_OpFXAM() {
	uint16_t sw = HostExamine(Slot(St0()));
	if (Fpu().tags[St0()] == FPU_TagEmpty)
		sw = static_cast<uint16_t>((sw & FPU_StatusC1) | FPU_StatusC3 | FPU_StatusC0);
	SetConditions(sw);
}

namespace {

// Out of range (C2 set) the operand stays and nothing is pushed.
void TwoResults(uint16_t (*host)(FPU_Reg80&, FPU_Reg80&)) {
	uint16_t sw = host(Slot(St0()), Slot((Fpu().top - 1) & 7));
	SetConditions(sw);
	if (!(sw & FPU_StatusC2)) FPU_PushSlot();
}

}  // namespace

void FPU_OpFPTAN() { TwoResults(HostPtan); }
void FPU_OpFSINCOS() { TwoResults(HostSincos); }

void FPU_OpFXTRACT() {
	HostXtract(Slot(St0()), Slot((Fpu().top - 1) & 7));
	FPU_PushSlot();
}

void FPU_OpFPATAN() {
	HostPatan(Slot(St0()), Slot(St1()));
	FPU_PopSlot();
}

void FPU_OpFYL2X() {
	HostYl2x(Slot(St0()), Slot(St1()));
	FPU_PopSlot();
}

void FPU_OpFYL2XP1() {
	HostYl2xp1(Slot(St0()), Slot(St1()));
	FPU_PopSlot();
}

namespace {

// The exception flags raised stay set in the status word until cleared by the guest.
void Accumulate(uint16_t host_status) {
	SetConditions(host_status);
	Fpu().status |= host_status & FPU_StatusExceptions;
}

}  // namespace

void FPU_OpFPREM() { Accumulate(HostPrem(Slot(St0()), Slot(St1()))); }
void FPU_OpFPREM1() { Accumulate(HostPrem1(Slot(St0()), Slot(St1()))); }
void FPU_OpFSCALE() { Accumulate(HostScale(Slot(St0()), Slot(St1()))); }

// --- Constants ----------------------------------------------------------------------------------

void FPU_OpFLD1() {
	FPU_PushSlot();
	HostLd1(Slot(St0()));
}

void FPU_OpFLDL2T() {
	FPU_PushSlot();
	HostLdl2t(Slot(St0()));
}

void FPU_OpFLDL2E() {
	FPU_PushSlot();
	HostLdl2e(Slot(St0()));
}

void FPU_OpFLDPI() {
	FPU_PushSlot();
	HostLdpi(Slot(St0()));
}

void FPU_OpFLDLG2() {
	FPU_PushSlot();
	HostLdlg2(Slot(St0()));
}

void FPU_OpFLDLN2() {
	FPU_PushSlot();
	HostLdln2(Slot(St0()));
}

void FPU_OpFLDZ() {
	FPU_PushSlot();
	HostLdz(Slot(St0()));
	Fpu().tags[St0()] = FPU_TagZero;
}

// --- Environment and save images ----------------------------------------------------------------

void FPU_OpFSTENV(uint32_t address) { StoreEnvironment(address, CurrentEnvForm()); }

void FPU_OpFLDENV(uint32_t address) { LoadEnvironment(address, CurrentEnvForm()); }

void FPU_OpFSAVE(uint32_t address) {
	EnvForm form = CurrentEnvForm();
	StoreEnvironment(address, form);
	for (uint32_t i = 0; i < 8; i++)
		WriteTenBytes(address + form.registers + 10 * i, Slot(FPU_StRegister(i)).bytes);
	FPU_Reset();
}

void FPU_OpFRSTOR(uint32_t address) {
	EnvForm form = CurrentEnvForm();
	LoadEnvironment(address, form);
	for (uint32_t i = 0; i < 8; i++)
		ReadTenBytes(address + form.registers + 10 * i, Slot(FPU_StRegister(i)).bytes);
}

// The guest x87 unit: every operation on the FPU state in the CPU state block, computed on
// the host x87. This is the one API that the interpreter cores (through the escape dispatch)
// and translated code call. Register numbers are physical (slot numbers 0-7, already
// resolved from TOP); addresses are guest linear addresses. A guest memory access may serve
// a page fault, so none of these is noexcept.
#pragma once

#include <cstdint>

// Status word bits.
constexpr uint32_t FPU_StatusIE = 0x0001;
constexpr uint32_t FPU_StatusExceptions = 0x003F; // IE DE ZE OE UE PE
constexpr uint32_t FPU_StatusC0 = 0x0100;
constexpr uint32_t FPU_StatusC1 = 0x0200;
constexpr uint32_t FPU_StatusC2 = 0x0400;
constexpr uint32_t FPU_StatusTop = 0x3800;
constexpr uint32_t FPU_StatusC3 = 0x4000;
constexpr uint32_t FPU_StatusConditions = 0x4700; // C0 C1 C2 C3

// The host's own x87 control word (Linux default): 64-bit precision, nearest, all masked.
constexpr uint16_t FPU_HostControlWord = 0x037F;

// Start-up: puts the host control word in place and resets the unit.
void FPU_Init();

// Physical register of ST(i).
uint32_t FPU_StRegister(uint32_t i);

// Stack and control.
void FPU_PushSlot();
void FPU_PopSlot();
void FPU_Reset();            // FNINIT
void FPU_ClearExceptions();  // FNCLEX
void FPU_LoadControlWord(uint32_t address); // FLDCW
void FPU_SetControlWord(uint32_t control);  // control, control_masked and rounding in step
uint32_t FPU_GetTagWord();
uint32_t FPU_StatusWithTop(); // merges TOP into the status word and returns it (FNSTSW)
void FPU_OpFNOP();

// Loads into a register (the caller pushed first; tags untouched).
void FPU_OpFLDm32(uint32_t address, uint32_t reg);
void FPU_OpFLDm64(uint32_t address, uint32_t reg);
void FPU_OpFILDm16(uint32_t address, uint32_t reg);
void FPU_OpFILDm32(uint32_t address, uint32_t reg);
void FPU_OpFILDm64(uint32_t address, uint32_t reg);
void FPU_OpFBLD(uint32_t address, uint32_t reg);
void FPU_OpFLDm80(uint32_t address); // into ST(0), bit copy; clears C1

// Memory operands of arithmetic: converted into the staging slot, consumed by the next
// scratch operation.
void FPU_ScratchLoadM32(uint32_t address);
void FPU_ScratchLoadM64(uint32_t address);
void FPU_ScratchLoadI16(uint32_t address);
void FPU_ScratchLoadI32(uint32_t address);
void FPU_OpFADDScratch(uint32_t st);
void FPU_OpFMULScratch(uint32_t st);
void FPU_OpFSUBScratch(uint32_t st);
void FPU_OpFSUBRScratch(uint32_t st);
void FPU_OpFDIVScratch(uint32_t st);
void FPU_OpFDIVRScratch(uint32_t st);
void FPU_OpFCOMScratch(uint32_t st);

// Register arithmetic: st = st op other (SUBR: other - st, DIVR: other / st).
void FPU_OpFADD(uint32_t st, uint32_t other);
void FPU_OpFMUL(uint32_t st, uint32_t other);
void FPU_OpFSUB(uint32_t st, uint32_t other);
void FPU_OpFSUBR(uint32_t st, uint32_t other);
void FPU_OpFDIV(uint32_t st, uint32_t other);
void FPU_OpFDIVR(uint32_t st, uint32_t other);
void FPU_OpFCOM(uint32_t st, uint32_t other);
void FPU_OpFUCOM(uint32_t st, uint32_t other);
void FPU_OpFXCH(uint32_t a, uint32_t b);
void FPU_OpFST(uint32_t from, uint32_t to);

// Stores of ST(0) (the caller pops).
void FPU_OpFSTm32(uint32_t address);
void FPU_OpFSTm64(uint32_t address);
void FPU_OpFISTm16(uint32_t address);
void FPU_OpFISTm32(uint32_t address);
void FPU_OpFISTm64(uint32_t address);
void FPU_OpFBSTP(uint32_t address);
void FPU_OpFSTm80(uint32_t address); // bit copy; clears C1

// Operations on ST(0) and ST(1).
void FPU_OpFCHS();
void FPU_OpFABS();
void FPU_OpFRNDINT();
void FPU_OpFSQRT();
void FPU_OpF2XM1();
void FPU_OpFSIN();
void FPU_OpFCOS();
void FPU_OpFTST();
void FPU_OpFXAM();
void FPU_OpFPTAN();
void FPU_OpFSINCOS();
void FPU_OpFXTRACT();
void FPU_OpFPATAN();
void FPU_OpFYL2X();
void FPU_OpFYL2XP1();
void FPU_OpFPREM();
void FPU_OpFPREM1();
void FPU_OpFSCALE();

// Constants: push, then load.
void FPU_OpFLD1();
void FPU_OpFLDL2T();
void FPU_OpFLDL2E();
void FPU_OpFLDPI();
void FPU_OpFLDLG2();
void FPU_OpFLDLN2();
void FPU_OpFLDZ();

// Environment and save images; the form follows the code segment's default size.
void FPU_OpFSTENV(uint32_t address);
void FPU_OpFLDENV(uint32_t address);
void FPU_OpFSAVE(uint32_t address);
void FPU_OpFRSTOR(uint32_t address);

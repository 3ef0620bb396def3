// The full core: the table-driven interpreter, selectable as core=full and the engine of every
// nested run (a page fault served in the middle of another core's instruction). Each opcode is
// one four-byte entry: how its operands are loaded, the operation done on them, where the
// result is saved, and one byte of extra information; an instruction is three dispatches in a
// row over small shared pieces of code. Every decode value lives in the run call's own frame,
// so a nested call never disturbs an outer run of any core, this one included.
// (CPU_FullCoreRun and CPU_FullCoreInit: cpu/cpu.h. The tables: core_full_table.h; the
// decode state: core_full_decode.h; the operations: core_full_ops.h.)
#pragma once

#include <cstdint>

// How an entry's operands are fetched; 0 and 1 are invalid opcodes. The prefix kinds (27-32,
// 76) change the decode and fetch the next byte; kinds 33 and above carry out the whole
// instruction themselves.
enum FullCoreLoad : uint8_t {
	kLoadInvalid = 0,
	kLoadInvalid1 = 1,
	kLoadModRM = 2,            // ModRM byte and its address, then the fetch in extra
	kLoadPopWordModRM = 3,     // pop into value1, then ModRM (8Fh)
	kLoadPopDwordModRM = 4,
	kLoadIb = 5,
	kLoadIw = 6,
	kLoadId = 7,
	kLoadIbSigned = 8,
	kLoadIwSigned = 9,
	kLoadIdRelative = 10,
	kLoadFarPointer16 = 11,    // offset into value1, selector into value2
	kLoadFarPointer32 = 12,
	kLoadMemoryOffset = 13,    // moffs of the address size as the effective address
	kLoadUnused14 = 14,
	kLoadRegWord = 15,         // the register named by extra
	kLoadRegDword = 16,
	kLoadRegByteIb = 17,       // the register into value1, an immediate into value2
	kLoadRegWordIw = 18,
	kLoadRegDwordId = 19,
	kLoadPopWord = 20,
	kLoadPopDword = 21,
	kLoadUnused22 = 22,
	kLoadUnused23 = 23,
	kLoadSegment = 24,         // the selector of the segment register named by extra
	kLoadInto = 25,
	kLoadExtra = 26,           // value1 = extra (INT3)
	kLoadSegPrefix = 27,
	kLoadEscape0F = 28,
	kLoadOperandSize = 29,
	kLoadAddressSize = 30,
	kLoadRepe = 31,
	kLoadRepne = 32,
	kLoadString = 33,          // the operation byte is the StringOpType
	kLoadIret16 = 34,
	kLoadIret32 = 35,
	kLoadPusha = 36,
	kLoadPushad = 37,
	kLoadPopa = 38,
	kLoadPopad = 39,
	kLoadPopSeg16 = 40,
	kLoadPopSeg32 = 41,
	kLoadDaa = 42,
	kLoadDas = 43,
	kLoadAaa = 44,
	kLoadAas = 45,
	kLoadCbw = 46,
	kLoadCwde = 47,
	kLoadCwd = 48,
	kLoadCdq = 49,
	kLoadSalc = 50,
	kLoadXlat = 51,
	kLoadCli = 52,
	kLoadSti = 53,
	kLoadStc = 54,
	kLoadClc = 55,
	kLoadCmc = 56,
	kLoadCld = 57,
	kLoadStd = 58,
	kLoadNop = 59,
	kLoadWait = 60,
	kLoadEnter16 = 61,
	kLoadEnter32 = 62,
	kLoadLeave16 = 63,
	kLoadLeave32 = 64,
	kLoadRetf16 = 65,
	kLoadRetf32 = 66,
	kLoadRetfImm16 = 67,
	kLoadRetfImm32 = 68,
	kLoadPopf = 69,
	kLoadPushf = 70,
	kLoadSahf = 71,
	kLoadLahf = 72,
	kLoadCpuid = 73,
	kLoadHlt = 74,
	kLoadClts = 75,
	kLoadLock = 76,            // an ignored prefix
	kLoadInt1 = 77,
	kLoadCacheFlush = 78,      // INVD, WBINVD
};

// The operand fetches of the ModRM loads (E the r/m operand, G the register named by reg).
enum FullCoreFetch : uint8_t {
	kFetchNone = 0,
	kFetchEbSigned = 1,
	kFetchEb = 2,
	kFetchGb = 3,
	kFetchEbGb = 4,            // value1 = Eb, value2 = Gb
	kFetchGbEb = 5,
	kFetchEwSigned = 6,
	kFetchEw = 7,
	kFetchGw = 8,
	kFetchEwGw = 9,
	kFetchGwEw = 10,
	kFetchGwEwSigned = 11,     // value2 = Gw, value1 = Ew, both sign-extended
	kFetchBitWord = 12,        // value2 = Gw, the address moved by the bit offset, value1 = Ew
	kFetchUnused13 = 13,
	kFetchEd = 14,
	kFetchGd = 15,
	kFetchEdGd = 16,
	kFetchGdEd = 17,
	kFetchGdEdImul = 18,       // value2 = Gd, value1 = Ed
	kFetchBitDword = 19,
	kFetchIbEb = 20,           // value2 = Ib, value1 = Eb
	kFetchIbEw = 21,
	kFetchIbEd = 22,
	kFetchIwEw = 23,
	kFetchIbSignedEw = 24,
	kFetchIbSignedEwSigned = 25,
	kFetchIwSignedEwSigned = 26,
	kFetchIbGwEw = 27,         // value3 = Ib, value2 = Gw, value1 = Ew
	kFetchClGwEw = 28,
	kFetchIdEd = 29,
	kFetchIbSignedEd = 30,
	kFetchIbGdEd = 31,
	kFetchClGdEd = 32,
	kFetchFarWord = 33,        // far pointer in memory: offset word, selector word
	kFetchFarDword = 34,
	kFetchIb = 35,
	kFetchIw = 36,
	kFetchId = 37,
	kFetchSegment = 38,        // the selector of the segment register named by reg
	kFetchOffset = 39,         // the effective offset
	kFetchGroup = 40,          // the group member for reg replaces the entry
	kFetchGroupIb = 41,        // the same with value2 = Ib, 1 or CL (the shift count)
	kFetchGroupCl = 42,
	kFetchGroupOne = 43,
	kFetchPopWord = 44,
	kFetchPopDword = 45,
	kFetchRegisterForm = 46,   // the ModRM byte names registers whatever its mod (CR, DR moves)
};

// The operations. 1 to 57 are numbered like LazyFlagOp (byte, word, dword in each triple).
enum FullCoreOp : uint8_t {
	kOpNone = 0,
	kOpAdd8 = 1, kOpOr8 = 4, kOpAdc8 = 7, kOpSbb8 = 10, kOpAnd8 = 13, kOpSub8 = 16, kOpXor8 = 19,
	kOpCmp8 = 22, kOpInc8 = 25, kOpDec8 = 28, kOpTest8 = 31, kOpShl8 = 34, kOpShr8 = 37, kOpSar8 = 40,
	kOpRol8 = 43, kOpRor8 = 46, kOpRcl8 = 49, kOpRcr8 = 52, kOpNeg8 = 55,
	kOpLastLazy = 57,
	kOpXchgAcc16 = 67, kOpXchgAcc32 = 68,
	kOpImul16 = 69, kOpImul32 = 70,      // two and three operands
	kOpBound16 = 71, kOpBound32 = 72,
	kOpCallNear16 = 73, kOpCallNear32 = 74,
	kOpCallFar16 = 75, kOpCallFar32 = 76,
	kOpJmpFar16 = 77, kOpJmpFar32 = 78,
	kOpStoreAL = 79, kOpLoadAL = 80, kOpStoreAX = 81, kOpLoadAX = 82, kOpStoreEAX = 83, kOpLoadEAX = 84,
	kOpInt = 85,
	kOpLds = 86, kOpLes = 87, kOpLfs = 88, kOpLgs = 89, kOpLss = 90,
	kOpLoop = 91, kOpLoope = 92, kOpLoopne = 93, kOpJcxz = 94,
	kOpInAL = 95, kOpInAX = 96, kOpInEAX = 97, kOpOutAL = 98, kOpOutAX = 99, kOpOutEAX = 100,
	kOpNot = 101,
	kOpAam = 102, kOpAad = 103,
	kOpMul8 = 104, kOpImulAcc8 = 107, kOpDiv8 = 110, kOpIdiv8 = 113,
	kOpCallbackTrap = 116,
	kOpShld16 = 117, kOpShld32 = 118, kOpShrd16 = 119, kOpShrd32 = 120,
	kOpConditionO = 121,                 // 121-136: the sixteen conditions into condition
	kOpGroup0F00_16 = 137, kOpGroup0F00_32 = 138,
	kOpGroup0F01_16 = 139, kOpGroup0F01_32 = 140,
	kOpMovToCR = 141, kOpMovFromCR = 142, kOpMovToDR = 143, kOpMovFromDR = 144,
	kOpLar = 145, kOpLsl = 146, kOpArpl = 147,
	kOpBt16 = 148, kOpBt32 = 152,        // BT, BTS, BTR, BTC of each width
	kOpBsf16 = 156, kOpBsr16 = 157, kOpBsf32 = 158, kOpBsr32 = 159,
	kOpBswap = 160,
	kOpFpuEscape = 161,
	kOpUndefinedMember = 162,            // FEh /2-6, FFh /7, 0Fh BAh /0-3
	kOpCmpxchg8 = 163, kOpCmpxchg16 = 164, kOpCmpxchg32 = 165,
};

enum FullCoreSave : uint8_t {
	kSaveNone = 0,
	kSaveConditionEb = 1,      // SETcc
	kSaveEb = 2,
	kSaveGb = 3,
	kSaveExchangeByte = 4,     // value2 into Gb, then value1 into Eb
	kSaveEw = 5,
	kSaveGw = 6,
	kSaveExchangeWord = 7,
	kSaveEd = 8,
	kSaveGd = 9,
	kSaveExchangeDword = 10,
	kSaveSegmentValue = 11,    // Ed for a register operand, Ew for memory
	kSaveRegByte = 12,         // the register named by extra
	kSaveRegWord = 13,
	kSaveRegDword = 14,
	kSavePushWord = 15,
	kSavePushDword = 16,
	kSaveSegmentReg = 17,      // MOV Sreg
	kSaveFarPointer16 = 18,    // the operation's segment register with value2, value1 into G
	kSaveFarPointer32 = 19,
	kSaveJump16 = 20,
	kSaveJumpIf16 = 21,
	kSaveJump32 = 22,
	kSaveJumpIf32 = 23,
	kSaveEIP = 24,
	kSaveReturnRelease = 25,   // imm16 released under the stack mask, EIP = value1
	kSavePushSelectorDword = 26,  // a segment register into a dword slot: only its low word
};

struct FullCoreEntry {
	uint8_t load;   // FullCoreLoad
	uint8_t op;     // FullCoreOp, the group number or the StringOpType
	uint8_t save;   // FullCoreSave
	uint8_t extra;  // a register, a segment register, an interrupt number or a FullCoreFetch
};
static_assert(sizeof(FullCoreEntry) == 4, "four-byte entries");

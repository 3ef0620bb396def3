// The full core's tables: FullCore_OpcodeTable (index = 200h for 32-bit operand size + 100h
// after 0Fh + the opcode byte) and FullCore_GroupTable (16 groups of 8 members by the ModRM
// reg field; byte 3 of a member is its FullCoreFetch).
#pragma once

#include <array>
#include <cstdint>

#include "cpu/core_full.h"
#include "cpu/strings.h"

namespace fullcore_detail {

using Table = std::array<FullCoreEntry, 1024>;
using Groups = std::array<FullCoreEntry, 16 * 8>;

// Parameters are plain ints so that enumerators of different types and sums such as kOpInc8 + w
// can be passed; the casts make the narrowing to bytes explicit. Fields left out are 0, meaning no
// operation, no save and no extra.
constexpr FullCoreEntry E(int load, int op = 0, int save = 0, int extra = 0) {
	return {static_cast<uint8_t>(load), static_cast<uint8_t>(op), static_cast<uint8_t>(save),
	        static_cast<uint8_t>(extra)};
}
// The last argument lands in extra, which a ModRM load reads as its FullCoreFetch rather than as a
// register number.
constexpr FullCoreEntry ModRM(int op, int save, int fetch) { return E(kLoadModRM, op, save, fetch); }

// The entries of one operand size: s is 0 for 16-bit, 1 for 32-bit.
constexpr void FillOperandSize(Table& t, int s) {
	// All indexes below are relative to this base. The 32-bit form of 0Fh AFh, for instance, sits
	// at 200h + 1AFh = 3AFh.
	const int b = s ? 0x200 : 0;
	// Two offsets are in use and must not be mixed up: w is added to the byte member of a byte,
	// word, dword triple, s to the word member of a word, dword pair. So kOpAdd8 + w and kOpImul16
	// + s both follow the operand size.
	const int w = 1 + s;  // width index of the operand size
	const int saveE = s ? kSaveEd : kSaveEw, saveG = s ? kSaveGd : kSaveGw;
	const int saveReg = s ? kSaveRegDword : kSaveRegWord, push = s ? kSavePushDword : kSavePushWord;
	const int jump = s ? kSaveJump32 : kSaveJump16, jumpIf = s ? kSaveJumpIf32 : kSaveJumpIf16;
	const int loadReg = s ? kLoadRegDword : kLoadRegWord, pop = s ? kLoadPopDword : kLoadPopWord;
	const int fetchE = s ? kFetchEd : kFetchEw, fetchFar = s ? kFetchFarDword : kFetchFarWord;
	for (int k = 0; k < 8; k++) {  // ADD, OR, ADC, SBB, AND, SUB, XOR, CMP
		// This relies on the first eight operation families standing in opcode order. For k = 5 it
		// gives 16, kOpSub8, placed from 28h on.
		const int op = 1 + 3 * k;
		const bool cmp = k == 7;
		// The six forms are E,G and G,E in byte and full width, then accumulator with immediate.
		// The fetch order puts the destination in value1, which is also where the result is left
		// for the save. CMP gets no save, so its destination survives.
		t[b + k * 8 + 0] = ModRM(op, cmp ? 0 : kSaveEb, kFetchEbGb);
		t[b + k * 8 + 1] = ModRM(op + w, cmp ? 0 : saveE, s ? kFetchEdGd : kFetchEwGw);
		t[b + k * 8 + 2] = ModRM(op, cmp ? 0 : kSaveGb, kFetchGbEb);
		t[b + k * 8 + 3] = ModRM(op + w, cmp ? 0 : saveG, s ? kFetchGdEd : kFetchGwEw);
		t[b + k * 8 + 4] = E(kLoadRegByteIb, op, cmp ? 0 : kSaveRegByte, 0);
		t[b + k * 8 + 5] = E(s ? kLoadRegDwordId : kLoadRegWordIw, op + w, cmp ? 0 : saveReg, 0);
	}
	// The position in the list is the segment register number that goes into extra: ES, CS, SS,
	// DS.
	const int seg_push[4] = {0x06, 0x0E, 0x16, 0x1E};
	const int push_seg = s ? kSavePushSelectorDword : kSavePushWord;
	for (int seg = 0; seg < 4; seg++) t[b + seg_push[seg]] = E(kLoadSegment, 0, push_seg, seg);
	// The pops of ES, SS and DS are complete after their load stage, which needs only the register
	// number. There is none for CS, as 0Fh is the escape to the second half of the table.
	t[b + 0x07] = E(s ? kLoadPopSeg32 : kLoadPopSeg16, 0, 0, 0);
	t[b + 0x17] = E(s ? kLoadPopSeg32 : kLoadPopSeg16, 0, 0, 2);
	t[b + 0x1F] = E(s ? kLoadPopSeg32 : kLoadPopSeg16, 0, 0, 3);
	// In segment number order again, now with FS (64h) and GS (65h) as 4 and 5.
	const int seg_prefix[6] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
	for (int seg = 0; seg < 6; seg++) t[b + seg_prefix[seg]] = E(kLoadSegPrefix, 0, 0, seg);
	t[b + 0x0F] = E(kLoadEscape0F);
	t[b + 0x27] = E(kLoadDaa);
	t[b + 0x2F] = E(kLoadDas);
	t[b + 0x37] = E(kLoadAaa);
	t[b + 0x3F] = E(kLoadAas);
	for (int r = 0; r < 8; r++) {
		t[b + 0x40 + r] = E(loadReg, kOpInc8 + w, saveReg, r);
		t[b + 0x48 + r] = E(loadReg, kOpDec8 + w, saveReg, r);
		t[b + 0x50 + r] = E(loadReg, 0, push, r);
		t[b + 0x58 + r] = E(pop, 0, saveReg, r);
		// Register 0 is left out because 90h, the accumulator exchanged with itself, is entered as
		// NOP further down.
		if (r > 0) t[b + 0x90 + r] = E(loadReg, s ? kOpXchgAcc32 : kOpXchgAcc16, saveReg, r);
		t[b + 0xB0 + r] = E(kLoadIb, 0, kSaveRegByte, r);
		t[b + 0xB8 + r] = E(s ? kLoadId : kLoadIw, 0, saveReg, r);
		// BSWAP loads and saves a dword in both halves of the table, whatever the operand size.
		t[b + 0x1C8 + r] = E(kLoadRegDword, kOpBswap, kSaveRegDword, r);
	}
	t[b + 0x60] = E(s ? kLoadPushad : kLoadPusha);
	t[b + 0x61] = E(s ? kLoadPopad : kLoadPopa);
	t[b + 0x62] = ModRM(kOpBound16 + s, 0, s ? kFetchGd : kFetchGw);
	t[b + 0x63] = ModRM(kOpArpl, kSaveEw, kFetchEwGw);
	t[b + 0x66] = E(kLoadOperandSize);
	t[b + 0x67] = E(kLoadAddressSize);
	t[b + 0x68] = E(s ? kLoadId : kLoadIw, 0, push);
	// Word operands are fetched sign-extended for the signed multiplication, while dwords already
	// fill the value. An immediate byte is extended at both sizes.
	t[b + 0x69] = ModRM(kOpImul16 + s, saveG, s ? kFetchIdEd : kFetchIwSignedEwSigned);
	// The byte is sign-extended before the push, so 6Ah FFh pushes FFFFh or FFFFFFFFh.
	t[b + 0x6A] = E(kLoadIbSigned, 0, push);
	t[b + 0x6B] = ModRM(kOpImul16 + s, saveG, s ? kFetchIbSignedEd : kFetchIbSignedEwSigned);
	const int strings[][2] = {{0x6C, kStrIns}, {0x6E, kStrOuts}, {0xA4, kStrMovs}, {0xA6, kStrCmps},
	                          {0xAA, kStrStos}, {0xAC, kStrLods}, {0xAE, kStrScas}};
	// Each pair of opcodes is the byte form followed by the full-width form. Adding w expects
	// StringOpType to number byte, word and dword consecutively, so A5h becomes kStrMovs + 1 or
	// kStrMovs + 2.
	for (const auto& str : strings) {
		t[b + str[0]] = E(kLoadString, str[1]);
		t[b + str[0] + 1] = E(kLoadString, str[1] + w);
	}
	for (int c = 0; c < 16; c++) {
		// The low four bits of the opcode are the condition code. The operation only records the
		// outcome, and the save acts on it by jumping or by storing a byte. SETcc has no fetch
		// because its destination is only written.
		t[b + 0x70 + c] = E(kLoadIbSigned, kOpConditionO + c, jumpIf);
		t[b + 0x180 + c] = E(s ? kLoadIdRelative : kLoadIwSigned, kOpConditionO + c, jumpIf);
		t[b + 0x190 + c] = ModRM(kOpConditionO + c, kSaveConditionEb, kFetchNone);
	}
	// With a group fetch the op field is a group number, not an operation. A 32-bit 83h /5 goes to
	// group 4, member 4 * 8 + 5 = 37, which holds operation 18, the dword SUB.
	t[b + 0x80] = t[b + 0x82] = ModRM(0, 0, kFetchGroup);
	t[b + 0x81] = ModRM(1 + s, 0, kFetchGroup);
	t[b + 0x83] = ModRM(3 + s, 0, kFetchGroup);
	t[b + 0x84] = ModRM(kOpTest8, 0, kFetchEbGb);
	t[b + 0x85] = ModRM(kOpTest8 + w, 0, s ? kFetchEdGd : kFetchEwGw);
	// No operation is needed: value1 is G and value2 is E, and the exchanging save writes each
	// into the other's place.
	t[b + 0x86] = ModRM(0, kSaveExchangeByte, kFetchGbEb);
	t[b + 0x87] = ModRM(0, s ? kSaveExchangeDword : kSaveExchangeWord, s ? kFetchGdEd : kFetchGwEw);
	t[b + 0x88] = ModRM(0, kSaveEb, kFetchGb);
	t[b + 0x89] = ModRM(0, saveE, s ? kFetchGd : kFetchGw);
	t[b + 0x8A] = ModRM(0, kSaveGb, kFetchEb);
	t[b + 0x8B] = ModRM(0, saveG, fetchE);
	t[b + 0x8C] = ModRM(0, s ? kSaveSegmentValue : kSaveEw, kFetchSegment);
	// LEA takes the offset alone, without a segment base and without touching memory.
	t[b + 0x8D] = ModRM(0, saveG, kFetchOffset);
	t[b + 0x8E] = ModRM(0, kSaveSegmentReg, kFetchEw);
	// The pop comes before the address is formed, since an address based on ESP has to use the
	// already raised stack pointer.
	t[b + 0x8F] = E(s ? kLoadPopDwordModRM : kLoadPopWordModRM, 0, saveE, kFetchNone);
	t[b + 0x90] = E(kLoadNop);
	t[b + 0x98] = E(s ? kLoadCwde : kLoadCbw);
	t[b + 0x99] = E(s ? kLoadCdq : kLoadCwd);
	t[b + 0x9A] = E(s ? kLoadFarPointer32 : kLoadFarPointer16, kOpCallFar16 + s);
	t[b + 0x9B] = E(kLoadWait);
	t[b + 0x9C] = E(kLoadPushf);
	t[b + 0x9D] = E(kLoadPopf);
	t[b + 0x9E] = E(kLoadSahf);
	t[b + 0x9F] = E(kLoadLahf);
	// The operation does the whole transfer between accumulator and memory, so these four entries
	// have no save.
	t[b + 0xA0] = E(kLoadMemoryOffset, kOpLoadAL);
	t[b + 0xA1] = E(kLoadMemoryOffset, s ? kOpLoadEAX : kOpLoadAX);
	t[b + 0xA2] = E(kLoadMemoryOffset, kOpStoreAL);
	t[b + 0xA3] = E(kLoadMemoryOffset, s ? kOpStoreEAX : kOpStoreAX);
	t[b + 0xA8] = E(kLoadRegByteIb, kOpTest8);
	t[b + 0xA9] = E(s ? kLoadRegDwordId : kLoadRegWordIw, kOpTest8 + w);
	t[b + 0xC0] = t[b + 0xD0] = t[b + 0xD2] = ModRM(5, 0, kFetchGroupIb);
	t[b + 0xC1] = t[b + 0xD1] = t[b + 0xD3] = ModRM(6 + s, 0, kFetchGroupIb);
	// The three opcode pairs share their groups and differ only in where the count comes from: an
	// immediate byte, the constant 1 or CL. It ends up in value2 each time.
	t[b + 0xD0].extra = t[b + 0xD1].extra = kFetchGroupOne;
	t[b + 0xD2].extra = t[b + 0xD3].extra = kFetchGroupCl;
	// The return address is popped into value1 at the operand size, and the save then releases the
	// immediate number of bytes.
	t[b + 0xC2] = E(pop, 0, kSaveReturnRelease);
	t[b + 0xC3] = E(pop, 0, kSaveEIP);
	const int far_save = s ? kSaveFarPointer32 : kSaveFarPointer16;
	t[b + 0xC4] = ModRM(kOpLes, far_save, fetchFar);
	t[b + 0xC5] = ModRM(kOpLds, far_save, fetchFar);
	t[b + 0xC6] = ModRM(0, kSaveEb, kFetchIb);
	t[b + 0xC7] = ModRM(0, saveE, s ? kFetchId : kFetchIw);
	t[b + 0xC8] = E(s ? kLoadEnter32 : kLoadEnter16);
	t[b + 0xC9] = E(s ? kLoadLeave32 : kLoadLeave16);
	t[b + 0xCA] = E(s ? kLoadRetfImm32 : kLoadRetfImm16);
	t[b + 0xCB] = E(s ? kLoadRetf32 : kLoadRetf16);
	t[b + 0xCC] = E(kLoadExtra, kOpInt, 0, 3);
	t[b + 0xCD] = E(kLoadIb, kOpInt);
	t[b + 0xCE] = E(kLoadInto, kOpInt);
	t[b + 0xCF] = E(s ? kLoadIret32 : kLoadIret16);
	t[b + 0xD4] = E(kLoadIb, kOpAam);
	t[b + 0xD5] = E(kLoadIb, kOpAad);
	t[b + 0xD6] = E(kLoadSalc);
	t[b + 0xD7] = E(kLoadXlat);
	for (int esc = 0; esc < 8; esc++) t[b + 0xD8 + esc] = ModRM(kOpFpuEscape, 0, kFetchNone);
	// All four use the unconditional jump save, because Loop sets the displacement to 0 when the
	// jump is not taken.
	t[b + 0xE0] = E(kLoadIbSigned, kOpLoopne, jump);
	t[b + 0xE1] = E(kLoadIbSigned, kOpLoope, jump);
	t[b + 0xE2] = E(kLoadIbSigned, kOpLoop, jump);
	t[b + 0xE3] = E(kLoadIbSigned, kOpJcxz, jump);
	t[b + 0xE4] = E(kLoadIb, kOpInAL);
	t[b + 0xE5] = E(kLoadIb, kOpInAX + s);
	t[b + 0xE6] = E(kLoadIb, kOpOutAL);
	t[b + 0xE7] = E(kLoadIb, kOpOutAX + s);
	t[b + 0xEC] = E(kLoadRegWord, kOpInAL, 0, 2);  // port DX
	t[b + 0xED] = E(kLoadRegWord, kOpInAX + s, 0, 2);
	t[b + 0xEE] = E(kLoadRegWord, kOpOutAL, 0, 2);
	t[b + 0xEF] = E(kLoadRegWord, kOpOutAX + s, 0, 2);
	t[b + 0xE8] = E(s ? kLoadIdRelative : kLoadIw, kOpCallNear16 + s, jump);
	t[b + 0xE9] = E(s ? kLoadIdRelative : kLoadIwSigned, 0, jump);
	t[b + 0xEA] = E(s ? kLoadFarPointer32 : kLoadFarPointer16, kOpJmpFar16 + s);
	t[b + 0xEB] = E(kLoadIbSigned, 0, jump);
	t[b + 0xF0] = E(kLoadLock);
	t[b + 0xF1] = E(kLoadInt1);
	t[b + 0xF2] = E(kLoadRepne);
	t[b + 0xF3] = E(kLoadRepe);
	t[b + 0xF4] = E(kLoadHlt);
	t[b + 0xF5] = E(kLoadCmc);
	t[b + 0xF6] = ModRM(8, 0, kFetchGroup);
	t[b + 0xF7] = ModRM(9 + s, 0, kFetchGroup);
	t[b + 0xF8] = E(kLoadClc);
	t[b + 0xF9] = E(kLoadStc);
	t[b + 0xFA] = E(kLoadCli);
	t[b + 0xFB] = E(kLoadSti);
	t[b + 0xFC] = E(kLoadCld);
	t[b + 0xFD] = E(kLoadStd);
	t[b + 0xFE] = ModRM(11, 0, kFetchGroup);
	t[b + 0xFF] = ModRM(12 + s, 0, kFetchGroup);

	// 0Fh opcodes.
	t[b + 0x100] = ModRM(kOpGroup0F00_16 + s, kSaveEw, kFetchEw);
	t[b + 0x101] = ModRM(kOpGroup0F01_16 + s, 0, kFetchNone);  // each member reads what it needs
	// The selector operand is a word at both operand sizes; only the width of the register written
	// follows s.
	t[b + 0x102] = ModRM(kOpLar, saveG, kFetchEw);
	t[b + 0x103] = ModRM(kOpLsl, saveG, kFetchEw);
	t[b + 0x106] = E(kLoadClts);
	t[b + 0x108] = t[b + 0x109] = E(kLoadCacheFlush);
	t[b + 0x120] = ModRM(kOpMovFromCR, 0, kFetchRegisterForm);
	t[b + 0x121] = ModRM(kOpMovFromDR, 0, kFetchRegisterForm);
	t[b + 0x122] = ModRM(kOpMovToCR, 0, kFetchRegisterForm);
	t[b + 0x123] = ModRM(kOpMovToDR, 0, kFetchRegisterForm);
	t[b + 0x1A0] = E(kLoadSegment, 0, push_seg, 4);
	t[b + 0x1A8] = E(kLoadSegment, 0, push_seg, 5);
	t[b + 0x1A1] = E(s ? kLoadPopSeg32 : kLoadPopSeg16, 0, 0, 4);
	t[b + 0x1A9] = E(s ? kLoadPopSeg32 : kLoadPopSeg16, 0, 0, 5);
	t[b + 0x1A2] = E(kLoadCpuid);
	const int bit_fetch = s ? kFetchBitDword : kFetchBitWord, bt = s ? kOpBt32 : kOpBt16;
	// BT only reports the bit, so it has no save. BTS, BTR and BTC follow it in the enum and eight
	// opcodes apart in the table.
	t[b + 0x1A3] = ModRM(bt, 0, bit_fetch);
	t[b + 0x1AB] = ModRM(bt + 1, saveE, bit_fetch);
	t[b + 0x1B3] = ModRM(bt + 2, saveE, bit_fetch);
	t[b + 0x1BB] = ModRM(bt + 3, saveE, bit_fetch);
	t[b + 0x1A4] = ModRM(kOpShld16 + s, saveE, s ? kFetchIbGdEd : kFetchIbGwEw);
	t[b + 0x1A5] = ModRM(kOpShld16 + s, saveE, s ? kFetchClGdEd : kFetchClGwEw);
	t[b + 0x1AC] = ModRM(kOpShrd16 + s, saveE, s ? kFetchIbGdEd : kFetchIbGwEw);
	t[b + 0x1AD] = ModRM(kOpShrd16 + s, saveE, s ? kFetchClGdEd : kFetchClGwEw);
	// E is in value1 and G in value2 here. The order does not matter to a product, and the save
	// goes to G.
	t[b + 0x1AF] = ModRM(kOpImul16 + s, saveG, s ? kFetchGdEdImul : kFetchGwEwSigned);
	t[b + 0x1B0] = ModRM(kOpCmpxchg8, kSaveEb, kFetchEbGb);
	t[b + 0x1B1] = ModRM(kOpCmpxchg16 + s, saveE, s ? kFetchEdGd : kFetchEwGw);
	t[b + 0x1B2] = ModRM(kOpLss, far_save, fetchFar);
	t[b + 0x1B4] = ModRM(kOpLfs, far_save, fetchFar);
	t[b + 0x1B5] = ModRM(kOpLgs, far_save, fetchFar);
	// Zero extension needs no operation: the narrow fetch leaves the upper bits clear and the save
	// writes the full register. The signed pair below differs only in its fetch.
	t[b + 0x1B6] = ModRM(0, saveG, kFetchEb);
	t[b + 0x1B7] = ModRM(0, saveG, kFetchEw);
	t[b + 0x1BE] = ModRM(0, saveG, kFetchEbSigned);
	t[b + 0x1BF] = ModRM(0, saveG, kFetchEwSigned);
	t[b + 0x1BA] = ModRM(14 + s, 0, kFetchGroup);
	// The save is reached only for a non-zero source, as BitScan ends the instruction otherwise.
	t[b + 0x1BC] = ModRM(s ? kOpBsf32 : kOpBsf16, saveG, fetchE);
	t[b + 0x1BD] = ModRM(s ? kOpBsr32 : kOpBsr16, saveG, fetchE);
	// XADD is an addition with an exchanging save. After the ADD, value1 is the sum and value2
	// still the old E, so with AL = 3 and a memory byte of 5, AL becomes 5 and memory 8. E is
	// written last, so the sum remains if both operands are the same register.
	t[b + 0x1C0] = ModRM(kOpAdd8, kSaveExchangeByte, kFetchGbEb);
	t[b + 0x1C1] = ModRM(kOpAdd8 + w, s ? kSaveExchangeDword : kSaveExchangeWord, s ? kFetchGdEd : kFetchGwEw);
}

// Value initialization makes every slot kLoadInvalid, so an opcode that FillOperandSize does not
// mention, such as 0Fh FFh, stays an invalid opcode.
constexpr Table BuildOpcodeTable() {
	Table t{};
	FillOperandSize(t, 0);
	FillOperandSize(t, 1);
	return t;
}

// The load byte stays 0: a member takes over after the ModRM load has begun, so only its
// operation, save and fetch matter.
constexpr FullCoreEntry Member(int op, int save, int fetch) { return E(0, op, save, fetch); }

// A member's index is the group number times 8 plus the ModRM reg field. The group numbers here
// must agree with those in the op fields of the opcode table.
constexpr Groups BuildGroupTable() {
	Groups g{};
	// 0-4: the eight ALU operations against an immediate.
	const int alu_width[5] = {0, 1, 2, 1, 2};
	// Groups 3 and 4 are opcode 83h, whose byte immediate is sign-extended to the operand size.
	// CMP, member 7, again has no save.
	const int alu_fetch[5] = {kFetchIbEb, kFetchIwEw, kFetchIdEd, kFetchIbSignedEw, kFetchIbSignedEd};
	const int e_save[3] = {kSaveEb, kSaveEw, kSaveEd};
	const int e_fetch[3] = {kFetchEb, kFetchEw, kFetchEd};
	for (int n = 0; n < 5; n++)
		for (int k = 0; k < 8; k++)
			g[n * 8 + k] = Member(1 + 3 * k + alu_width[n], k == 7 ? 0 : e_save[alu_width[n]], alu_fetch[n]);
	// 5-7: rotates and shifts, the count already in value2.
	const int shifts[8] = {kOpRol8, kOpRor8, kOpRcl8, kOpRcr8, kOpShl8, kOpShr8, kOpShl8, kOpSar8};
	// The list follows the reg field, where 6 is a second encoding of SHL. Group 7 member 7
	// becomes 40 + 2 = 42, the dword SAR.
	for (int w = 0; w < 3; w++)
		for (int k = 0; k < 8; k++) g[(5 + w) * 8 + k] = Member(shifts[k] + w, e_save[w], e_fetch[w]);
	// 8-10: TEST, NOT, NEG, MUL, IMUL, DIV, IDIV.
	const int test_fetch[3] = {kFetchIbEb, kFetchIwEw, kFetchIdEd};
	for (int w = 0; w < 3; w++) {
		Groups::value_type* m = &g[(8 + w) * 8];
		// Members 0 and 1 are both TEST, the only one here with an immediate, hence the separate
		// fetch. NOT has one operation for all widths, and the multiplications and divisions have
		// no save because their results go to the accumulator registers.
		m[0] = m[1] = Member(kOpTest8 + w, 0, test_fetch[w]);
		m[2] = Member(kOpNot, e_save[w], e_fetch[w]);
		m[3] = Member(kOpNeg8 + w, e_save[w], e_fetch[w]);
		m[4] = Member(kOpMul8 + w, 0, e_fetch[w]);
		m[5] = Member(kOpImulAcc8 + w, 0, e_fetch[w]);
		m[6] = Member(kOpDiv8 + w, 0, e_fetch[w]);
		m[7] = Member(kOpIdiv8 + w, 0, e_fetch[w]);
	}
	// 11: INC, DEC byte; the callback trap.
	g[11 * 8 + 0] = Member(kOpInc8, kSaveEb, kFetchEb);
	g[11 * 8 + 1] = Member(kOpDec8, kSaveEb, kFetchEb);
	for (int k = 2; k < 7; k++) g[11 * 8 + k] = Member(kOpUndefinedMember, 0, kFetchNone);
	// The trap number is a word in the code stream right after the ModRM byte.
	g[11 * 8 + 7] = Member(kOpCallbackTrap, 0, kFetchIw);
	// 12, 13: INC, DEC, CALL, CALL far, JMP, JMP far, PUSH of a word or dword.
	for (int s = 0; s < 2; s++) {
		Groups::value_type* m = &g[(12 + s) * 8];
		const int w = 1 + s;
		const int far_fetch = s ? kFetchFarDword : kFetchFarWord;
		m[0] = Member(kOpInc8 + w, e_save[w], e_fetch[w]);
		m[1] = Member(kOpDec8 + w, e_save[w], e_fetch[w]);
		// The operand is the absolute target, so the save sets EIP from it instead of adding a
		// displacement as for E8h. The far forms have no save, since their operation performs the
		// whole transfer.
		m[2] = Member(kOpCallNear16 + s, kSaveEIP, e_fetch[w]);
		m[3] = Member(kOpCallFar16 + s, 0, far_fetch);
		m[4] = Member(0, kSaveEIP, e_fetch[w]);
		m[5] = Member(kOpJmpFar16 + s, 0, far_fetch);
		m[6] = Member(0, s ? kSavePushDword : kSavePushWord, e_fetch[w]);
		m[7] = Member(kOpUndefinedMember, 0, kFetchNone);
	}
	// 14, 15: BT, BTS, BTR, BTC with an immediate bit number.
	for (int s = 0; s < 2; s++) {
		Groups::value_type* m = &g[(14 + s) * 8];
		for (int k = 0; k < 4; k++) m[k] = Member(kOpUndefinedMember, 0, kFetchNone);
		const int bt = s ? kOpBt32 : kOpBt16;
		// BT, BTS, BTR and BTC are members 4 to 7. The fetch leaves the address alone for an
		// immediate bit number, and BitTest reduces that number modulo the width.
		for (int k = 0; k < 4; k++)
			m[4 + k] = Member(bt + k, k == 0 ? 0 : e_save[1 + s], s ? kFetchIbEd : kFetchIbEw);
	}
	return g;
}

}  // namespace fullcore_detail

// Built at compile time, so no run can see a half-filled table; inline gives all including sources
// the same single object.
inline constexpr std::array<FullCoreEntry, 1024> FullCore_OpcodeTable = fullcore_detail::BuildOpcodeTable();
inline constexpr std::array<FullCoreEntry, 16 * 8> FullCore_GroupTable = fullcore_detail::BuildGroupTable();

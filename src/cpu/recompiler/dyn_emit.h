// The entry-level emitters: operations on guest values (DynCore_RegEntry records). Each binds
// its operands through the allocator (pinned operands first), writes one host instruction
// through the encoder and marks the entries the instruction wrote as changed. Operation codes
// follow AluOp (0 ADD .. 8 TEST, 9 MOV, 10 XCHG), UnOp (0 INC .. 3 NEG) and the group-2 shift
// digits. A byte part is 0 (low byte) or 4 (high byte) of a byte-addressable value.
#pragma once

#include <cstdint>

#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/x64_encode.h"

void gen_dop_byte(x64::X64Code& c, uint32_t op, DynCore_RegEntry* dest, uint32_t dest_part,
                  DynCore_RegEntry* src, uint32_t src_part);
void gen_dop_byte_imm(x64::X64Code& c, uint32_t op, DynCore_RegEntry* dest, uint32_t part,
                      uint8_t imm);
void gen_sop_byte(x64::X64Code& c, uint32_t op, DynCore_RegEntry* dest, uint32_t part);
void gen_dop_word(x64::X64Code& c, uint32_t op, bool dword, DynCore_RegEntry* dest,
                  DynCore_RegEntry* src);
void gen_dop_word_imm(x64::X64Code& c, uint32_t op, bool dword, DynCore_RegEntry* dest,
                      uint32_t imm);
// The operand is a host variable below 2 GB.
void gen_dop_word_var(x64::X64Code& c, uint32_t op, bool dword, DynCore_RegEntry* dest,
                      const void* variable);
void gen_sop_word(x64::X64Code& c, uint32_t op, bool dword, DynCore_RegEntry* dest);
// A unary operation on a host dword variable below 2 GB (the slice counter of a string loop).
void gen_sop_var(x64::X64Code& c, uint32_t op, const void* variable);

void gen_widen_word(x64::X64Code& c, bool is_signed, DynCore_RegEntry* dest,
                    DynCore_RegEntry* src);
void gen_widen_byte(x64::X64Code& c, bool is_signed, bool dword, DynCore_RegEntry* dest,
                    DynCore_RegEntry* src, uint32_t src_part);
// dest = base + index * 2^scale + displacement (32-bit); base and index may be null.
void gen_load_address(x64::X64Code& c, DynCore_RegEntry* dest, DynCore_RegEntry* base,
                      DynCore_RegEntry* index, uint32_t scale, int32_t displacement);

void gen_imul_reg(x64::X64Code& c, bool dword, DynCore_RegEntry* dest, DynCore_RegEntry* src);
void gen_imul_reg_imm(x64::X64Code& c, bool dword, DynCore_RegEntry* dest, DynCore_RegEntry* src,
                      int32_t imm);

void gen_shift_byte_by_cl(x64::X64Code& c, uint32_t code, DynCore_RegEntry* dest, uint32_t part,
                          DynCore_RegEntry* count);
void gen_shift_byte_by_imm(x64::X64Code& c, uint32_t code, DynCore_RegEntry* dest, uint32_t part,
                           uint8_t imm);
void gen_shift_word_by_cl(x64::X64Code& c, uint32_t code, bool dword, DynCore_RegEntry* dest,
                          DynCore_RegEntry* count);
void gen_shift_word_by_imm(x64::X64Code& c, uint32_t code, bool dword, DynCore_RegEntry* dest,
                           uint8_t imm);
void gen_double_shift_imm(x64::X64Code& c, bool dword, bool left, DynCore_RegEntry* dest,
                          DynCore_RegEntry* src, uint8_t imm);
void gen_double_shift_cl(x64::X64Code& c, bool dword, bool left, DynCore_RegEntry* dest,
                         DynCore_RegEntry* src, DynCore_RegEntry* count);

void gen_sign_extend_ax(x64::X64Code& c, bool dword, DynCore_RegEntry* acc);
void gen_sign_extend_dx(x64::X64Code& c, bool dword, DynCore_RegEntry* acc,
                        DynCore_RegEntry* high);
void gen_mul_acc_byte(x64::X64Code& c, bool is_signed, DynCore_RegEntry* acc,
                      DynCore_RegEntry* src, uint32_t src_part);
void gen_mul_acc_word(x64::X64Code& c, bool is_signed, DynCore_RegEntry* acc,
                      DynCore_RegEntry* high, bool dword, DynCore_RegEntry* src);

// Loads of a host variable (below 2 GB): the whole register zero-extended, or only a part.
void gen_load_host(x64::X64Code& c, DynCore_RegEntry* dest, const void* variable, uint32_t size);
void gen_load_host_part(x64::X64Code& c, const void* variable, DynCore_RegEntry* dest,
                        uint32_t size, bool high);

// Host-register and host-variable moves outside the allocator.
void gen_load_imm(x64::X64Code& c, x64::Reg reg, uint32_t imm);
void gen_copy_reg(x64::X64Code& c, x64::Reg dest, x64::Reg src);
void gen_store_imm(x64::X64Code& c, const void* variable, uint32_t imm);

// Jumps: each returns the position of its displacement for a later, range-checked patch.
x64::Patch gen_branch_short(x64::X64Code& c, uint32_t cc);
x64::Patch gen_branch_near(x64::X64Code& c, uint32_t cc);
void gen_patch_short(x64::X64Code& c, x64::Patch p, const void* target);
void gen_patch_near(x64::X64Code& c, x64::Patch p, const void* target);
x64::Patch gen_jump_to(x64::X64Code& c, const void* target);
void gen_jump_indirect(x64::X64Code& c, const void* pointer, int8_t offset);

// The ModRM operands of the instruction being translated, for every translator family. After
// dyn_fetch_modrm, the reg field names a register operand (Gb, Gv) and mod/rm name a register
// or memory operand (Eb, Ev). A memory operand's linear address is built into the address
// temporary (DREG_EA, segment override or default segment included), its value is read into
// the byte temporary (Eb) or the word temporary (Ev) through the fault-reporting reads, and
// it is written back from there through the fault-reporting writes; the address temporary
// stays bound from the read to the write, so a read-modify-write computes its address once.
//
// Typical uses:
//   read-modify-write: op = dyn_eb_read(c); ...host operation on op.entry/op.part...;
//                      dyn_eb_write_back(c, op); dyn_operand_done(c, op);
//   write only:        op = dyn_ev_locate(c); dyn_ev_store(c, op, value); dyn_operand_done(c, op);
//   read only:         op = dyn_ev_read(c); ...use op.entry...; dyn_operand_done(c, op);
//   into a register:   dyn_ev_load(c, dyn_gv().entry);
// Every memory access stashes the flags first (cpu/recompiler/dyn_mem_emit.h): a translator
// takes its flags step after the read and before its host operation.
#pragma once

#include <cstdint>

#include "cpu/recompiler/dyn_regalloc.h"
#include "cpu/recompiler/x64_encode.h"

struct DynOperand {
	DynCore_RegEntry* entry; // the guest register, or the temporary that holds the memory value
	uint32_t part;           // byte operands: 0 for the low byte, 4 for AH, CH, DH, BH
	bool memory;             // a memory operand: its linear address is in the address temporary
};

// Byte register number 0-7 (AL, CL, DL, BL, AH, CH, DH, BH): the low or high byte of the
// entries of EAX-EBX. Word/dword register number 0-7: the entries of eAX-eDI.
DynOperand dyn_byte_reg(uint32_t number);
DynOperand dyn_word_reg(uint32_t number);
// The register operand of the ModRM reg field.
DynOperand dyn_gb();
DynOperand dyn_gv();
// Whether the ModRM operand is a register (mod 3).
bool dyn_modrm_is_reg();

// The Eb/Ev operand without reading it: a register, or a memory operand whose address is
// built (the value temporary is named but holds nothing yet). For operands only written.
DynOperand dyn_eb_locate(x64::X64Code& c);
DynOperand dyn_ev_locate(x64::X64Code& c);
// The Eb/Ev operand with its value: a memory operand is read into the temporary. Ev has the
// instruction's operand size unless `dword` is given (false: a 16-bit Ew operand).
DynOperand dyn_eb_read(x64::X64Code& c);
DynOperand dyn_ev_read(x64::X64Code& c);
DynOperand dyn_ev_read(x64::X64Code& c, bool dword);

// Loads the Eb/Ev operand into a register operand: a host MOV from a register, a read
// straight into the register's byte view, low word or dword from memory (the other bits of
// the register stay). Ev has the operand size unless `dword` is given.
void dyn_eb_load(x64::X64Code& c, const DynOperand& dest);
void dyn_ev_load(x64::X64Code& c, DynCore_RegEntry* dest);
void dyn_ev_load(x64::X64Code& c, DynCore_RegEntry* dest, bool dword);

// Writes the value (a byte part, or the low word or the dword of an entry) to a located
// operand: a register gets a host MOV, memory the fault-reporting write.
void dyn_eb_store(x64::X64Code& c, const DynOperand& dest, const DynOperand& value);
void dyn_ev_store(x64::X64Code& c, const DynOperand& dest, DynCore_RegEntry* value);
void dyn_ev_store(x64::X64Code& c, const DynOperand& dest, DynCore_RegEntry* value, bool dword);
// After a host operation on a read operand's entry: memory gets the temporary written back;
// a register already holds the result (nothing is emitted).
void dyn_eb_write_back(x64::X64Code& c, const DynOperand& op);
void dyn_ev_write_back(x64::X64Code& c, const DynOperand& op);
void dyn_ev_write_back(x64::X64Code& c, const DynOperand& op, bool dword);
// The operand is finished: a memory operand's temporaries are released (no code). Nothing
// happens for a register operand.
void dyn_operand_done(x64::X64Code& c, const DynOperand& op);

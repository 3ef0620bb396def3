// The decode state of one full-core instruction and its operand accessors. A Decode lives in
// each run call's frame: nothing of an instruction outlives it.
#pragma once

#include <cstdint>

#include "cpu/core_fetch.h"
#include "cpu/core_full.h"
#include "cpu/decoder.h"

namespace fullcore {

using namespace cpucore;

enum : uint32_t { kAddr32 = 1, kOverride = 2, kRep = 4 };
constexpr int kNext = -1;  // the stage is done, the next one follows

// Every value one instruction is decoded with; one lives in each run call's frame.
struct Decode {
	uint32_t code_pos;    // linear address of the next code byte
	uint32_t page_start;  // linear start of the code page read directly
	uint32_t page_room;   // MEM_PAGE_SIZE when that page has a host base, else 0
	uintptr_t page_base;  // the page's host read base
	uint32_t index_base;  // 200h for 32-bit operands, +100h after 0Fh
	uint32_t prefixes;    // kAddr32, kOverride, kRep
	uint32_t override_base;
	bool rep_equal;
	uint8_t opcode;
	uint8_t modrm, mod, reg, rm;
	uint32_t offset;   // the effective offset
	uint32_t address;  // the linear effective address
	uint32_t value1, value2, value3;
	uint32_t condition;
	uint32_t segment;  // the segment register a far-pointer load chooses
	FullCoreEntry entry;
	int exit_value;

	template <class T> T Code() {
		const T v = CoreReadCode<T>(code_pos - page_start + sizeof(T) <= page_room, page_base, code_pos);
		code_pos += sizeof(T);
		return v;
	}
	uint32_t Byte() { return Code<uint8_t>(); }
	uint32_t Word() { return Code<uint16_t>(); }
	uint32_t Dword() { return Code<uint32_t>(); }
	uint32_t ByteSigned() { return static_cast<uint32_t>(static_cast<int8_t>(Code<uint8_t>())); }
	uint32_t WordSigned() { return static_cast<uint32_t>(static_cast<int16_t>(Code<uint16_t>())); }

	bool Operand32() const { return index_base >= 0x200; }
	bool Addr32() const { return (prefixes & kAddr32) != 0; }
	uint32_t DataBase() const { return (prefixes & kOverride) ? override_base : SegBase(SEG_DS); }
	uint32_t NextEIP() const { return code_pos - SegBase(SEG_CS); }
	bool Register() const { return mod == 3; }

	template <class T> T ReadE() const { return Register() ? RmReg<T>(modrm) : Rd<T>(address); }
	template <class T> void WriteE(T v) const {
		if (Register())
			RmReg<T>(modrm) = v;
		else
			Wr<T>(address, v);
	}
	template <class T> T& G() const { return RegOf<T>(modrm); }
};

inline uint32_t Sext8(uint32_t v) { return static_cast<uint32_t>(static_cast<int8_t>(v)); }
inline uint32_t Sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int16_t>(v)); }

// The byte registers in encoding order: AL, CL, DL, BL, AH, CH, DH, BH.
inline uint8_t& ByteRegister(uint32_t i) { return *(reinterpret_cast<uint8_t*>(&Core_R32(i & 3)) + (i >> 2)); }

}  // namespace fullcore

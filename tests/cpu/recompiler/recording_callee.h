// Recording callees for the call tests: each notes its arguments, and a stub in front of one
// notes RSP mod 16 and DF at entry before it jumps on.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/recompiler/x64_encode.h"
#include "cpu/recompiler/x64_region.h"

inline std::vector<uint32_t> g_args;
inline uint32_t g_rsp_mod16;
inline uint32_t g_df;

inline uint32_t Record0() {
	g_args = {};
	return 0xA0A0A0A0;
}
inline uint32_t Record1(uint32_t a) {
	g_args = {a};
	return 0xA1A1A1A1;
}
inline bool Record2(int32_t a, bool b) {
	g_args = {uint32_t(a), uint32_t(b)};
	return true;
}
inline uint16_t Record3(uint32_t a, uint32_t b, uint32_t c) {
	g_args = {a, b, c};
	return 0xB3B3;
}
inline uint8_t Record4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
	g_args = {a, b, c, d};
	return 0xC4;
}
inline void Record5(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
	g_args = {a, b, c, d, e};
}

enum class FlagsState { NotLive, Live, LiveDiscardable };

// The stub, in the last 256 bytes of the region's code buffer.
template <typename F>
uint8_t* RecordingStub(F* function) {
	using namespace x64;
	const DynRegion* r = DynRegion_Get();
	X64Code c = DynRegion_Writer(r->code + r->code_size - 256, r->code + r->code_size);
	uint8_t* start = c.pos();
	Lea(c, r64(RAX), at(RSP));
	AluImm(c, AluOp::AND, r32(RAX), 15);
	Alu(c, AluOp::MOV, absolute(&g_rsp_mod16), r32(RAX));
	Pushfq(c);
	Pop(c, RAX);
	AluImm(c, AluOp::AND, r32(RAX), FLAG_DF);
	Alu(c, AluOp::MOV, absolute(&g_df), r32(RAX));
	JmpNear(c, reinterpret_cast<const void*>(function));
	g_rsp_mod16 = 0xFF;
	g_df = 0xFF;
	return start;
}

// REP MOVS and REP STOS against an element-by-element model of the same segment: page
// crossings, overlaps in both directions, index wrap at 64 KB and both directions.
#include <gtest/gtest.h>

#include <vector>

#include "core_machine.h"
#include "cpu/core_normal.h"
#include "cpu/cpu.h"

using namespace coretest;

namespace {

constexpr uint16_t kSeg = 0x5000;  // DS = ES: one 64 KB segment holds source and destination

struct Case {
	bool stos;
	int size;  // 1, 2, 4
	uint32_t si, di, count;
	bool backwards;
};

// The segment (and the bytes just above it) after the instruction, element by element.
std::vector<uint8_t> Model(const Case& c, std::vector<uint8_t> seg, uint32_t eax) {
	uint32_t si = c.si, di = c.di;
	const int step = c.backwards ? -c.size : c.size;
	for (uint32_t n = 0; n < c.count; n++) {
		// The element is read whole, then written; its bytes are not wrapped (no limits).
		uint8_t v[4];
		for (int b = 0; b < c.size; b++) v[b] = c.stos ? static_cast<uint8_t>(eax >> (8 * b)) : seg[si + b];
		for (int b = 0; b < c.size; b++) seg[di + b] = v[b];
		si = (si + step) & 0xFFFF;
		di = (di + step) & 0xFFFF;
	}
	return seg;
}

TEST(CoreStrings, RepMovsAndStosEqualTheElementModel) {
	std::vector<Case> cases;
	for (bool stos : {false, true})
		for (int size : {1, 2, 4})
			for (bool back : {false, true}) {
				cases.push_back({stos, size, 0x0000, 0x8000, 3000, back});   // crosses pages
				cases.push_back({stos, size, 0x1000, 0x1001, 5000, back});   // destination just above
				cases.push_back({stos, size, 0x2001, 0x2000, 5000, back});   // destination just below
				cases.push_back({stos, size, 0xFFF0, 0x7FF0, 40, back});     // SI wraps
				cases.push_back({stos, size, 0x3000, 0xFFF1, 40, back});     // DI wraps unaligned
				cases.push_back({stos, size, 0x4FFF, 0x9FFD, 2, back});
			}
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << (c.stos ? "stos" : "movs") << c.size << std::hex << " si=" << c.si
		                                << " di=" << c.di << " count=" << c.count << (c.backwards ? " std" : ""));
		ResetMachine();
		std::vector<uint8_t> code;
		if (c.backwards) code.push_back(0xFD);
		if (c.size == 4) code.push_back(0x66);
		code.push_back(0xF3);
		code.push_back(static_cast<uint8_t>((c.stos ? 0xAA : 0xA4) + (c.size > 1)));
		code.push_back(0xF4);
		SetCode(0x1000, 0x0100, code);
		std::vector<uint8_t> seg(0x10004);  // the segment and what an element at FFFFh reaches
		for (uint32_t i = 0; i < seg.size(); i++) seg[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
		Poke(uint32_t(kSeg) << 4, seg);
		SegSetReal(SEG_DS, kSeg);
		SegSetReal(SEG_ES, kSeg);
		reg_esi = 0xABCD0000u | c.si;
		reg_edi = 0x12340000u | c.di;
		reg_ecx = c.count;
		reg_eax = 0x44332211u;
		RunSlice(100000);
		const std::vector<uint8_t> expected = Model(c, seg, reg_eax);
		std::vector<uint8_t> got(seg.size());
		for (uint32_t i = 0; i < got.size(); i++) got[i] = PeekByte((uint32_t(kSeg) << 4) + i);
		EXPECT_TRUE(expected == got);
		EXPECT_EQ(0u, reg_ecx);
		const uint32_t moved = c.count * c.size;
		const uint32_t si = (c.backwards ? c.si - moved : c.si + moved) & 0xFFFF;
		const uint32_t di = (c.backwards ? c.di - moved : c.di + moved) & 0xFFFF;
		EXPECT_EQ(0xABCD0000u | (c.stos ? c.si : si), reg_esi);
		EXPECT_EQ(0x12340000u | di, reg_edi);
	}
}

}  // namespace

namespace {

// The executor by type number, as code outside the opcode handlers calls it.
TEST(CoreStrings, StringOpByTypeNumber) {
	ResetMachine();
	SegSetReal(SEG_ES, kSeg);
	NormalCore_DecodeState.prefix_flags = 0;  // 16-bit addressing, no REP
	NormalCore_DecodeState.data_base = 0;
	reg_eax = 0xBEEF;
	reg_edi = 0x10;
	NormalCore_StringOp(kStrStos + 1);  // STOSW
	EXPECT_EQ(0xBEEF, PeekWord((uint32_t(kSeg) << 4) + 0x10));
	EXPECT_EQ(0x12u, reg_edi);
}

}  // namespace

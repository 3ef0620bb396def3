#include "cpu/recompiler/dyn_decode.h"

#include "cpu/cpu_state.h"
#include "cpu/recompiler/dyn_cache.h"
#include "cpu/recompiler/dyn_code_page.h"
#include "cpu/recompiler/dyn_emit.h"
#include "cpu/recompiler/dyn_support.h"
#include "platform/memory.h"

using namespace x64;

DynCore_DecodeState DynCore_Decode;

namespace {

DynCore_DecodeState& d = DynCore_Decode;

DynCore_RegEntry* Entry(uint32_t index) {
	return &DynCore_Regs[index];
}

// The override when there is one, else the default segment's base.
DynCore_RegEntry* SegmentBase(uint32_t default_segment) {
	return d.seg_prefix != nullptr ? d.seg_prefix : Entry(DREG_ES + default_segment);
}

// The page offset has reached the page end: the block goes on at the first byte of the next
// page, in a continuation record there. A block is far shorter than a page, so only the
// first block ever continues; and the crossing guard has made sure the page gets a code page.
void EnterNextPage() {
	if (d.active_block != d.first_block) DynCore_BadOption("dyn_fetch_byte");
	d.active_block->endOffset = DYN_CODE_PAGE_SIZE - 1;
	d.page_number = (d.page_number + 1) & (TLB_ENTRIES - 1);
	// Read and dropped: makes the page present, serving a page fault the usual way.
	volatile uint32_t touch = MEM_ReadByte(d.page_number << MEM_PAGE_SHIFT);
	(void)touch;
	CodePageHandler* page = nullptr;
	if (DynCore_GetCodePage(d.page_number, page) || page == nullptr) {
		DynCore_BadOption("dyn_fetch_byte");
	}
	d.active_block = DynCache_AddContinuation(d.first_block, page, 0);
	d.code_page = page;
	d.write_map = page->writeMap;
	d.page_offset = 0;
}

// Counts n bytes at the page offset (all within the page) and advances past them. A
// counter at its top stays there: the byte then never looks unused.
uint32_t Take(uint32_t n) {
	for (uint32_t i = 0; i < n; i++) {
		uint16_t& count = d.write_map[d.page_offset + i];
		if (count != UINT16_MAX) count++;
	}
	uint32_t at = d.code;
	d.page_offset += n;
	d.code += n;
	return at;
}

// 16-bit addressing: offset into ea, wrapped at 64 KB.
void BuildEA16(X64Code& c, bool add_segment, DynCore_RegEntry* ea) {
	int32_t disp = 0;
	if (d.modrm.mod == 1) {
		disp = int8_t(dyn_fetch_byte());
	} else if (d.modrm.mod == 2) {
		disp = int16_t(dyn_fetch_word());
	}
	DynCore_RegEntry* bx = Entry(DREG_EBX);
	DynCore_RegEntry* bp = Entry(DREG_EBP);
	DynCore_RegEntry* si = Entry(DREG_ESI);
	DynCore_RegEntry* di = Entry(DREG_EDI);
	DynCore_RegEntry* base = nullptr;
	DynCore_RegEntry* index = nullptr;
	uint32_t segment = SEG_DS;
	switch (d.modrm.rm) {
	case 0: base = bx; index = si; break;
	case 1: base = bx; index = di; break;
	case 2: base = bp; index = si; segment = SEG_SS; break;
	case 3: base = bp; index = di; segment = SEG_SS; break;
	case 4: base = si; break;
	case 5: base = di; break;
	case 6:
		if (d.modrm.mod == 0) {
			// The absolute form: a zero-extended word, no wrap needed.
			uint32_t offset = dyn_fetch_word();
			GenReg* g = dyn_alloc_reg(c, ea, true);
			MovImm(c, r32(g->reg), offset);
			ea->flags |= DYNREG_CHANGED;
			break;
		}
		base = bp;
		segment = SEG_SS;
		break;
	default: base = bx; break;
	}
	if (base != nullptr) {
		DynCore_RegEntry* source = base;
		if (index != nullptr || disp != 0) {
			gen_load_address(c, ea, base, index, 0, disp);
			source = ea;
		}
		// MOVZX: the offset wraps at 64 KB and the upper half of ea is zero.
		gen_widen_word(c, false, ea, source);
	}
	if (add_segment) gen_load_address(c, ea, ea, SegmentBase(segment), 0, 0);
}

// The general register of a base or index field (4 is ESP as a base).
DynCore_RegEntry* Register32(uint32_t field) {
	return Entry(DREG_EAX + field);
}

// 32-bit addressing: base + index * scale + displacement, optionally plus the segment base.
void BuildEA32(X64Code& c, bool add_segment, DynCore_RegEntry* ea) {
	DynCore_RegEntry* base = nullptr;
	DynCore_RegEntry* index = nullptr;
	uint32_t scale = 0;
	int32_t disp = 0;
	uint32_t segment = SEG_DS;
	uint32_t field = d.modrm.rm;
	if (field == 4) {
		uint8_t sib = dyn_fetch_byte();
		field = sib & 7;
		uint32_t index_field = (sib >> 3) & 7;
		if (index_field != 4) index = Register32(index_field);
		scale = sib >> 6;
		if (field == 4) segment = SEG_SS;
	}
	if (field == 5) {
		if (d.modrm.mod == 0) {
			disp = int32_t(dyn_fetch_dword());
		} else {
			base = Register32(5);
			segment = SEG_SS;
		}
	} else {
		base = Register32(field);
	}
	if (d.modrm.mod == 1) {
		disp = int8_t(dyn_fetch_byte());
	} else if (d.modrm.mod == 2) {
		disp = int32_t(dyn_fetch_dword());
	}
	if (!add_segment) {
		gen_load_address(c, ea, base, index, scale, disp);
		return;
	}
	DynCore_RegEntry* seg = SegmentBase(segment);
	if (base == nullptr) {
		gen_load_address(c, ea, seg, index, scale, disp);
	} else if (index == nullptr) {
		gen_load_address(c, ea, base, seg, 0, disp);
	} else {
		gen_load_address(c, ea, base, index, scale, disp);
		gen_load_address(c, ea, ea, seg, 0, 0);
	}
}

} // namespace

void dyn_decode_start_block(uint32_t start, CacheBlock* block, CodePageHandler* code_page) {
	d.code = start;
	d.code_start = start;
	d.op_start = start;
	d.first_block = block;
	d.active_block = block;
	d.code_page = code_page;
	d.write_map = code_page->writeMap;
	d.page_offset = start & MEM_PAGE_MASK;
	d.page_number = start >> MEM_PAGE_SHIFT;
	d.instruction_count = 0;
	dyn_decode_start_instruction();
}

CacheBlock* dyn_decode_finish() {
	d.active_block->endOffset = uint16_t(d.page_offset - 1);
	return d.first_block;
}

void dyn_decode_start_instruction() {
	d.op_start = d.code;
	d.big_op = d.big_addr = cpu_state.sys.code32 != 0;
	d.rep = DYN_REP_NONE;
	d.seg_prefix = nullptr;
}

bool dyn_decode_prefix(uint8_t byte) {
	bool code32 = cpu_state.sys.code32 != 0;
	switch (byte) {
	case 0x66: d.big_op = !code32; return true;
	case 0x67: d.big_addr = !code32; return true;
	case 0x26: dyn_segprefix(SEG_ES); return true;
	case 0x2E: dyn_segprefix(SEG_CS); return true;
	case 0x36: dyn_segprefix(SEG_SS); return true;
	case 0x3E: dyn_segprefix(SEG_DS); return true;
	case 0x64: dyn_segprefix(SEG_FS); return true;
	case 0x65: dyn_segprefix(SEG_GS); return true;
	case 0xF2: d.rep = DYN_REP_NZ; return true;
	case 0xF3: d.rep = DYN_REP_Z; return true;
	case 0xF0: return true;
	default: return false;
	}
}

void dyn_segprefix(uint32_t segment) {
	if (segment > SEG_GS) DynCore_BadOption("dyn_segprefix");
	d.seg_prefix = Entry(DREG_ES + segment);
}

bool dyn_fetch_may_cross() {
	if (d.page_offset < DYN_CODE_PAGE_SIZE - DYN_MAX_INSTRUCTION) return true;
	return DynCore_CodePagePossible(d.page_number + 1);
}

uint8_t dyn_fetch_byte() {
	if (d.page_offset >= DYN_CODE_PAGE_SIZE) EnterNextPage();
	return uint8_t(MEM_ReadByte(Take(1)));
}

uint16_t dyn_fetch_word() {
	if (d.page_offset < DYN_CODE_PAGE_SIZE - 1) return uint16_t(MEM_ReadWord(Take(2)));
	uint16_t low = dyn_fetch_byte();
	return uint16_t(low | dyn_fetch_byte() << 8);
}

uint32_t dyn_fetch_dword() {
	if (d.page_offset < DYN_CODE_PAGE_SIZE - 3) return MEM_ReadDword(Take(4));
	uint32_t value = 0;
	for (uint32_t i = 0; i < 4; i++) value |= uint32_t(dyn_fetch_byte()) << (8 * i);
	return value;
}

void dyn_fetch_modrm() {
	uint8_t byte = dyn_fetch_byte();
	d.modrm.val = byte;
	d.modrm.mod = byte >> 6;
	d.modrm.reg = (byte >> 3) & 7;
	d.modrm.rm = byte & 7;
}

void dyn_build_ea(X64Code& c, bool add_segment, DynCore_RegEntry* ea) {
	if (d.modrm.mod == 3) DynCore_BadOption("dyn_build_ea");
	if (d.big_addr) {
		BuildEA32(c, add_segment, ea);
	} else {
		BuildEA16(c, add_segment, ea);
	}
}

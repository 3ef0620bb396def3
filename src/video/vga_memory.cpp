// Video memory and the page handlers of each memory organisation. Planar writes keep a
// chunky copy of the 16-colour pixels and chain-4 writes a chained copy, so the line
// fetchers draw without per-pixel plane work.
#include "video/vga.h"

#include <cstring>

#include "cpu/cpu_state.h"
#include "cpu/paging.h"
#include "platform/io_ports.h"
#include "platform/memory.h"

namespace {

// The physical address of a linear address, from the TLB entry the access came through.
inline uint32_t PhysAddress(uint32_t linear)
{
	return (cpu_state.tlb.phys_page[linear >> MEM_PAGE_SHIFT] << MEM_PAGE_SHIFT) |
	       (linear & MEM_PAGE_MASK);
}

// Counts from the 64 KB boundary below the address, not from the window's base: A0010h and B0010h
// both give 0010h, while B8000h gives 8000h.
inline uint32_t WindowOffset(uint32_t linear)
{
	return PhysAddress(linear) & 0xFFFF;
}

inline uint32_t LoadPlanes(uint32_t p)
{
	uint32_t value;
	std::memcpy(&value, vga.memory + 4 * p, 4);
	return value;
}

// Where mask is 0 the latch bit comes through whatever the operation. With latch 5Ah, data FFh and
// mask 0Fh, replace gives 5Fh, AND 5Ah, OR 5Fh and XOR 55h.
inline uint32_t Raster(uint32_t d, uint32_t mask)
{
	switch (vga.raster_op) {
	case 0: return (vga.latch & ~mask) | (d & mask);
	case 1: return (d | ~mask) & vga.latch;
	case 2: return (d & mask) | vga.latch;
	default: return (d & mask) ^ vga.latch;
	}
}

// Turns one CPU byte into a dword of four plane bytes. The map mask is not applied yet;
// PlanarWrite does that while merging.
inline uint32_t PlanarResult(uint8_t v)
{
	switch (vga.write_mode) {
	case 0: {
		const uint32_t r = vga.data_rotate;
		// Rotates right by r. The & 7 makes the left shift 0 when r is 0, so v comes back whole;
		// 81h rotated by 1 gives 40h | 80h = C0h.
		const uint8_t rotated = static_cast<uint8_t>((v >> r) | (v << ((8 - r) & 7)));
		const uint32_t d = (vga_tables.byte_fill[rotated] & vga.full_not_enable_set_reset) |
		                   vga.full_enable_and_set_reset;
		return Raster(d, vga.full_bit_mask);
	}
	case 1: return vga.latch;
	case 2: return Raster(vga_tables.plane_fill[v & 0x0F], vga.full_bit_mask);
	// Here the CPU byte is not data but narrows the bit mask, and the colour comes from set/reset.
	default: return Raster(vga.full_set_reset, vga_tables.byte_fill[v] & vga.full_bit_mask);
	}
}

// Writes one planar address with the write mode and map mask; returns the stored dword.
inline uint32_t PlanarWrite(uint32_t p, uint8_t v)
{
	// Planes outside the map mask keep their bytes. With mask 00FF0000h, old value 11223344h and
	// result AABBCCDDh, the dword becomes 11BB3344h.
	const uint32_t stored =
		(LoadPlanes(p) & vga.full_not_map_mask) | (PlanarResult(v) & vga.full_map_mask);
	std::memcpy(vga.memory + 4 * p, &stored, 4);
	return stored;
}

// The eight 4-bit pixels of planar address p, from its plane bytes. Planar addresses from
// 196,608 up have no room for a copy (and no 16-colour display reaches them).
inline void UpdateChunky(uint32_t p, uint32_t planes)
{
	if (p >= VGA_CHUNKY_LIMIT)
		return;
	const auto& expand = vga_tables.plane_expand;
	uint32_t high = 0, low = 0;
	// Each plane byte splits into two nibbles, and the table gives a nibble's share of four pixels
	// as one dword. OR-ing the shares of the four planes completes the pixels.
	for (uint32_t n = 0; n < 4; n++) {
		const uint32_t byte = (planes >> (8 * n)) & 0xFF;
		high |= expand[n][byte >> 4];
		low |= expand[n][byte & 0x0F];
	}
	uint8_t* chunky = vga.memory + VGA_CHUNKY_BASE + 8 * p;
	std::memcpy(chunky, &high, 4);
	std::memcpy(chunky + 4, &low, 4);
}

// A read has a side effect: it reloads the latch that later writes combine with, so it cannot be
// skipped even when the value is unused.
inline uint8_t PlanarRead(uint32_t p)
{
	vga.latch = LoadPlanes(p);
	if (vga.read_mode == 0)
		return static_cast<uint8_t>(vga.latch >> (8 * vga.read_map));
	// A 1 in t marks a pixel that differs from the compare colour in a plane selected by
	// color_dont_care. Masking the compare colour too keeps the other planes from counting as
	// differences.
	const uint32_t t = (vga.latch & vga_tables.plane_fill[vga.color_dont_care]) ^
	                   vga_tables.plane_fill[vga.color_compare & vga.color_dont_care];
	// Folding the four planes together leaves a 1 for a mismatch in any of them, and the inversion
	// makes 1 mean a match: a folded 12h returns EDh.
	return static_cast<uint8_t>(~((t | (t >> 8) | (t >> 16) | (t >> 24)) & 0xFF));
}

inline uint32_t BankedPlanar(uint32_t linear)
{
	return VGA_PlanarAddress(WindowOffset(linear) + vga.bank_offset);
}

inline uint32_t LfbOffset(uint32_t linear)
{
	return PhysAddress(linear) - vga.lfb_address;
}

inline uint32_t LinearPlanar(uint32_t linear)
{
	return VGA_PlanarAddress(LfbOffset(linear));
}

// Word and dword accesses on planar pages are byte accesses in a fixed order: writes from
// the lowest address up, reads from the highest down, so the latches end holding the
// lowest address. Done here without a virtual call per byte.
template <uint32_t (*Address)(uint32_t)>
inline uint32_t PlanarReadBytes(uint32_t linear, uint32_t count)
{
	uint32_t value = 0;
	// Starting at the top byte also builds the value in little-endian order: 34h at linear and 12h
	// at linear + 1 give 1234h.
	for (uint32_t i = count; i-- > 0;)
		value = (value << 8) | PlanarRead(Address(linear + i));
	return value;
}

template <uint32_t (*Address)(uint32_t), bool kChunky>
inline void PlanarWriteBytes(uint32_t linear, uint32_t value, uint32_t count)
{
	for (uint32_t i = 0; i < count; i++, value >>= 8) {
		// Worked out per byte, because neighbouring CPU addresses need not stay neighbours after
		// the conversion. Writes leave the latch alone, so the bytes of a dword all combine with
		// the same one.
		const uint32_t p = Address(linear + i);
		const uint32_t stored = PlanarWrite(p, static_cast<uint8_t>(value));
		if (kChunky)
			UpdateChunky(p, stored);
	}
}

// The planar handlers: Address gives the planar address of a linear address, kChunky
// whether writes keep the 16-colour chunky copy (the EGA and S3 planar kinds).
template <uint32_t (*Address)(uint32_t), bool kChunky>
class PlanarHandler : public PageHandler {
public:
	// No host-pointer flags are given: direct access would skip the latch loading and the write
	// modes.
	PlanarHandler() : PageHandler(PAGE_NoCode) {}
	uint8_t ReadByte(uint32_t a) override { return static_cast<uint8_t>(PlanarReadBytes<Address>(a, 1)); }
	uint16_t ReadWord(uint32_t a) override { return static_cast<uint16_t>(PlanarReadBytes<Address>(a, 2)); }
	uint32_t ReadDword(uint32_t a) override { return PlanarReadBytes<Address>(a, 4); }
	void WriteByte(uint32_t a, uint8_t v) override { PlanarWriteBytes<Address, kChunky>(a, v, 1); }
	void WriteWord(uint32_t a, uint16_t v) override { PlanarWriteBytes<Address, kChunky>(a, v, 2); }
	void WriteDword(uint32_t a, uint32_t v) override { PlanarWriteBytes<Address, kChunky>(a, v, 4); }
};

// --- Handler classes ---

class VGA_UnchainedVGA_Handler : public PlanarHandler<BankedPlanar, false> {};
class VGA_UnchainedEGA_Handler : public PlanarHandler<BankedPlanar, true> {};
class VGA_LIN4Banked_Handler : public PlanarHandler<BankedPlanar, true> {};
class VGA_LIN4Linear_Handler : public PlanarHandler<LinearPlanar, true> {};

// The planar-store position of chained offset o: plane o AND 3 of planar address o / 4.
inline uint32_t ChainedPosition(uint32_t o)
{
	// Groups of four bytes stay together but start 16 bytes apart: offset 5 gives 16 + 1 = 17. The
	// last offset, FFFFh, gives 3FFF3h, so the image stays inside the first 256 KB.
	return ((o & ~3u) << 2) + (o & 3);
}

// Aligned words and dwords of the chained image are contiguous in both the planar store
// and the chained copy, so they move in one piece.
template <size_t N>
inline void ChainedStore(uint32_t o, uint32_t value)
{
	// The value must not cross a multiple of 4: a word at offset 3 would put its second byte at
	// position 4, while offset 4 lives at 16.
	std::memcpy(vga.memory + ChainedPosition(o), &value, N);
	std::memcpy(vga.memory + VGA_CHUNKY_BASE + o, &value, N);
	// The mirror lets VGA_FetchChain4 return a plain pointer for a line that crosses the 64 KB
	// end. A 320-byte line from 65,400 takes its last 184 bytes from here, so they must follow
	// each write to the start.
	if (o < 320)
		std::memcpy(vga.memory + VGA_CHUNKY_BASE + 65536 + o, &value, N);
}

template <size_t N>
inline uint32_t ChainedLoad(uint32_t o)
{
	uint32_t value = 0;
	// M_VGA data sits at the spread positions ChainedStore uses; other kinds are read at o itself,
	// where VGA_ChainedEGA_Handler writes.
	std::memcpy(&value, vga.memory + (vga.mode == M_VGA ? ChainedPosition(o) : o), N);
	return value;
}

class VGA_Chained_ReadHandler : public PageHandler {
public:
	explicit VGA_Chained_ReadHandler(uint32_t f = 0) : PageHandler(f) {}
	uint8_t ReadByte(uint32_t address) override
	{
		return static_cast<uint8_t>(ChainedLoad<1>(WindowOffset(address)));
	}
	uint16_t ReadWord(uint32_t address) override
	{
		return static_cast<uint16_t>(ChainedLoad<2>(WindowOffset(address)));
	}
	uint32_t ReadDword(uint32_t address) override
	{
		return ChainedLoad<4>(WindowOffset(address));
	}
};

class VGA_ChainedVGA_Handler : public VGA_Chained_ReadHandler {
public:
	VGA_ChainedVGA_Handler() : VGA_Chained_ReadHandler(PAGE_NoCode) {}
	void WriteByte(uint32_t address, uint8_t value) override
	{
		ChainedStore<1>(WindowOffset(address), value);
	}
	void WriteWord(uint32_t address, uint16_t value) override
	{
		ChainedStore<2>(WindowOffset(address), value);
	}
	void WriteDword(uint32_t address, uint32_t value) override
	{
		ChainedStore<4>(WindowOffset(address), value);
	}
};

class VGA_ChainedEGA_Handler : public VGA_Chained_ReadHandler {
public:
	VGA_ChainedEGA_Handler() : VGA_Chained_ReadHandler(PAGE_NoCode) {}
	void WriteByte(uint32_t address, uint8_t value) override
	{
		const uint32_t o = WindowOffset(address);
		vga.memory[o] = value;
		// A pixel takes a bit from each plane, so one changed byte means rebuilding eight pixels
		// from the whole dword. Offset 6 is plane 2 of planar address 1 and refreshes chunky bytes
		// 8 to 15.
		UpdateChunky(o >> 2, LoadPlanes(o >> 2));
	}
};

class VGA_TEXT_PageHandler : public PageHandler {
public:
	VGA_TEXT_PageHandler() : PageHandler(PAGE_NoCode) {}
	uint8_t ReadByte(uint32_t address) override { return vga.font[FontOffset(address)]; }
	void WriteByte(uint32_t address, uint8_t value) override
	{
		if (vga.seq.map_mask & 0x04)
			vga.font[FontOffset(address)] = value;
	}

private:
	static uint32_t FontOffset(uint32_t address)
	{
		// The window mask removes the window's base, so B8020h under 7FFFh becomes 0020h. The
		// second mask matters for the 128 KB window, where B0000h gives 10000h and folds to 0.
		return VGA_FontIndex((PhysAddress(address) & vga.window_mask) & 0xFFFF);
	}
};

// Gives out direct pointers, which depend on the bank offset and the window base at the time of
// the call; after either changes, the TLB must be flushed to drop stale ones.
class VGA_MAP_PageHandler : public PageHandler {
public:
	VGA_MAP_PageHandler() : PageHandler(PAGE_HostRead | PAGE_HostWrite | PAGE_NoCode) {}
	uint8_t* HostReadPointer(uint32_t phys_page) override { return Page(phys_page); }
	uint8_t* HostWritePointer(uint32_t phys_page) override { return Page(phys_page); }

private:
	static uint8_t* Page(uint32_t q)
	{
		return vga.memory +
		       VGA_MemoryIndex(vga.bank_offset + (q - vga.window_base_page) * MEM_PAGE_SIZE);
	}
};

class VGA_LFB_Handler : public PageHandler {
public:
	VGA_LFB_Handler() : PageHandler(PAGE_HostRead | PAGE_HostWrite | PAGE_NoCode) {}
	uint8_t* HostReadPointer(uint32_t phys_page) override { return Page(phys_page); }
	uint8_t* HostWritePointer(uint32_t phys_page) override { return Page(phys_page); }

private:
	static uint8_t* Page(uint32_t q)
	{
		return vga.memory + VGA_MemoryIndex((q - vga.lfb_page) * MEM_PAGE_SIZE);
	}
};

class VGA_LFBChanges_Handler : public PageHandler {
public:
	VGA_LFBChanges_Handler() : PageHandler(PAGE_NoCode) {}
	uint8_t ReadByte(uint32_t address) override { return vga.memory[Index(address, 1)]; }
	uint16_t ReadWord(uint32_t address) override
	{
		uint16_t v;
		std::memcpy(&v, vga.memory + Index(address, 2), 2);
		return v;
	}
	uint32_t ReadDword(uint32_t address) override
	{
		uint32_t v;
		std::memcpy(&v, vga.memory + Index(address, 4), 4);
		return v;
	}
	void WriteByte(uint32_t address, uint8_t value) override
	{
		vga.memory[Index(address, 1)] = value;
	}
	void WriteWord(uint32_t address, uint16_t value) override
	{
		std::memcpy(vga.memory + Index(address, 2), &value, 2);
	}
	void WriteDword(uint32_t address, uint32_t value) override
	{
		std::memcpy(vga.memory + Index(address, 4), &value, 4);
	}

private:
	// Accesses reach here aligned, so a word or dword never runs past the end.
	static uint32_t Index(uint32_t address, uint32_t size)
	{
		return VGA_MemoryIndex(LfbOffset(address)) & ~(size - 1);
	}
};

// Turns memory accesses into port accesses. Offsets from 82E8h up double as port numbers, writes
// up to 4000h feed E2E0h and E2E8h, and a few offsets between are translated for words or dwords;
// other writes are dropped.
class VGA_MMIO_Handler : public PageHandler {
public:
	VGA_MMIO_Handler() : PageHandler(PAGE_NoCode) {}
	uint8_t ReadByte(uint32_t) override { return 0x00; }
	uint32_t ReadDword(uint32_t) override { return 0; }
	uint16_t ReadWord(uint32_t address) override
	{
		const uint32_t o = WindowOffset(address);
		return o >= 0x82E8 ? static_cast<uint16_t>(IO_InW(o)) : 0;
	}
	void WriteByte(uint32_t address, uint8_t value) override
	{
		const uint32_t o = WindowOffset(address);
		if (o >= 0x82E8)
			IO_OutB(o, value);
		else if (o == 0)
			IO_OutB(0xE2E0, value);
		else if (o <= 0x4000)
			IO_OutB(0xE2E8, value);
	}
	void WriteWord(uint32_t address, uint16_t value) override
	{
		const uint32_t o = WindowOffset(address);
		if (o >= 0x82E8)
			IO_OutW(o, value);
		else if (o == 0x8118)
			IO_OutW(0x9AE8, value);
		else if (o == 0)
			IO_OutW(0xE2E0, value);
		else if (o <= 0x4000)
			IO_OutW(0xE2E8, value);
	}
	void WriteDword(uint32_t address, uint32_t value) override
	{
		const uint32_t o = WindowOffset(address);
		if (o >= 0x82E8) {
			IO_OutD(o, value);
		} else if (o == 0x8100) {
			IO_OutW(0x86E8, value >> 16);
			IO_OutW(0x82E8, value & 0xFFFF);
		} else if (o == 0x8148) {
			IO_OutW(0x96E8, value >> 16);
			IO_OutW(0xBEE8, value & 0xFFFF);
		} else if (o <= 0x4000) {
			// The low word goes out first, and E2E0h gets it at offset 0 alone: 12345678h written
			// there sends 5678h to E2E0h and 1234h to E2E8h.
			IO_OutW(o == 0 ? 0xE2E0 : 0xE2E8, value & 0xFFFF);
			IO_OutW(0xE2E8, value >> 16);
		}
	}
};

class VGA_TANDY_PageHandler : public PageHandler {
public:
	VGA_TANDY_PageHandler() : PageHandler(PAGE_HostRead | PAGE_HostWrite) {}
	uint8_t* HostReadPointer(uint32_t q) override { return Page(q); }
	uint8_t* HostWritePointer(uint32_t q) override { return Page(q); }

private:
	static uint8_t* Page(uint32_t q)
	{
		// Pages from B8h up follow cpu_page in 16 KB steps, while pages from 80h show memory from
		// its start. Page B9h with cpu_page 2 is page 9, offset 9000h.
		const uint32_t page = q >= 0xB8 ? q - 0xB8 + vga.other.cpu_page * 4u : q - 0x80;
		return vga.memory + VGA_MemoryIndex(page * MEM_PAGE_SIZE);
	}
};

class VGA_PCJR_PageHandler : public PageHandler {
public:
	VGA_PCJR_PageHandler() : PageHandler(PAGE_HostRead | PAGE_HostWrite) {}
	uint8_t* HostReadPointer(uint32_t q) override { return Page(q); }
	uint8_t* HostWritePointer(uint32_t q) override { return Page(q); }

private:
	static uint8_t* Page(uint32_t q)
	{
		uint32_t page = q - 0xB8;
		// Without extended pages the 32 KB window shows the same 16 KB twice: BDh becomes page 1,
		// as B9h does.
		if (!vga.other.extended_pages)
			page &= 3;
		page += vga.other.cpu_page * 4u;
		const uint32_t offset = (page * MEM_PAGE_SIZE) % (MEM_PageCount() * MEM_PAGE_SIZE);
		return MEM_HostBase() + offset;
	}
};

struct VGA_PageHandlerSet {
	VGA_MAP_PageHandler map;
	VGA_TEXT_PageHandler text;
	VGA_TANDY_PageHandler tandy;
	VGA_ChainedEGA_Handler chained_ega;
	VGA_ChainedVGA_Handler chained_vga;
	VGA_UnchainedEGA_Handler unchained_ega;
	VGA_UnchainedVGA_Handler unchained_vga;
	VGA_PCJR_PageHandler pcjr;
	VGA_LIN4Banked_Handler lin4_banked;
	VGA_LIN4Linear_Handler lin4_linear;
	VGA_LFB_Handler lfb;
	VGA_LFBChanges_Handler lfb_changes;
	VGA_MMIO_Handler mmio;
};
VGA_PageHandlerSet handlers;

constexpr uint32_t kWindowPage = 0xA0;

void MapWindow(uint32_t base_page, uint32_t pages, uint32_t mask, PageHandler* handler)
{
	// The whole A0000h to BFFFFh range goes back to RAM first, or pages of a larger previous
	// window would stay mapped outside the new one.
	MEM_MapPagesToRam(kWindowPage, 32);
	MEM_MapPagesToHandler(base_page, pages, handler);
	vga.window_base_page = base_page;
	vga.window_mask = mask;
}

void MapOtherMachine()
{
	vga.window_mask = 0x7FFF;
	MEM_MapPagesToRam(kWindowPage, 32);
	switch (vga.machine) {
	case MACHINE_Hercules:
		// Page 0 at B0000h, page 1 at B8000h once the configuration switch allows it; the
		// mode control's page bit chooses the page shown, not the one the CPU sees.
		vga.window_base_page = 0xB0;
		MEM_MapPagesToHandler(0xB0, (vga.other.herc_config & 0x02) ? 16 : 8, &handlers.map);
		break;
	case MACHINE_Cga:
		vga.window_base_page = 0xB8;
		MEM_MapPagesToHandler(0xB8, 8, &handlers.map);
		break;
	case MACHINE_Tandy:
		vga.window_base_page = 0xB8;
		MEM_MapPagesToHandler(0x80, 32, &handlers.tandy);
		MEM_MapPagesToHandler(0xB8, 8, &handlers.tandy);
		break;
	case MACHINE_Pcjr:
		vga.window_base_page = 0xB8;
		MEM_MapPagesToHandler(0xB8, 8, &handlers.pcjr);
		break;
	case MACHINE_Vga: break;
	}
}

// A null result means the kind has no handler for the window, and VGA_MapMemoryWindow then leaves
// the mapping as it was.
PageHandler* HandlerForKind()
{
	switch (vga.mode) {
	case M_CGA2:
	case M_CGA4:
	case M_LIN15:
	case M_LIN16:
	case M_LIN32: return &handlers.map;
	case M_EGA: return vga.chained ? static_cast<PageHandler*>(&handlers.chained_ega)
	                               : &handlers.unchained_ega;
	case M_VGA:
	case M_LIN8:
		if (vga.chained)
			return vga.compatible_chain4 ? static_cast<PageHandler*>(&handlers.chained_vga)
			                             : &handlers.map;
		return &handlers.unchained_vga;
	case M_LIN4: return &handlers.lin4_banked;
	case M_TEXT: return (vga.gfx.miscellaneous & 0x02) ? static_cast<PageHandler*>(&handlers.map)
	                                                   : &handlers.text;
	default: return nullptr;
	}
}

} // namespace

void VGA_InitVideoMemory()
{
	std::memset(vga.memory, 0, VGA_MEMORY_SIZE);
	vga.bank_offset = 0;
	if (vga.machine == MACHINE_Pcjr) {
		vga.cga_memory = MEM_HostBase();
		vga.cga_memory_size = MEM_PageCount() * MEM_PAGE_SIZE;
	} else {
		vga.cga_memory = vga.memory;
		vga.cga_memory_size = VGA_MEMORY_SIZE;
	}
}

void VGA_MapMemoryWindow()
{
	if (vga.machine != MACHINE_Vga) {
		MapOtherMachine();
		PAGING_FlushTLB();
		return;
	}
	PageHandler* handler = HandlerForKind();
	if (handler == nullptr)
		return;
	// Bits 2 and 3 choose the window: a register value of 05h gives 1, 64 KB at A0000h, and 0Eh
	// gives 3, 32 KB at B8000h.
	switch ((vga.gfx.miscellaneous >> 2) & 3) {
	case 0: MapWindow(0xA0, 32, 0x1FFFF, handler); break;
	case 1: MapWindow(0xA0, 16, 0xFFFF, handler); break;
	case 2: MapWindow(0xB0, 8, 0x7FFF, handler); break;
	default: MapWindow(0xB8, 8, 0x7FFF, handler); break;
	}
	// This has to follow MapWindow, which would otherwise put the video handler back over these
	// pages.
	if ((vga.s3.reg_53 & 0x10) && vga.mode == M_LIN8)
		MEM_MapPagesToHandler(0xA0, 16, &handlers.mmio);
	// Cached entries may still hold pointers from the old mapping, so the flush comes last.
	PAGING_FlushTLB();
}

void VGA_SetupLinearFrameBuffer()
{
	// lfb_value counts 64 KB units: E000h gives address E0000000h and, in 4 KB pages, page E0000h.
	vga.lfb_address = uint32_t(vga.s3.lfb_value) << 16;
	vga.lfb_page = uint32_t(vga.s3.lfb_value) << 4;
	// Outside the planar kind the frame buffer is plain bytes: host pointers let the TLB map
	// it directly (the same bytes the per-access handler would move, several times faster).
	PageHandler* handler = vga.mode == M_LIN4 ? static_cast<PageHandler*>(&handlers.lin4_linear)
	                                          : &handlers.lfb;
	MEM_SetLinearFrameBuffer(vga.lfb_page, VGA_MEMORY_SIZE / MEM_PAGE_SIZE, handler);
}

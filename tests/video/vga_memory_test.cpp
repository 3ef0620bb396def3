// Video memory through MEM_WriteByte/MEM_ReadByte/MEM_ReadWord on the mapped windows.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/io_ports.h"
#include "platform/memory.h"
#include "video/vga.h"
#include "video/vga_harness.h"

using namespace vgatest;

namespace {

// Returns the four plane bytes at planar address p, which lie side by side in video memory: plane
// 0 is the low byte of the result, plane 3 the high byte.
uint32_t Planes(uint32_t p)
{
	uint32_t v;
	std::memcpy(&v, vga.memory + 4 * p, 4);
	return v;
}

// Returns the eight pixels of planar address p from the chunky copy, one byte each, with the
// leftmost pixel in the low byte.
uint64_t Chunky(uint32_t p)
{
	uint64_t v;
	std::memcpy(&v, vga.memory + VGA_CHUNKY_BASE + 8 * p, 8);
	return v;
}

// A failed ASSERT here leaves only this helper, and the calling test carries on.
void PlanarMode()
{
	Reset();
	SetMode12();
	ASSERT_EQ(vga.mode, M_EGA);
}

struct WriteCase {
	const char* name;
	// rotate_op is the raw value of graphics register 3: the rotate count in bits 0-2 and the
	// logical operation in bits 3-4 (08h AND, 10h OR, 18h XOR).
	uint8_t write_mode, rotate_op, set_reset, enable_set_reset, bit_mask, map_mask;
	uint32_t latch_planes; // loaded into the latches by a read first
	uint8_t value;
	uint32_t expected_planes;
};

// Example, "mode 0 partial enable": set/reset is enabled for planes 0 and 1 only, so plane 0
// becomes FFh (its bit is 1), plane 1 becomes 00h, and planes 2 and 3 take the written 3Ch, giving
// 3C3C00FFh. With bit mask 0Fh, latch A5h and value FFh, the high nibble comes from the latch and
// the low one from the CPU: AFh.
const WriteCase kWrites[] = {
	{"mode 0 rotate 1", 0, 0x01, 0x0, 0x0, 0xFF, 0x0F, 0, 0x01, 0x80808080},
	{"mode 0 set/reset on planes 0 and 2", 0, 0x00, 0x5, 0xF, 0xFF, 0x0F, 0, 0x12, 0x00FF00FF},
	{"mode 0 partial enable", 0, 0x00, 0x1, 0x3, 0xFF, 0x0F, 0, 0x3C, 0x3C3C00FF},
	{"mode 0 bit mask keeps latch bits", 0, 0x00, 0x0, 0x0, 0x0F, 0x0F, 0xA5A5A5A5, 0xFF,
	 0xAFAFAFAF},
	{"mode 0 AND", 0, 0x08, 0x0, 0x0, 0xFF, 0x0F, 0xF0F0F0F0, 0x3C, 0x30303030},
	{"mode 0 OR", 0, 0x10, 0x0, 0x0, 0xFF, 0x0F, 0xF0F0F0F0, 0x0F, 0xFFFFFFFF},
	{"mode 0 XOR", 0, 0x18, 0x0, 0x0, 0xFF, 0x0F, 0xFF00FF00, 0x0F, 0xF00FF00F},
	{"mode 0 map mask", 0, 0x00, 0x0, 0x0, 0xFF, 0x05, 0x11111111, 0x77, 0x11771177},
	{"mode 1 copies the latches", 1, 0x00, 0x0, 0x0, 0x00, 0x0F, 0x12345678, 0x00, 0x12345678},
	{"mode 2 colour 9", 2, 0x00, 0x0, 0x0, 0xFF, 0x0F, 0, 0x09, 0xFF0000FF},
	{"mode 2 bit mask", 2, 0x00, 0x0, 0x0, 0xC0, 0x0F, 0x01010101, 0x0F, 0xC1C1C1C1},
	{"mode 2 XOR", 2, 0x18, 0x0, 0x0, 0xFF, 0x0F, 0xFFFFFFFF, 0x03, 0xFFFF0000},
	{"mode 2 AND", 2, 0x08, 0x0, 0x0, 0xFF, 0x0F, 0xF0F0F0F0, 0x05, 0x00F000F0},
	{"mode 2 OR", 2, 0x10, 0x0, 0x0, 0xFF, 0x0F, 0x0F0F0F0F, 0x0A, 0xFF0FFF0F},
	{"mode 3 AND", 3, 0x08, 0x0, 0x0, 0xFF, 0x0F, 0xFFFFFFFF, 0xF0, 0x0F0F0F0F},
	{"mode 3 OR", 3, 0x10, 0x8, 0x0, 0xFF, 0x0F, 0x30303030, 0x0F, 0x3F303030},
	{"mode 3 XOR", 3, 0x18, 0x3, 0x0, 0xFF, 0x0F, 0x0F0F0F0F, 0xFF, 0x0F0FF0F0},
	{"mode 3 value ANDs the bit mask", 3, 0x00, 0x6, 0x0, 0xF0, 0x0F, 0, 0x3C, 0x00303000},
	{"mode 3 rotate does not apply", 3, 0x04, 0xF, 0x0, 0xFF, 0x0F, 0, 0x81, 0x81818181},
};

class PlanarWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PlanarWrites, PlanesAndChunky)
{
	const WriteCase& c = GetParam();
	PlanarMode();
	// Stored directly, bypassing the chunky copy. These bytes also remain in any plane the map
	// mask shuts out: mask 05h over 11111111h with value 77h gives 11771177h.
	std::memcpy(vga.memory + 4 * 10, &c.latch_planes, 4);
	MEM_ReadByte(0xA0000 + 10); // loads the latches
	OutIndexed(0x3CE, 0x00, c.set_reset);
	OutIndexed(0x3CE, 0x01, c.enable_set_reset);
	OutIndexed(0x3CE, 0x03, c.rotate_op);
	OutIndexed(0x3CE, 0x05, c.write_mode);
	OutIndexed(0x3CE, 0x08, c.bit_mask);
	OutIndexed(0x3C4, 0x02, c.map_mask);
	MEM_WriteByte(0xA0000 + 10, c.value);
	EXPECT_EQ(Planes(10), c.expected_planes) << std::hex << Planes(10);
	// The chunky copy: pixel k takes bit 7-k of each plane as its bit n.
	uint64_t expected = 0;
	// For "mode 2 colour 9" planes 0 and 3 are FFh, so all eight pixels come out as 9.
	for (int k = 0; k < 8; k++) {
		uint64_t pixel = 0;
		for (int n = 0; n < 4; n++)
			pixel |= uint64_t((c.expected_planes >> (8 * n + 7 - k)) & 1) << n;
		expected |= pixel << (8 * k);
	}
	// Planes that the map mask excludes must show up here too, although only the direct store
	// above filled them: a write has to rebuild the eight pixels from all four planes.
	EXPECT_EQ(Chunky(10), expected);
}

// Cases are named by index because the descriptive names contain spaces and slashes, which test
// names do not allow.
INSTANTIATE_TEST_SUITE_P(Vga, PlanarWrites, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(VgaMemory, ReadModes)
{
	PlanarMode();
	const uint32_t planes = 0xFFFFFFFF;
	std::memcpy(vga.memory + 4 * 3, &planes, 4);
	OutIndexed(0x3CE, 0x02, 0x0F);
	OutIndexed(0x3CE, 0x07, 0x0F);
	// Read mode 1 returns a 1 bit for each pixel whose planes match the colour in register 02h,
	// looking only at the planes set in register 07h. Every pixel here is 0Fh, so compare colour
	// 0Fh matches all eight and 0Eh none.
	OutIndexed(0x3CE, 0x05, 0x08);
	EXPECT_EQ(MEM_ReadByte(0xA0003), 0xFFu);
	OutIndexed(0x3CE, 0x02, 0x0E);
	EXPECT_EQ(MEM_ReadByte(0xA0003), 0x00u);
	OutIndexed(0x3CE, 0x07, 0x01); // only plane 0 compared: FFh vs 0 bit -> no match
	EXPECT_EQ(MEM_ReadByte(0xA0003), 0x00u);
	OutIndexed(0x3CE, 0x05, 0x00);
	const uint32_t mixed = 0x44332211;
	std::memcpy(vga.memory + 4 * 3, &mixed, 4);
	// Read mode 0 returns the one plane selected by register 04h; plane 2 of 44332211h is 33h.
	OutIndexed(0x3CE, 0x04, 0x02);
	EXPECT_EQ(MEM_ReadByte(0xA0003), 0x33u);
}

TEST(VgaMemory, WordReadLeavesLowerAddressLatches)
{
	PlanarMode();
	const uint32_t low = 0x11111111, high = 0x22222222;
	std::memcpy(vga.memory + 4 * 6, &low, 4);
	std::memcpy(vga.memory + 4 * 7, &high, 4);
	// Plane 0 is selected, so the low byte comes from address 6 and the high byte from address 7.
	// Both are read, yet the latches must end up holding address 6, since a following write mode 1
	// copies them.
	EXPECT_EQ(MEM_ReadWord(0xA0006), 0x2211u);
	EXPECT_EQ(vga.latch, low);
}

TEST(VgaMemory, PlanarWordsAndDwordsAreBytesInOrder)
{
	PlanarMode();
	MEM_WriteDword(0xA0020, 0x44332211);
	// With all planes enabled, each byte lands in all four planes of its own address: the third
	// byte, 33h, gives 33333333h at 22h.
	for (uint32_t i = 0; i < 4; i++)
		EXPECT_EQ(Planes(0x20 + i), 0x11111111u * (i + 1)) << i;
	OutIndexed(0x3CE, 0x04, 0x01);
	EXPECT_EQ(MEM_ReadDword(0xA0020), 0x44332211u);
	EXPECT_EQ(vga.latch, 0x11111111u);
	// Write mode 1 copies the latches of the lowest address into every byte written.
	OutIndexed(0x3CE, 0x05, 0x01);
	// The value 0 is ignored in write mode 1; what arrives is the latch content left by the dword
	// read above.
	MEM_WriteWord(0xA0030, 0);
	EXPECT_EQ(Planes(0x30), 0x11111111u);
	EXPECT_EQ(Planes(0x31), 0x11111111u);
}

TEST(VgaMemory, BankedPlanarWindowAndTopBanks)
{
	PlanarMode();
	OutIndexed(0x3D4, 0x38, 0x48);
	OutIndexed(0x3D4, 0x6A, 0x02);
	MEM_WriteByte(0xA0004, 0xFF);
	// Bank 2 adds 2 x 65536 to the window offset as a planar address, which is byte 80010h of
	// video memory at four bytes per address.
	EXPECT_EQ(Planes(0x20004), 0xFFFFFFFFu);
	// The top banks: planar addresses beyond the chunky copy's room stay inside memory, in
	// the EGA kind and in the S3 planar kind.
	for (uint8_t bank : {0x07, 0x3F}) {
		// Bank 7 ends at planar address 7FFFFh, the last four bytes of the 2 MB. Bank 3Fh lies far
		// beyond and has to wrap.
		OutIndexed(0x3D4, 0x6A, bank);
		MEM_WriteByte(0xAFFFF, 0x3C);
		EXPECT_EQ(MEM_ReadByte(0xAFFFF), 0x3Cu);
	}
	OutIndexed(0x3D4, 0x31, 0x08);
	AttrWrite(0x10, 0x01);
	ASSERT_EQ(vga.mode, M_LIN4);
	for (uint8_t bank : {0x07, 0x3F}) {
		OutIndexed(0x3D4, 0x6A, bank);
		MEM_WriteByte(0xAFFFF, 0x5A);
		EXPECT_EQ(MEM_ReadByte(0xAFFFF), 0x5Au);
	}
	EXPECT_EQ(Planes(VGA_PlanarAddress(0x3F * 65536 + 0xFFFF)), 0x5A5A5A5Au);
}

TEST(VgaMemory, Chain4)
{
	Reset();
	SetMode13();
	ASSERT_EQ(vga.mode, M_VGA);
	MEM_WriteByte(0xA0005, 0x77);
	// Chain-4 uses the low two address bits as the plane: offset 5 is plane 1 of planar address 4,
	// so byte 4 x 4 + 1 = 17. The chunky area keeps the byte at its plain offset, in two copies 64
	// KB apart that must both follow each write.
	EXPECT_EQ(vga.memory[17], 0x77);
	EXPECT_EQ(vga.memory[VGA_CHUNKY_BASE + 5], 0x77);
	EXPECT_EQ(vga.memory[VGA_CHUNKY_BASE + 65536 + 5], 0x77);
	EXPECT_EQ(MEM_ReadByte(0xA0005), 0x77u);
	MEM_WriteWord(0xA1000, 0xBBAA);
	EXPECT_EQ(vga.memory[4 * 0x1000], 0xAA);
	EXPECT_EQ(vga.memory[4 * 0x1000 + 1], 0xBB);
	EXPECT_EQ(MEM_ReadWord(0xA1000), 0xBBAAu);
	MEM_WriteDword(0xA0010, 0x44332211);
	for (uint32_t i = 0; i < 4; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(vga.memory[64 + i], 0x11 * (i + 1));
		EXPECT_EQ(vga.memory[VGA_CHUNKY_BASE + 16 + i], 0x11 * (i + 1));
		EXPECT_EQ(vga.memory[VGA_CHUNKY_BASE + 65536 + 16 + i], 0x11 * (i + 1));
	}
	EXPECT_EQ(MEM_ReadDword(0xA0010), 0x44332211u);
	EXPECT_EQ(MEM_ReadByte(0xA0012), 0x33u);
}

TEST(VgaMemory, FontWindow)
{
	Reset();
	SetMode03();
	ASSERT_EQ(vga.mode, M_TEXT);
	// Opens the 64 KB window at A0000h in place of the text window; map mask 04h then directs
	// writes to plane 2, where the font lives.
	OutIndexed(0x3CE, 0x06, 0x04);
	OutIndexed(0x3C4, 0x02, 0x04);
	MEM_WriteByte(0xA0000, 0x81);
	EXPECT_EQ(vga.font[0], 0x81);
	EXPECT_EQ(MEM_ReadByte(0xA0000), 0x81u);
	OutIndexed(0x3C4, 0x02, 0x03); // plane 2 masked off: the font stays
	MEM_WriteByte(0xA0000, 0x00);
	EXPECT_EQ(vga.font[0], 0x81);
}

TEST(VgaMemory, TextThroughMapAndBank)
{
	Reset();
	SetMode03();
	MEM_WriteWord(0xB8000 + 160, 0x1E41);
	// Text cells are stored flat, character then attribute, without spreading over planes. Offset
	// 160 is the first cell of the second 80-column row.
	EXPECT_EQ(vga.memory[160], 0x41);
	EXPECT_EQ(vga.memory[161], 0x1E);
	EXPECT_EQ(MEM_ReadWord(0xB80A0), 0x1E41u);
	// A0000h is plain RAM while the text window is at B8000h.
	MEM_WriteByte(0xA0000, 0x12);
	EXPECT_EQ(MEM_ReadByte(0xA0000), 0x12u);
	EXPECT_EQ(vga.memory[0], 0x00);
}

TEST(VgaMemory, LinearFrameBuffer)
{
	Reset();
	IO_OutB(0x3C2, 0x63);
	// Registers 59h and 5Ah hold the upper 16 bits of the frame buffer address, so C0h and 00h
	// place it at C0000000h.
	OutIndexed(0x3D4, 0x59, 0xC0);
	OutIndexed(0x3D4, 0x5A, 0x00);
	MEM_WriteDword(0xC0000000u + 0x1234 * 4, 0xDEADBEEF);
	uint32_t v;
	std::memcpy(&v, vga.memory + 0x1234 * 4, 4);
	EXPECT_EQ(v, 0xDEADBEEFu);
	MEM_WriteByte(0xC01FFFFFu, 0x42);
	EXPECT_EQ(vga.memory[VGA_MEMORY_SIZE - 1], 0x42);
	// An unaligned read: the bytes in memory are EF BE AD DE, and the two starting at offset 1
	// form ADBEh.
	EXPECT_EQ(MEM_ReadWord(0xC0000000u + 0x1234 * 4 + 1), 0xADBEu);
	// Moved: the old range no longer reaches video memory.
	OutIndexed(0x3D4, 0x59, 0xD0);
	MEM_WriteByte(0xD0000010u, 0x99);
	EXPECT_EQ(vga.memory[0x10], 0x99);
}

TEST(VgaMemory, BankedLinearWindow)
{
	Reset();
	SetMode13();
	OutIndexed(0x3D4, 0x31, 0x08); // not compatible chain-4: direct map with banks
	ASSERT_FALSE(vga.compatible_chain4);
	OutIndexed(0x3D4, 0x6A, 0x03);
	MEM_WriteByte(0xA0010, 0x66);
	// Here the window maps bytes one to one, without the times-four spacing of chain-4: bank 3
	// simply adds 3 x 64 KB.
	EXPECT_EQ(vga.memory[3 * 65536 + 0x10], 0x66);
	OutIndexed(0x3D4, 0x6A, 0x3F); // 63 x 64 KB wraps at 2 MB
	MEM_WriteByte(0xA0020, 0x67);
	// 2 MB holds 32 banks, so bank 63 falls on bank 31 and the byte lands at 1F0020h.
	EXPECT_EQ(vga.memory[VGA_MemoryIndex(63 * 65536 + 0x20)], 0x67);
}

}  // namespace

// The DMA controllers: block transfers of devices against registers set up through the ports.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/paging.h"
#include "frame/tarvik_section.h"
#include "platform/dma.h"
#include "platform/io_ports.h"
#include "platform/memory.h"

namespace {

struct Seen {
	uint8_t channel;
	DMA_Event event;
};
std::vector<Seen> seen;

void Record(DMA_ChannelRegs* channel, DMA_Event event)
{
	// Events are kept in order of arrival, so the tests can check their sequence as well as their
	// number.
	seen.push_back({channel->channel_number, event});
}

// Register ports of a channel's controller.
struct Ports {
	uint32_t address, count, page, mask, mode, flip_flop;
};
Ports PortsOf(uint8_t channel)
{
	static const uint32_t page_ports[8] = {0, 0x83, 0x81, 0x82, 0, 0x8B, 0x89, 0x8A};
	// Both controllers number their channels 0 to 3. The second one spaces its ports twice as
	// wide: channel 5 has n = 1 and so address port C4h and count port C6h. The zeros in the page
	// table mean that only channels 1 to 3 and 5 to 7 can be programmed through these ports.
	const unsigned n = channel & 3;
	if (channel < 4) return {n * 2, n * 2 + 1, page_ports[channel], 0x0A, 0x0B, 0x0C};
	return {0xC0 + n * 4, 0xC2 + n * 4, page_ports[channel], 0xD4, 0xD6, 0xD8};
}

class Dma : public ::testing::Test {
protected:
	void SetUp() override
	{
		IO_Init();
		// Set before the DMA section starts, since the machine kind decides whether there is a
		// second controller.
		MachineKind = MACHINE_Vga;
		MEM_Init(16);
		DMA_SectionInit(nullptr);
		seen.clear();
	}
	void TearDown() override
	{
		DMA_SectionDestroy(nullptr);
		MEM_Shutdown();
	}

	// Programs a channel as a guest driver would and attaches the recording callback.
	static DMA_ChannelRegs* Program(uint8_t channel, uint8_t page, uint16_t address, uint16_t count,
	                                bool auto_init = false)
	{
		const Ports p = PortsOf(channel);
		// The channel is masked while its registers are half written, and unmasked as the last
		// step.
		IO_OutB(p.mask, 0x04 | (channel & 3));
		// Resets the byte phase, so that the next write counts as a low byte. The address takes
		// two writes, which brings the phase back to low for the count.
		IO_OutB(p.flip_flop, 0);
		IO_OutB(p.address, address & 0xFF);
		IO_OutB(p.address, address >> 8);
		IO_OutB(p.count, count & 0xFF);
		IO_OutB(p.count, count >> 8);
		IO_OutB(p.page, page);
		// Single transfers from memory to the device, with 10h adding auto-initialise. The tests
		// call WriteBlock under this same mode, so the block calls do not depend on the direction
		// set here.
		IO_OutB(p.mode, 0x48 | (auto_init ? 0x10 : 0) | (channel & 3));
		IO_OutB(p.mask, channel & 3);
		DMA_ChannelRegs* regs = DMA_ChannelByNumber(channel);
		regs->SetCallback(Record);
		// Attaching the callback reports the mask state at once; dropping that event leaves only
		// those of the transfer.
		seen.clear();
		return regs;
	}

	// Fills guest memory from `base` with a byte pattern of the address.
	static void Pattern(uint32_t base, uint32_t size)
	{
		// Mixing three address bytes makes a wrong page or offset show up: 21000h gives 00h ^ 10h
		// ^ 02h = 12h, while 31000h would give 13h.
		for (uint32_t a = base; a < base + size; ++a) MEM_PhysWriteByte(a, (a ^ (a >> 8) ^ (a >> 16)) & 0xFF);
	}
	static uint8_t PatternAt(uint32_t a) { return uint8_t((a ^ (a >> 8) ^ (a >> 16)) & 0xFF); }
};

TEST_F(Dma, SingleAndAutoInitialiseTransfers)
{
	struct Case {
		const char* name;
		bool auto_init;
		uint32_t moved;
		uint16_t count_after, address_after;
		bool masked_after;
		std::vector<DMA_Event> events;
	} cases[] = {
		{"single", false, 4096, 0xFFFF, 0x2000, true, {DMA_TerminalCount, DMA_TransferEnd}},
		{"auto-initialise", true, 8192, 0x0FFF, 0x1000, false, {DMA_TerminalCount, DMA_TerminalCount}},
	};
	Pattern(0x20000, 0x10000);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// The count register holds one less than the length, so 0FFFh means 4096 bytes. A single
		// transfer stops there although 8192 were asked for, with the count run down to FFFFh and
		// the channel masked. With auto-initialise, address and count are reloaded and the block
		// is sent twice.
		DMA_ChannelRegs* ch = Program(1, 0x02, 0x1000, 0x0FFF, c.auto_init);
		std::vector<uint8_t> buffer(8192, 0);
		EXPECT_EQ(ch->ReadBlock(8192, buffer.data()), c.moved);
		EXPECT_EQ(ch->current_count, c.count_after);
		EXPECT_EQ(ch->current_address, c.address_after);
		EXPECT_EQ(ch->masked, c.masked_after);
		ASSERT_EQ(seen.size(), c.events.size());
		for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].event, c.events[i]);
		EXPECT_EQ(buffer[0], PatternAt(0x21000));
		EXPECT_EQ(buffer[4095], PatternAt(0x21FFF));
		// The second half of the buffer starts again from the block's first address.
		if (c.auto_init) {
			EXPECT_EQ(buffer[4096], PatternAt(0x21000));
		}
	}
}

TEST_F(Dma, PartialBlocksAdvanceAndWriteBlockReachesMemory)
{
	DMA_ChannelRegs* ch = Program(3, 0x04, 0x0000, 99);
	std::vector<uint8_t> data(100);
	for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i + 1);
	EXPECT_EQ(ch->WriteBlock(40, data.data()), 40u);
	EXPECT_EQ(ch->current_address, 40);
	EXPECT_EQ(ch->current_count, 59);
	// Stopping inside a block raises no event; 40 of 100 bytes leave a count of 59.
	EXPECT_TRUE(seen.empty());
	// Asks for 100 although only 60 are left in the block. The source also has just 60 bytes left,
	// so the transfer must stop by itself.
	EXPECT_EQ(ch->WriteBlock(100, data.data() + 40), 60u);
	for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(MEM_PhysReadByte(0x40000 + i), i + 1) << i;
	EXPECT_EQ(MEM_PhysReadByte(0x40000 + 100), 0u);
}

TEST_F(Dma, AddressesWrapInsideTheChannelsPage)
{
	struct Case {
		const char* name;
		uint8_t channel, page;
		uint16_t address;
		// Units are bytes on channel 1 and words on channel 5. For channel 5 the address is
		// doubled and the lowest page bit ignored: page 03h with FFF8h gives 20000h + 1FFF0h =
		// 3FFF0h, and after 16 bytes it wraps to 20000h.
		uint32_t units;
		uint32_t first_bytes, first_at, then_at;
	} cases[] = {
		{"channel 1, 64 KB page", 1, 0x02, 0xFFF0, 32, 16, 0x2FFF0, 0x20000},
		{"channel 5, 128 KB page", 5, 0x03, 0xFFF8, 16, 16, 0x3FFF0, 0x20000},
		{"channel 5, word address 0100h", 5, 0x03, 0x0100, 4, 8, 0x20200, 0x20208},
	};
	Pattern(0x10000, 0x40000);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		DMA_ChannelRegs* ch = Program(c.channel, c.page, c.address, 0x1000);
		// The shift turns units into bytes, doubling them on a word channel.
		std::vector<uint8_t> buffer(c.units << ch->shift);
		ASSERT_EQ(ch->ReadBlock(c.units, buffer.data()), c.units);
		for (uint32_t i = 0; i < buffer.size(); ++i) {
			const uint32_t at = i < c.first_bytes ? c.first_at + i : c.then_at + (i - c.first_bytes);
			ASSERT_EQ(buffer[i], PatternAt(at)) << "byte " << i;
		}
	}
}

TEST_F(Dma, PagesBeyondMemoryReadAllOnesAndDropWrites)
{
	// Page registers reach 16 MB, so a smaller machine has pages beyond its memory.
	DMA_SectionDestroy(nullptr);
	// Page FFh starts at FF0000h, which the fixture's 16 MB would still contain; 4 MB leave it
	// outside.
	MEM_Init(4);
	DMA_SectionInit(nullptr);
	std::vector<uint8_t> before(0x10000);
	// A copy of the lowest 64 KB, where writes that wrapped round instead of being dropped would
	// show.
	for (uint32_t i = 0; i < before.size(); ++i) before[i] = uint8_t(MEM_PhysReadByte(i));
	DMA_ChannelRegs* ch = Program(1, 0xFF, 0xF000, 0xFFFF);
	std::vector<uint8_t> buffer(0x20000, 0x11);
	EXPECT_EQ(ch->ReadBlock(0x18000, buffer.data()), 0x10000u);
	for (uint32_t i = 0; i < 0x10000; ++i) ASSERT_EQ(buffer[i], 0xFF) << i;
	EXPECT_EQ(buffer[0x10000], 0x11) << "nothing past the block";

	// 10000h words are 20000h bytes, the whole buffer.
	ch = Program(7, 0xFF, 0x8000, 0xFFFF);
	EXPECT_EQ(ch->WriteBlock(0x10000, buffer.data()), 0x10000u);
	for (uint32_t i = 0; i < before.size(); ++i) ASSERT_EQ(MEM_PhysReadByte(i), before[i]) << i;
}

TEST_F(Dma, StatusRegisterReportsTerminalCountOnceAndAttachedDevices)
{
	DMA_ChannelRegs* ch = Program(1, 0x02, 0, 15);
	uint8_t buffer[16];
	ch->ReadBlock(16, buffer);
	EXPECT_EQ(IO_InB(0x08), 0x22u); // terminal count and the attached callback of channel 1
	EXPECT_EQ(IO_InB(0x08), 0x20u);
	for (uint32_t reg = 0x09; reg <= 0x0F; ++reg) EXPECT_EQ(IO_InB(reg), 0xFFu) << reg;
}

TEST_F(Dma, CallbackIsToldTheMaskState)
{
	DMA_ChannelRegs* ch = DMA_ChannelByNumber(2);
	// Attaching already reports the first DMA_Masked, as the channel starts out masked.
	ch->SetCallback(Record);
	IO_OutB(0x0A, 0x02); // unmask channel 2
	// This port sets all four masks at once, so 04h masks channel 2 and unmasks the others.
	IO_OutB(0x0F, 0x04); // mask channel 2 only
	// Reported even though channel 2 is masked already, which makes the fourth event.
	IO_OutB(0x0D, 0);    // master clear
	const DMA_Event expected[] = {DMA_Masked, DMA_Unmasked, DMA_Masked, DMA_Masked};
	ASSERT_EQ(seen.size(), 4u);
	for (size_t i = 0; i < 4; ++i) EXPECT_EQ(seen[i].event, expected[i]);
}

TEST_F(Dma, WordAccessesAndReadBack)
{
	DMA_ChannelRegs* ch = DMA_ChannelByNumber(1);
	ch->base_address = ch->current_address = 0xAB00;
	IO_OutB(0x0C, 0);
	// A word write counts as one write in the low-byte phase and is merged into the old value:
	// AB00h | 1234h = BB34h. The byte write after it then replaces only the high half, giving
	// 5634h.
	IO_OutW(0x02, 0x1234);
	EXPECT_EQ(ch->base_address, 0xAB00 | 0x1234);
	IO_OutB(0x02, 0x56); // the high-byte phase
	EXPECT_EQ(ch->base_address, 0x5634);
	IO_OutB(0x0C, 0);
	EXPECT_EQ(IO_InB(0x02), 0x34u);
	EXPECT_EQ(IO_InB(0x02), 0x56u);
	IO_OutB(0x83, 0x12);
	EXPECT_EQ(IO_InB(0x83), 0x12u);
	EXPECT_EQ(ch->page_base, 0x120000u);
}

TEST_F(Dma, ClosingTheSecondControllerFreesItsPorts)
{
	ASSERT_TRUE(DMA_HasSecondController());
	IO_OutB(0x89, 0x05);
	EXPECT_EQ(IO_InB(0x89), 0x05u);
	DMA_CloseSecondController();
	EXPECT_FALSE(DMA_HasSecondController());
	EXPECT_EQ(DMA_ChannelByNumber(5), nullptr);
	EXPECT_EQ(IO_InB(0xC0), 0xFFu);
	// With the controller closed nothing takes this write, so the read gives FFh and not 07h or
	// the earlier 05h.
	IO_OutB(0x89, 0x07);
	EXPECT_EQ(IO_InB(0x89), 0xFFu);
	EXPECT_NE(DMA_ChannelByNumber(1), nullptr);
	EXPECT_EQ(DMA_ChannelByNumber(8), nullptr);
}

TEST_F(Dma, EmsWindowPagesAreTakenWhenTheChannelIsProgrammed)
{
	MEM_PhysWriteByte(0x200000, 0xA1);
	MEM_PhysWriteByte(0x201000, 0xB2);
	// Maps page E0h, the address E0000h that DMA page 0Eh refers to, onto physical page 200h,
	// which is 200000h.
	PAGING_SetPageMapping(0xE0, 0x200);
	DMA_ChannelRegs* ch = Program(1, 0x0E, 0x0000, 0x1FFF);
	PAGING_SetPageMapping(0xE0, 0x201); // mapped after the set-up: not seen
	uint8_t byte = 0;
	ch->ReadBlock(1, &byte);
	EXPECT_EQ(byte, 0xA1);
	IO_OutB(0x83, 0x0E); // programming the channel again takes the new mapping
	// The first read moved the address on by one. Without this the next byte would come from
	// 201001h, past the marker.
	ch->current_address = 0;
	ch->ReadBlock(1, &byte);
	EXPECT_EQ(byte, 0xB2);
	// Puts page E0h back onto itself for the tests that follow.
	PAGING_SetPageMapping(0xE0, 0xE0);
}

TEST_F(Dma, OnlyTheVgaMachineHasTheSecondController)
{
	DMA_SectionDestroy(nullptr);
	MachineKind = MACHINE_Tandy;
	DMA_SectionInit(nullptr);
	EXPECT_FALSE(DMA_HasSecondController());
	EXPECT_EQ(IO_InB(0xC0), 0xFFu);
	// The machine kind outlives this test, so it is set back for the others.
	MachineKind = MACHINE_Vga;
}

} // namespace

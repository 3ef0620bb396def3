// The DMA controllers. See dma.h.
#include "platform/dma.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#include "cpu/paging.h"
#include "frame/module.h"
#include "frame/sections.h"
#include "frame/tarvik_section.h"
#include "platform/io_ports.h"
#include "platform/memory.h"

uint32_t DMA_PageMap[DMA_PAGE_MAP_SIZE];

namespace {

constexpr unsigned PAGE_PORT_COUNT = 3;

// One 8237 with its four channels and its ports. Deleting it returns the ports to the
// defaults.
struct DMA_ControllerRegs {
	explicit DMA_ControllerRegs(uint8_t which);

	void WriteRegister(unsigned reg, uint32_t value);
	uint32_t ReadRegister(unsigned reg);
	DMA_ChannelRegs& Channel(unsigned n) { return *channels[n & 3]; }

	uint8_t index;
	bool flip_flop = false;
	std::unique_ptr<DMA_ChannelRegs> channels[4];
	IO_ReadHandle reads[17]; // 16 register ports and the page-register ports
	IO_WriteHandle writes[17];
};

std::unique_ptr<DMA_ControllerRegs> controllers[2];

// The port of a register: 00h-0Fh on the first controller, every other port from C0h on
// the second.
uint32_t RegisterPort(unsigned controller, unsigned reg)
{
	return controller == 0 ? reg : 0xC0 + reg * 2;
}

// Channel (within its controller) of each page port 81h-83h and 89h-8Bh.
constexpr uint8_t PageChannel[PAGE_PORT_COUNT] = {2, 3, 1};

DMA_ControllerRegs::DMA_ControllerRegs(uint8_t which) : index(which)
{
	for (uint8_t n = 0; n < 4; ++n) channels[n] = std::make_unique<DMA_ChannelRegs>(uint8_t(which * 4 + n));
	for (unsigned reg = 0; reg < 16; ++reg) {
		const unsigned width = reg < 8 ? IO_WidthByte | IO_WidthWord : IO_WidthByte;
		reads[reg].Install(RegisterPort(which, reg), DMA_PortRead, width);
		writes[reg].Install(RegisterPort(which, reg), DMA_PortWrite, width);
	}
	const uint32_t page_ports = which == 0 ? 0x81 : 0x89;
	reads[16].Install(page_ports, DMA_PortRead, IO_WidthByte, PAGE_PORT_COUNT);
	writes[16].Install(page_ports, DMA_PortWrite, IO_WidthByte, PAGE_PORT_COUNT);
}

// Low byte with the flip-flop clear, high byte with it set; a word write in the low phase
// may carry a whole word, as the port space hands it over.
void WriteFlipFlopHalf(uint16_t& reg, uint32_t value, bool high)
{
	if (high) {
		reg = uint16_t((reg & 0x00FF) | value << 8);
	} else {
		reg = uint16_t((reg & 0xFF00) | value);
	}
}

void DMA_ControllerRegs::WriteRegister(unsigned reg, uint32_t value)
{
	if (reg < 8) {
		DMA_ChannelRegs& c = Channel(reg >> 1);
		DMA_RefreshEmsWindow();
		if (reg & 1) {
			WriteFlipFlopHalf(c.base_count, value, flip_flop);
			WriteFlipFlopHalf(c.current_count, value, flip_flop);
		} else {
			WriteFlipFlopHalf(c.base_address, value, flip_flop);
			WriteFlipFlopHalf(c.current_address, value, flip_flop);
		}
		flip_flop = !flip_flop;
		return;
	}
	switch (reg) {
	case 0x0A: // single mask
		if (!(value & 4)) DMA_RefreshEmsWindow();
		Channel(value).SetMasked(value & 4);
		break;
	case 0x0B: // mode: only auto-initialise matters; devices choose the direction
		DMA_RefreshEmsWindow();
		Channel(value).auto_init = value & 0x10;
		break;
	case 0x0C:
		flip_flop = false;
		break;
	case 0x0D: // master clear
		for (unsigned n = 0; n < 4; ++n) {
			Channel(n).SetMasked(true);
			Channel(n).terminal_count_reached = false;
		}
		flip_flop = false;
		break;
	case 0x0E: // clear all masks
		DMA_RefreshEmsWindow();
		for (unsigned n = 0; n < 4; ++n) Channel(n).SetMasked(false);
		break;
	case 0x0F: // write all masks
		DMA_RefreshEmsWindow();
		for (unsigned n = 0; n < 4; ++n) Channel(n).SetMasked(value & (1u << n));
		break;
	default: // command and request registers: not modelled
		break;
	}
}

uint32_t DMA_ControllerRegs::ReadRegister(unsigned reg)
{
	if (reg < 8) {
		const DMA_ChannelRegs& c = Channel(reg >> 1);
		const uint16_t value = (reg & 1) ? c.current_count : c.current_address;
		const uint32_t byte = flip_flop ? value >> 8 : value & 0xFF;
		flip_flop = !flip_flop;
		return byte;
	}
	if (reg == 8) {
		uint32_t status = 0;
		for (unsigned n = 0; n < 4; ++n) {
			DMA_ChannelRegs& c = Channel(n);
			if (c.terminal_count_reached) status |= 1u << n;
			if (c.callback) status |= 0x10u << n;
			c.terminal_count_reached = false;
		}
		return status;
	}
	return 0xFF;
}

// The page register of a page port, or null when its controller is absent.
DMA_ChannelRegs* PageRegisterChannel(uint32_t port)
{
	const unsigned which = port >= 0x89 ? 1 : 0;
	const uint32_t slot = port - (which ? 0x89 : 0x81);
	if (slot >= PAGE_PORT_COUNT || !controllers[which]) return nullptr;
	return &controllers[which]->Channel(PageChannel[slot]);
}

// The controller and register of a register port; false for other ports.
bool DecodeRegisterPort(uint32_t port, DMA_ControllerRegs*& controller, unsigned& reg)
{
	if (port < 0x10) {
		controller = controllers[0].get();
		reg = port;
	} else if (port >= 0xC0 && port <= 0xDE && !(port & 1)) {
		controller = controllers[1].get();
		reg = (port - 0xC0) / 2;
	} else {
		return false;
	}
	return controller != nullptr;
}

// Linear page of a DMA address -> the physical page it reaches.
uint32_t TranslatePage(uint32_t page)
{
	if (page >= 0xE0 && page < 0xF0) return DMA_PageMap[page];
	if (page < PAGING_FIRST_MB_PAGES) return PAGING_FirstMegabyteMapping(page);
	return page;
}

// Calls copy(host byte pointer or null, buffer offset, length) for each run of the range
// that stays inside one 4 KB page; null where the page lies outside main memory.
template <typename Copy>
void ForEachGuestRun(uint32_t count, uint32_t address, Copy copy)
{
	uint8_t* const memory = MEM_HostBase();
	const uint32_t pages = MEM_PageCount();
	uint32_t done = 0;
	while (done < count) {
		const uint32_t offset = address & MEM_PAGE_MASK;
		const uint32_t run = std::min(count - done, MEM_PAGE_SIZE - offset);
		const uint32_t phys = TranslatePage(address >> MEM_PAGE_SHIFT);
		uint8_t* host = (memory && phys < pages) ? memory + size_t(phys) * MEM_PAGE_SIZE + offset : nullptr;
		copy(host, done, run);
		done += run;
		address += run;
	}
}

class DMA final : public Module_base {
public:
	explicit DMA(Section* configured_from) : Module_base(configured_from)
	{
		controllers[0] = std::make_unique<DMA_ControllerRegs>(0);
		if (MachineKind == MACHINE_Vga) controllers[1] = std::make_unique<DMA_ControllerRegs>(1);
	}
	~DMA() override
	{
		controllers[1].reset();
		controllers[0].reset();
	}
};

std::unique_ptr<DMA> dma_module;

} // namespace

DMA_ChannelRegs::DMA_ChannelRegs(uint8_t number)
    : channel_number(number), shift(number >= 4 ? 1 : 0)
{
}

void DMA_ChannelRegs::SetCallback(DMA_EventFn fn)
{
	callback = fn;
	if (callback) callback(this, masked ? DMA_Masked : DMA_Unmasked);
}

void DMA_ChannelRegs::SetMasked(bool mask)
{
	masked = mask;
	if (callback) callback(this, masked ? DMA_Masked : DMA_Unmasked);
}

void DMA_ChannelRegs::SetPage(uint8_t page)
{
	page_number = page;
	page_base = uint32_t(page >> shift) << (16 + shift);
}

template <typename Byte>
void DMA_ChannelRegs::CopyUnits(uint32_t units, Byte* buffer)
{
	// The 8237's address counter wraps inside the page; so does the copy.
	uint32_t address = current_address;
	while (units > 0) {
		const uint32_t run = std::min(units, 0x10000 - address);
		const uint32_t guest = page_base + (address << shift);
		const uint32_t bytes = run << shift;
		if constexpr (std::is_const_v<Byte>) {
			DMA_WriteGuest(bytes, buffer, guest);
		} else {
			DMA_ReadGuest(bytes, buffer, guest);
		}
		buffer += bytes;
		units -= run;
		address = (address + run) & 0xFFFF;
	}
}

template <typename Byte>
uint32_t DMA_ChannelRegs::Transfer(uint32_t units, Byte* buffer)
{
	uint32_t moved = 0;
	for (;;) {
		const uint32_t avail = uint32_t(current_count) + 1;
		if (units < avail) {
			CopyUnits(units, buffer);
			current_address = uint16_t(current_address + units);
			current_count = uint16_t(current_count - units);
			return moved + units;
		}
		CopyUnits(avail, buffer);
		terminal_count_reached = true;
		if (callback) callback(this, DMA_TerminalCount);
		moved += avail;
		if (!auto_init) {
			current_address = uint16_t(current_address + avail);
			current_count = 0xFFFF;
			masked = true;
			DMA_RefreshEmsWindow();
			if (callback) callback(this, DMA_TransferEnd);
			return moved;
		}
		current_address = base_address;
		current_count = base_count;
		if (units == avail) {
			DMA_RefreshEmsWindow();
			return moved;
		}
		buffer += avail << shift;
		units -= avail;
	}
}

uint32_t DMA_ChannelRegs::ReadBlock(uint32_t units, void* buffer)
{
	return Transfer(units, static_cast<uint8_t*>(buffer));
}

uint32_t DMA_ChannelRegs::WriteBlock(uint32_t units, const void* buffer)
{
	return Transfer(units, static_cast<const uint8_t*>(buffer));
}

DMA_ChannelRegs* DMA_ChannelByNumber(uint8_t number)
{
	if (number >= 8 || !controllers[number >> 2]) return nullptr;
	return &controllers[number >> 2]->Channel(number & 3);
}

bool DMA_HasSecondController()
{
	return controllers[1] != nullptr;
}

void DMA_CloseSecondController()
{
	controllers[1].reset();
}

void DMA_OpenSecondController()
{
	if (MachineKind != MACHINE_Vga || !controllers[0] || controllers[1]) return;
	controllers[1] = std::make_unique<DMA_ControllerRegs>(1);
}

void DMA_RefreshEmsWindow()
{
	for (uint32_t page = 0xE0; page < 0xF0; ++page) DMA_PageMap[page] = PAGING_FirstMegabyteMapping(page);
}

void DMA_ReadGuest(uint32_t count, void* buffer, uint32_t address)
{
	auto* out = static_cast<uint8_t*>(buffer);
	ForEachGuestRun(count, address, [out](const uint8_t* host, uint32_t at, uint32_t run) {
		if (host) {
			std::memcpy(out + at, host, run);
		} else {
			std::memset(out + at, 0xFF, run);
		}
	});
}

void DMA_WriteGuest(uint32_t count, const void* buffer, uint32_t address)
{
	const auto* in = static_cast<const uint8_t*>(buffer);
	ForEachGuestRun(count, address, [in](uint8_t* host, uint32_t at, uint32_t run) {
		if (host) std::memcpy(host, in + at, run);
	});
}

void DMA_PortWrite(uint32_t port, uint32_t value, unsigned)
{
	DMA_ControllerRegs* controller = nullptr;
	unsigned reg = 0;
	if (DecodeRegisterPort(port, controller, reg)) {
		controller->WriteRegister(reg, value);
		return;
	}
	if (DMA_ChannelRegs* channel = PageRegisterChannel(port)) {
		DMA_RefreshEmsWindow();
		channel->SetPage(uint8_t(value));
	}
}

uint32_t DMA_PortRead(uint32_t port, unsigned)
{
	DMA_ControllerRegs* controller = nullptr;
	unsigned reg = 0;
	if (DecodeRegisterPort(port, controller, reg)) return controller->ReadRegister(reg);
	if (DMA_ChannelRegs* channel = PageRegisterChannel(port)) return channel->page_number;
	return 0xFF;
}

void DMA_SectionInit(Section* section)
{
	for (uint32_t page = 0; page < DMA_PAGE_MAP_SIZE; ++page) DMA_PageMap[page] = page;
	dma_module.reset(); // the old module gives its ports back first
	dma_module = std::make_unique<DMA>(section);
	if (section) section->AddDestroyHandler(DMA_SectionDestroy, false);
}

void DMA_SectionDestroy(Section*)
{
	dma_module.reset();
}

// The DMA controllers: two 8237s as registers that guest programs set up and emulated
// devices consume. A device moves data by asking its channel for a block of units; the
// channel advances its address and count, reports the terminal count, and reloads itself
// (auto-initialise) or masks itself. The first controller (channels 0-3, bytes) always
// exists; the second (channels 4-7, words, 128 KB pages) only on the VGA machine.
#pragma once

#include <cstdint>

class Section;
class DMA_ChannelRegs;

// What a channel tells the device attached to it.
enum DMA_Event : uint8_t {
	DMA_TerminalCount = 0,
	DMA_Masked = 1,
	DMA_Unmasked = 2,
	DMA_TransferEnd = 3, // masked automatically at the end of a transfer without auto-initialise
};
using DMA_EventFn = void (*)(DMA_ChannelRegs* channel, DMA_Event event);

class DMA_ChannelRegs {
public:
	explicit DMA_ChannelRegs(uint8_t number);

	// Stores the callback; a callback is told at once whether the channel is masked.
	void SetCallback(DMA_EventFn fn);
	// Move up to `units` units from guest memory into the buffer (read) or from the buffer
	// into guest memory (write); the result is the number moved. The mask is not looked at:
	// the device checks `masked` before asking.
	uint32_t ReadBlock(uint32_t units, void* buffer);
	uint32_t WriteBlock(uint32_t units, const void* buffer);
	// Sets the mask and tells the callback, even when the state does not change.
	void SetMasked(bool mask);
	void SetPage(uint8_t page);

	uint32_t page_base = 0;        // physical address of the channel's 64 KB (128 KB) page
	uint16_t base_address = 0;     // in units, as programmed
	uint16_t current_address = 0;  // the next unit
	uint16_t base_count = 0;       // units - 1, as programmed
	uint16_t current_count = 0;    // units left - 1; FFFFh after a transfer without auto-initialise
	uint8_t channel_number;
	uint8_t page_number = 0;
	uint8_t shift;                 // 0 on channels 0-3, 1 on channels 4-7
	bool auto_init = false;
	bool masked = true;
	bool terminal_count_reached = false;
	DMA_EventFn callback = nullptr;

private:
	// Byte is uint8_t (memory to buffer) or const uint8_t (buffer to memory).
	template <typename Byte>
	uint32_t Transfer(uint32_t units, Byte* buffer);
	// Copies `units` units from the current address on, wrapping inside the page.
	template <typename Byte>
	void CopyUnits(uint32_t units, Byte* buffer);
};

// Channels 0-3 of the first controller, 4-7 of the second; null for other numbers or an
// absent controller.
DMA_ChannelRegs* DMA_ChannelByNumber(uint8_t number);
bool DMA_HasSecondController();
// Deletes the second controller (its ports fall back to the defaults): the Tandy sound's
// ports would clash with them.
void DMA_CloseSecondController();
// Builds the second controller again as at start-up (channels 4-7 and their ports): on the
// VGA machine only, and nothing when it exists or the DMA module does not.
void DMA_OpenSecondController();

// Linear page -> physical page for the EMS window E0000h-EFFFFh, taken from the
// first-megabyte map when the guest programs a controller or a transfer ends, so that a
// transfer keeps going to the pages mapped when it was set up.
constexpr uint32_t DMA_PAGE_MAP_SIZE = 0x110;
extern uint32_t DMA_PageMap[DMA_PAGE_MAP_SIZE];
void DMA_RefreshEmsWindow();

// Byte copies between host buffers and guest physical memory through the page maps.
// Outside main memory a read gives FFh and a write is dropped.
void DMA_ReadGuest(uint32_t count, void* buffer, uint32_t address);
void DMA_WriteGuest(uint32_t count, const void* buffer, uint32_t address);

// Port handlers for both controllers' registers and the page registers.
void DMA_PortWrite(uint32_t port, uint32_t value, unsigned width);
uint32_t DMA_PortRead(uint32_t port, unsigned width);

// Section cpu, not re-runnable: the page map starts as the identity and the module is
// created (the second controller on the VGA machine); the destroy deletes it.
void DMA_SectionInit(Section* section);
void DMA_SectionDestroy(Section* section);

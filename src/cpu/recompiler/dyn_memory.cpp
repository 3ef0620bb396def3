/*
 * Services the guest loads and stores of generated code, trying the TLB's direct host mapping
 * before the page's handler. An access that would run past its page goes to the memory module's
 * split routine before the TLB is consulted, because a TLB entry describes one page only. Checked
 * reads hand their value over through cpu_state.dyn.read_value and use the return value for the
 * fault alone.
 */
#include "cpu/recompiler/dyn_memory.h"

#include <cstring>

#include "cpu/cpu_state.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t Offset(uint32_t address) {
	return address & MEM_PAGE_MASK;
}

// The host address of a fast access, or null when the page goes through its handler.
template <typename T>
T* ReadHost(uint32_t address) {
	uintptr_t base = cpu_state.tlb.read_base[address >> MEM_PAGE_SHIFT];
	// The full address is added, not the page offset, so a stored base is already biased by its
	// page's linear address. Zero is reserved for pages without a direct mapping.
	return base != 0 ? reinterpret_cast<T*>(base + address) : nullptr;
}
template <typename T>
T* WriteHost(uint32_t address) {
	uintptr_t base = cpu_state.tlb.write_base[address >> MEM_PAGE_SHIFT];
	return base != 0 ? reinterpret_cast<T*>(base + address) : nullptr;
}

PageHandler* ReadHandler(uint32_t address) {
	return cpu_state.tlb.read_handler[address >> MEM_PAGE_SHIFT];
}
PageHandler* WriteHandler(uint32_t address) {
	return cpu_state.tlb.write_handler[address >> MEM_PAGE_SHIFT];
}

template <typename T>
bool FastRead(uint32_t address) {
	if (const T* host = ReadHost<const T>(address)) {
		T value;
		// memcpy because a guest address may have any alignment.
		std::memcpy(&value, host, sizeof value);
		cpu_state.dyn.read_value = value;
		return true;
	}
	return false;
}

template <typename T>
bool FastWrite(uint32_t address, uint32_t value) {
	if (T* host = WriteHost<T>(address)) {
		// Narrowing keeps the low part of the register passed in: 0x12345678 written as a word
		// stores 0x5678.
		T v = T(value);
		std::memcpy(host, &v, sizeof v);
		return true;
	}
	return false;
}

// The result of a checked read through a handler or split routine: the value only on success.
bool Deliver(bool fault, uint32_t value) {
	// On a fault read_value keeps its old contents.
	if (!fault) {
		cpu_state.dyn.read_value = value;
	}
	return fault;
}

} // namespace

bool DynCore_ReadByteChecked(uint32_t address) {
	// A byte cannot cross a page, so no offset test is needed.
	if (FastRead<uint8_t>(address)) return false;
	uint32_t value = 0;
	bool fault = ReadHandler(address)->ReadByteChecked(address, &value);
	return Deliver(fault, value);
}

bool DynCore_ReadWordChecked(uint32_t address) {
	uint32_t value = 0;
	// A word at offset 0xFFF has its second byte in the next page.
	if (Offset(address) == 0xFFF) {
		bool fault = MEM_ReadWordChecked(address, &value);
		return Deliver(fault, value);
	}
	if (FastRead<uint16_t>(address)) return false;
	bool fault = ReadHandler(address)->ReadWordChecked(address, &value);
	return Deliver(fault, value);
}

bool DynCore_ReadDwordChecked(uint32_t address) {
	uint32_t value = 0;
	// Offset 0xFFC is the last that fits, covering 0xFFC to 0xFFF; from 0xFFD on the dword
	// crosses.
	if (Offset(address) > 0xFFC) {
		bool fault = MEM_ReadDwordChecked(address, &value);
		return Deliver(fault, value);
	}
	if (FastRead<uint32_t>(address)) return false;
	bool fault = ReadHandler(address)->ReadDwordChecked(address, &value);
	return Deliver(fault, value);
}

bool DynCore_WriteByteChecked(uint32_t address, uint32_t value) {
	if (FastWrite<uint8_t>(address, value)) return false;
	return WriteHandler(address)->WriteByteChecked(address, uint8_t(value));
}

bool DynCore_WriteWordChecked(uint32_t address, uint32_t value) {
	if (Offset(address) == 0xFFF) return MEM_WriteWordChecked(address, value);
	if (FastWrite<uint16_t>(address, value)) return false;
	return WriteHandler(address)->WriteWordChecked(address, uint16_t(value));
}

bool DynCore_WriteDwordChecked(uint32_t address, uint32_t value) {
	if (Offset(address) > 0xFFC) return MEM_WriteDwordChecked(address, value);
	if (FastWrite<uint32_t>(address, value)) return false;
	return WriteHandler(address)->WriteDwordChecked(address, value);
}

// The plain writes return nothing, so the caller gets no fault result to test.
void DynCore_WriteWordPlain(uint32_t address, uint32_t value) {
	if (Offset(address) == 0xFFF) {
		MEM_WriteWordSplit(address, value);
	} else if (!FastWrite<uint16_t>(address, value)) {
		WriteHandler(address)->WriteWord(address, uint16_t(value));
	}
}

void DynCore_WriteDwordPlain(uint32_t address, uint32_t value) {
	if (Offset(address) > 0xFFC) {
		MEM_WriteDwordSplit(address, value);
	} else if (!FastWrite<uint32_t>(address, value)) {
		WriteHandler(address)->WriteDword(address, value);
	}
}

// The I/O port space: every IN and OUT of the guest and of host code goes through six
// tables of plain handler functions (read and write, byte, word and dword). Unclaimed ports
// read all ones and ignore writes; a word or dword access to a port without a handler of
// that width is split into narrower accesses.
#pragma once

#include <cstdint>

// Port numbers 0-FFFFh plus three, so that a word or dword at FFFFh splits inside the tables.
constexpr uint32_t IO_PORT_COUNT = 0x10003;

// Width bits of a handler registration.
enum IO_WidthMask : unsigned {
	IO_WidthByte = 1,
	IO_WidthWord = 2,
	IO_WidthDword = 4,
	IO_WidthAll = 7,
};

// A read handler: (port, width 1, 2 or 4) -> value (only the low bits of the width count).
using IO_ReadFn = uint32_t (*)(uint32_t port, unsigned width);
// A write handler: (port, value, width 1, 2 or 4); the value is masked to the width.
using IO_WriteFn = void (*)(uint32_t port, uint32_t value, unsigned width);

// The defaults, in every entry at start and after a handler is cleared.
uint32_t IO_DefaultRead(uint32_t port, unsigned width);
void IO_DefaultWrite(uint32_t port, uint32_t value, unsigned width);

// Handler registration without a handle object; later registrations replace earlier ones
// and clearing restores the defaults. Ranges must stay inside the port space (a fatal
// error otherwise).
void IO_SetReadHandlers(uint32_t port, IO_ReadFn handler, unsigned width_mask, uint32_t range = 1);
void IO_SetWriteHandlers(uint32_t port, IO_WriteFn handler, unsigned width_mask,
                         uint32_t range = 1);
void IO_ClearReadHandlers(uint32_t port, unsigned width_mask, uint32_t range = 1);
void IO_ClearWriteHandlers(uint32_t port, unsigned width_mask, uint32_t range = 1);

// A module-owned registration of one handler for a port range. Uninstall (also run by the
// destructor) gives back only the entries that still hold this handle's handler, so a
// module that took over the same ports keeps them; the handle can then be installed again.
template <typename Fn>
class IO_PortHandle {
public:
	IO_PortHandle() = default;
	~IO_PortHandle() { Uninstall(); }
	IO_PortHandle(const IO_PortHandle&) = delete;
	IO_PortHandle& operator=(const IO_PortHandle&) = delete;

	// Installing a handle that is installed is a fatal error (a caller bug).
	void Install(uint32_t first_port, Fn handler_fn, unsigned mask, uint32_t count = 1);
	void Uninstall();

	bool installed = false;
	uint32_t port = 0;
	unsigned width_mask = 0;
	uint32_t range = 0;
	Fn handler = nullptr;
};

using IO_ReadHandle = IO_PortHandle<IO_ReadFn>;
using IO_WriteHandle = IO_PortHandle<IO_WriteFn>;
extern template class IO_PortHandle<IO_ReadFn>;
extern template class IO_PortHandle<IO_WriteFn>;

// Port accesses as the guest makes them (the cores' IN, OUT, INS, OUTS) and as host code
// makes them. The port is taken modulo 10000h. In virtual-8086 mode an access the task's I/O
// bitmap denies goes to the guest's V86 monitor: its #GP handler sees the IN or OUT of the
// port-I/O callback stub (AL, AX or EAX and DX loaded), emulates it and returns through the
// stub's RETF; the access ends when the guest is back where it was, with EAX and DX as
// before (a read gives what the monitor left in AL, AX or EAX). The cores test the bitmap
// themselves first, so the guest's own instructions fault where they stand. Trapped accesses
// nest up to 16 deep; one more shuts the CPU down and has no effect (reads give all ones), as
// does any trap after shutdown.
void IO_OutB(uint32_t port, uint32_t value);
void IO_OutW(uint32_t port, uint32_t value);
void IO_OutD(uint32_t port, uint32_t value);
uint32_t IO_InB(uint32_t port);
uint32_t IO_InW(uint32_t port);
uint32_t IO_InD(uint32_t port);

// The decoder of a trapped access's nested run: one full-core instruction per call, -1 once
// the guest is back at the access, a callback number for the loop to serve.
int IO_FaultCoreCheck();
// Trapped accesses open now.
uint32_t IO_FaultDepth();

// Puts the defaults into every entry of the six tables and forgets open trapped accesses
// (done at program start too, so the port space works before the IO module exists).
void IO_Init();

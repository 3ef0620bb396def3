#include "platform/io_ports.h"

#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "cpu/nested_run.h"
#include "frame/module.h"
#include "frame/sections.h"
#include "frame/support.h"
#include "platform/callback.h"

namespace {

enum Width { BYTE = 0, WORD = 1, DWORD = 2, WIDTHS = 3 };

IO_ReadFn read_table[WIDTHS][IO_PORT_COUNT];
IO_WriteFn write_table[WIDTHS][IO_PORT_COUNT];

// Where each open port trap returns to: the guest's CS selector and EIP at the access.
struct FaultReturn {
	uint32_t cs;
	uint32_t eip;
};
FaultReturn fault_queue[CPU_NESTED_RUN_LIMIT];
uint32_t fault_depth = 0;

uint32_t BlockedRead(uint32_t, unsigned width)
{
	return width == 1 ? 0xffu : width == 2 ? 0xffffu : 0xffffffffu;
}

void IgnoreWrite(uint32_t, uint32_t, unsigned) {}

void CheckRange(const char* what, uint32_t port, uint32_t range)
{
	if (port > IO_PORT_COUNT || range > IO_PORT_COUNT - port)
		FatalError("%s: ports %x-%x outside the port space", what, port, port + range);
}

template <typename Fn, typename Visit>
void ForEachEntry(Fn (&table)[WIDTHS][IO_PORT_COUNT], uint32_t port, unsigned width_mask,
                  uint32_t range, Visit visit)
{
	for (unsigned width = 0; width < WIDTHS; ++width) {
		if ((width_mask & (1u << width)) == 0)
			continue;
		for (uint32_t i = 0; i < range; ++i)
			visit(table[width][port + i]);
	}
}

// Fills the tables before main runs, so that ports answer even without the IO module.
struct DefaultTables {
	DefaultTables() { IO_Init(); }
} default_tables;

} // namespace

void IO_Init()
{
	fault_depth = 0;
	for (unsigned width = 0; width < WIDTHS; ++width)
		for (uint32_t port = 0; port < IO_PORT_COUNT; ++port) {
			read_table[width][port] = IO_DefaultRead;
			write_table[width][port] = IO_DefaultWrite;
		}
}

uint32_t IO_DefaultRead(uint32_t port, unsigned width)
{
	switch (width) {
	case 1:
		// Nothing claimed the port: later reads go straight to all ones.
		read_table[BYTE][port] = BlockedRead;
		return 0xff;
	case 2: {
		const uint32_t high = read_table[BYTE][port + 1](port + 1, 1) & 0xff;
		const uint32_t low = read_table[BYTE][port](port, 1) & 0xff;
		return (high << 8) | low;
	}
	default: {
		const uint32_t high = read_table[WORD][port + 2](port + 2, 2) & 0xffff;
		const uint32_t low = read_table[WORD][port](port, 2) & 0xffff;
		return (high << 16) | low;
	}
	}
}

void IO_DefaultWrite(uint32_t port, uint32_t value, unsigned width)
{
	switch (width) {
	case 1:
		write_table[BYTE][port] = IgnoreWrite;
		return;
	case 2:
		write_table[BYTE][port](port, value & 0xff, 1);
		write_table[BYTE][port + 1](port + 1, (value >> 8) & 0xff, 1);
		return;
	default:
		write_table[WORD][port](port, value & 0xffff, 2);
		write_table[WORD][port + 2](port + 2, value >> 16, 2);
		return;
	}
}

void IO_SetReadHandlers(uint32_t port, IO_ReadFn handler, unsigned width_mask, uint32_t range)
{
	CheckRange("IO_SetReadHandlers", port, range);
	ForEachEntry(read_table, port, width_mask, range, [&](IO_ReadFn& entry) { entry = handler; });
}

void IO_SetWriteHandlers(uint32_t port, IO_WriteFn handler, unsigned width_mask, uint32_t range)
{
	CheckRange("IO_SetWriteHandlers", port, range);
	ForEachEntry(write_table, port, width_mask, range,
	             [&](IO_WriteFn& entry) { entry = handler; });
}

void IO_ClearReadHandlers(uint32_t port, unsigned width_mask, uint32_t range)
{
	IO_SetReadHandlers(port, IO_DefaultRead, width_mask, range);
}

void IO_ClearWriteHandlers(uint32_t port, unsigned width_mask, uint32_t range)
{
	IO_SetWriteHandlers(port, IO_DefaultWrite, width_mask, range);
}

namespace {

// What a handle needs to know of its kind of table.
IO_ReadFn (&TableOf(IO_ReadFn))[WIDTHS][IO_PORT_COUNT]
{
	return read_table;
}

IO_WriteFn (&TableOf(IO_WriteFn))[WIDTHS][IO_PORT_COUNT]
{
	return write_table;
}

IO_ReadFn DefaultOf(IO_ReadFn)
{
	return IO_DefaultRead;
}

IO_WriteFn DefaultOf(IO_WriteFn)
{
	return IO_DefaultWrite;
}

const char* KindOf(IO_ReadFn)
{
	return "read";
}

const char* KindOf(IO_WriteFn)
{
	return "write";
}

} // namespace

template <typename Fn>
void IO_PortHandle<Fn>::Install(uint32_t first_port, Fn handler_fn, unsigned mask, uint32_t count)
{
	if (installed)
		FatalError("IO_%sHandler allready installed port %x", KindOf(handler_fn), first_port);
	CheckRange("IO handle", first_port, count);
	installed = true;
	port = first_port;
	handler = handler_fn;
	width_mask = mask;
	range = count;
	ForEachEntry(TableOf(handler), port, width_mask, range, [&](Fn& entry) { entry = handler; });
}

template <typename Fn>
void IO_PortHandle<Fn>::Uninstall()
{
	if (!installed)
		return;
	installed = false;
	ForEachEntry(TableOf(handler), port, width_mask, range, [&](Fn& entry) {
		if (entry == handler)
			entry = DefaultOf(handler);
	});
}

template class IO_PortHandle<IO_ReadFn>;
template class IO_PortHandle<IO_WriteFn>;

// ---- The virtual-8086 port trap ----------------------------------------------------------
//
// Host code (BIOS, video BIOS, drivers) called from a V86 program may touch a port the task's
// I/O bitmap denies. The access is then made by the guest itself: the general-protection
// fault is raised on the matching IN or OUT of the port-I/O callback stub, with a far return
// to where the guest was, so that its V86 monitor emulates the instruction; a nested run
// lasts until the stub's RETF is back at that CS:EIP.

namespace {

// Offsets of the instructions in the port-I/O stub (each followed by RETF).
constexpr uint16_t kStubIn[WIDTHS] = {0, 2, 4};
constexpr uint16_t kStubOut[WIDTHS] = {8, 10, 12};

constexpr uint32_t kWidthMask[WIDTHS] = {0xffu, 0xffffu, 0xffffffffu};

inline bool TrapTaken(uint32_t port, unsigned width)
{
	return (reg_flags & FLAG_VM) != 0 && CPU_CheckIOPermission(port, width);
}

// Runs the stub instruction at `offset` under the guest's monitor. False when the CPU shut
// down instead (then the access has no effect).
bool RunTrapped(uint16_t offset)
{
	if (!CPU_NestedRunMayOpen(fault_depth, "IO: trapped port access"))
		return false;
	const CPU_NestedContext saved = CPU_NestedRunOpen(IO_FaultCoreCheck);
	fault_queue[fault_depth++] = {SegValue(SEG_CS), reg_eip};
	CPU_PushWord(SegValue(SEG_CS));
	CPU_PushWord(reg_eip & 0xffff);
	SegSetReal(SEG_CS, CALLBACK_Segment);
	reg_eip = CALLBACK_PortIoNumber * CALLBACK_SlotSize + offset;
	FLAGS_Fill();
	// The #GP the bitmap check of TrapTaken left pending, now on the stub's instruction.
	CPU_RaiseException(CPU_Sys.exception.number, CPU_Sys.exception.error);
	CPU_NestedRunLoop();
	--fault_depth;
	CPU_NestedRunClose(saved);
	return !CPU_NestedInShutdown();
}

void TrapWrite(uint32_t port, uint32_t value, Width width)
{
	const uint32_t eax = reg_eax;
	const uint16_t dx = reg_dx;
	reg_eax = (eax & ~kWidthMask[width]) | value;
	reg_dx = uint16_t(port);
	RunTrapped(kStubOut[width]);
	reg_eax = eax;
	reg_dx = dx;
}

// The value is what the monitor left in AL, AX or EAX (all ones after a shutdown). EAX is
// put back too: the guest called a host service, not an IN, and keeps its registers.
uint32_t TrapRead(uint32_t port, Width width)
{
	const uint32_t eax = reg_eax;
	const uint16_t dx = reg_dx;
	reg_dx = uint16_t(port);
	const uint32_t value = RunTrapped(kStubIn[width]) ? reg_eax : 0xffffffffu;
	reg_eax = eax;
	reg_dx = dx;
	return value & kWidthMask[width];
}

} // namespace

int IO_FaultCoreCheck()
{
	const int result = CPU_NestedRunStep(IO_FaultCoreCheck, "Got a tarvik close machine in IO-fault core?");
	if (result != 0)
		return result;
	if (fault_depth == 0)
		FatalError("IO-faul Core without IO-faul");
	const FaultReturn& top = fault_queue[fault_depth - 1];
	return SegValue(SEG_CS) == top.cs && reg_eip == top.eip ? -1 : 0;
}

uint32_t IO_FaultDepth()
{
	return fault_depth;
}

// ---- The six access functions --------------------------------------------------------------

void IO_OutB(uint32_t port, uint32_t value)
{
	port &= 0xffff;
	if (TrapTaken(port, 1))
		return TrapWrite(port, value & 0xff, BYTE);
	write_table[BYTE][port](port, value & 0xff, 1);
}

void IO_OutW(uint32_t port, uint32_t value)
{
	port &= 0xffff;
	if (TrapTaken(port, 2))
		return TrapWrite(port, value & 0xffff, WORD);
	write_table[WORD][port](port, value & 0xffff, 2);
}

void IO_OutD(uint32_t port, uint32_t value)
{
	port &= 0xffff;
	if (TrapTaken(port, 4))
		return TrapWrite(port, value, DWORD);
	write_table[DWORD][port](port, value, 4);
}

uint32_t IO_InB(uint32_t port)
{
	port &= 0xffff;
	if (TrapTaken(port, 1))
		return TrapRead(port, BYTE);
	return read_table[BYTE][port](port, 1) & 0xff;
}

uint32_t IO_InW(uint32_t port)
{
	port &= 0xffff;
	if (TrapTaken(port, 2))
		return TrapRead(port, WORD);
	return read_table[WORD][port](port, 2) & 0xffff;
}

uint32_t IO_InD(uint32_t port)
{
	port &= 0xffff;
	if (TrapTaken(port, 4))
		return TrapRead(port, DWORD);
	return read_table[DWORD][port](port, 4);
}

namespace {

// The port space as a module: created with every entry at its default, and reset to the
// defaults when it goes.
class IO final : public Module_base {
public:
	explicit IO(Section* configured_from) : Module_base(configured_from) { IO_Init(); }
	~IO() override { IO_Init(); }
};

IO* io_module = nullptr;

} // namespace

void IO_SectionInit(Section* section)
{
	delete io_module;
	io_module = new IO(section);
	section->AddDestroyHandler(IO_SectionDestroy, false);
}

void IO_SectionDestroy(Section*)
{
	delete io_module;
	io_module = nullptr;
}

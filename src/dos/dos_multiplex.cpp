#include "dos/dos_multiplex.h"

#include <algorithm>
#include <vector>

#include "cpu/cpu_state.h"
#include "dos/dos_tables.h"
#include "platform/callback.h"
#include "platform/memory.h"

namespace {

std::vector<DOS_MultiplexHandler> handlers; // front: asked first
CallbackHandle int2f, int2a;
uint16_t file_entry_segment = 0;           // AX=1216h: a zeroed file-table entry

constexpr uint32_t FileEntryBytes = 0x3B;

// Taken from the table area on first use, so the fixed layout of the area stays as it is.
uint16_t FileEntrySegment()
{
	if (file_entry_segment == 0) {
		file_entry_segment = DOS_AllocTableMemory(uint16_t((FileEntryBytes + 15) / 16));
		for (uint32_t i = 0; i < FileEntryBytes; ++i) MEM_WriteByte((uint32_t(file_entry_segment) << 4) + i, 0);
	}
	return file_entry_segment;
}

// AX=1607h with BX=0015h: the virtual device calls a DOS extender asks under Windows.
bool WindowsDeviceCall()
{
	switch (reg_cx) {
	case 0x0000:
		reg_dx = 0x0050;
		SegSetReal(SEG_ES, 0x0050);
		reg_cx = 0x0001;
		reg_bx = 0x0060;
		return true;
	case 0x0001:
		reg_ax = 0xB97C;
		reg_dx = 0xA2AB;
		reg_bx = reg_dl & 0x16;
		return true;
	case 0x0003:
		if (reg_dx == 1) {
			reg_ax = 0xB97C;
			reg_dx = 0xA2AB;
			reg_cx = 0x000E;
		}
		return true;
	case 0x0004: reg_dx = 0; return true;
	case 0x0005:
		reg_ax = 0;
		reg_dx = 0;
		return true;
	default: return false;
	}
}

} // namespace

void DOS_RegisterMultiplex(DOS_MultiplexHandler handler) { handlers.insert(handlers.begin(), handler); }

void DOS_UnregisterMultiplex(DOS_MultiplexHandler handler)
{
	const auto found = std::find(handlers.begin(), handlers.end(), handler);
	if (found != handlers.end()) handlers.erase(found);
}

uint32_t DOS_Int2fHandler()
{
	// A handler may change the list; ask a copy so no iterator goes stale.
	const std::vector<DOS_MultiplexHandler> asked = handlers;
	for (DOS_MultiplexHandler handler : asked)
		if (handler()) break;
	return 0;
}

uint32_t DOS_Int2aHandler() { return 0; }

bool DOS_BuiltinMultiplex()
{
	switch (reg_ax) {
	case 0x1216:
		// Programs read the entry at ES:DI, so it points at a zeroed one in the table area.
		CALLBACK_SetStackCF(reg_bx > 0x7F);
		SegSetReal(SEG_ES, FileEntrySegment());
		reg_di = 0;
		return true;
	case 0x1607:
		if (reg_bx == 0x0015) return WindowsDeviceCall();
		return reg_bx == 0x0018;
	case 0x1680: reg_al = 0; return true;
	case 0x1689:
	case 0x168F: return true;
	case 0x4A01:
	case 0x4A02:
		SegSetReal(SEG_ES, 0xFFFF);
		reg_di = 0xFFFF;
		reg_bx = 0;
		return true;
	default: return false;
	}
}

// The built-in handler is asked last; handlers of drivers started before the kernel stay.
void DOS_InitMultiplex()
{
	DOS_ShutdownMultiplex();
	int2f.Install(DOS_Int2fHandler, CB_IRET, "DOS Int 2f");
	int2f.HookVector(0x2F);
	handlers.push_back(DOS_BuiltinMultiplex);
	int2a.Install(DOS_Int2aHandler, CB_IRET, "DOS Int 2a");
	int2a.HookVector(0x2A);
}

// Drivers remove their own handlers when they are destroyed.
void DOS_ShutdownMultiplex()
{
	handlers.erase(std::remove(handlers.begin(), handlers.end(), DOS_BuiltinMultiplex), handlers.end());
	file_entry_segment = 0;
	int2f.Uninstall();
	int2a.Uninstall();
}

/*
 * Measures free memory by really allocating it, then giving it back. The allocation strategy and
 * the upper memory link are guest-wide state, so both are saved first and restored before the XMS
 * and EMS queries. Those queries go through the guest's registers, which are restored when Main
 * ends.
 */
#include "shell/program_mem.h"

#include <algorithm>
#include <vector>

#include "cpu/cpu_state.h"
#include "dos/dos_files.h"
#include "dos/dos_memory.h"
#include "dos/dos_tables.h"
#include "frame/messages.h"
#include "frame/tarvik_section.h"
#include "platform/callback.h"

namespace {

constexpr uint16_t NoUmbChain = 0xFFFF;

int ParagraphsToKb(uint32_t paragraphs) { return int(paragraphs * 16 / 1024); }

// The largest free block for the current strategy and link state, in paragraphs.
uint16_t LargestFree()
{
	// Asking for FFFFh paragraphs is meant to fail; the failed call leaves the largest available
	// size in `size`.
	uint16_t segment = 0, size = 0xFFFF;
	if (DOS_AllocateBlock(segment, size)) { // a whole 1 MB block cannot be free; undo anyway
		DOS_FreeBlock(segment);
		return 0xFFFF;
	}
	return size;
}

// A PCjr whose video memory sits in the bottom 128 KB shows the block above it as free.
bool PcjrFreeAbove128K()
{
	if (MachineKind != MACHINE_Pcjr)
		return false;
	// Segment 2000h is the 128 KB mark. A free last block (type 5Ah) of 7FFEh paragraphs is 524256
	// bytes, which rounds down to the 511 KB reported by Main.
	const DOS_MemBlock mcb(0x2000);
	return mcb.Type() == 0x5A && mcb.Owner() == 0 && mcb.Size() == 0x7FFE;
}

// The guest registers MEM uses for its driver calls, put back afterwards.
struct SavedRegisters {
	uint32_t eax = reg_eax, ebx = reg_ebx, ecx = reg_ecx, edx = reg_edx;
	uint16_t es = uint16_t(SegValue(SEG_ES));
	~SavedRegisters()
	{
		reg_eax = eax;
		reg_ebx = ebx;
		reg_ecx = ecx;
		reg_edx = edx;
		SegSetReal(SEG_ES, es);
	}
};

} // namespace

void MEM::Main()
{
	Print("\n");
	const DOS_SysVars sys;
	const uint8_t saved_link = sys.GetUmbLinked();
	const bool umb_chain = sys.GetUmbChainStart() != NoUmbChain;
	const uint16_t saved_strategy = DOS_GetAllocStrategy();
	// Unlinking upper memory keeps it out of the conventional figure.
	if (umb_chain) {
		if (saved_link & 1)
			DOS_LinkUmbs(0);
		DOS_SetAllocStrategy(DOS_FirstFit);
	}

	const int conventional = PcjrFreeAbove128K() ? 511 : ParagraphsToKb(LargestFree());
	PrintMessage("PROGRAM_MEM_CONVEN", conventional);

	if (umb_chain) {
		DOS_LinkUmbs(1);
		DOS_SetAllocStrategy(DOS_StrategyUmbOnly);
		uint32_t total = 0;
		uint16_t largest = 0;
		std::vector<uint16_t> taken;
		// Each round takes the largest block left. All stay allocated until the loop ends, since
		// freeing one early would make it be counted again.
		for (uint16_t size = LargestFree(); size != 0; size = LargestFree()) {
			uint16_t segment = 0;
			if (!DOS_AllocateBlock(segment, size))
				break;
			total += size;
			largest = std::max(largest, size);
			taken.push_back(segment);
		}
		for (uint16_t segment : taken)
			DOS_FreeBlock(segment);
		if ((DOS_SysVars().GetUmbLinked() & 1) != (saved_link & 1))
			DOS_LinkUmbs(saved_link & 1);
		DOS_SetAllocStrategy(saved_strategy);
		if (!taken.empty())
			PrintMessage("PROGRAM_MEM_UPPER", ParagraphsToKb(total), int(taken.size()),
			             ParagraphsToKb(largest));
	}

	const SavedRegisters saved;
	// AL = 80h reports an XMS driver, and function 4310h returns its entry point in ES:BX.
	reg_ax = 0x4300;
	CALLBACK_CallRealInt(0x2F);
	if (reg_al == 0x80) {
		reg_ax = 0x4310;
		CALLBACK_CallRealInt(0x2F);
		const uint16_t segment = uint16_t(SegValue(SEG_ES)), offset = reg_bx;
		reg_ah = 0x08;
		// BL carries the driver's error code, so it is cleared before the call and tested after
		// it.
		reg_bl = 0;
		CALLBACK_CallRealFar(segment, offset);
		if (reg_bl == 0)
			PrintMessage("PROGRAM_MEM_EXTEND", int(reg_dx));
	}

	uint16_t handle = 0;
	// Opening the EMS device name shows that a driver is there before INT 67h is called.
	if (DOS_OpenHandle("EMMXXXX0", 0, handle)) {
		DOS_CloseHandle(handle);
		reg_ah = 0x42;
		CALLBACK_CallRealInt(0x67);
		// BX counts free pages of 16 KB: 64 pages print as 1024.
		if (reg_ah == 0)
			PrintMessage("PROGRAM_MEM_EXPAND", int(reg_bx) * 16);
	}
}

void MEM_Factory(Program** make) { *make = new MEM; }

void MEM_DefineMessages()
{
	MSG_Define("PROGRAM_MEM_CONVEN", "%10d Kb free conventional memory\n");
	MSG_Define("PROGRAM_MEM_EXTEND", "%10d Kb free extended memory\n");
	MSG_Define("PROGRAM_MEM_EXPAND", "%10d Kb free expanded memory\n");
	MSG_Define("PROGRAM_MEM_UPPER", "%10d Kb free upper memory in %d blocks (largest UMB %d Kb)\n");
}

/*
 * Keeps DOS memory as a chain of control blocks in guest memory, each one paragraph ahead of the
 * data it describes. Allocation and resizing first merge free neighbours, then split or extend
 * blocks by rewriting their headers. The upper chain has its own start and is reached from the
 * conventional one only while the last conventional block is marked M instead of Z. DOS_InitMemory
 * must lay out the conventional chain before anything walks it, and DOS_CreateUmbChain needs that
 * chain to find where upper memory begins.
 */
#include "dos/dos_memory.h"

#include <cstring>

#include "dos/dos.h"
#include "dos/dos_tables.h"
#include "frame/support.h"
#include "frame/tarvik_section.h"
#include "platform/callback.h"

namespace {

CallbackHandle default_int;
bool corruption_logged = false;

uint32_t DefaultIntHandler() { return 0; }

bool ValidType(uint8_t type) { return type == DOS_McbMiddle || type == DOS_McbLast; }

// Fails the walk with error 7.
bool Destroyed()
{
	DOS_SetErrorCode(DOSERR_McbDestroyed);
	return false;
}

// The MCB after `mcb`, when the chain is sound there: segments only grow and stay below
// 10000h, so every walk ends.
bool NextMcb(const DOS_MemBlock& mcb, uint16_t& next)
{
	// Held in 32 bits so that a successor past FFFFh is seen instead of wrapping to a low segment,
	// which could make a walk circle.
	const uint32_t segment = mcb.NextSegment();
	if (segment > 0xFFFF) return false;
	next = uint16_t(segment);
	return ValidType(DOS_MemBlock(next).Type());
}

// Walks with no error return log the first corruption they meet, once per run.
void LogCorruption(const char* walk)
{
	if (corruption_logged) return;
	corruption_logged = true;
	LOG_Message("DOS: memory control block chain destroyed (%s)", walk);
}

// Sizes are in paragraphs and leave out the header, so the next header lies at segment + size + 1.
// The name field is not written; callers that want one set it afterwards.
void WriteMcb(uint16_t segment, uint8_t type, uint16_t owner, uint16_t size)
{
	const DOS_MemBlock mcb(segment);
	mcb.SetType(type);
	mcb.SetOwner(owner);
	mcb.SetSize(size);
}

void WriteSystemName(uint16_t segment) { DOS_MemBlock(segment).SetName("SC      "); }

void CurrentPspName(char name[8])
{
	const uint16_t psp = DOS_GetCurrentPSP();
	// The program's own control block sits one paragraph below its PSP. Its name is eight raw
	// bytes with no terminator added, so it must not be used as a C string.
	const DOS_MemBlock owner_mcb(uint16_t(psp - 1));
	for (uint32_t i = 0; i < 8; ++i) name[i] = char(owner_mcb.Byte(0x08 + i));
}

// First and best fit take the front of a block; the rest stays free behind it.
uint16_t SplitAtStart(uint16_t mcb_segment, uint16_t request, const char name[8])
{
	// Needs a block of at least `request` paragraphs. Taking 40h from a block of 100h at 1000h
	// puts the free header at 1041h with size BFh: 40h + 1 + BFh = 100h.
	const DOS_MemBlock mcb(mcb_segment);
	const uint16_t size = mcb.Size();
	if (size > request) {
		// The rest inherits the block's type before that is set to M; in the other order the end
		// mark of the chain would be lost.
		WriteMcb(uint16_t(mcb_segment + request + 1), mcb.Type(), DOS_McbFree, uint16_t(size - request - 1));
		mcb.SetType(DOS_McbMiddle);
	}
	mcb.SetSize(request);
	mcb.SetOwner(DOS_GetCurrentPSP());
	mcb.SetName(name);
	return uint16_t(mcb_segment + 1);
}

// Last fit takes the end of a block.
uint16_t SplitAtEnd(uint16_t mcb_segment, uint16_t request, const char name[8])
{
	const DOS_MemBlock mcb(mcb_segment);
	const uint16_t size = mcb.Size();
	if (size == request) {
		mcb.SetOwner(DOS_GetCurrentPSP());
		mcb.SetName(name);
		return uint16_t(mcb_segment + 1);
	}
	// With a block of 100h at 1000h and a request of 40h, the new header goes to 10C0h. The front
	// keeps BFh paragraphs, and 1000h + BFh + 1 leads to the new header again.
	const uint16_t taken = uint16_t(mcb_segment + size - request);
	WriteMcb(taken, mcb.Type(), DOS_GetCurrentPSP(), request);
	DOS_MemBlock(taken).SetName(name);
	mcb.SetType(DOS_McbMiddle);
	mcb.SetSize(uint16_t(size - request - 1));
	return uint16_t(taken + 1);
}

// The segment right after the last block of the conventional chain (9FFFh normally).
uint16_t ConventionalEnd()
{
	// The walk also stops at 9FFFh when the chains are linked, and a damaged chain falls back to
	// that segment.
	uint16_t segment = DOS_KernelState.first_mcb;
	for (;;) {
		const DOS_MemBlock mcb(segment);
		if (!ValidType(mcb.Type())) return DOS_UmbChainSegment;
		if (mcb.Type() == DOS_McbLast || mcb.NextSegment() >= DOS_UmbChainSegment)
			return mcb.NextSegment() > 0xFFFF ? DOS_UmbChainSegment : uint16_t(mcb.NextSegment());
		uint16_t next;
		if (!NextMcb(mcb, next)) return DOS_UmbChainSegment;
		segment = next;
	}
}

bool UmbsPresent() { return DOS_SysVars().GetUmbChainStart() == DOS_UmbChainSegment; }

// Marks every block of the chain from `start` owned by `psp` free; false on corruption.
bool FreeOwnedFrom(uint16_t start, uint16_t psp)
{
	uint16_t segment = start;
	for (;;) {
		const DOS_MemBlock mcb(segment);
		if (!ValidType(mcb.Type())) return false;
		if (mcb.Owner() == psp) mcb.SetOwner(DOS_McbFree);
		if (mcb.Type() == DOS_McbLast) {
			// PCjr: EXEC marks a program block ending at the video memory as the chain's end.
			const DOS_MemBlock video(0x17FF);
			if (MachineKind == MACHINE_Pcjr && mcb.NextSegment() == 0x17FF && video.Type() == DOS_McbMiddle &&
			    video.Owner() == DOS_McbSystem) {
				// Turning the end mark back into M lets the walk go on into the blocks behind the
				// video memory, which would otherwise keep their owner.
				mcb.SetType(DOS_McbMiddle);
			} else {
				return true;
			}
		}
		uint16_t next;
		if (!NextMcb(mcb, next)) return false;
		segment = next;
	}
}

} // namespace

bool DOS_MergeFreeBlocks()
{
	// Starts at the first conventional block and ends at the first Z, so upper blocks are merged
	// only while they are linked.
	uint16_t segment = DOS_KernelState.first_mcb;
	for (;;) {
		const DOS_MemBlock mcb(segment);
		if (!ValidType(mcb.Type())) return Destroyed();
		if (mcb.Type() == DOS_McbLast) return true;
		uint16_t next_segment;
		if (!NextMcb(mcb, next_segment)) return Destroyed();
		const DOS_MemBlock next(next_segment);
		if (mcb.Owner() == DOS_McbFree && next.Owner() == DOS_McbFree) {
			// The swallowed header becomes usable too: free blocks of 4h and 10h paragraphs join
			// into 15h.
			const uint32_t joined = uint32_t(mcb.Size()) + next.Size() + 1;
			if (uint32_t(segment) + joined + 1 > 0x10000) return Destroyed();
			mcb.SetSize(uint16_t(joined));
			mcb.SetType(next.Type());
			// Stays on the enlarged block, so a run of three or more free blocks collapses into
			// one.
			continue;
		}
		segment = next_segment;
	}
}

bool DOS_AllocateBlock(uint16_t& segment, uint16_t& size)
{
	// Without the merge, adjacent free blocks would be measured one by one and a request they
	// could hold together would fail.
	if (!DOS_MergeFreeBlocks()) return false;
	const uint16_t request = size;
	uint16_t strategy = DOS_KernelState.alloc_strategy;
	const bool umbs = UmbsPresent();
	const uint16_t fit = strategy & 0x3F;
	// Either upper memory bit starts the search at the upper chain, but without upper memory both
	// bits are ignored.
	uint16_t mcb_segment = (umbs && (strategy & (DOS_StrategyUmbOnly | DOS_StrategyUmbFirst))) ? DOS_UmbChainSegment
	                                                                                          : DOS_KernelState.first_mcb;
	char name[8];
	CurrentPspName(name);
	uint16_t largest_small = 0;
	uint16_t candidate = 0;
	uint16_t candidate_size = 0;
	for (;;) {
		const DOS_MemBlock mcb(mcb_segment);
		if (!ValidType(mcb.Type())) return Destroyed();
		if (mcb.Owner() == DOS_McbFree) {
			const uint16_t block = mcb.Size();
			if (block < request) {
				if (block > largest_small) largest_small = block;
			} else if (block == request && fit != DOS_LastFit) {
				mcb.SetOwner(DOS_GetCurrentPSP());
				segment = uint16_t(mcb_segment + 1);
				return true;
			} else if (fit == DOS_FirstFit) {
				segment = SplitAtStart(mcb_segment, request, name);
				return true;
			} else if (fit == DOS_BestFit) {
				// The strict comparison keeps the lowest of equally large blocks. Segment 0 stands
				// for no candidate yet.
				if (candidate == 0 || block < candidate_size) {
					candidate = mcb_segment;
					candidate_size = block;
				}
			} else {
				// Last fit overwrites its candidate with each block that fits, so the one met last
				// wins.
				candidate = mcb_segment;
				candidate_size = block;
			}
		}
		if (mcb.Type() == DOS_McbLast) {
			if ((strategy & DOS_StrategyUmbFirst) && umbs) {
				// Clearing the bits in this local copy lets the search restart in conventional
				// memory just once. The strategy the program set stays as it was.
				strategy &= uint16_t(~(DOS_StrategyUmbOnly | DOS_StrategyUmbFirst));
				mcb_segment = DOS_KernelState.first_mcb;
				continue;
			}
			break;
		}
		uint16_t next;
		if (!NextMcb(mcb, next)) return Destroyed();
		mcb_segment = next;
	}
	if (candidate == 0) {
		// Nothing fitted, so the largest block that was too small is the largest free one seen. A
		// program can ask for FFFFh paragraphs to learn this number.
		size = largest_small;
		DOS_SetErrorCode(DOSERR_InsufficientMemory);
		return false;
	}
	segment = fit == DOS_BestFit ? SplitAtStart(candidate, request, name) : SplitAtEnd(candidate, request, name);
	return true;
}

bool DOS_ResizeBlock(uint16_t segment, uint16_t& size)
{
	const uint16_t mcb_segment = uint16_t(segment - 1);
	const DOS_MemBlock mcb(mcb_segment);
	if (!ValidType(mcb.Type())) return Destroyed();
	// Joins free neighbours first, so that looking at one following block is enough to see how far
	// this one can grow in the merged chain.
	if (!DOS_MergeFreeBlocks()) return false;
	const uint16_t request = size;
	const uint16_t current = mcb.Size();
	const uint16_t psp = DOS_GetCurrentPSP();
	if (request < current) {
		// Shrinking 100h paragraphs at 1001h to 40h puts a free header at 1041h with size BFh. It
		// inherits the old type, so it must be written before the block becomes M.
		WriteMcb(uint16_t(segment + request), mcb.Type(), DOS_McbFree, uint16_t(current - request - 1));
		mcb.SetType(DOS_McbMiddle);
		mcb.SetSize(request);
		mcb.SetOwner(psp);
		return true;
	}
	if (request == current) return true;

	uint32_t available = current;
	uint8_t type = mcb.Type();
	if (type != DOS_McbLast) {
		uint16_t next_segment;
		if (!NextMcb(mcb, next_segment)) return Destroyed();
		const DOS_MemBlock next(next_segment);
		if (next.Owner() == DOS_McbFree) {
			// Growing over a free neighbour gains its header as well: 100h next to 40h gives 141h.
			available = uint32_t(current) + next.Size() + 1;
			if (uint32_t(segment) + available > 0x10000) return Destroyed();
			type = next.Type();
		}
	}
	if (request < available) {
		WriteMcb(uint16_t(segment + request), type, DOS_McbFree, uint16_t(available - request - 1));
		mcb.SetType(DOS_McbMiddle);
		mcb.SetSize(request);
		mcb.SetOwner(psp);
		return true;
	}
	// Reached when the request takes all there is or more. A request that is too large still
	// fails, but the block keeps the whole space: asking for 200h where 141h are available leaves
	// a block of 141h and returns that size with the error.
	mcb.SetType(type);
	mcb.SetSize(uint16_t(available));
	mcb.SetOwner(psp);
	if (request == available) return true;
	size = uint16_t(available);
	DOS_SetErrorCode(DOSERR_InsufficientMemory);
	return false;
}

bool DOS_FreeBlock(uint16_t segment)
{
	const DOS_MemBlock mcb(uint16_t(segment - 1));
	// The lower bound comes first and also catches segment 0, whose header segment wraps to FFFFh.
	if (segment < DOS_FirstMcb + 1 || !ValidType(mcb.Type())) {
		DOS_SetErrorCode(DOSERR_InvalidBlock);
		return false;
	}
	mcb.SetOwner(DOS_McbFree);
	return DOS_MergeFreeBlocks();
}

void DOS_FreeProcessBlocks(uint16_t psp)
{
	if (!FreeOwnedFrom(DOS_KernelState.first_mcb, psp)) LogCorruption("freeing a process");
	// An unlinked upper chain is not reached from below, so it gets its own walk. When linked,
	// this second pass finds nothing left to free.
	if (UmbsPresent() && !FreeOwnedFrom(DOS_UmbChainSegment, psp)) LogCorruption("freeing a process");
	if (!DOS_MergeFreeBlocks()) LogCorruption("merging");
}

uint16_t DOS_GetAllocStrategy() { return DOS_KernelState.alloc_strategy; }

bool DOS_SetAllocStrategy(uint16_t strategy)
{
	// Checks the fit in the low six bits alone. A refused value leaves the old strategy in force,
	// and no error code is recorded here.
	if ((strategy & 0x3F) > DOS_LastFit) return false;
	DOS_KernelState.alloc_strategy = strategy;
	return true;
}

void DOS_CreateUmbChain(const char* umb_setting, bool ems_enabled)
{
	const DOS_SysVars sys;
	const std::string setting = umb_setting ? umb_setting : "false";
	if (setting == "false" || MachineKind == MACHINE_Tandy) {
		// FFFFh marks upper memory as absent, which UmbsPresent tests for.
		sys.SetUmbChainStart(0xFFFF);
		sys.SetUmbLinked(0);
		return;
	}
	sys.SetUmbChainStart(DOS_UmbChainSegment);
	sys.SetUmbLinked(0);
	WriteMcb(0xC800, DOS_McbLast, DOS_McbFree, 0x0FFF);
	const uint16_t system = ConventionalEnd();
	// This system block spans the gap up to C800h: from 9FFFh its size is 2800h, and 9FFFh + 2800h
	// + 1 = C800h. Programs therefore cannot be given the video memory in between.
	WriteMcb(system, DOS_McbMiddle, DOS_McbSystem, uint16_t(0xC7FF - system));
	WriteSystemName(system);
	if (setting == "max" && !ems_enabled && MachineKind != MACHINE_Pcjr) {
		// Replaces the single upper block with two free ones around a system block: C800h + FFEh +
		// 1 = D7FFh, and D7FFh + 800h + 1 = E000h. The last one ends at F000h.
		WriteMcb(0xC800, DOS_McbMiddle, DOS_McbFree, 0x0FFE);
		WriteMcb(0xE000, DOS_McbLast, DOS_McbFree, 0x0FFF);
		WriteMcb(0xD7FF, DOS_McbMiddle, DOS_McbSystem, 0x0800);
		WriteSystemName(0xD7FF);
	}
}

bool DOS_LinkUmbs(uint16_t state)
{
	const DOS_SysVars sys;
	// Without upper memory there is no chain to link: DOS refuses with error 1, and a
	// reporter that is told "linked" walks a chain that ends below 640 KB.
	if (!UmbsPresent()) {
		DOS_SetErrorCode(DOSERR_FunctionNumberInvalid);
		return false;
	}
	const uint8_t linked = sys.GetUmbLinked();
	if ((state & 1) == linked) return true;
	if (state > 1) {
		static bool logged = false;
		if (!logged) LOG_Message("Invalid link state %x when reconfiguring MCB chain", unsigned(state));
		logged = true;
		return false;
	}
	uint16_t segment = DOS_KernelState.first_mcb;
	uint16_t previous = 0;
	// Ends at the upper chain when linked or at the conventional Z block when not; `previous` is
	// then the block in front of it.
	while (segment != DOS_UmbChainSegment) {
		const DOS_MemBlock mcb(segment);
		if (!ValidType(mcb.Type())) return Destroyed();
		if (mcb.Type() == DOS_McbLast) break;
		if (mcb.NextSegment() > 0xFFFF) return Destroyed();
		previous = segment;
		segment = uint16_t(mcb.NextSegment());
	}
	if (state == 1) {
		// Linking is just this change from Z to M: the last conventional block then leads on to
		// its successor. Unlinking puts the Z back on the block before 9FFFh.
		if (segment != DOS_UmbChainSegment) DOS_MemBlock(segment).SetType(DOS_McbMiddle);
		sys.SetUmbLinked(1);
		return true;
	}
	if (segment == DOS_UmbChainSegment && previous != 0 && DOS_MemBlock(previous).Type() == DOS_McbMiddle)
		DOS_MemBlock(previous).SetType(DOS_McbLast);
	sys.SetUmbLinked(0);
	return true;
}

void DOS_InitMemory()
{
	// Removed first so that a repeated start does not install the callback twice.
	default_int.Uninstall();
	default_int.InstallAt(DefaultIntHandler, CB_IRET, REAL_ToLinear(DOS_DefaultIntSegment, 0x0008), "DOS default int");
	for (uint8_t vector = 1; vector <= 4; ++vector) REAL_SetVector(vector, REAL_MakeFarPointer(DOS_DefaultIntSegment, 0x0008));
	corruption_logged = false;
	// Each header must land exactly where the one before it ends: 0102h + 1 + 1 = 0104h, 0104h + 4
	// + 1 = 0109h and 0109h + 10h + 1 = 011Ah.
	WriteMcb(0x0102, DOS_McbMiddle, DOS_McbSystem, 0x0001);
	WriteMcb(0x0104, DOS_McbMiddle, DOS_McbFree, 0x0004);
	WriteMcb(0x0109, DOS_McbMiddle, 0x0040, 0x0010);
	if (MachineKind == MACHINE_Pcjr) {
		WriteMcb(0x011A, DOS_McbMiddle, DOS_McbFree, 0x16E4);
		WriteMcb(0x17FF, DOS_McbMiddle, DOS_McbSystem, 0x0800);
		WriteMcb(0x2000, DOS_McbLast, DOS_McbFree, 0x7FFE);
	} else {
		// The free block ends at 011Ah + 9EE4h + 1 = 9FFFh, or at 97FFh on a Tandy.
		WriteMcb(0x011A, DOS_McbLast, DOS_McbFree, MachineKind == MACHINE_Tandy ? 0x96E4 : 0x9EE4);
	}
	// The host's walks start from the kernel state and guest programs from the system variables,
	// so both must name the same block.
	DOS_KernelState.first_mcb = DOS_FirstMcb;
	DOS_SysVars().SetFirstMcb(DOS_FirstMcb);
}

void DOS_ShutdownMemory() { default_int.Uninstall(); }

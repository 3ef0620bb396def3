// The extended-memory driver. Blocks are contiguous page chains, so a block's memory is one
// run of host memory: moves between blocks are a memmove there, and conventional sides go
// through the linear accessors (A20 and the first-megabyte map apply).
#include "bios/xms.h"

#include <cstring>
#include <vector>

#include "bios/bios.h"
#include "cpu/cpu_state.h"
#include "dos/dos_memory.h"
#include "dos/dos_multiplex.h"
#include "dos/dos_tables.h"
#include "frame/config.h"
#include "frame/module.h"
#include "frame/support.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "platform/page_chains.h"

namespace {

struct XmsBlock {
	// The size as requested; the chain is rounded up to whole pages.
	uint32_t size_kb = 0;
	MemHandle memory = 0; // 0 or below: no chain (a 0-KB block, or a free record)
	// While this is not zero, XMS_Free and Reallocate refuse the block.
	uint8_t locks = 0;
	bool free = true;
};

// The entry paragraph is table memory, taken once per process and reused by later drivers.
uint16_t entry_segment = 0;

// An instance exists even when the driver is configured off; enabled then stays false and the
// destructor skips the steps that the constructor never did.
class XMS : public Module_base {
public:
	explicit XMS(Section* configured);
	~XMS() override;

	bool enabled = false;
	bool umb_available = false;
	// Indexed directly by handle.
	XmsBlock blocks[XMS_HandleCount];

private:
	CallbackHandle entry;
};

XMS* xms_module = nullptr;

// Rounds up to 4 KB pages: 4 KB gives 1, 5 KB gives 2, and 0 KB gives 0.
uint32_t PagesFor(uint32_t kb) { return (kb + 3) / 4; }

// Null for a handle that is out of range or not allocated. Handle 0 is refused too, as it stands
// for conventional memory in a move.
XmsBlock* ValidBlock(uint16_t handle)
{
	if (!xms_module || handle == 0 || handle >= XMS_HandleCount) return nullptr;
	XmsBlock& block = xms_module->blocks[handle];
	return block.free ? nullptr : &block;
}

XMS::XMS(Section* configured) : Module_base(configured)
{
	auto* props = static_cast<Section_prop*>(configured);
	enabled = props->GetBool("xms");
	if (!enabled) return;
	BIOS_HideExtendedMemory(true);
	DOS_RegisterMultiplex(XMS_Int2FHandler);
	if (entry_segment == 0) entry_segment = DOS_AllocTableMemory(1);
	entry.InstallAt(XMS_EntryHandler, CB_HOOKABLE, uint32_t(entry_segment) << 4, "XMS Handler");
	for (XmsBlock& block : blocks)
		block = XmsBlock();
	blocks[0].free = false;
	const std::string& umb = props->GetString("umb");
	// Only the text "false" turns the UMB calls off; other settings leave them on.
	umb_available = umb != "false";
	DOS_CreateUmbChain(umb.c_str(), props->GetBool("ems"));
}

XMS::~XMS()
{
	// FFFFh is the "no chain" mark that RequestUmb and ReleaseUmb test for.
	DOS_SysVars().SetUmbChainStart(0xFFFF);
	if (umb_available) {
		DOS_SysVars().SetUmbLinked(0);
		umb_available = false;
	}
	if (enabled) {
		BIOS_HideExtendedMemory(false);
		DOS_UnregisterMultiplex(XMS_Int2FHandler);
		// Locks are not consulted here: locked blocks are released with the driver.
		for (uint32_t h = 1; h < XMS_HandleCount; ++h) {
			if (blocks[h].free) continue;
			MEM_FreeChain(blocks[h].memory);
			blocks[h] = XmsBlock();
		}
	}
	entry.Uninstall();
}

// One side of a move: a host pointer into main memory for a block, a linear address for
// conventional memory.
struct MoveSide {
	// Selects how address is read: an offset from MEM_HostBase() when true, a linear address when
	// false.
	bool in_block = false;
	uint32_t address = 0;
};

// Checks one side of a move and fills `side`; returns 0 or an error code. The caller passes the
// handle and offset codes, since they differ for source and destination. With handle 0 the offset
// is a real-mode far pointer, segment in the high word: 12340010h is linear 12350h.
uint8_t ResolveSide(uint16_t handle, uint32_t offset, uint32_t length, MoveSide& side, uint8_t bad_handle,
                    uint8_t bad_offset)
{
	if (handle == 0) {
		side.in_block = false;
		side.address = REAL_FarToLinear(offset);
		// Added in 64 bits so that a huge length cannot wrap round and pass the limit.
		if (uint64_t(side.address) + length > XMS_ConventionalLimit) return XMS_BadLength;
		return 0;
	}
	const XmsBlock* block = ValidBlock(handle);
	if (!block) return bad_handle;
	const uint64_t bytes = uint64_t(block->size_kb) * 1024;
	// Also keeps the subtraction below from going under zero. A 0-KB block fails here for any
	// offset.
	if (offset >= bytes) return bad_offset;
	if (length > bytes - offset) return XMS_BadLength;
	side.in_block = true;
	// The chain is contiguous, so its first page number gives the start: page 110h begins at
	// 110000h.
	side.address = uint32_t(block->memory) * 4096 + offset;
	return 0;
}

void ReadSide(const MoveSide& side, uint8_t* out, uint32_t length)
{
	if (side.in_block) std::memcpy(out, MEM_HostBase() + side.address, length);
	else MEM_CopyToHost(side.address, out, length);
}

void WriteSide(const MoveSide& side, const uint8_t* in, uint32_t length)
{
	if (side.in_block) std::memcpy(MEM_HostBase() + side.address, in, length);
	else MEM_CopyFromHost(side.address, in, length);
}

void Fail(uint8_t code)
{
	reg_ax = 0;
	reg_bl = code;
}

// Success sets AX to 1 and leaves BL alone; a failure clears AX and puts the code in BL.
void Answer(uint8_t code)
{
	if (code == 0) reg_ax = 1;
	else Fail(code);
}

void QueryFree(uint32_t& largest_kb, uint32_t& total_kb)
{
	largest_kb = MEM_LargestFreeRun() * 4;
	total_kb = MEM_FreePageCount() * 4;
}

uint8_t Reallocate(uint16_t handle, uint32_t kb)
{
	XmsBlock* block = ValidBlock(handle);
	if (!block) return XMS_BadHandle;
	if (block->locks) return XMS_Locked;
	// A 0-KB block holds no chain: the resize allocates afresh above the chain guard.
	if (!MEM_ResizeChain(block->memory, PagesFor(kb), true)) return XMS_OutOfMemory;
	// Changed only once the resize has succeeded, so a refused request keeps the old size.
	block->size_kb = kb;
	return 0;
}

// Takes the size in paragraphs in DX. The UMB link state and the allocation strategy belong to the
// running program, so both are saved, changed for this one allocation and put back on success and
// failure alike.
void RequestUmb()
{
	DOS_SysVars sysvars;
	if (sysvars.GetUmbChainStart() == 0xFFFF) {
		reg_ax = 0;
		reg_bl = XMS_NoUmb;
		reg_dx = 0;
		return;
	}
	const uint8_t linked = sysvars.GetUmbLinked();
	if (!(linked & 1)) DOS_LinkUmbs(1);
	const uint16_t strategy = DOS_GetAllocStrategy();
	DOS_SetAllocStrategy(DOS_StrategyUmbOnly | DOS_FirstFit);
	uint16_t segment = 0;
	uint16_t size = reg_dx;
	// On failure `size` holds what could have been had; zero selects the "no UMB" code instead of
	// "smaller UMB".
	if (DOS_AllocateBlock(segment, size)) {
		reg_ax = 1;
		reg_bx = segment;
	} else {
		reg_ax = 0;
		reg_dx = size;
		reg_bl = size ? XMS_SmallerUmb : XMS_NoUmb;
	}
	if (sysvars.GetUmbLinked() != linked) DOS_LinkUmbs(linked);
	DOS_SetAllocStrategy(strategy);
}

void ReleaseUmb()
{
	if (DOS_SysVars().GetUmbChainStart() != 0xFFFF && DOS_FreeBlock(reg_dx)) reg_ax = 1;
	else Fail(XMS_NoUmb);
}

uint8_t FreeHandleCount()
{
	uint8_t count = 0;
	for (uint32_t h = 1; h < XMS_HandleCount; ++h)
		if (xms_module->blocks[h].free) ++count;
	return count;
}

// Bit 1 of port 92h is the A20 gate. The other bits are written back as read, since bit 0 of that
// port resets the processor.
void SetA20(bool on)
{
	const uint32_t value = IO_InB(0x92);
	IO_OutB(0x92, on ? (value | 2) : (value & ~2u));
	reg_ax = 1;
}

// The record at DS:SI is 16 bytes: length (dword), source handle (word) and offset (dword), then
// destination handle and offset alike.
void MoveFromRecord()
{
	const uint32_t record = SegBase(SEG_DS) + reg_si;
	Answer(XMS_Move(MEM_ReadDword(record), uint16_t(MEM_ReadWord(record + 4)), MEM_ReadDword(record + 6),
	                uint16_t(MEM_ReadWord(record + 0x0A)), MEM_ReadDword(record + 0x0C)));
}

} // namespace

uint8_t XMS_Allocate(uint32_t kb, uint16_t& handle)
{
	handle = 0;
	if (!xms_module) return XMS_NotImplemented;
	uint16_t h = 1;
	while (h < XMS_HandleCount && !xms_module->blocks[h].free)
		++h;
	// The handle is found before memory is taken, so this exit has no pages to give back.
	if (h == XMS_HandleCount) return XMS_NoHandle;
	MemHandle memory = 0;
	// A 0-KB request is valid: it uses up a handle but has no chain.
	if (kb) {
		memory = MEM_AllocPages(PagesFor(kb), true);
		if (memory <= 0) return XMS_OutOfMemory;
	}
	xms_module->blocks[h] = XmsBlock{kb, memory, 0, false};
	handle = h;
	return 0;
}

uint8_t XMS_Free(uint16_t handle)
{
	XmsBlock* block = ValidBlock(handle);
	if (!block) return XMS_BadHandle;
	// The program still holds the physical address of a locked block.
	if (block->locks) return XMS_Locked;
	MEM_FreeChain(block->memory);
	*block = XmsBlock();
	return 0;
}

uint8_t XMS_Move(uint32_t length, uint16_t source_handle, uint32_t source_offset, uint16_t dest_handle,
                 uint32_t dest_offset)
{
	MoveSide source, dest;
	uint8_t code = ResolveSide(source_handle, source_offset, length, source, XMS_BadSourceHandle,
	                           XMS_BadSourceOffset);
	if (code) return code;
	code = ResolveSide(dest_handle, dest_offset, length, dest, XMS_BadDestHandle, XMS_BadDestOffset);
	// A zero length returns only after both sides were checked, so a bad handle is still reported.
	if (code || length == 0) return code;
	if (source.in_block && dest.in_block) {
		std::memmove(MEM_HostBase() + dest.address, MEM_HostBase() + source.address, length);
		return 0;
	}
	// Both lengths are bounded by a block or by the conventional limit.
	std::vector<uint8_t> buffer(length);
	// The source is read completely before anything is written, so overlapping conventional ranges
	// copy correctly.
	ReadSide(source, buffer.data(), length);
	WriteSide(dest, buffer.data(), length);
	return 0;
}

bool XMS_Int2FHandler()
{
	if (reg_ax == 0x4300) {
		reg_al = 0x80;
		return true;
	}
	if (reg_ax == 0x4310) {
		SegSetReal(SEG_ES, entry_segment);
		// The entry was installed at the start of its paragraph, hence offset 0.
		reg_bx = 0;
		return true;
	}
	return false;
}

uint32_t XMS_EntryHandler()
{
	if (!xms_module) return 0;
	switch (reg_ah) {
	// Reports version 3.00; DX = 0 says there is no HMA, in line with functions 01h and 02h
	// failing.
	case 0x00: reg_ax = 0x0300; reg_bx = 0x0301; reg_dx = 0; break;
	case 0x01: case 0x02: Fail(XMS_HmaMissing); break;
	case 0x03: case 0x05: SetA20(true); break;
	case 0x04: case 0x06: SetA20(false); break;
	case 0x07: reg_ax = (IO_InB(0x92) >> 1) & 1; reg_bl = 0; break;
	case 0x08: case 0x88: {
		uint32_t largest = 0, total = 0;
		QueryFree(largest, total);
		if (reg_ah == 0x88) {
			reg_eax = largest;
			reg_edx = total;
			// The highest physical address: 4096 pages (16 MB) give FFFFFFh.
			reg_ecx = MEM_PageCount() * 4096 - 1;
		} else {
			reg_ax = uint16_t(largest);
			reg_dx = uint16_t(total);
		}
		reg_bl = total ? 0 : XMS_OutOfMemory;
		break;
	}
	// Clears the upper half of EDX, so that it returns the handle alone once DX is set.
	case 0x89: reg_edx &= 0xFFFF; [[fallthrough]];
	case 0x09: {
		uint16_t handle = 0;
		const uint8_t code = XMS_Allocate(reg_dx, handle);
		reg_dx = handle;
		Answer(code);
		break;
	}
	case 0x0A: Answer(XMS_Free(reg_dx)); break;
	case 0x0B: MoveFromRecord(); break;
	case 0x0C: {
		XmsBlock* block = ValidBlock(reg_dx);
		if (!block) { Fail(XMS_BadHandle); break; }
		// Stops at 255; wrapping to 0 would make a locked block look unlocked.
		if (block->locks < 255) ++block->locks;
		// The address goes out in DX:BX: page 110h gives DX = 0011h, BX = 0000h. A block without a
		// chain reports 0.
		const uint32_t address = block->memory > 0 ? uint32_t(block->memory) * 4096 : 0;
		reg_dx = uint16_t(address >> 16);
		reg_bx = uint16_t(address);
		reg_ax = 1;
		break;
	}
	case 0x0D: {
		XmsBlock* block = ValidBlock(reg_dx);
		if (!block) Fail(XMS_BadHandle);
		else if (block->locks == 0) Fail(XMS_NotLocked);
		else { --block->locks; reg_ax = 1; }
		break;
	}
	case 0x0E: case 0x8E: {
		XmsBlock* block = ValidBlock(reg_dx);
		if (!block) { Fail(XMS_BadHandle); break; }
		reg_bh = block->locks;
		if (reg_ah == 0x8E) {
			reg_cx = FreeHandleCount();
			reg_edx = block->size_kb & 0xFFFF;
		} else {
			reg_bl = FreeHandleCount();
			reg_dx = uint16_t(block->size_kb);
		}
		reg_ax = 1;
		break;
	}
	case 0x8F:
		if (reg_ebx > 0xFFFF) LOG_Message("%s", "64MB memory limit!");
		[[fallthrough]];
	case 0x0F: Answer(Reallocate(reg_dx, reg_bx)); break;
	case 0x10:
		if (xms_module->umb_available) RequestUmb();
		else Fail(XMS_NotImplemented);
		break;
	case 0x11:
		if (xms_module->umb_available) ReleaseUmb();
		else Fail(XMS_NotImplemented);
		break;
	default: Fail(XMS_NotImplemented); break;
	}
	return 0;
}

void XMS_SectionDestroy(Section*)
{
	delete xms_module;
	xms_module = nullptr;
}

void XMS_SectionInit(Section* section)
{
	// An earlier driver goes first, so its handlers are removed before the new constructor
	// installs its own. On the first call the pointer is null and the delete does nothing.
	XMS_SectionDestroy(section);
	xms_module = new XMS(section);
	section->AddDestroyHandler(XMS_SectionDestroy, true);
}

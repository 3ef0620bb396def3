/*
 * Loads programs into guest memory, starts them and returns to their parent when they end.
 * DOS_LoadProgram reads the header, allocates environment and program blocks, copies and relocates
 * the image and builds the PSP; then it enters the program, hands back its start addresses, or
 * stops after the image for an overlay. DOS_EndProcess undoes a start by means of the caller stack
 * kept in the parent's PSP and the nine words DOS_SaveRegisters pushed, so those two must stay in
 * step. Errors travel in DOS_LastError, which is saved before the clean-up calls on most failure
 * paths.
 */
#include "dos/dos_exec.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/cpu_module.h"
#include "cpu/cpu_state.h"
#include "cpu/lazyflags.h"
#include "dos/dos.h"
#include "dos/dos_files.h"
#include "dos/dos_memory.h"
#include "dos/dos_paths.h"
#include "dos/dos_tables.h"
#include "frame/support.h"
#include "frame/tarvik_section.h"
#include "host/gfx_entry.h"
#include "platform/callback.h"
#include "platform/memory.h"

char RunningProgramName[9] = "TARVIK";

namespace {

constexpr uint32_t HeaderBytes = 28;
// One byte less than the FF00h bytes that remain in a 64 KB segment after the 100h-byte PSP.
constexpr uint32_t ComMaxBytes = 0xFEFF;
// Fits the 16-bit read count and the transfer buffer, and is a multiple of 4, so no relocation
// entry is split between two pieces.
constexpr uint32_t LoadPiece = 0x8000;
constexpr uint32_t EnvironmentScanLimit = 0x7FAD;
constexpr uint32_t SavedRegisterBytes = 18;

bool Fail(uint16_t code)
{
	DOS_SetErrorCode(code);
	return false;
}

uint16_t HeaderWord(const uint8_t* header, uint32_t offset) { return uint16_t(header[offset] | (header[offset + 1] << 8)); }

// What the header of a file says about its image.
struct ProgramImage {
	// When false, the file is a COM image: it is loaded from offset 0 and the other fields stay
	// zero.
	bool exe = false;
	uint32_t image_offset = 0; // file offset of the load image
	uint32_t image_size = 0;
	uint16_t relocations = 0;
	uint32_t relocation_table = 0;
	uint16_t min_extra = 0, max_extra = 0;
	uint16_t initial_ss = 0, initial_sp = 0, initial_ip = 0, initial_cs = 0;
};

// Reads the header; false with the DOS error on a read failure, an empty file or an EXE
// header that does not fit its own file.
bool ReadImageHeader(uint16_t handle, ProgramImage& image)
{
	uint8_t header[HeaderBytes];
	uint16_t count = HeaderBytes;
	if (!DOS_ReadHandle(handle, header, count)) return false;
	if (count == 0) return Fail(DOSERR_AccessDenied);
	const bool signature = (header[0] == 'M' && header[1] == 'Z') || (header[0] == 'Z' && header[1] == 'M');
	// A short file or one without the signature is no error; it is loaded as a COM program.
	if (count < HeaderBytes || !signature) return true;
	image.exe = true;
	// Limits the image to 2047 pages of 512 bytes, just under 1 MB, and takes 0 as one page.
	uint32_t pages = HeaderWord(header, 0x04) & 0x07FF;
	if (pages == 0) pages = 1;
	const uint32_t header_bytes = uint32_t(HeaderWord(header, 0x08)) * 16;
	image.relocations = HeaderWord(header, 0x06);
	image.min_extra = HeaderWord(header, 0x0A);
	image.max_extra = HeaderWord(header, 0x0C);
	image.initial_ss = HeaderWord(header, 0x0E);
	image.initial_sp = HeaderWord(header, 0x10);
	image.initial_ip = HeaderWord(header, 0x14);
	image.initial_cs = HeaderWord(header, 0x16);
	image.relocation_table = HeaderWord(header, 0x18);
	uint32_t file_size = 0;
	// Origin 2 seeks from the end, so the position handed back is the file size.
	if (!DOS_SeekHandle(handle, file_size, 2)) return false;
	// A header as long as the pages, or a header or table beyond the file, is no image.
	const uint32_t table_end = image.relocation_table + uint32_t(image.relocations) * 4;
	if (header_bytes >= pages * 512 || header_bytes > file_size || table_end > file_size)
		return Fail(DOSERR_FormatInvalid);
	image.image_offset = header_bytes;
	// Counts whole pages: 3 pages with a 32-byte header give 1504 bytes, even if the file ends
	// sooner. The check above keeps this subtraction from wrapping.
	image.image_size = pages * 512 - header_bytes;
	return true;
}

// Paragraphs for the PSP (16), the image and the extra memory, rounded up. An image of 1504 bytes
// with 16 extra paragraphs needs 126. A sum too large for 16 bits gives FFFFh.
uint16_t ExeParagraphs(const ProgramImage& image, uint16_t extra)
{
	const uint32_t bytes = (uint32_t(extra) + 16) * 16 + image.image_size;
	if (bytes > 0xFFFF0) return 0xFFFF;
	return uint16_t((bytes + 15) / 16);
}

// The PCjr gives a COM program as much memory as its file holds, in paragraphs.
void PcjrComSizes(uint16_t handle, uint16_t& minimum, uint16_t& maximum)
{
	// Moves the file position, which DOS_LoadProgram sets again before it loads the image. If the
	// seek or the read fails, the caller's sizes stay as they were.
	uint32_t position = 0;
	if (!DOS_SeekHandle(handle, position, 0)) return;
	uint16_t count = 0x1800;
	if (!DOS_ReadHandle(handle, DOS_TransferBuffer, count)) return;
	if (count < 0x1800) maximum = count;
	minimum = std::min<uint16_t>(0x1000, maximum);
	// The block must at least hold the PSP and the image, or the PSP would overwrite the
	// next MCB.
	const uint16_t needed = uint16_t(0x10 + (count + 15) / 16);
	minimum = std::max(minimum, needed);
	maximum = std::max(maximum, needed);
}

void PcjrGrowComBlock(uint16_t block)
{
	if (block >= 0x2000) return;
	uint16_t size = 0xFFFF;
	DOS_ResizeBlock(block, size);
	// Matches one exact layout: a free last block of 7FFEh paragraphs at 2000h, and a program
	// block whose next segment is 1800h. The program's MCB then becomes the end of the chain.
	const DOS_MemBlock at2000(0x2000);
	const DOS_MemBlock program(uint16_t(block - 1));
	if (at2000.Type() == DOS_McbLast && at2000.Owner() == DOS_McbFree && at2000.Size() == 0x7FFE &&
	    program.NextSegment() == 0x17FF + 1)
		program.SetType(DOS_McbLast);
}

// Reads `size` bytes from the file's current position to `destination`, in pieces; stops
// at `limit` (the linear end the image may fill).
void LoadImageBytes(uint16_t handle, uint32_t destination, uint32_t size, uint32_t limit)
{
	// Also keeps the subtraction below from wrapping.
	if (destination >= limit) return;
	size = std::min(size, limit - destination);
	while (size > 0) {
		uint16_t count = uint16_t(std::min(size, LoadPiece));
		// The call replaces count with the bytes really read, so an image size rounded up to whole
		// pages simply ends at the end of the file.
		if (!DOS_ReadHandle(handle, DOS_TransferBuffer, count) || count == 0) return;
		MEM_CopyFromHost(destination, DOS_TransferBuffer, count);
		destination += count;
		size -= count;
	}
}

// Adds `value` to each word the relocation table names, inside [low, limit).
void ApplyRelocations(uint16_t handle, const ProgramImage& image, uint16_t load_segment, uint16_t value,
                      uint32_t low, uint32_t limit)
{
	// Each entry is an offset and a segment relative to the load segment. With load segment 1000h,
	// the entry 0002:0010 names the word at linear 10030h. An overlay may use a value different
	// from its load segment.
	uint32_t position = image.relocation_table;
	if (image.relocations == 0 || !DOS_SeekHandle(handle, position, 0)) return;
	uint32_t left = image.relocations;
	while (left > 0) {
		const uint32_t entries = std::min<uint32_t>(left, LoadPiece / 4);
		uint16_t count = uint16_t(entries * 4);
		if (!DOS_ReadHandle(handle, DOS_TransferBuffer, count)) return;
		for (uint32_t i = 0; i + 4 <= count; i += 4) {
			const uint16_t offset = HeaderWord(DOS_TransferBuffer, i);
			const uint16_t segment = uint16_t(HeaderWord(DOS_TransferBuffer, i + 2) + load_segment);
			const uint32_t address = REAL_ToLinear(segment, offset);
			// Entries that point outside the image's memory are skipped, so a bad table cannot
			// change the PSP or a neighbouring block.
			if (address < low || address + 2 > limit) continue;
			MEM_WriteWord(address, uint16_t(MEM_ReadWord(address) + value));
		}
		if (count < entries * 4) return;
		left -= entries;
	}
}

// The end of memory a load may fill when no program block bounds it (overlays).
uint32_t GuestMemoryEnd() { return std::min<uint32_t>(MEM_PageCount() * 4096, 0x10FFF0); }

void WriteMcbName(uint16_t block, const char* path)
{
	// The MCB lies in the paragraph just below its block.
	char name[8];
	DOS_ProgramNameFromPath(path, name);
	DOS_MemBlock(uint16_t(block - 1)).SetName(name);
}

// Mode 0: the parent's registers go on its stack, the child's interrupt frame is built on
// the child's stack, and the stub's IRET enters the program.
void StartProgram(uint16_t block, const DOS_ExecParams& params, uint32_t csip, uint32_t sssp, const char* name)
{
	const uint32_t caller_frame = REAL_ToLinear(uint16_t(SegValue(SEG_SS)), uint16_t(reg_sp));
	// The caller's return address becomes the INT 22h vector. It must be read before
	// DOS_SaveRegisters moves SP and written before SaveVectors copies the vectors to the child's
	// PSP, where DOS_EndProcess finds it at 0Ah.
	MEM_WriteDword(0x22 * 4, MEM_ReadDword(caller_frame));
	DOS_SaveRegisters();
	// Records SP below the saved registers, where DOS_RestoreRegisters expects it. This goes to
	// the parent's PSP, so it has to come before the current PSP changes.
	DOS_ProcessBlock(DOS_GetCurrentPSP()).SetCallerStack(REAL_MakeFarPointer(uint16_t(SegValue(SEG_SS)), uint16_t(reg_sp)));
	DOS_SetCurrentPSP(block);
	DOS_SetDTA(REAL_MakeFarPointer(block, 0x80));
	const DOS_ProcessBlock psp(block);
	psp.SaveVectors();
	psp.SetFcb1(params.fcb1);
	psp.SetFcb2(params.fcb2);

	// Clears the carry, parity, auxiliary, zero, sign and overflow flags and turns interrupts on.
	const uint16_t flags = uint16_t((FLAGS_Fill() & 0xF72A) | 0x0200);
	SegSetReal(SEG_SS, REAL_Segment(sssp));
	// Room for IP, CS and flags. The IRET takes these six bytes off again, so the program starts
	// with exactly the SP asked for.
	reg_esp = uint16_t(REAL_Offset(sssp) - 6);
	const uint32_t frame = REAL_ToLinear(REAL_Segment(sssp), uint16_t(reg_sp));
	MEM_WriteWord(frame, REAL_Offset(csip));
	MEM_WriteWord(frame + 2, REAL_Segment(csip));
	MEM_WriteWord(frame + 4, flags);
	reg_eax = 0;
	reg_ebx = 0;
	reg_ecx = 0x00FF;
	reg_edx = block;
	SegSetReal(SEG_DS, block);
	SegSetReal(SEG_ES, block);
	reg_esi = REAL_Offset(csip);
	reg_edi = REAL_Offset(sssp);
	reg_ebp = 0x091C;
	// Must come before DOS_UpdateProgramName, which reads the name back from this MCB.
	WriteMcbName(block, name);
	DOS_UpdateProgramName();
}

// Memory for the image; the environment block is freed on failure.
bool AllocateProgramBlock(uint16_t handle, const ProgramImage& image, uint16_t environment, uint16_t& block,
                          uint16_t& size)
{
	// A COM program needs at least 64 KB (1000h paragraphs) and takes all that is free.
	uint16_t minimum = 0x1000, maximum = 0xFFFF;
	if (image.exe) {
		minimum = ExeParagraphs(image, image.min_extra);
		maximum = image.max_extra == 0 ? 0xFFFF : ExeParagraphs(image, image.max_extra);
	} else if (MachineKind == MACHINE_Pcjr) {
		PcjrComSizes(handle, minimum, maximum);
	}
	// Asking for FFFFh paragraphs is expected to fail with the size of the largest free block left
	// in largest.
	uint16_t largest = 0xFFFF;
	uint16_t probe = 0;
	bool ok = DOS_AllocateBlock(probe, largest);
	if (ok) {
		// Only possible when a block of FFFFh paragraphs exists; give it back and use it.
		DOS_FreeBlock(probe);
	} else if (DOS_LastError != DOSERR_InsufficientMemory) {
		DOS_FreeBlock(environment);
		return false; // a damaged chain: its error stands
	}
	if (largest < minimum) {
		DOS_FreeBlock(environment);
		return Fail(DOSERR_InsufficientMemory);
	}
	size = std::min(largest, maximum);
	if (!DOS_AllocateBlock(block, size)) {
		// Chosen before the environment is freed, as DOS_LastError might not survive that call.
		const uint16_t error = DOS_LastError == DOSERR_McbDestroyed ? DOSERR_McbDestroyed : DOSERR_InsufficientMemory;
		DOS_FreeBlock(environment);
		return Fail(error);
	}
	if (MachineKind == MACHINE_Pcjr && !image.exe) PcjrGrowComBlock(block);
	return true;
}

} // namespace

// On entry segment names the environment to copy, 0 meaning that of the current process; on
// success it names the new block. The full program name follows the strings, as programs use it to
// find their own file.
bool DOS_SetupEnvironment(const char* name, uint16_t& segment)
{
	const uint16_t source = segment != 0 ? segment : DOS_ProcessBlock(DOS_GetCurrentPSP()).Environment();
	uint32_t length = 1; // without a source: one zero byte
	if (source != 0) {
		const uint32_t base = uint32_t(source) << 4;
		length = 0;
		// Looks for two zero bytes in a row, one byte at a time. For A=1 and B=2 they start at
		// offset 7, so 9 bytes are copied.
		while (MEM_ReadWord(base + length) != 0) {
			if (++length >= EnvironmentScanLimit) return Fail(DOSERR_BadEnvironment);
		}
		length += 2; // the last string's zero and the block's zero
	}
	std::string full;
	// Resolved before the allocation, so a bad name leaves no block behind.
	if (!DOS_FullPathName(name, full)) return false;
	// Strings, the word 0001h, the full name and its zero.
	const uint32_t bytes = length + 2 + uint32_t(full.size()) + 1;
	uint16_t paragraphs = uint16_t((bytes + 15) / 16);
	uint16_t block = 0;
	if (!DOS_AllocateBlock(block, paragraphs)) return false;
	const uint32_t destination = uint32_t(block) << 4;
	if (source != 0) {
		MEM_CopyInGuest(destination, uint32_t(source) << 4, length);
	} else {
		MEM_WriteByte(destination, 0);
	}
	MEM_WriteWord(destination + length, 1);
	MEM_CopyFromHost(destination + length + 2, full.c_str(), full.size() + 1);
	segment = block;
	return true;
}

// Has to run while the parent is still the current process, because the file table is copied from
// there. Both MCBs get the new PSP as owner, which ties the environment to the program.
void DOS_SetupPsp(uint16_t environment, uint16_t psp_segment, uint16_t size)
{
	DOS_MemBlock(uint16_t(psp_segment - 1)).SetOwner(psp_segment);
	DOS_MemBlock(uint16_t(environment - 1)).SetOwner(psp_segment);
	DOS_ProcessBlock psp(psp_segment);
	psp.Create(size);
	psp.SetEnvironment(environment);
	psp.CopyFileTable(DOS_ProcessBlock(DOS_GetCurrentPSP()), true);
}

void DOS_SetupCommandTail(uint16_t psp_segment, const DOS_ExecParams& params)
{
	const DOS_ProcessBlock psp(psp_segment);
	uint8_t tail[128] = {};
	uint8_t count = 0;
	if (params.command_tail != 0) {
		MEM_CopyToHost(REAL_FarToLinear(params.command_tail), tail, sizeof(tail));
		// At most 126 characters, so the closing carriage return still fits in the last of the 128
		// bytes.
		count = std::min<uint8_t>(tail[0], 126);
	}
	tail[0] = count;
	tail[1 + count] = 0x0D;
	MEM_CopyFromHost(psp.Base() + 0x80, tail, sizeof(tail));
}

// Pushes nine words, AX at the lowest address and ES at the highest. DOS_RestoreRegisters reads
// them in the same order.
void DOS_SaveRegisters()
{
	reg_esp = uint16_t(reg_sp - SavedRegisterBytes);
	const uint32_t at = REAL_ToLinear(uint16_t(SegValue(SEG_SS)), uint16_t(reg_sp));
	const uint16_t words[9] = {reg_ax, reg_cx, reg_dx, reg_bx, reg_si, reg_di, reg_bp,
	                           uint16_t(SegValue(SEG_DS)), uint16_t(SegValue(SEG_ES))};
	for (uint32_t i = 0; i < 9; ++i) MEM_WriteWord(at + 2 * i, words[i]);
}

void DOS_RestoreRegisters()
{
	const uint32_t at = REAL_ToLinear(uint16_t(SegValue(SEG_SS)), uint16_t(reg_sp));
	auto word = [at](uint32_t i) { return uint16_t(MEM_ReadWord(at + 2 * i)); };
	reg_ax = word(0);
	reg_cx = word(1);
	reg_dx = word(2);
	reg_bx = word(3);
	reg_si = word(4);
	reg_di = word(5);
	reg_bp = word(6);
	SegSetReal(SEG_DS, word(7));
	SegSetReal(SEG_ES, word(8));
	reg_esp = uint16_t(reg_sp + SavedRegisterBytes);
}

// Mode 0 loads and starts, mode 1 only loads, and mode 3 loads an overlay into memory the caller
// chose.
bool DOS_LoadProgram(const char* name, uint32_t block_address, uint8_t mode)
{
	if (mode != 0 && mode != 1 && mode != 3) {
		LOG_Message("DOS: EXEC mode %u is not supported (file %s)", unsigned(mode), name);
		return Fail(DOSERR_FunctionNumberInvalid);
	}
	DOS_ExecParams params(block_address);
	params.Load();
	uint16_t handle = 0;
	if (!DOS_OpenHandle(name, 0, handle)) return false;
	ProgramImage image;
	if (!ReadImageHeader(handle, image)) {
		const uint16_t error = DOS_LastError;
		DOS_CloseHandle(handle);
		return Fail(error);
	}

	uint16_t block = 0, size = 0, load_segment = 0, relocation = 0;
	uint32_t low = 0, limit = GuestMemoryEnd();
	// An overlay gets no block, PSP or environment; only the end of guest memory bounds it.
	if (mode == 3) {
		load_segment = params.load_segment;
		relocation = params.relocation;
	} else {
		uint16_t environment = params.environment;
		if (!DOS_SetupEnvironment(name, environment) ||
		    !AllocateProgramBlock(handle, image, environment, block, size)) {
			const uint16_t error = DOS_LastError;
			DOS_CloseHandle(handle);
			return Fail(error);
		}
		params.environment = environment;
		load_segment = uint16_t(block + 0x10);
		// With both extra sizes zero the image goes to the top of its block: block 1000h of 2000h
		// paragraphs and 1504 bytes give load segment 2FA2h.
		if (image.exe && image.min_extra == 0 && image.max_extra == 0)
			load_segment = uint16_t(((uint32_t(size) + block) * 16 - image.image_size) / 16);
		relocation = load_segment;
		low = uint32_t(block) << 4;
		limit = std::min(limit, (uint32_t(block) + size) << 4);
	}

	uint32_t position = image.image_offset;
	const uint32_t destination = uint32_t(load_segment) << 4;
	if (DOS_SeekHandle(handle, position, 0)) {
		if (image.exe) {
			LoadImageBytes(handle, destination, image.image_size, limit);
			ApplyRelocations(handle, image, load_segment, relocation, std::max(low, destination), limit);
		} else {
			LoadImageBytes(handle, destination, ComMaxBytes, limit);
		}
	}
	// Closed before DOS_SetupPsp copies the file table, so the child does not inherit this handle.
	DOS_CloseHandle(handle);

	if (mode != 3) {
		DOS_SetupPsp(params.environment, block, size);
		DOS_SetupCommandTail(block, params);
	}
	// Must happen while SS:SP is still the caller's, since StartProgram switches to the child's
	// stack.
	CALLBACK_SetStackCF(false);
	if (mode == 3) return true;

	uint32_t csip, sssp;
	if (image.exe) {
		csip = REAL_MakeFarPointer(uint16_t(image.initial_cs + load_segment), image.initial_ip);
		sssp = REAL_MakeFarPointer(uint16_t(image.initial_ss + load_segment), image.initial_sp);
	} else {
		csip = REAL_MakeFarPointer(block, 0x100);
		sssp = REAL_MakeFarPointer(block, 0xFFFE);
		// A COM program that ends with a near RET pops this zero and lands at offset 0 of its PSP,
		// where DOS keeps an INT 20h.
		MEM_WriteWord(REAL_ToLinear(block, 0xFFFE), 0);
	}

	if (mode == 1) {
		DOS_ProcessBlock(DOS_GetCurrentPSP()).SetCallerStack(REAL_MakeFarPointer(uint16_t(SegValue(SEG_SS)), uint16_t(reg_sp)));
		DOS_SetCurrentPSP(block);
		DOS_SetDTA(REAL_MakeFarPointer(block, 0x80));
		// The start addresses go back to the caller in its parameter block; no registers change
		// here, though the new PSP is already the current one.
		params.initial_sssp = sssp;
		params.initial_csip = csip;
		params.Store();
		return true;
	}
	StartProgram(block, params, csip, sssp, name);
	return true;
}

void DOS_EndProcess(bool resident)
{
	const uint16_t ending = DOS_GetCurrentPSP();
	const DOS_ProcessBlock psp(ending);
	// A process that is its own parent has nowhere to return to and is left running.
	if (ending == 0 || psp.ParentSegment() == ending) return;
	// A resident program keeps its open files and, further down, its memory.
	if (!resident) psp.CloseFiles();
	const uint32_t terminate_address = psp.Dword(0x0A);
	psp.RestoreVectors();

	const uint16_t parent = psp.ParentSegment();
	DOS_SetCurrentPSP(parent);
	const uint32_t caller_stack = DOS_ProcessBlock(parent).CallerStack();
	SegSetReal(SEG_SS, REAL_Segment(caller_stack));
	reg_esp = REAL_Offset(caller_stack);
	DOS_RestoreRegisters();
	const uint32_t frame = REAL_ToLinear(uint16_t(SegValue(SEG_SS)), uint16_t(reg_sp));
	// Overwrites the frame of the parent's original call, so the IRET continues at the terminate
	// address with interrupts on and carry clear.
	MEM_WriteWord(frame, REAL_Offset(terminate_address));
	MEM_WriteWord(frame + 2, REAL_Segment(terminate_address));
	MEM_WriteWord(frame + 4, 0x7202);

	if (!resident) DOS_FreeProcessBlocks(ending);
	DOS_UpdateProgramName();
	CPU_UndoAutoSwitches();
}

// Builds the PSP from the current process, whose command tail at 80h is used for the new one as
// well.
void DOS_NewPsp(uint16_t segment, uint16_t size)
{
	const DOS_ProcessBlock current(DOS_GetCurrentPSP());
	DOS_ProcessBlock psp(segment);
	psp.Create(size);
	psp.CopyFileTable(current, false);
	psp.SetCommandTail(REAL_MakeFarPointer(current.Segment(), 0x80));
}

void DOS_ChildPsp(uint16_t segment, uint16_t memory_end)
{
	const DOS_ProcessBlock current(DOS_GetCurrentPSP());
	DOS_ProcessBlock psp(segment);
	psp.Create(memory_end);
	psp.SetMemoryEnd(memory_end);
	psp.CopyFileTable(current, true);
	psp.SetEnvironment(current.Environment());
}

void DOS_ProgramNameFromPath(const char* path, char name[8])
{
	const char* start = path;
	for (const char* p = path; *p; ++p)
		if (*p == '\\' || *p == '/' || *p == ':') start = p + 1;
	uint32_t i = 0;
	for (; i < 8 && start[i] != 0 && start[i] != '.'; ++i)
		name[i] = char(std::toupper(static_cast<unsigned char>(start[i])));
	for (; i < 8; ++i) name[i] = 0;
}

// Takes the name from the MCB of the current process, so it must follow any change of the current
// PSP. Unprintable bytes are dropped, and an empty result falls back to TARVIK.
void DOS_UpdateProgramName()
{
	char raw[9];
	DOS_MemBlock(uint16_t(DOS_GetCurrentPSP() - 1)).GetName(raw);
	uint32_t n = 0;
	for (uint32_t i = 0; i < 8 && raw[i] != 0; ++i) {
		const unsigned char c = static_cast<unsigned char>(raw[i]);
		if (c >= 0x20 && c < 0x7F) RunningProgramName[n++] = char(c);
	}
	RunningProgramName[n] = 0;
	if (n == 0) std::strcpy(RunningProgramName, "TARVIK");
	GFX_NotifyTitle(-1, -1, false);
}

// Keeps only letters, digits, underscore and hyphen, in lower case, so TEST_1$ gives test_1.
std::string DOS_CaptureStem()
{
	std::string stem;
	for (const char* p = RunningProgramName; *p; ++p) {
		const char c = char(std::tolower(static_cast<unsigned char>(*p)));
		if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') stem.push_back(c);
	}
	return stem.empty() ? "tarvik" : stem;
}

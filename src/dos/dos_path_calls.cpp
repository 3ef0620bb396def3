/*
 * Carries INT 21h name functions between guest registers and the path layer. DOS_PathCall picks
 * the function by AH, copies names out of guest memory, and Finish turns the result into CF and
 * AX. Text results are written back only after success, so a failed call leaves the program's
 * buffer as it was.
 */
#include "dos/dos_path_calls.h"

#include <string>

#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "dos/dos_open.h"
#include "dos/dos_paths.h"
#include "dos/dos_search.h"
#include "platform/callback.h"
#include "platform/memory.h"

namespace {

constexpr size_t MaxName = 256;

// Reads DOS_LastError, so it has to run before another DOS call can change the code.
void Finish(bool ok)
{
	CALLBACK_SetStackCF(!ok);
	if (!ok) reg_ax = DOS_LastError;
}

uint32_t Linear(uint32_t segment, uint16_t offset) { return REAL_ToLinear(uint16_t(SegValue(segment)), offset); }

std::string NameAt(uint32_t linear) { return MEM_StringToHost(linear, MaxName); }

// The extra byte is the terminating zero.
void WriteText(uint32_t linear, const std::string& text) { MEM_CopyFromHost(linear, text.c_str(), text.size() + 1); }

void Attributes()
{
	const std::string name = NameAt(Linear(SEG_DS, reg_dx));
	if (reg_al == 0) {
		uint16_t attributes = 0;
		const bool ok = DOS_GetAttributes(name.c_str(), attributes);
		if (ok) reg_cx = reg_ax = attributes;
		Finish(ok);
	} else if (reg_al == 1) {
		Finish(DOS_SetAttributes(name.c_str(), reg_cx));
	} else {
		CALLBACK_SetStackCF(false);
	}
}

void WorkingDir()
{
	std::string text;
	const bool ok = DOS_GetWorkingDir(reg_dl, text);
	if (ok) {
		// The text has no drive letter or leading backslash, so the root gives an empty string.
		// With its zero it takes at most 64 bytes.
		WriteText(Linear(SEG_DS, reg_si), text);
		reg_ax = 0x0100;
	}
	Finish(ok);
}

void FreeSpace()
{
	uint16_t bytes = 0, total = 0, free = 0;
	uint8_t sectors = 0;
	if (DOS_GetFreeSpace(reg_dl, bytes, sectors, total, free)) {
		reg_ax = sectors;
		reg_bx = free;
		reg_cx = bytes;
		reg_dx = total;
	} else {
		// This function reports failure through AX=FFFFh and leaves CF alone, which is why Finish
		// is not used.
		reg_ax = 0xFFFF;
	}
}

void TempFile()
{
	std::string directory = NameAt(Linear(SEG_DS, reg_dx));
	uint16_t handle = 0;
	const bool ok = DOS_MakeTempFile(directory, reg_cx, handle);
	if (ok) {
		// The full name replaces the directory in place, so the buffer needs 13 spare bytes: 12
		// for the name and one for the zero.
		WriteText(Linear(SEG_DS, reg_dx), directory);
		reg_ax = handle;
	}
	Finish(ok);
}

void TrueName()
{
	std::string text;
	const bool ok = DOS_FullPathName(NameAt(Linear(SEG_DS, reg_si)).c_str(), text);
	if (ok) {
		WriteText(Linear(SEG_ES, reg_di), text);
		reg_ax = 0;
	}
	Finish(ok);
}

} // namespace

bool DOS_PathCall()
{
	// Read for every AH, even where DS:DX holds no name; those functions simply ignore it.
	const std::string name_dx = NameAt(Linear(SEG_DS, reg_dx));
	switch (reg_ah) {
	case 0x36: FreeSpace(); break;
	case 0x39: Finish(DOS_MakeDirectory(name_dx.c_str())); break;
	case 0x3A: Finish(DOS_RemoveDirectory(name_dx.c_str())); break;
	case 0x3B: Finish(DOS_SetWorkingDir(name_dx.c_str())); break;
	case 0x41: Finish(DOS_DeleteFile(name_dx.c_str())); break;
	case 0x43: Attributes(); break;
	case 0x47: WorkingDir(); break;
	case 0x4E: Finish(DOS_FindFirstFile(name_dx.c_str(), reg_cx, false)); break;
	case 0x4F: Finish(DOS_FindNextFile()); break;
	case 0x56: Finish(DOS_RenamePath(name_dx.c_str(), NameAt(Linear(SEG_ES, reg_di)).c_str())); break;
	case 0x5A: TempFile(); break;
	case 0x60: TrueName(); break;
	// No register has been changed at this point, so the caller can still try other functions.
	default: return false;
	}
	return true;
}

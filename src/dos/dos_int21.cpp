/*
 * Answers the INT 21h calls of the running program: the function number in AH selects a case, the
 * arguments come from the emulated registers and memory, and the results go back the same way.
 * DOS_Int21Handler records the caller's stack in the current PSP and then enters Dispatch, which
 * answers small calls in place and hands larger ones to helpers or to the file, memory, FCB and
 * path layers. Handle data passes through the shared DOS_TransferBuffer, between guest memory and
 * the handle calls. Many failures travel through DOS_LastError, which Finish turns into the
 * caller's CF and AX, so no other DOS call may come between a failure and Finish.
 */
#include "dos/dos_int21.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "dos/dos_country.h"
#include "dos/dos_drive.h"
#include "dos/dos_exec.h"
#include "dos/dos_fcb.h"
#include "dos/dos_ioctl.h"
#include "dos/dos_files.h"
#include "dos/dos_memory.h"
#include "dos/dos_path_calls.h"
#include "dos/dos_paths.h"
#include "dos/dos_tables.h"
#include "frame/support.h"
#include "platform/callback.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t BdaTickCount = 0x46C;
// Longest name taken from guest memory; the buffers are one byte larger for the terminator.
constexpr uint32_t MaxNameLength = 256;

// One bit for each possible AH value, so a uint8_t index cannot run past the end.
std::bitset<256> logged_calls;

// One log line per function and run for calls answered in a reduced way.
void LogOnce(uint8_t ah, const char* what)
{
	if (logged_calls.test(ah)) return;
	logged_calls.set(ah);
	LOG_Message("DOS: INT 21h AH=%02Xh %s", unsigned(ah), what);
}

uint32_t DsDx() { return REAL_ToLinear(uint16_t(SegValue(SEG_DS)), reg_dx); }

void SetSegment(uint32_t segment, uint16_t value) { SegSetReal(segment, value); }

// Success clears CF; failure sets it and puts the error code in AX.
void Finish(bool ok)
{
	// Works on the flags saved on the caller's stack, since those are what the caller sees after
	// the interrupt returns.
	CALLBACK_SetStackCF(!ok);
	// AX is left alone on success, so a helper may load its result before or after this call.
	if (!ok) reg_ax = DOS_LastError;
}

// The code must be recorded first, because Finish takes AX from DOS_LastError.
void FailWith(uint16_t code)
{
	DOS_SetErrorCode(code);
	Finish(false);
}

void ReadName(uint32_t linear, char name[MaxNameLength + 1]) { MEM_StringToHost(linear, name, MaxNameLength + 1); }

// One byte from handle 0; false when nothing came (end of file on a redirected input).
bool ReadStdin(uint8_t& byte)
{
	// count goes in as the request and comes back as the bytes moved. A read can succeed with 0
	// bytes, so both the result and the count are tested.
	uint16_t count = 1;
	return DOS_ReadHandle(0, &byte, count) && count == 1;
}

// A failed or empty write is ignored; the character calls that use this have no way to report it.
void WriteStdout(uint8_t byte)
{
	uint16_t count = 1;
	DOS_WriteHandle(1, &byte, count);
}

// AH=09h: bytes up to "$", at most 64 KiB of them.
void WriteString()
{
	const uint32_t start = DsDx();
	uint32_t length = 0;
	while (length < DOS_TransferBufferSize && MEM_ReadByte(start + length) != '$') ++length;
	uint32_t done = 0;
	while (done < length) {
		// A handle call takes a 16-bit count, so a full 64 KiB string needs two rounds: 65535
		// bytes, then 1.
		uint16_t piece = uint16_t(std::min<uint32_t>(length - done, 0xFFFF));
		MEM_CopyToHost(start + done, DOS_TransferBuffer, piece);
		if (!DOS_WriteHandle(1, DOS_TransferBuffer, piece)) break;
		// piece now holds the bytes really written, so a short write resumes where it stopped.
		// Advancing by at least 1 keeps a write that succeeds with 0 bytes from looping forever.
		done += std::max<uint32_t>(piece, 1);
	}
}

// AH=0Ah: line input with backspace into the buffer at DS:DX. As in DOS, at most m - 1
// characters are stored, so the CR always fits and always ends the line; an LF is never
// stored (a redirected CR LF file leaves the LF for the start of the next call, where it is
// dropped; inside a line it moves the echo to a new line), and the end of a redirected file
// ends the line as a CR would.
void BufferedInput()
{
	// Layout of the buffer: byte 0 is the maximum m, byte 1 receives the length, and the text
	// starts at byte 2.
	const uint32_t buffer = DsDx();
	const uint8_t maximum = uint8_t(MEM_ReadByte(buffer));
	// With m = 0 there is no room even for the CR, so nothing is read or written.
	if (maximum == 0) return;
	uint8_t n = 0;
	// continue still runs the loop's step, so first is true for the very first byte alone, even
	// when that byte is a dropped LF.
	for (bool first = true;; first = false) {
		uint8_t byte;
		if (!ReadStdin(byte)) byte = 0x0D;
		if (byte == 0x0A) {
			if (!first) {
				WriteStdout(0x0D);
				WriteStdout(0x0A);
			}
			continue;
		}
		if (byte == 0x08) {
			// At the start of the line there is nothing to erase, and n must not wrap below 0.
			if (n > 0) {
				// Back, blank, back: the character disappears from the screen and the cursor ends
				// on its place.
				WriteStdout(0x08);
				WriteStdout(' ');
				WriteStdout(0x08);
				--n;
			}
			continue;
		}
		if (byte == 0x0D) {
			WriteStdout(byte);
			// The CR is stored behind the text but not counted in n.
			MEM_WriteByte(buffer + 2 + n, byte);
			break;
		}
		// Keeps the last byte for the CR. With m = 4, three characters fill bytes 2 to 4, a fourth
		// gets a beep, and the CR goes to byte 5. The sum is computed as int, so m = 255 does not
		// overflow.
		if (n + 1 >= maximum) {
			WriteStdout(0x07);
			continue;
		}
		WriteStdout(byte);
		MEM_WriteByte(buffer + 2 + n, byte);
		++n;
	}
	MEM_WriteByte(buffer + 1, n);
}

// AH=2Ch: the time from the BIOS tick count.
void GetTime()
{
	const uint64_t ticks = MEM_ReadDword(BdaTickCount);
	// The timer runs at 1193180 / 65536 ticks a second, so a tick is 100 * 65536 / 1193180
	// hundredths, reduced here by 20. The product needs 64 bits. For example, 1092 ticks give 5997
	// hundredths, which is 00:00:59.97.
	const uint64_t hundredths = ticks * 5 * 65536 / 59659;
	reg_ch = uint8_t(hundredths / 360000);
	reg_cl = uint8_t((hundredths / 100 % 3600) / 60);
	reg_dh = uint8_t(hundredths / 100 % 60);
	reg_dl = uint8_t(hundredths % 100);
}

// AH=2Dh: stores the time as BIOS ticks, the inverse of AH=2Ch.
void SetTime()
{
	// A field out of range gives AL = FFh and leaves the tick count unchanged.
	if (reg_ch >= 24 || reg_cl >= 60 || reg_dh >= 60 || reg_dl >= 100) {
		reg_al = 0xFF;
		return;
	}
	const uint64_t hundredths = ((uint64_t(reg_ch) * 60 + reg_cl) * 60 + reg_dh) * 100 + reg_dl;
	// Rounds up, because GetTime rounds down. One second is 100 hundredths, or 18.2 ticks: stored
	// as 19 it reads back as 1.04 s, while 18 would read back as 0.98 s, in the second before.
	const uint64_t ticks = (hundredths * 59659 + 5 * 65536 - 1) / (5 * 65536);
	MEM_WriteDword(BdaTickCount, uint32_t(ticks));
	reg_al = 0;
}

// AH=2Bh: the date lives in DOS_KernelState, where AH=2Ah reads it. A year before 1980, a month
// outside 1 to 12 or a day outside 1 to 31 gives AL = FFh and changes nothing.
void SetDate()
{
	if (reg_cx < 1980 || reg_dh < 1 || reg_dh > 12 || reg_dl < 1 || reg_dl > 31) {
		reg_al = 0xFF;
		return;
	}
	DOS_KernelState.date_year = reg_cx;
	DOS_KernelState.date_month = reg_dh;
	DOS_KernelState.date_day = reg_dl;
	reg_al = 0;
}

// AH=33h: AL selects the subfunction. 0 reads the break flag, 1 sets it and 2 exchanges it; the
// version, boot drive and flag answers go into registers without touching CF.
void BreakAndBoot()
{
	switch (reg_al) {
	case 0: reg_dl = DOS_KernelState.break_flag ? 1 : 0; break;
	case 1: DOS_KernelState.break_flag = reg_dl != 0; break;
	case 2: {
		// DL is both the new value and the answer, so the old flag is saved before either changes.
		const bool old = DOS_KernelState.break_flag;
		DOS_KernelState.break_flag = reg_dl != 0;
		reg_dl = old ? 1 : 0;
		break;
	}
	case 3:
	case 4: break;
	// Drives count from 1 here, so 3 is C:.
	case 5: reg_dl = 3; break;
	case 6:
		reg_bl = DOS_KernelState.version_major;
		reg_bh = DOS_KernelState.version_minor;
		reg_dl = DOS_KernelState.version_revision;
		reg_dh = 0x10;
		break;
	default:
		LogOnce(0x33, "with an unknown subfunction");
		reg_al = 0xFF;
		break;
	}
}

// AH=3Fh: reads into the transfer buffer first and copies to DS:DX only the bytes that arrived, so
// a failed read leaves guest memory untouched.
void ReadHandle()
{
	uint16_t count = reg_cx;
	// Echo is on just for this read and is cleared before the result is looked at, so a failure
	// cannot leave it on for later calls.
	DOS_ConsoleEcho = true;
	const bool ok = DOS_ReadHandle(reg_bx, DOS_TransferBuffer, count);
	DOS_ConsoleEcho = false;
	if (ok) {
		MEM_CopyFromHost(DsDx(), DOS_TransferBuffer, count);
		reg_ax = count;
	}
	Finish(ok);
	// After a successful read AX holds the bytes moved, so the charge follows the real transfer
	// and not the size asked for in CX.
	DOS_ChargeCycles(reg_ax);
}

// AH=40h: takes all CX bytes from DS:DX before the write; AX then reports how many were accepted,
// which may be fewer.
void WriteHandle()
{
	uint16_t count = reg_cx;
	MEM_CopyToHost(DsDx(), DOS_TransferBuffer, count);
	const bool ok = DOS_WriteHandle(reg_bx, DOS_TransferBuffer, count);
	if (ok) reg_ax = count;
	Finish(ok);
	DOS_ChargeCycles(reg_ax);
}

// AH=3Ch and AH=3Dh: creating takes the attributes from CX, opening takes the access mode from AL.
void OpenOrCreate(bool create)
{
	char name[MaxNameLength + 1];
	ReadName(DsDx(), name);
	uint16_t handle = 0;
	const bool ok = create ? DOS_CreateHandle(name, reg_cx, handle) : DOS_OpenHandle(name, reg_al, handle);
	if (ok) reg_ax = handle;
	Finish(ok);
}

// AH=42h: CX:DX is the offset and DX:AX the new position, both 32 bits in two halves. CX = 1 with
// DX = 2 asks for 10002h. On failure DX keeps the caller's value.
void Seek()
{
	uint32_t position = (uint32_t(reg_cx) << 16) | reg_dx;
	const bool ok = DOS_SeekHandle(reg_bx, position, reg_al);
	if (ok) {
		reg_dx = uint16_t(position >> 16);
		reg_ax = uint16_t(position);
	}
	Finish(ok);
}

// AH=48h: size is in and out. When memory is short, the value the allocator left in it goes to BX,
// from which a program learns what it could get; other errors leave BX alone.
void Allocate()
{
	uint16_t size = reg_bx;
	uint16_t segment = 0;
	const bool ok = DOS_AllocateBlock(segment, size);
	if (ok) {
		reg_ax = segment;
	} else if (DOS_LastError == DOSERR_InsufficientMemory) {
		reg_bx = size;
	}
	Finish(ok);
}

// AH=4Ah: the block is named by ES and the new size in paragraphs by BX; a shortage is reported in
// BX as in Allocate.
void Resize()
{
	uint16_t size = reg_bx;
	const uint16_t segment = uint16_t(SegValue(SEG_ES));
	const bool ok = DOS_ResizeBlock(segment, size);
	if (ok) {
		reg_ax = segment;
	} else if (DOS_LastError == DOSERR_InsufficientMemory) {
		reg_bx = size;
	}
	Finish(ok);
}

// AH=58h: AL = 0 and 1 read and set the allocation strategy, 2 and 3 the link of the upper memory
// blocks. Another AL leaves the registers and CF as they came.
void StrategyAndLink()
{
	switch (reg_al) {
	case 0:
		reg_ax = DOS_GetAllocStrategy();
		CALLBACK_SetStackCF(false);
		break;
	case 1:
		if (DOS_SetAllocStrategy(reg_bx)) {
			CALLBACK_SetStackCF(false);
		} else {
			FailWith(DOSERR_FunctionNumberInvalid);
		}
		break;
	case 2:
		reg_al = DOS_SysVars().GetUmbLinked() & 1;
		CALLBACK_SetStackCF(false);
		break;
	case 3:
		// Set in advance, so AX has a sensible code if DOS_LinkUmbs fails without recording one.
		// The argument of Finish is evaluated before Finish reads DOS_LastError, so a more exact
		// code from the call wins.
		DOS_SetErrorCode(DOSERR_FunctionNumberInvalid);
		Finish(DOS_LinkUmbs(reg_bx));
		break;
	default:
		break;
	}
}

// AH=57h: AL = 0 reads the time into CX and the date into DX, AL = 1 stores them from the same
// registers.
void FileTime()
{
	if (reg_al == 0) {
		uint16_t time = 0, date = 0;
		if (DOS_GetFileDate(reg_bx, time, date)) {
			reg_cx = time;
			reg_dx = date;
			CALLBACK_SetStackCF(false);
		} else {
			CALLBACK_SetStackCF(true);
		}
	} else if (reg_al == 1) {
		Finish(DOS_SetFileDate(reg_bx, reg_cx, reg_dx));
	}
}

// AH=5Bh: like AH=3Ch, but an existing name is an error instead of being replaced.
void CreateNew()
{
	char name[MaxNameLength + 1];
	ReadName(DsDx(), name);
	uint16_t handle = 0;
	if (DOS_OpenHandle(name, 0, handle)) {
		// The open was a test for existence; its handle must go back to the PSP. Closing comes
		// before FailWith, so the error recorded last is the one for the caller.
		DOS_CloseHandle(handle);
		FailWith(DOSERR_FileExists);
		return;
	}
	const bool ok = DOS_CreateHandle(name, reg_cx, handle);
	if (ok) reg_ax = handle;
	Finish(ok);
}

// AH=6Ch: low nibble of DX for an existing name, high nibble for a missing one.
void ExtendedOpen()
{
	char name[MaxNameLength + 1];
	ReadName(REAL_ToLinear(uint16_t(SegValue(SEG_DS)), reg_si), name);
	// DL = 12h, for example, gives existing = 2 and missing = 1: replace the file if it is there,
	// create it if not.
	const uint8_t existing = reg_dl & 0x0F;
	const uint8_t missing = reg_dl >> 4;
	uint16_t handle = 0;
	if (DOS_OpenHandle(name, reg_bl, handle)) {
		if (existing == 1) {
			reg_ax = handle;
			// CX tells what was done: 1 opened, 2 created, 3 replaced. It is written after the
			// create calls, which still need the attributes in CX.
			reg_cx = 1;
			Finish(true);
			return;
		}
		// Unless the action is a plain open, the handle from the test is released before the file
		// is replaced or the call refused.
		DOS_CloseHandle(handle);
		if (existing != 2) {
			FailWith(existing == 0 ? DOSERR_FileExists : DOSERR_FunctionNumberInvalid);
			return;
		}
		const bool ok = DOS_CreateHandle(name, reg_cx, handle);
		if (ok) {
			reg_ax = handle;
			reg_cx = 3;
		}
		Finish(ok);
		return;
	}
	if (missing == 0) {
		// The failed open left its error in DOS_LastError, and that is what AX gets.
		Finish(false);
		return;
	}
	const bool ok = DOS_CreateHandle(name, reg_cx, handle);
	if (ok) {
		reg_ax = handle;
		reg_cx = 2;
	}
	Finish(ok);
}

// AH=67h: BX is the number of handles wanted for the current PSP.
void HandleCount()
{
	const DOS_ProcessBlock psp(DOS_GetCurrentPSP());
	Finish(psp.SetHandleCount(reg_bx));
}

// AH=1Bh (the current drive) and AH=1Ch (DL, 0 = current): the allocation data that AH=36h
// reports, without the free count, and DS:BX at the drive's byte of the media-ID table
// (written here, so it always holds the drive's present medium). A missing drive gives
// AL = FFh and leaves CF as the caller had it, as DOS does.
void AllocationInfo(uint8_t drive_code)
{
	// number counts from 0 (A:), the caller's code from 1, with 0 for the current drive.
	const uint8_t number = drive_code == 0 ? DOS_GetCurrentDrive() : uint8_t(drive_code - 1);
	uint16_t bytes = 0, total = 0, free_clusters = 0;
	uint8_t per_cluster = 0;
	DOS_Drive* drive = DOS_MountedDrive(number);
	// DOS_GetFreeSpace wants the drive counted from 1, so the resolved number is shifted back;
	// passing 0 for the current drive is not needed.
	if (drive == nullptr || !DOS_GetFreeSpace(uint8_t(number + 1), bytes, per_cluster, total, free_clusters)) {
		if (drive == nullptr) DOS_SetErrorCode(DOSERR_InvalidDrive);
		reg_al = 0xFF;
		return;
	}
	const uint32_t table = DOS_KernelState.mediaid_table;
	// Each drive has two bytes in the table, so C: (number 2) lies 4 bytes from its start.
	const uint16_t offset = uint16_t(REAL_Offset(table) + 2 * number);
	MEM_WriteByte(REAL_ToLinear(REAL_Segment(table), offset), drive->GetMediaId());
	reg_al = per_cluster;
	reg_cx = bytes;
	reg_dx = total;
	SetSegment(SEG_DS, REAL_Segment(table));
	reg_bx = offset;
}

void DriveExists()
{
	const uint8_t drive = reg_dl == 0 ? DOS_GetCurrentDrive() : uint8_t(reg_dl - 1);
	reg_al = DOS_MountedDrive(drive) ? 0x00 : 0xFF;
}

// The code and type must be stored before the process ends, for the parent to fetch with AH=4Dh.
// Type 3 marks a program that stayed resident, 0 a normal end.
void Terminate(bool resident)
{
	DOS_KernelState.return_code = reg_al;
	DOS_KernelState.return_type = resident ? 3 : 0;
	DOS_EndProcess(resident);
}

// Declared ahead because Dispatch and FlushAndRead call each other.
void FlushAndRead();

// AH=4Bh. A successful mode 0 has moved the stack to the program's frame, so only a
// failure touches the flags here (the loader clears CF itself before it moves the stack).
void Exec()
{
	char name[MaxNameLength + 1];
	ReadName(DsDx(), name);
	if (!DOS_LoadProgram(name, REAL_ToLinear(uint16_t(SegValue(SEG_ES)), reg_bx), reg_al)) Finish(false);
}

// The FCB calls: DS:DX names the FCB (ES:DI for AH=29h, with the text at DS:SI).
void FcbCall()
{
	const uint16_t ds = uint16_t(SegValue(SEG_DS));
	auto answer = [](bool ok) { reg_al = ok ? 0x00 : 0xFF; };
	// The single-record calls 21h and 22h move one record; the block calls 27h and 28h replace
	// this with CX and return the resulting count there.
	uint16_t count = 1;
	switch (reg_ah) {
	case 0x0F: answer(DOS_FcbOpen(ds, reg_dx)); break;
	case 0x10: answer(DOS_FcbClose(ds, reg_dx)); break;
	case 0x11: answer(DOS_FcbFindFirst(ds, reg_dx)); break;
	case 0x12: answer(DOS_FcbFindNext(ds, reg_dx)); break;
	case 0x13: answer(DOS_FcbDelete(ds, reg_dx)); break;
	case 0x17: answer(DOS_FcbRename(ds, reg_dx)); break;
	case 0x14: reg_al = DOS_FcbRead(ds, reg_dx, 0); break;
	case 0x15: reg_al = DOS_FcbWrite(ds, reg_dx, 0); break;
	case 0x16: answer(DOS_FcbCreate(ds, reg_dx)); break;
	case 0x21: reg_al = DOS_FcbRandomRead(ds, reg_dx, count, true); break;
	case 0x22: reg_al = DOS_FcbRandomWrite(ds, reg_dx, count, true); break;
	case 0x23: answer(DOS_FcbGetFileSize(ds, reg_dx)); break;
	case 0x24: DOS_FcbSetRandomRecord(ds, reg_dx); break;
	case 0x27:
		count = reg_cx;
		reg_al = DOS_FcbRandomRead(ds, reg_dx, count, false);
		reg_cx = count;
		break;
	case 0x28:
		count = reg_cx;
		reg_al = DOS_FcbRandomWrite(ds, reg_dx, count, false);
		reg_cx = count;
		break;
	case 0x29: {
		char text[MaxNameLength + 1];
		ReadName(REAL_ToLinear(ds, reg_si), text);
		uint8_t consumed = 0;
		reg_al = DOS_ParseFcbName(uint16_t(SegValue(SEG_ES)), reg_di, reg_al, text, consumed);
		// Moves SI past the text that was parsed, so a program can call again for the next name on
		// a command line.
		reg_si = uint16_t(reg_si + consumed);
		break;
	}
	default: break;
	}
}

// AH=65h: CF follows the result in every case. On failure AX takes DOS_LastError, unless keep_ax
// says that the value already in AX is the answer.
void ExtendedCountry()
{
	bool keep_ax = false;
	const bool ok = DOS_ExtendedCountryInfo(keep_ax);
	if (ok || keep_ax) {
		CALLBACK_SetStackCF(!ok);
	} else {
		Finish(false);
	}
}

void Dispatch()
{
	switch (reg_ah) {
	// Clears AL first, because Terminate takes the return code from it: this old call ends with
	// code 0.
	case 0x00: reg_ax = 0x4C00; Terminate(false); break;
	case 0x01: {
		uint8_t byte = 0;
		// Echo is what sets AH=01h apart from 07h and 08h, which read the same way without it.
		DOS_ConsoleEcho = true;
		ReadStdin(byte);
		DOS_ConsoleEcho = false;
		reg_al = byte;
		break;
	}
	case 0x02: WriteStdout(reg_dl); break;
	case 0x03: LogOnce(0x03, "(auxiliary input) returns 0"); reg_al = 0; break;
	case 0x04: LogOnce(0x04, "(auxiliary output) is dropped"); break;
	case 0x05: {
		uint8_t byte = reg_dl;
		uint16_t count = 1;
		const uint32_t slot = DOS_DeviceByName("LPT1");
		// The lookup gives 10 for no such device, which would index past the table. The byte goes
		// straight to the device, not through a handle, so redirecting handles does not affect it.
		if (slot < DOS_DeviceTableSize) DOS_DeviceTable[slot]->WriteBytes(&byte, count);
		break;
	}
	case 0x06:
		// DL = FFh asks for input, so that byte cannot be printed by this call. Readiness is
		// tested before the read so the call does not wait; ZF tells the program whether AL holds
		// a character.
		if (reg_dl == 0xFF) {
			uint8_t byte = 0;
			if (DOS_StdinReady() && ReadStdin(byte)) {
				reg_al = byte;
				CALLBACK_SetStackZF(false);
			} else {
				reg_al = 0;
				CALLBACK_SetStackZF(true);
			}
		} else {
			WriteStdout(reg_dl);
			reg_al = reg_dl;
		}
		break;
	case 0x07:
	case 0x08: {
		uint8_t byte = 0;
		ReadStdin(byte);
		reg_al = byte;
		break;
	}
	case 0x09: WriteString(); break;
	case 0x0A: BufferedInput(); break;
	case 0x0B: reg_al = DOS_StdinReady() ? 0xFF : 0x00; break;
	case 0x0C: FlushAndRead(); break;
	case 0x0D: break;
	// AL reports 26 drive letters, however many drives are mounted.
	case 0x0E: DOS_SetCurrentDrive(reg_dl); reg_al = 26; break;
	case 0x0F: case 0x10: case 0x11: case 0x12: case 0x13: case 0x17: case 0x14: case 0x15: case 0x16: case 0x21: case 0x22: case 0x23: case 0x24:
	case 0x27: case 0x28: case 0x29:
		FcbCall();
		break;
	case 0x19: reg_al = DOS_GetCurrentDrive(); break;
	case 0x1A: DOS_SetDTA(REAL_MakeFarPointer(uint16_t(SegValue(SEG_DS)), reg_dx)); break;
	case 0x1B: AllocationInfo(0); break;
	case 0x1C: AllocationInfo(reg_dl); break;
	case 0x25: REAL_SetVector(reg_al, REAL_MakeFarPointer(uint16_t(SegValue(SEG_DS)), reg_dx)); break;
	case 0x2A:
		reg_cx = DOS_KernelState.date_year;
		reg_dh = DOS_KernelState.date_month;
		reg_dl = DOS_KernelState.date_day;
		reg_al = DOS_WeekDay(DOS_KernelState.date_year, DOS_KernelState.date_month, DOS_KernelState.date_day);
		break;
	case 0x2B: SetDate(); break;
	case 0x2C: GetTime(); break;
	case 0x2D: SetTime(); break;
	case 0x2E: DOS_KernelState.verify_flag = reg_al == 1; break;
	case 0x2F: {
		const uint32_t dta = DOS_GetDTA();
		SetSegment(SEG_ES, REAL_Segment(dta));
		reg_bx = REAL_Offset(dta);
		break;
	}
	case 0x30:
		// AL selects what BH reports, so it is examined before the version number overwrites it.
		if (reg_al == 0) reg_bh = 0xFF;
		if (reg_al == 1) reg_bh = 0x10;
		reg_al = DOS_KernelState.version_major;
		reg_ah = DOS_KernelState.version_minor;
		reg_bl = 0;
		reg_cx = 0;
		break;
	case 0x31: {
		// The block is cut to DX paragraphs while its PSP is still current, and only then does the
		// program end. A copy is used since the resize may write to its size argument.
		uint16_t size = reg_dx;
		DOS_ResizeBlock(DOS_GetCurrentPSP(), size);
		Terminate(true);
		break;
	}
	case 0x32: DriveExists(); break;
	case 0x33: BreakAndBoot(); break;
	case 0x34: SetSegment(SEG_ES, DOS_SdaSegment); reg_bx = 0x0001; break;
	case 0x35: {
		const uint32_t vector = REAL_GetVector(reg_al);
		SetSegment(SEG_ES, REAL_Segment(vector));
		reg_bx = REAL_Offset(vector);
		break;
	}
	case 0x37:
		if (reg_al == 0 || reg_al == 2) {
			reg_dl = '/';
			reg_al = 0;
		} else if (reg_al == 1 || reg_al == 3) {
			reg_al = 0;
		}
		break;
	case 0x38:
		if (reg_al != 0) {
			CALLBACK_SetStackCF(true);
			break;
		}
		if (DOS_KernelState.country_info) MEM_CopyFromHost(DsDx(), DOS_KernelState.country_info, 24);
		reg_ax = 1;
		reg_bx = 1;
		CALLBACK_SetStackCF(false);
		break;
	case 0x36: case 0x39: case 0x3A: case 0x3B: case 0x41: case 0x43: case 0x47: case 0x4E: case 0x4F:
	case 0x56: case 0x5A: case 0x60:
		// These calls set their own registers and CF, so no Finish follows.
		DOS_PathCall(); // the name layer
		break;
	case 0x3C: OpenOrCreate(true); break;
	case 0x3D: OpenOrCreate(false); break;
	case 0x3E: Finish(DOS_CloseHandle(reg_bx)); break;
	case 0x3F: ReadHandle(); break;
	case 0x40: WriteHandle(); break;
	case 0x42: Seek(); break;
	case 0x44: Finish(DOS_DeviceControl()); break;
	case 0x45: {
		uint16_t handle = 0;
		const bool ok = DOS_DuplicateHandle(reg_bx, handle);
		if (ok) reg_ax = handle;
		Finish(ok);
		break;
	}
	case 0x46: {
		const bool ok = DOS_ForceDuplicateHandle(reg_bx, reg_cx);
		if (ok) reg_ax = reg_cx;
		Finish(ok);
		break;
	}
	case 0x48: Allocate(); break;
	case 0x49: Finish(DOS_FreeBlock(uint16_t(SegValue(SEG_ES)))); break;
	case 0x4A: Resize(); break;
	case 0x4B: Exec(); break;
	case 0x4C: Terminate(false); break;
	case 0x4D:
		reg_al = DOS_KernelState.return_code;
		reg_ah = DOS_KernelState.return_type;
		break;
	case 0x50: DOS_SetCurrentPSP(reg_bx); break;
	case 0x51:
	case 0x62: reg_bx = DOS_GetCurrentPSP(); break;
	case 0x52: SetSegment(SEG_ES, DOS_SysVarsSegment); reg_bx = 0x0026; break;
	case 0x53: LogOnce(0x53, "(build DPB) is not supported"); reg_al = 0; break;
	case 0x54: reg_al = DOS_KernelState.verify_flag ? 1 : 0; break;
	case 0x57: FileTime(); break;
	case 0x58: StrategyAndLink(); break;
	case 0x59:
		// Just AX follows the last error; the class, action and place in BX and CH are the same
		// for every error.
		reg_ax = DOS_LastError;
		reg_bh = 0;
		reg_bl = 1;
		reg_ch = 0;
		break;
	case 0x5B: CreateNew(); break;
	case 0x5D:
		if (reg_al == 0x06) {
			SetSegment(SEG_DS, DOS_SdaSegment);
			reg_si = 0;
			reg_cx = 0x80;
			reg_dx = 0x1A;
		}
		break;
	case 0x5F: reg_ax = 1; CALLBACK_SetStackCF(true); break;
	case 0x63:
		if (reg_al == 0) {
			SetSegment(SEG_DS, REAL_Segment(DOS_KernelState.dbcs_table));
			reg_si = REAL_Offset(DOS_KernelState.dbcs_table);
			reg_al = 0;
			CALLBACK_SetStackCF(false);
		} else {
			reg_al = 0xFF;
		}
		break;
	case 0x64: break;
	case 0x65: ExtendedCountry(); break;
	case 0x66:
		if (reg_al == 1) {
			reg_bx = 437;
			reg_dx = 437;
			CALLBACK_SetStackCF(false);
		}
		break;
	case 0x67: HandleCount(); break;
	case 0x68: reg_al = 0; CALLBACK_SetStackCF(false); break;
	case 0x69:
		if (reg_al != 0) {
			LogOnce(0x69, "with AL other than 0 fails");
			reg_ax = 0x0001;
		}
		CALLBACK_SetStackCF(true);
		break;
	case 0x6C: ExtendedOpen(); break;
	case 0x71: reg_ax = 0x7100; CALLBACK_SetStackCF(true); break;
	// The new PSP at DX inherits the memory end of the current one.
	case 0x26: DOS_NewPsp(reg_dx, DOS_ProcessBlock(DOS_GetCurrentPSP()).MemoryEnd()); break;
	case 0x55:
		// The child is built while its parent is still the current PSP, then made current.
		DOS_ChildPsp(reg_dx, reg_si);
		DOS_SetCurrentPSP(reg_dx);
		break;
	default: reg_al = 0; break; // unsupported functions
	}
}

// AH=0Ch: flush the input, then run the function named in AL.
void FlushAndRead()
{
	// Saved because the function run below returns its own result in AL.
	const uint8_t function = reg_al;
	if (function == 0x00) {
		uint8_t byte;
		// A read that brings nothing (end of a redirected file) also ends the flush.
		while (DOS_StdinReady() && ReadStdin(byte)) {
		}
		return;
	}
	// Only these input functions may follow the flush, so the nested Dispatch cannot come back
	// here. With another AL nothing runs.
	if (function == 0x01 || function == 0x06 || function == 0x07 || function == 0x08 || function == 0x0A) {
		reg_ah = function;
		Dispatch();
		// Gives the caller back its own AH; the result of the inner call is in AL or in the
		// buffer.
		reg_ah = 0x0C;
	}
}

} // namespace

uint32_t DOS_Int21Handler()
{
	const uint8_t ah = reg_ah;
	// Taken before Dispatch, which may switch the current PSP (AH=50h and 55h), so the stack is
	// recorded for the process that made the call.
	const uint16_t psp = DOS_GetCurrentPSP();
	// The caller's stack position for termination. No PSP exists before the first program,
	// and the vector table at segment 0 must not be written.
	if (ah < 0x6C && ah != 0x50 && ah != 0x51 && ah != 0x62 && ah != 0x64 && psp != 0)
		DOS_ProcessBlock(psp).SetCallerStack(REAL_MakeFarPointer(uint16_t(SegValue(SEG_SS)), uint16_t(reg_sp - 18)));
	// Runs after the stack is recorded, since a call that ends the program may need it.
	Dispatch();
	return 0;
}

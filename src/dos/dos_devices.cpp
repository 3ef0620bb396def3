/*
 * Drives the guest-visible console, NUL and printer devices. Console input calls the guest's INT
 * 16h and reads the key from AX; console output passes byte by byte through Output, a small state
 * machine that prints text or collects an escape sequence until its command letter reaches
 * RunCommand. The collected parameters live in the object until ClearSequence wipes them, so a
 * sequence may be split over several writes. Cursor positions are read afresh from the BIOS data
 * area for each command, while the screen size is taken once, at construction.
 */
#include "dos/dos_devices.h"

#include <algorithm>
#include <cstring>

#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "frame/event_pump.h"
#include "frame/tarvik_section.h"
#include "platform/callback.h"
#include "platform/memory.h"
#include "video/int10.h"

namespace {

// BIOS data area fields the console reads.
constexpr uint32_t BdaColumns = 0x44A;
constexpr uint32_t BdaCursorColumn = 0x450;
constexpr uint32_t BdaCursorRow = 0x451;
constexpr uint32_t BdaKeyHead = 0x41A;
constexpr uint32_t BdaKeyTail = 0x41C;
constexpr uint32_t BdaRows = 0x484;

constexpr uint8_t Escape = 0x1B;

// Foreground and background colour numbers in CGA order.
constexpr uint8_t AnsiToCga[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void Echo(uint8_t byte)
{
	if (DOS_ConsoleEcho) INT10_Teletype(byte, 0x07);
}

} // namespace

// ---- CON ----

ConsoleDevice::ConsoleDevice()
{
	AssignName("CON");
	// A data area the video BIOS has not filled yet gives the standard 80 x 25 screen.
	const uint8_t last_row = uint8_t(MEM_ReadByte(BdaRows));
	const uint16_t width = uint16_t(MEM_ReadWord(BdaColumns));
	// The BIOS stores the number of the last row, so 24 means 25 rows.
	rows = last_row != 0 ? uint16_t(last_row + 1) : 25;
	columns = width != 0 ? width : 80;
}

// Blocks in INT 16h until the buffer is full or Enter ends the read early. An extended key takes
// two bytes, 00h and the scan code, which two one-byte reads receive one after the other through
// cached_key.
bool ConsoleDevice::ReadBytes(uint8_t* data, uint16_t& count)
{
	// INT 16h answers in AX, the caller's own register, so AX is put back on both ways out.
	const uint16_t saved_ax = reg_ax;
	const uint16_t wanted = count;
	uint16_t stored = 0;
	if (cached_key != 0 && wanted > 0) {
		data[stored++] = cached_key;
		Echo(cached_key);
		cached_key = 0;
	}
	while (stored < wanted) {
		reg_ah = MachineKind == MACHINE_Vga ? 0x10 : 0x00;
		CALLBACK_CallRealInt(0x16);
		const uint8_t character = reg_al;
		const uint8_t scan = reg_ah;
		switch (character) {
		case 0x0D:
			data[stored++] = 0x0D;
			if (stored < wanted) data[stored++] = 0x0A;
			count = stored;
			reg_ax = saved_ax;
			if (DOS_ConsoleEcho) {
				INT10_Teletype(0x0D, 0x07);
				INT10_Teletype(0x0A, 0x07);
			}
			return true;
		case 0x08:
			if (wanted == 1) {
				data[stored++] = character;
			} else if (stored > 0) {
				data[stored] = 0;
				--stored;
				INT10_Teletype(0x08, 0x07);
				INT10_Teletype(' ', 0x07);
			} else {
				continue; // nothing to take back: ignored, not echoed
			}
			break;
		// E0h with a zero scan code is an ordinary character. With any other scan code it marks an
		// extended key, which is stored with a leading 00h instead of E0h.
		case 0xE0:
			if (scan == 0) {
				data[stored++] = character;
				break;
			}
			[[fallthrough]];
		case 0x00:
			data[stored++] = 0x00;
			if (stored < wanted) {
				data[stored++] = scan;
			} else {
				cached_key = scan;
			}
			break;
		default:
			data[stored++] = character;
			break;
		}
		Echo(character);
	}
	count = stored;
	reg_ax = saved_ax;
	return true;
}

bool ConsoleDevice::SeekTo(uint32_t& position, uint32_t)
{
	position = 0;
	return true;
}

uint16_t ConsoleDevice::GetDeviceInfo()
{
	// Unequal head and tail mean the BIOS key buffer holds a key. The two answers differ only in
	// bit 6, which is clear while input is waiting.
	const bool key_waiting = MEM_ReadWord(BdaKeyHead) != MEM_ReadWord(BdaKeyTail) || cached_key != 0;
	return key_waiting ? 0x8093 : 0x80D3;
}

void ConsoleDevice::ClearSequence()
{
	std::memset(parameters, 0, sizeof(parameters));
	parameter_index = 0;
	in_sequence = false;
	in_escape = false;
}

bool ConsoleDevice::WriteBytes(const uint8_t* data, uint16_t& count)
{
	// A long write (or many short ones from host code) runs no guest code: the host is served
	// on the way, every 512 characters.
	static uint32_t written = 0;
	for (uint16_t i = 0; i < count; ++i) {
		if ((++written & 0x1FF) == 0) TARVIK_ServiceHost();
		Output(data[i]);
	}
	return true;
}

// Text, the byte after ESC, and the body after ESC [ are the three states. ESC [ 1 ; 3 1 m
// collects the parameters 1 and 31 and runs m, turning attribute 07h into 0Fh and then 0Ch.
void ConsoleDevice::Output(uint8_t byte)
{
	if (!in_escape) {
		if (byte == Escape) {
			ClearSequence();
			in_escape = true;
			return;
		}
		// A line feed without a carriage return before it gets one, so the next line starts at
		// column 0.
		if (byte == 0x0A && last_written != 0x0D) INT10_TeletypeAttr(0x0D, attribute, attribute_in_use);
		INT10_TeletypeAttr(byte, attribute, attribute_in_use);
		last_written = byte;
		return;
	}
	if (!in_sequence) {
		if (byte == '[') {
			in_sequence = true;
		} else {
			ClearSequence();
		}
		return;
	}
	if (byte >= '0' && byte <= '9') {
		// Parameters after the tenth are read and dropped.
		if (parameter_index < ParameterCount)
			parameters[parameter_index] = uint8_t(parameters[parameter_index] * 10 + (byte - '0'));
		return;
	}
	if (byte == ';') {
		// The index may reach 10, one past the array, which is why the digit branch tests it and
		// SelectRendition limits it.
		if (parameter_index < ParameterCount) ++parameter_index;
		return;
	}
	RunCommand(byte);
	ClearSequence();
}

// Positions are clamped to the screen, so no sequence puts the cursor outside it.
void ConsoleDevice::MoveCursor(int row, int column)
{
	const int last_row = std::max(int(rows) - 1, 0);
	const int last_column = std::max(int(columns) - 1, 0);
	row = std::clamp(row, 0, last_row);
	column = std::clamp(column, 0, last_column);
	INT10_PlaceCursor(uint8_t(row), uint8_t(column), 0);
}

void ConsoleDevice::RunCommand(uint8_t command)
{
	const int row = int(MEM_ReadByte(BdaCursorRow));
	const int column = int(MEM_ReadByte(BdaCursorColumn));
	// A missing or zero count moves by one.
	const int step = std::max(int(parameters[0]), 1);
	switch (command) {
	case 'A':
		MoveCursor(std::max(row - step, 0), column);
		break;
	case 'B':
		MoveCursor(row + step >= rows ? rows - 1 : row + step, column);
		break;
	case 'C':
		MoveCursor(row, column + step >= columns ? columns - 1 : column + step);
		break;
	case 'D':
		MoveCursor(row, std::max(column - step, 0));
		break;
	case 'H':
	case 'f':
		// Sequence positions count from 1 and BIOS positions from 0: ESC [ 5 ; 10 H goes to row 4,
		// column 9.
		MoveCursor(std::max(int(parameters[0]), 1) - 1, std::max(int(parameters[1]), 1) - 1);
		break;
	case 'J':
		INT10_ScrollArea(0, 0, 255, 255, 0, attribute, 0xFF);
		MoveCursor(0, 0);
		break;
	case 'K':
		// The test keeps the unsigned count from wrapping when the cursor lies beyond the width
		// taken at construction.
		if (column < columns) INT10_WriteCharN(' ', attribute, 0, uint16_t(columns - column), true);
		break;
	case 'm':
		SelectRendition();
		break;
	case 's':
		saved_column = uint8_t(column);
		saved_row = uint8_t(row);
		break;
	case 'u':
		MoveCursor(saved_row, saved_column);
		break;
	default:
		break; // h, l and the rest do nothing
	}
}

void ConsoleDevice::SelectRendition()
{
	// With no parameter given the index is 0 and the first entry is 0, so ESC [ m resets the
	// attribute.
	const uint32_t last = std::min<uint32_t>(parameter_index, ParameterCount - 1);
	for (uint32_t i = 0; i <= last; ++i) {
		const uint8_t p = parameters[i];
		attribute_in_use = true;
		if (p == 0) {
			attribute = 0x07;
			attribute_in_use = false;
		} else if (p == 1) {
			attribute |= 0x08;
		} else if (p == 5) {
			attribute |= 0x80;
		} else if (p == 7) {
			attribute = 0x70;
		} else if (p >= 30 && p <= 37) {
			// Only the three foreground bits change: 31 turns 07h into 04h, and a following 44
			// turns that into 14h.
			attribute = uint8_t((attribute & 0xF8) | AnsiToCga[p - 30]);
		} else if (p >= 40 && p <= 47) {
			attribute = uint8_t((attribute & 0x8F) | (AnsiToCga[p - 40] << 4));
		}
	}
}

// ---- NUL and LPT1 ----

NulDevice::NulDevice() { AssignName("NUL"); }

// Reads give end of file at once, so a program reading NUL to its end stops.
bool NulDevice::ReadBytes(uint8_t*, uint16_t& count)
{
	count = 0;
	return true;
}

// The count stays as passed in, so all bytes are reported written though none are kept.
bool NulDevice::WriteBytes(const uint8_t*, uint16_t&) { return true; }

bool NulDevice::SeekTo(uint32_t&, uint32_t) { return true; }

// The NulDevice constructor has already assigned NUL; this name replaces it.
Lpt1Device::Lpt1Device() { AssignName("LPT1"); }

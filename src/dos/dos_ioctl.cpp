/*
 * Splits the control requests in two: AL below 08h acts on the open handle in BX, the rest on the
 * drive numbered in BL. Each half first checks that its target exists, then switches on the
 * subfunction. Short answers go back in registers and longer ones into a record at DS:DX, while a
 * refusal records an error code and returns false.
 */
#include "dos/dos_ioctl.h"

#include <string>

#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "dos/dos_drive.h"
#include "dos/dos_files.h"
#include "platform/callback.h"
#include "platform/memory.h"

namespace {

constexpr uint16_t DeviceBit = 0x8000;
constexpr uint32_t VolumeSerial = 0x00001234;

bool Fail(uint16_t code)
{
	DOS_SetErrorCode(code);
	return false;
}

bool Refuse() { return Fail(DOSERR_FunctionNumberInvalid); }

uint32_t DsDx() { return REAL_ToLinear(uint16_t(SegValue(SEG_DS)), reg_dx); }

// 440Dh CL=46h/66h: serial number, the label as 8 + 3 characters and the file system name.
void WriteLabelRecord(DOS_Drive* drive, uint8_t number, bool with_file_system)
{
	// Record layout: a zero word at 0, the serial at 2, eleven label bytes at 6 and, for CL=66h,
	// eight name bytes at 11h, since 6 + 11 = 17.
	const uint32_t record = DsDx();
	MEM_WriteWord(record, 0);
	MEM_WriteDword(record + 2, VolumeSerial);
	std::string label = drive->GetVolumeLabel();
	const size_t dot = label.find('.');
	// The dot is dropped and no padding replaces it: "WORK.ABC" becomes "WORKABC" followed by four
	// zero bytes. Without a dot, at most 8 characters are kept.
	std::string packed = label.substr(0, std::min<size_t>(dot, 8));
	if (dot != std::string::npos) packed += label.substr(dot + 1, 3);
	if (packed.empty()) packed = " ";
	for (uint32_t i = 0; i < 11; ++i) MEM_WriteByte(record + 6 + i, i < packed.size() ? uint8_t(packed[i]) : 0);
	if (with_file_system) {
		const char* name = number < 2 ? "FAT12   " : "FAT16   ";
		for (uint32_t i = 0; i < 8; ++i) MEM_WriteByte(record + 0x11 + i, uint8_t(name[i]));
	}
}

// 440Dh CL=60h: the device and the parameter block of its medium, as a block device driver
// reports them. Removable as AX=4408h says.
bool WriteParameterRecord(DOS_Drive* drive, uint8_t number)
{
	DOS_DriveParameters parameters;
	// Asked before the first write, so a refusal leaves the guest's record untouched.
	if (!drive->GetDriveParameters(parameters)) return Refuse();
	const uint32_t record = DsDx();
	const bool removable = number < 2 || drive->HasRemovableMedia();
	MEM_WriteByte(record + 0x00, 0x03);
	MEM_WriteByte(record + 0x01, parameters.device_type);
	MEM_WriteWord(record + 0x02, removable ? 0 : 1);
	MEM_WriteWord(record + 0x04, parameters.cylinders);
	MEM_WriteByte(record + 0x06, 0); // media type: the drive's highest density
	for (uint32_t i = 0; i < DOS_DriveParameters::BpbSize; ++i) MEM_WriteByte(record + 0x07 + i, parameters.bpb[i]);
	for (uint32_t i = 0x20; i < 0x26; ++i) MEM_WriteByte(record + i, 0); // the reserved tail of the block
	return true;
}

bool DriveControl(uint8_t function)
{
	// BL counts from 1 with 0 for the current drive, so BL=3 gives number 2, drive C:.
	const uint32_t number = reg_bl == 0 ? DOS_GetCurrentDrive() : uint32_t(reg_bl - 1);
	DOS_Drive* drive = number < DOS_DriveCount ? DOS_MountedDrive(number) : nullptr;
	if (drive == nullptr) return Fail(DOSERR_InvalidDrive);
	switch (function) {
	case 0x08: reg_ax = (number < 2 || drive->HasRemovableMedia()) ? 0 : 1; return true;
	case 0x09:
		reg_dx = drive->IsNetworkDrive() ? 0x1000 : 0;
		reg_al = 0;
		return true;
	case 0x0D:
		if (reg_cl == 0x46 || reg_cl == 0x66) {
			WriteLabelRecord(drive, uint8_t(number), reg_cl == 0x66);
			return true;
		}
		if (reg_cl == 0x60) return WriteParameterRecord(drive, uint8_t(number));
		return Refuse();
	case 0x0E: reg_al = 0; return true;
	default: return Refuse();
	}
}

bool HandleControl(uint8_t function)
{
	DOS_File* file = DOS_FileOfHandle(reg_bx);
	if (file == nullptr) return Fail(DOSERR_InvalidHandle);
	DOS_Device* device = dynamic_cast<DOS_Device*>(file);
	if (device && device->Target() == nullptr) return false; // a stale copy: error 6 is set
	const uint16_t info = file->GetDeviceInfo();
	switch (function) {
	case 0x00: {
		// For a file the low five bits carry the drive number: info 0040h on drive 3 gives 0043h.
		// A file whose drive is FFh is reported as on drive 2.
		const uint16_t word = (info & DeviceBit) ? info : uint16_t((info & 0xFFE0) | (file->drive == 0xFF ? 2 : file->drive));
		reg_dx = word;
		reg_ax = word;
		return true;
	}
	case 0x02:
	case 0x03: {
		if (!device || (info & 0xC000) == 0) return Refuse();
		uint16_t code = 0;
		const bool ok = function == 0x02 ? device->ReadControl(DsDx(), reg_cx, code) : device->WriteControl(DsDx(), reg_cx, code);
		if (!ok) return Refuse();
		// AX is the count from the driver and is written on success alone.
		reg_ax = code;
		return true;
	}
	case 0x06:
		if (info & DeviceBit) {
			reg_al = (info & 0x40) ? 0x00 : 0xFF;
		} else {
			reg_al = DOS_FileHasInput(file) ? 0xFF : 0x00;
		}
		return true;
	case 0x07: reg_al = 0xFF; return true;
	default: return Refuse(); // 01h, 04h, 05h
	}
}

} // namespace

bool DOS_DeviceControl()
{
	const uint8_t function = reg_al;
	return function >= 0x08 ? DriveControl(function) : HandleControl(function);
}

/*
 * Resolves program handles in two steps: the current PSP maps a handle to an index, and the index
 * selects an open file in DOS_FileTable. Opening tries device names first and passes other names
 * to the drive layer; reads, writes and seeks then go to the object found. Installed devices live
 * in a second table, and an open one is a copy that forwards its calls there as long as slot and
 * generation still match. Duplicated handles share one entry, which is deleted with its last
 * reference.
 */
#include "dos/dos_files.h"

#include <cctype>
#include <cstring>

#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "dos/dos_devices.h"
#include "dos/dos_drive.h"
#include "dos/dos_open.h"
#include "dos/dos_paths.h"
#include "dos/drives/internal_drive.h"
#include "dos/dos_tables.h"
#include "frame/support.h"
#include "platform/callback.h"

// Owns the open files. A null entry is free, and the index is what a PSP stores for a handle.
DOS_File* DOS_FileTable[DOS_FileTableSize] = {};
DOS_Device* DOS_DeviceTable[DOS_DeviceTableSize] = {};

namespace {

// Bumped whenever a device slot is emptied, so copies of the old device can tell.
uint32_t device_generation[DOS_DeviceTableSize] = {};

bool Fail(uint16_t code)
{
	DOS_SetErrorCode(code);
	return false;
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b)
{
	if (a.size() != b.size()) return false;
	for (size_t i = 0; i < a.size(); ++i)
		if (std::toupper(uint8_t(a[i])) != std::toupper(uint8_t(b[i]))) return false;
	return true;
}

// One side of the wildcard compare: 8 name and 3 extension characters, blank-padded and
// upper-cased, split at the last dot.
void SplitEightThree(const char* text, char name[8], char extension[3])
{
	std::memset(name, ' ', 8);
	std::memset(extension, ' ', 3);
	const char* dot = std::strrchr(text, '.');
	const size_t name_length = dot ? size_t(dot - text) : std::strlen(text);
	for (size_t i = 0; i < name_length && i < 8; ++i) name[i] = char(std::toupper(uint8_t(text[i])));
	if (dot)
		for (size_t i = 0; i < 3 && dot[1 + i]; ++i) extension[i] = char(std::toupper(uint8_t(dot[1 + i])));
}

// "?" matches any character, the padding blanks included, and "*" accepts the rest of this field
// only.
bool MatchField(const char* name, const char* pattern, size_t length)
{
	for (size_t i = 0; i < length; ++i) {
		if (pattern[i] == '*') return true;
		if (pattern[i] != '?' && pattern[i] != name[i]) return false;
	}
	return true;
}

DOS_ProcessBlock CurrentPsp() { return DOS_ProcessBlock(DOS_GetCurrentPSP()); }

} // namespace

// Only finds a free entry and a free handle and reserves neither, so the caller must fill both
// before anything else asks for slots.
bool DOS_TakeFileSlots(uint32_t& slot, uint8_t& handle)
{
	slot = 0;
	while (slot < DOS_FileTableSize && DOS_FileTable[slot] != nullptr) ++slot;
	handle = CurrentPsp().FindFreeHandle();
	if (slot == DOS_FileTableSize || handle == DOS_ProcessBlock::ClosedHandle)
		return Fail(DOSERR_TooManyOpenFiles);
	return true;
}

namespace {

bool OpenDevice(uint32_t device_slot, uint16_t& handle)
{
	uint32_t slot;
	uint8_t psp_handle;
	if (!DOS_TakeFileSlots(slot, psp_handle)) return false;
	// Copying as a plain DOS_Device drops the derived type, so calls on the open file run the
	// forwarding methods below. The number and generation set next are what Target uses to find
	// the real device.
	DOS_Device* copy = new DOS_Device(*DOS_DeviceTable[device_slot]);
	copy->device_number = device_slot;
	copy->generation = device_generation[device_slot];
	copy->open = true;
	copy->AddReference();
	DOS_FileTable[slot] = copy;
	CurrentPsp().SetFileHandle(psp_handle, uint8_t(slot));
	handle = psp_handle;
	return true;
}

} // namespace

// ---- DOS_File ----

DOS_File::DOS_File(const DOS_File& other)
    : open_mode(other.open_mode), time(other.time), date(other.date), attributes(other.attributes),
      size(other.size), reference_count(other.reference_count), open(other.open), name(other.name),
      has_name(other.has_name)
{
}

DOS_File& DOS_File::operator=(const DOS_File& other)
{
	if (this == &other) return *this;
	open_mode = other.open_mode;
	time = other.time;
	date = other.date;
	attributes = other.attributes;
	size = other.size;
	reference_count = other.reference_count;
	open = other.open;
	name = other.name;
	has_name = other.has_name;
	return *this;
}

bool DOS_File::NameEquals(const std::string& text) const { return has_name && SameTextIgnoringCase(name, text); }

// ---- DOS_Device ----

DOS_Device* DOS_Device::Target() const
{
	// A copy opened on slot 4 at generation 0 stops matching once that slot is emptied and its
	// generation becomes 1, even if another device moves in. The error code is set here, so the
	// forwarding methods just return false.
	DOS_Device* target = device_number < DOS_DeviceTableSize ? DOS_DeviceTable[device_number] : nullptr;
	if (target == nullptr || device_generation[device_number] != generation) {
		DOS_SetErrorCode(DOSERR_InvalidHandle);
		return nullptr;
	}
	return target;
}

bool DOS_Device::ReadBytes(uint8_t* data, uint16_t& count)
{
	DOS_Device* target = Target();
	return target && target->ReadBytes(data, count);
}

bool DOS_Device::WriteBytes(const uint8_t* data, uint16_t& count)
{
	DOS_Device* target = Target();
	return target && target->WriteBytes(data, count);
}

bool DOS_Device::SeekTo(uint32_t& position, uint32_t origin)
{
	DOS_Device* target = Target();
	return target && target->SeekTo(position, origin);
}

// Closing always works, so a handle of an uninstalled device can still be released.
bool DOS_Device::CloseStream()
{
	DOS_Device* target = Target();
	return target ? target->CloseStream() : true;
}

uint16_t DOS_Device::GetDeviceInfo()
{
	DOS_Device* target = Target();
	// Bit 15 stays set, so a handle whose device is gone still reads as a device.
	return target ? target->GetDeviceInfo() : 0x8084;
}

bool DOS_Device::ReadControl(uint32_t linear, uint16_t count, uint16_t& return_code)
{
	DOS_Device* target = Target();
	return target && target->ReadControl(linear, count, return_code);
}

bool DOS_Device::WriteControl(uint32_t linear, uint16_t count, uint16_t& return_code)
{
	DOS_Device* target = Target();
	return target && target->WriteControl(linear, count, return_code);
}

// ---- tables ----

void DOS_InitFileTables()
{
	for (DOS_File*& file : DOS_FileTable) {
		delete file;
		file = nullptr;
	}
	for (DOS_Drive*& drive : DOS_DriveTable) {
		delete drive;
		drive = nullptr;
	}
	DOS_DriveTable[25] = new InternalDrive();
}

void DOS_ShutdownFileTables()
{
	for (DOS_File*& file : DOS_FileTable) {
		delete file;
		file = nullptr;
	}
}

void DOS_InitDevices()
{
	// Devices installed before the kernel (the COM ports are set up first) stay, after the
	// kernel's own three.
	DOS_Device* early[DOS_DeviceTableSize] = {};
	uint32_t count = 0;
	for (uint32_t slot = 0; slot < DOS_DeviceTableSize; ++slot) {
		if (DOS_DeviceTable[slot] == nullptr) continue;
		early[count++] = DOS_DeviceTable[slot];
		// The table is emptied first because DOS_InstallDevice takes the lowest free slot; that
		// gives the kernel's devices slots 0 to 2. The early ones follow in their old order.
		DOS_DeviceTable[slot] = nullptr;
		++device_generation[slot];
	}
	DOS_InstallDevice(new ConsoleDevice());
	DOS_InstallDevice(new NulDevice());
	DOS_InstallDevice(new Lpt1Device());
	for (uint32_t i = 0; i < count; ++i) DOS_InstallDevice(early[i]);
}

void DOS_ShutdownDevices()
{
	for (uint32_t slot = 0; slot < DOS_DeviceTableSize; ++slot) {
		if (DOS_DeviceTable[slot] == nullptr) continue;
		delete DOS_DeviceTable[slot];
		DOS_DeviceTable[slot] = nullptr;
		// Copies still open then fail in Target instead of reaching whatever is installed here
		// later.
		++device_generation[slot];
	}
}

// The table takes ownership: the device is deleted when it is uninstalled or at shutdown.
void DOS_InstallDevice(DOS_Device* device)
{
	for (uint32_t slot = 0; slot < DOS_DeviceTableSize; ++slot) {
		if (DOS_DeviceTable[slot] != nullptr) continue;
		DOS_DeviceTable[slot] = device;
		device->device_number = slot;
		device->generation = device_generation[slot];
		return;
	}
	FatalError("DOS:Too many devices added");
}

void DOS_UninstallDeviceNamed(const std::string& name)
{
	for (uint32_t slot = 0; slot < DOS_DeviceTableSize; ++slot) {
		if (DOS_DeviceTable[slot] == nullptr || !DOS_DeviceTable[slot]->NameEquals(name)) continue;
		delete DOS_DeviceTable[slot];
		DOS_DeviceTable[slot] = nullptr;
		++device_generation[slot];
		return;
	}
}

void DOS_UninstallDevice(const DOS_Device* device)
{
	if (device) DOS_UninstallDeviceNamed(device->NameText());
}

namespace {

// The slot of the device named by a bare name (the extension does not count), or the size.
uint32_t DeviceSlotOf(std::string base)
{
	// "CON.TXT" is looked up as "CON", while ".TXT" leaves nothing and names no device.
	const size_t dot = base.rfind('.');
	if (dot != std::string::npos) base.resize(dot);
	if (base.empty()) return DOS_DeviceTableSize;
	for (uint32_t slot = 0; slot < DOS_DeviceTableSize; ++slot) {
		const DOS_Device* device = DOS_DeviceTable[slot];
		// The device's name is the pattern, so wildcards in the caller's text do not match by
		// themselves; the compare ignores case.
		if (device && DOS_WildcardMatch(base.c_str(), device->NameText().c_str())) return slot;
	}
	return DOS_DeviceTableSize;
}

} // namespace

// Devices exist in every directory of every drive: the last element of the path decides,
// and the directories before it must exist.
uint32_t DOS_DeviceByName(const char* name)
{
	if (name == nullptr || name[0] == 0) return DOS_DeviceTableSize;
	std::string path(name);
	if (path.size() > 2 && path.back() == ':') path.pop_back(); // "CON:" is CON
	const size_t cut = path.find_last_of("\\/:");
	const uint32_t slot = DeviceSlotOf(cut == std::string::npos ? path : path.substr(cut + 1));
	// A bare name has no directory part to check, so the slot is final.
	if (slot >= DOS_DeviceTableSize || cut == std::string::npos) return slot;
	std::string full;
	uint8_t drive = 0;
	if (!DOS_CanonicalPath(path.c_str(), full, drive)) return DOS_DeviceTableSize;
	// For "C:\TEMP\CON" the part before the last backslash, "TEMP", must exist on drive C:, or the
	// name is no device.
	const size_t slash = full.rfind('\\');
	if (slash == std::string::npos) return slot; // directly in a drive's root or current directory
	DOS_Drive* target = DOS_MountedDrive(drive);
	return target != nullptr && target->DirExists(full.substr(0, slash)) ? slot : DOS_DeviceTableSize;
}

// "README.TXT" matches "*.T?T", since name and extension are compared as separate fields. A
// pattern of "*" alone has a blank extension and so matches only names without one.
bool DOS_WildcardMatch(const char* name, const char* pattern)
{
	char name8[8], name3[3], pattern8[8], pattern3[3];
	SplitEightThree(name, name8, name3);
	SplitEightThree(pattern, pattern8, pattern3);
	return MatchField(name8, pattern8, 8) && MatchField(name3, pattern3, 3);
}

// ---- handles ----

DOS_File* DOS_FileOfHandle(uint16_t handle)
{
	// The index comes from the program's PSP, so a value past the table counts as no file.
	const uint8_t index = CurrentPsp().HandleToFile(handle);
	return index < DOS_FileTableSize ? DOS_FileTable[index] : nullptr;
}

// Devices first; every other name goes to its drive.
bool DOS_OpenHandle(const char* name, uint8_t mode, uint16_t& handle)
{
	const uint32_t device = DOS_DeviceByName(name);
	if (device < DOS_DeviceTableSize) return OpenDevice(device, handle);
	return DOS_OpenDriveFile(name, mode, handle);
}

bool DOS_CreateHandle(const char* name, uint16_t attributes, uint16_t& handle)
{
	// Creating a file with a device's name opens the device, and the attributes are ignored.
	if (DOS_DeviceByName(name) < DOS_DeviceTableSize) return DOS_OpenHandle(name, 0, handle);
	return DOS_CreateDriveFile(name, attributes, handle);
}

bool DOS_ReadHandle(uint16_t handle, uint8_t* data, uint16_t& count)
{
	DOS_File* file = DOS_FileOfHandle(handle);
	if (file == nullptr) return Fail(DOSERR_InvalidHandle);
	return file->ReadBytes(data, count);
}

bool DOS_WriteHandle(uint16_t handle, const uint8_t* data, uint16_t& count)
{
	DOS_File* file = DOS_FileOfHandle(handle);
	if (file == nullptr) return Fail(DOSERR_InvalidHandle);
	return file->WriteBytes(data, count);
}

// `position` goes in as the distance from `origin` (0 start, 1 current, 2 end) and comes back as
// the new position.
bool DOS_SeekHandle(uint16_t handle, uint32_t& position, uint32_t origin)
{
	DOS_File* file = DOS_FileOfHandle(handle);
	if (file == nullptr) return Fail(DOSERR_InvalidHandle);
	return file->SeekTo(position, origin);
}

bool DOS_CloseHandle(uint16_t handle)
{
	const DOS_ProcessBlock psp = CurrentPsp();
	const uint8_t index = psp.HandleToFile(handle);
	if (index >= DOS_FileTableSize || DOS_FileTable[index] == nullptr) return Fail(DOSERR_InvalidHandle);
	DOS_File* file = DOS_FileTable[index];
	file->CloseStream();
	// The handle is freed even when other handles still use the entry. The object is deleted and
	// its slot cleared only when the count reaches zero, so duplicates keep a valid entry.
	psp.SetFileHandle(handle, DOS_ProcessBlock::ClosedHandle);
	if (file->ReleaseReference() <= 0) {
		delete file;
		DOS_FileTable[index] = nullptr;
	}
	return true;
}

bool DOS_DuplicateHandle(uint16_t handle, uint16_t& new_handle)
{
	const DOS_ProcessBlock psp = CurrentPsp();
	const uint8_t index = psp.HandleToFile(handle);
	if (index >= DOS_FileTableSize || DOS_FileTable[index] == nullptr) return Fail(DOSERR_InvalidHandle);
	const uint8_t free_handle = psp.FindFreeHandle();
	if (free_handle == DOS_ProcessBlock::ClosedHandle) return Fail(DOSERR_TooManyOpenFiles);
	// Both handles now lead to the same object and so share one file position. The checks come
	// first, so a failure leaves the count unchanged.
	DOS_FileTable[index]->AddReference();
	psp.SetFileHandle(free_handle, index);
	new_handle = free_handle;
	return true;
}

// A target beyond the PSP's handle count cannot be written, so it is refused before
// anything changes.
bool DOS_ForceDuplicateHandle(uint16_t handle, uint16_t target)
{
	const DOS_ProcessBlock psp = CurrentPsp();
	if (handle == target || target >= psp.HandleCount()) return Fail(DOSERR_InvalidHandle);
	const uint8_t index = psp.HandleToFile(handle);
	if (index >= DOS_FileTableSize || DOS_FileTable[index] == nullptr) return Fail(DOSERR_InvalidHandle);
	// The reference is taken first: a target on the same entry must not free it.
	DOS_FileTable[index]->AddReference();
	// If `handle` and `target` share an entry with two references, the count goes to 3 and closing
	// brings it back to 2. Without the extra one, a sole reference could be dropped too early.
	if (DOS_FileOfHandle(target) != nullptr) DOS_CloseHandle(target);
	psp.SetFileHandle(target, index);
	return true;
}

bool DOS_GetFileDate(uint16_t handle, uint16_t& time, uint16_t& date)
{
	DOS_File* file = DOS_FileOfHandle(handle);
	if (file == nullptr || !file->SyncTimestamp()) return Fail(DOSERR_InvalidHandle);
	time = file->time;
	date = file->date;
	return true;
}

bool DOS_SetFileDate(uint16_t handle, uint16_t time, uint16_t date)
{
	DOS_File* file = DOS_FileOfHandle(handle);
	if (file == nullptr) return Fail(DOSERR_InvalidHandle);
	return file->SetTimestamp(time, date);
}

bool DOS_FileHasInput(DOS_File* file)
{
	uint32_t position = 0, end = 0;
	if (!file->SeekTo(position, 1)) return false;
	const uint32_t saved = position;
	if (!file->SeekTo(end, 2)) return false;
	// SeekTo writes back through its argument, so `saved` keeps the old position for the
	// comparison. The file is returned there because this is only a query: at 10 of 10 bytes the
	// answer is false.
	position = saved;
	file->SeekTo(position, 0);
	return saved < end;
}

// An empty file-table slot behind handle 0 is not ready (a "ready" answer would make the
// flush loop of AH=0Ch spin for ever); neither is a redirected file at its end, as in DOS.
bool DOS_StdinReady()
{
	DOS_File* file = DOS_FileOfHandle(0);
	if (file == nullptr) return false;
	const uint16_t info = file->GetDeviceInfo();
	if (!(info & 0x8000)) return DOS_FileHasInput(file); // bit 15 marks a device
	// For a device, bit 6 set means no input is ready.
	return (info & 0x40) == 0;
}

// ---- current drive ----

uint8_t DOS_GetCurrentDrive() { return DOS_KernelState.current_drive; }

// Drives 0 and 1 (A: and B:) can be selected with nothing mounted; any other needs a mounted
// drive. A refused drive leaves the current one unchanged and sets no error.
void DOS_SetCurrentDrive(uint8_t drive)
{
	if (drive < DOS_DriveCount && (drive < 2 || DOS_DriveTable[drive] != nullptr)) DOS_KernelState.current_drive = drive;
}

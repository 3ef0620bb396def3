// Open files and devices: the DOS_File class every open object derives from, the device
// class with its forwarding copies, the file table of 127 objects and the device table of
// ten, the device lookup by name, and the handle calls of the current PSP.
#pragma once

#include <cstdint>
#include <string>

class DOS_File {
public:
	DOS_File() = default;
	DOS_File(const DOS_File& other);
	DOS_File& operator=(const DOS_File& other);
	virtual ~DOS_File() = default;

	// count in: bytes asked for; out: bytes moved. False (with DOS_LastError) on failure.
	virtual bool ReadBytes(uint8_t* data, uint16_t& count) = 0;
	virtual bool WriteBytes(const uint8_t* data, uint16_t& count) = 0;
	// position in: offset from the origin (0 start, 1 current, 2 end); out: new position.
	virtual bool SeekTo(uint32_t& position, uint32_t origin) = 0;
	virtual bool CloseStream() = 0;
	virtual uint16_t GetDeviceInfo() = 0;
	void AssignName(const std::string& text) { name = text; has_name = true; }
	const std::string& NameText() const { return name; }
	bool IsOpened() const { return open; }
	bool NameEquals(const std::string& text) const;
	void AddReference() { ++reference_count; }
	int32_t ReleaseReference() { return --reference_count; }
	// Refreshes time and date from the host before they are reported.
	virtual bool SyncTimestamp() { return true; }
	// AX=5701h: stores the file's time and date. Devices accept and ignore it.
	virtual bool SetTimestamp(uint16_t new_time, uint16_t new_date) = 0;

	uint32_t open_mode = 0;
	uint16_t time = 0, date = 0, attributes = 0;
	uint32_t size = 0;
	int32_t reference_count = 0;
	bool open = false;
	uint8_t drive = 0xFF;

private:
	std::string name;
	bool has_name = false;
};

// A character device. The object installed in DOS_DeviceTable does the work; every open of
// the device puts a plain DOS_Device copy into the file table, which forwards to the
// installed one. A copy remembers the generation of its slot, so after the device is
// uninstalled (and perhaps another installed there) the copy fails with error 6.
class DOS_Device : public DOS_File {
public:
	DOS_Device() = default;
	DOS_Device(const DOS_Device& other) = default;
	DOS_Device& operator=(const DOS_Device& other) = default;
	~DOS_Device() override = default;

	bool ReadBytes(uint8_t* data, uint16_t& count) override;
	bool WriteBytes(const uint8_t* data, uint16_t& count) override;
	bool SeekTo(uint32_t& position, uint32_t origin) override;
	bool CloseStream() override;
	uint16_t GetDeviceInfo() override;
	bool SetTimestamp(uint16_t, uint16_t) override { return true; }
	// IOCTL control channel (AX=4402h/4403h): buffer at a linear address.
	virtual bool ReadControl(uint32_t linear, uint16_t count, uint16_t& return_code);
	virtual bool WriteControl(uint32_t linear, uint16_t count, uint16_t& return_code);

	// The installed device this object stands for; null (error 6 set) for a stale copy.
	DOS_Device* Target() const;

	uint32_t device_number = 0;
	uint32_t generation = 0;
};

constexpr uint32_t DOS_FileTableSize = 127;
constexpr uint32_t DOS_DeviceTableSize = 10;
extern DOS_File* DOS_FileTable[DOS_FileTableSize];
extern DOS_Device* DOS_DeviceTable[DOS_DeviceTableSize];

void DOS_InitFileTables();
void DOS_ShutdownFileTables();
void DOS_InitDevices();
void DOS_ShutdownDevices();
// The table takes ownership. Eleven devices are an emulator fault (fatal).
void DOS_InstallDevice(DOS_Device* device);
void DOS_UninstallDevice(const DOS_Device* device);
void DOS_UninstallDeviceNamed(const std::string& name);
// The slot of the device a name names, 10 for none.
uint32_t DOS_DeviceByName(const char* name);

// 8.3 wildcard comparison (case-insensitive).
bool DOS_WildcardMatch(const char* name, const char* pattern);

// A free slot of the file table and of the current PSP's handle table; error 4 when
// either is full.
bool DOS_TakeFileSlots(uint32_t& slot, uint8_t& handle);

// Handle calls on the current PSP. False with DOS_LastError on failure.
bool DOS_OpenHandle(const char* name, uint8_t mode, uint16_t& handle);
bool DOS_CreateHandle(const char* name, uint16_t attributes, uint16_t& handle);
bool DOS_ReadHandle(uint16_t handle, uint8_t* data, uint16_t& count);
bool DOS_WriteHandle(uint16_t handle, const uint8_t* data, uint16_t& count);
bool DOS_SeekHandle(uint16_t handle, uint32_t& position, uint32_t origin);
bool DOS_CloseHandle(uint16_t handle);
bool DOS_DuplicateHandle(uint16_t handle, uint16_t& new_handle);
bool DOS_ForceDuplicateHandle(uint16_t handle, uint16_t target);
bool DOS_GetFileDate(uint16_t handle, uint16_t& time, uint16_t& date);
bool DOS_SetFileDate(uint16_t handle, uint16_t time, uint16_t date);
// The open object behind a handle of the current PSP, or null.
DOS_File* DOS_FileOfHandle(uint16_t handle);

// Whether input waits on handle 0: a device's own answer, or a file short of its end.
bool DOS_StdinReady();
// Whether a file's position is below its end; the position is kept.
bool DOS_FileHasInput(DOS_File* file);
// INT 21h AH=44h: dos/dos_ioctl.h.

// The current drive (0 = A:); changes only to A:, B: or a mounted drive.
uint8_t DOS_GetCurrentDrive();
void DOS_SetCurrentDrive(uint8_t drive);

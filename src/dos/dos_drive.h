// The drive table and the part of a drive the kernel core calls itself. The drive kinds
// derive from DOS_Drive and add the file operations.
#pragma once

#include <cstdint>

class DOS_Drive {
public:
	DOS_Drive() = default;
	virtual ~DOS_Drive() = default;
	DOS_Drive(const DOS_Drive&) = delete;
	DOS_Drive& operator=(const DOS_Drive&) = delete;

	// Absolute sector access (INT 25h and 26h) for drives that have sectors. The sectors
	// move between the drive and guest memory at `linear`; false on failure.
	virtual bool HasAbsoluteSectors() const { return false; }
	virtual bool ReadAbsoluteSectors(uint32_t first, uint16_t count, uint32_t linear);
	virtual bool WriteAbsoluteSectors(uint32_t first, uint16_t count, uint32_t linear);
};

constexpr uint32_t DOS_DriveCount = 26;
extern DOS_Drive* DOS_DriveTable[DOS_DriveCount];

// The drive when `drive` (0 = A:) is mounted, else null.
DOS_Drive* DOS_MountedDrive(uint32_t drive);

// A host directory presented as a CD-ROM: read-only, a removable network drive to DOS,
// registered with the CD-ROM extension, which reports media changes and the label.
#pragma once

#include "dos/drives/host_dir_drive.h"

class CdDirDrive : public HostDirDrive {
public:
	// Null when the path cannot be opened; otherwise `error` holds the extension's answer
	// to the registration (0 = success; the caller decides whether to keep the drive).
	static CdDirDrive* Mount(char letter, const std::string& path, const HostDirAllocation& allocation, int& error);

	bool OpenFile(DOS_File*& file, const std::string& name, uint32_t mode) override;
	bool FirstEntry(const std::string& directory, const DOS_FindData& data, bool fcb_search) override;
	bool GetEntryAttributes(const std::string& name, uint16_t& attributes) override;
	void SetCurrentDir(const std::string& path) override;
	bool IsNetworkDrive() override { return true; }
	bool HasRemovableMedia() override { return true; }
	int Detach() override;
	~CdDirDrive() override;

private:
	CdDirDrive(HostRoot* root, char letter, const HostDirAllocation& allocation);
	// A new disc: the cache is read again and the label taken from it.
	void CheckMedia();
	void TakeLabel();

	char letter;
	bool registered = false; // by the CD-ROM extension, until detached
};

// MOUNT: host directories as DOS drives, removing drives and listing them; and the start-up
// step that registers the built-in programs of the shell on drive Z:.
#pragma once

#include <cstdint>
#include <string>

#include "shell/programs.h"

// The four numbers of a size text: bytes per sector, sectors per cluster, total clusters,
// free clusters. False for anything but four comma-separated numbers of at most five digits.
bool MOUNT_ParseSize(const std::string& text, uint16_t numbers[4]);

// For a "cdrom" drive: the host back-end kind (1 SCSI pass-through, 2 device control, else
// SDL) and the forced host CD number (-1: the path decides).
struct MountCdOptions {
	int kind = 0;
	int number = -1;
};

// Mounts the host directory on the letter (A to Z) with the type ("dir", "floppy" or
// "cdrom"), the size text ("" for the type's default) and the label ("" for the default
// one). Every outcome is reported through the program's output; true when the drive was
// added.
bool MOUNT_AddDirectory(Program& program, char letter, const std::string& host_path, const std::string& type,
                        const std::string& size_text, const std::string& label,
                        const MountCdOptions& cd = MountCdOptions());

class MOUNT : public Program {
public:
	void Main() override;

private:
	void Unmount(const std::string& argument);
	void ListDrives();
};

void MOUNT_Factory(Program** make);
void MOUNT_DefineMessages();

// BOOT: leaves the built-in DOS and starts the machine from a floppy or hard-disk image the
// way a PC's BIOS would, or starts a PCjr cartridge image.
#pragma once

#include <string>
#include <vector>

#include "shell/image_file.h"
#include "shell/programs.h"

class BOOT : public Program {
public:
	void Main() override;

private:
	// Every image of the command line, opened before any swap entry changes; false after a message.
	bool OpenImages(const std::vector<std::string>& names, std::vector<ImageFile>& files);
	void StartCartridge(const uint8_t* first_sector, ImageFile& file);
	void StartBootSector(const uint8_t* first_sector, char letter, uint8_t drive_number);
};

// The extended, expanded and upper memory drivers off (section "dos", kept in the configuration).
void BOOT_DisableMemoryDrivers();
void BOOT_Factory(Program** make);
void BOOT_InitProgram();

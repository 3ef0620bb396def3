// IMGMOUNT: a disk image as a DOS drive on its FAT file system (and the image as a BIOS
// disk), or an image in one of the four BIOS disk slots without a DOS drive.
#pragma once

#include "shell/image_file.h"
#include "shell/programs.h"

class IMGMOUNT : public Program {
public:
	void Main() override;

private:
	// Prints why when the image cannot be had.
	bool OpenImage(const std::string& argument, const bool* hard_disk, ImageFile& file, bool keep_read_fd = false);
	// An ISO 9660 image as a read-only CD-ROM drive.
	void MountIso(char letter, const std::string& argument);
	void MountFat(char letter, const std::string& argument, bool floppy, const uint16_t geometry[4], bool have_size);
	void MountSlot(unsigned slot, const std::string& argument, const uint16_t geometry[4], bool have_size);
};

void IMGMOUNT_Factory(Program** make);
// Defines the messages of IMGMOUNT and BOOT and registers both programs on drive Z:.
void IMGMOUNT_InitPrograms();

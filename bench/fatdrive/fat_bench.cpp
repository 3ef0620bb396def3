// Figures for the FAT image drive: MB/s of sequential writes and reads of a file that fills
// a 2.88 MB FAT12 floppy image, the same for a 5 MB file on a FAT16 hard-disk image, and
// free-space queries (the drive's side of INT 21h AH=36h) per second. Images are made by
// mkfs.fat in a temporary directory (tmpfs when there is one).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "dos/dos.h"
#include "dos/drives/fat_drive.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::unique_ptr<FatImageDrive> MountImage(const std::string& path, bool hard_disk, uint32_t cylinders)
{
	auto image = DiskImage::Open(path, hard_disk);
	if (!image) return nullptr;
	if (hard_disk) image->AssignGeometry(16, cylinders, 63, 512);
	std::string error;
	std::unique_ptr<FatImageDrive> drive(FatImageDrive::Mount(image, error));
	if (!drive) std::fprintf(stderr, "%s\n", error.c_str());
	return drive;
}

// Writes the file in 32 KB calls up to `length` (or a full disk), then reads it back.
void SequentialFigures(const char* title, FatImageDrive& drive, uint32_t length)
{
	std::vector<uint8_t> buffer(32768, 0x5A);
	DOS_File* file = nullptr;
	if (!drive.CreateFile(file, "BIG.DAT", 0)) return;
	uint64_t written = 0;
	auto start = Clock::now();
	while (written < length) {
		uint16_t count = uint16_t(std::min<uint64_t>(buffer.size(), length - written));
		if (!file->WriteBytes(buffer.data(), count) || count == 0) break;
		written += count;
	}
	file->CloseStream();
	delete file;
	const double write_seconds = Seconds(start);
	if (!drive.OpenFile(file, "BIG.DAT", 0)) return;
	uint64_t read = 0;
	start = Clock::now();
	for (;;) {
		uint16_t count = uint16_t(buffer.size());
		if (!file->ReadBytes(buffer.data(), count) || count == 0) break;
		read += count;
	}
	const double read_seconds = Seconds(start);
	file->CloseStream();
	delete file;
	std::printf("%-34s write %8.1f MB/s   read %8.1f MB/s   (%llu bytes)\n", title,
	            double(written) / 1048576.0 / write_seconds, double(read) / 1048576.0 / read_seconds,
	            static_cast<unsigned long long>(read));
}

void FreeSpaceFigure(FatImageDrive& drive)
{
	const int calls = 1000000;
	uint16_t bytes = 0, total = 0, free_clusters = 0;
	uint8_t per_cluster = 0;
	const auto start = Clock::now();
	for (int i = 0; i < calls; ++i) drive.GetAllocationInfo(bytes, per_cluster, total, free_clusters);
	std::printf("%-34s %10.0f calls/s\n", "free-space queries (AH=36h)", calls / Seconds(start));
}

} // namespace

int main()
{
	IO_Init();
	MEM_Init(16);
	CPU_ResetState();
	CALLBACK_Reset();
	DOS_CreateForTest();
	const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
	std::string pattern = std::string(base) + "/tarvik-fatbench-XXXXXX";
	const std::string dir = mkdtemp(&pattern[0]);
	const std::string floppy = dir + "/fd.img", hard = dir + "/hd.img";
	const int cylinders = 20;
	if (std::system(("mkfs.fat -C -F 12 " + floppy + " 2880 >/dev/null").c_str()) != 0) {
		std::fprintf(stderr, "mkfs.fat failed\n");
		return 1;
	}
	{
		auto floppy_drive = MountImage(floppy, false, 0);
		if (floppy_drive) {
			SequentialFigures("FAT12 2.88 MB floppy, disk-filling", *floppy_drive, 0xFFFFFFFFu);
			FreeSpaceFigure(*floppy_drive);
		}
	}
	// The hard disk: one FAT16 partition from sector 63, its table entry written here.
	const std::string partitioned = "dd if=/dev/zero of=" + hard + " bs=512 count=" +
	                                std::to_string(16 * 63 * cylinders) + " 2>/dev/null && mkfs.fat -F 16 --offset 63 " +
	                                hard + " >/dev/null && printf '\\077\\000\\000\\000\\201\\116\\000\\000' | dd of=" +
	                                hard + " bs=1 seek=454 conv=notrunc 2>/dev/null && printf '\\125\\252' | dd of=" +
	                                hard + " bs=1 seek=510 conv=notrunc 2>/dev/null";
	if (std::system(partitioned.c_str()) == 0) {
		auto hard_drive = MountImage(hard, true, cylinders);
		if (hard_drive) SequentialFigures("FAT16 hard disk, 5 MB file", *hard_drive, 5u * 1048576u);
	}
	std::system(("rm -rf " + dir).c_str());
	DOS_DestroyForTest();
	return 0;
}

// Prints the time of the first listing (reading the host and making the short names) and
// of later find-firsts (copies of the cached list) on directories of 1k, 10k and 50k
// entries, and open+read+close rounds per second on one file.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "dos/dos_files.h"
#include "dos/drives/dir_cache.h"
#include "dos/drives/drive_test_util.h"
#include "dos/drives/host_dir_drive.h"
#include "dos/drives/host_root.h"
#include "platform/io_ports.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

size_t ListAll(DirCache& cache)
{
	uint16_t record = 0;
	if (!cache.BeginFind("", record)) return 0;
	size_t count = 0;
	DirCacheFound found;
	while (cache.NextFind(record, found)) ++count;
	return count;
}

void BenchListing(int entries)
{
	TempDir dir;
	for (int i = 0; i < entries; ++i) {
		char name[64];
		// Long names of few stems, so the tilde numbers run high.
		std::snprintf(name, sizeof name, "%s %06d.data", i % 2 ? "Saved Game" : "level", i);
		const int fd = open((dir / name).c_str(), O_CREAT | O_WRONLY, 0644);
		if (fd >= 0) close(fd);
	}
	std::unique_ptr<HostRoot> root(HostRoot::Open(dir.path));
	DirCache cache(root.get());
	auto start = std::chrono::steady_clock::now();
	const size_t first_count = ListAll(cache);
	const double first = Seconds(start);
	const int rounds = 20;
	start = std::chrono::steady_clock::now();
	for (int i = 0; i < rounds; ++i) ListAll(cache);
	const double later = Seconds(start) / rounds;
	std::printf("listing %6d entries (%zu listed): first %8.2f ms, later find-first+next %8.2f ms\n", entries,
	            first_count, first * 1e3, later * 1e3);
}

void BenchOpenRead()
{
	TempDir dir;
	WriteHostFile(dir / "file.dat", std::string(4096, 'x'));
	std::unique_ptr<HostDirDrive> drive(HostDirDrive::Mount(dir.path, HostDirAllocation()));
	uint8_t buffer[512];
	const int rounds = 100000;
	const auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < rounds; ++i) {
		DOS_File* file = nullptr;
		if (!drive->OpenFile(file, "FILE.DAT", 0)) break;
		file->AddReference();
		uint16_t count = sizeof buffer;
		file->ReadBytes(buffer, count);
		file->CloseStream();
		delete file;
	}
	std::printf("open+read 512+close on one file: %.0f per second\n", rounds / Seconds(start));
}

} // namespace

int main()
{
	IO_Init();
	for (int entries : {1000, 10000, 50000}) BenchListing(entries);
	BenchOpenRead();
	return 0;
}

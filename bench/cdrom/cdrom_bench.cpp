// Figures for CD images: find-first/next over 2,000 files of one ISO directory, MB/s of
// file reads from the same volume as a 2048-byte image and wrapped in 2352-byte sectors,
// sectors per second of INT 2Fh AX=1508h reads, and the CPU time one second of CD audio
// takes. xorriso makes the volume in a temporary directory (tmpfs when there is one).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "dos/dos_files.h"
#include "dos/dos_tables.h"
#include "dos/drives/cd_audio.h"
#include "dos/drives/cd_image.h"
#include "dos/drives/drive_test_util.h"
#include "dos/drives/iso_drive.h"
#include "dos/mscdex.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::shared_ptr<CdImageBackend> Open(const std::string& path)
{
	auto backend = std::make_shared<CdImageBackend>();
	std::string why;
	// The directory goes to OpenImage beside the descriptor, because the cue sheets here name
	// their data file without a path; /tmp/x/d.cue gives /tmp/x.
	const size_t slash = path.rfind('/');
	if (!backend->OpenImage(open(path.c_str(), O_RDONLY | O_CLOEXEC), path.substr(0, slash), why)) return nullptr;
	return backend;
}

void FindFigures(IsoImageDrive& drive)
{
	const int rounds = 20;
	size_t found = 0;
	const auto start = Clock::now();
	for (int i = 0; i < rounds; ++i) {
		DOS_FindData data(0x20000);
		// Attribute 16h adds hidden (2), system (4) and directory (10h) entries to plain files.
		// The search state stays in data from FirstEntry to NextEntry, so each round starts with a
		// new one.
		data.SetupSearch(3, 0x16, "????????.???");
		for (bool more = drive.FirstEntry("MANY", data, false); more; more = drive.NextEntry(data)) ++found;
	}
	std::printf("find-first/next over MANY: %zu entries, %.2f ms a listing\n", found / rounds,
	            Seconds(start) / rounds * 1e3);
}

void ReadFigures(const char* title, const std::shared_ptr<CdImageBackend>& backend)
{
	int error = 0;
	std::unique_ptr<IsoImageDrive> drive(IsoImageDrive::Mount(backend, "bench", 0xF8, error));
	if (!drive) return;
	uint8_t buffer[32768];
	uint64_t bytes = 0;
	const auto start = Clock::now();
	for (int round = 0; round < 20; ++round) {
		DOS_File* file = nullptr;
		if (!drive->OpenFile(file, "BIG.DAT", 0)) return;
		for (;;) {
			// count goes in as the room in buffer and comes back as the bytes read, so it is set
			// afresh on each pass; zero means end of file. With full reads, 16000000 bytes take
			// 488 of them and one of 9216.
			uint16_t count = sizeof(buffer);
			if (!file->ReadBytes(buffer, count) || count == 0) break;
			bytes += count;
		}
		file->CloseStream();
		delete file;
	}
	std::printf("file reads, %s: %.0f MB/s\n", title, bytes / Seconds(start) / 1e6);
	// Both images hold the same directory, so the listing is timed for one title only.
	if (std::string(title).find("2048") != std::string::npos) FindFigures(*drive);
}

void AbsoluteReadFigures(const std::shared_ptr<CdImageBackend>& backend)
{
	MSCDEX_Start();
	uint8_t subunit = 0;
	MSCDEX_AttachInterface('D', backend, subunit);
	const int calls = 20000;
	const uint16_t per_call = 16;
	const auto start = Clock::now();
	for (int i = 0; i < calls; ++i) {
		// The registers are loaded again for each call, so nothing the handler leaves in them
		// carries over. CX=3 is drive D, the letter attached above.
		reg_ax = 0x1508;
		reg_cx = 3;
		reg_dx = per_call;
		reg_si = 0;
		// SI:DI is the first sector. The remainder makes it cycle every 125 calls: call 0 starts
		// at 16, call 124 at 2000 and call 125 at 16 again, so requests stay within sectors 16 to
		// 2015.
		reg_di = uint16_t(16 + (i * per_call) % 2000);
		SegSetReal(SEG_ES, 0x3000);
		reg_bx = 0;
		// The handler is called directly, not through a guest INT, so the stack is set by hand,
		// clear of the 32 KB buffer at 3000:0000.
		SegSetReal(SEG_SS, 0x9000);
		reg_sp = 0xFF00;
		MSCDEX_Int2fHandler();
	}
	std::printf("AX=1508h reads of %u sectors: %.0f sectors per second\n", per_call,
	            calls * per_call / Seconds(start));
	MSCDEX_Stop();
}

void AudioFigures(const std::string& dir)
{
	// Ten seconds of a 440 Hz tone as one audio track.
	if (Shell("cd " + dir + " && sox -n -r 44100 -c 2 -b 16 -e signed -t raw a.bin synth 10 sine 440") != 0) return;
	WriteHostFile(dir + "/a.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
	auto backend = Open(dir + "/a.cue");
	if (!backend) return;
	// CD audio plays 75 sectors a second, so 750 sectors cover the ten seconds of tone.
	backend->StartAudio(0, 10 * 75);
	int16_t samples[1024 * 2];
	const uint32_t frames = 10 * ImageAudioPlayer::Rate;
	const std::clock_t start = std::clock();
	// Pulls the sound without pacing, 1024 stereo frames at a time; the last block may run past
	// the ten seconds.
	for (uint32_t done = 0; done < frames; done += 1024) ImageAudioPlayer::Get().Render(samples, 1024);
	const double cpu = double(std::clock() - start) / CLOCKS_PER_SEC;
	std::printf("CD audio: %.3f ms of CPU time per second of sound\n", cpu / 10 * 1e3);
}

} // namespace

int main()
{
	IO_Init();
	MEM_Init(16);
	CPU_ResetState();
	CALLBACK_Reset();
	DOS_CreateForTest();
	TempDir dir;
	std::string make = "cd " + dir.path + " && mkdir -p t/MANY && cd t/MANY && for i in $(seq 1 2000); do : > F$i.TXT; done"
	                   " && cd .. && head -c 16000000 /dev/urandom > BIG.DAT && cd .. && "
	                   "xorriso -as mkisofs -quiet -o d.iso -V BENCH t";
	if (Shell(make) != 0) {
		std::fprintf(stderr, "xorriso failed\n");
		return 1;
	}
	// The same volume in 2352-byte sectors.
	const std::string iso = ReadHostFile(dir / "d.iso");
	std::string raw;
	raw.reserve(iso.size() / 2048 * 2352);
	// Each sector gets 16 zero bytes in front, where sync and header belong, and 288 behind, where
	// the check bytes belong: 16 + 2048 + 288 = 2352. Byte 2048 of the ISO thus lands at 2368.
	for (size_t at = 0; at < iso.size(); at += 2048) {
		raw += std::string(16, '\0');
		raw.append(iso, at, 2048);
		raw += std::string(288, '\0');
	}
	WriteHostFile(dir / "d.bin", raw);
	WriteHostFile(dir / "d.cue", "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
	auto cooked = Open(dir / "d.iso");
	auto wrapped = Open(dir / "d.cue");
	if (!cooked || !wrapped) return 1;
	ReadFigures("2048-byte image", cooked);
	ReadFigures("2352-byte CUE/BIN", wrapped);
	AbsoluteReadFigures(cooked);
	AudioFigures(dir.path);
	return 0;
}

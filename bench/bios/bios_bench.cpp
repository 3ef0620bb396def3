// BIOS figures: INT 13h sectors per second read from a floppy image by guest code, and host
// CPU time per emulated millisecond while a guest waits for a key in INT 16h AH=00h.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <unistd.h>

#include "bios/bios_disk.h"
#include "bios/bios_machine.h"
#include "platform/keyboard.h"
#include "platform/pic.h"

namespace {

void PressKey(uint32_t pressed) { KEYBOARD_PressKey(KBD_a, pressed != 0); }

double DiskSectorsPerSecond(BiosMachine& m, const std::string& image)
{
	BIOS_SetDriveSlot(0, DiskImage::Open(image, false));
	constexpr int Calls = 20000;
	const auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < Calls; ++i) {
		GuestRegs in;
		in.ax = 0x0212; // a whole track
		in.cx = uint16_t(((i % 80) << 8) | 1);
		in.dx = uint16_t((i & 1) << 8);
		in.es = 0x2000;
		m.Int(0x13, in);
	}
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	BIOS_SetDriveSlot(0, nullptr);
	return Calls * 18.0 / seconds;
}

double CpuMicrosPerEmulatedMs(BiosMachine& m)
{
	constexpr float WaitMs = 3000.0f;
	PIC_ScheduleEvent(PressKey, WaitMs, 1);
	PIC_ScheduleEvent(PressKey, WaitMs + 5.0f, 0);
	const double emulated_start = PIC_MsNow();
	const std::clock_t cpu_start = std::clock();
	GuestRegs in;
	in.ax = 0x0000;
	m.Int(0x16, in);
	const double cpu_us = double(std::clock() - cpu_start) * 1e6 / CLOCKS_PER_SEC;
	return cpu_us / (PIC_MsNow() - emulated_start);
}

} // namespace

int main()
{
	char dir[] = "/tmp/tarvik-bench-XXXXXX";
	if (!mkdtemp(dir)) return 1;
	const std::string image = std::string(dir) + "/a.img";
	if (std::system(("truncate -s 1474560 " + image).c_str()) != 0) return 1;
	{
		BiosMachine m;
		std::printf("INT 13h read, 18-sector calls: %.0f sectors/s\n", DiskSectorsPerSecond(m, image));
	}
	{
		BiosMachine m;
		std::printf("INT 16h AH=00h wait (speed lock, 10000 cycles/ms): %.1f us host CPU per emulated ms\n",
		            CpuMicrosPerEmulatedMs(m));
	}
	unlink(image.c_str());
	rmdir(dir);
	return 0;
}

// Figures for the serial ports: four ports in loopback at divisor 1 (115200 baud) with a
// polling "guest" that keeps every transmitter busy, and four idle host ports on
// pseudo-terminals, each for a stretch of emulated time driven as fast as the host allows.
#include <pty.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "comms/directserial.h"
#include "comms/serial_dummy.h"
#include "comms/serialport.h"
#include "cpu/cpu_state.h"
#include "frame/cmdargs.h"
#include "frame/support.h"
#include "platform/device_clock.h"
#include "platform/io_ports.h"
#include "platform/pic.h"

namespace {

constexpr int32_t CyclesPerMs = 100000;

double CpuSeconds()
{
	timespec now;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
	return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Runs emulated time in slices of at most `step` cycles, calling `poll` after each.
template <typename Poll>
void RunFor(double ms, int32_t step, Poll poll)
{
	const double target = PIC_MsNow() + ms;
	while (PIC_MsNow() < target) {
		if (!PIC_RunDueEvents()) {
			PIC_TickMillisecond();
			continue;
		}
		const int32_t n = CPU_SliceCycles < step ? (CPU_SliceCycles > 0 ? CPU_SliceCycles : 1) : step;
		CPU_SliceCycles -= n;
		poll();
	}
	CPU_TickCyclesLeft += CPU_SliceCycles;
	CPU_SliceCycles = 0;
}

void BenchLoopback()
{
	DeviceClock clock(CyclesPerMs); // time 0, an empty queue
	for (unsigned i = 0; i < 4; ++i) {
		CommandArgs options(nullptr, "dummy");
		SerialPorts[i] = new CSerialDummy(i, options);
		const uint32_t base = SERIAL_BaseDefaults[i];
		IO_OutB(base + 3, 0x80);
		IO_OutB(base + 0, 1);
		IO_OutB(base + 1, 0);
		IO_OutB(base + 3, 0x03);
		IO_OutB(base + 4, 0x10);
	}
	uint64_t bytes = 0;
	uint8_t next = 0;
	const double emulated_ms = 2000;
	const uint64_t events_before = SERIAL_EventsHandled;
	const auto start = std::chrono::steady_clock::now();
	// The guest polls every 20 cycles (0.2 us), well inside one byte time (86.8 us).
	RunFor(emulated_ms, 20, [&] {
		for (unsigned i = 0; i < 4; ++i) {
			const uint32_t base = SERIAL_BaseDefaults[i];
			const uint32_t lsr = IO_InB(base + 5);
			if (lsr & 0x01) {
				IO_InB(base + 0);
				++bytes;
			}
			if (lsr & 0x20) IO_OutB(base + 0, next++);
		}
	});
	const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	const uint64_t events = SERIAL_EventsHandled - events_before;
	printf("%-52s %10.0f bytes/s emulated, %.2f events per byte, %.3f host s per emulated s\n",
	       "4 ports, loopback, divisor 1, polled guest", double(bytes) / (emulated_ms / 1000.0),
	       bytes ? double(events) / double(bytes) : 0.0, host / (emulated_ms / 1000.0));
	for (CSerial*& port : SerialPorts) {
		delete port;
		port = nullptr;
	}
}

void BenchIdleHostPorts()
{
	DeviceClock clock(CyclesPerMs); // time 0, an empty queue
	int masters[4], slaves[4];
	for (unsigned i = 0; i < 4; ++i) {
		char name[64];
		if (openpty(&masters[i], &slaves[i], name, nullptr, nullptr) != 0) {
			printf("openpty failed: no host-port figures\n");
			return;
		}
		const std::string text = std::string("directserial realport:") + name;
		CommandArgs options(nullptr, text.c_str());
		SerialPorts[i] = new CDirectSerial(i, options);
		if (!SerialPorts[i]->construction_succeeded) {
			printf("port on %s did not open\n", name);
			return;
		}
	}
	const double emulated_ms = 5000;
	const uint64_t events_before = SERIAL_EventsHandled;
	const double cpu_before = CpuSeconds();
	RunFor(emulated_ms, 1 << 30, [] {});
	const double cpu = CpuSeconds() - cpu_before;
	const uint64_t events = SERIAL_EventsHandled - events_before;
	printf("%-52s %10.2f host CPU ms per emulated s, %.0f events per emulated ms\n",
	       "4 idle host ports on ptys", cpu * 1000.0 / (emulated_ms / 1000.0), double(events) / emulated_ms);
	for (CSerial*& port : SerialPorts) {
		delete port;
		port = nullptr;
	}
	for (unsigned i = 0; i < 4; ++i) {
		close(masters[i]);
		close(slaves[i]);
	}
}

} // namespace

int main()
{
	IO_Init();
	LOG_SetSuppressed(true);
	BenchLoopback();
	BenchIdleHostPorts();
	return 0;
}

// Figures for the serial ports: four ports in loopback at divisor 1 (115200 baud) with a
// polling "guest" that keeps every transmitter busy; four idle host ports on
// pseudo-terminals; and a null-modem pair over loopback TCP (COM1 the server, COM2 the
// client) at 115200: throughput and the round trip of one byte, guest to guest. Each runs a
// stretch of emulated time driven as fast as the host allows.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "comms/directserial.h"
#include "comms/nullmodem.h"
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

// 115200 8N1 with the given MCR.
void SetDivisor1(unsigned index, uint8_t mcr)
{
	const uint32_t base = SERIAL_BaseDefaults[index];
	IO_OutB(base + 3, 0x80);
	IO_OutB(base + 0, 1);
	IO_OutB(base + 1, 0);
	IO_OutB(base + 3, 0x03);
	IO_OutB(base + 4, mcr);
}

void BenchLoopback()
{
	DeviceClock clock(CyclesPerMs); // time 0, an empty queue
	for (unsigned i = 0; i < 4; ++i) {
		CommandArgs options(nullptr, "dummy");
		SerialPorts[i] = new CSerialDummy(i, options);
		SetDivisor1(i, 0x10); // loopback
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

// A TCP port that was free a moment ago (the kernel's pick).
uint16_t FreePort()
{
	const int probe = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t size = sizeof(address);
	bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
	getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
	close(probe);
	return ntohs(address.sin_port);
}

void BenchNullModemPair()
{
	DeviceClock clock(CyclesPerMs);
	const uint16_t port = FreePort();
	const std::string server = "nullmodem port:" + std::to_string(port);
	const std::string client = "nullmodem server:127.0.0.1 port:" + std::to_string(port);
	CommandArgs server_options(nullptr, server.c_str()), client_options(nullptr, client.c_str());
	SerialPorts[0] = new CNullModem(0, server_options);
	if (!SerialPorts[0]->construction_succeeded) {
		printf("no null-modem server on port %u: no pair figures\n", port);
		delete SerialPorts[0];
		SerialPorts[0] = nullptr;
		return;
	}
	SerialPorts[1] = new CNullModem(1, client_options);
	SetDivisor1(0, 0x03);
	SetDivisor1(1, 0x03);
	const uint32_t com1 = SERIAL_BaseDefaults[0], com2 = SERIAL_BaseDefaults[1];
	RunFor(200, 1 << 30, [] {}); // connect and accept
	// Throughput: COM2 sends whenever THR is empty, COM1 reads whatever arrives.
	uint64_t received = 0;
	uint8_t next = 0;
	const double emulated_ms = 2000;
	const auto start = std::chrono::steady_clock::now();
	RunFor(emulated_ms, 20, [&] {
		if (IO_InB(com2 + 5) & 0x20) IO_OutB(com2, next++);
		if (IO_InB(com1 + 5) & 0x01) {
			IO_InB(com1);
			++received;
		}
	});
	const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	printf("%-52s %10.0f bytes/s emulated, %.3f host s per emulated s\n", "null-modem pair, 115200, COM2 -> COM1",
	       double(received) / (emulated_ms / 1000.0), host / (emulated_ms / 1000.0));
	RunFor(100, 20, [&] {
		while (IO_InB(com1 + 5) & 0x01) IO_InB(com1);
	});
	// Round trip: COM2 sends one byte, COM1 echoes it, COM2 sees it back.
	double total = 0;
	int trips = 0;
	for (int i = 0; i < 20; ++i) {
		const double sent_at = PIC_MsNow();
		IO_OutB(com2, 0x55);
		bool back = false;
		RunFor(200, 20, [&] {
			if (IO_InB(com1 + 5) & 0x01) IO_OutB(com1, uint8_t(IO_InB(com1)));
			if (!back && (IO_InB(com2 + 5) & 0x01)) {
				IO_InB(com2);
				back = true;
				total += PIC_MsNow() - sent_at;
				++trips;
			}
		});
	}
	printf("%-52s %10.2f emulated ms per round trip (%d of 20)\n", "null-modem pair, one byte there and back",
	       trips ? total / trips : 0.0, trips);
	for (CSerial*& serial : SerialPorts) {
		delete serial;
		serial = nullptr;
	}
}

} // namespace

int main()
{
	IO_Init();
	LOG_SetSuppressed(true);
	BenchLoopback();
	BenchIdleHostPorts();
	BenchNullModemPair();
	return 0;
}

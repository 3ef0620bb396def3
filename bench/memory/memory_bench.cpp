// Figures for guest memory and the port space on the cores' hot paths: linear accesses by
// kind (direct, unaligned, page-crossing, handler page), IN on unclaimed and claimed ports,
// and page-chain allocation at the largest memory size.
#include "cpu/paging.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "platform/page_chains.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double NanosecondsSince(Clock::time_point start, long operations)
{
	const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
	return static_cast<double>(elapsed.count()) / static_cast<double>(operations);
}

// A video-window-like page: byte slots only, no host pointers.
class BenchHandler final : public PageHandler {
public:
	BenchHandler() : PageHandler(PAGE_NoCode) {}
	uint8_t ReadByte(uint32_t address) override { return static_cast<uint8_t>(address); }
	void WriteByte(uint32_t, uint8_t value) override { last = value; }
	uint8_t last = 0;
};

// Reads `count` accesses spread over 64 KB from `base`, stepping 16 bytes.
template <typename Read>
void BenchRead(const char* name, uint32_t base, Read read)
{
	const long operations = 20000000;
	uint32_t checksum = 0;
	const auto start = Clock::now();
	for (long i = 0; i < operations; ++i)
		checksum += read(base + static_cast<uint32_t>((i * 16) & 0xffff));
	printf("%-40s %6.2f ns per access (checksum %u)\n", name, NanosecondsSince(start, operations),
	       checksum);
}

void BenchAccesses()
{
	MEM_Init(16);
	for (uint32_t a = 0; a < 0x20000; a += 4)
		MEM_WriteDword(0x100000 + a, a * 2654435761u);
	BenchRead("MEM_ReadDword aligned", 0x100000, MEM_ReadDword);
	BenchRead("MEM_ReadDword unaligned in a page", 0x100003, MEM_ReadDword);
	BenchRead("MEM_ReadDword crossing a page", 0x100ffe,
	          [](uint32_t a) { return MEM_ReadDword(a | 0xffe); });
	BenchHandler handler;
	MEM_MapPagesToHandler(0xa0, 16, &handler);
	PAGING_ResetTLBRange(0xa0, 16);
	BenchRead("MEM_ReadByte on a handler page", 0xa0000, MEM_ReadByte);
	MEM_Shutdown();
}

uint32_t ClaimedRead(uint32_t port, unsigned)
{
	return port;
}

void BenchPorts()
{
	IO_Init();
	IO_SetReadHandlers(0x3da, ClaimedRead, IO_WidthByte);
	const long operations = 50000000;
	for (uint32_t port : {0x80u, 0x3dau}) {
		uint32_t checksum = 0;
		const auto start = Clock::now();
		for (long i = 0; i < operations; ++i)
			checksum += IO_InB(port);
		printf("%-40s %6.2f ns per IN (checksum %u)\n",
		       port == 0x80 ? "IO_InB on unclaimed port 80h" : "IO_InB on claimed port 3DAh",
		       NanosecondsSince(start, operations), checksum);
	}
	IO_Init();
}

void BenchChains()
{
	MEM_Init(63);
	const int rounds = 20;
	// Scattered 16 KB pages (EMS-like) over fragmented memory, then contiguous XMS blocks.
	const auto start = Clock::now();
	for (int r = 0; r < rounds; ++r) {
		std::vector<MemHandle> handles;
		for (int i = 0; i < 400; ++i)
			handles.push_back(MEM_AllocPages(1 + i % 7, (i & 1) != 0));
		for (size_t i = 0; i < handles.size(); i += 2)
			MEM_FreeChain(handles[i]);
		for (int i = 0; i < 100; ++i)
			handles.push_back(MEM_AllocPages(4, false));
		for (MemHandle handle : handles)
			MEM_FreeChain(handle);
	}
	const double ns = NanosecondsSince(start, rounds);
	printf("%-40s %6.1f us per round of 500 allocations and frees\n", "page chains at 63 MB",
	       ns / 1000.0);
	MEM_Shutdown();
}

} // namespace

int main()
{
	BenchAccesses();
	BenchPorts();
	BenchChains();
	return 0;
}

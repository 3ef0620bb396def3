// Host port accesses made while the guest is in virtual-8086 mode, under a small V86 monitor
// whose I/O bitmap denies ports 3D4h-3D7h and everything from 400h up: denied accesses reach
// the monitor's #GP handler on the port-I/O stub, allowed ones go straight to the device.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/nested_run.h"
#include "cpu/paging_fault.h"
#include "frame/support.h"
#include "platform/callback.h"
#include "platform/harness/platform_harness.h"
#include "platform/io_ports.h"
#include "platform/log_capture.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t kLoadAt = 0x10000;
constexpr uint32_t kNumberIn = 0x5F0, kModeIn = 0x5F2;
constexpr uint32_t kCount = 0x00, kCs = 0x02, kIp = 0x04, kEax = 0x08, kEdx = 0x0C,
                   kBytes = 0x10, kEaxAfter = 0x14, kEdxAfter = 0x18, kSpAfter = 0x1C,
                   kBack = 0x20, kPageFaults = 0x21, kCr2 = 0x24, kOther = 0x3F;
constexpr uint32_t kGuestEax = 0x11223344, kGuestEdx = 0x5566BEEF;
constexpr uint32_t kDeviceValue = 0x8BADF00D;

struct DeviceAccess {
	uint32_t port, value;
	unsigned width;
	bool operator==(const DeviceAccess& o) const
	{
		return port == o.port && value == o.value && width == o.width;
	}
};

std::vector<DeviceAccess> device_writes;
uint32_t device_reads = 0;

void DeviceWrite(uint32_t port, uint32_t value, unsigned width)
{
	device_writes.push_back({port, value, width});
}

uint32_t DeviceRead(uint32_t, unsigned)
{
	++device_reads;
	return kDeviceValue;
}

uint32_t Mask(unsigned width)
{
	return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

// What the host service does when the V86 task calls it.
struct ServiceAccess {
	bool write;
	unsigned width;
	uint32_t port;
	uint32_t value;
};

ServiceAccess service;
uint32_t service_calls = 0;
uint32_t service_finished = 0;
uint32_t service_read = 0;

uint32_t HostService()
{
	++service_calls;
	const ServiceAccess& s = service;
	if (s.write) {
		if (s.width == 1) IO_OutB(s.port, s.value);
		if (s.width == 2) IO_OutW(s.port, s.value);
		if (s.width == 4) IO_OutD(s.port, s.value);
	} else {
		if (s.width == 1) service_read = IO_InB(s.port);
		if (s.width == 2) service_read = IO_InW(s.port);
		if (s.width == 4) service_read = IO_InD(s.port);
	}
	++service_finished;
	return 0;
}

class V86Monitor {
public:
	explicit V86Monitor(const PlatformHarnessOptions& options, uint8_t mode) : h(options)
	{
		device_writes.clear();
		device_reads = 0;
		service_calls = service_finished = service_read = 0;
		IO_SetWriteHandlers(0x3D0, DeviceWrite, IO_WidthAll, 16);
		IO_SetReadHandlers(0x3D0, DeviceRead, IO_WidthAll, 16);
		callback.Reserve(HostService, "port trap service");
		EXPECT_TRUE(h.LoadFile(GuestPath("V86_PORT_TRAP.BIN"), kLoadAt));
		MEM_PhysWriteWord(kNumberIn, callback.Number());
		MEM_PhysWriteByte(kModeIn, mode);
	}
	~V86Monitor()
	{
		IO_ClearWriteHandlers(0x3D0, IO_WidthAll, 16);
		IO_ClearReadHandlers(0x3D0, IO_WidthAll, 16);
	}
	uint32_t Dword(uint32_t index) const { return MEM_PhysReadDword(PlatformHarness::ResultBlock + index); }

	PlatformHarness h;
	CallbackHandle callback;
};

struct TrapCase {
	const char* name;
	ServiceAccess access;
	bool trapped;
	uint16_t stub_offset;  // of the instruction the monitor sees
	uint16_t stub_bytes;   // its first two bytes, as a little-endian word
};

const TrapCase kTrapCases[] = {
	{"OutByte3D4", {true, 1, 0x3D4, 0x5A}, true, 8, 0xCBEE},
	{"OutWord3D4", {true, 2, 0x3D4, 0x1234}, true, 10, 0xCBEF},
	{"OutDword3D4", {true, 4, 0x3D4, 0x89ABCDEF}, true, 12, 0xEF66},
	{"OutWordAcrossIntoDenied", {true, 2, 0x3D3, 0xA5C3}, true, 10, 0xCBEF},
	{"InByte3D4", {false, 1, 0x3D4, 0}, true, 0, 0xCBEC},
	{"InWord3D6", {false, 2, 0x3D6, 0}, true, 2, 0xCBED},
	{"InDword3D4", {false, 4, 0x3D4, 0}, true, 4, 0xED66},
	{"InBytePastTheBitmap", {false, 1, 0x9AE8, 0}, true, 0, 0xCBEC},
	{"OutByteAllowed", {true, 1, 0x3D8, 0x77}, false, 0, 0},
	{"InDwordAllowed", {false, 4, 0x3D8, 0}, false, 0, 0},
};

// The core that runs the V86 task and calls the service (the trap itself always runs on
// the full core).
struct OuterCore {
	const char* name;
	CPU_DecoderFn core;
};

const OuterCore kOuterCores[] = {
	{"Normal", CPU_NormalCoreRun},
	{"Simple", CPU_SimpleCoreRun},
	{"Full", CPU_FullCoreRun},
};

class PortTrap : public ::testing::TestWithParam<std::tuple<TrapCase, OuterCore>> {};

TEST_P(PortTrap, HostAccessGoesThroughTheMonitorOnlyWhenDenied)
{
	const TrapCase& c = std::get<0>(GetParam());
	PlatformHarnessOptions options;
	options.core = std::get<1>(GetParam()).core;
	V86Monitor m(options, 0);
	service = c.access;
	m.h.CallFar(0x1000, 0x0000);

	ASSERT_EQ(m.h.Result(kOther), 0) << "an exception other than the trapped #GP";
	EXPECT_EQ(service_calls, 1u);
	EXPECT_EQ(service_finished, 1u);
	EXPECT_EQ(IO_FaultDepth(), 0u);
	EXPECT_EQ(CPU_NestedRunsOpen(), 0u);
	EXPECT_EQ(m.h.Result(kCount), c.trapped ? 1 : 0);

	const unsigned width = c.access.width;
	const uint32_t device_port = c.access.port < 0x3E0 ? c.access.port : 0;
	if (c.access.write) {
		const std::vector<DeviceAccess> expected{{device_port, c.access.value, width}};
		EXPECT_EQ(device_writes, expected);
	} else {
		EXPECT_EQ(service_read, (device_port ? kDeviceValue : 0xFFFFFFFFu) & Mask(width));
		EXPECT_EQ(device_reads, device_port ? 1u : 0u);
	}
	if (c.trapped) {
		// The handler saw the stub's instruction with the access in AL/AX/EAX and DX.
		EXPECT_EQ(m.h.ResultWord(kCs), CALLBACK_Segment);
		EXPECT_EQ(m.h.ResultWord(kIp), CALLBACK_PortIoNumber * CALLBACK_SlotSize + c.stub_offset);
		EXPECT_EQ(m.h.ResultWord(kBytes), c.stub_bytes);
		EXPECT_EQ(m.Dword(kEdx), (kGuestEdx & 0xFFFF0000u) | c.access.port);
		if (c.access.write) {
			EXPECT_EQ(m.Dword(kEax), (kGuestEax & ~Mask(width)) | c.access.value);
		}
	}
	// Back in the task after the service, at its own stack and registers.
	EXPECT_EQ(m.h.Result(kBack), 0x5A);
	EXPECT_EQ(m.Dword(kEaxAfter), kGuestEax);
	EXPECT_EQ(m.Dword(kEdxAfter), kGuestEdx);
	EXPECT_EQ(m.h.ResultWord(kSpAfter), 0xFFEC);  // the caller's return address still on top
	EXPECT_EQ(CPU_Decoder, options.core);
}

INSTANTIATE_TEST_SUITE_P(V86, PortTrap,
                         ::testing::Combine(::testing::ValuesIn(kTrapCases), ::testing::ValuesIn(kOuterCores)),
                         [](const auto& info) {
	                         return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// A page fault inside the trap: with paging on and the stubs' page absent, the monitor's
// read of the stub instruction is served by its #PF handler within the trap's nested run.
TEST(PortTrapPaging, PageFaultServedInsideTheTrap)
{
	V86Monitor m(PlatformHarnessOptions(), 3);
	service = {true, 1, 0x3D4, 0x5A};
	m.h.CallFar(0x1000, 0x0000);

	ASSERT_EQ(m.h.Result(kOther), 0) << "an exception other than #GP and #PF";
	EXPECT_EQ(m.h.Result(kPageFaults), 1);
	const uint32_t stub = CALLBACK_AreaBase + CALLBACK_PortIoNumber * CALLBACK_SlotSize + 8;
	EXPECT_EQ(m.Dword(kCr2), stub);
	EXPECT_EQ(m.h.Result(kCount), 1);
	EXPECT_EQ(m.h.ResultWord(kBytes), 0xCBEE);
	const std::vector<DeviceAccess> expected{{0x3D4, 0x5A, 1}};
	EXPECT_EQ(device_writes, expected);
	EXPECT_EQ(service_finished, 1u);
	EXPECT_EQ(m.h.Result(kBack), 0x5A);
	EXPECT_EQ(m.Dword(kEaxAfter), kGuestEax);
	EXPECT_EQ(m.Dword(kEdxAfter), kGuestEdx);
	EXPECT_EQ(IO_FaultDepth(), 0u);
	EXPECT_EQ(PAGING_FaultDepth(), 0u);
	EXPECT_EQ(CPU_NestedRunsOpen(), 0u);
}

// Monitors that never finish a trapped access: one sends it back into the service without
// end, and the seventeenth trap shuts the CPU down instead of nesting; the other faults with
// no usable IDT, a triple fault inside the trap. Every open trap unwinds, the service
// returns, and the machine loop runs on (until the harness's time limit).
struct BrokenMonitorCase {
	const char* name;
	uint8_t mode;
	uint32_t service_calls;
	uint32_t gp_count;
	const char* log_start;  // how the one log line starts and ends
	const char* log_end;
};

const BrokenMonitorCase kBrokenMonitors[] = {
	{"NestsWithoutEnd", 1, CPU_NESTED_RUN_LIMIT + 1, CPU_NESTED_RUN_LIMIT,
	 "IO: trapped port access at 1000:", " nested 17 deep, the CPU shuts down"},
	{"TripleFault", 2, 1, 1, "CPU: triple fault at ", ", the processor is shut down"},
};

class PortTrapBroken : public ::testing::TestWithParam<BrokenMonitorCase> {};

TEST_P(PortTrapBroken, ShutsTheCpuDownAndUnwinds)
{
	const BrokenMonitorCase& c = GetParam();
	PlatformHarnessOptions options;
	options.time_limit_ms = 20.0;
	V86Monitor m(options, c.mode);
	service = {true, 1, 0x3D4, 0x5A};
	LogCapture log;
	EXPECT_THROW(m.h.CallFar(0x1000, 0x0000), FatalErrorException);  // the harness's time limit
	const std::vector<std::string> lines = log.Lines();

	EXPECT_TRUE(CPU_NestedInShutdown());
	EXPECT_EQ(service_calls, c.service_calls);
	EXPECT_EQ(service_finished, service_calls);
	EXPECT_EQ(m.h.Result(kCount), c.gp_count);
	EXPECT_TRUE(device_writes.empty());
	EXPECT_EQ(IO_FaultDepth(), 0u);
	EXPECT_EQ(CPU_NestedRunsOpen(), 0u);
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].find(c.log_start), 0u) << lines[0];
	const size_t end = lines[0].size() - std::string(c.log_end).size();
	EXPECT_EQ(lines[0].rfind(c.log_end), end) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(V86, PortTrapBroken, ::testing::ValuesIn(kBrokenMonitors),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

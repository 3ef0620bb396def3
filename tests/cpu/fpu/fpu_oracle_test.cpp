// The host x87 is the oracle: every group of x87 instructions runs once natively and as guest
// code on every runner (the escape entries alone and each interpreter core), and the results
// are compared field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/fpu.h"
#include "fpu_test_util.h"
#include "platform/memory.h"
#include "fpu_guest_run.h"

#define FPU_GROUP_SYMBOLS(g)                         \
	extern "C" void fpu_group_##g##_run();           \
	extern "C" uint8_t fpu_group_##g##_data[];       \
	extern "C" uint8_t fpu_group_##g##_data_end[];
FPU_GROUP_SYMBOLS(loads_stores)
FPU_GROUP_SYMBOLS(arith)
FPU_GROUP_SYMBOLS(compares)
FPU_GROUP_SYMBOLS(constants)
FPU_GROUP_SYMBOLS(transcendental)
FPU_GROUP_SYMBOLS(prem_scale)
FPU_GROUP_SYMBOLS(rc_pc)
FPU_GROUP_SYMBOLS(stack)

namespace {

constexpr uint32_t kGuestOrigin = 0x10000;

// Status bits compared: TOP, C0, C2, C3 always; C1 where every operation of the group that
// ends in a stored status word sets it. Exception flags, SF, ES and B are never compared.
constexpr uint16_t kWithoutC1 = 0x7D00;
constexpr uint16_t kWithC1 = 0x7F00;

struct Group {
	const char* name;
	void (*run)();
	const uint8_t* data;
	const uint8_t* data_end;
	uint16_t status_mask;
};

void PrintTo(const Group& group, std::ostream* os) { *os << group.name; }

#define FPU_GROUP(g, mask) \
	Group { #g, fpu_group_##g##_run, fpu_group_##g##_data, fpu_group_##g##_data_end, mask }

const Group kGroups[] = {
	FPU_GROUP(loads_stores, kWithoutC1), FPU_GROUP(arith, kWithoutC1),
	FPU_GROUP(compares, kWithC1),        FPU_GROUP(constants, kWithoutC1),
	FPU_GROUP(transcendental, kWithC1),  FPU_GROUP(prem_scale, kWithC1),
	FPU_GROUP(rc_pc, kWithoutC1),        FPU_GROUP(stack, kWithoutC1),
};

// Layout of a group's data (see group_frame.asm).
constexpr size_t kStatusAt = 0, kImageAt = 16, kCcAt = 128, kCcCount = 64, kImagesAt = 256,
                 kImageCount = 24, kImageSize = 108, kBodyAt = 2848;

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void ExpectStatus(const char* what, uint16_t guest, uint16_t host, uint16_t mask) {
	EXPECT_EQ(guest & mask, host & mask)
	    << what << ": guest " << std::hex << guest << " host " << host;
}

// A 32-bit save image: control word, masked status, tags reduced to empty or not, and all
// eight registers bit for bit (the frame fills them, so even empty ones hold known bits).
void ExpectImage(const std::string& what, const uint8_t* guest, const uint8_t* host,
                 uint16_t mask) {
	EXPECT_EQ(Word(guest), Word(host)) << what << ": control word";
	ExpectStatus((what + ": status").c_str(), Word(guest + 4), Word(host + 4), mask);
	uint16_t guest_tags = Word(guest + 8), host_tags = Word(host + 8);
	for (int r = 0; r < 8; r++) {
		bool guest_empty = ((guest_tags >> (2 * r)) & 3) == 3;
		bool host_empty = ((host_tags >> (2 * r)) & 3) == 3;
		EXPECT_EQ(guest_empty, host_empty) << what << ": tag of R" << r;
	}
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(0, std::memcmp(guest + 28 + 10 * i, host + 28 + 10 * i, 10))
		    << what << ": ST(" << i << ")";
	}
}

using OracleParam = std::tuple<Group, const char*>;

class FpuOracle : public ::testing::TestWithParam<OracleParam> {};

// Runs the guest build on the runner and returns its data area.
std::vector<uint8_t> RunGuest(const Group& group, const std::string& runner) {
	FPU_TestPrepare(runner);
	uint32_t data = LoadGuestProgram(std::string("FPU_") + group.name + ".BIN", kGuestOrigin);
	if (data == 0) {
		ADD_FAILURE() << "guest binary of " << group.name << " missing";
		return {};
	}
	uint32_t data_end = MEM_ReadDword(kGuestOrigin + 4);
	std::string error;
	EXPECT_TRUE(FPU_TestRun(runner, kGuestOrigin + 8, true, &error)) << error;
	std::vector<uint8_t> out(data_end - data);
	MEM_CopyToHost(data, out.data(), out.size());
	return out;
}

TEST_P(FpuOracle, GuestRunMatchesHostX87) {
	const Group& group = std::get<0>(GetParam());
	std::vector<uint8_t> guest = RunGuest(group, std::get<1>(GetParam()));
	group.run();
	std::vector<uint8_t> host(group.data, group.data_end);
	ASSERT_EQ(guest.size(), host.size());
	ASSERT_GE(host.size(), kBodyAt);

	ExpectStatus("final FNSTSW", Word(&guest[kStatusAt]), Word(&host[kStatusAt]),
	             group.status_mask);
	ExpectImage("final FNSAVE", &guest[kImageAt], &host[kImageAt], group.status_mask);
	for (size_t i = 0; i < kCcCount; i++) {
		std::string what = "cc[" + std::to_string(i) + "]";
		ExpectStatus(what.c_str(), Word(&guest[kCcAt + 2 * i]), Word(&host[kCcAt + 2 * i]),
		             group.status_mask);
	}
	for (size_t i = 0; i < kImageCount; i++) {
		ExpectImage("images[" + std::to_string(i) + "]", &guest[kImagesAt + kImageSize * i],
		            &host[kImagesAt + kImageSize * i], group.status_mask);
	}
	size_t differing = 0, first = 0;
	for (size_t at = kBodyAt; at < host.size(); at++) {
		if (guest[at] != host[at] && differing++ == 0) first = at;
	}
	EXPECT_EQ(differing, 0u) << "operands and results differ from data offset " << std::hex
	                         << first << " (see the group's data layout)";
}

INSTANTIATE_TEST_SUITE_P(Groups, FpuOracle,
                         ::testing::Combine(::testing::ValuesIn(kGroups),
                                            ::testing::ValuesIn(kFpuRunners)),
                         [](const ::testing::TestParamInfo<OracleParam>& info) {
	                         return std::string(std::get<0>(info.param).name) + "_" +
	                                std::get<1>(info.param);
                         });

}  // namespace

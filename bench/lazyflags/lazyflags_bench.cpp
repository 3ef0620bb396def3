// Prints the cost in ns of the lazy-flag patterns the cores use: a record alone, a record
// read by one getter (a conditional jump), INC taking the carry over, and a full fill.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "cpu/lazyflags.h"

namespace {

constexpr uint32_t kIterations = 20000000;
volatile uint32_t sink;

void RecordAdd(uint32_t i) {
	FLAGS_Record32(LF_ADD32, i, 7, i + 7);
}
void AddThenZf(uint32_t i) {
	FLAGS_Record32(LF_ADD32, i, 7, i + 7);
	sink = FLAGS_GetZF();
}
void SubByteThenCf(uint32_t i) {
	FLAGS_Record8(LF_SUB8, i, 0x80, (i - 0x80) & 0xFF);
	sink = FLAGS_GetCF();
}
void CmpThenOfSf(uint32_t i) {
	FLAGS_Record16(LF_CMP16, i, 0x1234, (i - 0x1234) & 0xFFFF);
	sink = (FLAGS_GetSF() != 0) != (FLAGS_GetOF() != 0); // JL
}
void IncAfterAdd(uint32_t i) {
	FLAGS_Record32(LF_ADD32, i, 7, i + 7);
	FLAGS_RecordIncDec32(LF_INC32, i, i + 1);
	sink = FLAGS_GetCF();
}
void FillAfterAdd(uint32_t i) {
	FLAGS_Record32(LF_ADD32, i, 7, i + 7);
	sink = FLAGS_Fill();
}
void FillAfterShift(uint32_t i) {
	FLAGS_RecordShift32(LF_SHL32, i, 3, i << 3);
	sink = FLAGS_Fill();
}

double NsPerCall(void (*op)(uint32_t)) {
	auto start = std::chrono::steady_clock::now();
	for (uint32_t i = 0; i < kIterations; i++) op(i * 2654435761u);
	auto end = std::chrono::steady_clock::now();
	return std::chrono::duration<double, std::nano>(end - start).count() / kIterations;
}

} // namespace

int main() {
	struct Case {
		const char* name;
		void (*op)(uint32_t);
	} cases[] = {
	    {"record ADD32", RecordAdd},
	    {"ADD32 + ZF", AddThenZf},
	    {"SUB8 + CF", SubByteThenCf},
	    {"CMP16 + SF!=OF", CmpThenOfSf},
	    {"ADD32, INC32 + CF", IncAfterAdd},
	    {"ADD32 + FLAGS_Fill", FillAfterAdd},
	    {"SHL32 + FLAGS_Fill", FillAfterShift},
	};
	std::printf("lazy flags, %u iterations each\n", kIterations);
	for (const Case& c : cases) std::printf("  %-22s %6.2f ns\n", c.name, NsPerCall(c.op));
	return 0;
}

// State files of the CPU test bench: text, one "name value" (hex) a line, "#" starts a
// comment.
//   eax .. edi            32-bit registers; ax .. di set the low half only
//   eip, eflags
//   es cs ss ds fs gs     selector [base]; without a base, base = selector * 16
//   cr0 cr2 cr3 cpl
//   gdtr, idtr            base limit
//   tr                    selector of a TSS descriptor in the GDT, loaded as LTR does (and
//                         marked busy) once the mem lines of its block are written
//   code32, stack32       0 or 1: code and stack size without descriptors
//   mem ADDR: BYTES...    physical bytes, two hex digits each
//   flagmask              (in [expect] only) the flag bits compared, default all
// A state starts from the reset state with CS:EIP 0000:0000; a key not named keeps its reset
// value. Lines before the first "[case NAME]" apply to every case; "[expect]" starts the block
// compared after the run of its case (or of the whole file when there are no cases), when
// that run ended at HLT.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct TestbedMemRange {
	uint32_t address;
	std::vector<uint8_t> bytes;
};

// One block of keys as read (each key at most once, mem lines any number of times).
struct TestbedBlock {
	std::vector<std::pair<std::string, std::vector<uint32_t>>> keys;
	std::vector<TestbedMemRange> mem;
	const std::vector<uint32_t>* Find(const std::string& key) const;
};

struct TestbedCase {
	std::string name;  // empty for a file without [case] sections
	TestbedBlock state;
	bool has_expect = false;
	TestbedBlock expect;
};

struct TestbedStateFile {
	TestbedBlock common;
	std::deque<TestbedCase> cases; // at least one (a deque: parsing keeps pointers into it)
};

// Parses the text; memory_size bounds the mem ranges. On failure error holds
// "FILE:LINE: message".
bool TESTBED_ParseState(const std::string& text, const std::string& file_name,
                        uint32_t memory_size, TestbedStateFile* out, std::string* error);
bool TESTBED_ReadStateFile(const std::string& path, uint32_t memory_size, TestbedStateFile* out,
                           std::string* error);

// Puts a block into the CPU state and memory.
void TESTBED_ApplyBlock(const TestbedBlock& block);
// The whole state in state-file form, with the bytes of the given ranges read back.
std::string TESTBED_DumpState(const std::vector<TestbedMemRange>& ranges);
// A digest of all of memory as comment lines "# page <number> <hash>", one per 4 KB page that
// holds a non-zero byte: two runs that leave memory alike give the same lines.
std::string TESTBED_DumpPages();
// Compares the state with an [expect] block; each difference is one line in diff.
bool TESTBED_CheckExpect(const TestbedBlock& expect, std::vector<std::string>* diff);

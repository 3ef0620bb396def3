/*
 * Reads text state files into blocks of named values, puts such blocks into the CPU and memory,
 * and reads the machine back as a dump or as a list of differences. Parser takes the text line by
 * line, checks keys against one table and adds each line to the block chosen by the last section
 * header, stopping at the first bad line. Applying, dumping and comparing use the same key names
 * on the same global CPU state, which lets a dump serve as a state file again. Within a block the
 * order of application matters more than the order of its lines.
 */
#include "cpu/testbed/testbed_state.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "cpu/cpu.h"
#include "cpu/task_switch.h"
#include "cpu/testbed/testbed_parse.h"
#include "frame/support.h"
#include "platform/memory.h"

namespace {

// The position in these tables is the register number used to index CPU_Regs.gpr, and in kSegs the
// segment number given to SegValue and SegBase. Reordering a table would silently exchange
// registers.
const char* const kReg32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
const char* const kReg16[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
const char* const kSegs[] = {"es", "cs", "ss", "ds", "fs", "gs"};

// A key: its name, how many numbers it takes at least and at most, and their ranges.
struct KeySpec {
	std::string name;
	// Values from this count up to the size of max are optional.
	size_t min_values;
	// One upper limit for each value, so its size is also the largest number of values the key
	// accepts.
	std::vector<uint64_t> max;
};

std::vector<KeySpec> MakeKeys() {
	std::vector<KeySpec> keys;
	for (const char* name : kReg32) keys.push_back({name, 1, {0xFFFFFFFF}});
	for (const char* name : kReg16) keys.push_back({name, 1, {0xFFFF}});
	keys.push_back({"eip", 1, {0xFFFFFFFF}});
	keys.push_back({"eflags", 1, {0xFFFFFFFF}});
	// One value is needed and two are allowed: "cs 1000" leaves the base to ApplySegment, while
	// "ds 2000 00020000" states it.
	for (const char* name : kSegs) keys.push_back({name, 1, {0xFFFF, 0xFFFFFFFF}});
	for (const char* name : {"cr0", "cr2", "cr3"}) keys.push_back({name, 1, {0xFFFFFFFF}});
	keys.push_back({"cpl", 1, {3}});
	keys.push_back({"gdtr", 2, {0xFFFFFFFF, 0xFFFF}});
	keys.push_back({"idtr", 2, {0xFFFFFFFF, 0xFFFF}});
	keys.push_back({"tr", 1, {0xFFFF}});
	keys.push_back({"code32", 1, {1}});
	keys.push_back({"stack32", 1, {1}});
	keys.push_back({"flagmask", 1, {0xFFFFFFFF}});
	return keys;
}

// The table is built on the first call and kept, so the returned pointer stays valid. Names are
// compared exactly: "EAX" is not found and gives null.
const KeySpec* FindKey(const std::string& name) {
	static const std::vector<KeySpec> keys = MakeKeys();
	for (const KeySpec& key : keys)
		if (key.name == name) return &key;
	return nullptr;
}

// Serves one parse: the line number, the error text and the unnamed case are kept between its
// methods, and nothing sets them back for a second text.
class Parser {
public:
	Parser(const std::string& file, uint32_t memory) : file_name(file), memory_size(memory) {}

	bool Parse(const std::string& text, TestbedStateFile* out) {
		std::istringstream in(text);
		std::string line;
		// The block that key and mem lines go to. It starts at the common block, and Header moves
		// it on; current stays null until the first case.
		TestbedBlock* block = &out->common;
		TestbedCase* current = nullptr;
		for (line_number = 1; std::getline(in, line); line_number++) {
			TestbedLine words(line);
			if (words.Empty()) continue;
			std::string first = words.NextWord();
			// Empty returned false and splits at the same blanks as NextWord, so the word has at
			// least one character and front is valid.
			if (first.front() == '[') {
				if (!Header(first, words, out, &current, &block)) return false;
				// Found by comparing addresses, since the block pointer alone tells which section
				// is open. KeyLine needs it to accept flagmask only in an expect block.
				in_expect = current ? block == &current->expect : block == &unnamed.expect;
				continue;
			}
			if (first == "mem") {
				if (!MemLine(words, block)) return false;
				continue;
			}
			if (!KeyLine(first, words, block, !in_expect)) return false;
		}
		// A file without cases becomes one case with an empty name. Its own lines are all in the
		// common block, so only the expect part can be filled. The copy has to wait until here
		// because block may point into unnamed while lines are read.
		if (out->cases.empty()) out->cases.push_back(unnamed);
		return true;
	}

	std::string error;

private:
	// Returns false so that a caller can record the message and leave in one statement.
	bool Fail(const std::string& why) {
		error = FormatText("%s:%d: %s", file_name.c_str(), line_number, why.c_str());
		return false;
	}

	bool Header(const std::string& first, TestbedLine& words, TestbedStateFile* out,
	            TestbedCase** current, TestbedBlock** block) {
		// NextWord stops at a blank, so "[case first]" arrives as "[case" with " first]" still in
		// the line. Joining them restores the header, and the loop drops blanks left before a
		// comment or a carriage return.
		std::string header = first + words.Rest();
		while (!header.empty() && (header.back() == ' ' || header.back() == '\t' || header.back() == '\r'))
			header.pop_back();
		if (header == "[expect]") {
			TestbedCase* target = *current ? *current : &unnamed;
			if (target->has_expect) return Fail("second [expect] block");
			if (!*current && !out->cases.empty()) return Fail("[expect] outside a case");
			target->has_expect = true;
			*block = &target->expect;
			return true;
		}
		const std::string prefix = "[case ";
		if (header.compare(0, prefix.size(), prefix) == 0 && header.back() == ']') {
			// For "[case first]" the header has 12 characters and the prefix 6, so 12 - 6 - 1 = 5
			// characters remain: "first".
			std::string name = header.substr(prefix.size(), header.size() - prefix.size() - 1);
			if (name.empty() || name.find_first_of(" \t") != std::string::npos)
				return Fail("bad case name");
			// An unnamed expect block belongs to the file as a single run, which cannot be
			// combined with separate cases.
			if (unnamed.has_expect) return Fail("[case] after an [expect] block of the whole file");
			for (const TestbedCase& c : out->cases)
				if (c.name == name) return Fail("repeated case " + name);
			out->cases.push_back(TestbedCase{});
			*current = &out->cases.back();
			(*current)->name = name;
			*block = &(*current)->state;
			return true;
		}
		return Fail("unknown section " + header);
	}

	bool KeyLine(const std::string& name, TestbedLine& words, TestbedBlock* block, bool state_block) {
		const KeySpec* key = FindKey(name);
		if (!key) return Fail("unknown key " + name);
		if (key->name == "flagmask" && state_block) return Fail("flagmask outside [expect]");
		// Only this block is searched. A case may name a key of the common block again, and eax
		// and ax count as different keys.
		if (block->Find(name)) return Fail("repeated key " + name);
		std::vector<uint32_t> values;
		std::string why;
		for (size_t i = 0; i < key->max.size(); i++) {
			std::string word = words.NextWord();
			if (word.empty()) {
				// Running out of words is an error only below the minimum: "gdtr 1000" stops at i
				// = 1 with two needed and fails, "cs 1000" stops at i = 1 with one needed and
				// passes.
				if (i < key->min_values) return Fail("missing value for " + name);
				break;
			}
			uint32_t value = 0;
			if (!TestbedLine::ParseHex(word, key->max[i], &value, &why)) return Fail(why);
			values.push_back(value);
		}
		if (!words.AtEnd(&why)) return Fail(why);
		block->keys.emplace_back(name, values);
		return true;
	}

	bool MemLine(TestbedLine& words, TestbedBlock* block) {
		std::string address_word = words.NextWord();
		// The colon has to touch the address, as in "100:", because it is looked for at the end of
		// the first word.
		if (address_word.empty() || address_word.back() != ':')
			return Fail("truncated mem line: ADDR: BYTES expected");
		address_word.pop_back();
		std::string why;
		TestbedMemRange range;
		if (!TestbedLine::ParseHex(address_word, 0xFFFFFFFF, &range.address, &why)) return Fail(why);
		for (std::string word = words.NextWord(); !word.empty(); word = words.NextWord()) {
			uint32_t byte = 0;
			// The length test refuses "1" and "1FF", so digits that have run together are not
			// taken for one byte.
			if (word.size() != 2 || !TestbedLine::ParseHex(word, 0xFF, &byte, &why))
				return Fail("bad byte \"" + word + "\"");
			range.bytes.push_back(static_cast<uint8_t>(byte));
		}
		if (range.bytes.empty()) return Fail("truncated mem line: no bytes");
		// Added in 64 bits so that a range at the top of the address space does not wrap to a
		// small number. With 1 MB of memory, FFFFF + 2 = 100001h exceeds 100000h and fails; a
		// range ending exactly at the memory size passes.
		if (static_cast<uint64_t>(range.address) + range.bytes.size() > memory_size)
			return Fail(FormatText("mem range %X+%zX beyond memory", range.address, range.bytes.size()));
		block->mem.push_back(std::move(range));
		return true;
	}

	std::string file_name;
	uint32_t memory_size;
	int line_number = 0;
	TestbedCase unnamed;
	bool in_expect = false;
};

// The key must be in the block and have a value at this index, since the result of Find is used
// without a test. Callers check Find first, and the key table demands both values of gdtr and
// idtr.
uint32_t Value(const TestbedBlock& block, const char* key, size_t index = 0) {
	return (*block.Find(key))[index];
}

// No descriptor is read. Without a given base the real-mode rule applies: selector 1000h gives
// base 10000h.
void ApplySegment(uint32_t seg, const std::vector<uint32_t>& values) {
	SegValue(seg) = values[0];
	SegBase(seg) = values.size() > 1 ? values[1] : values[0] << 4;
}

// The three fields must change together: a 16-bit stack has mask 0000FFFFh and inverse FFFF0000h.
void ApplyStackSize(bool stack32) {
	CPU_Sys.stack32 = stack32;
	CPU_Sys.stack_mask = stack32 ? 0xFFFFFFFFu : 0x0000FFFFu;
	CPU_Sys.stack_mask_inverse = ~CPU_Sys.stack_mask;
}

// The task register from a TSS descriptor of the GDT, available or already busy (a dumped
// state holds it busy), then marked busy as LTR leaves it.
void ApplyTaskRegister(uint32_t selector) {
	// Fatal instead of a parse error, because the descriptor lies in guest memory, which the
	// parser does not look at.
	if (!TSS_Load(CPU_TaskRegister, selector))
		FatalError("cpu_testbed: tr %X names no present TSS descriptor in the GDT", selector);
	TSS_MarkBusy(CPU_TaskRegister, true);
}

std::string Line(const char* name, uint32_t value) {
	return FormatText("%s %08X\n", name, value);
}

} // namespace

// Null means the key was not named, which is how applying and comparing leave it alone. The
// pointer holds until keys changes.
const std::vector<uint32_t>* TestbedBlock::Find(const std::string& key) const {
	for (const auto& entry : keys)
		if (entry.first == key) return &entry.second;
	return nullptr;
}

// Earlier contents of out are discarded first. After a failure it may hold the lines accepted
// before the bad one, so use it only when the result is true.
bool TESTBED_ParseState(const std::string& text, const std::string& file_name,
                        uint32_t memory_size, TestbedStateFile* out, std::string* error) {
	Parser parser(file_name, memory_size);
	*out = TestbedStateFile{};
	if (parser.Parse(text, out)) return true;
	*error = parser.error;
	return false;
}

bool TESTBED_ReadStateFile(const std::string& path, uint32_t memory_size, TestbedStateFile* out,
                           std::string* error) {
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		*error = path + ":0: cannot open the state file";
		return false;
	}
	std::ostringstream text;
	text << in.rdbuf();
	return TESTBED_ParseState(text.str(), path, memory_size, out, error);
}

// Changes only what the block names, so blocks can be applied one on top of another.
void TESTBED_ApplyBlock(const TestbedBlock& block) {
	for (uint32_t i = 0; i < 8; i++) {
		// The 32-bit name goes first so that a 16-bit name in the same block replaces just its low
		// half: eax 12345678 with ax BEEF gives 1234BEEF, whichever line came first.
		if (auto v = block.Find(kReg32[i])) CPU_Regs.gpr[i].dword = (*v)[0];
		if (auto v = block.Find(kReg16[i])) CPU_Regs.gpr[i].word = static_cast<uint16_t>((*v)[0]);
	}
	if (block.Find("eip")) reg_eip = Value(block, "eip");
	if (block.Find("eflags")) CPU_WriteFlags(Value(block, "eflags"), 0xFFFFFFFF);
	for (uint32_t seg = 0; seg < 6; seg++)
		if (auto v = block.Find(kSegs[seg])) ApplySegment(seg, *v);
	if (block.Find("cr0")) {
		// Storing cr0 alone would leave the derived state behind, so protected mode and paging are
		// set from it here. Paging needs both bits: PG without PE leaves it off.
		CPU_Sys.cr0 = Value(block, "cr0");
		CPU_Sys.protected_mode = (CPU_Sys.cr0 & CR0_PE) ? 1 : 0;
		PAGING_SetEnabled((CPU_Sys.cr0 & CR0_PE) && (CPU_Sys.cr0 & CR0_PG));
	}
	if (block.Find("cr2")) PAGING_CR2 = Value(block, "cr2");
	if (block.Find("cr3")) PAGING_LoadCR3(Value(block, "cr3"));
	if (block.Find("cpl")) CPU_SetCPL(Value(block, "cpl"));
	if (block.Find("gdtr")) {
		CPU_Sys.gdt_ldt.gdt_base = Value(block, "gdtr", 0);
		CPU_Sys.gdt_ldt.gdt_limit = Value(block, "gdtr", 1);
	}
	if (block.Find("idtr")) {
		CPU_Sys.idt.base = Value(block, "idtr", 0);
		CPU_Sys.idt.limit = Value(block, "idtr", 1);
	}
	if (block.Find("code32")) CPU_Sys.code32 = Value(block, "code32") ? 1 : 0;
	if (block.Find("stack32")) ApplyStackSize(Value(block, "stack32") != 0);
	// Addresses are physical, so paging set up above does not redirect them. Ranges are written in
	// file order, and the later one wins where they overlap.
	for (const TestbedMemRange& range : block.mem)
		for (size_t i = 0; i < range.bytes.size(); i++) MEM_PhysWriteByte(range.address + i, range.bytes[i]);
	if (block.Find("tr")) ApplyTaskRegister(Value(block, "tr"));  // its descriptor may be in mem
}

std::string TESTBED_DumpState(const std::vector<TestbedMemRange>& ranges) {
	std::string out;
	for (uint32_t i = 0; i < 8; i++) out += Line(kReg32[i], CPU_Regs.gpr[i].dword);
	out += Line("eip", reg_eip);
	out += Line("eflags", reg_flags);
	// The base is printed even when it is selector * 16, so feeding the dump back restores a base
	// that does not follow from the selector.
	for (uint32_t seg = 0; seg < 6; seg++)
		out += FormatText("%s %04X %08X\n", kSegs[seg], SegValue(seg), SegBase(seg));
	out += Line("cr0", CPU_Sys.cr0);
	out += Line("cr2", PAGING_CR2);
	out += Line("cr3", PAGING_CR3);
	out += FormatText("cpl %X\n", CPU_Sys.cpl);
	// Cut to 16 bits because the key table accepts no larger limit when the dump is read again.
	out += FormatText("gdtr %08X %04X\n", CPU_Sys.gdt_ldt.gdt_base, CPU_Sys.gdt_ldt.gdt_limit & 0xFFFF);
	out += FormatText("idtr %08X %04X\n", CPU_Sys.idt.base, CPU_Sys.idt.limit & 0xFFFF);
	out += FormatText("tr %04X\n", CPU_TaskRegister.selector & 0xFFFF);
	out += FormatText("code32 %u\n", CPU_Sys.code32 ? 1u : 0u);
	out += FormatText("stack32 %u\n", CPU_Sys.stack32 ? 1u : 0u);
	for (const TestbedMemRange& range : ranges) {
		// Sixteen bytes a line: a range of 18 bytes at 20000h gives a full line and a second one
		// at 20010h with two bytes.
		for (size_t start = 0; start < range.bytes.size(); start += 16) {
			out += FormatText("mem %08X:", static_cast<uint32_t>(range.address + start));
			for (size_t i = start; i < range.bytes.size() && i < start + 16; i++)
				out += FormatText(" %02X", MEM_PhysReadByte(range.address + i) & 0xFF);
			out += "\n";
		}
	}
	return out;
}

std::string TESTBED_DumpPages() {
	static const uint8_t kZero[MEM_PAGE_SIZE] = {};
	std::string out;
	const uint8_t* memory = MEM_HostBase();
	for (uint32_t page = 0; page < MEM_PageCount(); page++) {
		const uint8_t* bytes = memory + static_cast<size_t>(page) * MEM_PAGE_SIZE;
		if (std::memcmp(bytes, kZero, MEM_PAGE_SIZE) == 0) continue;
		// The hash starts afresh for each page, so a changed byte alters the line of its own page
		// and no other.
		uint64_t hash = 0xCBF29CE484222325ull; // FNV-1a over the page's dwords
		for (uint32_t i = 0; i < MEM_PAGE_SIZE; i += 4) {
			uint32_t dword;
			// Copied instead of read through a cast pointer, which keeps the access free of
			// alignment and aliasing rules. The dword has the byte order of the host, and so does
			// the digest.
			std::memcpy(&dword, bytes + i, 4);
			hash = (hash ^ dword) * 0x100000001B3ull;
		}
		// The leading # makes the line a comment to the parser, so a dump with page lines can
		// still be used as a state file.
		out += FormatText("# page %05X %016llX\n", page, static_cast<unsigned long long>(hash));
	}
	return out;
}

// Only named keys are compared, and the check goes on after a difference so that diff lists them
// all. Pass an empty diff: lines already in it make the result false.
bool TESTBED_CheckExpect(const TestbedBlock& expect, std::vector<std::string>* diff) {
	auto compare = [&](const std::string& name, uint32_t want, uint32_t got) {
		if (want != got) diff->push_back(FormatText("%s: expected %X, got %X", name.c_str(), want, got));
	};
	for (uint32_t i = 0; i < 8; i++) {
		if (auto v = expect.Find(kReg32[i])) compare(kReg32[i], (*v)[0], CPU_Regs.gpr[i].dword);
		if (auto v = expect.Find(kReg16[i])) compare(kReg16[i], (*v)[0], CPU_Regs.gpr[i].word);
	}
	if (expect.Find("eip")) compare("eip", Value(expect, "eip"), reg_eip);
	if (expect.Find("eflags")) {
		// The mask is applied to both sides, so unselected bits cannot differ. A flagmask without
		// eflags has no effect.
		uint32_t mask = expect.Find("flagmask") ? Value(expect, "flagmask") : 0xFFFFFFFF;
		compare("eflags", Value(expect, "eflags") & mask, reg_flags & mask);
	}
	for (uint32_t seg = 0; seg < 6; seg++) {
		if (auto v = expect.Find(kSegs[seg])) {
			compare(kSegs[seg], (*v)[0], SegValue(seg));
			// Unlike in ApplySegment, a missing base is not derived: "cs 1000" in an expect block
			// says nothing about the base.
			if (v->size() > 1) compare(std::string(kSegs[seg]) + " base", (*v)[1], SegBase(seg));
		}
	}
	if (expect.Find("cr0")) compare("cr0", Value(expect, "cr0"), CPU_Sys.cr0);
	if (expect.Find("cr2")) compare("cr2", Value(expect, "cr2"), PAGING_CR2);
	if (expect.Find("cr3")) compare("cr3", Value(expect, "cr3"), PAGING_CR3);
	if (expect.Find("cpl")) compare("cpl", Value(expect, "cpl"), CPU_Sys.cpl);
	if (expect.Find("gdtr")) {
		compare("gdtr base", Value(expect, "gdtr", 0), CPU_Sys.gdt_ldt.gdt_base);
		compare("gdtr limit", Value(expect, "gdtr", 1), CPU_Sys.gdt_ldt.gdt_limit);
	}
	if (expect.Find("idtr")) {
		compare("idtr base", Value(expect, "idtr", 0), CPU_Sys.idt.base);
		compare("idtr limit", Value(expect, "idtr", 1), CPU_Sys.idt.limit);
	}
	if (expect.Find("tr")) compare("tr", Value(expect, "tr"), CPU_TaskRegister.selector);
	if (expect.Find("code32")) compare("code32", Value(expect, "code32"), CPU_Sys.code32 ? 1 : 0);
	if (expect.Find("stack32")) compare("stack32", Value(expect, "stack32"), CPU_Sys.stack32 ? 1 : 0);
	for (const TestbedMemRange& range : expect.mem) {
		for (size_t i = 0; i < range.bytes.size(); i++) {
			uint32_t address = static_cast<uint32_t>(range.address + i);
			compare(FormatText("mem %X", address), range.bytes[i], MEM_PhysReadByte(address) & 0xFF);
		}
	}
	return diff->empty();
}

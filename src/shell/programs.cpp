/*
 * Links host program objects to files the guest can execute. Registration stores a factory and
 * publishes a stub holding its table index; when the stub traps, the dispatcher uses that index to
 * build and run the object. The Program base reads its command line and environment from guest
 * memory and writes through DOS handle 1, so redirection applies. PROGRAMS_SectionInit has to come
 * before other registrations, because every stub carries the callback number allocated there.
 */
#include "shell/programs.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <list>
#include <utility>

#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "dos/dos_files.h"
#include "dos/drives/internal_drive.h"
#include "frame/messages.h"
#include "frame/support.h"
#include "frame/text.h"
#include "platform/callback.h"
#include "platform/memory.h"
#include "shell/program_config.h"

namespace {

// A factory's position is the index in its stub, so entries are only appended while stubs are in
// use.
std::vector<PROGRAMS_Factory> factory_table;
uint16_t program_callback = 0;
int nesting_depth = 0;
bool reported_bad_index = false;
std::list<std::pair<std::string, PROGRAMS_FileData>> published; // newest first

struct UserStart {
	bool active = false;
	uint16_t parent_psp = 0;
	std::string full_name, tail;
};
UserStart user_start;

// Takes the announcement of the user's start when this process is the program announced.
bool TakeUserStart(const DOS_ProcessBlock& psp, const std::string& program, const std::string& tail)
{
	if (!user_start.active)
		return false;
	// Cleared before the comparison, so a mismatch uses up the announcement too and no later
	// program can claim it.
	user_start.active = false;
	return psp.ParentSegment() == user_start.parent_psp && str_iequals(program, user_start.full_name) &&
	       tail == user_start.tail;
}

constexpr uint32_t MaxEnvironment = 32 * 1024;
constexpr size_t MaxEntry = 1023;
constexpr size_t MaxProgramPath = 256;

// The size of the environment block from its memory control block, at most 32 KB. A block
// without a plausible control block gets the cap, so a walk always ends.
uint32_t EnvironmentLimit(uint16_t segment)
{
	// Segment 0 means no environment: with a limit of 0 the walk finds no entries and PutEnv
	// fails.
	if (segment == 0)
		return 0;
	const DOS_MemBlock mcb(uint16_t(segment - 1));
	if (mcb.Type() != DOS_McbMiddle && mcb.Type() != DOS_McbLast)
		return MaxEnvironment;
	return std::min<uint32_t>(uint32_t(mcb.Size()) * 16, MaxEnvironment);
}

void DefineConfigMessages()
{
	MSG_Define("PROGRAM_CONFIG_FILE_ERROR", "Can't open file %s\n");
	MSG_Define("PROGRAM_CONFIG_USAGE",
		"Config tool:\nUse -writeconf filename to write the current config.\n"
		"Use -writelang filename to write the current language strings.\n");
	MSG_Define("PROGRAM_CONFIG_SECTION_ERROR", "Section %s doesn't exist.\n");
	MSG_Define("PROGRAM_CONFIG_PROPERTY_ERROR", "No such section or property.\n");
	MSG_Define("PROGRAM_CONFIG_NO_PROPERTY", "There is no property %s in section %s.\n");
	MSG_Define("PROGRAM_CONFIG_GET_SYNTAX", "Correct syntax: config -get \"section property\".\n");
	PROGRAMS_DefineHostPathMessage();
}

} // namespace

Program::Program() : psp(DOS_GetCurrentPSP())
{
	std::vector<std::string> entries;
	uint32_t end = 0, limit = 0;
	std::string path;
	// The closing zero is followed by a two-byte count and then the program path. With the zero at
	// offset 100, the path starts at 103.
	if (ReadEnvironment(entries, end, limit) && end + 3 < limit) {
		const uint32_t base = uint32_t(psp.Environment()) << 4;
		path = MEM_StringToHost(base + end + 3, std::min<size_t>(MaxProgramPath, limit - end - 3));
	}
	char tail[128];
	MEM_CopyToHost(psp.Base() + 0x80, tail, sizeof(tail));
	// The PSP holds the tail's length byte at 80h and its text from 81h. The length comes from
	// guest memory, so it is capped to stay inside the buffer.
	const size_t length = std::min<size_t>(uint8_t(tail[0]), 126);
	const std::string text(tail + 1, length);
	cmd = std::make_unique<CommandArgs>(path.c_str(), text.c_str());
	from_user = TakeUserStart(psp, path, text);
}

void Program::RefuseHostPath(const std::string& what)
{
	PrintMessage("PROGRAM_HOST_PATH_REFUSED", what.c_str());
	exit_code = 1;
}

void PROGRAMS_ExpectUserStart(uint16_t parent_psp, const std::string& full_name, const std::string& tail)
{
	user_start.active = true;
	user_start.parent_psp = parent_psp;
	user_start.full_name = full_name;
	// Cut to the same 126 characters the constructor reads; a longer tail could otherwise never
	// compare equal.
	user_start.tail = tail.substr(0, 126);
}

void PROGRAMS_EndUserStart() { user_start.active = false; }

void PROGRAMS_DefineHostPathMessage()
{
	MSG_Define("PROGRAM_HOST_PATH_REFUSED",
		"Refused: %s names the host, and only the user's own command lines may do that, not a program.\n");
}

namespace {

// Formats into 2048 bytes (2047 characters) and writes that to standard output.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void PrintFormatted(const char* format, va_list args)
{
	char buffer[2048];
	const int written = vsnprintf(buffer, sizeof(buffer), format, args);
	if (written <= 0)
		return;
	// vsnprintf returns the length the full text would have had: 3000 means only 2047 characters
	// are in the buffer.
	uint16_t count = uint16_t(std::min<int>(written, int(sizeof(buffer) - 1)));
	DOS_WriteHandle(1, reinterpret_cast<const uint8_t*>(buffer), count);
}
#pragma GCC diagnostic pop

} // namespace

void Program::Print(const char* format, ...)
{
	va_list args;
	va_start(args, format);
	PrintFormatted(format, args);
	va_end(args);
}

void Program::PrintMessage(const char* key, ...)
{
	va_list args;
	va_start(args, key);
	PrintFormatted(MSG_Lookup(key), args);
	va_end(args);
}

void Program::PrintText(const std::string& text)
{
	size_t done = 0;
	while (done < text.size()) {
		// DOS takes a 16-bit count, so long text goes out in pieces of at most 32768 bytes.
		uint16_t count = uint16_t(std::min<size_t>(text.size() - done, 0x8000));
		const uint16_t asked = count;
		DOS_WriteHandle(1, reinterpret_cast<const uint8_t*>(text.data() + done), count);
		// The call changes `count` to what was written; a short write, as on a full disk, ends the
		// output.
		if (count != asked || count == 0)
			return;
		done += count;
	}
}

bool Program::ReadEnvironment(std::vector<std::string>& entries, uint32_t& end, uint32_t& limit) const
{
	const uint16_t segment = psp.Environment();
	limit = EnvironmentLimit(segment);
	const uint32_t base = uint32_t(segment) << 4;
	uint32_t pos = 0;
	while (pos < limit) {
		if (MEM_ReadByte(base + pos) == 0) {
			end = pos;
			return true;
		}
		std::string entry;
		while (pos < limit) {
			const char c = char(MEM_ReadByte(base + pos++));
			if (c == 0)
				break;
			// An overlong entry is cut but still read to its zero, so the next entry starts at the
			// right place.
			if (entry.size() < MaxEntry)
				entry.push_back(c);
		}
		entries.push_back(std::move(entry));
	}
	end = limit;
	return false;
}

bool Program::FindEnv(const std::string& name, std::string& out) const
{
	out.clear();
	if (name.empty())
		return false;
	std::vector<std::string> entries;
	uint32_t end, limit;
	ReadEnvironment(entries, end, limit);
	for (const std::string& entry : entries) {
		const size_t equals = entry.find('=');
		// The whole name must match: PATH is not found in PATHEXT=, where the equals sign is at 7
		// and not 4.
		if (equals == std::string::npos || equals != name.size())
			continue;
		if (str_iequals(entry.substr(0, equals), name)) {
			out = entry;
			return true;
		}
	}
	return false;
}

bool Program::EnvEntryAt(unsigned index, std::string& out) const
{
	std::vector<std::string> entries;
	uint32_t end, limit;
	ReadEnvironment(entries, end, limit);
	if (index >= entries.size())
		return false;
	out = entries[index];
	return true;
}

unsigned Program::EnvCount() const
{
	std::vector<std::string> entries;
	uint32_t end, limit;
	ReadEnvironment(entries, end, limit);
	return unsigned(entries.size());
}

// Builds the complete new block on the host first and copies it only if it fits. Entries without
// an equals sign are dropped, and a set variable moves to the end with its name in upper case.
bool Program::PutEnv(const std::string& name, const std::string& value)
{
	std::vector<std::string> entries;
	uint32_t end, limit;
	ReadEnvironment(entries, end, limit);
	std::string block;
	for (const std::string& entry : entries) {
		if (entry.find('=') == std::string::npos)
			continue;
		if (entry.size() > name.size() && entry[name.size()] == '=' &&
		    str_iequals(entry.substr(0, name.size()), name))
			continue;
		block += entry;
		block.push_back('\0');
	}
	if (!value.empty()) {
		block += str_upper(name) + "=" + value;
		block.push_back('\0');
	}
	block.append(4, '\0'); // closing entry, zero count word, empty program path
	if (block.size() > limit)
		return false;
	MEM_CopyFromHost(uint32_t(psp.Environment()) << 4, block.data(), block.size());
	return true;
}

PROGRAMS_Stub PROGRAMS_MakeStub(uint16_t callback, uint8_t index)
{
	// The stack pointer moves below 400h before the block shrinks to 40h paragraphs (1024 bytes),
	// so the stack stays in memory the program still owns. After the trap only AH is loaded, which
	// preserves the exit code in AL.
	return {0xBC, 0x00, 0x04,            // MOV SP,0400h
	        0xBB, 0x40, 0x00,            // MOV BX,0040h
	        0xB4, 0x4A,                  // MOV AH,4Ah
	        0xCD, 0x21,                  // INT 21h: shrink to 1 KiB
	        0xFE, 0x38,                  // callback trap
	        uint8_t(callback & 0xFF), uint8_t(callback >> 8),
	        0xB4, 0x4C, 0x90,            // MOV AH,4Ch (AL: the program's exit code)
	        0xCD, 0x21,                  // INT 21h: exit
	        index};
}

void PROGRAMS_Register(const char* name, PROGRAMS_Factory factory)
{
	// The index is one byte in the stub, which limits the table to 256 programs.
	if (factory_table.size() >= 256)
		FatalError("PROGRAMS:Too many built-in programs (%s)", name);
	const PROGRAMS_Stub stub = PROGRAMS_MakeStub(program_callback, uint8_t(factory_table.size()));
	factory_table.push_back(factory);
	PROGRAMS_PublishFile(name, std::make_shared<const std::vector<uint8_t>>(stub.begin(), stub.end()));
}

size_t PROGRAMS_Count() { return factory_table.size(); }
uint16_t PROGRAMS_CallbackNumber() { return program_callback; }

uint32_t PROGRAMS_Dispatch()
{
	const uint16_t segment = DOS_GetCurrentPSP();
	// The .COM file is loaded at offset 100h, and its last byte, number 19 (13h), is the index.
	const uint8_t index = uint8_t(MEM_ReadByte((uint32_t(segment) << 4) + 0x113));
	reg_al = 0; // the stub's exit code unless the program sets one
	if (index >= factory_table.size()) {
		// A guest can reach this trap with any byte behind it: refuse, the stub exits 0.
		if (!reported_bad_index)
			LOG_Message("PROGRAMS:Unknown built-in program index %u", unsigned(index));
		reported_bad_index = true;
		return 0;
	}
	// Each nested run also uses host stack, so the depth is bounded.
	if (nesting_depth >= PROGRAMS_MaxNesting) {
		LOG_Message("PROGRAMS:Built-in programs nested too deeply");
		return 0;
	}
	Program* program = nullptr;
	factory_table[index](&program);
	if (program == nullptr)
		return 0;
	++nesting_depth;
	try {
		program->Main();
	} catch (...) {
		// Exceptions pass through here, so the depth and the object are put right before
		// rethrowing.
		--nesting_depth;
		delete program;
		throw;
	}
	--nesting_depth;
	// Set only after Main, since guest code run by the program may have changed AL.
	reg_al = program->exit_code;
	delete program;
	return 0;
}

void PROGRAMS_SectionInit(Section*)
{
	program_callback = CALLBACK_AllocHandler();
	CALLBACK_SetupInSlot(program_callback, PROGRAMS_Dispatch, CB_RETF, "internal program");
	PROGRAMS_Register("CONFIG.COM", CONFIG_Factory);
	DefineConfigMessages();
	DOS_InitProgramsHook = DOS_InitPrograms;
}

void PROGRAMS_PublishFile(const std::string& name, PROGRAMS_FileData data)
{
	// The drive gets its share of the data first, because the next line moves the pointer away.
	ZDRIVE_AddFile(name, data);
	published.emplace_front(name, std::move(data));
}

void PROGRAMS_WithdrawFile(const std::string& name)
{
	// Removes only the newest registration of the name; an older one can then be found again by
	// PROGRAMS_PublishedFile.
	for (auto it = published.begin(); it != published.end(); ++it) {
		if (it->first == name) {
			ZDRIVE_RemoveFile(name);
			published.erase(it);
			return;
		}
	}
}

PROGRAMS_FileData PROGRAMS_PublishedFile(const std::string& name)
{
	for (const auto& file : published)
		if (file.first == name)
			return file.second;
	return nullptr;
}

void PROGRAMS_ResetForTest()
{
	// The callback number is kept, so stubs registered afterwards still carry it.
	factory_table.clear();
	for (const auto& file : published)
		ZDRIVE_RemoveFile(file.first);
	published.clear();
	nesting_depth = 0;
	reported_bad_index = false;
	user_start = UserStart();
}

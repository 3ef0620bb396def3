// Built-in programs: host code the guest sees as 20-byte .COM stubs on drive Z:. A stub
// shrinks its memory block, traps into the one "internal program" callback and exits with
// code 0; the callback reads the program index from the stub's last byte (PSP:0113h), makes
// the program object through its factory, runs it and deletes it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos_tables.h"
#include "frame/cmdargs.h"

class Section;

class Program {
public:
	// Builds the base from the process that is current in DOS now.
	Program();
	virtual ~Program() = default;
	Program(const Program&) = delete;
	Program& operator=(const Program&) = delete;

	virtual void Main() = 0;

	// printf-style output to DOS standard output, cut at 2047 characters. Outside text is
	// always passed through "%s".
	void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
	// Print with the text of a message as the format (the frame checks that loaded texts keep
	// the conversions of the built-in ones).
	void PrintMessage(const char* key, ...);
	// Writes the text unchanged to standard output (any length).
	void PrintText(const std::string& text);

	// The whole entry NAME=value of `name` (case ignored); false for an empty name or none.
	bool FindEnv(const std::string& name, std::string& out) const;
	bool EnvEntryAt(unsigned index, std::string& out) const;
	unsigned EnvCount() const;
	// Sets, replaces or (empty value) removes a variable; false, block unchanged, when the
	// result would not fit the environment block.
	bool PutEnv(const std::string& name, const std::string& value);

	CommandArgs& Cmd() { return *cmd; }
	uint16_t PspSegment() const { return psp.Segment(); }

	// True when a shell started this program for a line of the user's (see
	// PROGRAMS_ExpectUserStart); false when a guest program started it. Host paths (MOUNT's
	// directories, IMGMOUNT's image files, CONFIG's files and path keys) are taken only then.
	bool FromUser() const { return from_user; }
	// For the top-level shell, whose lines are the user's, and for tests.
	void MarkFromUser() { from_user = true; }
	// Prints the refusal of a host path a guest program gave and sets the exit code 1.
	void RefuseHostPath(const std::string& what);
	// The return code the stub terminates with (0 unless the program sets it).
	uint8_t exit_code = 0;

protected:
	bool from_user = false;
	std::string temp_line;
	std::unique_ptr<CommandArgs> cmd;
	DOS_ProcessBlock psp;

private:
	// The entries of the environment block (each cut at 1023 characters); `end` gets the
	// offset of the closing zero byte, `limit` the size of the block. False when the walk
	// reached the block's end without finding the closing zero.
	bool ReadEnvironment(std::vector<std::string>& entries, uint32_t& end, uint32_t& limit) const;
};

using PROGRAMS_Factory = void (*)(Program** make);

constexpr uint32_t PROGRAMS_StubSize = 20;
using PROGRAMS_Stub = std::array<uint8_t, PROGRAMS_StubSize>;

// The stub file of a program of that index, with the callback number at 0Ch.
PROGRAMS_Stub PROGRAMS_MakeStub(uint16_t callback, uint8_t index);

// Appends the factory to the table and adds the stub file of that name to drive Z:.
void PROGRAMS_Register(const char* name, PROGRAMS_Factory factory);
size_t PROGRAMS_Count();
// The host handler of the "internal program" callback; always 0.
uint32_t PROGRAMS_Dispatch();
uint16_t PROGRAMS_CallbackNumber();
// Nested built-in runs (COMMAND /C COMMAND /C ...) stop at this depth.
constexpr int PROGRAMS_MaxNesting = 32;

// Creates the "internal program" callback, registers CONFIG.COM and has the DOS kernel call
// DOS_InitPrograms when it is built.
void PROGRAMS_SectionInit(Section* section);
// Registers the shell's other programs (MOUNT and the rest) on drive Z:.
void DOS_InitPrograms();

// Files the shell puts on drive Z: (program stubs, COMMAND.COM, AUTOEXEC.BAT). Each
// registration owns its bytes; a new registration of a name is found before older ones.
using PROGRAMS_FileData = std::shared_ptr<const std::vector<uint8_t>>;
void PROGRAMS_PublishFile(const std::string& name, PROGRAMS_FileData data);
void PROGRAMS_WithdrawFile(const std::string& name);
// The newest registration of that name (exact), or null.
PROGRAMS_FileData PROGRAMS_PublishedFile(const std::string& name);

// A shell that runs the user's own lines (the top-level shell, or a shell the user started)
// announces the program it is about to EXEC: its full DOS name and command tail. The first
// built-in program constructed afterwards takes the announcement when it is that program,
// with that tail, started by the announcing shell's process; it then counts as the user's.
// A guest program's own EXEC of a built-in (also through a secondary COMMAND.COM) never
// matches. The announcement ends with the first built-in constructed or with the EXEC.
void PROGRAMS_ExpectUserStart(uint16_t parent_psp, const std::string& full_name, const std::string& tail);
void PROGRAMS_EndUserStart();
// The text of Program::RefuseHostPath.
void PROGRAMS_DefineHostPathMessage();

// For tests: empties the factory table and the published files.
void PROGRAMS_ResetForTest();

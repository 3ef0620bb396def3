// Program search and start: the current directory, then PATH, with .COM, .EXE and .BAT; a
// batch file becomes the shell's current batch file, a program is started through INT 21h
// AX=4B00h issued from host code. Also the start function that builds the top-level shell.
#include <algorithm>
#include <cctype>
#include <memory>

#include "cpu/cpu_state.h"
#include "dos/dos.h"
#include "dos/dos_drive.h"
#include "dos/dos_fcb.h"
#include "dos/dos_paths.h"
#include "dos/dos_files.h"
#include "dos/dos_tables.h"
#include "frame/messages.h"
#include "frame/text.h"
#include "platform/callback.h"
#include "platform/memory.h"
#include "shell/batch.h"
#include "shell/shell.h"

namespace {

// Turns a typed command name into a running program or batch script, and sets up the memory,
// handles and process block of the first shell. RunProgram handles a bare drive letter, otherwise
// searches with FindProgram and branches on the extension: a .BAT becomes the current script,
// while .COM and .EXE go to StartProgram. That function builds the DOS exec parameters on the
// guest stack and returns when the interrupt call does. SHELL_Start prepares the stack, PSP and
// environment this relies on, then runs the shell's main loop. Names are held below 80 characters
// throughout the search.
constexpr size_t MaxName = 80;
// The order is the search priority: with GAME.COM and GAME.BAT side by side, GAME starts GAME.COM.
const char* const Extensions[] = {".COM", ".EXE", ".BAT"};

bool IsFile(const std::string& name)
{
	return !name.empty() && name.size() < MaxName && DOS_PathIsFile(name.c_str());
}

// The name itself, then with each extension, in the current directory.
bool FindWithExtensions(const std::string& name, std::string& found, bool try_plain)
{
	if (try_plain && IsFile(name)) {
		found = name;
		return true;
	}
	for (const char* extension : Extensions) {
		if (IsFile(name + extension)) {
			found = name + extension;
			return true;
		}
	}
	return false;
}

uint32_t ShellStopHandler() { return 1; }

void WriteString(uint32_t address, const std::string& text)
{
	// Copies by size and not up to the first zero, so text with zeros inside, such as the
	// environment block, arrives whole; the +1 adds the closing zero.
	MEM_CopyFromHost(address, text.c_str(), text.size() + 1);
}

} // namespace

// A non-empty tail begins with a blank, as DOS programs expect: "/W" becomes " /W". An added blank
// counts towards SHELL_MaxLine, so one character less of the arguments fits.
std::string SHELL_MakeTail(const std::string& args)
{
	if (args.empty())
		return std::string();
	if (args[0] == ' ')
		return args.substr(0, SHELL_MaxLine);
	return " " + args.substr(0, SHELL_MaxLine - 1);
}

// For "Z:\;;C:\GAMES" and the name X this gives Z:\X, Z:\X.COM, Z:\X.EXE, Z:\X.BAT and then the
// same four under C:\GAMES\. Empty parts are skipped, and nothing is checked for existence here.
std::vector<std::string> SHELL_PathCandidates(const std::string& path_value, const std::string& name)
{
	std::vector<std::string> candidates;
	size_t pos = 0;
	while (pos < path_value.size()) {
		while (pos < path_value.size() && path_value[pos] == ';')
			++pos;
		const size_t end = std::min(path_value.find(';', pos), path_value.size());
		std::string directory = path_value.substr(pos, end - pos);
		pos = end;
		if (directory.empty() || directory.size() >= 78)
			continue;
		if (directory.back() != '\\')
			directory.push_back('\\');
		// Leaves room for the closing zero of the plain name. An extension can still push a
		// candidate to 80 characters or more; IsFile then rejects it.
		if (directory.size() + name.size() + 1 >= MaxName)
			continue;
		const std::string base = directory + name;
		candidates.push_back(base);
		for (const char* extension : Extensions)
			candidates.push_back(base + extension);
	}
	return candidates;
}

// The current directory wins over PATH, and found is written when a file was found.
bool DOS_Shell::FindProgram(const std::string& name, std::string& found)
{
	if (name.size() >= MaxName)
		return false;
	if (FindWithExtensions(name, found, true))
		return true;
	std::string path;
	if (!FindEnv("PATH", path))
		return false;
	path.erase(0, path.find('=') + 1);
	for (const std::string& candidate : SHELL_PathCandidates(path, name)) {
		if (IsFile(candidate)) {
			found = candidate;
			return true;
		}
	}
	return false;
}

// True means the line was dealt with, even if the drive does not exist; false means no program was
// found to start.
bool DOS_Shell::RunProgram(const std::string& name, const std::string& args)
{
	const std::string tail = SHELL_MakeTail(args);
	if (name.size() == 2 && name[1] == ':' && std::isalpha(uint8_t(name[0]))) {
		const uint8_t drive = uint8_t(std::toupper(uint8_t(name[0])) - 'A');
		if (!DOS_SelectDrive(drive))
			PrintMessage("SHELL_EXECUTE_DRIVE_NOT_FOUND", char(std::toupper(uint8_t(name[0]))));
		return true;
	}
	std::string found;
	if (!FindProgram(name, found))
		return false;
	const size_t dot = found.find_last_of('.');
	const size_t slash = found.find_last_of("\\:");
	std::string extension;
	// A dot before the last separator belongs to a directory: in C:\GAMES.OLD\RUN the dot is at 8
	// and the backslash at 12, so RUN has no extension. The plain name is not tried again, which
	// guarantees that found holds an extension for the substr below.
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
		std::string with_extension;
		if (!FindWithExtensions(found, with_extension, false))
			return false;
		found = with_extension;
	}
	extension = found.substr(found.find_last_of('.'));
	if (str_iequals(extension, ".bat")) {
		// Whatever closing the old script or opening the new one does to the echo state is undone
		// afterwards.
		const bool echo_before = echo;
		if (batch != nullptr && !call_flag)
			delete batch; // a batch file started without CALL replaces the current one
		BatchScript* script = BatchScript::Open(*this, found, tail);
		if (script != nullptr)
			batch = script;
		echo = echo_before;
		return true;
	}
	if (!str_iequals(extension, ".com") && !str_iequals(extension, ".exe"))
		return false;
	StartProgram(found, tail);
	return true;
}

// The exec frame lies 512 bytes below the shell's stack pointer: the parameter block at 0,
// the program name at 20h, the command tail at 100h.
void DOS_Shell::StartProgram(const std::string& found, const std::string& tail)
{
	// Reserves the frame on the guest stack; the same 512 bytes are given back at the end, so no
	// path may leave in between.
	reg_sp = uint16_t(reg_sp - 512);
	const uint16_t ss = uint16_t(SegValue(SEG_SS));
	const uint32_t frame = SegBase(SEG_SS) + reg_sp;
	// At most 83 characters and a zero, which ends at 74h, well before the tail at 100h.
	WriteString(frame + 0x20, found.substr(0, 83));
	uint8_t block[128] = {};
	// Length byte, up to 126 characters and a carriage return fill the 128 bytes exactly. The
	// return is not counted: " /W" stores 3 and puts 0Dh at index 4.
	const size_t length = std::min<size_t>(tail.size(), 126);
	block[0] = uint8_t(length);
	std::copy_n(tail.begin(), length, block + 1);
	block[length + 1] = 0x0D;
	MEM_CopyFromHost(frame + 0x100, block, sizeof(block));
	// The first two file names of the tail go into the FCBs of the shell's own PSP.
	const std::string fcb_text = tail.substr(0, 126);
	uint8_t consumed = 0;
	DOS_ParseFcbName(psp.Segment(), 0x5C, 0, fcb_text.c_str(), consumed);
	// The first parse reports how many characters it used, and the second name is read from there.
	const size_t second = std::min<size_t>(consumed, fcb_text.size());
	DOS_ParseFcbName(psp.Segment(), 0x6C, 0, fcb_text.c_str() + second, consumed);
	DOS_ExecParams params(frame);
	// Zero lets the child inherit the shell's environment. The far pointers below hold the segment
	// in the high word and the offset in the low word.
	params.environment = 0;
	params.command_tail = (uint32_t(ss) << 16) | uint16_t(reg_sp + 0x100);
	params.fcb1 = (uint32_t(psp.Segment()) << 16) | 0x5C;
	params.fcb2 = (uint32_t(psp.Segment()) << 16) | 0x6C;
	params.Store();
	reg_ax = 0x4B00;
	// The call expects the program name at DS:DX and the parameter block at ES:BX; both lie in the
	// stack segment.
	SegSetReal(SEG_DS, ss);
	SegSetReal(SEG_ES, ss);
	reg_dx = uint16_t(reg_sp + 0x20);
	reg_bx = reg_sp;
	reg_flags &= ~uint32_t(0x200);
	std::string full_name;
	// The expected start is announced right before the interrupt and withdrawn right after it, so
	// it cannot be matched by some later program.
	if (from_user && DOS_FullPathName(found.c_str(), full_name))
		PROGRAMS_ExpectUserStart(psp.Segment(), full_name, tail);
	CALLBACK_CallRealInt(0x21);
	PROGRAMS_EndUserStart();
	reg_sp = uint16_t(reg_sp + 512);
}

void SHELL_Start()
{
	SHELL_DefineMessages();
	const uint16_t stop = CALLBACK_AllocHandler();
	CALLBACK_SetupInSlot(stop, ShellStopHandler, CB_IRET, "shell stop");
	SegSetReal(SEG_CS, CALLBACK_Segment);
	reg_eip = stop * CALLBACK_SlotSize;
	PROGRAMS_Register("COMMAND.COM", SHELL_Factory);

	// The paragraph in front is left for a memory block header. The remaining 18 paragraphs are
	// 288 bytes: 256 for the PSP and 32 for the jump stub placed at 110h.
	const uint16_t psp_segment = uint16_t(DOS_AllocTableMemory(19) + 1);
	const uint16_t env_mcb = DOS_AllocTableMemory(257);
	const uint16_t env_segment = uint16_t(env_mcb + 1);
	SegSetReal(SEG_SS, DOS_AllocTableMemory(128));
	// 128 paragraphs are 800h bytes, so the stack starts at its last word.
	reg_sp = 0x07FE;

	const uint32_t psp_base = uint32_t(psp_segment) << 4;
	// The stub is a far jump to the old INT 24h handler. That vector must be read before the next
	// line redirects it to the stub.
	MEM_WriteByte(psp_base + 0x110, 0xEA);
	MEM_WriteDword(psp_base + 0x111, MEM_ReadDword(0x24 * 4));
	MEM_WriteDword(0x24 * 4, (uint32_t(psp_segment) << 16) | 0x110);
	MEM_WriteDword(0x23 * 4, uint32_t(psp_segment) << 16);

	const DOS_MemBlock mcb(env_mcb);
	mcb.SetType(DOS_McbMiddle);
	mcb.SetOwner(psp_segment);
	mcb.SetSize(256);
	// Each variable ends with a zero and an empty string ends the list; DOS then expects a word
	// with the value 1 and the program's path. The explicit length 2 keeps the zero byte of that
	// word.
	std::string environment = std::string("PATH=Z:\\") + '\0' + "COMSPEC=Z:\\COMMAND.COM" + '\0' + '\0';
	environment += std::string("\x01\x00", 2) + "Z:\\COMMAND.COM";
	WriteString(uint32_t(env_segment) << 4, environment);

	DOS_ProcessBlock psp(psp_segment);
	psp.Create(0);
	// Handles belong to the current PSP, so this must come before CON is opened.
	DOS_SetCurrentPSP(psp_segment);
	uint16_t handle = 0;
	DOS_OpenHandle("CON", 2, handle);
	DOS_OpenHandle("CON", 2, handle);
	// Handle 0 is freed and made a duplicate of 1, as is 2, so input, output and errors share one
	// open CON. The two opens that follow fill handles 3 and 4.
	DOS_CloseHandle(0);
	DOS_ForceDuplicateHandle(1, 0);
	DOS_ForceDuplicateHandle(1, 2);
	DOS_OpenHandle("CON", 2, handle);
	DOS_OpenHandle("CON", 2, handle);
	psp.SetParentSegment(psp_segment);
	psp.SetEnvironment(env_segment);
	uint8_t tail[128] = {};
	const char init[] = "/INIT AUTOEXEC.BAT";
	// The length is 18, without the closing zero.
	tail[0] = uint8_t(sizeof(init) - 1);
	std::copy_n(init, sizeof(init), tail + 1);
	MEM_CopyFromHost(psp_base + 0x80, tail, sizeof(tail));
	DOS_SetDTA((uint32_t(psp_segment) << 16) | 0x80);
	DOS_SetCurrentPSP(psp_segment);

	std::unique_ptr<DOS_Shell> shell(new DOS_Shell);
	shell->MarkFromUser(); // the top-level shell's own lines are the user's
	SHELL_TopLevel = shell.get();
	// Declared after the shell and so destroyed before it: SHELL_TopLevel is cleared while the
	// object still exists, also when Main leaves by an exception.
	struct Reset {
		~Reset() { SHELL_TopLevel = nullptr; }
	} reset;
	shell->Main();
}

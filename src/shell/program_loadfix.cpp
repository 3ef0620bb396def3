/*
 * Reserves a block of conventional memory, then either leaves it allocated or holds it only while
 * one program runs in a nested shell. With no program name the run stops after the allocation, and
 * the block stays until the option D or F frees it by its owner.
 */
#include "shell/program_loadfix.h"

#include <cctype>
#include <cstdlib>

#include "dos/dos_memory.h"
#include "dos/dos_tables.h"
#include "frame/messages.h"
#include "shell/shell.h"

namespace {

constexpr int DefaultKb = 64;
// Sizes from here on have no 16-bit paragraph count.
constexpr int LimitKb = 1024;
constexpr size_t MaxName = 123;
constexpr size_t MaxArguments = 255;

} // namespace

void LOADFIX::Main()
{
	CommandArgs& args = Cmd();
	int kb = DefaultKb;
	unsigned name_arg = 1;
	std::string first;
	if (args.GetArg(1, first) && first.size() > 0 && first[0] == '-') {
		const char option = first.size() > 1 ? char(std::toupper(uint8_t(first[1]))) : '\0';
		if (option == 'D' || option == 'F') {
			DOS_FreeProcessBlocks(LOADFIX_Owner);
			PrintMessage("PROGRAM_LOADFIX_DEALLOCALL");
			return;
		}
		// An option that is not a number also gives 0 and so the default. A value like "--5"
		// becomes 65531 through the cast and fails the limit test below.
		kb = uint16_t(std::atoi(first.c_str() + 1));
		if (kb == 0)
			kb = DefaultKb;
		name_arg = 2;
	}
	// One KB is 64 paragraphs: 1023 KB gives 65472, while 1024 KB would wrap to 0.
	uint16_t segment = 0, paragraphs = uint16_t(kb * 64);
	if (kb >= LimitKb || !DOS_AllocateBlock(segment, paragraphs)) {
		PrintMessage("PROGRAM_LOADFIX_ERROR");
		return;
	}
	DOS_MemBlock(uint16_t(segment - 1)).SetOwner(LOADFIX_Owner);
	PrintMessage("PROGRAM_LOADFIX_ALLOC", kb);

	std::string name;
	if (!args.GetArg(name_arg, name))
		return;
	if (name.size() > MaxName)
		name.resize(MaxName);
	std::string arguments, word;
	for (unsigned n = name_arg + 1; args.GetArg(n, word); ++n)
		arguments += word + " ";
	if (arguments.size() > MaxArguments)
		arguments.resize(MaxArguments);
	{
		DOS_Shell shell;
		shell.RunProgram(name, arguments);
		DOS_FreeBlock(segment);
		PrintMessage("PROGRAM_LOADFIX_DEALLOC", kb);
	}
}

void LOADFIX_Factory(Program** make) { *make = new LOADFIX; }

void LOADFIX_DefineMessages()
{
	MSG_Define("PROGRAM_LOADFIX_ALLOC", "%d kb allocated.\n");
	MSG_Define("PROGRAM_LOADFIX_DEALLOC", "%d kb freed.\n");
	MSG_Define("PROGRAM_LOADFIX_DEALLOCALL", "Used memory freed.\n");
	MSG_Define("PROGRAM_LOADFIX_ERROR", "Memory allocation error.\n");
}

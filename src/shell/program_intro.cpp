/*
 * Shows the introduction as a paged tour, or a single page when an argument names it. Page texts
 * are stored under message names by INTRO_DefineMessages and looked up when printed, so they must
 * be defined before the program runs. Screen clearing is part of some texts and not of others,
 * which is why the order of pages and key waits in Main matters.
 */
#include "shell/program_intro.h"

#include <string>

#include "dos/dos_files.h"
#include "dos/dos_tables.h"
#include "frame/messages.h"

namespace {

// A box of code page 437 double lines around three text lines, bright on blue.
std::string MountBox(unsigned width, const char* line1, const char* line2)
{
	// The width counts the columns between the side borders, so the finished box is two columns
	// wider. Colour escapes in the text lines take no column and must be left out when counting.
	const std::string bar(width, '\xCD');
	// A hex escape takes in every hex digit that follows it, so each one here ends at the closing
	// quote or at a backslash. Text starting with a digit or a letter from A to F needs a separate
	// literal.
	std::string box = "\033[44;1m\xC9" + bar + "\xBB\n";
	// The middle row is blanks of the full width; the other two are not padded, so a line of the
	// wrong length would push the right border out of place.
	for (const std::string& text : {std::string(line1), std::string(width, ' '), std::string(line2)})
		box += "\xBA" + text + "\xBA\n";
	return box + "\xC8" + bar + "\xBC\033[0m\n";
}

} // namespace

void INTRO::WaitForKey()
{
	// Reads one byte from DOS handle 0, standard input, and drops it. Redirected input therefore
	// answers the wait as well as a key does.
	uint8_t key = 0;
	uint16_t count = 1;
	DOS_ReadHandle(0, &key, count);
}

// The page is three messages because only the box in the middle depends on the host. None of them
// clears the screen; that is left to the caller.
void INTRO::ShowMountPage()
{
	PrintMessage("PROGRAM_INTRO_MOUNT_START");
	// The host is Linux: its box shows a home-directory path.
	PrintMessage("PROGRAM_INTRO_MOUNT_OTHER");
	PrintMessage("PROGRAM_INTRO_MOUNT_END");
}

void INTRO::Main()
{
	// Only the top-level shell is its own parent.
	const uint16_t parent = psp.ParentSegment();
	// A parent that is not its own parent is a nested shell or another program, and then the
	// introduction ends without printing anything.
	if (DOS_ProcessBlock(parent).ParentSegment() != parent)
		return;
	CommandArgs& args = Cmd();
	// The first match in this order wins, so "intro mount cdrom" shows the CD-ROM page.
	if (args.FindArg("cdrom")) {
		PrintMessage("PROGRAM_INTRO_CDROM");
		return;
	}
	if (args.FindArg("mount")) {
		// The mount texts have no clear sequence of their own, unlike the CD-ROM and special keys
		// pages.
		Print("\033[2J");
		ShowMountPage();
		return;
	}
	if (args.FindArg("special")) {
		PrintMessage("PROGRAM_INTRO_SPECIAL");
		return;
	}
	PrintMessage("PROGRAM_INTRO");
	WaitForKey();
	// Follows the welcome text on the same screen: 11 rows there and 13 here make 24, which still
	// fits a text screen of 25 rows.
	ShowMountPage();
	WaitForKey();
	PrintMessage("PROGRAM_INTRO_CDROM");
	// The next page begins by clearing the screen, so without this wait the CD-ROM page would
	// vanish at once. No wait follows the last page, which stays above the prompt.
	WaitForKey();
	PrintMessage("PROGRAM_INTRO_SPECIAL");
}

void INTRO_Factory(Program** make) { *make = new INTRO; }

void INTRO_DefineMessages()
{
	MSG_Define("PROGRAM_INTRO",
		"\033[2J\033[32;1mWelcome to Tarvik\033[0m, an x86 emulator with sound and graphics.\n"
		"Tarvik creates a shell for you which looks like old plain DOS.\n\n"
		"For information about basic mount type \033[34;1mintro mount\033[0m\n"
		"For information about CD-ROM support type \033[34;1mintro cdrom\033[0m\n"
		"For information about special keys type \033[34;1mintro special\033[0m\n"
		"For more information about Tarvik, go to \033[34;1mthe README of its source tree\033[0m\n"
		"\n\033[31;1mTarvik will stop/exit without a warning if an error occured!\033[0m\n\n\n");
	MSG_Define("PROGRAM_INTRO_MOUNT_START",
		"\033[32;1mHere are some commands to get you started:\033[0m\n"
		"Before you can use the files located on your own filesystem,\n"
		"You have to mount the directory containing the files.\n\n");
	// Three columns wider than the box below: in the first row the path is two columns longer at
	// its first mention and one at its second.
	MSG_Define("PROGRAM_INTRO_MOUNT_WINDOWS",
		MountBox(72,
		         " \033[32mmount c c:\\dosprog\\\033[37m will create a C drive with c:\\dosprog as contents. ",
		         " \033[32mc:\\dosprog\\\033[37m is an example. Replace it with your own games directory.  \033[37m ")
			.c_str());
	// Both lines fill 69 columns: the first has 18 up to the end of the command and 51 after it.
	// Changing a word means recounting the width and the other line.
	MSG_Define("PROGRAM_INTRO_MOUNT_OTHER",
		MountBox(69,
		         " \033[32mmount c ~/dosprog\033[37m will create a C drive with ~/dosprog as contents. ",
		         " \033[32m~/dosprog\033[37m is an example. Replace it with your own games directory. \033[37m ")
			.c_str());
	MSG_Define("PROGRAM_INTRO_MOUNT_END",
		"When the mount has succesfully completed you can type \033[34;1mc:\033[0m to go to your freshly\n"
		"mounted C-drive. Typing \033[34;1mdir\033[0m there will show its contents. \033[34;1mcd\033[0m will allow you to\n"
		"enter a directory (recognised by the \033[33;1m[]\033[0m in a directory listing).\n"
		"You can run programs/files which end with \033[31m.exe .bat\033[0m and \033[31m.com\033[0m.\n");
	// Printed through PrintMessage, which treats the text as a format, so a literal percent sign
	// would have to be doubled. Its 23 rows keep the heading visible on a 25-row screen.
	MSG_Define("PROGRAM_INTRO_CDROM",
		"\033[2J\033[32;1mHow to mount a Real/Virtual CD-ROM Drive in Tarvik:\033[0m\n"
		"Tarvik provides CD-ROM emulation on several levels.\n\n"
		"The \033[33mbasic\033[0m level works on all CD-ROM drives and normal directories.\n"
		"It installs MSCDEX and marks the files read-only.\n"
		"Usually this is enough for most games:\n"
		"\033[34;1mmount d \033[0;31mD:\\\033[34;1m -t cdrom\033[0m   or   \033[34;1mmount d C:\\example -t cdrom\033[0m\n"
		"If it doesn't work you might have to tell Tarvik the label of the CD-ROM:\n"
		"\033[34;1mmount d C:\\example -t cdrom -label CDLABEL\033[0m\n\n"
		"The \033[33mnext\033[0m level adds some low-level support.\n"
		"Therefore only works on CD-ROM drives:\n"
		"\033[34;1mmount d \033[0;31mD:\\\033[34;1m -t cdrom -usecd \033[33m0\033[0m\n\n"
		"The \033[33mlast\033[0m level of support depends on your Operating System:\n"
		"For \033[1mWindows 2000\033[0m, \033[1mWindows XP\033[0m and \033[1mLinux\033[0m:\n"
		"\033[34;1mmount d \033[0;31mD:\\\033[34;1m -t cdrom -usecd \033[33m0 \033[34m-ioctl\033[0m\n"
		"For \033[1mWindows 9x\033[0m with a ASPI layer installed:\n"
		"\033[34;1mmount d \033[0;31mD:\\\033[34;1m -t cdrom -usecd \033[33m0 \033[34m-aspi\033[0m\n\n"
		"Replace \033[0;31mD:\\\033[0m with the location of your CD-ROM.\n"
		"Replace the \033[33;1m0\033[0m in \033[34;1m-usecd \033[33m0\033[0m with the number reported for your CD-ROM if you type:\n"
		"\033[34;1mmount -cd\033[0m\n");
	// Key names are padded to 11 columns, the length of CTRL-ALT-F5, so the colons line up once
	// the escapes are taken out.
	MSG_Define("PROGRAM_INTRO_SPECIAL",
		"\033[2J\033[32;1mSpecial keys:\033[0m\n"
		"These are the default keybindings.\n"
		"They can be changed in the \033[33mkeymapper\033[0m.\n\n"
		"\033[33;1mALT-ENTER\033[0m   : Go full screen and back.\n"
		"\033[33;1mALT-PAUSE\033[0m   : Pause Tarvik.\n"
		"\033[33;1mCTRL-F1\033[0m     : Start the \033[33mkeymapper\033[0m.\n"
		"\033[33;1mCTRL-F4\033[0m     : Update directory cache for all drives! Swap mounted disk-image.\n"
		"\033[33;1mCTRL-ALT-F5\033[0m : Start/Stop creating a movie of the screen.\n"
		"\033[33;1mCTRL-F5\033[0m     : Save a screenshot.\n"
		"\033[33;1mCTRL-F6\033[0m     : Start/Stop recording sound output to a wave file.\n"
		"\033[33;1mCTRL-ALT-F7\033[0m : Start/Stop recording of OPL commands.\n"
		"\033[33;1mCTRL-ALT-F8\033[0m : Start/Stop the recording of raw MIDI commands.\n"
		"\033[33;1mCTRL-F7\033[0m     : Decrease frameskip.\n"
		"\033[33;1mCTRL-F8\033[0m     : Increase frameskip.\n"
		"\033[33;1mCTRL-F9\033[0m     : Kill Tarvik.\n"
		"\033[33;1mCTRL-F10\033[0m    : Capture/Release the mouse.\n"
		"\033[33;1mCTRL-F11\033[0m    : Slow down emulation (Decrease Tarvik Cycles).\n"
		"\033[33;1mCTRL-F12\033[0m    : Speed up emulation (Increase Tarvik Cycles).\n"
		"\033[33;1mALT-F12\033[0m     : Unlock speed (turbo button).\n");
}

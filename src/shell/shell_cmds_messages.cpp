// The texts of the shell's file, directory, control and environment commands.
#include "frame/messages.h"
#include "shell/shell.h"

// Puts a fixed table of key and text pairs into the message store, so that command code names a
// key and fetches its wording with MSG_Lookup. SHELL_DefineMessages calls it as its last step, and
// it has to run before a command prints one of these texts. A key ending in _HELP is the short
// text shown for the /? switch; DOS_Shell::HelpSwitch adds _LONG to that key to find the detailed
// one.
void SHELL_DefineCommandMessages()
{
	// Several texts are printf formats, so the number, order and types of their placeholders must
	// match the arguments of the code that prints them. The byte columns of DIR take a string
	// (%17s), not a number: a size has to be turned into text first, and 4,294,967,295 with its 13
	// characters is then padded with 4 blanks on the left. A command without a _HELP_LONG row here
	// or elsewhere shows its bare name in place of the long text.
	static const char* const texts[][2] = {
		{"SHELL_CMD_DIR_INTRO", "Directory of %s.\n"},
		{"SHELL_CMD_DIR_BYTES_USED", "%5d File(s) %17s Bytes.\n"},
		{"SHELL_CMD_DIR_BYTES_FREE", "%5d Dir(s)  %17s Bytes free.\n"},
		{"SHELL_CMD_FILE_EXISTS", "File %s already exists.\n"},
		{"SHELL_CMD_COPY_FAILURE", "Copy failure : %s.\n"},
		{"SHELL_CMD_COPY_SUCCESS", "   %d File(s) copied.\n"},
		{"SHELL_CMD_DEL_ERROR", "Unable to delete: %s.\n"},
		{"SHELL_CMD_NO_WILD", "This is a simple version of the command, no wildcards allowed!\n"},
		{"SHELL_CMD_MKDIR_ERROR", "Unable to make: %s.\n"},
		{"SHELL_CMD_RMDIR_ERROR", "Unable to remove: %s.\n"},
		{"SHELL_CMD_CHDIR_ERROR", "Unable to change to: %s.\n"},
		{"SHELL_CMD_CHDIR_HINT", "To change to different drive type \033[31m%c:\033[0m\n"},
		{"SHELL_CMD_SUBST_NO_REMOVE", "Removing drive not supported. Doing nothing.\n"},
		{"SHELL_CMD_SUBST_FAILURE",
		 "SUBST failed. You either made an error in your commandline or the target drive is already used.\n"
		 "It's only possible to use SUBST on Local drives"},
		{"SHELL_CMD_CHDIR_HELP", "Displays/changes the current directory.\n"},
		{"SHELL_CMD_CHDIR_HELP_LONG",
		 "CHDIR [drive:][path]\nCHDIR [..]\nCD [drive:][path]\nCD [..]\n\n"
		 "  ..   Specifies that you want to change to the parent directory.\n\n"
		 "Type CD drive: to display the current directory in the specified drive.\n"
		 "Type CD without parameters to display the current drive and directory.\n"},
		{"SHELL_CMD_DIR_HELP", "Directory View.\n"},
		{"SHELL_CMD_MKDIR_HELP", "Make Directory.\n"},
		{"SHELL_CMD_MKDIR_HELP_LONG", "MKDIR [drive:][path]\nMD [drive:][path]\n"},
		{"SHELL_CMD_RMDIR_HELP", "Remove Directory.\n"},
		{"SHELL_CMD_RMDIR_HELP_LONG", "RMDIR [drive:][path]\nRD [drive:][path]\n"},
		{"SHELL_CMD_TYPE_HELP", "Display the contents of a text-file.\n"},
		{"SHELL_CMD_TYPE_HELP_LONG", "TYPE [drive:][path][filename]\n"},
		{"SHELL_CMD_RENAME_HELP", "Renames one or more files.\n"},
		{"SHELL_CMD_RENAME_HELP_LONG",
		 "RENAME [drive:][path]filename1 filename2.\nREN [drive:][path]filename1 filename2.\n\n"
		 "Note that you can not specify a new drive or path for your destination file.\n"},
		{"SHELL_CMD_DELETE_HELP", "Removes one or more files.\n"},
		{"SHELL_CMD_COPY_HELP", "Copy files.\n"},
		{"SHELL_CMD_SUBST_HELP", "Assign an internal directory to a drive.\n"},
		{"SHELL_CMD_LOADHIGH_HELP", "Loads a program into upper memory (requires xms=true,umb=true).\n"},
		{"SHELL_CMD_ATTRIB_HELP", "Does nothing. Provided for compatibility.\n"},
		{"SHELL_CMD_IF_EXIST_MISSING_FILENAME", "IF EXIST: Missing filename.\n"},
		{"SHELL_CMD_IF_ERRORLEVEL_MISSING_NUMBER", "IF ERRORLEVEL: Missing number.\n"},
		{"SHELL_CMD_IF_ERRORLEVEL_INVALID_NUMBER", "IF ERRORLEVEL: Invalid number.\n"},
		{"SHELL_CMD_PAUSE", "Press any key to continue.\n"},
		{"SHELL_CMD_VER_VER", "Tarvik version %s. Reported DOS version %d.%d.\n"},
		{"SHELL_CMD_CLS_HELP", "Clear screen.\n"},
		{"SHELL_CMD_HELP_HELP", "Show help.\n"},
		{"SHELL_CMD_IF_HELP", "Performs conditional processing in batch programs.\n"},
		{"SHELL_CMD_PAUSE_HELP", "Waits for 1 keystroke to continue.\n"},
		{"SHELL_CMD_CHOICE_HELP", "Waits for a keypress and sets ERRORLEVEL.\n"},
		{"SHELL_CMD_CHOICE_HELP_LONG",
		 "CHOICE [/C:choices] [/N] [/S] text\n"
		 "  /C[:]choices  -  Specifies allowable keys.  Default is: yn.\n"
		 "  /N  -  Do not display the choices at end of prompt.\n"
		 "  /S  -  Enables case-sensitive choices to be selected.\n"
		 "  text  -  The text to display as a prompt.\n"},
		{"SHELL_CMD_PATH_HELP", "Provided for compatibility.\n"},
		{"SHELL_CMD_VER_HELP", "View and set the reported DOS version.\n"},
	};
	// The loop takes its bounds from the array, so a new row needs no count to be changed. Each
	// row holds the key first and the text second; swapping the two would compile and leave the
	// key unknown to MSG_Lookup.
	for (const auto& text : texts)
		MSG_Define(text[0], text[1]);
}

// The message table: every user-visible text under an upper-case key, with built-in English
// texts that a language file can replace.
#pragma once

#include <cstdio>
#include <string>

class CommandArgs;

// Adds the message unless the key is present (the first definition wins). When the present
// text came from a language file and its printf conversions differ from `text`'s, the
// built-in text is kept instead and one line is logged.
void MSG_Define(const char* key, const char* text);

// Removes the message with that key, if any, and adds this one at the end.
void MSG_Redefine(const char* key, const char* text);

// The text of the key (exact, case-sensitive), or "Message not Found!\n". The pointer stays
// valid until that key is redefined.
const char* MSG_Lookup(const char* key);

// Reads a language file. A null or empty path does nothing; a file that cannot be opened is
// the fatal error "MSG:Can't load messages: <path>".
void MSG_LoadFile(const char* path);

// Writes every message, in table order, as a language file. False (with a log line naming the
// path) when the file cannot be created or written.
bool MSG_WriteFile(const char* path);
// Writes the same to an open stream and flushes it (the stream stays open); false when the
// write or the flush fails.
bool MSG_WriteFile(FILE* file);

// Loads the language file named by "-lang <file>" on the command line (both arguments are
// removed), or else by the `language` key's text; nothing when both are empty.
void MSG_ReadConfig(CommandArgs& args, const std::string& language);

// Number of messages, and emptying the table (for tests and tools).
size_t MSG_Count();
void MSG_Clear();

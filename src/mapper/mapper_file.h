// The mapping file: one line per event, its name and then each bind as a quoted bind text.
#pragma once

#include <string>

// The file's name as the sdl section's mapperfile key gave it.
extern std::string MAPPER_FileName;

// Applies one line of the file (or of the default binds).
void MAPPER_ParseBindLine(const char* line);
// Reads the file; false when it cannot be opened for update.
bool MAPPER_LoadMappingFile();
// Writes the file through a temporary one, so that a failed write leaves the old file.
// False (with a logged line) when it could not be saved.
bool MAPPER_SaveMappingFile();
void MAPPER_MakeDefaultBinds();
// A group refuses the bind text being read, with one log line naming the file.
void MAPPER_RefuseBindText(const char* why);
// Tests: makes the write of the temporary file fail.
extern bool MAPPER_FailNextWrite;

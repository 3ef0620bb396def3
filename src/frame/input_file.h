// Reading the user's input files (the configuration file, language files) whole: opened
// without blocking, so a FIFO cannot hold the start up, taken only when it is a regular file,
// and read up to a bound, so a device or a huge file cannot fill the memory.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t INPUT_FileLimit = 16 * 1024 * 1024;

enum class InputFile { Read, Missing, NotRegular, Cut };

// Reads the file at `path` into `content`. A file that is not regular is refused and one that
// is longer than the limit is read up to it, each with a log line naming the file.
InputFile INPUT_ReadFile(const std::string& path, std::string& content, size_t limit = INPUT_FileLimit);

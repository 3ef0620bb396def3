// The settings of the stand-in for numbered capture files, until capture files are built:
// the directory and the name prefix (the running program's name there), which tests set.
#pragma once

#include <string>

struct CaptureFilesStub {
	std::string directory = "capture";
	std::string prefix = "tarvik";
	// When set, the file is this path opened as it is (tests: "/dev/full" fails on write).
	std::string forced_path;
};
extern CaptureFilesStub capture_files_stub;

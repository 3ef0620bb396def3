// What the capture tests share: a temporary capture directory, the files in it, and the
// output of the real tools that judge them.
#pragma once

#include "capture/capture.h"
#include "capture/capture_files.h"

#include "dos/dos_exec.h"
#include "platform/pic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace capture_test {

inline std::string Shell(const std::string& command)
{
	std::string out;
	FILE* pipe = popen(command.c_str(), "r");
	if (!pipe)
		return out;
	char chunk[256];
	while (size_t n = fread(chunk, 1, sizeof chunk, pipe))
		out.append(chunk, n);
	pclose(pipe);
	return out;
}

inline std::vector<uint8_t> Bytes(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
	std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// A script of tests/capture run by Debian's python3 (its python3-mido, python3-png).
inline std::string Script(const std::string& name, const std::string& args)
{
	const char* src = getenv("TARVIK_TEST_SRC");
	return Shell("/usr/bin/python3 '" + std::string(src ? src : "../..") + "/tests/capture/" + name + "' " + args +
	             " 2>&1; echo rc=$?");
}

// Each test gets an empty capture directory and the program name TARVIK.
class CaptureDir : public ::testing::Test {
protected:
	void SetUp() override
	{
		char name[] = "/tmp/tarvik_capture_XXXXXX";
		ASSERT_NE(mkdtemp(name), nullptr);
		dir = name;
		CAPTURE_SetDirectory(dir);
		CAPTURE_Flags = 0;
		capture_seams = CaptureSeams{};
		CAPTURE_NameSource = DOS_CaptureStem;
		strcpy(RunningProgramName, "TARVIK");
		PIC_Ticks = 0;
	}
	void TearDown() override
	{
		CAPTURE_Flags = 0;
		capture_seams = CaptureSeams{};
		ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
	}
	std::vector<std::string> Files() const
	{
		std::vector<std::string> names;
		if (DIR* d = opendir(dir.c_str())) {
			while (const dirent* e = readdir(d))
				if (e->d_name[0] != '.')
					names.push_back(e->d_name);
			closedir(d);
		}
		std::sort(names.begin(), names.end());
		return names;
	}
	std::string Path(const std::string& name) const { return dir + "/" + name; }
	std::string dir;
};

} // namespace capture_test

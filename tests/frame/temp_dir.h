// A temporary directory for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <string>

class TempDir {
public:
	TempDir()
	{
		const char* base = getenv("TMPDIR");
		std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvik_test_XXXXXX";
		if (mkdtemp(&pattern[0]))
			dir = pattern;
	}
	~TempDir()
	{
		if (!dir.empty())
			(void)system(("rm -rf '" + dir + "'").c_str());
	}
	TempDir(const TempDir&) = delete;
	TempDir& operator=(const TempDir&) = delete;
	const std::string& path() const { return dir; }

private:
	std::string dir;
};

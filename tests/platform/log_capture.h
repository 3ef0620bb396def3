// Collects the log lines printed while it lives.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

class LogCapture {
public:
	LogCapture() { testing::internal::CaptureStdout(); }
	~LogCapture()
	{
		// The test framework allows one stdout capture at a time, so a capture nobody collected
		// has to be ended here.
		if (!taken_)
			testing::internal::GetCapturedStdout();
	}
	std::vector<std::string> Lines()
	{
		// Collecting ends the capture: call Lines at most once, and expect nothing printed later.
		taken_ = true;
		std::istringstream text(testing::internal::GetCapturedStdout());
		std::vector<std::string> lines;
		for (std::string line; std::getline(text, line);)
			lines.push_back(line);
		return lines;
	}

private:
	bool taken_ = false;
};

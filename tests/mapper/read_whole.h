// A whole file as bytes ("" when it cannot be read).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadWhole(const std::string& name)
{
	std::ifstream in(name, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

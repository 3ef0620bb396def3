// AUTOEXEC.BAT on drive Z:: an ordered list of lines, each owned by an AutoexecLine of some
// module (the autoexec section and the host command line, the sound cards' SET lines). Every
// change rebuilds the file; while the top-level shell runs, SET lines also reach its live
// environment.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frame/module.h"

class Section;

class AutoexecLine {
public:
	AutoexecLine() = default;
	~AutoexecLine();
	AutoexecLine(const AutoexecLine&) = delete;
	AutoexecLine& operator=(const AutoexecLine&) = delete;

	// Installs the line at the end (Append) or the front (Prepend) of the file. The text is
	// taken as it stands, never as a format. Installing a line twice is fatal.
	void Append(const std::string& text);
	void Prepend(const std::string& text);
	bool Installed() const { return installed; }
	const std::string& Text() const { return text; }

private:
	void Install(const std::string& line_text, bool at_front);

	bool installed = false;
	std::string text;
};

// The file's size limit: 4095 bytes of text.
constexpr size_t AUTOEXEC_MaxSize = 4095;

// The lines in file order, and the joined text of the file.
const std::vector<std::string>& AUTOEXEC_Lines();
std::string AUTOEXEC_Text();
void AUTOEXEC_Rebuild();

// Text to be run literally by the batch reader: every "%" doubled.
std::string AUTOEXEC_Literal(const std::string& text);

class AUTOEXEC : public Module_base {
public:
	explicit AUTOEXEC(Section* configured_from);
	~AUTOEXEC() override;

private:
	void AddFirstArgument(const std::string& argument, bool exit_after);

	AutoexecLine slots[16];
	AutoexecLine echo_line;
};

void AUTOEXEC_SectionInit(Section* section);
// For tests: drops the module and every line.
void AUTOEXEC_ResetForTest();

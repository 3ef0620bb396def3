/*
 * Turns raw batch lines into commands: bytes come from a DOS handle up to the line feed, then
 * percent signs are expanded into a new string held to SHELL_MaxLine. Inserted text is not scanned
 * again, so a percent sign inside a value stays as it is. A BatchScript deletes itself when its
 * lines or labels run out, and its destructor restores the batch pointer and echo flag saved at
 * construction.
 */
#include "shell/batch.h"

#include <climits>

#include "dos/dos_files.h"
#include "frame/messages.h"
#include "frame/support.h"
#include "frame/text.h"
#include "shell/shell.h"

namespace {

bool IsParameterDigit(char c) { return c >= '1' && c <= '9'; }

void AppendCut(std::string& out, const std::string& text)
{
	// The size test comes first because the unsigned subtraction would wrap if the text were
	// already over the limit.
	if (out.size() < SHELL_MaxLine)
		out.append(text, 0, SHELL_MaxLine - out.size());
}

// "%NAME%" at `pos` (the first "%"): appends the value and returns the position after the
// closing "%"; without a closing "%" the lone "%" is dropped.
size_t ExpandVariableAt(const std::string& text, size_t pos, std::string& out, const BATCH_Lookup& lookup)
{
	const size_t close = text.find('%', pos + 1);
	if (close == std::string::npos)
		return pos + 1;
	std::string value;
	if (lookup(text.substr(pos + 1, close - pos - 1), value))
		AppendCut(out, value);
	return close + 1;
}

} // namespace

std::string BATCH_ExpandLine(const std::string& raw, const CommandArgs& args, const BATCH_Lookup& lookup)
{
	std::string out;
	size_t pos = 0;
	while (pos < raw.size() && out.size() < SHELL_MaxLine) {
		if (raw[pos] != '%') {
			out.push_back(raw[pos++]);
			continue;
		}
		const char next = pos + 1 < raw.size() ? raw[pos + 1] : '\0';
		if (next == '%') {
			out.push_back('%');
			pos += 2;
		} else if (next == '0') {
			AppendCut(out, args.ProgramName());
			pos += 2;
		} else if (IsParameterDigit(next)) {
			// Digits are gathered greedily, so %12 asks for argument 12. A number too large for
			// unsigned sticks at UINT_MAX instead of wrapping round to a small index.
			unsigned n = 0;
			pos += 1;
			while (pos < raw.size() && IsParameterDigit(raw[pos])) {
				n = n > UINT_MAX / 10 - 1 ? UINT_MAX : n * 10 + unsigned(raw[pos] - '0');
				++pos;
			}
			std::string arg;
			if (args.GetArg(n, arg))
				AppendCut(out, arg);
		} else {
			pos = ExpandVariableAt(raw, pos, out, lookup);
		}
	}
	return out;
}

std::string BATCH_ExpandVariables(const std::string& text, const BATCH_Lookup& lookup)
{
	std::string out;
	size_t pos = 0;
	while (pos < text.size() && out.size() < SHELL_MaxLine) {
		if (text[pos] != '%') {
			out.push_back(text[pos++]);
		} else if (pos + 1 < text.size() && text[pos + 1] == '%') {
			out.push_back('%');
			pos += 2;
		} else {
			pos = ExpandVariableAt(text, pos, out, lookup);
		}
	}
	return out;
}

BatchScript* BatchScript::Open(DOS_Shell& shell, const std::string& name, const std::string& tail)
{
	uint16_t handle = 0;
	if (!DOS_OpenHandle(name.c_str(), 0x80, handle)) {
		// Deep or recursive CALLs run out of handles: the caller goes on with its next line.
		LOG_Message("SHELL:Can't open BatchFile");
		shell.PrintMessage("SHELL_CMD_FILE_NOT_FOUND", name.c_str());
		return nullptr;
	}
	return new BatchScript(shell, handle, name, tail);
}

// Must run while owner.batch is still the outer script, so the new script can become current only
// after construction.
BatchScript::BatchScript(DOS_Shell& owner, uint16_t file, const std::string& name, const std::string& tail)
    : handle(file), echo_restore(owner.echo), shell(owner), outer(owner.batch),
      cmd(name.c_str(), tail.c_str())
{
}

BatchScript::~BatchScript()
{
	DOS_CloseHandle(handle);
	shell.batch = outer;
	shell.echo = echo_restore;
}

bool BatchScript::ReadRawLine(std::string& line, bool keep_control)
{
	line.clear();
	bool read_any = false;
	for (;;) {
		uint8_t byte = 0;
		uint16_t count = 1;
		// A last line without a line feed still counts as a line; the call after it reports the
		// end.
		if (!DOS_ReadHandle(handle, &byte, count) || count == 0)
			return read_any;
		read_any = true;
		if (byte == 0x0A)
			return true;
		// Carriage returns are below 0x20 and drop out here. Characters past the limit are read
		// but discarded, so the next call still starts on a new line.
		const bool kept = byte >= 0x20 || (keep_control && (byte == 0x08 || byte == 0x09 || byte == 0x1B));
		if (kept && line.size() < SHELL_MaxLine)
			line.push_back(char(byte));
	}
}

bool BatchScript::NextLine(std::string& out)
{
	std::string raw;
	for (;;) {
		if (!ReadRawLine(raw, true)) {
			// No member may be touched after this, and the caller's pointer is dead too.
			delete this;
			return false;
		}
		if (!raw.empty() && raw[0] != ':')
			break;
	}
	DOS_Shell& owner = shell;
	out = BATCH_ExpandLine(raw, cmd, [&owner](const std::string& name, std::string& value) {
		if (!owner.FindEnv(name, value))
			return false;
		value.erase(0, value.find('=') + 1);
		return true;
	});
	return true;
}

bool BatchScript::JumpToLabel(const std::string& label)
{
	// The search starts at the top of the file, so the first matching label wins even if it lies
	// before the current line. Case and surrounding blanks are ignored: ": Loop " matches LOOP.
	uint32_t position = 0;
	DOS_SeekHandle(handle, position, 0);
	std::string raw;
	while (ReadRawLine(raw, false)) {
		std::vector<char> text(raw.begin(), raw.end());
		text.push_back('\0');
		char* trimmed = str_trim(text.data());
		if (trimmed[0] != ':')
			continue;
		std::vector<char> rest(trimmed + 1, trimmed + 1 + strlen(trimmed + 1) + 1);
		if (str_iequals(str_trim(rest.data()), label))
			return true;
	}
	delete this;
	return false;
}

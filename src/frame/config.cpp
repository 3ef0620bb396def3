/*
 * Holds the program's settings as an ordered list of sections, fills them from text and runs the
 * functions that set modules up and take them down. Sections and keys have to exist first;
 * LoadFile and ApplyEnvironment then hand lines to the ApplyLine of the section they find, and the
 * init functions can read the resulting values. ChangeSection goes through a smaller cycle for one
 * section while running, and TearDown works through the sections in reverse. For keys, later text
 * replaces earlier values, so the order in which the sources are applied decides which one wins.
 */
#include "frame/config.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "frame/input_file.h"
#include "frame/messages.h"
#include "frame/support.h"

Configuration* TARVIK_Config = nullptr;

namespace {

const char ENV_PREFIX[] = "TARVIK_";

// The <cctype> functions are defined only for unsigned char values and EOF, so each char is cast
// before the call; a plain char may be negative.
std::string CaseConverted(std::string text, int (*convert)(int))
{
	for (char& c : text)
		c = static_cast<char>(convert(static_cast<unsigned char>(c)));
	return text;
}

// Calls one destroy function, keeping what it throws.
void RunKept(const SectionHandler& handler, Section* section, std::exception_ptr& first)
{
	try {
		handler.function(section);
	} catch (...) {
		if (!first)
			first = std::current_exception();
	}
}

// The help text of a section as comment lines: each line that ends in a line feed.
void AppendHelpComments(const std::string& section_name, std::string& out)
{
	const std::string key = CaseConverted(section_name, toupper) + "_CONFIGFILE_HELP";
	const std::string help = MSG_Lookup(key.c_str());
	size_t begin = 0;
	// Text after the last line feed is left out, because a line counts only once its end is found.
	// The copy takes the line feed along.
	for (size_t end = help.find('\n'); end != std::string::npos; end = help.find('\n', begin)) {
		out += "# ";
		out.append(help, begin, end + 1 - begin);
		begin = end + 1;
	}
}

bool IsCommentStart(char c) { return c == '#' || c == '%'; }

// Applies a line from the file or the environment, reporting a key the section lacks.
void ApplyReported(Section* section, const std::string& line)
{
	if (section->ApplyLine(line) == LineResult::UnknownKey)
		LOG_Message("CONFIG:Unknown key %s in section %s",
		            CONFIG_Trim(line.substr(0, line.find('='))).c_str(),
		            section->GetName().c_str());
}

} // namespace

// ---- Section ----

Section::Section(std::string name) : name(std::move(name)) {}

Section::~Section() = default;

void Section::AddInitHandler(SectionFunction function, bool rerunnable)
{
	init_handlers.push_back(SectionHandler{function, rerunnable});
}

void Section::AddDestroyHandler(SectionFunction function, bool rerunnable)
{
	destroy_handlers.push_back(SectionHandler{function, rerunnable});
}

void Section::RunInitHandlers(bool all)
{
	// By index: an init function may add init functions of its own to the list.
	for (size_t i = 0; i < init_handlers.size(); ++i) {
		// A copy, because a function that adds to the list can make the vector reallocate and
		// leave a reference dangling.
		const SectionHandler handler = init_handlers[i];
		if (all || handler.rerunnable)
			handler.function(this);
	}
}

void Section::RunDestroyHandlers(bool all)
{
	size_t i = 0;
	// The index moves only past functions that stay, since erasing pulls the next one into place
	// i. With A and C re-runnable and B not, a run without all calls A at 0, steps over B, calls C
	// at 1 and leaves just B.
	while (i < destroy_handlers.size()) {
		const SectionHandler handler = destroy_handlers[i];
		if (!all && !handler.rerunnable) {
			++i;
			continue;
		}
		// Removed before the call, so a throwing function is not run again at teardown.
		destroy_handlers.erase(destroy_handlers.begin() + static_cast<std::ptrdiff_t>(i));
		handler.function(this);
	}
}

std::exception_ptr Section::TearDown()
{
	std::exception_ptr first;
	// The list is tested afresh each time, so a function added by a destroy function during
	// teardown runs too.
	while (!destroy_handlers.empty()) {
		const SectionHandler handler = destroy_handlers.front();
		destroy_handlers.erase(destroy_handlers.begin());
		RunKept(handler, this, first);
	}
	return first;
}

// ---- Section_prop ----

void Section_prop::AddInt(const std::string& name, int32_t value)
{
	// Nothing checks for a name already in use: lookups stop at the first of two equal names,
	// while WriteData writes both.
	properties.push_back(std::make_unique<Prop_int>(name, value));
}

void Section_prop::AddBool(const std::string& name, bool value)
{
	properties.push_back(std::make_unique<Prop_bool>(name, value));
}

void Section_prop::AddString(const std::string& name, const std::string& value)
{
	properties.push_back(std::make_unique<Prop_string>(name, value));
}

void Section_prop::AddHex(const std::string& name, int32_t value)
{
	properties.push_back(std::make_unique<Prop_hex>(name, value));
}

void Section_prop::AddFloat(const std::string& name, float value)
{
	properties.push_back(std::make_unique<Prop_float>(name, value));
}

// The typed getters use this exact match, while text from users goes through FindProperty, which
// ignores case. A getter called with the wrong case therefore gets the default value.
Property* Section_prop::FindExact(const std::string& name) const
{
	for (const auto& property : properties) {
		if (property->GetName() == name)
			return property.get();
	}
	return nullptr;
}

Property* Section_prop::FindProperty(const std::string& name) const
{
	for (const auto& property : properties) {
		if (CONFIG_SameText(property->GetName(), name))
			return property.get();
	}
	return nullptr;
}

// Both whole-number kinds answer GetInt and GetHex alike.
static int32_t WholeNumber(const Property* property)
{
	// A dynamic_cast of null gives null, so a missing key and a key of a kind that is not a whole
	// number both end at 0.
	if (const auto* decimal = dynamic_cast<const Prop_int*>(property))
		return decimal->value;
	if (const auto* hex = dynamic_cast<const Prop_hex*>(property))
		return hex->value;
	return 0;
}

int32_t Section_prop::GetInt(const std::string& name) const { return WholeNumber(FindExact(name)); }

bool Section_prop::GetBool(const std::string& name) const
{
	const auto* property = dynamic_cast<const Prop_bool*>(FindExact(name));
	return property ? property->value : false;
}

const std::string& Section_prop::GetString(const std::string& name) const
{
	// Static, because the function returns a reference that must outlive the call.
	static const std::string empty;
	const auto* property = dynamic_cast<const Prop_string*>(FindExact(name));
	return property ? property->value : empty;
}

int32_t Section_prop::GetHex(const std::string& name) const { return WholeNumber(FindExact(name)); }

float Section_prop::GetFloat(const std::string& name) const
{
	const auto* property = dynamic_cast<const Prop_float*>(FindExact(name));
	return property ? property->value : 0.0f;
}

std::optional<std::string> Section_prop::ValueText(const std::string& key) const
{
	const Property* property = FindProperty(key);
	if (!property)
		return std::nullopt;
	return property->Format();
}

LineResult Section_prop::ApplyLine(const std::string& line)
{
	// The first "=" ends the key, so values may hold "=" themselves (midi config, paths).
	const size_t equals = line.find('=');
	if (equals == std::string::npos)
		return LineResult::Ignored;
	Property* property = FindProperty(CONFIG_Trim(line.substr(0, equals)));
	if (!property)
		return LineResult::UnknownKey;
	// The value is passed on with its blanks: " irq = 5" finds the key irq and gives Parse the
	// text " 5". Each kind does its own trimming.
	property->Parse(line.substr(equals + 1));
	return LineResult::Applied;
}

void Section_prop::WriteData(std::string& out) const
{
	for (const auto& property : properties) {
		out += property->GetName();
		out += '=';
		out += property->Format();
		out += '\n';
	}
}

// ---- Section_line ----

std::optional<std::string> Section_line::ValueText(const std::string&) const
{
	// Free text has no keys, so FindSectionOfProperty passes over these sections.
	return std::nullopt;
}

LineResult Section_line::ApplyLine(const std::string& line)
{
	// A line without "=" is stored as well, and the line feed that the reader took off is put
	// back.
	text += line;
	text += '\n';
	return LineResult::Applied;
}

void Section_line::WriteData(std::string& out) const { out += text; }

// ---- Configuration ----

Section_prop* Configuration::AddPropertySection(const std::string& name, SectionFunction init,
                                                bool rerunnable)
{
	auto section = std::make_unique<Section_prop>(name);
	if (init)
		section->AddInitHandler(init, rerunnable);
	// Taken before the move empties the pointer. It stays valid when the vector grows, as only the
	// owning pointers move, not the sections.
	Section_prop* result = section.get();
	sections.push_back(std::move(section));
	return result;
}

Section_line* Configuration::AddLineSection(const std::string& name, SectionFunction init)
{
	auto section = std::make_unique<Section_line>(name);
	if (init)
		section->AddInitHandler(init, false);
	Section_line* result = section.get();
	sections.push_back(std::move(section));
	return result;
}

Section* Configuration::FindSection(const std::string& name) const
{
	for (const auto& section : sections) {
		if (CONFIG_SameText(section->GetName(), name))
			return section.get();
	}
	return nullptr;
}

Section* Configuration::FindSectionOfProperty(const std::string& key) const
{
	for (const auto& section : sections) {
		if (section->ValueText(key))
			return section.get();
	}
	return nullptr;
}

bool Configuration::LoadFile(const std::string& path)
{
	// Only a regular file, read up to the bound (a FIFO, a device or a directory is none); CR LF
	// files read the same, the trailing CR is trimmed as blank.
	std::string content;
	// Other results go on with whatever content was read, so an empty file counts as loaded.
	const InputFile read = INPUT_ReadFile(path, content);
	if (read == InputFile::Missing || read == InputFile::NotRegular)
		return false;
	std::istringstream file(content);
	LOG_Message("CONFIG:Loading settings from config file %s", path.c_str());
	Section* current = nullptr; // none above the first header and under unknown headers
	std::string line;
	while (std::getline(file, line)) {
		line = CONFIG_Trim(line);
		// This comes before the section is looked at, so blank lines and comments do not reach a
		// text section either. Testing for empty first also makes line[0] meaningful below.
		if (line.empty() || IsCommentStart(line[0]))
			continue;
		if (line[0] == '[') {
			// The name ends at the last "]"; a header without one names no section.
			const size_t close = line.rfind(']');
			// For "[dos] x" the bracket is at 4, so three characters from 1 give dos. Without a
			// bracket the whole line serves as the name in the log.
			const std::string name = close == std::string::npos ? line : line.substr(1, close - 1);
			current = close == std::string::npos ? nullptr : FindSection(name);
			if (!current)
				LOG_Message("CONFIG:Unknown section %s", name.c_str());
			continue;
		}
		// Lines under an unknown header are dropped without a message of their own; the header was
		// already logged.
		if (!current)
			continue;
		try {
			ApplyReported(current, line);
		} catch (const FatalErrorException& error) {
			// One bad line does not stop the file.
			LOG_Message("CONFIG:%s", CONFIG_Trim(error.text).c_str());
		}
	}
	return true;
}

std::string Configuration::FileText() const
{
	std::string out;
	for (const auto& section : sections) {
		out += '[';
		out += CaseConverted(section->GetName(), tolower);
		out += "]\n";
		AppendHelpComments(section->GetName(), out);
		out += '\n';
		// LoadFile can take this layout back: it skips the "#" lines and the blank lines, and
		// matches the lower-case header ignoring case.
		section->WriteData(out);
		out += '\n';
	}
	return out;
}

bool Configuration::WriteFile(const std::string& path) const
{
	// The text is complete before the file is opened, because opening truncates it; an exception
	// while building the text leaves the old file as it was.
	const std::string text = FileText();
	std::ofstream file(path, std::ios::binary | std::ios::trunc);
	if (file)
		file.write(text.data(), static_cast<std::streamsize>(text.size()));
	// Closing writes out what is still buffered, so a full disk may show only here. The stream is
	// therefore tested again afterwards.
	if (file)
		file.close();
	if (!file) {
		LOG_Message("CONFIG:Can't write config file %s", path.c_str());
		return false;
	}
	return true;
}

bool Configuration::WriteFile(FILE* file) const
{
	const std::string text = FileText();
	const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
	// The flush stands on the left so that it happens even after a short write.
	return (fflush(file) == 0) && written;
}

bool Configuration::ApplyEnvironmentText(const std::string& entry)
{
	// The length without the terminating zero, here 7. In TARVIK_DOS_XMS=true the search from 7
	// finds the "_" at 10, which gives the section DOS and the line XMS=true.
	const size_t prefix = sizeof(ENV_PREFIX) - 1;
	if (entry.size() <= prefix || !CONFIG_SameText(entry.substr(0, prefix), ENV_PREFIX))
		return false;
	// Section names and keys hold no "_", so the first one after the prefix ends the
	// section name; the value may hold any.
	const size_t split = entry.find('_', prefix);
	if (split == std::string::npos)
		return false;
	Section* section = FindSection(entry.substr(prefix, split - prefix));
	if (!section)
		return false;
	// An unknown key is only logged and the result is still true, since the return value tells
	// whether the section was found.
	ApplyReported(section, entry.substr(split + 1));
	return true;
}

void Configuration::ApplyEnvironment(char** environment)
{
	if (!environment)
		return;
	for (char** entry = environment; *entry; ++entry)
		ApplyEnvironmentText(*entry);
}

void Configuration::RunAllInitHandlers()
{
	// Init functions must not add sections here, as a growing vector would invalidate the loop's
	// iterators.
	for (const auto& section : sections)
		section->RunInitHandlers(true);
}

void Configuration::ChangeSection(Section* section, const std::vector<std::string>& lines)
{
	if (!section)
		return;
	// Modules go down before their values change. RunDestroyHandlers also takes each function off
	// the list, so an init function has to add it again if the next change is to run it. If one
	// throws, neither the lines nor the init functions are reached.
	section->RunDestroyHandlers(false);
	for (const std::string& line : lines)
		section->ApplyLine(line);
	section->RunInitHandlers(false);
}

std::exception_ptr Configuration::TearDown()
{
	std::exception_ptr first;
	// Reverse order lets a module rely on those from earlier sections until its own destroy
	// functions have run.
	for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
		std::exception_ptr error = (*it)->TearDown();
		if (error && !first)
			first = error;
	}
	return first;
}

void Configuration::Start()
{
	if (start_function)
		start_function();
}

std::string CONFIG_ErrorText(const std::exception_ptr& error)
{
	// std::rethrow_exception must not be given a null pointer, and null is what TearDown returns
	// when nothing was thrown.
	if (!error)
		return std::string();
	try {
		std::rethrow_exception(error);
	} catch (const FatalErrorException& fatal) {
		return fatal.text;
	} catch (const std::exception& other) {
		return std::string(other.what()) + "\n";
	} catch (...) {
		return "Unknown exception during teardown\n";
	}
}

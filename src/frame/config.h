// The configuration: named sections of typed keys (or of free text), each with the init and
// destroy functions that build and take down the modules configured from it.
//
// Text sources (the configuration file, TARVIK_ environment variables, run-time changes) only
// change keys that exist; sections and keys are all created before any text is read.
#pragma once

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/config_property.h"

class CommandArgs;
class Section;

// An init or destroy function of a section.
using SectionFunction = void (*)(Section* section);

struct SectionHandler {
	SectionFunction function;
	// Init: runs again after a run-time change. Destroy: runs at a run-time change.
	bool rerunnable;
};

// What became of one configuration line given to a section.
enum class LineResult {
	Applied,    // a key took the value (or a line section stored the text)
	Ignored,    // nothing to apply (no "=" in the line)
	UnknownKey, // the key names no property of the section
};

class Section {
public:
	explicit Section(std::string name);
	virtual ~Section();
	Section(const Section&) = delete;
	Section& operator=(const Section&) = delete;

	const std::string& GetName() const { return name; }

	void AddInitHandler(SectionFunction function, bool rerunnable = false);
	void AddDestroyHandler(SectionFunction function, bool rerunnable = false);
	const std::vector<SectionHandler>& InitHandlers() const { return init_handlers; }
	const std::vector<SectionHandler>& DestroyHandlers() const { return destroy_handlers; }

	// Calls the re-runnable init functions in list order (every one when all is set).
	void RunInitHandlers(bool all);
	// Calls the re-runnable destroy functions in list order (every one when all is set),
	// removing each from the list before it runs. An exception from one passes on; the
	// functions not reached stay in the list.
	void RunDestroyHandlers(bool all);
	// Runs every remaining destroy function, each on its own: an exception is kept and the
	// next one still runs. Returns the first exception kept (null when none).
	std::exception_ptr TearDown();

	// The value of a key as text (the key compared ignoring case), or nothing.
	virtual std::optional<std::string> ValueText(const std::string& key) const = 0;
	// Applies one configuration line ("key=value" for key sections).
	virtual LineResult ApplyLine(const std::string& line) = 0;
	// Appends the section's body, as the configuration file holds it, to out.
	virtual void WriteData(std::string& out) const = 0;

private:
	std::string name;
	std::vector<SectionHandler> init_handlers;
	std::vector<SectionHandler> destroy_handlers;
};

// A section of typed keys.
class Section_prop : public Section {
public:
	using Section::Section;

	void AddInt(const std::string& name, int32_t value);
	void AddBool(const std::string& name, bool value);
	void AddString(const std::string& name, const std::string& value);
	void AddHex(const std::string& name, int32_t value);
	void AddFloat(const std::string& name, float value);

	// The value of the first key named exactly name (case-sensitive); 0, false, the empty
	// text or 0.0 when there is none. The kind is not checked: ask with the kind you added.
	int32_t GetInt(const std::string& name) const;
	bool GetBool(const std::string& name) const;
	const std::string& GetString(const std::string& name) const;
	int32_t GetHex(const std::string& name) const;
	float GetFloat(const std::string& name) const;

	// The first key whose name equals name ignoring case, or null.
	Property* FindProperty(const std::string& name) const;
	const std::vector<std::unique_ptr<Property>>& Properties() const { return properties; }

	std::optional<std::string> ValueText(const std::string& key) const override;
	// Splits the line at its first "=": the trimmed text before it names the key.
	LineResult ApplyLine(const std::string& line) override;
	void WriteData(std::string& out) const override;

private:
	Property* FindExact(const std::string& name) const;
	std::vector<std::unique_ptr<Property>> properties;
};

// A section of free text (autoexec): every line given to it is kept.
class Section_line : public Section {
public:
	using Section::Section;

	const std::string& Text() const { return text; }

	std::optional<std::string> ValueText(const std::string& key) const override;
	LineResult ApplyLine(const std::string& line) override;
	void WriteData(std::string& out) const override;

private:
	std::string text;
};

class Configuration {
public:
	explicit Configuration(CommandArgs* cmdline = nullptr) : cmdline(cmdline) {}
	// Frees the sections only; destroy functions run in TearDown.
	~Configuration() = default;
	Configuration(const Configuration&) = delete;
	Configuration& operator=(const Configuration&) = delete;

	CommandArgs* GetCmdline() const { return cmdline; }

	// Creates a key section with one init function (none when null) and appends it.
	Section_prop* AddPropertySection(const std::string& name, SectionFunction init,
	                                 bool rerunnable = false);
	// Creates a text section with one init function (not re-runnable) and appends it.
	Section_line* AddLineSection(const std::string& name, SectionFunction init);

	const std::vector<std::unique_ptr<Section>>& Sections() const { return sections; }
	// The first section named name ignoring case, or null.
	Section* FindSection(const std::string& name) const;
	// The first section, in creation order, that has the key (ignoring case), or null.
	Section* FindSectionOfProperty(const std::string& key) const;

	// Reads a configuration file. False (and nothing logged) when it cannot be opened.
	bool LoadFile(const std::string& path);
	// Writes every section with its help text as comments. False, with a log line naming
	// the path, when the file cannot be written.
	bool WriteFile(const std::string& path) const;
	// Writes the same text to an open stream and flushes it (the stream stays open). False
	// when the write or the flush fails.
	bool WriteFile(FILE* file) const;
	// The whole file text that WriteFile writes.
	std::string FileText() const;
	// Applies TARVIK_<SECTION>_<KEY>=value overrides from a null-terminated environment.
	void ApplyEnvironment(char** environment);
	// Applies one TARVIK_ override text; false when it is no override of a known section.
	bool ApplyEnvironmentText(const std::string& entry);

	// Every init function of every section, in creation order, flags ignored.
	void RunAllInitHandlers();
	// A change while running: the re-runnable destroy functions run, the lines are applied,
	// the re-runnable init functions run again.
	void ChangeSection(Section* section, const std::vector<std::string>& lines);
	// Runs every remaining destroy function, newest section first, each section's in list
	// order. Every one runs even if another throws; the first exception is returned.
	std::exception_ptr TearDown();

	void SetStartFunction(void (*function)()) { start_function = function; }
	void Start();

private:
	CommandArgs* cmdline;
	std::vector<std::unique_ptr<Section>> sections;
	void (*start_function)() = nullptr;
};

// The one configuration of the run (set by main; valid until main ends).
extern Configuration* TARVIK_Config;

// The text of an exception kept by TearDown (the FatalError text, or a generic description).
std::string CONFIG_ErrorText(const std::exception_ptr& error);

#include "frame/sections_journal.h"

#include "frame/support.h"

#include <cstdio>
#include <cstdlib>

namespace {
std::vector<std::string> journal;
}

void JOURNAL_Record(const char* kind, const char* name)
{
	journal.push_back(std::string(kind) + " " + name);
	// Looked up on each call; unset or empty means memory only.
	const char* path = getenv("TARVIK_JOURNAL");
	if (path == nullptr || *path == 0)
		return;
	// Opened per entry: a run that ends in a fatal error still leaves every line.
	if (FILE* file = fopen(path, "a")) {
		fprintf(file, "%s %s\n", kind, name);
		fclose(file);
	}
}

void STUB_Record(const char* kind, const char* name)
{
	JOURNAL_Record(kind, name);
	LOG_Message("STUB:%s %s", kind, name);
}

void STUB_Init(Section* section, const char* name, std::initializer_list<SectionHandler> destroys)
{
	STUB_Record("init", name);
	// Registered in list order, each keeping its own re-run flag.
	for (const SectionHandler& destroy : destroys)
		section->AddDestroyHandler(destroy.function, destroy.rerunnable);
}

void STUB_Destroy(const char* name) { STUB_Record("destroy", name); }

// Returns the live list, so later records show up in it; copy it to keep a snapshot.
const std::vector<std::string>& STUB_Journal() { return journal; }

void STUB_ClearJournal() { journal.clear(); }

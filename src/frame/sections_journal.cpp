#include "frame/sections_journal.h"

#include "frame/support.h"

namespace {
std::vector<std::string> journal;
}

void STUB_Record(const char* kind, const char* name)
{
	journal.push_back(std::string(kind) + " " + name);
	LOG_Message("STUB:%s %s", kind, name);
}

void STUB_Init(Section* section, const char* name, std::initializer_list<SectionHandler> destroys)
{
	STUB_Record("init", name);
	for (const SectionHandler& destroy : destroys)
		section->AddDestroyHandler(destroy.function, destroy.rerunnable);
}

void STUB_Destroy(const char* name) { STUB_Record("destroy", name); }

const std::vector<std::string>& STUB_Journal() { return journal; }

void STUB_ClearJournal() { journal.clear(); }

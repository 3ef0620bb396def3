// The start and teardown journal: section functions record that they ran, so that tests
// see the build and teardown order. The journal is quiet: it is kept in memory
// (STUB_Journal) and, when the environment variable TARVIK_JOURNAL names a file, appended
// there line by line ("init NAME", "destroy NAME"); users see nothing of it. The stand-ins
// of modules not built yet also log "STUB:<kind> <name>", so that a user's start log lists
// exactly what is missing.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "frame/config.h"

// Appends "<kind> <name>" to the journal, quietly (a built section's own entry).
void JOURNAL_Record(const char* kind, const char* name);
// A stand-in ran: journals "<kind> <name>" and logs "STUB:<kind> <name>".
void STUB_Record(const char* kind, const char* name);
// An init stub: records "init <name>" and appends the destroy functions (with their flags)
// that the real init function registers.
void STUB_Init(Section* section, const char* name,
               std::initializer_list<SectionHandler> destroys = {});
// A destroy stub: records "destroy <name>".
void STUB_Destroy(const char* name);

// The journal so far, and its reset (tests).
const std::vector<std::string>& STUB_Journal();
void STUB_ClearJournal();

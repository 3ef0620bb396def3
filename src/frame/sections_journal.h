// The journal of the section stubs: init and destroy functions that stand in for modules
// not built yet record that they ran, so tests (and a run's log) show the build and teardown
// order.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "frame/config.h"

// Appends "<kind> <name>" to the journal and logs "STUB:<kind> <name>".
void STUB_Record(const char* kind, const char* name);
// An init stub: records "init <name>" and appends the destroy functions (with their flags)
// that the real init function registers.
void STUB_Init(Section* section, const char* name,
               std::initializer_list<SectionHandler> destroys = {});
// A destroy stub: records "destroy <name>".
void STUB_Destroy(const char* name);

const std::vector<std::string>& STUB_Journal();
void STUB_ClearJournal();

// What the recording stand-ins of testbed_stubs.cpp saw, one line per call:
//   MAPPER_RegisterHandler <key> <modifiers> <event name> <button text>
//   GFX_UpdateTitle <cycles> <frameskip> <paused 0|1>
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/hotkeys.h"
#include "host/gfx_entry.h"

void GFX_UpdateTitle(int32_t cycles, int32_t frameskip, bool paused);

std::vector<std::string>& TESTBED_StubCalls();
// Installs the recording hot-key registrar (TESTBED_Reset does it).
void TESTBED_InstallStubs();

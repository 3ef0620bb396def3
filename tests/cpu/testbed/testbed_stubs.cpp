// The only stand-ins the test bench links: the mapper's hot-key registration (installed as
// the frame's registrar) and the window title, which record their calls. Everything else is the real CPU, memory and port space.
#include "cpu/testbed/testbed_stubs.h"

#include "frame/support.h"

namespace {
std::vector<std::string> stub_calls;
}

namespace {
void RecordHotKey(TARVIK_HotKeyHandler, int key, unsigned modifiers, const char* event_name,
                  const char* button_text) {
	stub_calls.push_back(FormatText("MAPPER_RegisterHandler %d %u %s %s", key, modifiers, event_name,
	                                button_text));
}
} // namespace

void TESTBED_InstallStubs() {
	TARVIK_SetHotKeyRegistrar(RecordHotKey);
	GFX_Entry.update_title = GFX_UpdateTitle;
}

void GFX_UpdateTitle(int32_t cycles, int32_t frameskip, bool paused) {
	stub_calls.push_back(FormatText("GFX_UpdateTitle %d %d %d", cycles, frameskip, paused ? 1 : 0));
}

std::vector<std::string>& TESTBED_StubCalls() {
	return stub_calls;
}

// Stand-in for the key mapper until it is built: it keeps the hot-key registrations (so
// that their order and defaults can be checked) and binds nothing to the host.
#include "mapper/mapper.h"

namespace {
std::vector<MAPPER_HotKey>& HotKeys()
{
	static std::vector<MAPPER_HotKey> hot_keys;
	return hot_keys;
}
} // namespace

void MAPPER_RegisterHandler(MAPPER_Handler handler, int key, unsigned modifiers,
                            const char* event_name, const char* button_text)
{
	for (const MAPPER_HotKey& known : HotKeys())
		if (known.button_text == button_text)
			return;
	HotKeys().push_back({handler, key, modifiers, event_name, button_text});
}

const std::vector<MAPPER_HotKey>& MAPPER_HotKeys() { return HotKeys(); }

void MAPPER_Prepare() {}
void MAPPER_RunGui(bool) {}

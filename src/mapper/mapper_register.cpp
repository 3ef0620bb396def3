// Hot-key registration: each registration makes a handler event. Kept apart from the rest
// of the mapper so that a module's test can register without linking the machine.
#include "mapper/mapper_binds.h"

#include <cstring>

namespace {
std::vector<MAPPER_HotKey>& HotKeys()
{
	static std::vector<MAPPER_HotKey> hot_keys;
	return hot_keys;
}
bool prepared = false;
} // namespace

void MAPPER_RegisterHandler(MAPPER_Handler handler, int key, unsigned modifiers,
                            const char* event_name, const char* button_text)
{
	for (const CHandlerEvent* event : MAPPER_HandlerEvents)
		if (!std::strcmp(event->button_text, button_text))
			return;
	const std::string name = std::string("hand_") + event_name;
	auto* event = new CHandlerEvent(name.c_str(), handler, MapperKeyId(key), modifiers, button_text);
	event->late = prepared;
	HotKeys().push_back({handler, key, modifiers, event_name, button_text});
}

const std::vector<MAPPER_HotKey>& MAPPER_HotKeys() { return HotKeys(); }

void MAPPER_SetPrepared(bool done) { prepared = done; }

void MAPPER_ForgetRegistrations()
{
	HotKeys().clear();
	prepared = false;
}

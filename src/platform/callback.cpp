// Host callbacks. See callback.h.
#include "platform/callback.h"

#include <bitset>

#include "frame/support.h"

CALLBACK_HandlerFn CALLBACK_Handlers[CALLBACK_Max];
uint16_t CALLBACK_StopNumber = 0;
uint16_t CALLBACK_IdleNumber = 0;
uint16_t CALLBACK_DefaultNumber = 0;
uint16_t CALLBACK_PortIoNumber = 0;

namespace {

struct Description {
	bool present = false;
	std::string text;
};
Description descriptions[CALLBACK_Max];

// Invalid numbers the guest has trapped with, so each is logged once.
std::bitset<0x10000> reported_invalid;

} // namespace

uint32_t CALLBACK_IllegalHandler()
{
	FatalError("Illegal CallBack Called");
}

void CALLBACK_ReportInvalid(uint32_t n)
{
	n &= 0xFFFF;
	if (reported_invalid.test(n)) return;
	reported_invalid.set(n);
	LOG_Message("CALLBACK: callback trap with invalid number %04X, raising #UD", n);
}

uint32_t CALLBACK_RunHandler(uint32_t n)
{
	if (!CALLBACK_IsValid(n)) FatalError("CALLBACK: invalid callback number %u reached the machine loop", n);
	return CALLBACK_Handlers[n]();
}

uint16_t CALLBACK_AllocHandler()
{
	for (uint32_t n = 1; n < CALLBACK_Max; ++n) {
		if (CALLBACK_Handlers[n] == CALLBACK_IllegalHandler) {
			CALLBACK_Handlers[n] = nullptr;
			return uint16_t(n);
		}
	}
	FatalError("CALLBACK:Can't allocate handler.");
}

void CALLBACK_FreeHandler(uint32_t n)
{
	if (n < CALLBACK_Max) CALLBACK_Handlers[n] = CALLBACK_IllegalHandler;
}

void CALLBACK_SetHandler(uint32_t n, CALLBACK_HandlerFn handler)
{
	if (n == 0 || n >= CALLBACK_Max) FatalError("CALLBACK: handler for number %u out of range", n);
	CALLBACK_Handlers[n] = handler;
}

void CALLBACK_SetName(uint32_t n, const char* text)
{
	if (n >= CALLBACK_Max) return;
	descriptions[n].present = text != nullptr;
	descriptions[n].text = text ? text : "";
}

const char* CALLBACK_GetName(uint32_t n)
{
	if (n >= CALLBACK_Max || !descriptions[n].present) return nullptr;
	return descriptions[n].text.c_str();
}

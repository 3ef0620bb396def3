// The keyboard bind group: the 102 emulated keys, their host keys, and the translation of a
// host key event into a key index (an SDL key symbol, or in scan-code mode a PC scan index).
#pragma once

#include "mapper/mapper_binds.h"

#include <SDL.h>
#include <array>
#include <cstdint>

// One key of the mapper screen's keyboard: its event name (after "key_"), the emulated key,
// the button label and rectangle, the default host key and its scan index.
struct MAPPER_KeyButton {
	const char* name;
	KeyCode key;
	const char* label;
	int x, y, w, h;
	int sym;
	int scan;
};
constexpr size_t MAPPER_KeyCount = 102;
// In the screen's layout order, which is also the order of the key events.
extern const std::array<MAPPER_KeyButton, MAPPER_KeyCount> MAPPER_KeyButtons;

// The SDL key symbol of each scan index 00h-D3h (0 where the table has no key).
extern const std::array<int32_t, 212> MAPPER_ScanToSym;
struct MAPPER_DefaultKey {
	const char* name;
	int sym;
};
// The default binds of the keys, in the mapping file's default order.
extern const std::array<MAPPER_DefaultKey, MAPPER_KeyCount> MAPPER_DefaultKeys;

constexpr int MAPPER_KeyIndexes = 323;

// Scan-code mode on builds the symbol-to-scan table; off indexes by symbol.
void MAPPER_SetScanCodeMode(bool on);
bool MAPPER_ScanCodeMode();
uint8_t MAPPER_SymToScan(int sym);

// Where the key event's code byte comes from: X11 reports X keycodes there.
enum MapperHostKind { MAPPER_HostOther, MAPPER_HostX11 };
void MAPPER_SetHostKind(MapperHostKind kind);
// Fixes the host kind from SDL's video driver name.
void MAPPER_DetectHostKind();
// The scan index of an X keycode (evdev rules), 0 for keys outside the table.
uint8_t MAPPER_X11KeycodeToScan(uint8_t keycode);

int MAPPER_TranslateKey(const SDL_keysym& key);
int MAPPER_IndexToSym(int index);

class CKeyBind : public CBind {
public:
	CKeyBind(CBindList* list, int index) : CBind(list), index(index) {}
	std::string ConfigText() const override;
	std::string DisplayText() const override;
	int index;
};

class CKeyBindGroup : public CBindGroup {
public:
	CKeyBindGroup() : lists_(MAPPER_KeyIndexes) {}
	CBind* BindFromText(char*& cursor) override;
	CBind* BindFromEvent(const SDL_Event& event) override;
	bool TakeEvent(const SDL_Event& event) override;
	const char* TextPrefix() const override { return "key"; }
	std::string ShownName() const override { return "Key"; }
	CBindList& List(int index) { return lists_[size_t(index)]; }
	~CKeyBindGroup() override;

private:
	std::vector<CBindList> lists_;
};

// The 102 key events in layout order, then mod_1 to mod_3.
void MAPPER_MakeKeyEvents();

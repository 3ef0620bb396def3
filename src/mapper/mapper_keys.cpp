// The keyboard group and the key tables.
#include "mapper/mapper_keys.h"

#include "frame/text.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {
using B = MAPPER_KeyButton;
// Pixel size of an ordinary key; wider or taller keys give their own numbers in the table.
constexpr int W = 28, H = 20;
} // namespace

// The source of the other key tables: a row holds the name, emulated key, label, x, y, width,
// height, SDL symbol and scan index. Scan indexes of extended keys have 0x80 added, which keeps
// right Ctrl (0x9d) apart from left Ctrl (0x1d). MAPPER_BuildLayout pairs rows with events by
// position, so the events must be made in this same order.
const std::array<MAPPER_KeyButton, MAPPER_KeyCount> MAPPER_KeyButtons = {{
	{"esc", KBD_esc, "ESC", 5, 30, W, H, 27, 0x01},
	{"f1", KBD_f1, "F1", 61 + 28 * 0, 30, W, H, 282, 0x3b},
	{"f2", KBD_f2, "F2", 61 + 28 * 1, 30, W, H, 283, 0x3c},
	{"f3", KBD_f3, "F3", 61 + 28 * 2, 30, W, H, 284, 0x3d},
	{"f4", KBD_f4, "F4", 61 + 28 * 3, 30, W, H, 285, 0x3e},
	{"f5", KBD_f5, "F5", 61 + 28 * 4, 30, W, H, 286, 0x3f},
	{"f6", KBD_f6, "F6", 61 + 28 * 5, 30, W, H, 287, 0x40},
	{"f7", KBD_f7, "F7", 61 + 28 * 6, 30, W, H, 288, 0x41},
	{"f8", KBD_f8, "F8", 61 + 28 * 7, 30, W, H, 289, 0x42},
	{"f9", KBD_f9, "F9", 61 + 28 * 8, 30, W, H, 290, 0x43},
	{"f10", KBD_f10, "F10", 61 + 28 * 9, 30, W, H, 291, 0x44},
	{"f11", KBD_f11, "F11", 61 + 28 * 10, 30, W, H, 292, 0x57},
	{"f12", KBD_f12, "F12", 61 + 28 * 11, 30, W, H, 293, 0x58},

	{"grave", KBD_grave, "`~", 5 + 28 * 0, 50, W, H, 96, 0x29},
	{"1", KBD_1, "1!", 5 + 28 * 1, 50, W, H, 49, 0x02},
	{"2", KBD_2, "2@", 5 + 28 * 2, 50, W, H, 50, 0x03},
	{"3", KBD_3, "3#", 5 + 28 * 3, 50, W, H, 51, 0x04},
	{"4", KBD_4, "4$", 5 + 28 * 4, 50, W, H, 52, 0x05},
	{"5", KBD_5, "5%", 5 + 28 * 5, 50, W, H, 53, 0x06},
	{"6", KBD_6, "6^", 5 + 28 * 6, 50, W, H, 54, 0x07},
	{"7", KBD_7, "7&", 5 + 28 * 7, 50, W, H, 55, 0x08},
	{"8", KBD_8, "8*", 5 + 28 * 8, 50, W, H, 56, 0x09},
	{"9", KBD_9, "9(", 5 + 28 * 9, 50, W, H, 57, 0x0a},
	{"0", KBD_0, "0)", 5 + 28 * 10, 50, W, H, 48, 0x0b},
	{"minus", KBD_minus, "-_", 5 + 28 * 11, 50, W, H, 45, 0x0c},
	{"equals", KBD_equals, "=+", 5 + 28 * 12, 50, W, H, 61, 0x0d},
	{"bspace", KBD_bspace, "\x1b", 5 + 28 * 13, 50, W, H, 8, 0x0e},

	{"tab", KBD_tab, "TAB", 5, 70, 56, H, 9, 0x0f},
	{"q", KBD_q, "Q", 61 + 28 * 0, 70, W, H, 113, 0x10},
	{"w", KBD_w, "W", 61 + 28 * 1, 70, W, H, 119, 0x11},
	{"e", KBD_e, "E", 61 + 28 * 2, 70, W, H, 101, 0x12},
	{"r", KBD_r, "R", 61 + 28 * 3, 70, W, H, 114, 0x13},
	{"t", KBD_t, "T", 61 + 28 * 4, 70, W, H, 116, 0x14},
	{"y", KBD_y, "Y", 61 + 28 * 5, 70, W, H, 121, 0x15},
	{"u", KBD_u, "U", 61 + 28 * 6, 70, W, H, 117, 0x16},
	{"i", KBD_i, "I", 61 + 28 * 7, 70, W, H, 105, 0x17},
	{"o", KBD_o, "O", 61 + 28 * 8, 70, W, H, 111, 0x18},
	{"p", KBD_p, "P", 61 + 28 * 9, 70, W, H, 112, 0x19},
	{"lbracket", KBD_lbracket, "[", 61 + 28 * 10, 70, W, H, 91, 0x1a},
	{"rbracket", KBD_rbracket, "]", 61 + 28 * 11, 70, W, H, 93, 0x1b},
	{"enter", KBD_enter, "ENTER", 397, 70, 56, 40, 13, 0x1c},

	{"capslock", KBD_capslock, "CLCK", 5, 90, 56, H, 301, 0x3a},
	{"a", KBD_a, "A", 61 + 28 * 0, 90, W, H, 97, 0x1e},
	{"s", KBD_s, "S", 61 + 28 * 1, 90, W, H, 115, 0x1f},
	{"d", KBD_d, "D", 61 + 28 * 2, 90, W, H, 100, 0x20},
	{"f", KBD_f, "F", 61 + 28 * 3, 90, W, H, 102, 0x21},
	{"g", KBD_g, "G", 61 + 28 * 4, 90, W, H, 103, 0x22},
	{"h", KBD_h, "H", 61 + 28 * 5, 90, W, H, 104, 0x23},
	{"j", KBD_j, "J", 61 + 28 * 6, 90, W, H, 106, 0x24},
	{"k", KBD_k, "K", 61 + 28 * 7, 90, W, H, 107, 0x25},
	{"l", KBD_l, "L", 61 + 28 * 8, 90, W, H, 108, 0x26},
	{"semicolon", KBD_semicolon, ";", 61 + 28 * 9, 90, W, H, 59, 0x27},
	{"quote", KBD_quote, "'", 61 + 28 * 10, 90, W, H, 39, 0x28},
	{"backslash", KBD_backslash, "\\", 61 + 28 * 11, 90, W, H, 92, 0x2b},

	{"lshift", KBD_lshift, "SHIFT", 5, 110, 56, H, 304, 0x2a},
	{"lessthan", KBD_lessthan, "<", 61 + 28 * 0, 110, W, H, 60, 0x56},
	{"z", KBD_z, "Z", 61 + 28 * 1, 110, W, H, 122, 0x2c},
	{"x", KBD_x, "X", 61 + 28 * 2, 110, W, H, 120, 0x2d},
	{"c", KBD_c, "C", 61 + 28 * 3, 110, W, H, 99, 0x2e},
	{"v", KBD_v, "V", 61 + 28 * 4, 110, W, H, 118, 0x2f},
	{"b", KBD_b, "B", 61 + 28 * 5, 110, W, H, 98, 0x30},
	{"n", KBD_n, "N", 61 + 28 * 6, 110, W, H, 110, 0x31},
	{"m", KBD_m, "M", 61 + 28 * 7, 110, W, H, 109, 0x32},
	{"comma", KBD_comma, ",", 61 + 28 * 8, 110, W, H, 44, 0x33},
	{"period", KBD_period, ".", 61 + 28 * 9, 110, W, H, 46, 0x34},
	{"slash", KBD_slash, "/", 61 + 28 * 10, 110, W, H, 47, 0x35},
	{"rshift", KBD_rshift, "SHIFT", 369, 110, 84, H, 303, 0x36},

	{"lctrl", KBD_lctrl, "CTRL", 5, 130, 56, H, 306, 0x1d},
	{"lalt", KBD_lalt, "ALT", 89, 130, 56, H, 308, 0x38},
	{"space", KBD_space, "SPACE", 145, 130, 168, H, 32, 0x39},
	{"ralt", KBD_ralt, "ALT", 313, 130, 56, H, 307, 0xb8},
	{"rctrl", KBD_rctrl, "CTRL", 397, 130, 56, H, 305, 0x9d},

	{"printscreen", KBD_printscreen, "PRT", 5, 170, W, H, 316, 0xb7},
	{"scrolllock", KBD_scrolllock, "SCL", 33, 170, W, H, 302, 0x46},
	{"pause", KBD_pause, "PAU", 61, 170, W, H, 19, 0xc5},
	{"insert", KBD_insert, "INS", 5, 190, W, H, 277, 0xd2},
	{"home", KBD_home, "HOM", 33, 190, W, H, 278, 0xc7},
	{"pageup", KBD_pageup, "PUP", 61, 190, W, H, 280, 0xc9},
	{"delete", KBD_delete, "DEL", 5, 210, W, H, 127, 0xd3},
	{"end", KBD_end, "END", 33, 210, W, H, 279, 0xcf},
	{"pagedown", KBD_pagedown, "PDN", 61, 210, W, H, 281, 0xd1},
	{"up", KBD_up, "\x18", 33, 230, W, H, 273, 0xc8},
	{"left", KBD_left, "\x1b", 5, 250, W, H, 276, 0xcb},
	{"down", KBD_down, "\x19", 33, 250, W, H, 274, 0xd0},
	{"right", KBD_right, "\x1a", 61, 250, W, H, 275, 0xcd},

	{"numlock", KBD_numlock, "NUM", 117, 170, W, H, 300, 0x45},
	{"kp_divide", KBD_kp_divide, "/", 145, 170, W, H, 267, 0xb5},
	{"kp_multiply", KBD_kp_multiply, "*", 173, 170, W, H, 268, 0x37},
	{"kp_minus", KBD_kp_minus, "-", 201, 170, W, H, 269, 0x4a},
	{"kp_7", KBD_kp_7, "7", 117, 190, W, H, 263, 0x47},
	{"kp_8", KBD_kp_8, "8", 145, 190, W, H, 264, 0x48},
	{"kp_9", KBD_kp_9, "9", 173, 190, W, H, 265, 0x49},
	{"kp_plus", KBD_kp_plus, "+", 201, 190, W, 40, 270, 0x4e},
	{"kp_4", KBD_kp_4, "4", 117, 210, W, H, 260, 0x4b},
	{"kp_5", KBD_kp_5, "5", 145, 210, W, H, 261, 0x4c},
	{"kp_6", KBD_kp_6, "6", 173, 210, W, H, 262, 0x4d},
	{"kp_1", KBD_kp_1, "1", 117, 230, W, H, 257, 0x4f},
	{"kp_2", KBD_kp_2, "2", 145, 230, W, H, 258, 0x50},
	{"kp_3", KBD_kp_3, "3", 173, 230, W, H, 259, 0x51},
	{"kp_enter", KBD_kp_enter, "ENT", 201, 230, W, 40, 271, 0x9c},
	{"kp_0", KBD_kp_0, "0", 117, 250, 56, H, 256, 0x52},
	{"kp_period", KBD_kp_period, ".", 173, 250, W, H, 266, 0x53},
}};

namespace {

// Maps a scan index to its SDL symbol. The 212 entries reach just to 0xd3, the Delete key, so a
// row with a higher scan index needs a larger table. Indexes without a key stay 0.
constexpr std::array<int32_t, 212> BuildScanToSym(const std::array<B, MAPPER_KeyCount>& keys)
{
	std::array<int32_t, 212> table{};
	for (const B& key : keys)
		table[size_t(key.scan)] = key.sym;
	return table;
}

// The order in which the default binds are made. The names must match those in MAPPER_KeyButtons
// exactly, since they are the only link to a key's symbol.
constexpr const char* kDefaultOrder[MAPPER_KeyCount] = {
	"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12",
	"1", "2", "3", "4", "5", "6", "7", "8", "9", "0",
	"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
	"n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z",
	"space", "esc", "equals", "grave", "tab", "enter", "bspace", "lbracket", "rbracket",
	"minus", "capslock", "semicolon", "quote", "backslash", "lshift", "rshift", "lalt",
	"ralt", "lctrl", "rctrl", "comma", "period", "slash", "printscreen", "scrolllock",
	"pause", "pagedown", "pageup", "insert", "home", "delete", "end", "up", "left", "down",
	"right", "kp_0", "kp_1", "kp_2", "kp_3", "kp_4", "kp_5", "kp_6", "kp_7", "kp_8", "kp_9",
	"numlock", "kp_divide", "kp_multiply", "kp_minus", "kp_plus", "kp_period", "kp_enter",
	"lessthan",
};

// Stops at the first difference or at the end of the text. "f1" against "f10" stops with a
// terminator facing a '0' and gives false.
constexpr bool SameText(const char* a, const char* b)
{
	while (*a && *a == *b)
		++a, ++b;
	return *a == *b;
}

} // namespace

// Built from the layout table so that the two cannot disagree.
const std::array<int32_t, 212> MAPPER_ScanToSym = BuildScanToSym(MAPPER_KeyButtons);

// Looks each name up in the layout table, so "f1" receives 282; a name that is not found would
// keep symbol 0. It reads MAPPER_KeyButtons while being initialized and therefore has to stay
// below it in this file.
const std::array<MAPPER_DefaultKey, MAPPER_KeyCount> MAPPER_DefaultKeys = [] {
	std::array<MAPPER_DefaultKey, MAPPER_KeyCount> keys{};
	for (size_t i = 0; i < MAPPER_KeyCount; ++i) {
		keys[i] = {kDefaultOrder[i], 0};
		for (const B& key : MAPPER_KeyButtons)
			if (SameText(key.name, kDefaultOrder[i]))
				keys[i].sym = key.sym;
	}
	return keys;
}();

namespace {

// Decides what a bind's index means: an SDL symbol when false, a scan index when true. Binds keep
// the index they were made with, so the mode must be settled before any are created.
bool scan_code_mode = false;
// The reverse of MAPPER_ScanToSym, filled only in scan code mode and all zero otherwise.
uint8_t sym_to_scan[MAPPER_KeyIndexes];
MapperHostKind host_kind = MAPPER_HostOther;

// X keycode - 8 (the Linux input code under evdev rules) to scan index.
constexpr std::array<uint8_t, 256> BuildX11Table()
{
	std::array<uint8_t, 256> table{};
	// Up to 88 (0x58, F12) the input code and the scan index are the same number.
	for (int code = 1; code <= 88; ++code)
		table[size_t(code)] = uint8_t(code);
	// The extended keys have codes of their own. X keycode 104, for example, becomes code 96 and
	// then 0x9c, the keypad's Enter. Codes in neither group stay 0, meaning no scan index.
	const uint8_t extended[][2] = {
		{96, 0x9c}, {97, 0x9d}, {98, 0xb5}, {99, 0xb7}, {100, 0xb8}, {102, 0xc7},
		{103, 0xc8}, {104, 0xc9}, {105, 0xcb}, {106, 0xcd}, {107, 0xcf}, {108, 0xd0},
		{109, 0xd1}, {110, 0xd2}, {111, 0xd3}, {119, 0xc5},
	};
	for (const auto& pair : extended)
		table[pair[0]] = pair[1];
	return table;
}
constexpr std::array<uint8_t, 256> kX11ToScan = BuildX11Table();

} // namespace

void MAPPER_SetScanCodeMode(bool on)
{
	scan_code_mode = on;
	// Cleared in both directions, so no entry from an earlier call survives a change of mode.
	std::memset(sym_to_scan, 0, sizeof(sym_to_scan));
	if (!on)
		return;
	// Turns the table around: Escape has symbol 27 at scan index 1, so entry 27 receives 1. The
	// range test guards the write, as the symbol serves as the array index.
	for (size_t i = 0; i < MAPPER_ScanToSym.size(); ++i)
		if (MAPPER_ScanToSym[i] >= 0 && MAPPER_ScanToSym[i] < MAPPER_KeyIndexes)
			sym_to_scan[MAPPER_ScanToSym[i]] = uint8_t(i);
}

bool MAPPER_ScanCodeMode() { return scan_code_mode; }

// A symbol outside the table gives 0, and outside scan code mode the result is 0 for all symbols.
uint8_t MAPPER_SymToScan(int sym)
{
	return sym >= 0 && sym < MAPPER_KeyIndexes ? sym_to_scan[sym] : 0;
}

void MAPPER_SetHostKind(MapperHostKind kind) { host_kind = kind; }

// Needs SDL's video to be initialized, because SDL reports no driver name before that and the host
// then counts as other. The answer decides how MAPPER_TranslateKey reads the scancode field.
void MAPPER_DetectHostKind()
{
	char name[32] = "";
	if (SDL_VideoDriverName(name, sizeof(name)) && !std::strcmp(name, "x11"))
		host_kind = MAPPER_HostX11;
	else
		host_kind = MAPPER_HostOther;
}

uint8_t MAPPER_X11KeycodeToScan(uint8_t keycode)
{
	// X keycodes start at 8, so lower values have no entry. The highest, 255, reads entry 247 and
	// stays inside the table.
	return keycode >= 8 ? kX11ToScan[keycode - 8u] : 0;
}

// Gives the index under which a key's binds are listed. Under X11 the scancode field holds an X
// keycode and is converted first; on other hosts it is used as it comes. Pressing Escape under X11
// (keycode 9) gives 27 in symbol mode and 1 in scan code mode. Callers index lists_ with the
// result unchecked, so a new return path must keep within its bounds.
int MAPPER_TranslateKey(const SDL_keysym& key)
{
	unsigned code = key.scancode;
	if (host_kind == MAPPER_HostX11)
		code = MAPPER_X11KeycodeToScan(key.scancode);
	const int sym = int(key.sym);
	if (!scan_code_mode) {
		// The 102nd key reports the backslash symbol on some layouts.
		if (sym == SDLK_BACKSLASH && code == 0x56)
			return SDLK_LESS;
		return sym >= 0 && sym < MAPPER_KeyIndexes ? sym : 0;
	}
	// A key without a usable scancode is looked up by its symbol instead.
	if (code == 0 && sym >= 0 && sym < MAPPER_KeyIndexes)
		code = sym_to_scan[sym];
	return int(code);
}

// Leads from a bind's index back to the symbol, whichever mode is on. In scan code mode 0x01 gives
// 27, and an index past the table gives 0.
int MAPPER_IndexToSym(int index)
{
	if (!scan_code_mode)
		return index;
	return index >= 0 && index < int(MAPPER_ScanToSym.size()) ? MAPPER_ScanToSym[size_t(index)] : 0;
}

void CKeyEvent::SetActive(bool pressed) { KEYBOARD_PressKey(key, pressed); }

// Writes the symbol in both modes, so a mapping file stays valid when the mode changes: left Ctrl
// is "key 306" even if its index is 0x1d.
std::string CKeyBind::ConfigText() const
{
	return "key " + std::to_string(MAPPER_IndexToSym(index));
}

std::string CKeyBind::DisplayText() const
{
	const char* name = SDL_GetKeyName(SDLKey(MAPPER_IndexToSym(index)));
	// A null name must not reach the string, so it is replaced by empty text.
	return std::string("Key ") + (name ? name : "");
}

CBind* CKeyBindGroup::BindFromText(char*& cursor)
{
	// Null tells the caller to try the next group. NextWord moves the caller's cursor, so after a
	// match it stands behind the number, where the flags begin.
	if (strcasecmp(NextWord(cursor), "key"))
		return nullptr;
	// The file holds a symbol, which becomes an index for the current mode: "key 27" gives 27, or
	// 1 in scan code mode. Numbers out of range fall back to index 0. The unsigned comparison
	// below also catches negative numbers, which turn into very large ones.
	const int number = ParseDecimal(NextWord(cursor));
	int index;
	if (scan_code_mode)
		index = unsigned(number) < unsigned(MAPPER_KeyIndexes) ? sym_to_scan[number] : 0;
	else
		index = number >= 0 && number < MAPPER_KeyIndexes ? number : 0;
	return new CKeyBind(&lists_[size_t(index)], index);
}

CBind* CKeyBindGroup::BindFromEvent(const SDL_Event& event)
{
	// Only a press makes a bind, so letting go of a key while the mapper waits for input has no
	// effect.
	if (event.type != SDL_KEYDOWN)
		return nullptr;
	const int index = MAPPER_TranslateKey(event.key.keysym);
	return new CKeyBind(&lists_[size_t(index)], index);
}

// Press and release must translate to the same index, or the release would reach another list and
// leave the pressed binds active. The mode and host kind therefore must not change while a key is
// down. The result is false even when binds were pressed or released.
bool CKeyBindGroup::TakeEvent(const SDL_Event& event)
{
	if (event.type == SDL_KEYDOWN)
		MAPPER_PressBinds(lists_[size_t(MAPPER_TranslateKey(event.key.keysym))]);
	else if (event.type == SDL_KEYUP)
		MAPPER_ReleaseBinds(lists_[size_t(MAPPER_TranslateKey(event.key.keysym))]);
	return false;
}

// The lists end with the group, but the binds are not deleted here. One that lives longer would
// otherwise keep a pointer into freed memory.
CKeyBindGroup::~CKeyBindGroup()
{
	// Binds still in a list no longer have one.
	for (CBindList& list : lists_)
		for (CBind* bind : list)
			bind->list = nullptr;
}

void MAPPER_MakeKeyEvents()
{
	// The longest names, "key_printscreen" and "key_kp_multiply", fill the 16 bytes exactly with
	// their terminator. A longer key name would be cut, and its default bind line would then not
	// find the event.
	char name[16];
	for (const B& key : MAPPER_KeyButtons) {
		std::snprintf(name, sizeof(name), "key_%s", key.name);
		new CKeyEvent(name, key.key);
	}
	// The modifiers have to follow the keys, because MAPPER_BuildLayout expects these three events
	// at the very end of the list.
	for (int n = 1; n <= 3; ++n) {
		std::snprintf(name, sizeof(name), "mod_%d", n);
		new CModEvent(name, n);
	}
}

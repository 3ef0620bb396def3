// Host key translation in both modes, the key tables and the keyboard group's bind texts.
#include "mapper_fixture.h"

#include <cstring>

namespace {
// Builds a key from the two fields that the translation cases vary; the rest stays zero.
SDL_keysym Key(int code, int sym)
{
	SDL_keysym key{};
	key.scancode = Uint8(code);
	key.sym = SDLKey(sym);
	return key;
}
} // namespace

TEST(MapperKeys, Tables)
{
	// The table is indexed by scan code and yields the SDL symbol. Extended keys have 0x80 added:
	// keypad Enter, 0x1c after the prefix, sits at 0x9c.
	EXPECT_EQ(MAPPER_ScanToSym[0x1e], 97);
	EXPECT_EQ(MAPPER_ScanToSym[0x9c], 271);
	EXPECT_EQ(MAPPER_ScanToSym[0xd3], 127);
	int filled = 0;
	for (int32_t sym : MAPPER_ScanToSym)
		filled += sym != 0;
	EXPECT_EQ(filled, 102);
	for (size_t i = 0; i < MAPPER_KeyButtons.size(); ++i)
		EXPECT_EQ(int(MAPPER_KeyButtons[i].key) != 0, true);
	for (const MAPPER_DefaultKey& key : MAPPER_DefaultKeys)
		EXPECT_NE(key.sym, 0) << key.name;
	MAPPER_SetScanCodeMode(true);
	EXPECT_EQ(MAPPER_SymToScan(97), 0x1e);
	// Symbol 0 has a scan code of its own, 0xce, while 311, which is in no table entry, gives 0.
	EXPECT_EQ(MAPPER_SymToScan(0), 0xce);
	EXPECT_EQ(MAPPER_SymToScan(311), 0);
	// The mode is global and would carry over into the next test.
	MAPPER_SetScanCodeMode(false);
}

TEST(MapperKeys, Translate)
{
	// The index is a scan code in scan mode and a symbol otherwise. On X11, code 38 less 8 is 30,
	// or 0x1e. Code 104 less 8 is 96, not 0x9c, so extended keys need more than the subtraction.
	struct Case {
		bool scan;
		MapperHostKind host;
		int code, sym, index;
	} cases[] = {
		{true, MAPPER_HostOther, 0x9c, 271, 0x9c},
		{true, MAPPER_HostOther, 0, 97, 0x1e},
		{true, MAPPER_HostOther, 0x56, 92, 0x56},
		{false, MAPPER_HostOther, 0x56, 92, 60},   // the 102nd key as backslash
		{false, MAPPER_HostOther, 0x2b, 92, 92},
		{false, MAPPER_HostX11, 94, 92, 60},
		{false, MAPPER_HostX11, 38, 97, 97},
		// X keycodes (evdev): Linux input code + 8.
		{true, MAPPER_HostX11, 38, 97, 0x1e},
		{true, MAPPER_HostX11, 9, 27, 0x01},
		{true, MAPPER_HostX11, 94, 60, 0x56},
		{true, MAPPER_HostX11, 104, 271, 0x9c},
		{true, MAPPER_HostX11, 105, 305, 0x9d},
		{true, MAPPER_HostX11, 106, 267, 0xb5},
		{true, MAPPER_HostX11, 107, 316, 0xb7},
		{true, MAPPER_HostX11, 108, 307, 0xb8},
		{true, MAPPER_HostX11, 110, 278, 0xc7},
		{true, MAPPER_HostX11, 111, 273, 0xc8},
		{true, MAPPER_HostX11, 119, 127, 0xd3},
		{true, MAPPER_HostX11, 127, 19, 0xc5},
		{true, MAPPER_HostX11, 133, 311, 0},      // left Super: no table key
		{true, MAPPER_HostX11, 0, 97, 0x1e},      // no code: the symbol decides
	};
	for (const Case& c : cases) {
		MAPPER_SetScanCodeMode(c.scan);
		MAPPER_SetHostKind(c.host);
		EXPECT_EQ(MAPPER_TranslateKey(Key(c.code, c.sym)), c.index)
			<< "scan " << c.scan << " host " << c.host << " code " << c.code;
	}
	MapperFreshWorld();
}

TEST(MapperKeys, BindTexts)
{
	struct Case {
		bool scan;
		const char* text;
		bool taken;
		int index;
		const char* written;
	} cases[] = {
		{false, "key 97", true, 97, "key 97"},
		{true, "key 97", true, 0x1e, "key 97"},
		{true, "KEY 97", true, 0x1e, "key 97"},
		{true, "key 400", true, 0, "key 0"},
		{false, "key 400", true, 0, "key 0"},
		{false, "key -5", true, 0, "key 0"},
		{false, "key", true, 0, "key 0"},
		{false, "keyboard 97", false, 0, ""},
		{false, "stick_0 axis 0 1", false, 0, ""},
	};
	for (const Case& c : cases) {
		MapperFreshWorld();
		// Has to follow MapperFreshWorld, which switches scan codes off.
		MAPPER_SetScanCodeMode(c.scan);
		CKeyBindGroup group;
		// The group is a local variable, so the global list must not keep its address for the next
		// MapperFreshWorld to find.
		MAPPER_BindGroups.clear();
		char text[32];
		// BindFromText works through a non-const cursor, so it gets a writable copy of the
		// literal.
		std::strcpy(text, c.text);
		char* cursor = text;
		CBind* bind = group.BindFromText(cursor);
		// Null means that the text is not for this group. "keyboard 97" shows that the prefix must
		// match as a whole word, while a bad number is still taken, as key 0.
		ASSERT_EQ(bind != nullptr, c.taken) << c.text;
		if (!bind)
			continue;
		EXPECT_EQ(static_cast<CKeyBind*>(bind)->index, c.index) << c.text;
		EXPECT_EQ(bind->ConfigText(), c.written) << c.text;
		// The bind was never attached to an event, so the test owns it.
		delete bind;
	}
	MapperFreshWorld();
}

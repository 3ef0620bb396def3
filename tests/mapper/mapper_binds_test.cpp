// The bind model: the modifier rule, hold, several binds on one event, releasing all, names,
// and binds deleted or released by a handler inside its own press.
#include "mapper_fixture.h"

#include <vector>

namespace {

// One row: binds of one host input, each to event 0 or 1, then a script of steps.
struct BindSpec {
	int event;
	uint32_t mask;
	uint32_t flags;
	int input; // 0 or 1: which host input list
};

// Steps: 'P'/'R' press/release input 0, 'p'/'r' input 1, 'A' MAPPER_ReleaseAll, a digit sets
// the modifier mask to that value.
struct Row {
	const char* what;
	std::vector<BindSpec> binds;
	const char* script;
	const char* expect0; // SetActive calls of event 0
	const char* expect1; // of event 1
};

void RunRow(const Row& row)
{
	MapperFreshWorld();
	auto* e0 = new RecordingEvent("ev0");
	auto* e1 = new RecordingEvent("ev1");
	CBindList lists[2];
	for (const BindSpec& spec : row.binds) {
		auto* bind = new TestBind(&lists[spec.input], spec.mask, spec.flags);
		(spec.event ? static_cast<CEvent*>(e1) : e0)->AddBind(bind);
	}
	for (const char* s = row.script; *s; ++s) {
		switch (*s) {
		case 'P': MAPPER_PressBinds(lists[0]); break;
		case 'R': MAPPER_ReleaseBinds(lists[0]); break;
		case 'p': MAPPER_PressBinds(lists[1]); break;
		case 'r': MAPPER_ReleaseBinds(lists[1]); break;
		case 'A': MAPPER_ReleaseAll(); break;
		default: MAPPER_ModifierMask = uint32_t(*s - '0'); break;
		}
	}
	EXPECT_EQ(e0->calls, row.expect0) << row.what;
	EXPECT_EQ(e1->calls, row.expect1) << row.what;
	for (CEvent* event : MAPPER_Events)
		for (CBind* bind : event->binds)
			bind->list = nullptr; // the lists are this function's
	MapperFreshWorld();
}

} // namespace

TEST(MapperBinds, Table)
{
	const std::vector<Row> rows = {
		{"plain bind fires without modifiers", {{0, 0, 0, 0}, {1, 1, 0, 0}}, "0PR", "+-", ""},
		{"mod1 bind wins with modifier 1", {{0, 0, 0, 0}, {1, 1, 0, 0}}, "1PR", "", "+-"},
		{"two binds with one mask both fire", {{0, 0, 0, 0}, {1, 0, 0, 0}}, "PR", "+-", "+-"},
		{"mod1+mod2 needs both: mod1 bind with only mod1", {{0, 3, 0, 0}, {1, 1, 0, 0}}, "1PR", "", "+-"},
		{"mod1+mod2 needs both: plain when no mod1 bind", {{0, 3, 0, 0}, {1, 0, 0, 0}}, "1PR", "", "+-"},
		{"mod1+mod2 fires with both", {{0, 3, 0, 0}, {1, 1, 0, 0}}, "3PR", "+-", ""},
		{"mod3 beats mod1+mod2", {{0, 3, 0, 0}, {1, 4, 0, 0}}, "7PR", "", "+-"},
		{"release ignores modifiers (Ctrl+F1, Ctrl up, F1 up)", {{0, 1, 0, 0}}, "1P0R", "+-", ""},
		{"hold: on from first press to second release", {{0, 0, BFLG_Hold, 0}}, "PRP", "+", ""},
		{"hold: full cycle", {{0, 0, BFLG_Hold, 0}}, "PRPR", "+-", ""},
		{"two keys on one event", {{0, 0, 0, 0}, {0, 0, 0, 1}}, "PpRr", "+-", ""},
		{"two keys on one event: one release keeps it", {{0, 0, 0, 0}, {0, 0, 0, 1}}, "PpR", "+", ""},
		{"release all ends a held plain key", {{0, 0, 0, 0}}, "PA", "+-", ""},
		{"release all keeps a holding hold bind", {{0, 0, BFLG_Hold, 0}}, "PRA", "+", ""},
		{"release all puts a first-pressed hold bind into its hold", {{0, 0, BFLG_Hold, 0}}, "PAPR", "+-", ""},
		{"release of an idle input changes nothing", {{0, 0, 0, 0}}, "R", "", ""},
	};
	for (const Row& row : rows)
		RunRow(row);
}

TEST(MapperBinds, ModifierEventsAndNames)
{
	MapperFreshWorld();
	CModEvent mod1("mod_1", 1);
	MAPPER_Events.pop_back(); // a stack object: not for the reset
	CBindList ctrl_l, ctrl_r;
	auto* a = new TestBind(&ctrl_l, 0, 0);
	auto* b = new TestBind(&ctrl_r, 0, 0);
	mod1.AddBind(a);
	mod1.AddBind(b);
	MAPPER_PressBinds(ctrl_l);
	MAPPER_PressBinds(ctrl_r);
	MAPPER_ReleaseBinds(ctrl_l);
	EXPECT_EQ(MAPPER_ModifierMask, 1u);
	MAPPER_ReleaseBinds(ctrl_r);
	EXPECT_EQ(MAPPER_ModifierMask, 0u);
	delete a;
	delete b;
	mod1.binds.clear();

	RecordingEvent* longer = new RecordingEvent("hand_0123456789abc");
	EXPECT_STREQ(longer->Name(), "hand_0123456789");
	EXPECT_EQ(MAPPER_FindEvent("HAND_0123456789"), longer);
	MapperFreshWorld();
}

namespace {
RecordingEvent* screen_event = nullptr;
CBindList* walked = nullptr;
int presses = 0;

// A handler with a nested loop that releases everything, as the mapper screen does.
void OpensScreen() { ++presses; MAPPER_ReleaseAll(); }
// A handler that deletes every bind of the list being walked, its own included.
void DeletesBinds()
{
	const CBindList copy = *walked;
	for (CBind* bind : copy)
		MAPPER_DeleteBind(bind);
}
} // namespace

TEST(MapperBinds, HandlerReleasingAllInsideItsPressFiresAgain)
{
	MapperFreshWorld();
	screen_event = new RecordingEvent("hand_mapper");
	screen_event->on_press = OpensScreen;
	CBindList f1;
	CBind* bind = new TestBind(&f1, 0, 0);
	screen_event->AddBind(bind);
	presses = 0;
	MAPPER_PressBinds(f1);
	EXPECT_EQ(screen_event->ActiveCount(), 0);
	EXPECT_FALSE(bind->active);
	EXPECT_EQ(screen_event->calls, "+-");
	MAPPER_ReleaseBinds(f1); // the key-up the loop ate arrives late: nothing
	MAPPER_PressBinds(f1);
	EXPECT_EQ(presses, 2);
	EXPECT_EQ(screen_event->calls, "+-+-");
	bind->list = nullptr;
	MapperFreshWorld();
}

TEST(MapperBinds, HandlerDeletingBindsOfTheWalkedList)
{
	MapperFreshWorld();
	auto* deleter = new RecordingEvent("hand_del");
	deleter->on_press = DeletesBinds;
	auto* other = new RecordingEvent("other");
	CBindList key;
	walked = &key;
	deleter->AddBind(new TestBind(&key, 0, 0));
	other->AddBind(new TestBind(&key, 0, 0));
	other->AddBind(new TestBind(&key, 0, BFLG_Hold));
	MAPPER_PressBinds(key);
	EXPECT_TRUE(key.empty());
	EXPECT_TRUE(deleter->binds.empty());
	EXPECT_TRUE(other->binds.empty());
	EXPECT_EQ(deleter->calls, "+-");
	EXPECT_EQ(other->calls, "");
	MAPPER_ReleaseBinds(key);

	// Deleting a holding bind lowers its event.
	CBindList shift;
	CBind* hold = new TestBind(&shift, 0, BFLG_Hold);
	other->AddBind(hold);
	MAPPER_PressBinds(shift);
	MAPPER_ReleaseBinds(shift);
	EXPECT_EQ(other->calls, "+");
	MAPPER_DeleteBind(hold);
	EXPECT_EQ(other->calls, "+-");
	EXPECT_TRUE(shift.empty());
	MapperFreshWorld();
}

TEST(MapperBinds, FlagsReadAndWritten)
{
	MapperFreshWorld();
	CBindList list;
	TestBind bind(&list, 0, 0);
	char text[] = "HOLD mod2 junk Mod1";
	bind.ParseFlags(text);
	EXPECT_EQ(bind.FlagsText(), " mod1 mod2 hold");
}

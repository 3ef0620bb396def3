// Events, binds and the press and release paths. Nothing on these paths allocates, except a
// snapshot of an unusually long input list.
#include "mapper/mapper_binds.h"

#include "frame/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

// Turns host presses and releases into event activity. MAPPER_PressBinds picks the binds whose
// modifiers fit, CBind::Engage raises their event, and CEvent counts its holders so that SetActive
// runs at the first press and the last release. A handler may delete binds or release everything
// in mid-walk; walks therefore use a Snapshot, and MAPPER_DispatchScope puts off the frees until
// the outermost scope ends.
uint32_t MAPPER_ModifierMask = 0;
std::vector<CEvent*>& MAPPER_Events = *new std::vector<CEvent*>;
std::vector<CHandlerEvent*>& MAPPER_HandlerEvents = *new std::vector<CHandlerEvent*>;
std::vector<CBindGroup*>& MAPPER_BindGroups = *new std::vector<CBindGroup*>;

namespace {

uint32_t release_count = 0;
int dispatch_depth = 0;
std::vector<CBind*> deferred_frees;

// A copy of a bind list, so that a handler may delete binds of the list being walked.
class Snapshot {
public:
	explicit Snapshot(const CBindList& list) : size_(list.size())
	{
		// Up to 32 binds fit in the object itself. data_ may then point into this very object, so
		// a Snapshot must not be copied or moved.
		if (size_ > kInline) {
			heap_.assign(list.begin(), list.end());
			data_ = heap_.data();
		} else {
			std::copy(list.begin(), list.end(), inline_);
			data_ = inline_;
		}
	}
	size_t size() const { return size_; }
	CBind* operator[](size_t i) const { return data_[i]; }

private:
	static constexpr size_t kInline = 32;
	CBind* inline_[kInline];
	std::vector<CBind*> heap_;
	CBind** data_;
	size_t size_;
};

void Erase(CBindList& list, CBind* bind)
{
	const auto it = std::find(list.begin(), list.end(), bind);
	if (it != list.end())
		list.erase(it);
}

} // namespace

CEvent::CEvent(const char* name)
{
	// Cut to 15 characters; a longer name would not be found again by MAPPER_FindEvent.
	std::snprintf(name_, sizeof(name_), "%s", name);
	MAPPER_Events.push_back(this);
}

void CEvent::Raise()
{
	// The count rises after SetActive, so it is still 0 while a first press's handler runs.
	if (count_ == 0)
		SetActive(true);
	++count_;
}

void CEvent::Lower()
{
	if (count_ <= 0)
		return;
	if (--count_ == 0)
		SetActive(false);
}

void CEvent::AddBind(CBind* bind)
{
	binds.push_back(bind);
	bind->event = this;
}

void CEvent::ReleaseAllBinds()
{
	MAPPER_DispatchScope scope;
	const Snapshot snap(binds);
	for (size_t i = 0; i < snap.size(); ++i)
		if (!snap[i]->deleted)
			snap[i]->Disengage();
}

void CModEvent::SetActive(bool pressed)
{
	// Numbers 1, 2, 3 give the bits 1, 2, 4, the same ones ParseFlags stores in mods.
	const uint32_t bit = 1u << (number - 1);
	if (pressed)
		MAPPER_ModifierMask |= bit;
	else
		MAPPER_ModifierMask &= ~bit;
}

CHandlerEvent::CHandlerEvent(const char* name, MAPPER_Handler handler, MapperKeyId key,
                             unsigned mods, const char* button_text)
	: CEvent(name), default_key(key), default_mods(mods), handler(handler), button_text(button_text)
{
	MAPPER_HandlerEvents.push_back(this);
}

namespace {
int HotKeySymbol(MapperKeyId key)
{
	if (key >= 0 && key <= 11)
		return 282 + key;
	switch (key) {
	case MK_ENTER: return 13;
	case MK_KPMINUS: return 269;
	case MK_SCROLLLOCK: return 302;
	case MK_PRINTSCREEN: return 316;
	case MK_PAUSE: return 19;
	default: return 0;
	}
}
} // namespace

// An event hand_fullscr with MK_ENTER and default_mods 2 gives: hand_fullscr "key 13 mod2".
std::string CHandlerEvent::DefaultBindLine() const
{
	char line[80];
	std::snprintf(line, sizeof(line), "%s \"key %d%s%s%s\"", Name(), HotKeySymbol(default_key),
	              (default_mods & 1) ? " mod1" : "", (default_mods & 2) ? " mod2" : "",
	              (default_mods & 4) ? " mod3" : "");
	return line;
}

CBind::CBind(CBindList* list) : list(list) { list->push_back(this); }

// Leaves event->binds alone; MAPPER_DeleteBind clears that list itself and has already nulled
// list.
CBind::~CBind()
{
	if (list)
		Erase(*list, this);
}

void CBind::Engage()
{
	if (active)
		return;
	// The event is still raised from the first press, so raising it again would count this bind
	// twice.
	if (holding) {
		active = true;
		return;
	}
	const uint32_t releases = release_count;
	event->Raise();
	// The handler ran a loop that released everything (and ate the key-up), or deleted
	// this bind: the press is over already.
	if (release_count != releases || deleted) {
		// The bind was not yet active during Raise, so neither Disengage nor MAPPER_DeleteBind
		// lowered the event for it; this takes the count back.
		event->Lower();
		return;
	}
	active = true;
}

void CBind::Disengage()
{
	if (!active)
		return;
	active = false;
	// A hold bind works as a latch: the first release only sets holding and keeps the event
	// raised, the second one clears it and lowers the event.
	if (flags & BFLG_Hold) {
		if (!holding) {
			holding = true;
			return;
		}
		holding = false;
	}
	event->Lower();
}

void CBind::ParseFlags(char* cursor)
{
	for (;;) {
		const char* word = NextWord(cursor);
		if (!*word)
			return;
		// Unknown words are skipped, and flags add to those already set.
		if (!strcasecmp(word, "mod1"))
			mods |= 1;
		else if (!strcasecmp(word, "mod2"))
			mods |= 2;
		else if (!strcasecmp(word, "mod3"))
			mods |= 4;
		else if (!strcasecmp(word, "hold"))
			flags |= BFLG_Hold;
	}
}

std::string CBind::FlagsText() const
{
	std::string text;
	if (mods & 1)
		text += " mod1";
	if (mods & 2)
		text += " mod2";
	if (mods & 4)
		text += " mod3";
	if (flags & BFLG_Hold)
		text += " hold";
	return text;
}

CBindGroup::CBindGroup() { MAPPER_BindGroups.push_back(this); }

MAPPER_DispatchScope::MAPPER_DispatchScope() { ++dispatch_depth; }

MAPPER_DispatchScope::~MAPPER_DispatchScope()
{
	if (--dispatch_depth > 0)
		return;
	// Frees may not start a new dispatch, but take the list first all the same.
	std::vector<CBind*> frees;
	frees.swap(deferred_frees);
	for (CBind* bind : frees)
		delete bind;
}

void MAPPER_PressBinds(CBindList& list)
{
	MAPPER_DispatchScope scope;
	const Snapshot snap(list);
	// The highest fitting mods value wins, and only binds with exactly that value fire. With mask
	// 3 and binds of mods 0, 1, 3 and 4, the 4 does not fit and 3 is chosen. This is settled
	// before the first Engage, which may itself change the mask.
	uint32_t best = 0;
	for (size_t i = 0; i < snap.size(); ++i) {
		const uint32_t m = snap[i]->mods;
		if ((m & MAPPER_ModifierMask) == m && m > best)
			best = m;
	}
	for (size_t i = 0; i < snap.size(); ++i)
		if (!snap[i]->deleted && snap[i]->mods == best)
			snap[i]->Engage();
}

// Modifiers are not looked at, because they may have changed since the press; Disengage ignores
// binds that are not active.
void MAPPER_ReleaseBinds(CBindList& list)
{
	MAPPER_DispatchScope scope;
	const Snapshot snap(list);
	for (size_t i = 0; i < snap.size(); ++i)
		if (!snap[i]->deleted)
			snap[i]->Disengage();
}

void MAPPER_ReleaseAll()
{
	// Counted first, so that a press still inside its handler sees the change when it returns to
	// Engage.
	++release_count;
	MAPPER_DispatchScope scope;
	// Handlers do not make events, but walk by index all the same.
	for (size_t i = 0; i < MAPPER_Events.size(); ++i)
		MAPPER_Events[i]->ReleaseAllBinds();
}

uint32_t MAPPER_ReleaseCount() { return release_count; }

void MAPPER_DeleteBind(CBind* bind)
{
	if (!bind || bind->deleted)
		return;
	// Noted before the flags are cleared. A hold bind pressed a second time is both active and
	// holding but raised its event once, so one Lower is right.
	const bool counted = bind->active || bind->holding;
	bind->active = bind->holding = false;
	bind->deleted = true;
	if (bind->list) {
		Erase(*bind->list, bind);
		bind->list = nullptr;
	}
	if (bind->event)
		Erase(bind->event->binds, bind);
	// Runs after the bind has left both lists, since lowering may call a handler.
	if (counted && bind->event)
		bind->event->Lower();
	if (dispatch_depth > 0)
		deferred_frees.push_back(bind);
	else
		delete bind;
}

CEvent* MAPPER_FindEvent(const char* name)
{
	for (CEvent* event : MAPPER_Events)
		if (!strcasecmp(event->Name(), name))
			return event;
	return nullptr;
}

void MAPPER_ResetModel()
{
	// Binds go before groups, because the CBind destructor still reaches into the input list its
	// group owns.
	for (CEvent* event : MAPPER_Events) {
		for (CBind* bind : event->binds) {
			bind->event = nullptr;
			delete bind;
		}
		event->binds.clear();
	}
	for (CBindGroup* group : MAPPER_BindGroups)
		delete group;
	for (CEvent* event : MAPPER_Events)
		delete event;
	MAPPER_Events.clear();
	MAPPER_HandlerEvents.clear();
	MAPPER_BindGroups.clear();
	MAPPER_ModifierMask = 0;
}

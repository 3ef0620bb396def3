// The mapper's core model: events (emulated keys, the three mapper modifiers, hot keys),
// binds (which host input triggers which event under which modifiers) and bind groups (the
// sources of host input that own the per-input bind lists).
#pragma once

#include "mapper/mapper.h"
#include "platform/keyboard.h"

#include <cstdint>
#include <string>
#include <vector>

class CBind;
using CBindList = std::vector<CBind*>;

class CEvent {
public:
	explicit CEvent(const char* name);
	virtual ~CEvent() = default;
	// Called when the activity count goes from 0 to 1 (true) and from 1 to 0 (false).
	virtual void SetActive(bool pressed) = 0;

	void Raise();
	void Lower();
	void AddBind(CBind* bind);
	void ReleaseAllBinds();
	const char* Name() const { return name_; }
	int32_t ActiveCount() const { return count_; }

	CBindList binds;

private:
	int32_t count_ = 0;
	char name_[16];
};

class CKeyEvent : public CEvent {
public:
	CKeyEvent(const char* name, KeyCode key) : CEvent(name), key(key) {}
	void SetActive(bool pressed) override;
	KeyCode key;
};

class CModEvent : public CEvent {
public:
	CModEvent(const char* name, int number) : CEvent(name), number(number) {}
	void SetActive(bool pressed) override;
	int number; // 1 to 3
};

class CHandlerEvent : public CEvent {
public:
	CHandlerEvent(const char* name, MAPPER_Handler handler, MapperKeyId key, unsigned mods,
	              const char* button_text);
	void SetActive(bool pressed) override { handler(pressed); }
	// The event's default line of the mapping file.
	std::string DefaultBindLine() const;

	MapperKeyId default_key;
	unsigned default_mods;
	MAPPER_Handler handler;
	const char* button_text;
	// Registered after the set-up: no button and no default bind.
	bool late = false;
};

constexpr uint32_t BFLG_Hold = 1;

class CBind {
public:
	explicit CBind(CBindList* list);
	virtual ~CBind();
	// The bind as the mapping file writes it, without its flag words.
	virtual std::string ConfigText() const = 0;
	// The bind as the mapper screen shows it.
	virtual std::string DisplayText() const = 0;

	void Engage();
	void Disengage();
	void ParseFlags(char* cursor);
	// " mod1", " mod2", " mod3", " hold" as they apply.
	std::string FlagsText() const;

	uint32_t mods = 0;
	uint32_t flags = 0;
	CEvent* event = nullptr;
	CBindList* list;
	bool active = false;
	bool holding = false;
	// Set by MAPPER_DeleteBind; the object lives on until the outermost dispatch returns.
	bool deleted = false;
};

union SDL_Event;

class CBindGroup {
public:
	CBindGroup();
	// A bind from one bind text of the mapping file (cursor after it on success), or none.
	virtual CBind* BindFromText(char*& cursor) = 0;
	// A bind from a host input event (the mapper screen's Add), or none.
	virtual CBind* BindFromEvent(const SDL_Event& event) = 0;
	// Acts on a host event; true when it was taken.
	virtual bool TakeEvent(const SDL_Event& event) = 0;
	virtual const char* TextPrefix() const = 0;
	virtual std::string ShownName() const = 0;
	virtual ~CBindGroup() = default;
};

extern uint32_t MAPPER_ModifierMask;
// The lists live until the program ends (never destroyed, so what they hold stays reachable).
extern std::vector<CEvent*>& MAPPER_Events;
extern std::vector<CHandlerEvent*>& MAPPER_HandlerEvents;
extern std::vector<CBindGroup*>& MAPPER_BindGroups;

// A host input was pressed / released.
void MAPPER_PressBinds(CBindList& list);
void MAPPER_ReleaseBinds(CBindList& list);
// Releases the bind (lowering its event when it holds it), takes it out of both its lists
// and frees it, or defers the freeing until the outermost dispatch returns.
void MAPPER_DeleteBind(CBind* bind);
// Counts the calls of MAPPER_ReleaseAll: a press whose handler released everything (a nested
// loop that ate the key-up) leaves its bind idle.
uint32_t MAPPER_ReleaseCount();

// Marks a dispatch (or press, release) in progress: binds deleted meanwhile are freed when
// the outermost one ends.
class MAPPER_DispatchScope {
public:
	MAPPER_DispatchScope();
	~MAPPER_DispatchScope();
	MAPPER_DispatchScope(const MAPPER_DispatchScope&) = delete;
	MAPPER_DispatchScope& operator=(const MAPPER_DispatchScope&) = delete;
};

// Registrations from now on come after the set-up (no button, no default bind).
void MAPPER_SetPrepared(bool done);
// Forgets the registration list (tests).
void MAPPER_ForgetRegistrations();

// The event of that name (letter case ignored), or none.
CEvent* MAPPER_FindEvent(const char* name);
// Frees every event, bind and group and clears the modifiers (tests; the program keeps
// them for its whole run).
void MAPPER_ResetModel();

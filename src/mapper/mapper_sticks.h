// The joystick bind groups: host sticks polled into the emulated game port, and the joystick
// binds of the mapping file (read, written and shown; the poll drives the emulated sticks).
#pragma once

#include "mapper/mapper_binds.h"

#include <SDL.h>

// SDL's joystick calls, replaceable so that tests can install a fake stick.
struct MAPPER_JoystickApi {
	int (*count)();
	SDL_Joystick* (*open)(int index);
	const char* (*name)(int index);
	int (*axes)(SDL_Joystick*);
	int (*buttons)(SDL_Joystick*);
	int (*hats)(SDL_Joystick*);
	Sint16 (*axis)(SDL_Joystick*, int);
	Uint8 (*button)(SDL_Joystick*, int);
	Uint8 (*hat)(SDL_Joystick*, int);
	void (*close)(SDL_Joystick*);
	int (*event_state)(int state);
};
extern MAPPER_JoystickApi MAPPER_Joystick;
// SDL's own calls.
MAPPER_JoystickApi MAPPER_SdlJoystickApi();

class CStickBindGroup : public CBindGroup {
public:
	explicit CStickBindGroup(int host_stick);
	CBind* BindFromText(char*& cursor) override;
	CBind* BindFromEvent(const SDL_Event& event) override;
	bool TakeEvent(const SDL_Event&) override { return false; }
	const char* TextPrefix() const override { return config_name_; }
	std::string ShownName() const override { return shown_name_; }
	~CStickBindGroup() override;
	virtual void Poll();

	int Axes() const { return axes_; }
	int Buttons() const { return buttons_; }

protected:
	// Host buttons folded onto the emulated button count.
	void FoldButtons(bool pressed[16]);
	void WriteButton(unsigned stick, unsigned button, int index, bool pressed);
	void WriteFourButtons();
	float Axis(int axis) const;

	std::vector<CBindList> pos_, neg_, button_lists_;
	int host_stick_;
	int emulated_stick_ = 0;
	int axes_ = 0, buttons_ = 0, hats_ = 0;
	int emulated_buttons_ = 2;
	SDL_Joystick* stick_ = nullptr;
	char config_name_[16];
	std::string shown_name_;
	uint32_t autofire_[16] = {};
};

class C4AxisBindGroup : public CStickBindGroup {
public:
	explicit C4AxisBindGroup(int host_stick);
	void Poll() override;
};

class CFCSBindGroup : public CStickBindGroup {
public:
	explicit CFCSBindGroup(int host_stick);
	void Poll() override;
	static void HatToAxis(uint8_t hat);

private:
	uint8_t last_hat_ = 0;
};

class CCHBindGroup : public CStickBindGroup {
public:
	explicit CCHBindGroup(int host_stick);
	void Poll() override;
};

class CJAxisBind : public CBind {
public:
	CJAxisBind(CBindList* list, const CStickBindGroup* group, int axis, bool positive)
		: CBind(list), group(group), axis(axis), positive(positive) {}
	std::string ConfigText() const override;
	std::string DisplayText() const override;
	const CStickBindGroup* group;
	int axis;
	bool positive;
};

class CJButtonBind : public CBind {
public:
	CJButtonBind(CBindList* list, const CStickBindGroup* group, int button)
		: CBind(list), group(group), button(button) {}
	std::string ConfigText() const override;
	std::string DisplayText() const override;
	const CStickBindGroup* group;
	int button;
};

// The stick groups in creation order (at most two are made).
extern std::vector<CStickBindGroup*>& MAPPER_StickGroups;
// Makes the stick groups for the joystick type and the host sticks.
void MAPPER_MakeStickGroups();

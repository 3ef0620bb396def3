// A fresh mapper world per test: the model emptied, scan-code mode and the host kind reset.
#pragma once

#include "mapper/mapper_binds.h"
#include "mapper/mapper_keys.h"
#include "mapper/mapper_sticks.h"

#include <gtest/gtest.h>
#include <string>

// An event that records its SetActive calls ("+" and "-").
class RecordingEvent : public CEvent {
public:
	explicit RecordingEvent(const char* name) : CEvent(name) {}
	void SetActive(bool pressed) override
	{
		calls += pressed ? '+' : '-';
		if (on_press && pressed)
			on_press();
	}
	std::string calls;
	void (*on_press)() = nullptr;
};

// A bind on an input list of the test.
class TestBind : public CBind {
public:
	TestBind(CBindList* list, uint32_t mask, uint32_t flag) : CBind(list)
	{
		mods = mask;
		flags = flag;
	}
	std::string ConfigText() const override { return "test"; }
	std::string DisplayText() const override { return "Test"; }
};

inline void MapperFreshWorld()
{
	MAPPER_ResetModel();
	MAPPER_StickGroups.clear();
	MAPPER_SetScanCodeMode(false);
	MAPPER_SetHostKind(MAPPER_HostOther);
}

// The CPU module: created from the cpu section, it resets the processor once per process and
// applies the core and cycle settings (again after every run-time change of the section).
#pragma once

#include <cstdint>
#include <string>

#include "frame/module.h"

class Section;

class CPU : public Module_base {
public:
	explicit CPU(Section* configuration);
	// Reads core, cycles, cycleup and cycledown; returns true.
	bool ApplyConfig(Section* changed) override;
};

// Init function of the cpu section (re-runnable): creates the module and registers
// CPU_Destroy as a re-runnable destroy function.
void CPU_SectionInit(Section* section);
// Destroy function: deletes the module. The processor state stays.
void CPU_Destroy(Section* section);

// The settings step of ApplyConfig on values already read: core and cycles are words as
// the user wrote them, the steps as numbers.
void CPU_ApplySettings(const std::string& core, const std::string& cycles, int32_t cycleup,
                       int32_t cycledown);


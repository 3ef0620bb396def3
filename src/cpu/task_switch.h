// The task register, ring stacks from the TSS, the hardware task switch of 32-bit tasks and
// the I/O permission bitmap.
#pragma once

#include <cstdint>

#include "cpu/cpu_state.h"

// Kinds of task switch: what the switch does with busy bits, the back link and NT.
enum TaskSwitchType : uint32_t {
	TASK_SWITCH_JMP = 0,
	TASK_SWITCH_CALL = 1,  // CALL and interrupts
	TASK_SWITCH_IRET = 2,
};

// Loads a task-register record from a GDT selector (the null selector gives a null record
// counted as 32-bit). True on success: a present 286 or 386 TSS, available or busy.
bool TSS_Load(TaskStateSegment& tss, uint32_t selector);
// Sets or clears the busy bit in the record's copy and writes the copy back to the GDT.
void TSS_MarkBusy(TaskStateSegment& tss, bool busy);
// SS and ESP of privilege level 0-2 from the current TSS.
void TSS_GetStack(uint32_t level, uint32_t& ss, uint32_t& esp);

// The outcome of a task switch. A fault found before the outgoing state is saved belongs to
// the old task (committed false); one found while loading the new task's segments is raised
// in the new task (committed true).
struct TaskSwitchResult {
	bool committed;
	bool faulted;
	uint32_t number;
	uint32_t error;
};
TaskSwitchResult TASK_Switch(uint32_t selector, TaskSwitchType type, uint32_t eip);

// The switch for far JMP, CALL and IRET: any fault is delivered at once. Always true.
bool CPU_TaskSwitch(uint32_t selector, uint32_t type, uint32_t eip);

// The protected-mode part of CPU_CheckIOPermission (virtual-8086 mode included).
bool CPU_ProtectedIOPermission(uint32_t port, uint32_t width);

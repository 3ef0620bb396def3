#include "cpu/task_switch.h"

#include "cpu/cpu.h"
#include "cpu/descriptors.h"
#include "cpu/paging.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t EXC_TS = 10;
constexpr uint32_t EXC_NP = 11;
constexpr uint32_t EXC_SS = 12;
constexpr uint32_t EXC_GP = 13;

// Offsets in a 32-bit TSS.
constexpr uint32_t TSS_BACK_LINK = 0x00;
constexpr uint32_t TSS_CR3 = 0x1C;
constexpr uint32_t TSS_EIP = 0x20;
constexpr uint32_t TSS_EFLAGS = 0x24;
constexpr uint32_t TSS_EAX = 0x28;  // then ECX EDX EBX ESP EBP ESI EDI
constexpr uint32_t TSS_ES = 0x48;   // then CS SS DS FS GS
constexpr uint32_t TSS_LDT = 0x60;
constexpr uint32_t TSS_IOMAP = 0x66;

// The flags a task switch takes from the new task (VM, NT and ID too, but not RF).
constexpr uint32_t TASK_FLAGS_MASK = 0x67FD5 | FLAG_ID;

// Everything the switch reads from the new TSS, read before anything is written.
struct TaskImage {
	uint32_t cr3, eip, eflags;
	uint32_t gpr[8];
	uint32_t seg[6];
	uint32_t ldt;
};

TaskImage ReadImage(uint32_t base) {
	TaskImage image;
	image.cr3 = PAGING_SystemReadDword(base + TSS_CR3);
	image.eip = PAGING_SystemReadDword(base + TSS_EIP);
	image.eflags = PAGING_SystemReadDword(base + TSS_EFLAGS);
	for (uint32_t i = 0; i < 8; i++) image.gpr[i] = PAGING_SystemReadDword(base + TSS_EAX + 4 * i);
	for (uint32_t i = 0; i < 6; i++) image.seg[i] = PAGING_SystemReadWord(base + TSS_ES + 4 * i);
	image.ldt = PAGING_SystemReadWord(base + TSS_LDT);
	return image;
}

void SaveOutgoing(uint32_t base, uint32_t flags, uint32_t eip) {
	PAGING_SystemWriteDword(base + TSS_EFLAGS, flags);
	PAGING_SystemWriteDword(base + TSS_EIP, eip);
	for (uint32_t i = 0; i < 8; i++) PAGING_SystemWriteDword(base + TSS_EAX + 4 * i, CPU_Regs.gpr[i].dword);
	for (uint32_t i = 0; i < 6; i++) PAGING_SystemWriteDword(base + TSS_ES + 4 * i, SegValue(i));
}

TaskSwitchResult Refused(uint32_t number, uint32_t selector) {
	return {false, true, number, selector & SEL_INDEX_MASK};
}
TaskSwitchResult FaultInNewTask(uint32_t number, uint32_t selector) {
	return {true, true, number, selector & SEL_INDEX_MASK};
}

// The checks that decide whether the new TSS can be switched to; 0 when it can.
uint32_t CheckNewTask(const TaskStateSegment& next, uint32_t selector, TaskSwitchType type,
                      bool loaded) {
	const uint32_t refuse = type == TASK_SWITCH_IRET ? EXC_TS : EXC_GP;
	if (!loaded) {
		// Only the missing present bit of a TSS descriptor gives #NP.
		SegDescriptor desc;
		if (!(selector & 4) && CPU_GetDescriptor(selector, desc) && !desc.Present()) {
			const uint32_t t = desc.Type();
			if (t == 1 || t == 3 || t == 9 || t == 11) return EXC_NP;
		}
		return refuse;
	}
	if (SelectorIsNull(selector)) return refuse;
	const bool busy = (next.descriptor[1] >> 8) & DESC_TSS_BUSY_BIT;
	if (type == TASK_SWITCH_IRET && !busy) return EXC_TS;
	if (type != TASK_SWITCH_IRET && busy) return EXC_GP;
	// 16-bit tasks stay outside the model.
	if (!next.is386) return EXC_GP;
	return 0;
}

// CS of the new protected-mode task; 0 or the exception number.
uint32_t LoadTaskCode(uint32_t selector) {
	SegDescriptor desc;
	if (SelectorIsNull(selector) || !CPU_GetDescriptor(selector, desc) || !desc.IsCode()) return EXC_TS;
	const uint32_t cpl = SelectorRpl(selector);
	if (desc.IsConformingCode() ? desc.Dpl() > cpl : desc.Dpl() != cpl) return EXC_TS;
	if (!desc.Present()) return EXC_NP;
	CPU_LoadCodeSegment(selector, desc);
	return 0;
}

// A data or stack segment of the new task; 0 or the exception number.
uint32_t LoadTaskSegment(uint32_t seg, uint32_t selector) {
	if (!CPU_ProtectedSetSegGeneral(seg, selector)) return 0;
	const uint32_t number = CPU_Sys.exception.number;
	if (number == EXC_NP || number == EXC_SS) return number;
	return EXC_TS;
}

}  // namespace

bool TSS_Load(TaskStateSegment& tss, uint32_t selector) {
	tss.valid = 0;
	selector &= 0xFFFF;
	if (SelectorIsNull(selector)) {
		tss.selector = tss.base = tss.limit = 0;
		tss.descriptor[0] = tss.descriptor[1] = 0;
		tss.is386 = 1;
		return true;
	}
	SegDescriptor desc;
	if ((selector & 4) || !CPU_GetDescriptor(selector, desc)) return false;
	const uint32_t type = desc.Type();
	if (type != 1 && type != 3 && type != 9 && type != 11) return false;
	if (!desc.Present()) return false;
	tss.descriptor[0] = desc.low;
	tss.descriptor[1] = desc.high;
	tss.selector = selector;
	tss.base = desc.Base();
	tss.limit = desc.Limit();
	tss.is386 = (type & 8) ? 1 : 0;
	tss.valid = 1;
	return true;
}

void TSS_MarkBusy(TaskStateSegment& tss, bool busy) {
	if (SelectorIsNull(tss.selector)) return;
	const uint32_t bit = DESC_TSS_BUSY_BIT << 8;
	tss.descriptor[1] = busy ? (tss.descriptor[1] | bit) : (tss.descriptor[1] & ~bit);
	SegDescriptor desc;
	desc.low = tss.descriptor[0];
	desc.high = tss.descriptor[1];
	CPU_SetDescriptor(tss.selector, desc);
}

void TSS_GetStack(uint32_t level, uint32_t& ss, uint32_t& esp) {
	const TaskStateSegment& tss = CPU_TaskRegister;
	if (tss.is386) {
		esp = PAGING_SystemReadDword(tss.base + 8 * level + 4);
		ss = PAGING_SystemReadWord(tss.base + 8 * level + 8);
	} else {
		esp = PAGING_SystemReadWord(tss.base + 4 * level + 2);
		ss = PAGING_SystemReadWord(tss.base + 4 * level + 4);
	}
}

TaskSwitchResult TASK_Switch(uint32_t selector, TaskSwitchType type, uint32_t eip) {
	selector &= 0xFFFF;
	TaskStateSegment next;
	const bool loaded = TSS_Load(next, selector);
	if (const uint32_t number = CheckNewTask(next, selector, type, loaded)) return Refused(number, selector);
	TaskStateSegment& current = CPU_TaskRegister;
	if (!current.is386) return Refused(EXC_GP, selector);
	const TaskImage image = ReadImage(next.base);
	const bool same_task = selector == current.selector;

	// The outgoing task.
	if (type != TASK_SWITCH_CALL) TSS_MarkBusy(current, false);
	uint32_t flags = reg_flags;
	if (type == TASK_SWITCH_IRET) flags &= ~FLAG_NT;
	SaveOutgoing(current.base, flags, eip);

	// The incoming task's busy bit, back link and NT.
	uint32_t new_flags = image.eflags;
	if (type == TASK_SWITCH_CALL) {
		PAGING_SystemWriteDword(next.base + TSS_BACK_LINK, current.selector);
		new_flags |= FLAG_NT;
	}
	const uint32_t old_selector = current.selector;
	current = next;
	TSS_MarkBusy(current, true);  // for IRET it is busy already
	if (same_task) {
		// A switch to the task itself: its registers were just saved and stay as they are.
		reg_eip = eip;
		if (type == TASK_SWITCH_CALL) PAGING_SystemWriteDword(current.base + TSS_BACK_LINK, old_selector);
		return {true, false, 0, 0};
	}
	PAGING_LoadCR3(image.cr3);
	for (uint32_t i = 0; i < 8; i++) CPU_Regs.gpr[i].dword = image.gpr[i];
	reg_eip = image.eip;
	CPU_WriteFlags((reg_flags & ~TASK_FLAGS_MASK) | (new_flags & TASK_FLAGS_MASK), 0xFFFFFFFFu);

	if (reg_flags & FLAG_VM) {
		CPU_SetCPL(3);
		for (uint32_t seg = SEG_ES; seg <= SEG_GS; seg++) SegSetReal(seg, static_cast<uint16_t>(image.seg[seg]));
		CPU_Sys.code32 = 0;
		CPU_SetStackSize(false);
		return {true, false, 0, 0};
	}
	// The new task's segments: the first load that fails stops the loading and faults in the
	// new task.
	if (image.ldt != 0 && !CPU_LoadLDT(image.ldt)) return FaultInNewTask(EXC_TS, image.ldt);
	CPU_SetCPL(image.seg[SEG_CS] & 3);
	if (const uint32_t number = LoadTaskCode(image.seg[SEG_CS])) return FaultInNewTask(number, image.seg[SEG_CS]);
	static const uint32_t kOrder[] = {SEG_ES, SEG_SS, SEG_DS, SEG_FS, SEG_GS};
	for (uint32_t seg : kOrder) {
		if (const uint32_t number = LoadTaskSegment(seg, image.seg[seg]))
			return FaultInNewTask(number, image.seg[seg]);
	}
	return {true, false, 0, 0};
}

bool CPU_TaskSwitch(uint32_t selector, uint32_t type, uint32_t eip) {
	const TaskSwitchResult result = TASK_Switch(selector, static_cast<TaskSwitchType>(type), eip);
	if (result.faulted) CPU_RaiseException(result.number, result.error);
	return true;
}

bool CPU_ProtectedIOPermission(uint32_t port, uint32_t width) {
	const uint32_t iopl = (reg_flags & FLAG_IOPL) >> FLAG_IOPL_SHIFT;
	if (!(reg_flags & FLAG_VM) && iopl >= CPU_Sys.cpl) return false;
	const TaskStateSegment& tss = CPU_TaskRegister;
	if (!tss.is386) return CPU_SetPendingException(EXC_GP, 0);
	const uint32_t offset = PAGING_SystemReadWord(tss.base + TSS_IOMAP);
	// The byte with the first port's bit must lie within the TSS.
	if (static_cast<uint64_t>(offset) + ((port & 0xFFFF) >> 3) > tss.limit) return CPU_SetPendingException(EXC_GP, 0);
	const uint32_t map = PAGING_SystemReadWord(tss.base + offset + ((port & 0xFFFF) >> 3));
	const uint32_t bits = ((1u << width) - 1) << (port & 7);
	if (map & bits) return CPU_SetPendingException(EXC_GP, 0);
	return false;
}

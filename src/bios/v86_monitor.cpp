// The virtual-8086 monitor. The V86 frame on the ring-0 stack holds EIP, CS, EFLAGS, ESP, SS,
// ES, DS, FS and GS as dwords; the monitor edits it and the IRETD of the common entry goes
// back to virtual-8086 mode.
#include "bios/v86_monitor.h"

#include <bitset>

#include "bios/vcpi.h"
#include "cpu/cpu.h"
#include "cpu/cpu_protected.h"
#include "cpu/cpu_state.h"
#include "frame/support.h"
#include "platform/io_ports.h"
#include "platform/memory.h"

namespace {

using namespace vcpi_layout;

constexpr uint32_t VectorGP = 13;

// Offsets in the V86 frame.
constexpr uint32_t FrameEip = 0, FrameCs = 4, FrameFlags = 8, FrameEsp = 12, FrameSs = 16;

// Opcodes already reported as not emulated: one log line each.
std::bitset<256> reported;

uint32_t& Register(uint32_t index)
{
	return CPU_Regs.gpr[index & 7].dword;
}

// Reflects the interrupt to the real-mode vector: the V86 stack gets IP, CS and FLAGS of the
// interrupted code and the frame points at the handler with IF and TF clear.
void Reflect(uint32_t vector, uint32_t frame)
{
	const uint32_t target = MEM_ReadDword(vector * 4);
	const uint32_t eip = MEM_ReadDword(frame + FrameEip);
	const uint32_t cs = MEM_ReadDword(frame + FrameCs) & 0xFFFF;
	const uint32_t flags = MEM_ReadDword(frame + FrameFlags);
	const uint32_t esp = MEM_ReadDword(frame + FrameEsp);
	const uint32_t ss = MEM_ReadDword(frame + FrameSs) & 0xFFFF;
	const uint32_t sp = (esp - 6) & 0xFFFF;
	const uint32_t stack = ss << 4;
	MEM_WriteWord(stack + sp, eip & 0xFFFF);
	MEM_WriteWord(stack + ((sp + 2) & 0xFFFF), cs);
	MEM_WriteWord(stack + ((sp + 4) & 0xFFFF), flags & 0xFFFF);
	MEM_WriteDword(frame + FrameEsp, (esp & 0xFFFF0000) | sp);
	MEM_WriteDword(frame + FrameEip, target & 0xFFFF);
	MEM_WriteDword(frame + FrameCs, target >> 16);
	MEM_WriteDword(frame + FrameFlags, flags & ~(FLAG_IF | FLAG_TF));
}

// IN and OUT in all their forms; `wide` is the operand-size prefix. Returns the length of the
// opcode and its immediate, or 0 when the byte is no port access.
uint32_t PortAccess(uint8_t opcode, bool wide, uint32_t code)
{
	const bool byte_sized = (opcode & 1) == 0;
	const unsigned width = byte_sized ? 1 : (wide ? 4 : 2);
	uint32_t port = 0, length = 0;
	switch (opcode) {
	case 0xE4: case 0xE5: case 0xE6: case 0xE7:
		port = MEM_ReadByte(code + 1);
		length = 2;
		break;
	case 0xEC: case 0xED: case 0xEE: case 0xEF:
		port = reg_dx;
		length = 1;
		break;
	default: return 0;
	}
	const bool out = (opcode & 2) != 0;
	if (out) {
		if (width == 1) IO_OutB(port, reg_al);
		else if (width == 2) IO_OutW(port, reg_ax);
		else IO_OutD(port, reg_eax);
	} else if (width == 1) {
		reg_al = uint8_t(IO_InB(port));
	} else if (width == 2) {
		reg_ax = uint16_t(IO_InW(port));
	} else {
		reg_eax = IO_InD(port);
	}
	return length;
}

// MOV r32,CRn and MOV CRn,r32 (0F 20 / 0F 22 with a register ModRM); 0 for anything else.
uint32_t ControlRegisterMove(uint8_t second, uint8_t modrm)
{
	if ((second != 0x20 && second != 0x22) || modrm < 0xC0 || modrm > 0xE7) return 0;
	const uint32_t cr = (modrm >> 3) & 7;
	if (second == 0x20) {
		Register(modrm) = CPU_GetCR(cr);
	} else {
		// The tables only work in protected mode: PE stays on.
		CPU_SetCR(cr, Register(modrm) | (cr == 0 ? CR0_PE : 0));
	}
	return 3;
}

// Emulates the faulting instruction at the frame's CS:IP; false when the monitor does not
// know it (the fault is then reflected to the V86 code's INT 0Dh handler).
bool Emulate(uint32_t frame)
{
	const uint32_t eip = MEM_ReadDword(frame + FrameEip);
	const uint32_t cs_base = (MEM_ReadDword(frame + FrameCs) & 0xFFFF) << 4;
	const auto at = [&](uint32_t n) { return uint8_t(MEM_ReadByte(cs_base + ((eip + n) & 0xFFFF))); };
	uint32_t prefix = 0;
	bool wide = false;
	if (at(0) == 0x66) {
		wide = true;
		prefix = 1;
	}
	const uint8_t opcode = at(prefix);
	uint32_t length = 0;
	switch (opcode) {
	case 0x0F:
		if (!wide) length = ControlRegisterMove(at(1), at(2));
		break;
	case 0xF0: length = 1; break; // LOCK: the instruction after it runs as it is
	case 0xF4:
		if (wide) break;
		// Wait in ring 0 with interrupts on; one that comes arrives on the 50-byte frame.
		CPU_WriteFlags(FLAG_IF, FLAG_IF);
		CPU_EnterHalt(reg_eip);
		length = 1;
		break;
	default: length = PortAccess(opcode, wide, cs_base + ((eip + prefix) & 0xFFFF)); break;
	}
	if (length == 0) {
		if (!reported[opcode]) {
			reported[opcode] = true;
			LOG_Message("V86 monitor: opcode %02x at %04x:%04x faulted; given to INT 0Dh", unsigned(opcode),
			            unsigned(cs_base >> 4), unsigned(eip & 0xFFFF));
		}
		return false;
	}
	MEM_WriteDword(frame + FrameEip, (eip & 0xFFFF0000) | ((eip + prefix + length) & 0xFFFF));
	return true;
}

} // namespace

uint32_t EMS_V86Monitor()
{
	const uint32_t stack = SegBase(SEG_SS);
	const uint32_t sp = reg_esp & 0xFFFF;
	const uint32_t depth = StackTop - sp;
	const uint32_t stub = MEM_ReadWord(stack + sp) - 3;
	const uint32_t vector = (stub - Stubs) / StubSize;
	const bool from_stub = SegValue(SEG_SS) == DataSelector && stub >= Stubs &&
	                       stub < Stubs + 256 * StubSize && (stub - Stubs) % StubSize == 0;
	uint32_t frame_sp = 0;
	bool emulate = false;
	switch (from_stub ? depth : 0) {
	case V86_FrameNoError: frame_sp = sp + 2; break;
	case V86_FrameError:
		frame_sp = sp + 6; // the error code goes with the return word
		emulate = vector == VectorGP;
		break;
	case V86_FrameDuringHalt: frame_sp = sp + 14; break;
	default:
		// Only a protected-mode client that broke the machine (the entry called at CPL 3, a
		// fault in ring 0 under these tables) gets here: nothing can be resumed.
		LOG_Message("V86 monitor: entered with SS %04x on a frame of %u bytes; the processor stops",
		            unsigned(SegValue(SEG_SS)), unsigned(depth));
		CPU_EnterShutdown();
		return 0;
	}
	reg_esp = (reg_esp & 0xFFFF0000) | frame_sp;
	const uint32_t frame = stack + frame_sp;
	if (!emulate || !Emulate(frame)) Reflect(vector, frame);
	return 0;
}

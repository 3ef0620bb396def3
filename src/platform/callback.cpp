// Host callbacks. See callback.h.
#include "platform/callback.h"

#include <bitset>

#include "cpu/core_faults.h"
#include "cpu/cpu_state.h"
#include "frame/support.h"
#include "platform/memory.h"

CALLBACK_HandlerFn CALLBACK_Handlers[CALLBACK_Max];
uint16_t CALLBACK_StopNumber = 0;
uint16_t CALLBACK_IdleNumber = 0;
uint16_t CALLBACK_DefaultNumber = 0;
uint16_t CALLBACK_PortIoNumber = 0;

namespace {

struct Description {
	bool present = false;
	std::string text;
};
Description descriptions[CALLBACK_Max];

// Invalid numbers the guest has trapped with, so each is logged once.
std::bitset<0x10000> reported_invalid;

uint32_t ReturnStop() { return 1; }
uint32_t ReturnContinue() { return 0; }

// Stub bytes are assembled here, then written physically (the area lies in ROM pages).
struct StubWriter {
	uint8_t bytes[64];
	uint32_t length = 0;
	uint32_t number;

	explicit StubWriter(uint32_t n) : number(n) {}
	void Put(std::initializer_list<uint8_t> list)
	{
		for (uint8_t b : list) bytes[length++] = b;
	}
	void Trap() { Put({0xFE, 0x38, uint8_t(number), uint8_t(number >> 8)}); }
	void TrapIf(bool with) { if (with) Trap(); }
};

// The EOI tail most IRQ stubs end with: MOV AL,20h; OUT 20h,AL; POP AX; IRET.
void PutMasterEoiPopIret(StubWriter& w) { w.Put({0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF}); }

void AssembleStub(StubWriter& w, uint32_t type, bool trap)
{
	switch (type) {
	case CB_RETN: w.TrapIf(trap); w.Put({0xC3}); break;
	case CB_RETF: w.TrapIf(trap); w.Put({0xCB}); break;
	case CB_IRET: w.TrapIf(trap); w.Put({0xCF}); break;
	case CB_IRETD: w.TrapIf(trap); w.Put({0x66, 0xCF}); break;
	case CB_IRET_STI: w.Put({0xFB}); w.TrapIf(trap); w.Put({0xCF}); break;
	case CB_IRET_EOI_PIC1:
		w.TrapIf(trap);
		w.Put({0x50}); // PUSH AX
		PutMasterEoiPopIret(w);
		break;
	case CB_IRQ0:
		w.TrapIf(trap);
		w.Put({0x50, 0x52, 0x1E, 0xCD, 0x1C, 0xFA, 0x1F, 0x5A}); // PUSH AX/DX/DS; INT 1Ch; CLI; POP DS/DX
		PutMasterEoiPopIret(w);
		break;
	case CB_IRQ1:
		w.Put({0x50, 0xE4, 0x60, 0xB4, 0x4F, 0xF9, 0xCD, 0x15}); // PUSH AX; IN AL,60h; MOV AH,4Fh; STC; INT 15h
		if (trap) {
			w.Put({0x73, 0x04}); // JNC over the trap
			w.Trap();
		}
		w.Put({0xFA}); // CLI
		PutMasterEoiPopIret(w);
		break;
	case CB_IRQ9:
		w.TrapIf(trap);
		w.Put({0x50, 0xB0, 0x61, 0xE6, 0xA0, 0xCD, 0x0A, 0xFA, 0x58, 0xCF});
		break;
	case CB_IRQ12:
		if (!trap) FatalError("int74 callback must implement a callback handler!");
		w.Put({0x1E, 0x06, 0x66, 0x60, 0xFB}); // PUSH DS; PUSH ES; PUSHAD; STI
		w.Trap();
		break;
	case CB_IRQ12_RET:
		w.TrapIf(trap);
		w.Put({0xFA, 0xB0, 0x20, 0xE6, 0xA0, 0xE6, 0x20, 0x66, 0x61, 0x07, 0x1F, 0xCF});
		break;
	case CB_IRQ1_PCJR:
		w.Put({0x50, 0xE4, 0x60, 0x3C, 0xE0, 0x74, uint8_t(trap ? 0x06 : 0x02)}); // ... JE to the CLI
		w.TrapIf(trap);
		w.Put({0xCD, 0x09, 0xFA}); // INT 09h; CLI
		PutMasterEoiPopIret(w);
		break;
	case CB_INT29:
		w.TrapIf(trap);
		w.Put({0x50, 0xB4, 0x0E, 0xCD, 0x10, 0x58, 0xCF});
		break;
	case CB_INT16:
		// STI; [T]; IRET; HLT; eleven NOPs; JMP back onto the trap: a handler that must wait
		// moves IP past the IRET, so the guest halts with interrupts on until the next
		// interrupt (a key, the timer) and asks again; one that may not halt (V86 mode)
		// moves it past the HLT too.
		w.Put({0xFB});
		w.TrapIf(trap);
		w.Put({0xCF, 0xF4});
		for (int i = 0; i < 11; ++i) w.Put({0x90});
		w.Put({0xEB, 0xED});
		break;
	case CB_HOOKABLE:
		w.Put({0xEB, 0x03, 0x90, 0x90, 0x90});
		w.TrapIf(trap);
		w.Put({0xCB});
		break;
	case CB_TDE_IRET:
		w.TrapIf(trap);
		w.Put({0x50, 0xB8, 0xFB, 0x91, 0xCD, 0x15, 0xFA}); // PUSH AX; MOV AX,91FBh; INT 15h; CLI
		PutMasterEoiPopIret(w);
		break;
	default:
		FatalError("CALLBACK:Setup:Illegal type %u", type);
	}
}

void WriteBytes(uint32_t physAddr, const uint8_t* bytes, uint32_t count)
{
	for (uint32_t i = 0; i < count; ++i) MEM_PhysWriteByte(physAddr + i, bytes[i]);
}

void SetupSpecialCallbacks()
{
	// The stop callback: its slot holds only the trap.
	CALLBACK_StopNumber = CALLBACK_AllocHandler();
	CALLBACK_Handlers[CALLBACK_StopNumber] = ReturnStop;
	CALLBACK_SetName(CALLBACK_StopNumber, "stop");
	StubWriter stop(CALLBACK_StopNumber);
	stop.Trap();
	WriteBytes(CALLBACK_StubAddress(CALLBACK_StopNumber), stop.bytes, stop.length);

	// The idle callback: twelve NOPs, then the trap that ends an idle wait; CALLBACK_RunIdle
	// halts the CPU in front of the trap, so the NOPs only keep the stub's layout.
	CALLBACK_IdleNumber = CALLBACK_AllocHandler();
	CALLBACK_Handlers[CALLBACK_IdleNumber] = ReturnStop;
	CALLBACK_SetName(CALLBACK_IdleNumber, "idle");
	StubWriter idle(CALLBACK_IdleNumber);
	for (int i = 0; i < 12; ++i) idle.Put({0x90});
	idle.Trap();
	WriteBytes(CALLBACK_StubAddress(CALLBACK_IdleNumber), idle.bytes, idle.length);

	// The default callback: trap and IRET, for vectors nobody serves.
	CALLBACK_DefaultNumber = CALLBACK_AllocHandler();
	CALLBACK_SetupInSlot(CALLBACK_DefaultNumber, ReturnContinue, CB_IRET, "default");
}

void SetupInterruptStubs()
{
	const uint32_t def = CALLBACK_StubFarPointer(CALLBACK_DefaultNumber);
	for (uint32_t i = 0; i < 0x40; ++i) REAL_SetVector(uint8_t(i), def);
	for (uint32_t i = 0; i < 256; ++i) {
		const uint8_t stub[6] = {0xCD, uint8_t(i), 0xFE, 0x38, uint8_t(CALLBACK_StopNumber),
		                         uint8_t(CALLBACK_StopNumber >> 8)};
		WriteBytes(CALLBACK_AreaBase + CALLBACK_IntStubOffset + CALLBACK_IntStubSize * i, stub, 6);
	}
	for (uint8_t v : {0x66, 0x67, 0x68, 0x5C}) REAL_SetVector(v, def);
}

// The port-I/O slot: IN and OUT of each width followed by RETF, run for trapped V86 ports.
void SetupPortIoSlot()
{
	CALLBACK_PortIoNumber = CALLBACK_AllocHandler();
	CALLBACK_SetName(CALLBACK_PortIoNumber, "");
	const uint8_t code[16] = {0xEC, 0xCB, 0xED, 0xCB, 0x66, 0xED, 0xCB, 0x00,
	                          0xEE, 0xCB, 0xEF, 0xCB, 0x66, 0xEF, 0xCB, 0x00};
	WriteBytes(CALLBACK_StubAddress(CALLBACK_PortIoNumber), code, 16);
}

} // namespace

uint32_t CALLBACK_IllegalHandler()
{
	FatalError("Illegal CallBack Called");
}

void CALLBACK_ReportInvalid(uint32_t n)
{
	n &= 0xFFFF;
	if (reported_invalid.test(n)) return;
	reported_invalid.set(n);
	LOG_Message("CALLBACK: callback trap with invalid number %04X, raising #UD", n);
}

bool CPU_CallbackTrapValid(uint16_t number)
{
	if (number == 0 || CALLBACK_IsValid(number)) return true;
	CALLBACK_ReportInvalid(number);
	return false;
}

uint32_t CALLBACK_RunHandler(uint32_t n)
{
	if (!CALLBACK_IsValid(n)) FatalError("CALLBACK: invalid callback number %u reached the machine loop", n);
	return CALLBACK_Handlers[n]();
}

uint16_t CALLBACK_AllocHandler()
{
	for (uint32_t n = 1; n < CALLBACK_Max; ++n) {
		if (CALLBACK_Handlers[n] == CALLBACK_IllegalHandler) {
			CALLBACK_Handlers[n] = nullptr;
			return uint16_t(n);
		}
	}
	FatalError("CALLBACK:Can't allocate handler.");
}

void CALLBACK_FreeHandler(uint32_t n)
{
	if (n < CALLBACK_Max) CALLBACK_Handlers[n] = CALLBACK_IllegalHandler;
}

void CALLBACK_SetHandler(uint32_t n, CALLBACK_HandlerFn handler)
{
	if (n == 0 || n >= CALLBACK_Max) FatalError("CALLBACK: handler for number %u out of range", n);
	CALLBACK_Handlers[n] = handler;
}

void CALLBACK_SetName(uint32_t n, const char* text)
{
	if (n >= CALLBACK_Max) return;
	descriptions[n].present = text != nullptr;
	descriptions[n].text = text ? text : "";
}

const char* CALLBACK_GetName(uint32_t n)
{
	if (n >= CALLBACK_Max || !descriptions[n].present) return nullptr;
	return descriptions[n].text.c_str();
}

uint32_t CALLBACK_WriteStub(uint32_t n, uint32_t type, uint32_t physAddr, bool withTrap)
{
	if (n >= CALLBACK_Max) return 0;
	StubWriter w(n);
	AssembleStub(w, type, withTrap);
	WriteBytes(physAddr, w.bytes, w.length);
	return w.length;
}

bool CALLBACK_SetupInSlot(uint32_t n, CALLBACK_HandlerFn handler, uint32_t type, const char* description)
{
	if (n >= CALLBACK_Max) return false;
	CALLBACK_WriteStub(n, type, CALLBACK_StubAddress(n), handler != nullptr);
	CALLBACK_Handlers[n] = handler;
	CALLBACK_SetName(n, description);
	return true;
}

uint32_t CALLBACK_SetupAtAddress(uint32_t n, CALLBACK_HandlerFn handler, uint32_t type, uint32_t physAddr,
                                 const char* description)
{
	if (n >= CALLBACK_Max) return 0;
	uint32_t length = CALLBACK_WriteStub(n, type, physAddr, handler != nullptr);
	CALLBACK_Handlers[n] = handler;
	CALLBACK_SetName(n, description);
	return length;
}

void CALLBACK_ClearStub(uint32_t n)
{
	if (n >= CALLBACK_Max) return;
	for (uint32_t i = 0; i < 16; ++i) MEM_PhysWriteByte(CALLBACK_StubAddress(n) + i, 0);
}

// ---------------------------------------------------------------------------------------------
// Handles

void CallbackHandle::Install(CALLBACK_HandlerFn handler, uint32_t type, const char* description)
{
	if (installed) FatalError("Allready installed");
	installed = true;
	kind = 1;
	number = CALLBACK_AllocHandler();
	CALLBACK_SetupInSlot(number, handler, type, description);
}

uint32_t CallbackHandle::InstallAt(CALLBACK_HandlerFn handler, uint32_t type, uint32_t physAddr,
                                   const char* description)
{
	if (installed) FatalError("Allready installed");
	installed = true;
	kind = 1;
	number = CALLBACK_AllocHandler();
	return CALLBACK_SetupAtAddress(number, handler, type, physAddr, description);
}

void CallbackHandle::Reserve(CALLBACK_HandlerFn handler, const char* description)
{
	if (installed) FatalError("Allready installed");
	installed = true;
	kind = 0;
	number = CALLBACK_AllocHandler();
	CALLBACK_SetName(number, description);
	CALLBACK_Handlers[number] = handler;
}

void CallbackHandle::HookVector(uint8_t v)
{
	if (vector_hooked) FatalError("double usage of vector handler");
	vector = v;
	vector_hooked = true;
	old_vector = REAL_ExchangeVector(v, CALLBACK_StubFarPointer(number));
}

void CallbackHandle::Uninstall()
{
	if (!installed) return;
	switch (kind) {
	case 0:
		break;
	case 1:
		// A vector the guest has re-pointed since is left alone.
		if (vector_hooked && REAL_GetVector(vector) == CALLBACK_StubFarPointer(number))
			REAL_SetVector(vector, old_vector);
		CALLBACK_ClearStub(number);
		break;
	default:
		FatalError("what kind of callback is this!");
	}
	CALLBACK_SetName(number, nullptr);
	CALLBACK_FreeHandler(number);
	installed = false;
	vector_hooked = false;
}

// ---------------------------------------------------------------------------------------------
// Real-mode vectors

uint32_t REAL_GetVector(uint8_t n) { return MEM_ReadDword(uint32_t(n) * 4); }
void REAL_SetVector(uint8_t n, uint32_t farPtr) { MEM_WriteDword(uint32_t(n) * 4, farPtr); }
uint32_t REAL_ExchangeVector(uint8_t n, uint32_t farPtr)
{
	const uint32_t old = REAL_GetVector(n);
	REAL_SetVector(n, farPtr);
	return old;
}
void REAL_WriteDword(uint16_t segment, uint16_t offset, uint32_t value)
{
	MEM_WriteDword(REAL_ToLinear(segment, offset), value);
}

// ---------------------------------------------------------------------------------------------
// Module

void CALLBACK_Reset()
{
	for (uint32_t n = 0; n < CALLBACK_Max; ++n) {
		CALLBACK_Handlers[n] = CALLBACK_IllegalHandler;
		CALLBACK_SetName(n, nullptr);
	}
	SetupSpecialCallbacks();
	SetupInterruptStubs();
	SetupPortIoSlot();
}

void CALLBACK_SectionInit(Section*)
{
	CALLBACK_Reset();
}

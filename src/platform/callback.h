// Host callbacks: guest code reaches host code through the callback trap (FE 38 nn nn) in a
// stub, and host code runs guest code in a nested machine run that returns onto the stop
// callback. Stubs live in segment F100h (slot n at offset n * 32); the 256 interrupt stubs
// (INT i, then the stop trap) follow at F100h:1000h.
#pragma once

#include <cstdint>
#include <string>

class Section;

// A host handler: 0 lets the guest continue after the trap; anything else ends the current
// TARVIK_RunUntilStop with that value.
using CALLBACK_HandlerFn = uint32_t (*)();

constexpr uint32_t CALLBACK_Max = 128;               // numbers 0..127; 0 is never allocated
constexpr uint16_t CALLBACK_Segment = 0xF100;
constexpr uint32_t CALLBACK_AreaBase = 0xF1000;      // physical address of slot 0
constexpr uint32_t CALLBACK_SlotSize = 32;
constexpr uint16_t CALLBACK_IntStubOffset = 0x1000;  // first interrupt stub, 6 bytes each
constexpr uint32_t CALLBACK_IntStubSize = 6;

// The handler table. A free number holds CALLBACK_IllegalHandler; an allocated number whose
// handler is null is reserved but not callable (the port-I/O slot, stubs without handler).
extern CALLBACK_HandlerFn CALLBACK_Handlers[CALLBACK_Max];
uint32_t CALLBACK_IllegalHandler();

// The four numbers set up at start (1 to 4 in a normal start).
extern uint16_t CALLBACK_StopNumber;
extern uint16_t CALLBACK_IdleNumber;
extern uint16_t CALLBACK_DefaultNumber;
extern uint16_t CALLBACK_PortIoNumber;

// A number the trap may return to the loop: 1..127, allocated, and with a handler.
inline bool CALLBACK_IsValid(uint32_t n)
{
	if (n == 0 || n >= CALLBACK_Max) return false;
	CALLBACK_HandlerFn fn = CALLBACK_Handlers[n];
	return fn != nullptr && fn != CALLBACK_IllegalHandler;
}

// Called by a core's trap decoding before it raises #UD for an invalid number: logs one
// line per number, never more.
void CALLBACK_ReportInvalid(uint32_t n);

// The machine loop's call of handler n. An invalid number here is an emulator bug (the trap
// decoding refuses them), so it is fatal.
uint32_t CALLBACK_RunHandler(uint32_t n);

// Numbers and handlers.
uint16_t CALLBACK_AllocHandler();
void CALLBACK_FreeHandler(uint32_t n);
void CALLBACK_SetHandler(uint32_t n, CALLBACK_HandlerFn handler);
void CALLBACK_SetName(uint32_t n, const char* text);
const char* CALLBACK_GetName(uint32_t n);

// The 16 stub layouts.
enum CallbackType : uint32_t {
	CB_RETN = 0,          // [T] RETN
	CB_RETF = 1,          // [T] RETF
	CB_IRET = 2,          // [T] IRET
	CB_IRETD = 3,         // [T] IRETD
	CB_IRET_STI = 4,      // STI [T] IRET
	CB_IRET_EOI_PIC1 = 5, // [T] EOI to the master, IRET
	CB_IRQ0 = 6,          // timer IRQ: [T] INT 1Ch, EOI, IRET
	CB_IRQ1 = 7,          // keyboard IRQ through the INT 15h AH=4Fh intercept
	CB_IRQ9 = 8,          // specific EOI for slave line 1, chain to INT 0Ah
	CB_IRQ12 = 9,         // mouse IRQ entry: save registers, STI, T (handler required)
	CB_IRQ12_RET = 10,    // mouse IRQ return: EOI both, restore, IRET
	CB_IRQ1_PCJR = 11,    // PCjr keyboard IRQ
	CB_INT29 = 12,        // fast console output through INT 10h AH=0Eh
	CB_INT16 = 13,        // BIOS keyboard wait loop (halts until the next interrupt)
	CB_HOOKABLE = 14,     // XMS far-call entry: JMP short over three NOPs, [T] RETF
	CB_TDE_IRET = 15,     // Tandy DAC end: INT 15h AX=91FBh, EOI, IRET
	CB_TypeCount = 16
};

uint32_t CALLBACK_WriteStub(uint32_t n, uint32_t type, uint32_t physAddr, bool withTrap);
bool CALLBACK_SetupInSlot(uint32_t n, CALLBACK_HandlerFn handler, uint32_t type, const char* description);
uint32_t CALLBACK_SetupAtAddress(uint32_t n, CALLBACK_HandlerFn handler, uint32_t type, uint32_t physAddr,
                                 const char* description);
void CALLBACK_ClearStub(uint32_t n);
inline uint32_t CALLBACK_StubFarPointer(uint32_t n)
{
	return (uint32_t(CALLBACK_Segment) << 16) | uint16_t(n * CALLBACK_SlotSize);
}
inline uint32_t CALLBACK_StubAddress(uint32_t n) { return CALLBACK_AreaBase + n * CALLBACK_SlotSize; }

// Running guest code from host code (nested machine runs).
void CALLBACK_CallRealFar(uint16_t segment, uint16_t offset);
void CALLBACK_CallRealInt(uint8_t number);
// Lets the machine run while host code waits for something the guest or a device does:
// the CPU waits halted until an interrupt has been served or the emulated millisecond ends.
void CALLBACK_RunIdle();

// Inside an interrupt handler: set or clear CF / ZF in the FLAGS word the guest's INT pushed.
void CALLBACK_SetStackCF(bool flag);
void CALLBACK_SetStackZF(bool flag);

// One callback number owned by a module; undoes what it installed when destroyed.
class CallbackHandle {
public:
	CallbackHandle() = default;
	~CallbackHandle() { Uninstall(); }
	CallbackHandle(const CallbackHandle&) = delete;
	CallbackHandle& operator=(const CallbackHandle&) = delete;

	void Install(CALLBACK_HandlerFn handler, uint32_t type, const char* description);
	uint32_t InstallAt(CALLBACK_HandlerFn handler, uint32_t type, uint32_t physAddr, const char* description);
	void Reserve(CALLBACK_HandlerFn handler, const char* description);
	void HookVector(uint8_t vector);
	void Uninstall();
	uint32_t StubFarPointer() const { return CALLBACK_StubFarPointer(number); }
	uint16_t Number() const { return number; }
	bool Installed() const { return installed; }

private:
	bool installed = false;
	uint16_t number = 0;
	uint32_t kind = 0; // 0 reserved without stub, 1 stub written
	uint32_t old_vector = 0;
	uint8_t vector = 0;
	bool vector_hooked = false;
};

// Real-mode far pointers: segment * 10000h + offset; linear segment * 16 + offset.
inline uint32_t REAL_ToLinear(uint16_t segment, uint16_t offset) { return (uint32_t(segment) << 4) + offset; }
inline uint32_t REAL_MakeFarPointer(uint16_t segment, uint16_t offset)
{
	return (uint32_t(segment) << 16) | offset;
}
inline uint16_t REAL_Segment(uint32_t farPtr) { return uint16_t(farPtr >> 16); }
inline uint16_t REAL_Offset(uint32_t farPtr) { return uint16_t(farPtr); }
inline uint32_t REAL_FarToLinear(uint32_t farPtr) { return REAL_ToLinear(REAL_Segment(farPtr), REAL_Offset(farPtr)); }
uint32_t REAL_GetVector(uint8_t n);
void REAL_SetVector(uint8_t n, uint32_t farPtr);
uint32_t REAL_ExchangeVector(uint8_t n, uint32_t farPtr);
void REAL_WriteDword(uint16_t segment, uint16_t offset, uint32_t value);

// Every number free, then the special callbacks, the interrupt stubs and the default vectors
// set up (what the section init does; tests call it directly).
void CALLBACK_Reset();

// Init function of section tarvik (after the memory; not re-runnable, no destroy function).
void CALLBACK_SectionInit(Section* section);

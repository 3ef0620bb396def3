// The mouse driver: a Microsoft-compatible INT 33h driver and the PS/2 pointing-device
// services behind INT 15h AH=C2h, fed by the host mouse. Host events go into a 32-entry
// queue and raise IRQ 12; the INT 74h handler delivers one event per interrupt to the
// program's event handler or PS/2 routine. The cursor is drawn in software through the video
// BIOS: one character cell in text modes, a 16 x 16 pixel block in graphics modes.
#pragma once

#include <cstdint>

class Section;

constexpr uint32_t MOUSE_QueueSize = 32;
constexpr uint32_t MOUSE_StateSize = 536;

// Event types, also the bits of the handler mask.
enum MOUSE_Event : uint16_t {
	MOUSE_Moved = 0x01,
	MOUSE_LeftPressed = 0x02,
	MOUSE_LeftReleased = 0x04,
	MOUSE_RightPressed = 0x08,
	MOUSE_RightReleased = 0x10,
	MOUSE_MiddlePressed = 0x20,
	MOUSE_MiddleReleased = 0x40,
};

// Installs the driver once (not re-runnable, no destroy function); MOUSE_Shutdown removes
// its callbacks for a machine that is torn down and built again (tests).
void MOUSE_SectionInit(Section* section);
void MOUSE_Shutdown();

// Host entries (the front end): relative motion and the position as a fraction of the
// image; whether the motion applies relatively (the host mouse is captured).
void MOUSE_HostMove(float x_rel, float y_rel, float x_abs, float y_abs, bool relative);
void MOUSE_HostButtonDown(int button); // 0 left, 1 right, 2 middle
void MOUSE_HostButtonUp(int button);

// The video BIOS calls this at the end of every mode set.
void MOUSE_VideoModeChanged();

// INT 15h AH=C2h.
bool MOUSE_PS2Enable(bool enable);
void MOUSE_PS2SetCallback(uint16_t segment, uint16_t offset);

// Tells the front end whether the guest uses the mouse, so that a click captures the host
// mouse (autolock). DESIGN: the front end sits above the BIOS, so the driver calls it through
// this hook, which the front end installs at start-up. Unset: nobody is told.
extern void (*MOUSE_AutoLockHook)(bool active);

uint32_t MOUSE_Int33Handler();
uint32_t MOUSE_Int74Handler();
uint32_t MOUSE_Int74Return();
uint32_t MOUSE_PS2BiosCallback();

// Events waiting in the queue (tests and the benchmark).
uint32_t MOUSE_QueuedEvents();

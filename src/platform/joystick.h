// The game port: port 201h with two analogue sticks of two axes and two buttons each. A
// program writes the port to start the four axis one-shots and reads until each axis bit
// falls; the time (or the number of reads) before a bit falls grows with the position.
// The key mapper enables the sticks and sets their positions and buttons.
#pragma once

#include <cstdint>

class Section;

// The first word of the joysticktype key; the mapper picks its bindings by it.
enum JoystickKind : int {
	JOY_NONE = 0,
	JOY_2AXIS = 1,
	JOY_4AXIS = 2,
	JOY_FCS = 3,
	JOY_CH = 4,
};
extern JoystickKind JOYSTICK_Kind;
// The "autofire" word of joysticktype; read by the key mapper only.
extern bool JOYSTICK_Autofire;

struct JoystickState {
	bool enabled;
	float x, y;                     // -1.0 to 1.0
	int x_count, y_count;           // counted mode: reads left before the axis bit falls
	double x_deadline, y_deadline;  // timed mode: emulated ms at which the axis bit falls
	bool button[2];
};

// For the key mapper: stick 0 or 1, button 0 or 1. Setters ignore other numbers; getters
// answer false or 0.0 for them. Positions are kept within -1.0 to 1.0.
void JOYSTICK_SetEnabled(unsigned stick, bool enabled);
void JOYSTICK_SetButton(unsigned stick, unsigned button, bool pressed);
void JOYSTICK_SetX(unsigned stick, float x);
void JOYSTICK_SetY(unsigned stick, float y);
bool JOYSTICK_StickEnabled(unsigned stick);
bool JOYSTICK_ButtonState(unsigned stick, unsigned button);
float JOYSTICK_GetX(unsigned stick);
float JOYSTICK_GetY(unsigned stick);

// Port 201h in counted mode (the default) and in timed mode.
uint32_t JOYSTICK_ReadPortCounted(uint32_t port, unsigned width);
void JOYSTICK_WritePortCounted(uint32_t port, uint32_t value, unsigned width);
uint32_t JOYSTICK_ReadPortTimed(uint32_t port, unsigned width);
void JOYSTICK_WritePortTimed(uint32_t port, uint32_t value, unsigned width);

// Last init function of section bios, not re-runnable: reads joysticktype and installs
// the port, both sticks disabled. Its destroy is not re-runnable either, so the port lives
// until shutdown (the mapper and the BIOS joystick service keep using it).
void JOYSTICK_SectionInit(Section* section);
void JOYSTICK_SectionDestroy(Section* section);

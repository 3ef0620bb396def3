// Doubles of the emulated machine as the front end reaches it: the keyboard controller and
// the VGA. A test that wants the keys sets machine_double_key.
#pragma once

#include "platform/keyboard.h"

// Called with every key the event pump passes on (nullptr: dropped).
extern void (*machine_double_key)(KeyCode key, bool pressed);

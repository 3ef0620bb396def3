/*
 * Defines the shared hook table; both pointers start null, meaning not installed.
 */
#include "platform/speaker_hooks.h"

PLATFORM_SpeakerHooks PLATFORM_Speaker = {};

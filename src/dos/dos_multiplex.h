// The multiplex interrupt INT 2Fh with its list of host handlers (drivers add theirs; the
// kernel answers a few Windows and high-memory queries itself) and the idle INT 2Ah.
#pragma once

#include <cstdint>

// Inspects and changes the guest registers; true when it handled the call.
using DOS_MultiplexHandler = bool (*)();

// Start-up: the INT 2Fh and INT 2Ah callbacks and the built-in handler. Shutdown removes them.
void DOS_InitMultiplex();
void DOS_ShutdownMultiplex();

// Newest first; the same handler may be listed more than once.
void DOS_RegisterMultiplex(DOS_MultiplexHandler handler);
// Removes the first entry holding `handler`; without one nothing happens.
void DOS_UnregisterMultiplex(DOS_MultiplexHandler handler);

uint32_t DOS_Int2fHandler();
uint32_t DOS_Int2aHandler();
bool DOS_BuiltinMultiplex();

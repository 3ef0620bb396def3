// The INT 21h dispatcher: one case per AH, on the guest registers. Failures set CF in the
// interrupt frame and put DOS_LastError in AX.
#pragma once

#include <cstdint>

// The INT 21h callback handler; always returns 0 (the guest goes on).
uint32_t DOS_Int21Handler();

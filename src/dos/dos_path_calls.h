// The INT 21h functions of the name layer on the guest registers: 36h, 39h-3Bh, 41h, 43h,
// 47h, 4Eh, 4Fh, 56h, 5Ah and 60h.
#pragma once

// Runs the function in AH; false when AH is not one of them.
bool DOS_PathCall();

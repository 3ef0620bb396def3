// Device and drive control, INT 21h AX=44xxh: device information, control channels, input
// and output status, removable and remote drives, the generic block requests for the volume
// label and the drive parameters, and the logical drive map.
#pragma once

// On the guest registers; false with DOS_LastError (the dispatcher sets CF and AX). Every
// refused subfunction records error 1, so AX never comes back holding a stale code.
bool DOS_DeviceControl();

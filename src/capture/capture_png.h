// PNG screenshots through libpng.
#pragma once

#include "capture/capture_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Writes the frame (after doubling) as a PNG into `file`, which stays open. `row` holds at
// least OutWidth x 3 bytes. False on a libpng error, with its message in `error`.
bool CAPTURE_WritePng(FILE* file, const CaptureFrame* frame, uint8_t* row, char* error,
                      size_t error_size);

// A text frame's fingerprint: everything the text fetcher reads to draw one frame (the
// characters and attributes of every displayed row, both fonts, the colour tables, the
// cursor and blink state, the layout). Two frames with the same fingerprint look the same,
// so an idle text screen need not be drawn again each frame.
#pragma once

#include <cstdint>

// The fingerprint of the frame that starts at `address` (in the text fetcher's units) with
// `row_line` as its first character line.
uint64_t VGA_TextFrameSignature(uint32_t address, uint32_t row_line);

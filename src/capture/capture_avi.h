// AVI video capture: TKVC frames and 16-bit stereo PCM sound in a RIFF AVI file whose
// header and index are written when the capture stops.
#pragma once

#include "capture/capture_image.h"

#include <cstdint>

// Appends one frame (and the sound buffered since the previous one) while video capture runs;
// opens the file with the first frame, and goes on in the next numbered file when size, depth
// or rate change or when the file would grow past its limit.
void CAPTURE_VideoFrame(const CaptureFrame& frame);
// Finishes an open AVI file as the hot key does (the module's teardown).
void CAPTURE_FinishVideo();
// Hot-key handler "video" (acts on a press): start, or stop and finish, video capture.
void CAPTURE_ToggleVideo(bool pressed);

// Records the frames the renderer hands to capture, in place of the capture module.
#include "render/capture_double.h"

#include "capture/capture.h"

std::atomic<uint32_t> CAPTURE_Flags{0};
CaptureStubRecord capture_stub;

void CAPTURE_AppendImage(uint32_t width, uint32_t height, int bpp, uint32_t pitch,
                         uint32_t doubling, float fps, const uint8_t* pixels, const uint8_t* palette)
{
	// The old call count is read before the record is replaced, so it adds up while the other
	// fields show the last call. The pixels and palette are kept as pointers, valid only as long
	// as the caller's buffers.
	capture_stub = {capture_stub.calls + 1, width, height, bpp, pitch, doubling, fps, pixels, palette};
}

void CAPTURE_RenderedFrame(uint32_t width, uint32_t height, int bpp, uint32_t pitch,
                           uint32_t doubling, float fps, const uint8_t* pixels, const uint8_t* palette)
{
	// With both flags clear the frame leaves no record.
	if (CAPTURE_Flags & (CAPTURE_IMAGE | CAPTURE_VIDEO))
		CAPTURE_AppendImage(width, height, bpp, pitch, doubling, fps, pixels, palette);
}

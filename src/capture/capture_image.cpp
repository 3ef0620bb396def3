// Frames from the renderer: screenshots and video.
#include "capture/capture.h"
#include "capture/capture_avi.h"
#include "capture/capture_image.h"
#include "capture/capture_png.h"

#include "frame/support.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A request held back by the size limit says so once.
bool held_logged = false;

// Writes one frame as a PNG file. Each failing step after the create clears `written` and leaves
// its reason in `error`, so the removal and the log line happen in one place at the end.
void Screenshot(const CaptureFrame& frame)
{
	// Cleared before anything can fail, so a failed screenshot is not tried again on every
	// following frame.
	CAPTURE_Flags.fetch_and(~uint32_t(CAPTURE_IMAGE));
	held_logged = false;
	if (!CAPTURE_BytesPerPixel(frame.bpp)) {
		LOG_Message("Screenshot of a %d-bit frame is not supported", frame.bpp);
		return;
	}
	std::string path;
	FILE* file = CAPTURE_CreateFile("Screenshot", ".png", &path);
	if (!file)
		return;
	char error[256] = "";
	bool written = false;
	try {
		// One output row of three bytes per pixel: a 320 pixel row doubled to 640 needs 1920
		// bytes.
		std::vector<uint8_t> row(size_t(frame.OutWidth()) * 3);
		written = CAPTURE_WritePng(file, &frame, row.data(), error, sizeof error);
	} catch (const std::bad_alloc&) {
		snprintf(error, sizeof error, "out of memory");
	}
	// Buffered data reaches the disk only now: a full disk may show here first.
	if (written && (fflush(file) != 0 || ferror(file))) {
		snprintf(error, sizeof error, "%s", strerror(errno));
		written = false;
	}
	// fclose stands first so that it runs in every case; testing `written` after it keeps an
	// earlier error text.
	if (fclose(file) != 0 && written) {
		snprintf(error, sizeof error, "%s", strerror(errno));
		written = false;
	}
	if (!written) {
		unlink(path.c_str());
		LOG_Message("Screenshot failed: %s", error);
	}
}

} // namespace

void CAPTURE_AppendImage(uint32_t width, uint32_t height, int bpp, uint32_t pitch, uint32_t doubling,
                         float fps, const uint8_t* pixels, const uint8_t* palette)
{
	const CaptureFrame frame = {width, height, bpp, pitch, doubling & 3, fps, pixels, palette};
	// The source size is tested before the doubled one, because doubling a huge 32-bit width could
	// wrap to a small value.
	if (width == 0 || height == 0 || width > kCaptureMaxWidth || height > kCaptureMaxHeight ||
	    frame.OutWidth() > kCaptureMaxWidth || frame.OutHeight() > kCaptureMaxHeight) {
		if ((CAPTURE_Flags & CAPTURE_IMAGE) && !held_logged) {
			held_logged = true;
			LOG_Message("Screenshot waits for a frame of at most %ux%u (this one is %ux%u)",
			            kCaptureMaxWidth, kCaptureMaxHeight, frame.OutWidth(), frame.OutHeight());
		}
		// The request flag stays set here, so the screenshot is taken from the next frame that
		// fits; video skips this frame too.
		return;
	}
	if (CAPTURE_Flags & CAPTURE_IMAGE)
		Screenshot(frame);
	if (CAPTURE_Flags & CAPTURE_VIDEO)
		CAPTURE_VideoFrame(frame);
}

void CAPTURE_RenderedFrame(uint32_t width, uint32_t height, int bpp, uint32_t pitch, uint32_t doubling,
                           float fps, const uint8_t* pixels, const uint8_t* palette)
{
	if (CAPTURE_Flags & (CAPTURE_IMAGE | CAPTURE_VIDEO))
		CAPTURE_AppendImage(width, height, bpp, pitch, doubling, fps, pixels, palette);
}

void CAPTURE_RequestScreenshot(bool pressed)
{
	// Setting a bit that is already set changes nothing, so two presses before a frame give one
	// screenshot.
	if (pressed)
		CAPTURE_Flags.fetch_or(CAPTURE_IMAGE);
}

// The libpng calls of a screenshot. libpng reports errors by longjmp, so this file holds no
// C++ object with a destructor across its calls: everything is plain data.
#include "capture/capture_png.h"

#include "frame/support.h"

#include <csetjmp>
#include <cstring>
#include <png.h>

namespace {

// Points at the caller's error buffer. It lives on the stack of CAPTURE_WritePng, which destroys
// the png struct before each return, so libpng cannot use it later.
struct PngErrorSink {
	char* text;
	size_t size;
};

// Copies the message into the caller's buffer, then jumps back to the setjmp in CAPTURE_WritePng.
// libpng requires that its error handler does not return.
[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
	PngErrorSink* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
	snprintf(sink->text, sink->size, "%s", message ? message : "libpng error");
	longjmp(png_jmpbuf(png), 1);
}

void OnWarning(png_structp, png_const_charp message) { LOG_Message("%s", message ? message : ""); }

// One output row as B, G, R bytes (or palette indexes for 8-bit frames without doubled
// width, which go out unconverted).
const uint8_t* ConvertRow(const CaptureFrame* frame, uint32_t out_row, uint8_t* row)
{
	// With doubled height, two successive output rows map to one source row and are converted
	// twice, so no state is kept between calls.
	const uint8_t* src = frame->SourceRow(out_row);
	const bool twice = frame->doubling & 1;
	if (frame->bpp == 8) {
		if (!twice)
			return src;
		// Source indexes 7, 9 become 7, 7, 9, 9.
		for (uint32_t x = 0; x < frame->width; ++x)
			row[x * 2] = row[x * 2 + 1] = src[x];
		return row;
	}
	uint8_t* out = row;
	for (uint32_t x = 0; x < frame->width; ++x) {
		uint8_t b, g, r;
		if (frame->bpp == 32) {
			b = src[x * 4];
			g = src[x * 4 + 1];
			r = src[x * 4 + 2];
		} else {
			const uint32_t c = uint32_t(src[x * 2]) | uint32_t(src[x * 2 + 1]) << 8;
			// Multiplying by 33 repeats the five bits below themselves, so the full range is
			// reached: 31 * 33 >> 2 = 255 and 16 * 33 >> 2 = 132. The larger shifts below also
			// remove the field's position in the word.
			b = uint8_t(((c & 0x1F) * 33) >> 2);
			if (frame->bpp == 15) {
				g = uint8_t(((c & 0x3E0) * 33) >> 7);
				r = uint8_t(((c & 0x7C00) * 33) >> 12);
			} else {
				// Six bits of green use 65 in the same way: 63 * 65 >> 4 = 255, with 5 more shifts
				// for the field's position.
				g = uint8_t(((c & 0x7E0) * 65) >> 9);
				r = uint8_t(((c & 0xF800) * 33) >> 13);
			}
		}
		for (int n = twice ? 2 : 1; n > 0; --n) {
			out[0] = b;
			out[1] = g;
			out[2] = r;
			out += 3;
		}
	}
	return row;
}

} // namespace

bool CAPTURE_WritePng(FILE* file, const CaptureFrame* frame, uint8_t* row, char* error, size_t error_size)
{
	PngErrorSink sink = {error, error_size};
	// Preset so that a failure without a libpng message still leaves a text for the caller.
	snprintf(error, error_size, "libpng cannot start");
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnError, OnWarning);
	if (!png)
		return false;
	png_infop info = png_create_info_struct(png);
	if (!info) {
		png_destroy_write_struct(&png, nullptr);
		return false;
	}
	// Returns 0 at first and nonzero when OnError jumps here. Neither png nor info is assigned
	// after this point, so both are still valid for the cleanup.
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		return false;
	}
	png_init_io(png, file);
	png_set_compression_level(png, 9);
	png_set_compression_mem_level(png, 8);
	png_set_compression_strategy(png, 0);
	png_set_compression_window_bits(png, 15);
	png_set_compression_method(png, 8);
	png_set_compression_buffer_size(png, 8192);
	const uint32_t width = frame->OutWidth();
	const uint32_t height = frame->OutHeight();
	if (frame->bpp == 8) {
		png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
		             PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
		png_color colours[256];
		for (int i = 0; i < 256; ++i) {
			colours[i].red = frame->palette[i * 4];
			colours[i].green = frame->palette[i * 4 + 1];
			colours[i].blue = frame->palette[i * 4 + 2];
		}
		png_set_PLTE(png, info, colours, 256);
	} else {
		// ConvertRow delivers blue first, while PNG stores red first; libpng swaps them as the
		// rows are written.
		png_set_bgr(png);
		png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
		             PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	}
	png_write_info(png, info);
	// One row buffer serves the whole image, because libpng has consumed a row when png_write_row
	// returns.
	for (uint32_t r = 0; r < height; ++r)
		png_write_row(png, ConvertRow(frame, r, row));
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	return true;
}

// TKVC, the lossless video codec of AVI capture: 16 x 16 blocks with motion vectors into the
// previous frame and XOR data, raw key frames, one deflate stream from each key frame on.
//
// Frame format (byte 0 and the key-frame header are stored, the rest is deflated):
//   flags (bit 0 key frame, bit 1 palette changed); key frames: 0, 1, 1, format, 16, 16;
//   then the deflate data of the payload, ended by a sync flush. Key payload: the palette
//   (256 x RGB, format 4 only) and the rows. Delta payload: the palette XOR (flag 02h), two
//   bytes per block (dx * 2 | XOR flag, dy * 2), padding to a multiple of 4, the XOR data.
#pragma once

#include <cstdint>
#include <vector>

#include <zlib.h>

class TkvcCodec {
public:
	struct Vector {
		int8_t dx, dy;
	};
	struct Block {
		uint32_t offset; // in pixels from the frame buffer's start
		uint32_t width, height;
	};
	enum Format : int { kNone = 0, kPalette8 = 4, kRgb15 = 5, kRgb16 = 6, kRgb32 = 8 };
	static constexpr int kBorder = 16;
	static constexpr int kBlockSize = 16;
	static constexpr int kPaletteBytes = 1024;

	TkvcCodec();
	~TkvcCodec();
	TkvcCodec(const TkvcCodec&) = delete;
	TkvcCodec& operator=(const TkvcCodec&) = delete;

	// Remembers the size and starts the deflate stream; false when zlib refuses.
	bool BeginEncoder(uint32_t width, uint32_t height);
	// Output bytes one frame of the size and format can need; -1 for an unknown format.
	static int64_t WorstCaseSize(uint32_t width, uint32_t height, int format);
	// Codec format of a pixel depth: 8, 15, 16, 32 give 4, 5, 6, 8; others 0.
	static int FormatForDepth(int bits);

	// Starts a frame into `output` (of `capacity` bytes, at least the worst case). The first
	// frame and the first after a format change are key frames whatever is asked. Palette:
	// 256 entries of red, green, blue and a fourth byte (format 4), or nullptr.
	bool StartFrame(bool key_requested, int format, const uint8_t* palette, uint8_t* output,
	                uint32_t capacity);
	// Copies up to `count` rows of width x bytes per pixel into the frame; rows beyond the
	// height are ignored.
	void AddRows(uint32_t count, const uint8_t* const* rows);
	// Encodes and compresses the frame; its size in bytes, or -1 when deflate fails.
	int64_t EndFrame();

	bool KeyFrame() const { return key_frame; }
	const std::vector<Vector>& Vectors() const { return vectors; }
	const std::vector<Block>& Blocks() const { return blocks; }

private:
	bool SetFormat(int new_format);
	template <typename Pixel, uint32_t kMask> void EncodeBlocks();

	uint32_t rows_added = 0;
	uint8_t* output = nullptr;
	uint32_t output_capacity = 0;
	uint32_t output_position = 0;
	std::vector<Vector> vectors;
	std::vector<uint8_t> frames[2];
	std::vector<uint8_t>* previous = &frames[0];
	std::vector<uint8_t>* current = &frames[1];
	std::vector<uint8_t> work;
	uint32_t work_length = 0;
	std::vector<Block> blocks;
	uint32_t palette_size = 0;
	uint8_t palette[kPaletteBytes] = {};
	uint32_t width = 0, height = 0, pitch = 0;
	int format = kNone;
	uint32_t bytes_per_pixel = 0;
	bool key_frame = false;
	bool stream_ready = false;
	z_stream stream{};
};

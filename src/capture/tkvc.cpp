// The TKVC encoder: motion search per 16 x 16 block, XOR residue, one deflate stream per key
// frame run.
#include "capture/tkvc.h"

#include <cstring>
#include <new>

namespace {

// Must stay below kBorder (16), so that a shifted block still lies inside the frame buffer.
constexpr int kRings = 10;         // vectors reach up to 10 pixels in each direction
constexpr int kSearchBudget = 64;  // full block comparisons per block
constexpr uint32_t kGoodEnough = 4; // a block with fewer differing pixels stops the search
constexpr int kDeflateLevel = 4;

// The 0 for an unknown format is what WorstCaseSize and SetFormat test to refuse it.
uint32_t BytesPerPixel(int format)
{
	switch (format) {
	case TkvcCodec::kPalette8: return 1;
	case TkvcCodec::kRgb15:
	case TkvcCodec::kRgb16: return 2;
	case TkvcCodec::kRgb32: return 4;
	default: return 0;
	}
}

// Going through memcpy avoids any alignment demand on the byte buffers.
template <typename Pixel> Pixel Load(const uint8_t* p)
{
	Pixel v;
	memcpy(&v, p, sizeof v);
	return v;
}

template <typename Pixel> void Store(uint8_t* p, Pixel v) { memcpy(p, &v, sizeof v); }

// Differing pixels of a block against a reference, on every `step`th row and column. Only
// the bits of kMask count (32-bit pixels ignore their fourth byte).
template <typename Pixel, uint32_t kMask>
uint32_t Differences(const uint8_t* cur, const uint8_t* ref, uint32_t pitch_bytes, uint32_t width,
                     uint32_t height, uint32_t step)
{
	// A full 16 x 16 block compares 256 pixels at step 1, but 16 at step 4.
	uint32_t count = 0;
	for (uint32_t y = 0; y < height; y += step) {
		const uint8_t* c = cur + y * pitch_bytes;
		const uint8_t* r = ref + y * pitch_bytes;
		for (uint32_t x = 0; x < width; x += step)
			count += ((Load<Pixel>(c + x * sizeof(Pixel)) ^ Load<Pixel>(r + x * sizeof(Pixel))) & kMask) != 0;
	}
	return count;
}

} // namespace

TkvcCodec::TkvcCodec()
{
	// Square rings around the origin, nearest first: 1 + 8 * (1 + ... + 10) = 441 vectors, or 21 x
	// 21. The order matters to the search, which keeps the earlier vector when two match equally
	// well.
	vectors.reserve(441);
	vectors.push_back({0, 0});
	for (int d = 1; d <= kRings; ++d)
		for (int dy = -d; dy <= d; ++dy)
			for (int dx = -d; dx <= d; ++dx)
				if (dx == -d || dx == d || dy == -d || dy == d)
					vectors.push_back({int8_t(dx), int8_t(dy)});
}

TkvcCodec::~TkvcCodec()
{
	if (stream_ready)
		deflateEnd(&stream);
}

bool TkvcCodec::BeginEncoder(uint32_t w, uint32_t h)
{
	width = w;
	height = h;
	pitch = w + 2 * kBorder;
	// Forgetting the format makes the next frame in a real format pass through SetFormat, which
	// builds buffers for the new size and forces a key frame.
	format = kNone;
	if (stream_ready) {
		deflateEnd(&stream);
		stream_ready = false;
	}
	stream = z_stream{};
	stream_ready = deflateInit(&stream, kDeflateLevel) == Z_OK;
	return stream_ready;
}

int64_t TkvcCodec::WorstCaseSize(uint32_t w, uint32_t h, int fmt)
{
	const uint32_t bpp = BytesPerPixel(fmt);
	if (!bpp)
		return -1;
	// Vector bytes are counted as if blocks were 8 x 8, well above the real need, and the 1024
	// leaves room for the header and a 768-byte palette. For 320 x 200 in format 4: 64000 + 41 *
	// 26 * 2 + 1024 = 67156, plus 67, gives 67223.
	const int64_t s = int64_t(w) * h * bpp + (int64_t(w / 8) + 1) * (h / 8 + 1) * 2 + 1024;
	return s + s / 1000;
}

int TkvcCodec::FormatForDepth(int bits)
{
	switch (bits) {
	case 8: return kPalette8;
	case 15: return kRgb15;
	case 16: return kRgb16;
	case 32: return kRgb32;
	default: return kNone;
	}
}

// Rebuilds the buffers and the block list for a format. The format stays kNone until all
// allocations have succeeded, so after a failure AddRows and EndFrame refuse to work.
bool TkvcCodec::SetFormat(int new_format)
{
	const uint32_t bpp = BytesPerPixel(new_format);
	// Swapping with an empty vector releases the memory, which clear() would not, before the new
	// buffers are requested.
	for (std::vector<uint8_t>& f : frames)
		std::vector<uint8_t>().swap(f);
	std::vector<uint8_t>().swap(work);
	blocks.clear();
	format = kNone;
	if (!bpp)
		return false;
	// 320 x 200 in format 4 has a pitch of 352, so 232 * 352 + 2048 = 83712 bytes. The same size
	// serves work, whose largest payload there is 768 + 520 + 64000 bytes.
	const size_t size = size_t(height + 2 * kBorder) * bpp * pitch + 2048;
	const uint32_t columns = (width + kBlockSize - 1) / kBlockSize;
	const uint32_t rows = (height + kBlockSize - 1) / kBlockSize;
	try {
		frames[0].assign(size, 0);
		frames[1].assign(size, 0);
		work.assign(size, 0);
		blocks.reserve(size_t(columns) * rows);
	} catch (const std::bad_alloc&) {
		for (std::vector<uint8_t>& f : frames)
			std::vector<uint8_t>().swap(f);
		std::vector<uint8_t>().swap(work);
		return false;
	}
	for (uint32_t by = 0; by < rows; ++by)
		for (uint32_t bx = 0; bx < columns; ++bx) {
			Block b;
			b.offset = (kBorder + kBlockSize * by) * pitch + kBorder + kBlockSize * bx;
			// The last column and row take what is left over: a height of 200 gives 13 block rows,
			// the last 8 pixels high. An exact multiple of 16 keeps full blocks.
			b.width = (bx + 1 == columns && width % kBlockSize) ? width % kBlockSize : kBlockSize;
			b.height = (by + 1 == rows && height % kBlockSize) ? height % kBlockSize : kBlockSize;
			blocks.push_back(b);
		}
	format = new_format;
	bytes_per_pixel = bpp;
	palette_size = new_format == kPalette8 ? 256 : 0;
	memset(palette, 0, sizeof palette);
	previous = &frames[0];
	current = &frames[1];
	return true;
}

// Opens a frame and puts its palette part at the front of work; AddRows and EndFrame must follow
// in that order. A frame carries on from the one before it unless it is a key frame.
bool TkvcCodec::StartFrame(bool key_requested, int fmt, const uint8_t* pal, uint8_t* out,
                           uint32_t capacity)
{
	// A key frame stores 7 bytes ahead of its deflate data, so 8 is the least that leaves room for
	// any.
	if (!stream_ready || capacity < 8)
		return false;
	bool key = key_requested;
	if (fmt != format) {
		if (!SetFormat(fmt))
			return false;
		key = true;
	}
	// The last frame becomes the reference. The new current buffer still holds older pixels, so
	// the caller has to supply all rows.
	std::swap(previous, current);
	rows_added = 0;
	output = out;
	output_capacity = capacity;
	output_position = 1;
	output[0] = 0;
	work_length = 0;
	key_frame = key;
	if (key) {
		output[0] |= 0x01;
		const uint8_t header[6] = {0, 1, 1, uint8_t(format), kBlockSize, kBlockSize};
		memcpy(output + 1, header, sizeof header);
		output_position = 7;
		if (palette_size) {
			if (pal)
				memcpy(palette, pal, sizeof palette);
			else
				memset(palette, 0, sizeof palette);
			for (uint32_t i = 0; i < 256; ++i)
				memcpy(&work[work_length + i * 3], palette + i * 4, 3);
			work_length += 256 * 3;
		}
		// A fresh stream lets decoding begin at this key frame. Delta frames skip the reset and
		// depend on the data since the last key frame.
		deflateReset(&stream);
	} else if (palette_size && pal && memcmp(pal, palette, sizeof palette) != 0) {
		output[0] |= 0x02;
		// Has to run before the stored palette is overwritten below. The comparison above includes
		// the fourth bytes, so a change in those alone sends an XOR of zeros.
		for (uint32_t i = 0; i < 256; ++i)
			for (uint32_t c = 0; c < 3; ++c)
				work[work_length + i * 3 + c] = pal[i * 4 + c] ^ palette[i * 4 + c];
		work_length += 256 * 3;
		memcpy(palette, pal, sizeof palette);
	}
	return true;
}

void TkvcCodec::AddRows(uint32_t count, const uint8_t* const* rows)
{
	if (format == kNone)
		return;
	const size_t row_bytes = size_t(width) * bytes_per_pixel;
	// The row count carries over between calls, so a frame may arrive in pieces. The border is
	// left at its initial zeros, which is what vectors pointing outside the picture read.
	for (uint32_t i = 0; i < count && rows_added < height; ++i, ++rows_added) {
		uint8_t* dest = current->data() + (size_t(kBorder + rows_added) * pitch + kBorder) * bytes_per_pixel;
		memcpy(dest, rows[i], row_bytes);
	}
}

template <typename Pixel, uint32_t kMask> void TkvcCodec::EncodeBlocks()
{
	const uint32_t pitch_bytes = pitch * sizeof(Pixel);
	// Reserves the vector table now and fills it block by block, while XOR data is appended behind
	// it. This pointer stays valid because work is not resized during a frame.
	uint8_t* vector_bytes = &work[work_length];
	work_length += uint32_t(blocks.size()) * 2;
	while (work_length % 4)
		work[work_length++] = 0;
	const uint8_t* cur_frame = current->data();
	const uint8_t* ref_frame = previous->data();
	for (size_t i = 0; i < blocks.size(); ++i) {
		const Block& b = blocks[i];
		const uint8_t* cur = cur_frame + size_t(b.offset) * sizeof(Pixel);
		const uint8_t* here = ref_frame + size_t(b.offset) * sizeof(Pixel);
		// Starts from the unmoved block; if fewer than four pixels differ, the search ends before
		// trying any vector.
		uint32_t best = Differences<Pixel, kMask>(cur, here, pitch_bytes, b.width, b.height, 1);
		Vector best_vector{0, 0};
		int budget = kSearchBudget;
		for (const Vector& v : vectors) {
			if (budget == 0 || best < kGoodEnough)
				break;
			const uint8_t* ref = here + (ptrdiff_t(v.dy) * pitch + v.dx) * ptrdiff_t(sizeof(Pixel));
			// The sparse sample rejects poor candidates cheaply, and those do not use up the
			// budget.
			if (Differences<Pixel, kMask>(cur, ref, pitch_bytes, b.width, b.height, 4) >= kGoodEnough)
				continue;
			--budget;
			const uint32_t count = Differences<Pixel, kMask>(cur, ref, pitch_bytes, b.width, b.height, 1);
			if (count < best) {
				best = count;
				best_vector = v;
			}
		}
		// Doubling frees bit 0 for the XOR flag, and the range of -20 to 20 fits a signed byte. dx
		// = -3 with differences left gives FAh | 1 = FBh.
		vector_bytes[i * 2] = uint8_t(best_vector.dx * 2) | (best ? 1 : 0);
		vector_bytes[i * 2 + 1] = uint8_t(best_vector.dy * 2);
		// An exact match needs no XOR data; the vector alone describes the block.
		if (!best)
			continue;
		const uint8_t* ref = here + (ptrdiff_t(best_vector.dy) * pitch + best_vector.dx) * ptrdiff_t(sizeof(Pixel));
		for (uint32_t y = 0; y < b.height; ++y)
			for (uint32_t x = 0; x < b.width; ++x) {
				const size_t at = y * pitch_bytes + x * sizeof(Pixel);
				Store<Pixel>(&work[work_length], Load<Pixel>(cur + at) ^ Load<Pixel>(ref + at));
				work_length += sizeof(Pixel);
			}
	}
}

// Completes the payload in work and compresses it behind the bytes StartFrame stored.
int64_t TkvcCodec::EndFrame()
{
	if (format == kNone || !output)
		return -1;
	if (key_frame) {
		const size_t row_bytes = size_t(width) * bytes_per_pixel;
		for (uint32_t y = 0; y < height; ++y) {
			memcpy(&work[work_length], current->data() + (size_t(kBorder + y) * pitch + kBorder) * bytes_per_pixel, row_bytes);
			work_length += uint32_t(row_bytes);
		}
	} else if (bytes_per_pixel == 1) {
		EncodeBlocks<uint8_t, 0xFFu>();
	} else if (bytes_per_pixel == 2) {
		EncodeBlocks<uint16_t, 0xFFFFu>();
	} else {
		EncodeBlocks<uint32_t, 0x00FFFFFFu>();
	}
	stream.next_in = work.data();
	stream.avail_in = work_length;
	stream.next_out = output + output_position;
	stream.avail_out = output_capacity - output_position;
	// The sync flush pushes out all of this frame's data up to a byte boundary, yet keeps the
	// history that the next delta frame compresses against.
	const int result = deflate(&stream, Z_SYNC_FLUSH);
	// A second call without a new StartFrame then returns -1.
	output = nullptr;
	// The output is sized for the worst case, so one call takes all input.
	if ((result != Z_OK && result != Z_BUF_ERROR) || stream.avail_in != 0 || stream.avail_out == 0)
		return -1;
	// Counts from the start of the output, so the flags and header are included: 7 stored bytes
	// and 500 deflated ones give 507.
	return int64_t(output_capacity - stream.avail_out);
}

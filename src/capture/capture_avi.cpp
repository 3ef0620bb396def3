// The AVI writer. Every field is written through the little-endian helpers; the 500-byte
// header area is written as zeros at the start and filled in when the file is finished.
#include "capture/capture_avi.h"
#include "capture/capture.h"
#include "capture/capture_files.h"
#include "capture/capture_wave.h"
#include "capture/tkvc.h"

#include "frame/support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kHeaderBytes = 500;
constexpr uint32_t kIndexEntryBytes = 16;
constexpr uint32_t kKeyFrameFlag = 0x10;
constexpr uint32_t kKeyFrameInterval = 300;

struct AviState {
	FILE* file = nullptr;
	std::string path;
	std::unique_ptr<TkvcCodec> codec;
	std::vector<uint8_t> output; // one compressed frame, of the codec's worst-case size
	std::vector<uint8_t> index;  // 16-byte entries, without the chunk header
	std::vector<uint8_t> row;    // one doubled-width row
	std::vector<uint8_t> sound;  // one sound chunk in file byte order
	uint32_t width = 0, height = 0; // after doubling
	int bpp = 0;
	float fps = 0;
	uint32_t frames = 0;
	uint32_t movi_bytes = 0;   // chunk bytes behind the header area
	uint32_t audio_frames = 0; // in sound chunks
	uint32_t audio_rate = 0;
} avi;

// The frame rate as the header takes it: finite and within 1 to 1000 frames per second, so
// that 1000000 / fps and fps x 1000000 fit their 32-bit fields.
float HeaderFps(float fps)
{
	if (!std::isfinite(fps) || fps < 1.0f)
		return 1.0f;
	return fps > 1000.0f ? 1000.0f : fps;
}

void PutCode(uint8_t* p, const char* code) { memcpy(p, code, 4); }

// A chunk or list head: the code and the size.
void Tag(uint8_t* p, const char* code, uint32_t size)
{
	PutCode(p, code);
	CAPTURE_PutLe32(p + 4, size);
}

// A stream list head: "LIST", its size, "strl", "strh" of 56 bytes and the stream type.
void StreamList(uint8_t* p, uint32_t size, const char* type)
{
	Tag(p, "LIST", size);
	PutCode(p + 8, "strl");
	Tag(p + 12, "strh", 56);
	PutCode(p + 20, type);
}

void Header(uint8_t* h)
{
	memset(h, 0, kHeaderBytes);
	const uint32_t index_bytes = 8 + uint32_t(avi.index.size());
	const uint32_t rate = avi.audio_rate ? avi.audio_rate : 1;
	const double fps = avi.fps;
	Tag(h, "RIFF", 492 + avi.movi_bytes + index_bytes);
	PutCode(h + 8, "AVI ");
	Tag(h + 12, "LIST", 292);
	PutCode(h + 20, "hdrl");
	Tag(h + 24, "avih", 56);
	CAPTURE_PutLe32(h + 32, uint32_t(1000000.0 / fps));
	CAPTURE_PutLe32(h + 44, 0x110); // has an index, interleaved
	CAPTURE_PutLe32(h + 48, avi.frames);
	CAPTURE_PutLe32(h + 56, 2);
	CAPTURE_PutLe32(h + 64, avi.width);
	CAPTURE_PutLe32(h + 68, avi.height);
	// the video stream
	StreamList(h + 88, 116, "vids");
	PutCode(h + 112, "TKVC");
	CAPTURE_PutLe32(h + 128, 1000000);
	CAPTURE_PutLe32(h + 132, uint32_t(fps * 1000000.0));
	CAPTURE_PutLe32(h + 140, avi.frames);
	CAPTURE_PutLe32(h + 148, 0xFFFFFFFF); // quality
	Tag(h + 164, "strf", 40);
	CAPTURE_PutLe32(h + 172, 40);
	CAPTURE_PutLe32(h + 176, avi.width);
	CAPTURE_PutLe32(h + 180, avi.height);
	PutCode(h + 188, "TKVC");
	CAPTURE_PutLe32(h + 192, avi.width * avi.height * 4);
	// the sound stream
	StreamList(h + 212, 92, "auds");
	CAPTURE_PutLe32(h + 252, 4);
	CAPTURE_PutLe32(h + 256, rate * 4);
	CAPTURE_PutLe32(h + 264, avi.audio_frames);
	CAPTURE_PutLe32(h + 272, 0xFFFFFFFF);
	CAPTURE_PutLe32(h + 276, 4);
	Tag(h + 288, "strf", 16);
	CAPTURE_PutLe16(h + 296, 1); // PCM
	CAPTURE_PutLe16(h + 298, 2);
	CAPTURE_PutLe32(h + 300, rate);
	CAPTURE_PutLe32(h + 304, rate * 4);
	CAPTURE_PutLe16(h + 308, 4);
	CAPTURE_PutLe16(h + 310, 16);
	Tag(h + 312, "JUNK", 168);
	Tag(h + 488, "LIST", avi.movi_bytes + 4);
	PutCode(h + 496, "movi");
}

void Release()
{
	avi.codec.reset();
	std::vector<uint8_t>().swap(avi.output);
	std::vector<uint8_t>().swap(avi.index);
	std::vector<uint8_t>().swap(avi.row);
	std::vector<uint8_t>().swap(avi.sound);
}

// Ends the capture on a failed write (one log line); the file is left as it is.
void Failed()
{
	CAPTURE_WriteFailed(avi.file, avi.path, CAPTURE_VIDEO);
	Release();
}

bool Write(const void* data, size_t size) { return fwrite(data, 1, size, avi.file) == size; }

// The file's size once its index is written.
uint64_t FinishedSize() { return uint64_t(kHeaderBytes) + avi.movi_bytes + 8 + avi.index.size(); }

// One chunk and its index entry; the index has room (reserved by the caller).
bool Chunk(const char* code, uint32_t size, const uint8_t* data, uint32_t flags)
{
	uint8_t head[8];
	Tag(head, code, size);
	static const uint8_t pad = 0;
	if (!Write(head, 8) || !Write(data, size) || ((size & 1) && !Write(&pad, 1)))
		return false;
	uint8_t entry[kIndexEntryBytes];
	PutCode(entry, code);
	CAPTURE_PutLe32(entry + 4, flags);
	CAPTURE_PutLe32(entry + 8, avi.movi_bytes + 4);
	CAPTURE_PutLe32(entry + 12, size);
	avi.index.insert(avi.index.end(), entry, entry + sizeof entry);
	avi.movi_bytes += 8 + size + (size & 1);
	return true;
}

// Writes the index and the header and closes the file. Clears the video flag.
void Finish()
{
	CAPTURE_Flags.fetch_and(~uint32_t(CAPTURE_VIDEO));
	LOG_Message("Stopped capturing video.");
	uint8_t head[8];
	Tag(head, "idx1", uint32_t(avi.index.size()));
	uint8_t header[kHeaderBytes];
	Header(header);
	if (!Write(head, 8) || !Write(avi.index.data(), avi.index.size()) || fseek(avi.file, 0, SEEK_SET) != 0 ||
	    !Write(header, sizeof header)) {
		Failed();
		return;
	}
	CAPTURE_CloseFile(avi.file, avi.path, CAPTURE_VIDEO);
	Release();
}

// Stops before the first frame: the new file is left empty.
bool GiveUp(const char* why)
{
	LOG_Message("Video capture stopped: %s", why);
	fclose(avi.file);
	avi.file = nullptr;
	Release();
	return false;
}

// Opens the next file for frames of this shape: the codec, its buffers and the zeroed header.
bool Open(const CaptureFrame& frame, float fps, int format)
{
	avi.file = CAPTURE_CreateFile("Video", ".avi", &avi.path);
	if (!avi.file)
		return false;
	avi.width = frame.OutWidth();
	avi.height = frame.OutHeight();
	avi.bpp = frame.bpp;
	avi.fps = fps;
	avi.frames = avi.movi_bytes = avi.audio_frames = avi.audio_rate = 0;
	try {
		avi.codec = std::make_unique<TkvcCodec>();
		avi.output.resize(size_t(TkvcCodec::WorstCaseSize(avi.width, avi.height, format)));
		avi.index.reserve(65536);
		avi.row.resize(size_t(avi.width) * CAPTURE_BytesPerPixel(frame.bpp));
		avi.sound.resize(CaptureVideoSound::kFrames * 4);
	} catch (const std::bad_alloc&) {
		return GiveUp("out of memory");
	}
	if (!avi.codec->BeginEncoder(avi.width, avi.height))
		return GiveUp("the codec cannot start");
	const std::vector<uint8_t> zeros(kHeaderBytes, 0);
	if (!Write(zeros.data(), zeros.size())) {
		Failed();
		return false;
	}
	return true;
}

// The sound buffered since the previous frame, as one chunk's bytes.
uint32_t TakeSound()
{
	CaptureVideoSound& s = capture_video_sound;
	const uint32_t frames = s.fill;
	for (uint32_t i = 0; i < frames * 2; ++i)
		CAPTURE_PutLe16(&avi.sound[i * 2], uint16_t(s.samples[i]));
	if (frames)
		avi.audio_rate = s.rate;
	s.fill = 0;
	return frames;
}

// Encodes the frame into the output buffer; its size, or -1.
int64_t Encode(const CaptureFrame& frame, int format, bool key)
{
	TkvcCodec& codec = *avi.codec;
	const uint8_t* palette = frame.bpp == 8 ? frame.palette : nullptr;
	if (!codec.StartFrame(key, format, palette, avi.output.data(), uint32_t(avi.output.size())))
		return -1;
	const uint32_t bytes = CAPTURE_BytesPerPixel(frame.bpp);
	for (uint32_t r = 0; r < avi.height; ++r) {
		const uint8_t* src = frame.SourceRow(r);
		if (frame.doubling & 1) {
			uint8_t* out = avi.row.data();
			for (uint32_t x = 0; x < frame.width; ++x, src += bytes, out += 2 * bytes) {
				memcpy(out, src, bytes);
				memcpy(out + bytes, src, bytes);
			}
			src = avi.row.data();
		}
		codec.AddRows(1, &src);
	}
	return codec.EndFrame();
}

} // namespace

void CAPTURE_VideoFrame(const CaptureFrame& frame)
{
	const float fps = HeaderFps(frame.fps);
	if (avi.file && (frame.OutWidth() != avi.width || frame.OutHeight() != avi.height ||
	                 frame.bpp != avi.bpp || fps != avi.fps))
		Finish();
	CAPTURE_Flags.fetch_and(~uint32_t(CAPTURE_VIDEO)); // set again after a good frame
	const int format = TkvcCodec::FormatForDepth(frame.bpp);
	if (!format) {
		LOG_Message("Video capture stopped: %d-bit frames are not supported", frame.bpp);
		if (avi.file)
			Finish();
		return;
	}
	if (avi.file) {
		// The 32-bit sizes stay below 2 GiB (many readers take them as signed): before the
		// frame's chunks and their index entries could pass that, go on in the next file.
		const uint64_t most = uint64_t(TkvcCodec::WorstCaseSize(avi.width, avi.height, format)) + 1 +
		                      8 + uint64_t(capture_video_sound.fill) * 4 + 8 + 2 * kIndexEntryBytes;
		if (FinishedSize() + most > capture_seams.avi_file_limit) {
			Finish();
			if (!Open(frame, fps, format))
				return;
			LOG_Message("Video capture continues in %s", avi.path.c_str());
		}
	}
	if (!avi.file && !Open(frame, fps, format))
		return;
	try { // room for the frame's two entries, grown geometrically
		const size_t needed = avi.index.size() + 2 * kIndexEntryBytes;
		if (needed > avi.index.capacity())
			avi.index.reserve(std::max(needed, avi.index.capacity() * 2));
	} catch (const std::bad_alloc&) {
		LOG_Message("Video capture stopped: out of memory for the index");
		Finish();
		return;
	}
	const bool key = avi.frames % kKeyFrameInterval == 0;
	const int64_t size = Encode(frame, format, key);
	if (size < 0) {
		LOG_Message("Video capture stopped: the codec failed");
		Finish();
		return;
	}
	if (!Chunk("00dc", uint32_t(size), avi.output.data(), avi.codec->KeyFrame() ? kKeyFrameFlag : 0)) {
		Failed();
		return;
	}
	++avi.frames;
	if (const uint32_t sound_frames = TakeSound()) {
		if (!Chunk("01wb", sound_frames * 4, avi.sound.data(), 0)) {
			Failed();
			return;
		}
		avi.audio_frames += sound_frames;
	}
	CAPTURE_Flags.fetch_or(CAPTURE_VIDEO);
}

void CAPTURE_ToggleVideo(bool pressed)
{
	if (!pressed)
		return;
	if (avi.file) {
		Finish();
		return;
	}
	// Arming starts the sound afresh; a file that goes on in the next one keeps it.
	capture_video_sound.fill = 0;
	CAPTURE_Flags.fetch_xor(CAPTURE_VIDEO);
}

void CAPTURE_FinishVideo()
{
	if (avi.file)
		Finish();
}

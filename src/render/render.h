// The render pipeline: the video adapters hand it every frame line by line; it compares
// each line with the previous frame, scales only what changed into the host output and
// tells the output which lines to present.
//
// Frame contract: RENDER_BeginFrame at retrace; if it returns true, RENDER_DrawLine once per
// source line from the top (exactly `height` calls), then RENDER_EndFrame(true).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/gfx.h"

class Section;

// A line handler gets the first pixel of one source line in the source format.
using RENDER_LineHandler = void (*)(const void* line);
// A complex scaler's block handler (contract below, at complexHandler).
using RENDER_BlockHandler = void (*)();

// Largest accepted source. 132-column text (1056 pixels) and the 1280x1024 VESA modes fit.
constexpr uint32_t RENDER_MAX_WIDTH = 1280;
constexpr uint32_t RENDER_MAX_HEIGHT = 1024;
// The complex scalers take only smaller sources (their buffer and matrix are sized so).
constexpr uint32_t RENDER_COMPLEX_MAX_WIDTH = 496;
constexpr uint32_t RENDER_COMPLEX_MAX_HEIGHT = 384;

// ComplexScalerBuffer: rows of 512 output pixels; source line L is row L + 1, source
// column x is column x + 1. Row 0 and column 0 stay zero.
// Every row takes the bytes of 512 32-bit pixels whatever the output depth, so a row's
// neighbours are RENDER_SCALER_ROW_BYTES away.
constexpr uint32_t RENDER_SCALER_ROW_PIXELS = 512;
constexpr uint32_t RENDER_SCALER_ROW_BYTES = RENDER_SCALER_ROW_PIXELS * 4;
constexpr uint32_t RENDER_SCALER_ROWS = 386;
// ChangeMatrix: 400 rows of 32 bytes; byte 0 "visit this row", byte b + 1 the flags of
// 16-pixel block b: 1 its first pixel, 2 its last pixel, 4 the whole block.
constexpr uint32_t RENDER_MATRIX_ROWS = 400;
constexpr uint32_t RENDER_MATRIX_ROW_BYTES = 32;
constexpr uint8_t RENDER_BLOCK_FIRST = 1, RENDER_BLOCK_LAST = 2, RENDER_BLOCK_ALL = 4;
// One region of the RunBuffer: a run of 32 source pixels at scale 3 in 32-bit pixels.
constexpr uint32_t RENDER_RUN_REGION_BYTES = 32 * 3 * 4;

// The renderer's one record. Fixed arrays only: nothing is allocated per frame.
// Other modules know some fields by other names: srcWidth/srcHeight are width/height,
// complexLine is outLine, changedIndex is changedLineIndex.
struct RenderState {
	// Source, written by RENDER_SetSourceSize.
	uint32_t width, height;
	int32_t bpp; // 8 palette index, 15 RGB555, 16 RGB565, 32 0x00RRGGBB
	bool doubleWidth, doubleHeight;
	double ratio; // how much taller than wide one source pixel must appear
	float fps;

	// Configuration (section render and the frame-skip hot keys).
	bool aspect;
	uint32_t frameskipMax, frameskipCount;
	int32_t scalerOp;   // RENDER_ScalerOp
	int32_t scalerSize; // 1, 2 or 3
	bool initDone;

	// Output set-up, written by RENDER_Reconfigure.
	bool active;
	bool invalidate; // the next drawn frame treats every pixel as changed
	int32_t srcDepthIndex, outDepthIndex; // 0..3 for 8, 15, 16, 32 bits
	RENDER_LineHandler lineHandler;
	RENDER_LineHandler paletteLineHandler; // 8-bit sources only
	// Complex scalers: called by the cache line handler once per source line, it runs `lag`
	// lines behind (its kernels read the lines below), keeps its row counter in outLine,
	// redraws what the ChangeMatrix row asks and leaves outWrite at the next line's output.
	RENDER_BlockHandler complexHandler;
	uint32_t lag; // source lines the block handler runs behind: 1, or 2 for the SaI family
	uint32_t cachePitch;
	uint32_t blockCount; // 16-pixel blocks per line, the last one partial when width % 16 != 0
	uint32_t frameLines; // height, for the block handlers
	uint32_t outWidth, outHeight; // what GFX_SetMode was given

	// Per-frame cursors.
	bool frameOpen;
	uint8_t* outWrite;
	uint32_t outPitch;
	uint8_t* cacheRead;
	uint32_t inLine;
	uint32_t outLine;
	uint32_t changedLineIndex;
	uint8_t* frameStart; // outWrite at RENDER_BeginFrame (line count check)

	// Palette of 8-bit sources: red, green, blue and a zero byte per entry.
	uint8_t palette[256][4];
	union {
		uint16_t b16[256];
		uint32_t b32[256];
	} lookup; // output value of each entry
	bool entryChanged[256];
	bool paletteChanged;
	uint32_t dirtyFirst, dirtyLast; // empty: 256, 0

	// Extra output lines beyond yScale of each source line (aspect correction), indexed
	// by source line 0 to height - 1: buffer row r of the complex path uses entry r - 1.
	uint8_t LineRepeatTable[RENDER_MAX_HEIGHT];
	// Output-line runs: entry 0 unchanged lines from the top, then changed and unchanged
	// runs alternating. Every source line can open an entry.
	uint16_t ChangedLineList[RENDER_MAX_HEIGHT + 1];
	uint8_t RunBuffer[2][RENDER_RUN_REGION_BYTES];
	uint8_t ChangeMatrix[RENDER_MATRIX_ROWS][RENDER_MATRIX_ROW_BYTES];
	uint8_t lineBuffer[12288];
	uint8_t lineBuffer2[12288];
	alignas(16) uint8_t ComplexScalerBuffer[RENDER_SCALER_ROWS][RENDER_SCALER_ROW_BYTES];
	alignas(16) uint8_t FrameCache[RENDER_MAX_WIDTH * RENDER_MAX_HEIGHT * 4];
};
extern RenderState render;

// The handler the adapter calls for the next source line (RENDER_IgnoreLine between frames).
extern RENDER_LineHandler RENDER_DrawLine;

// Each finished frame in source format: doubling 1 doubles each pixel horizontally, 2 each
// line vertically; palette holds 256 entries of red, green, blue and an unused byte.
// DESIGN: output capture sits above the renderer (it takes the renderer's frames), so the
// renderer hands its frames to this hook, which the program installs at start-up with the
// capture's entry; that entry decides whether a screenshot or video wants the frame.
using RENDER_FrameHook = void (*)(uint32_t width, uint32_t height, int bpp, uint32_t pitch,
                                  uint32_t doubling, float fps, const uint8_t* pixels,
                                  const uint8_t* palette);
extern RENDER_FrameHook RENDER_CaptureHook; // nullptr: no capture

enum RENDER_ScalerOp : int32_t {
	scalerOpNormal = 0,
	scalerOpAdvMame,
	scalerOpAdvInterp,
	scalerOpHQ,
	scalerOpSaI,
	scalerOpSuperSaI,
	scalerOpSuperEagle,
	scalerOpTV,
	scalerOpRGB,
	scalerOpScan,
};

// A simple scaler: 20 handlers per variant, indexed srcDepthIndex * 4 + outDepthIndex,
// and 16 + outDepthIndex for an 8-bit source in the frame after a palette change.
struct ScalerDescriptor {
	const char* name;
	GFX_ModeFlags flags;
	uint32_t xScale, yScale;
	RENDER_LineHandler Direct[20];
	RENDER_LineHandler Repeat[20];
};
// A complex scaler: block handlers indexed by outDepthIndex (null where not built), and the
// source lines its block handler runs behind the cache line handler.
struct ComplexScalerDescriptor {
	const char* name;
	GFX_ModeFlags flags;
	uint32_t xScale, yScale;
	uint32_t lag;
	RENDER_BlockHandler Direct[4];
	RENDER_BlockHandler Repeat[4];
};

enum RENDER_SimpleScaler {
	scalerNormal1x1,
	scalerNormal2x1,
	scalerNormal1x2,
	scalerNormal2x,
	scalerNormal3x,
	scalerTV2x,
	scalerTV3x,
	scalerScan2x,
	scalerScan3x,
	scalerRGB2x,
	scalerRGB3x,
	scalerSimpleCount,
};
extern const ScalerDescriptor RENDER_SimpleScalers[scalerSimpleCount];
enum RENDER_ComplexScaler {
	scalerAdvMame2x,
	scalerAdvMame3x,
	scalerHQ2x,
	scalerHQ3x,
	scalerSuper2xSaI,
	scaler2xSaI,
	scalerSuperEagle,
	scalerAdvInterp2x,
	scalerAdvInterp3x,
	scalerComplexCount,
};
// Block handlers join this table as their scalers are built.
extern ComplexScalerDescriptor RENDER_ComplexScalers[scalerComplexCount];
// The complex path's line handlers, indexed like a ScalerDescriptor's arrays.
extern const RENDER_LineHandler RENDER_CacheLineHandlers[20];

// --- Entries of the video adapters ---
void RENDER_SetSourceSize(uint32_t width, uint32_t height, int bpp, float fps, double ratio,
                          bool doubleWidth, bool doubleHeight);
bool RENDER_BeginFrame();
void RENDER_EndFrame(bool present);
// True while the open frame would only compare its lines with the previous frame's (no
// redraw of everything, no palette change): an adapter that knows its picture is unchanged
// may then end it at once with RENDER_EndFrame(false), and the last picture stays.
bool RENDER_FrameReusesCache();
void RENDER_SetPalEntry(uint32_t index, uint32_t red, uint32_t green, uint32_t blue);

// --- Set-up and configuration ---
// Code 0 chooses the scaler and opens the output; 1 ends an open frame (the output
// closes); 2 ends an open frame and redraws everything next frame.
void RENDER_Reconfigure(int code);
// Fills LineRepeatTable for lines 0 to lines - 1; returns the output height.
uint32_t RENDER_BuildLineRepeatTable(uint32_t yScale, uint32_t lines, double factor);
void RENDER_SectionInit(Section* section);
void RENDER_IncFrameSkip(bool pressed);
void RENDER_DecFrameSkip(bool pressed);

// --- Pieces of the pipeline the handlers and tests use ---
void RENDER_UpdatePaletteLookup();
void RENDER_IgnoreLine(const void* line);
void RENDER_InvalidateCacheLine(const void* line);
// Appends n output lines, changed or not, to the ChangedLineList.
inline void RENDER_AppendLines(uint32_t n, bool changed)
{
	const uint32_t kind = changed ? 1 : 0;
	if ((render.changedLineIndex & 1) == kind) {
		render.ChangedLineList[render.changedLineIndex] =
			uint16_t(render.ChangedLineList[render.changedLineIndex] + n);
	} else {
		render.ChangedLineList[++render.changedLineIndex] = uint16_t(n);
	}
}
// Frames whose output lines or ChangedLineList did not add up to the opened height.
extern uint32_t RENDER_FrameLineFaults;
// Forgets every setting and frame (program start; tests).
void RENDER_Reset();

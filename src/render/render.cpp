// The render pipeline's frame engine: source geometry, frames, palette pushes, frame
// skipping, the capture hand-off and section render.
#include "render/render.h"

#include "frame/cmdargs.h"
#include "frame/config.h"
#include "frame/hotkeys.h"
#include "frame/support.h"

#include <cstring>
#include <strings.h>

RenderState render;
uint32_t RENDER_FrameLineFaults = 0;
RENDER_LineHandler RENDER_DrawLine = RENDER_IgnoreLine;
RENDER_FrameHook RENDER_CaptureHook = nullptr;

namespace {

void EmptyDirtyRange()
{
	render.dirtyFirst = 256;
	render.dirtyLast = 0;
}

struct ScalerWord {
	const char* word;
	int32_t op, size;
};
constexpr ScalerWord kScalerWords[] = {
	{"none", scalerOpNormal, 1},         {"normal2x", scalerOpNormal, 2},
	{"normal3x", scalerOpNormal, 3},     {"advmame2x", scalerOpAdvMame, 2},
	{"advmame3x", scalerOpAdvMame, 3},   {"advinterp2x", scalerOpAdvInterp, 2},
	{"advinterp3x", scalerOpAdvInterp, 3}, {"hq2x", scalerOpHQ, 2},
	{"hq3x", scalerOpHQ, 3},             {"2xsai", scalerOpSaI, 2},
	{"super2xsai", scalerOpSuperSaI, 2}, {"supereagle", scalerOpSuperEagle, 2},
	{"tv2x", scalerOpTV, 2},             {"tv3x", scalerOpTV, 3},
	{"rgb2x", scalerOpRGB, 2},           {"rgb3x", scalerOpRGB, 3},
	{"scan2x", scalerOpScan, 2},         {"scan3x", scalerOpScan, 3},
};

void SetScalerWord(const std::string& word)
{
	for (const ScalerWord& known : kScalerWords)
		if (strcasecmp(known.word, word.c_str()) == 0) {
			render.scalerOp = known.op;
			render.scalerSize = known.size;
			return;
		}
	LOG_Message("Illegal scaler type %s,falling back to normal.", word.c_str());
	render.scalerOp = scalerOpNormal;
	render.scalerSize = 1;
}

// The simple scaler of the source's doubling and the configured size and effect.
RENDER_SimpleScaler ChooseSimple()
{
	if (!render.doubleHeight)
		return render.doubleWidth ? scalerNormal2x1 : scalerNormal1x1;
	if (!render.doubleWidth)
		return scalerNormal1x2;
	const int size = render.scalerSize;
	if (size != 2 && size != 3)
		return scalerNormal1x1;
	switch (render.scalerOp) {
	case scalerOpTV: return size == 2 ? scalerTV2x : scalerTV3x;
	case scalerOpRGB: return size == 2 ? scalerRGB2x : scalerRGB3x;
	case scalerOpScan: return size == 2 ? scalerScan2x : scalerScan3x;
	default: return size == 2 ? scalerNormal2x : scalerNormal3x;
	}
}

// The complex scaler the configuration asks for, or -1 (both doublings needed).
int ChooseComplex()
{
	if (!render.doubleHeight || !render.doubleWidth)
		return -1;
	const bool two = render.scalerSize == 2, three = render.scalerSize == 3;
	switch (render.scalerOp) {
	case scalerOpAdvMame: return two ? scalerAdvMame2x : three ? scalerAdvMame3x : -1;
	case scalerOpAdvInterp: return two ? scalerAdvInterp2x : three ? scalerAdvInterp3x : -1;
	case scalerOpHQ: return two ? scalerHQ2x : three ? scalerHQ3x : -1;
	case scalerOpSaI: return two ? scaler2xSaI : -1;
	case scalerOpSuperSaI: return two ? scalerSuper2xSaI : -1;
	case scalerOpSuperEagle: return two ? scalerSuperEagle : -1;
	default: return -1;
	}
}

// Whether the complex scaler has a block handler for every output it might get.
bool ComplexBuilt(int complex)
{
	const ComplexScalerDescriptor& d = RENDER_ComplexScalers[complex];
	for (int i = 0; i < 4; ++i)
		if ((d.flags & (1u << i)) && (!d.Direct[i] || !d.Repeat[i]))
			return false;
	return true;
}

GFX_ModeFlags FlagsForSource(GFX_ModeFlags flags)
{
	switch (render.bpp) {
	case 8: return flags | ((flags & GFX_Out8) ? GFX_Src8 : GFX_Src32);
	case 15: return (flags & ~GFX_Out8) | GFX_Src15 | GFX_RgbOnly;
	case 16: return (flags & ~GFX_Out8) | GFX_Src16 | GFX_RgbOnly;
	case 32: return (flags & ~GFX_Out8) | GFX_Src32 | GFX_RgbOnly;
	default: return flags;
	}
}

int OutDepthIndex(GFX_ModeFlags granted)
{
	for (int i = 0; i < 4; ++i)
		if (granted & (1u << i))
			return i;
	FatalError("Failed to create a rendering output");
}

void FullReconfigure()
{
	double x_factor = 1.0, y_factor = 1.0;
	if (render.aspect) {
		if (render.ratio > 1.0)
			y_factor = render.ratio;
		else
			x_factor = 1.0 / render.ratio;
	}
	RENDER_SimpleScaler simple = ChooseSimple();
	int complex = ChooseComplex();
	if (complex >= 0 && (render.width >= RENDER_COMPLEX_MAX_WIDTH ||
	                     render.height >= RENDER_COMPLEX_MAX_HEIGHT)) {
		LOG_Message("Scaler can't handle this resolution, going back to normal");
		complex = -1;
		simple = scalerNormal1x1;
	} else if (complex >= 0 && !ComplexBuilt(complex)) {
		static bool logged[scalerComplexCount];
		if (!logged[complex]) {
			logged[complex] = true;
			LOG_Message("RENDER:Scaler %s is not available, using %s",
			            RENDER_ComplexScalers[complex].name, RENDER_SimpleScalers[simple].name);
		}
		complex = -1;
	}

	GFX_ModeFlags result;
	uint32_t x_scale, y_scale;
	for (;;) {
		GFX_ModeFlags flags;
		if (complex >= 0) {
			const ComplexScalerDescriptor& d = RENDER_ComplexScalers[complex];
			flags = d.flags, x_scale = d.xScale, y_scale = d.yScale;
		} else {
			const ScalerDescriptor& d = RENDER_SimpleScalers[simple];
			flags = d.flags, x_scale = d.xScale, y_scale = d.yScale;
		}
		result = GFX_PickBestMode(FlagsForSource(flags));
		if (result != 0)
			break;
		if (complex < 0 && simple == scalerNormal1x1)
			FatalError("Failed to create a rendering output");
		complex = -1;
		simple = scalerNormal1x1;
	}

	double table_factor = y_scale;
	if (result & GFX_SelfScaling) {
		// the output stretches by y_factor itself
	} else if ((result & GFX_DirectWrite) && y_factor > 1.0) {
		y_factor = y_scale * y_factor;
		table_factor = y_factor;
	} else {
		result &= ~GFX_DirectWrite;
	}
	const uint32_t total = RENDER_BuildLineRepeatTable(y_scale, render.height, table_factor);
	render.outWidth = render.width * x_scale;
	render.outHeight = total;
	const GFX_ModeFlags granted =
		GFX_SetMode(render.outWidth, total, result, x_factor, y_factor, RENDER_Reconfigure);
	render.outDepthIndex = OutDepthIndex(granted);

	const bool direct = (granted & GFX_HwSurface) != 0;
	const RENDER_LineHandler* table;
	if (complex >= 0) {
		const ComplexScalerDescriptor& d = RENDER_ComplexScalers[complex];
		table = RENDER_CacheLineHandlers;
		render.complexHandler = direct ? d.Direct[render.outDepthIndex] : d.Repeat[render.outDepthIndex];
		render.lag = d.lag;
		// Border cells and marks of an earlier geometry must not reach this one's edges.
		memset(render.ComplexScalerBuffer, 0, sizeof(render.ComplexScalerBuffer));
		memset(render.ChangeMatrix, 0, sizeof(render.ChangeMatrix));
	} else {
		const ScalerDescriptor& d = RENDER_SimpleScalers[simple];
		table = direct ? d.Direct : d.Repeat;
		render.complexHandler = nullptr;
	}
	const int out = render.outDepthIndex;
	render.paletteLineHandler = nullptr;
	switch (render.bpp) {
	case 8:
		render.lineHandler = table[out];
		render.paletteLineHandler = table[16 + out];
		render.srcDepthIndex = 0;
		render.cachePitch = render.width;
		break;
	case 15: render.lineHandler = table[4 + out], render.srcDepthIndex = 1, render.cachePitch = render.width * 2; break;
	case 16: render.lineHandler = table[8 + out], render.srcDepthIndex = 2, render.cachePitch = render.width * 2; break;
	case 32: render.lineHandler = table[12 + out], render.srcDepthIndex = 3, render.cachePitch = render.width * 4; break;
	default: FatalError("RENDER:Wrong source bpp %d", render.bpp);
	}
	if (render.lineHandler == nullptr || (complex >= 0 && render.complexHandler == nullptr))
		FatalError("Failed to create a rendering output");
	render.blockCount = (render.width + 15) / 16; // the last block may be partial
	render.frameLines = render.height;
	render.dirtyFirst = 0;
	render.dirtyLast = 255;
	render.paletteChanged = false;
	memset(render.entryChanged, 0, sizeof(render.entryChanged));
	render.active = true;
	render.invalidate = true;
}

// Every presented frame must cover the output height it was opened with, in output lines
// written and in the ChangedLineList (logged once in debug builds; counted for the tests).
void CheckFrameLines()
{
	if (render.outPitch == 0)
		return;
	const size_t lines = size_t(render.outWrite - render.frameStart) / render.outPitch;
	size_t listed = 0;
	for (uint32_t i = 0; i <= render.changedLineIndex && i <= RENDER_MAX_HEIGHT; ++i)
		listed += render.ChangedLineList[i];
	if (lines == render.outHeight && listed == render.outHeight)
		return;
	++RENDER_FrameLineFaults;
#ifndef NDEBUG
	static bool logged = false;
	if (!logged) {
		logged = true;
		LOG_Message("RENDER:Frame wrote %zu output lines of %u", lines != render.outHeight ? lines : listed,
		            render.outHeight);
	}
#endif
}

} // namespace

void RENDER_Reset()
{
	memset(&render, 0, sizeof(render));
	EmptyDirtyRange();
	RENDER_DrawLine = RENDER_IgnoreLine;
}

void RENDER_SetSourceSize(uint32_t width, uint32_t height, int bpp, float fps, double ratio,
                          bool doubleWidth, bool doubleHeight)
{
	if (width == 0 || height == 0 || width > RENDER_MAX_WIDTH || height > RENDER_MAX_HEIGHT) {
		render.active = false;
		return;
	}
	RENDER_EndFrame(false);
	render.width = width;
	render.height = height;
	render.bpp = bpp;
	render.fps = fps;
	render.ratio = ratio > 0.0 ? ratio : 1.0;
	render.doubleWidth = doubleWidth;
	render.doubleHeight = doubleHeight;
	RENDER_Reconfigure(0);
}

bool RENDER_BeginFrame()
{
	if (render.frameOpen || !render.active)
		return false;
	if (render.frameskipCount < render.frameskipMax) {
		++render.frameskipCount;
		return false;
	}
	render.frameskipCount = 0;
	if (render.srcDepthIndex == 0)
		RENDER_UpdatePaletteLookup();
	if (!GFX_BeginUpdate(render.outWrite, render.outPitch)) {
		// The palette push above must still reach the picture.
		render.invalidate = true;
		return false;
	}
	render.frameStart = render.outWrite;
	render.inLine = 0;
	render.outLine = 0;
	render.cacheRead = render.FrameCache;
	render.ChangedLineList[0] = 0;
	render.changedLineIndex = 0;
	if (render.invalidate) {
		render.invalidate = false;
		RENDER_DrawLine = RENDER_InvalidateCacheLine;
	} else if (render.paletteChanged) {
		RENDER_DrawLine = render.paletteLineHandler;
	} else {
		RENDER_DrawLine = render.lineHandler;
	}
	render.frameOpen = true;
	return true;
}

bool RENDER_FrameReusesCache()
{
	return render.frameOpen && RENDER_DrawLine == render.lineHandler;
}

void RENDER_EndFrame(bool present)
{
	if (!render.frameOpen)
		return;
	RENDER_DrawLine = RENDER_IgnoreLine;
	if (RENDER_CaptureHook) {
		const uint32_t doubling = (render.doubleWidth && !render.doubleHeight)   ? 1
		                          : (render.doubleHeight && !render.doubleWidth) ? 2
		                                                                         : 0;
		const float fps = render.frameskipMax ? render.fps / float(render.frameskipMax + 1) : render.fps;
		RENDER_CaptureHook(render.width, render.height, render.bpp, render.cachePitch, doubling,
		                    fps, render.FrameCache, &render.palette[0][0]);
	}
	if (present)
		CheckFrameLines();
	GFX_FinishUpdate(present ? render.ChangedLineList : nullptr);
	render.frameOpen = false;
}

void RENDER_SetPalEntry(uint32_t index, uint32_t red, uint32_t green, uint32_t blue)
{
	index &= 0xFF;
	render.palette[index][0] = uint8_t(red);
	render.palette[index][1] = uint8_t(green);
	render.palette[index][2] = uint8_t(blue);
	render.palette[index][3] = 0;
	if (render.dirtyFirst > index)
		render.dirtyFirst = index;
	if (render.dirtyLast < index)
		render.dirtyLast = index;
}

void RENDER_UpdatePaletteLookup()
{
	if (render.paletteChanged) {
		memset(render.entryChanged, 0, sizeof(render.entryChanged));
		render.paletteChanged = false;
	}
	if (render.dirtyFirst > render.dirtyLast)
		return;
	const uint32_t first = render.dirtyFirst, last = render.dirtyLast;
	if (render.outDepthIndex == 0) {
		GFX_LoadPalette(int(first), int(last - first + 1), render.palette[first]);
	} else {
		const bool wide = render.outDepthIndex == 3;
		for (uint32_t i = first; i <= last; ++i) {
			const uint32_t v = GFX_MapRGB(render.palette[i][0], render.palette[i][1], render.palette[i][2]);
			const bool differs = wide ? render.lookup.b32[i] != v : render.lookup.b16[i] != uint16_t(v);
			if (!differs)
				continue;
			if (wide)
				render.lookup.b32[i] = v;
			else
				render.lookup.b16[i] = uint16_t(v);
			render.entryChanged[i] = true;
			render.paletteChanged = true;
		}
	}
	EmptyDirtyRange();
}

void RENDER_IgnoreLine(const void*) {}

void RENDER_InvalidateCacheLine(const void* line)
{
	uint8_t* cache = render.cacheRead;
	const auto* src = static_cast<const uint8_t*>(line);
	for (uint32_t i = 0; i < render.cachePitch; ++i)
		cache[i] = uint8_t(~src[i]);
	render.lineHandler(line);
}

uint32_t RENDER_BuildLineRepeatTable(uint32_t yScale, uint32_t lines, double factor)
{
	double acc = 0.0;
	uint32_t total = 0;
	for (uint32_t i = 0; i < lines && i < RENDER_MAX_HEIGHT; ++i) {
		acc += factor;
		const uint32_t n = uint32_t(acc);
		render.LineRepeatTable[i] = uint8_t(n - yScale);
		total += n;
		acc -= n;
	}
	return total;
}

void RENDER_Reconfigure(int code)
{
	if (render.frameOpen)
		RENDER_EndFrame(false);
	if (code == 1)
		return;
	if (code == 2) {
		render.invalidate = true;
		return;
	}
	FullReconfigure();
}

namespace {
void FrameSkipChanged()
{
	LOG_Message("Frame Skip at %d", int(render.frameskipMax));
	GFX_UpdateTitle(-1, int32_t(render.frameskipMax), false);
}
} // namespace

void RENDER_IncFrameSkip(bool pressed)
{
	if (!pressed)
		return;
	if (render.frameskipMax < 10)
		++render.frameskipMax;
	FrameSkipChanged();
}

void RENDER_DecFrameSkip(bool pressed)
{
	if (!pressed)
		return;
	if (render.frameskipMax > 0)
		--render.frameskipMax;
	FrameSkipChanged();
}

void RENDER_SectionInit(Section* section)
{
	auto* props = static_cast<Section_prop*>(section);
	const bool old_aspect = render.aspect;
	const int32_t old_op = render.scalerOp;
	EmptyDirtyRange();
	render.aspect = props->GetBool("aspect");
	const int32_t skip = props->GetInt("frameskip");
	render.frameskipMax = skip < 0 ? 0 : uint32_t(skip);
	render.frameskipCount = 0;

	std::string word = props->GetString("scaler");
	CommandArgs* cmdline = TARVIK_Config ? TARVIK_Config->GetCmdline() : nullptr;
	if (cmdline)
		cmdline->FindStringAfter("-scaler", word, false);
	SetScalerWord(word);

	if (render.initDone && (render.aspect != old_aspect || render.scalerOp != old_op) &&
	    render.width != 0)
		RENDER_Reconfigure(0);
	render.initDone = true;

	TARVIK_RegisterHotKey(RENDER_DecFrameSkip, MK_F7, MMOD1, "decfskip", "Dec Fskip");
	TARVIK_RegisterHotKey(RENDER_IncFrameSkip, MK_F8, MMOD1, "incfskip", "Inc Fskip");
	GFX_UpdateTitle(-1, int32_t(render.frameskipMax), false);
}

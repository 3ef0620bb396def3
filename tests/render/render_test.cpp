// The render pipeline against a front end in RAM: source sizes, frames, palette pushes,
// frame skipping, scaler selection and the line-repeat table.
#include "render/render.h"

#include "capture/capture.h"
#include "frame/cmdargs.h"
#include "frame/config.h"
#include "frame/support.h"
#include "platform/log_capture.h"
#include "render/capture_double.h"
#include "render/fake_gfx.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The renderer and the fake front end are globals shared by all tests, so both are reset before
// each one. A test sets `render` and `fake_gfx` before RENDER_SetSourceSize, which picks the
// scaler and negotiates the output from the values it finds.
struct RenderTest : testing::Test {
	void SetUp() override
	{
		RENDER_Reset();
		FakeGfxReset();
		render.scalerOp = scalerOpNormal;
		render.scalerSize = 2;
	}
	// Draws one frame of lines taken from `frame` (height lines of width pixels).
	template <typename T> bool Frame(const std::vector<T>& frame)
	{
		// False comes back for a skipped frame, a frame already open or a front end that fails to
		// begin. No line is drawn then and RENDER_EndFrame is not called.
		if (!RENDER_BeginFrame())
			return false;
		// RENDER_DrawLine is a function pointer whose target can differ from frame to frame. The
		// vector must hold width * height elements of the source's pixel type.
		for (uint32_t y = 0; y < render.height; ++y)
			RENDER_DrawLine(&frame[size_t(y) * render.width]);
		RENDER_EndFrame(true);
		return true;
	}
};

TEST_F(RenderTest, LineRepeatTableExamples)
{
	// Each entry is the number of output lines a source line gets beyond the minimum of 2, with
	// the fraction carried on: 2.4 gives 2, 2.8 gives 2, 3.2 gives 3. The fifth sum lands just
	// under 3 in floating point, so its extra line moves to the sixth entry. The 200th line ends
	// at the same point, hence 479 and not 480.
	EXPECT_EQ(RENDER_BuildLineRepeatTable(2, 200, 2.4), 479u);
	const uint8_t first[] = {0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0};
	for (size_t i = 0; i < std::size(first); ++i)
		EXPECT_EQ(render.LineRepeatTable[i], first[i]) << i;
	// The sums run 1.5, 2.0, 1.5, 2.0, so every second line is drawn twice: 348 + 174 = 522.
	EXPECT_EQ(RENDER_BuildLineRepeatTable(1, 348, 1.5), 522u);
	for (int i = 0; i < 8; ++i)
		EXPECT_EQ(render.LineRepeatTable[i], i % 2) << i;
	// The extra count can pass 1: 4.5 gives 4 lines with 0.5 carried, then 5.0 gives 5, which is 1
	// and 2 beyond the minimum of 3.
	RENDER_BuildLineRepeatTable(3, 10, 4.5);
	for (int i = 0; i < 8; ++i)
		EXPECT_EQ(render.LineRepeatTable[i], 1 + i % 2) << i;
	EXPECT_EQ(RENDER_BuildLineRepeatTable(2, 200, 2.0), 400u);
}

// The fields up to extra_pick are inputs; the rest is what the fake front end must have recorded
// after one RENDER_SetSourceSize of a 320 x 200 source.
struct ModeCase {
	const char* name;
	int bpp;
	int32_t op, size;
	bool aspect;
	double ratio;
	GFX_ModeFlags extra_pick;
	// Flags of the first request only; a refused request would be followed by a second one.
	GFX_ModeFlags asked;
	uint32_t width, height;
	// Scale factors passed along with the size. They show who stretches the picture: 2.4 goes with
	// 479 lines repeated by the renderer, 1.2 with 400 lines left to a self-scaling front end.
	double x, y;
	bool direct_write_kept;
};

class Reconfigure : public RenderTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(Reconfigure, NegotiatesTheOutput)
{
	const ModeCase& c = GetParam();
	// These must be in place before the size is set, because the whole negotiation happens inside
	// that one call.
	render.scalerOp = c.op;
	render.scalerSize = c.size;
	render.aspect = c.aspect;
	fake_gfx.extra_pick = c.extra_pick;
	RENDER_SetSourceSize(320, 200, c.bpp, 70.0f, c.ratio, true, true);
	// An assertion, since the next line reads element 0.
	ASSERT_FALSE(fake_gfx.picks.empty());
	EXPECT_EQ(fake_gfx.picks[0], c.asked);
	EXPECT_EQ(fake_gfx.set_width, c.width);
	EXPECT_EQ(fake_gfx.set_height, c.height);
	EXPECT_DOUBLE_EQ(fake_gfx.set_x, c.x);
	EXPECT_DOUBLE_EQ(fake_gfx.set_y, c.y);
	EXPECT_EQ((fake_gfx.set_flags & GFX_DirectWrite) != 0, c.direct_write_kept);
	EXPECT_TRUE(render.active);
	EXPECT_TRUE(render.invalidate);
}

INSTANTIATE_TEST_SUITE_P(
	Cases, Reconfigure,
	testing::Values(
		ModeCase{"aspect", 8, scalerOpNormal, 2, true, 1.2, GFX_DirectWrite, 0x1F, 640, 479, 1.0, 2.4, true},
		ModeCase{"no_aspect", 8, scalerOpNormal, 2, false, 1.2, GFX_DirectWrite, 0x1F, 640, 400, 1.0, 1.0, false},
		ModeCase{"self_scaling", 8, scalerOpNormal, 2, true, 1.2, GFX_SelfScaling, 0x1F, 640, 400, 1.0, 1.2, false},
		ModeCase{"tall_pixels", 8, scalerOpNormal, 2, true, 0.8, GFX_DirectWrite, 0x1F, 640, 400, 1.25, 1.0, false},
		ModeCase{"tv_8bit", 8, scalerOpTV, 2, false, 1.0, GFX_DirectWrite, 0x18E, 640, 400, 1.0, 1.0, false},
		ModeCase{"normal_16bit", 16, scalerOpNormal, 2, false, 1.0, GFX_DirectWrite, 0x14E, 640, 400, 1.0, 1.0, false},
		ModeCase{"normal3x_32bit", 32, scalerOpNormal, 3, false, 1.0, GFX_DirectWrite, 0x18E, 960, 600, 1.0, 1.0, false}),
	[](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTest, ComplexScalerFallsBackToTheSimpleOne)
{
	render.scalerOp = scalerOpAdvMame;
	render.scalerSize = 2;
	{
		// Each capture has its own block, so its list holds the lines of that one size change and
		// nothing from earlier ones.
		LogCapture log;
		RENDER_SetSourceSize(640, 400, 8, 70.0f, 1.0, true, true);
		EXPECT_EQ(log.Lines(), std::vector<std::string>{"Scaler can't handle this resolution, going back to normal"});
	}
	EXPECT_EQ(fake_gfx.set_width, 640u); // Normal 1x1
	// Only double width: Normal 2x1, no complex scaler and no log line.
	{
		LogCapture log;
		RENDER_SetSourceSize(320, 200, 8, 70.0f, 1.0, true, false);
		EXPECT_TRUE(log.Lines().empty());
	}
	EXPECT_EQ(fake_gfx.set_width, 640u);
	EXPECT_EQ(fake_gfx.set_height, 200u);
	EXPECT_EQ(render.complexHandler, nullptr);
	// A width that is not whole blocks gets the complex scaler, with a partial last block.
	{
		LogCapture log;
		RENDER_SetSourceSize(360, 200, 8, 70.0f, 1.0, true, true);
		EXPECT_TRUE(log.Lines().empty());
	}
	EXPECT_EQ(fake_gfx.set_width, 720u);
	// Blocks are 16 pixels wide and the count rounds up: 360 / 16 = 22.5 gives 23, and 495 / 16
	// gives 31 below.
	EXPECT_EQ(render.blockCount, 23u);
	EXPECT_NE(render.complexHandler, nullptr);
	// 495 x 383 is the largest complex source.
	RENDER_SetSourceSize(495, 383, 8, 70.0f, 1.0, true, true);
	EXPECT_EQ(fake_gfx.set_width, 990u);
	EXPECT_EQ(render.blockCount, 31u);
	{
		LogCapture log;
		// One line above the accepted height is enough to lose the complex scaler.
		RENDER_SetSourceSize(495, 384, 8, 70.0f, 1.0, true, true);
		EXPECT_EQ(log.Lines(), std::vector<std::string>{"Scaler can't handle this resolution, going back to normal"});
	}
	EXPECT_EQ(render.complexHandler, nullptr);
	// A scaler missing a handler for an output it may get is drawn by the simple descriptor,
	// with one log line.
	ComplexScalerDescriptor& hq = RENDER_ComplexScalers[scalerHQ2x];
	// The descriptor table is global, so the entry is copied here and put back below. The checks
	// in between do not abort the test, so the restore is reached even when one fails.
	const ComplexScalerDescriptor saved = hq;
	hq.Repeat[1] = nullptr;
	render.scalerOp = scalerOpHQ;
	{
		LogCapture log;
		RENDER_SetSourceSize(320, 200, 8, 70.0f, 1.0, true, true);
		// The same size again, to show that the message is not repeated for each mode change.
		RENDER_SetSourceSize(320, 200, 8, 70.0f, 1.0, true, true);
		EXPECT_EQ(log.Lines(), std::vector<std::string>{"RENDER:Scaler HQ2x is not available, using Normal2x"});
	}
	hq = saved;
	// Still doubled from 320, unlike the resolution fallback above, which drops to 1x1.
	EXPECT_EQ(fake_gfx.set_width, 640u);
	EXPECT_EQ(render.complexHandler, nullptr);
}

TEST_F(RenderTest, RefusedOutputFallsBackOnceThenIsFatal)
{
	fake_gfx.refuse_pick = true;
	// The first refusal only makes the renderer retry with the plain scaler; the exception comes
	// from the second. Both requests stay recorded for the checks below.
	EXPECT_THROW(RENDER_SetSourceSize(320, 200, 8, 70.0f, 1.0, true, true), FatalErrorException);
	EXPECT_EQ(fake_gfx.picks.size(), 2u);
	EXPECT_EQ(fake_gfx.picks[1], 0x1Fu); // Normal 1x1 asked the second time
}

TEST_F(RenderTest, SourceSizeLimits)
{
	struct Size {
		uint32_t w, h;
		bool ok;
	};
	// 1280 x 1024 is the largest size accepted. One pixel or one line more is refused, and so is a
	// zero in either direction.
	const Size sizes[] = {{1024, 768, true}, {1056, 400, true}, {1280, 1024, true},
	                      {1281, 768, false}, {1024, 1025, false}, {0, 200, false}, {320, 0, false}};
	for (const Size& s : sizes) {
		SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
		// A good mode first, so that an inactive renderer afterwards is the work of the size under
		// test and not left over from the previous round.
		RENDER_SetSourceSize(320, 200, 8, 70.0f, 1.0, false, false);
		RENDER_SetSourceSize(s.w, s.h, 8, 70.0f, 1.0, false, false);
		EXPECT_EQ(render.active, s.ok);
		EXPECT_EQ(RENDER_BeginFrame(), s.ok);
		// Closes the frame of an accepted size so the next round can open one; without an open
		// frame the call does nothing.
		RENDER_EndFrame(false);
	}
}

TEST_F(RenderTest, WideTextModeIsDrawn)
{
	// With an 8-bit output the palette indices arrive unconverted and can be compared directly.
	fake_gfx.depth = 8;
	RENDER_SetSourceSize(1056, 400, 8, 70.0f, 1.0, false, false);
	std::vector<uint8_t> frame(1056 * 400, 0);
	// The last pixel of the first line and of the last line, which a width cut short or a wrong
	// line pitch would lose.
	frame[1055] = 7;
	frame[1056 * 399 + 1055] = 9;
	ASSERT_TRUE(Frame(frame));
	EXPECT_EQ(fake_gfx.At<uint8_t>(1055, 0), 7);
	EXPECT_EQ(fake_gfx.At<uint8_t>(1055, 399), 9);
	// The list alternates run lengths of output lines, starting with unchanged ones: 0 unchanged,
	// then 400 changed.
	EXPECT_EQ(fake_gfx.last_list, (std::vector<uint16_t>{0, 400}));
}

TEST_F(RenderTest, FrameSkipTwoDrawsTheThirdAndSixthFrame)
{
	RENDER_SetSourceSize(16, 2, 8, 70.0f, 1.0, false, false);
	render.frameskipMax = 2;
	std::vector<int> drawn;
	for (int f = 1; f <= 6; ++f) {
		// A skipped frame returns false and opens nothing. A drawn one has to be closed, or the
		// next call would be refused as already open.
		if (RENDER_BeginFrame()) {
			drawn.push_back(f);
			RENDER_EndFrame(false);
		}
	}
	EXPECT_EQ(drawn, (std::vector<int>{3, 6}));
}

TEST_F(RenderTest, FrameSkipKeysStopAtTheirLimits)
{
	LogCapture log;
	render.frameskipMax = 10;
	RENDER_IncFrameSkip(true);
	// The release of the key is ignored: three key calls leave two log lines. A press at the limit
	// still logs the value and updates the title.
	RENDER_IncFrameSkip(false);
	EXPECT_EQ(render.frameskipMax, 10u);
	EXPECT_EQ(fake_gfx.title_frameskip, 10);
	render.frameskipMax = 0;
	RENDER_DecFrameSkip(true);
	EXPECT_EQ(render.frameskipMax, 0u);
	EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Frame Skip at 10", "Frame Skip at 0"}));
}

TEST_F(RenderTest, PaletteWritesArePushedAsOneRange)
{
	fake_gfx.depth = 8;
	RENDER_SetSourceSize(16, 2, 8, 70.0f, 1.0, false, false);
	ASSERT_TRUE(RENDER_BeginFrame()); // the whole palette after a mode change
	RENDER_EndFrame(false);
	// Drops the full load of the mode change, leaving only the push caused by the writes below.
	fake_gfx.palette_loads.clear();
	RENDER_SetPalEntry(200, 1, 2, 3);
	RENDER_SetPalEntry(3, 4, 5, 6);
	RENDER_SetPalEntry(256 + 5, 7, 8, 9); // masked to entry 5
	EXPECT_EQ(render.palette[5][0], 7);
	ASSERT_TRUE(RENDER_BeginFrame());
	RENDER_EndFrame(false);
	// The lowest and highest written entries bound the range, so 3 to 200 is sent as 200 - 3 + 1 =
	// 198 entries, untouched ones included.
	EXPECT_EQ(fake_gfx.palette_loads, (std::vector<std::pair<int, int>>{{3, 198}}));
}

TEST_F(RenderTest, UnchangedColourFlagsNothing)
{
	// A 32-bit output holds finished colours, so a palette change alters pixels whose index stayed
	// the same, and the lines have to be compared with that in mind.
	fake_gfx.depth = 32;
	RENDER_SetSourceSize(16, 2, 8, 70.0f, 1.0, false, false);
	RENDER_SetPalEntry(7, 10, 20, 30);
	ASSERT_TRUE(RENDER_BeginFrame());
	RENDER_EndFrame(false);
	ASSERT_TRUE(RENDER_BeginFrame()); // the push of the mode change's frame is over
	RENDER_EndFrame(false);
	RENDER_SetPalEntry(7, 10, 20, 30);
	ASSERT_TRUE(RENDER_BeginFrame());
	EXPECT_FALSE(render.paletteChanged);
	EXPECT_EQ(RENDER_DrawLine, render.lineHandler);
	RENDER_EndFrame(false);
	RENDER_SetPalEntry(7, 11, 20, 30);
	ASSERT_TRUE(RENDER_BeginFrame());
	EXPECT_TRUE(render.entryChanged[7]);
	// The other handler takes over for this frame, because comparing indices alone would miss the
	// new colour.
	EXPECT_EQ(RENDER_DrawLine, render.paletteLineHandler);
	RENDER_EndFrame(false);
}

TEST_F(RenderTest, FailedUpdateAfterAPushStillShowsTheNewColour)
{
	fake_gfx.depth = 32;
	RENDER_SetSourceSize(4, 1, 8, 70.0f, 1.0, false, false);
	// Both draws use the same indices, so only the palette flags can cause the second one to
	// repaint.
	const std::vector<uint8_t> frame = {1, 1, 1, 1};
	RENDER_SetPalEntry(1, 0, 0, 255);
	ASSERT_TRUE(Frame(frame));
	EXPECT_EQ(fake_gfx.At<uint32_t>(0, 0), 0x0000FFu);
	RENDER_SetPalEntry(1, 255, 0, 0);
	fake_gfx.fail_begin = true;
	// The palette goes out before the front end refuses the frame. The change flags must outlive
	// that failure, or the next frame would find equal indices and keep the old blue.
	EXPECT_FALSE(RENDER_BeginFrame()); // the push happened here
	fake_gfx.fail_begin = false;
	ASSERT_TRUE(Frame(frame));
	EXPECT_EQ(fake_gfx.At<uint32_t>(3, 0), 0xFF0000u);
}

TEST_F(RenderTest, ChangedLineListOfUnchangedAndFreshFrames)
{
	fake_gfx.depth = 8;
	RENDER_SetSourceSize(8, 10, 8, 70.0f, 1.0, true, true);
	std::vector<uint8_t> frame(80, 3);
	ASSERT_TRUE(Frame(frame));
	EXPECT_EQ(fake_gfx.last_list, (std::vector<uint16_t>{0, 20}));
	ASSERT_TRUE(Frame(frame));
	// One run of 20 unchanged lines and no changed run after it.
	EXPECT_EQ(fake_gfx.last_list, (std::vector<uint16_t>{20}));
	frame[8 * 4 + 2] = 5; // line 4
	frame[8 * 5 + 7] = 5; // line 5
	ASSERT_TRUE(Frame(frame));
	EXPECT_EQ(fake_gfx.last_list, (std::vector<uint16_t>{8, 4, 8}));
}

TEST_F(RenderTest, EndFrameWithoutFrameAndLinesAfterAnAbandonedFrame)
{
	RENDER_SetSourceSize(8, 2, 8, 70.0f, 1.0, false, false);
	RENDER_EndFrame(true);
	EXPECT_EQ(fake_gfx.finishes, 0);
	ASSERT_TRUE(RENDER_BeginFrame());
	EXPECT_FALSE(RENDER_BeginFrame()); // already open
	RENDER_EndFrame(false);
	// Ending with false hands the front end no line list at all, which differs from a list that
	// says nothing changed.
	EXPECT_TRUE(fake_gfx.last_list_null);
	const uint8_t line[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	RENDER_DrawLine(line); // ignored
	EXPECT_EQ(render.FrameCache[0], 0);
}

TEST_F(RenderTest, ReconfigureCodes)
{
	RENDER_SetSourceSize(8, 2, 8, 70.0f, 1.0, false, false);
	ASSERT_TRUE(RENDER_BeginFrame());
	// The mode change raised this flag; clearing it makes visible that code 1 closes the frame
	// without asking for a redraw, while code 2 does both.
	render.invalidate = false;
	RENDER_Reconfigure(1);
	EXPECT_FALSE(render.frameOpen);
	EXPECT_FALSE(render.invalidate);
	ASSERT_TRUE(RENDER_BeginFrame());
	RENDER_Reconfigure(2);
	EXPECT_FALSE(render.frameOpen);
	EXPECT_TRUE(render.invalidate);
	// The one call is from the size set at the top; neither code negotiates the output again.
	EXPECT_EQ(fake_gfx.set_calls, 1);
}

TEST_F(RenderTest, CaptureGetsTheFrameAtTheSkippedRate)
{
	RENDER_SetSourceSize(320, 200, 8, 70.0f, 1.0, true, false);
	render.frameskipMax = 3;
	CAPTURE_Flags = CAPTURE_IMAGE;
	RENDER_CaptureHook = CAPTURE_RenderedFrame;
	capture_stub = {};
	// Four attempts with a skip of 3 give one drawn frame, so the reported rate is 70 / 4 = 17.5.
	for (int f = 0; f < 4; ++f)
		if (RENDER_BeginFrame())
			RENDER_EndFrame(true);
	CAPTURE_Flags = 0;
	RENDER_CaptureHook = nullptr;
	EXPECT_EQ(capture_stub.calls, 1u);
	EXPECT_FLOAT_EQ(capture_stub.fps, 17.5f);
	EXPECT_EQ(capture_stub.doubling, 1u);
	// Capture receives the source pixels straight from the frame cache, 320 bytes a line, with the
	// doubling passed as a flag and not applied.
	EXPECT_EQ(capture_stub.pitch, 320u);
	EXPECT_EQ(capture_stub.pixels, render.FrameCache);
}

TEST_F(RenderTest, SectionReadsTheScalerWordAndTheCommandLineWins)
{
	const char* argv[] = {"tarvik", "-scaler", "tv3x"};
	CommandArgs args(3, argv);
	Configuration config(&args);
	TARVIK_Config = &config;
	Section_prop* sec = config.AddPropertySection("render", RENDER_SectionInit, true);
	sec->AddInt("frameskip", 2);
	sec->AddBool("aspect", true);
	sec->AddString("scaler", "normal2x");
	config.RunAllInitHandlers();
	EXPECT_EQ(render.scalerOp, scalerOpTV);
	EXPECT_EQ(render.scalerSize, 3);
	EXPECT_EQ(render.frameskipMax, 2u);
	EXPECT_TRUE(render.aspect);
	EXPECT_EQ(fake_gfx.title_frameskip, 2);
	// The global points at a local object, so it is cleared before that object goes out of use.
	TARVIK_Config = nullptr;

	LogCapture log;
	Configuration plain;
	Section_prop* other = plain.AddPropertySection("render", RENDER_SectionInit, true);
	// An unknown word falls back to Normal at size 1, and the message quotes the word as it was
	// written.
	other->AddString("scaler", "Bogus");
	plain.RunAllInitHandlers();
	EXPECT_EQ(log.Lines(), std::vector<std::string>{"Illegal scaler type Bogus,falling back to normal."});
	EXPECT_EQ(render.scalerOp, scalerOpNormal);
	EXPECT_EQ(render.scalerSize, 1);
}

} // namespace

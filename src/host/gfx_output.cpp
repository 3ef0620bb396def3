// The video output methods: a plain SDL surface (the renderer scales), a YUV overlay and
// OpenGL (both stretch the image themselves). Every method falls back to the surface when
// it cannot be set up; DirectDraw does not exist here and is configured as the surface.
#include "host/gfx_state.h"

#include "frame/support.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <algorithm>
#include <cstring>

// Opens the display for an image size and pixel depth, hands out the memory a frame is drawn into,
// and brings finished frames to the screen. The shared state in gfx links the steps: GFX_SetMode
// records the image size and builds one output, and gfx.current says which one was really built,
// which may differ from gfx.configured after a fallback. Each frame is a GFX_BeginUpdate and
// GFX_FinishUpdate pair, guarded by gfx.updating. Anything that replaces the output must end an
// open frame first, because the frame's pixels live in buffers that are freed. GFX_OpenProbeWindow
// gathers the desktop depth and texture limit that later mode choices use.
GfxState gfx;

namespace {

// The deepest permitted depth wins when several bits are set, so GFX_Out8 | GFX_Out16 gives 16; no
// bit at all gives 8.
int DepthOfOutBits(GFX_ModeFlags flags)
{
	if (flags & GFX_Out32)
		return 32;
	if (flags & GFX_Out16)
		return 16;
	if (flags & GFX_Out15)
		return 15;
	return 8;
}

// Depth 24 maps to GFX_Out32, so GFX_PickBestMode on a 24-bit desktop still asks for a 32-bit
// surface. SetSurfaceMode rejects the result if SDL really delivers 24 bits. Zero means a depth
// the renderer has no format for.
GFX_ModeFlags OutBitOfDepth(int bpp)
{
	switch (bpp) {
	case 8: return GFX_Out8;
	case 15: return GFX_Out15;
	case 16: return GFX_Out16;
	case 24:
	case 32: return GFX_Out32;
	default: return 0;
	}
}

// The depth SDL reports; 16 with a 555 layout counts as 15.
int SurfaceDepth(const SDL_Surface* s)
{
	const int bpp = s->format->BitsPerPixel;
	if (bpp == 16 && s->format->Gmask == 0x3E0)
		return 15;
	return bpp;
}

// Opens the window or screen of an output that stretches the image (overlay, OpenGL).
SDL_Surface* SetupSurfaceScaled(Uint32 sdl_flags, int bpp)
{
	uint32_t target_w = 0, target_h = 0;
	if (gfx.fullscreen) {
		sdl_flags |= SDL_FULLSCREEN | SDL_HWSURFACE;
		if (gfx.fixed_full)
			target_w = gfx.full_width, target_h = gfx.full_height;
	} else {
		sdl_flags |= SDL_HWSURFACE;
		target_w = gfx.window_width, target_h = gfx.window_height;
	}
	// The target box is compared with the image after its stretch factors, so the aspect ratio
	// kept below is that of the stretched image.
	const double image_w = gfx.width * gfx.scale_x, image_h = gfx.height * gfx.scale_y;
	SDL_Surface* s;
	if (target_w && target_h) {
		const double rw = target_w / image_w, rh = target_h / image_h;
		// The smaller ratio limits the size, so the whole image fits. A 640x400 image with factors
		// of 1 in a 1280x1024 target has ratios 2 and 2.56, and the clip becomes 1280x800.
		if (rw < rh) {
			gfx.clip.w = uint16_t(target_w);
			gfx.clip.h = uint16_t(image_h * rw);
		} else {
			gfx.clip.w = uint16_t(image_w * rh);
			gfx.clip.h = uint16_t(target_h);
		}
		gfx.clip.w = std::max<uint16_t>(gfx.clip.w, 1);
		gfx.clip.h = std::max<uint16_t>(gfx.clip.h, 1);
		// Full screen keeps the requested mode and leaves borders around the clip; a window
		// shrinks to the clip and has none.
		if (gfx.fullscreen)
			s = SDL_SetVideoMode(int(target_w), int(target_h), bpp, sdl_flags);
		else
			s = SDL_SetVideoMode(gfx.clip.w, gfx.clip.h, bpp, sdl_flags);
		// Centring uses the size and the full-screen flag of the surface SDL returned, not the
		// request. The 1280x800 clip on a 1280x1024 screen starts at y 112.
		if (s && (s->flags & SDL_FULLSCREEN)) {
			gfx.clip.x = int16_t((s->w - gfx.clip.w) / 2);
			gfx.clip.y = int16_t((s->h - gfx.clip.h) / 2);
		} else {
			gfx.clip.x = gfx.clip.y = 0;
		}
		return s;
	}
	gfx.clip.x = gfx.clip.y = 0;
	gfx.clip.w = uint16_t(std::max(1.0, image_w));
	gfx.clip.h = uint16_t(std::max(1.0, image_h));
	return SDL_SetVideoMode(gfx.clip.w, gfx.clip.h, bpp, sdl_flags);
}

// Releases the per-mode buffers but not gfx.surface, which belongs to SDL and is replaced by the
// next SDL_SetVideoMode. The texture and display list also stay; SetOpenGLMode deletes them when
// it makes new ones.
void FreeOutputs()
{
	if (gfx.blit_surface) {
		SDL_FreeSurface(gfx.blit_surface);
		gfx.blit_surface = nullptr;
	}
	if (gfx.overlay) {
		SDL_FreeYUVOverlay(gfx.overlay);
		gfx.overlay = nullptr;
	}
	gfx.gl_framebuf.clear();
	gfx.gl_framebuf.shrink_to_fit();
}

// Opens an unscaled surface: the clip has exactly the image's size and the stretch factors are not
// used. It is also the last resort of the other two methods, so a failure here is fatal instead of
// falling back further. Returns 0 when the depth obtained has no renderer format.
GFX_ModeFlags SetSurfaceMode(GFX_ModeFlags flags)
{
	const int depth = DepthOfOutBits(flags);
	const int sdl_depth = depth; // SDL gives 15 bits as RGB555
	// Set here and not by the caller, so that after a fallback the frame functions take the
	// surface path although another output is configured.
	gfx.current = GFX_OutputSurface;
	gfx.clip = {0, 0, uint16_t(gfx.width), uint16_t(gfx.height)};
	const Uint32 kind = (flags & GFX_DirectWrite) ? SDL_SWSURFACE : SDL_HWSURFACE;
	if (gfx.fullscreen) {
		Uint32 sdl_flags = kind | SDL_FULLSCREEN | SDL_HWPALETTE;
		if (gfx.fulldouble)
			sdl_flags |= SDL_DOUBLEBUF | SDL_ASYNCBLIT;
		uint32_t w = gfx.width, h = gfx.height;
		if (gfx.fixed_full) {
			// A fixed size smaller than the image grows to hold it; the image is centred.
			w = std::max<uint32_t>(gfx.full_width, gfx.width);
			h = std::max<uint32_t>(gfx.full_height, gfx.height);
			gfx.clip.x = int16_t((w - gfx.width) / 2);
			gfx.clip.y = int16_t((h - gfx.height) / 2);
		}
		gfx.surface = SDL_SetVideoMode(int(w), int(h), sdl_depth, sdl_flags);
		if (gfx.surface == nullptr)
			FatalError("Could not set fullscreen video mode %ix%i-%i: %s", int(w), int(h), depth,
			           SDL_GetError());
	} else {
		gfx.surface = SDL_SetVideoMode(int(gfx.width), int(gfx.height), sdl_depth, kind);
		if (gfx.surface == nullptr) {
			LOG_Message("Failed to create hardware surface.");
			gfx.surface = SDL_SetVideoMode(int(gfx.width), int(gfx.height), sdl_depth, SDL_SWSURFACE);
		}
		if (gfx.surface == nullptr)
			FatalError("Could not set windowed video mode %ix%i-%i: %s", int(gfx.width),
			           int(gfx.height), depth, SDL_GetError());
	}
	GFX_ModeFlags result = OutBitOfDepth(SurfaceDepth(gfx.surface));
	if (SurfaceDepth(gfx.surface) == 24)
		result = 0; // the renderer writes 32-bit pixels only
	if (result && (gfx.surface->flags & SDL_HWSURFACE))
		result |= GFX_HwSurface;
	// With double buffering the renderer draws into a separate image-sized surface, which
	// PresentSurface copies whole to the back buffer before each flip. If it cannot be created,
	// the pointer stays null and frames are drawn straight into the screen surface.
	if (result && (gfx.surface->flags & SDL_DOUBLEBUF)) {
		const SDL_PixelFormat* f = gfx.surface->format;
		gfx.blit_surface = SDL_CreateRGBSurface(SDL_HWSURFACE, int(gfx.width), int(gfx.height),
		                                        f->BitsPerPixel, f->Rmask, f->Gmask, f->Bmask, 0);
		// An 8-bit copy surface needs the screen's colours as well, since a blit between palettes
		// matches colours and not index numbers.
		if (gfx.blit_surface && f->palette)
			SDL_SetPalette(gfx.blit_surface, SDL_LOGPAL, f->palette->colors, 0, f->palette->ncolors);
	}
	return result;
}

GFX_ModeFlags SetOverlayMode(GFX_ModeFlags flags)
{
	if (!(flags & GFX_Out32) || (flags & GFX_RgbOnly))
		return SetSurfaceMode(flags);
	gfx.surface = SetupSurfaceScaled(0, 0);
	if (gfx.surface == nullptr)
		return SetSurfaceMode(flags);
	// One UYVY group of four bytes describes two neighbouring pixels. At double width each image
	// pixel owns a whole group, so the renderer can write it as one 32-bit value from GFX_MapRGB
	// and neighbours never share colour.
	gfx.overlay = SDL_CreateYUVOverlay(int(gfx.width * 2), int(gfx.height), SDL_UYVY_OVERLAY, gfx.surface);
	if (gfx.overlay == nullptr) {
		LOG_Message("SDL:Failed to create overlay, switching back to surface");
		return SetSurfaceMode(flags);
	}
	gfx.current = GFX_OutputOverlay;
	// The overlay memory holds UYVY values and is reported as a hardware surface, so the renderer
	// must not read it back.
	return GFX_HwSurface | GFX_SelfScaling | GFX_Out32;
}

// The result is a power of two strictly above the larger side: 640x400 gives 1024, and a side of
// exactly 512 also gives 1024.
int TextureSize(uint32_t width, uint32_t height)
{
	const uint32_t larger = std::max(width, height);
	int t = 1;
	while (uint32_t(t) <= larger)
		t <<= 1;
	return t;
}

GFX_ModeFlags SetOpenGLMode(GFX_ModeFlags flags)
{
	if (!(flags & GFX_Out32) || (flags & GFX_RgbOnly))
		return SetSurfaceMode(flags);
	// The size is checked before a window is opened, so a refused texture goes to the surface
	// method without an extra mode switch.
	const int t = TextureSize(gfx.width, gfx.height);
	if (t > gfx.gl_max_texture) {
		LOG_Message("SDL:OPENGL:No support for texturesize of %d, falling back to surface", t);
		return SetSurfaceMode(flags);
	}
	// SDL reads this attribute while creating the context, so it has to come before the video mode
	// is set.
	SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
	gfx.surface = SetupSurfaceScaled(SDL_OPENGL, 0);
	if (gfx.surface == nullptr || gfx.surface->format->BitsPerPixel < 15) {
		LOG_Message("SDL:OPENGL:Can't open drawing surface, are you running in 16bpp(or higher) mode?");
		return SetSurfaceMode(flags);
	}
	gfx.gl_texture_size = t;
	gfx.gl_framebuf.assign(size_t(gfx.width) * gfx.height, 0);
	// SDL's y runs down, OpenGL's up: the clip is placed from the bottom.
	glViewport(gfx.clip.x, gfx.surface->h - gfx.clip.y - gfx.clip.h, gfx.clip.w, gfx.clip.h);
	if (gfx.gl_texture)
		glDeleteTextures(1, &gfx.gl_texture);
	glGenTextures(1, &gfx.gl_texture);
	glBindTexture(GL_TEXTURE_2D, gfx.gl_texture);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	const GLint filter = gfx.gl_bilinear ? GL_LINEAR : GL_NEAREST;
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
	// Only storage is allocated; PresentOpenGL fills the image's part. BGRA bytes match the
	// 0xAARRGGBB values of GFX_MapRGB on a little-endian host.
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t, t, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
	glClearColor(0, 0, 0, 1);
	// The clear is done once on each side of the swap so that both buffers start black. The quad
	// covers just the viewport, so borders outside it are not painted again later.
	glClear(GL_COLOR_BUFFER_BIT);
	SDL_GL_SwapBuffers();
	glClear(GL_COLOR_BUFFER_BIT);
	glShadeModel(GL_FLAT);
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_LIGHTING);
	glDisable(GL_CULL_FACE);
	glEnable(GL_TEXTURE_2D);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	// The image's share of the texture is compiled into the list, so each new mode needs a new
	// list.
	if (gfx.gl_list)
		glDeleteLists(gfx.gl_list, 1);
	gfx.gl_list = glGenLists(1);
	// The image fills only the top left part of the texture: 640x400 in 1024 gives w 0.625 and h
	// 0.390625.
	const GLfloat w = GLfloat(gfx.width) / GLfloat(t), h = GLfloat(gfx.height) / GLfloat(t);
	glNewList(gfx.gl_list, GL_COMPILE);
	glBindTexture(GL_TEXTURE_2D, gfx.gl_texture);
	glBegin(GL_QUADS);
	// Row 0 of the frame buffer is the top line, so the quad's bottom corners take the larger
	// texture coordinate h. The corners at -1 and 1 fill the viewport without any projection being
	// set.
	glTexCoord2f(0, h);
	glVertex2f(-1, -1);
	glTexCoord2f(w, h);
	glVertex2f(1, -1);
	glTexCoord2f(w, 0);
	glVertex2f(1, 1);
	glTexCoord2f(0, 0);
	glVertex2f(-1, 1);
	glEnd();
	glEndList();
	gfx.current = GFX_OutputOpenGL;
	return GFX_SelfScaling | GFX_Out32;
}

// The changed runs of a ChangedLineList as rectangles of the clip.
void CollectRects(const uint16_t* list)
{
	gfx.rects.clear();
	uint32_t total = 0;
	// Every line can open an entry: a list never has more than height + 1.
	for (size_t i = 0; total < gfx.height && i <= gfx.height; ++i) {
		const uint32_t count = std::min<uint32_t>(list[i], gfx.height - total);
		if ((i & 1) && count) {
			SDL_Rect r;
			r.x = gfx.clip.x;
			r.y = Sint16(gfx.clip.y + total);
			r.w = gfx.clip.w;
			r.h = Uint16(count);
			gfx.rects.push_back(r);
		}
		total += count;
	}
}

// The list limits only the texture upload. The quad is drawn whole and the buffers are swapped
// every time, even when no line changed.
void PresentOpenGL(const uint16_t* list)
{
	glBindTexture(GL_TEXTURE_2D, gfx.gl_texture);
	const uint32_t* pixels = gfx.gl_framebuf.data();
	if (list) {
		uint32_t total = 0;
		for (size_t i = 0; total < gfx.height && i <= gfx.height; ++i) {
			const uint32_t count = std::min<uint32_t>(list[i], gfx.height - total);
			if ((i & 1) && count)
				glTexSubImage2D(GL_TEXTURE_2D, 0, 0, GLint(total), GLsizei(gfx.width), GLsizei(count),
				                GL_BGRA, GL_UNSIGNED_BYTE, pixels + size_t(total) * gfx.width);
			total += count;
		}
	} else {
		glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(gfx.width), GLsizei(gfx.height), GL_BGRA,
		                GL_UNSIGNED_BYTE, pixels);
	}
	glCallList(gfx.gl_list);
	SDL_GL_SwapBuffers();
}

void PresentSurface(const uint16_t* list)
{
	SDL_Surface* screen = gfx.surface;
	if (gfx.blit_surface) {
		// SDL does not allow a blit from a locked surface, so the lock taken by GFX_BeginUpdate
		// ends here first.
		if (SDL_MUSTLOCK(gfx.blit_surface))
			SDL_UnlockSurface(gfx.blit_surface);
		SDL_Rect dest = {gfx.clip.x, gfx.clip.y, gfx.clip.w, gfx.clip.h};
		SDL_BlitSurface(gfx.blit_surface, nullptr, screen, &dest);
		SDL_Flip(screen);
		return;
	}
	// A screen that needs locking was locked for the frame; it is unlocked before being shown
	// whole, and the list is ignored.
	if (SDL_MUSTLOCK(screen)) {
		SDL_UnlockSurface(screen);
		SDL_Flip(screen);
		return;
	}
	if (list == nullptr) {
		SDL_Flip(screen);
		return;
	}
	CollectRects(list);
	if (!gfx.rects.empty())
		SDL_UpdateRects(screen, int(gfx.rects.size()), gfx.rects.data());
}

} // namespace

void GFX_ResetState()
{
	// The buffers go first, because the assignment below overwrites the only pointers to them.
	FreeOutputs();
	gfx = GfxState();
	// With a limit of 0 SetOpenGLMode refuses every texture size, until GFX_OpenProbeWindow has
	// read the real limit.
	gfx.gl_max_texture = 0;
	gfx.mouse_sensitivity = 100;
	gfx.priority_focus = 4;
	gfx.priority_nofocus = 3;
}

GFX_ModeFlags GFX_PickBestMode(GFX_ModeFlags flags)
{
	int test_bpp = 0;
	switch (gfx.configured) {
	case GFX_OutputOverlay:
	case GFX_OutputOpenGL:
		// The scaling outputs take 32-bit pixels only, so the other depths are struck from the
		// request. Without GFX_Out32, or with GFX_RgbOnly, the request is answered as for a plain
		// surface.
		if (!(flags & GFX_RgbOnly) && (flags & GFX_Out32))
			return (flags & ~(GFX_Out8 | GFX_Out15 | GFX_Out16)) | GFX_SelfScaling;
		[[fallthrough]];
	default:
		test_bpp = (flags & GFX_Src8) ? 8 : (flags & GFX_Src15) ? 15 : (flags & GFX_Src16) ? 16 : (flags & GFX_Src32) ? 32 : 0;
		break;
	}
	// A window has to live with the desktop's depth; full screen may switch, so there SDL is asked
	// for the depth nearest to the source.
	int offered = gfx.desktop_bpp;
	if (gfx.fullscreen) {
		offered = SDL_VideoModeOK(640, 480, test_bpp, SDL_FULLSCREEN | SDL_HWPALETTE | SDL_HWSURFACE);
	}
	const GFX_ModeFlags bit = OutBitOfDepth(offered);
	// The flags are narrowed to one depth only if the renderer allows it: GFX_Out8 | GFX_Out32 on
	// a 32-bit desktop leaves GFX_Out32. Otherwise all offered bits stay and DepthOfOutBits picks
	// the deepest.
	if (bit && (flags & bit))
		flags = (flags & ~GFX_OutMask) | bit;
	return flags | GFX_DirectWrite;
}

GFX_ModeFlags GFX_SetMode(uint32_t width, uint32_t height, GFX_ModeFlags flags, double scale_x,
                          double scale_y, GFX_RenderCallback callback)
{
	// This must precede the new size and FreeOutputs: the open frame is shown with the old
	// dimensions and its buffer is still locked.
	if (gfx.updating)
		GFX_FinishUpdate(nullptr);
	gfx.scale_x = scale_x;
	gfx.scale_y = scale_y;
	gfx.callback = callback;
	gfx.width = width;
	gfx.height = height;
	FreeOutputs();
	GFX_ModeFlags result;
	switch (gfx.configured) {
	case GFX_OutputOverlay: result = SetOverlayMode(flags); break;
	case GFX_OutputOpenGL: result = SetOpenGLMode(flags); break;
	default: result = SetSurfaceMode(flags); break;
	}
	// Changed runs sit at odd list positions, so 400 lines give at most 200 rectangles and
	// CollectRects does not have to allocate during a frame.
	gfx.rects.reserve(height / 2 + 1);
	if (result)
		gfx.active = true;
	if (!gfx.mouse_autolock)
		GFX_ShowCursor(!gfx.mouse_guest_active);
	return result;
}

bool GFX_BeginUpdate(uint8_t*& pixels, uint32_t& pitch)
{
	// A refused call leaves gfx.updating false, so the GFX_FinishUpdate that may follow does
	// nothing.
	if (!gfx.active || gfx.updating || gfx.surface == nullptr)
		return false;
	switch (gfx.current) {
	case GFX_OutputOverlay:
		if (SDL_LockYUVOverlay(gfx.overlay) < 0)
			return false;
		pixels = gfx.overlay->pixels[0];
		pitch = gfx.overlay->pitches[0];
		break;
	case GFX_OutputOpenGL:
		pixels = reinterpret_cast<uint8_t*>(gfx.gl_framebuf.data());
		pitch = gfx.width * 4;
		break;
	default:
		if (gfx.blit_surface) {
			if (SDL_MUSTLOCK(gfx.blit_surface) && SDL_LockSurface(gfx.blit_surface) < 0)
				return false;
			pixels = static_cast<uint8_t*>(gfx.blit_surface->pixels);
			pitch = gfx.blit_surface->pitch;
		} else {
			SDL_Surface* s = gfx.surface;
			if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) < 0)
				return false;
			// The renderer gets the first pixel of the centred image, not of the screen. A 640x400
			// image on an 800x600 screen at 32 bits starts 100 lines and 320 bytes in.
			pixels = static_cast<uint8_t*>(s->pixels) + size_t(gfx.clip.y) * s->pitch +
			         size_t(gfx.clip.x) * s->format->BytesPerPixel;
			pitch = s->pitch;
		}
		break;
	}
	gfx.updating = true;
	return true;
}

void GFX_FinishUpdate(const uint16_t* changed_lines)
{
	if (!gfx.updating)
		return;
	gfx.updating = false;
	switch (gfx.current) {
	case GFX_OutputOverlay: {
		SDL_UnlockYUVOverlay(gfx.overlay);
		SDL_Rect dest = {gfx.clip.x, gfx.clip.y, gfx.clip.w, gfx.clip.h};
		SDL_DisplayYUVOverlay(gfx.overlay, &dest);
		break;
	}
	case GFX_OutputOpenGL: PresentOpenGL(changed_lines); break;
	default: PresentSurface(changed_lines); break;
	}
}

void GFX_LoadPalette(int first, int count, const uint8_t* entries)
{
	// The range check also keeps the copy within the 256 entries of the local array.
	if (gfx.surface == nullptr || first < 0 || count <= 0 || first + count > 256)
		return;
	SDL_Color colours[256];
	for (int i = 0; i < count; ++i)
		colours[i] = {entries[i * 4], entries[i * 4 + 1], entries[i * 4 + 2], 0};
	SDL_Surface* s = gfx.blit_surface ? gfx.blit_surface : gfx.surface;
	const int which = (gfx.surface->flags & SDL_HWPALETTE) ? (SDL_LOGPAL | SDL_PHYSPAL) : SDL_LOGPAL;
	if (s->format->palette == nullptr)
		FatalError("SDL:Can't set palette");
	// A shared colormap may give only the nearest colours; the picture still works.
	if (!SDL_SetPalette(s, which, colours, first, count)) {
		static bool logged = false;
		if (!logged) {
			logged = true;
			LOG_Message("SDL:Palette colours are approximated by the display");
		}
	}
	// With a copy surface both palettes must change together, or the blit would translate the new
	// colours to the nearest old ones.
	if (s != gfx.surface)
		SDL_SetPalette(gfx.surface, which, colours, first, count);
}

uint32_t GFX_MapRGB(uint8_t red, uint8_t green, uint8_t blue)
{
	switch (gfx.current) {
	case GFX_OutputOverlay: {
		// The luma weights add up to 32768, so white gives y 255 and u and v 128. Pure red gives y
		// 76, u 85 and v 255, packed as 0x4CFF4C55; y appears twice because the group covers two
		// overlay pixels.
		const int y = (9797 * red + 19237 * green + 3734 * blue) >> 15;
		const int u = (((blue - y) * 18492) >> 15) + 128;
		const int v = (((red - y) * 23372) >> 15) + 128;
		return uint32_t(u & 0xFF) | uint32_t(y) << 8 | uint32_t(v & 0xFF) << 16 | uint32_t(y) << 24;
	}
	case GFX_OutputOpenGL:
		return 0xFF000000u | uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
	default:
		if (gfx.surface == nullptr)
			return uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
		return SDL_MapRGB(gfx.surface->format, red, green, blue);
	}
}

void GFX_RedoMode()
{
	if (gfx.updating)
		GFX_FinishUpdate(nullptr);
	// While the callback sets the mode again, GFX_BeginUpdate refuses frames, so nothing is drawn
	// into an output that is being replaced.
	gfx.active = false;
	if (gfx.callback)
		gfx.callback(0);
	gfx.active = true;
}

void GFX_ToggleFullscreen()
{
	gfx.fullscreen = !gfx.fullscreen;
	// Capture follows the screen mode: entering full screen locks a free mouse, leaving it
	// releases a locked one, and a mouse already in the right state is left alone.
	if (gfx.fullscreen != GFX_MouseLocked)
		GFX_ToggleMouseCapture();
	// Before the first GFX_SetMode there is no callback; then only the flag changes, and the first
	// mode set uses it.
	if (gfx.callback)
		GFX_RedoMode();
}

bool GFX_IsFullscreen() { return gfx.fullscreen; }

void GFX_ShowCursor(bool show) { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

void GFX_OpenProbeWindow()
{
	// The size is read before any video mode is set, since afterwards SDL reports the size of the
	// program's own window or screen.
	const SDL_VideoInfo* info = SDL_GetVideoInfo();
	gfx.desktop_width = info ? uint32_t(info->current_w) : 0;
	gfx.desktop_height = info ? uint32_t(info->current_h) : 0;
	if (gfx.desktop_width == 0 || gfx.desktop_height == 0)
		gfx.desktop_width = 640, gfx.desktop_height = 480;

	if (gfx.configured == GFX_OutputOpenGL) {
		SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
		// The texture limit can only be queried with a current OpenGL context, so a window is
		// opened for it. If that fails, the configuration itself changes and later mode sets no
		// longer try OpenGL.
		if (SDL_SetVideoMode(640, 400, 0, SDL_OPENGL)) {
			GLint max_texture = 0;
			glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
			gfx.gl_max_texture = max_texture;
		} else {
			LOG_Message("Could not initialize OpenGL, switching back to surface");
			gfx.configured = GFX_OutputSurface;
		}
	}
	// Depth 0 asks SDL for the display's current depth, which GFX_PickBestMode later offers for
	// windowed modes.
	gfx.surface = SDL_SetVideoMode(640, 400, 0, SDL_HWSURFACE);
	if (gfx.surface == nullptr)
		FatalError("Could not initialize video: %s", SDL_GetError());
	gfx.desktop_bpp = SurfaceDepth(gfx.surface);
	if (gfx.desktop_bpp == 24)
		LOG_Message("SDL:You are running in 24 bpp mode, this will slow down things!");
}

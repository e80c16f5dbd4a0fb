// Cursors: the application's cursors over its windows, and whether the X
// server shows another one: the hot spot of the cursor shown now (XFixes)
// against the hot spot of the cursor the application last set.
//
// The application's cursors are SDL's, made once per shape: the standard
// shapes are X font cursors, which Xlib takes from the cursor theme
// (libXcursor) when it can and from the core cursor font otherwise; the blank cursor has its hot spot
// at (0, 0) and the circle at its centre. Their hot spots are found the way
// Xlib finds the cursors themselves, once per shape.
#include "ZelNativeInternal.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
SDL_Cursor *cursorFor(ZelNativeCursor kind)
{
	static std::map<ZelNativeCursor, SDL_Cursor *> cursors;
	auto found = cursors.find(kind);
	if (found != cursors.end())
		return found->second;
	SDL_Cursor *cursor = nullptr;
	switch (kind)
	{
	case ZelNativeCursor::Hidden:
	{
		SDL_Surface *empty = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_ARGB8888);
		SDL_FillRect(empty, nullptr, 0);
		cursor = SDL_CreateColorCursor(empty, 0, 0);
		SDL_FreeSurface(empty);
		break;
	}
	case ZelNativeCursor::Crosshair:
		cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
		break;
	case ZelNativeCursor::OpenHand:
		cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
		break;
	case ZelNativeCursor::ClosedHand:
		cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEALL);
		break;
	case ZelNativeCursor::IBeam:
		cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
		break;
	case ZelNativeCursor::Circle:
	{
		// White at 0.75 filling a disc inset by 1, with a rim of black at 0.15
		// one point wide, antialiased by coverage.
		SDL_Surface *image = SDL_CreateRGBSurfaceWithFormat(0, 48, 48, 32, SDL_PIXELFORMAT_ARGB8888);
		auto *pixels = (uint32_t *)image->pixels;
		for (int y = 0; y < 48; ++y)
			for (int x = 0; x < 48; ++x)
			{
				double d = std::hypot(x + 0.5 - 24, y + 0.5 - 24);
				double fill = std::clamp(23 - d + 0.5, 0.0, 1.0);
				double rim = std::clamp(0.5 - std::fabs(d - 23) + 0.5, 0.0, 1.0);
				double fa = 0.75 * fill, ra = 0.15 * rim;
				double a = ra + fa * (1 - ra);
				double value = a > 0 ? (fa * (1 - ra)) / a : 0; // white under a black rim
				uint32_t A = (uint32_t)std::lround(a * 255), V = (uint32_t)std::lround(value * a * 255);
				pixels[y * (image->pitch / 4) + x] = (A << 24) | (V << 16) | (V << 8) | V;
			}
		cursor = SDL_CreateColorCursor(image, 24, 24);
		SDL_FreeSurface(image);
		break;
	}
	case ZelNativeCursor::Arrow:
	default:
		cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
		break;
	}
	cursors[kind] = cursor;
	return cursor;
}

struct HotSpot
{
	int x = 0, y = 0;
	bool operator==(const HotSpot &) const = default;
};

// The hot spot of the X font cursor `shape` as XCreateFontCursor makes it.
std::optional<HotSpot> fontCursorHotSpot(Display *display, unsigned int shape)
{
	if (XcursorSupportsARGB(display) || XcursorGetThemeCore(display))
		if (XcursorImages *images =
		        XcursorShapeLoadImages(shape, XcursorGetTheme(display), XcursorGetDefaultSize(display)))
		{
			std::optional<HotSpot> spot;
			if (images->nimage > 0)
				spot = HotSpot{(int)images->images[0]->xhot, (int)images->images[0]->yhot};
			XcursorImagesDestroy(images);
			if (spot)
				return spot;
		}
	// The core cursor font: the hot spot is the glyph's origin.
	XFontStruct *font = XLoadQueryFont(display, "cursor");
	if (!font)
		return std::nullopt;
	std::optional<HotSpot> spot;
	if (shape >= font->min_char_or_byte2 && shape <= font->max_char_or_byte2)
	{
		const XCharStruct &glyph = font->per_char ? font->per_char[shape - font->min_char_or_byte2] : font->max_bounds;
		spot = HotSpot{-glyph.lbearing, glyph.ascent};
	}
	XFreeFont(display, font);
	return spot;
}

std::optional<HotSpot> applicationHotSpot(Display *display, ZelNativeCursor kind)
{
	static std::mutex mutex;
	static std::map<ZelNativeCursor, std::optional<HotSpot>> known;
	std::lock_guard<std::mutex> lock(mutex);
	auto found = known.find(kind);
	if (found != known.end())
		return found->second;
	std::optional<HotSpot> spot;
	switch (kind)
	{
	case ZelNativeCursor::Hidden:
		spot = HotSpot{0, 0};
		break;
	case ZelNativeCursor::Circle:
		spot = HotSpot{24, 24};
		break;
	case ZelNativeCursor::Crosshair:
		spot = fontCursorHotSpot(display, XC_tcross);
		break;
	case ZelNativeCursor::OpenHand:
		spot = fontCursorHotSpot(display, XC_hand2);
		break;
	case ZelNativeCursor::ClosedHand:
		spot = fontCursorHotSpot(display, XC_fleur);
		break;
	case ZelNativeCursor::IBeam:
		spot = fontCursorHotSpot(display, XC_xterm);
		break;
	case ZelNativeCursor::Arrow:
	default:
		spot = fontCursorHotSpot(display, XC_left_ptr);
		break;
	}
	known[kind] = spot;
	return spot;
}
} // namespace

void ZelNative_showCursor(ZelNativeCursor kind)
{
	SDL_SetCursor(cursorFor(kind));
	ZelNative_system().applicationCursor = kind;
}

bool ZelNative_isShowingOtherCursor(void)
{
	ZelNativeSystem &s = ZelNative_system();
	if (!s.available)
		return false;
	int eventBase, errorBase;
	if (!XFixesQueryExtension(s.x, &eventBase, &errorBase))
		return false;
	std::optional<HotSpot> own = applicationHotSpot(s.x, s.applicationCursor);
	XFixesCursorImage *shown = XFixesGetCursorImage(s.x);
	if (!shown || !own)
	{
		if (shown)
			XFree(shown);
		return false;
	}
	HotSpot current = {shown->xhot, shown->yhot};
	XFree(shown);
	return !(current == *own);
}

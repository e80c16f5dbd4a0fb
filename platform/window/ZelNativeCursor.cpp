// Whether the X server shows another cursor than the application's: the hot
// spot of the cursor shown now (XFixes) against the hot spot of the cursor
// the application last set.
//
// The application's cursors are SDL's: the standard shapes are X font
// cursors, which Xlib takes from the cursor theme (libXcursor) when it can
// and from the core cursor font otherwise; the blank cursor has its hot spot
// at (0, 0) and the circle at its centre. Their hot spots are found the way
// Xlib finds the cursors themselves, once per shape.
#include "ZelNativeInternal.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

#include <optional>

namespace
{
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

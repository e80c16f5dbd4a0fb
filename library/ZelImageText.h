// Texts as images: a text and a font laid out (lines, wrapping, alignment,
// character and line spacing, underline, colour), turned by a rotation and
// squeezed by a vertical scale, rendered into a new premultiplied image whose
// size is the rotated text's pixel bounds plus a margin; and the measurements
// of texts in pixels and scene units.
//
// Rendered images live in one process-wide cache keyed by the text and every
// layout parameter; an entry nobody asked for during more than a second is
// dropped by a timer that runs every second on the default global queue. The
// cache's clock is ZelLogGetTime, which tests can stop and advance
// (ZelLog_useManualClock). A constant label thus costs one layout and one
// upload, then one map lookup per frame.
//
// Scene units: 2 units span ZelGraphicsWindowDefaultWidth points; p pixels at
// backing scale s are p x 2 / (s x ZelGraphicsWindowDefaultWidth) units.
//
// Every function may run on any thread. The layout runs outside the cache's
// lock, so two threads may render one key at once: the first to store it wins
// and the other's image is dropped.
#pragma once

#include "ZelFont.h"
#include "ZelImage.h"
#include "ZelImageTextData.h"
#include "ZelPoint2d.h"
#include "ZelRectangle.h"
#include "ZelTextLayout.h"

#include <memory>

extern "C"
{
	// The image of `text` in `font` at `backingScaleFactor` pixels per point,
	// its height scaled by `verticalScale`, turned by `rotation` radians
	// (counter-clockwise on screen), wrapped at `wrapWidth` scene units
	// (infinity: no wrapping). The four corners of the text rectangle inside the
	// image (left-top, right-top, right-bottom, left-bottom, from the image's
	// top-left corner, y downwards, in pixels) go to `outCorners` when it is not
	// NULL.
	//
	// Retained for the caller, who releases it (the reference is taken under the
	// cache's lock, so the cache's timer can't free it first). NULL, with
	// nothing cached, for a NULL or empty text, text that is not valid UTF-8, a
	// point size or vertical scale below 0.00001, a backing scale that is not
	// positive, any parameter that is not a number (NaN), an infinite point
	// size, scale, rotation, spacing or colour, a wrap width of -infinity, or a
	// text image larger than the largest texture.
	ZelImage ZelImage_makeText(ZelText text, ZelFont font, float backingScaleFactor, float verticalScale,
	                           float rotation, float wrapWidth, ZelPoint2d *outCorners);

	// A new, unowned record of the unwrapped layout of `text`, in pixels; line
	// widths count trailing white space when asked. NULL for a text of length 0
	// and for parameters ZelImage_makeText refuses.
	ZelImageTextData ZelImage_getTextImageData(ZelText text, bool includeTrailingWhiteSpace, double backingScaleFactor,
	                                           double verticalScale, double rotation, ZelFont font);

	// The rectangle in pixels, centred at (0, 0), that the four corners of the
	// text image span (the image is made, or taken from the cache, for its
	// corners). The zero rectangle when no image is made. The flag has no
	// effect.
	ZelRectangle ZelImage_getTextRectangle(ZelText text, ZelFont font, bool includeTrailingWhiteSpace,
	                                       double backingScaleFactor, double verticalScale, double rotation,
	                                       float wrapWidth);

	// The size in scene units of the unwrapped, unrotated text; (0, 0) for no
	// text. The screen width (x of `screenSize`, pixels) cancels out.
	ZelPoint2d ZelImageText_getTextSize(ZelText text, ZelFont font, ZelPoint2d screenSize, double backingScaleFactor);
	// The font's line height (ascent + descent + leading at its point size x the
	// backing scale) in scene units; 0 for a size that can't be used.
	double ZelImageText_getLineHeight(ZelFont font, double screenWidth, double backingScaleFactor);
	// screenWidth / backingScaleFactor / ZelGraphicsWindowDefaultWidth.
	double ZelImageText_getVerticalScale(double screenWidth, double backingScaleFactor);

	// The cache's timer handler: drops every entry unused for more than a second
	// (the context is ignored). Tests call it directly after advancing the clock.
	void ZelImageTextCache_cleanup(void *context);
	// How many texts the cache holds now.
	unsigned long ZelImageTextCache_getEntryCount(void);
}

// A 2D affine transform of the layout (the same shape as the drawing's).
typedef ZelTextLayoutTransform ZelImageTextTransform;

// Lays `text` out and fills `data` (which must have no arrays yet) in pixels:
// wrapped at `wrapWidth` scene units (infinity: not wrapped), line widths with
// trailing white space when asked. The layout's transform (rotation by
// -rotation, then the vertical scale) goes to `outTransform`. The lines, for
// drawing, are returned; NULL (and `data` untouched) when the text can't be
// laid out.
std::unique_ptr<ZelTextLayout> ZelImageText_createLines(ZelText text, ZelFont font, double backingScaleFactor,
                                                        double verticalScale, double rotation, double wrapWidth,
                                                        bool includeTrailingWhiteSpace, ZelImageTextData data,
                                                        ZelImageTextTransform *outTransform);

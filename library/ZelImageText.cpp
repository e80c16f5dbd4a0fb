// Text images, their cache and text measurement: see the header.
#include "ZelImageText.h"

#include "ZelApp.h"
#include "ZelDispatch.h"
#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelPlatformText.h"
#include "ZelReal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The second half of a cache key: the font (its name referenced while the key
// lives) and the four layout parameters.
class ZelFontClass
{
  public:
	// Each key holds its own reference on the font, taken here and given back by the destructor,
	// so temporaries and map nodes can come and go independently.
	ZelFontClass(ZelFont font, float backingScaleFactor, float verticalScale, float rotation, float wrapWidth)
	    : font(font), backingScaleFactor(backingScaleFactor), verticalScale(verticalScale), rotation(rotation),
	      wrapWidth(wrapWidth)
	{
		ZelFont_retain(font);
	}
	// A copy takes its own reference by way of the main constructor; a memberwise copy would make
	// two destructors release one reference. Declaring it also suppresses the implicit move, so
	// moving a CacheKey moves the string but still copies this half.
	ZelFontClass(const ZelFontClass &other)
	    : ZelFontClass(other.font, other.backingScaleFactor, other.verticalScale, other.rotation, other.wrapWidth)
	{
	}
	ZelFontClass &operator=(const ZelFontClass &) = delete;
	~ZelFontClass() { ZelFont_release(font); }

	// Gives std::map its strict ordering: the font decides first, then the four floats in turn.
	// Two keys of which neither is less share one cache entry. With equal fonts and scales and
	// rotations of 0 and 0.5, the third pass of the loop decides.
	bool operator<(const ZelFontClass &other) const
	{
		if (ZelFont_isLessThan(font, other.font))
			return true;
		if (ZelFont_isLessThan(other.font, font))
			return false;
		// Both arrays must list the fields in the same order, and a new layout parameter has to
		// join both, or texts that differ only in it would share an image.
		const float mine[] = {backingScaleFactor, verticalScale, rotation, wrapWidth};
		const float theirs[] = {other.backingScaleFactor, other.verticalScale, other.rotation, other.wrapWidth};
		for (int i = 0; i < 4; ++i)
		{
			if (ZelReal_isLessThan(mine[i], theirs[i]))
				return true;
			if (ZelReal_isLessThan(theirs[i], mine[i]))
				return false;
		}
		return false;
	}

	ZelFont font;
	float backingScaleFactor;
	float verticalScale;
	float rotation;
	float wrapWidth;
};

using CacheKey = std::pair<std::string, ZelFontClass>;
using Corners = std::array<ZelPoint2d, 4>;
struct CacheEntry
{
	ZelImage image; // the cache's reference
	// Kept beside the image because a hit skips the layout that computes them.
	Corners corners;
	// Time of the store or of the latest hit, on the ZelLogGetTime clock that the cleanup compares
	// against.
	double lastUse;
};

// The cache, its lock and its timer. Made on first use and emptied at exit.
// The timer's handle is NULL from load on (constant initialisation), so no
// load-time code has to clear it before a first use or an exit.
std::mutex ZelImageTextCache_lock;
// NULL before the first text and again after the exit handler; code that can run at such times
// tests it while holding the lock.
std::map<CacheKey, CacheEntry> *ZelImageTextCache = nullptr;
dispatch_source_t ZelImageTextCache_timer = nullptr;
// Signalled by the timer's cancel handler and waited on by the exit handler.
dispatch_semaphore_t ZelImageTextCache_canceledAndCompleted = nullptr;
std::once_flag ZelImageTextCache_initialized;

// Stops the timer before it takes the map away, so that a cleanup run and this teardown don't work
// on the same entries.
void ZelImageTextCache_fini(void)
{
	if (!ZelImageTextCache_timer)
		return;
	dispatch_source_cancel(ZelImageTextCache_timer);
	// A timer run in progress finishes first; exit must not hang on a stuck
	// queue, so the wait is bounded.
	dispatch_semaphore_wait(ZelImageTextCache_canceledAndCompleted, dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_SEC));
	std::map<CacheKey, CacheEntry> *cache;
	{
		// The map is detached under the lock. A cleanup that outlasted the bounded wait, or a late
		// caller, then finds NULL and leaves it alone, and the loop below can release the images
		// without the lock.
		std::lock_guard<std::mutex> lock(ZelImageTextCache_lock);
		cache = ZelImageTextCache;
		ZelImageTextCache = nullptr;
	}
	// Gives back the cache's references; an image a caller still holds lives on.
	for (auto &entry : *cache)
		ZelRelease(entry.second.image);
	delete cache;
	dispatch_release(ZelImageTextCache_timer);
	ZelImageTextCache_timer = nullptr;
}

// Runs once, through the once flag in ZelImage_makeText. The map must exist and both handlers must
// be set before the timer is resumed, since its first run is due at once.
void ZelImageTextCache_init(void)
{
	{
		// The once flag doesn't hold back ZelImageTextCache_getEntryCount or a direct cleanup
		// call, so the pointer is published under the lock they read it with.
		std::lock_guard<std::mutex> lock(ZelImageTextCache_lock);
		ZelImageTextCache = new std::map<CacheKey, CacheEntry>;
	}
	ZelImageTextCache_canceledAndCompleted = dispatch_semaphore_create(0);
	ZelImageTextCache_timer =
	    dispatch_source_create_timer(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
	// Fires about once a second with up to a second of leeway, so an unused image can stay for a
	// while beyond its one second.
	dispatch_source_set_timer(ZelImageTextCache_timer, dispatch_walltime(nullptr, 0), NSEC_PER_SEC, NSEC_PER_SEC);
	dispatch_source_set_event_handler(ZelImageTextCache_timer, [] { ZelImageTextCache_cleanup(nullptr); });
	dispatch_source_set_cancel_handler(ZelImageTextCache_timer,
	                                   [] { dispatch_semaphore_signal(ZelImageTextCache_canceledAndCompleted); });
	dispatch_resume(ZelImageTextCache_timer);
	// Registered now, after the pools and queues the images need were made, so
	// it runs before they are torn down at exit.
	atexit(ZelImageTextCache_fini);
}

// Looks the key up under the cache's lock; on a hit copies the corners out,
// restarts the entry's second and returns its image retained for the caller.
ZelImage takeCached(const CacheKey &key, ZelPoint2d *outCorners)
{
	// The lock covers the retain as well as the lookup; otherwise a cleanup could release the
	// image between the two.
	std::lock_guard<std::mutex> lock(ZelImageTextCache_lock);
	if (!ZelImageTextCache)
		return nullptr;
	auto found = ZelImageTextCache->find(key);
	if (found == ZelImageTextCache->end())
		return nullptr;
	if (outCorners)
		std::copy(found->second.corners.begin(), found->second.corners.end(), outCorners);
	found->second.lastUse = ZelLogGetTime();
	ZelRetain(found->second.image);
	return found->second.image;
}

bool isFiniteColor(ZelColor c)
{
	return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

// Whether a text can be laid out with these values at all.
bool canLayOut(ZelText text, const ZelFont &font, double backingScaleFactor, double verticalScale, double rotation,
               double wrapWidth)
{
	// The order matters: the pointer is tested before it is read, and strlen runs on a non-NULL
	// text.
	if (!text || !*text || !ZelPlatformText_isValidUtf8(text, strlen(text)))
		return false;
	// Positive infinity passes as a wrap width, because the measuring functions use it for
	// unwrapped text. NaN and negative infinity are refused, while zero and negative widths pass
	// and are raised to one pixel in ZelImageText_createLines.
	if (!std::isfinite(font.pointSize) || !std::isfinite(font.characterSpacing) || !std::isfinite(font.lineSpacing) ||
	    !isFiniteColor(font.color) || !std::isfinite(backingScaleFactor) || !std::isfinite(verticalScale) ||
	    !std::isfinite(rotation) || std::isnan(wrapWidth) || wrapWidth == -std::numeric_limits<double>::infinity())
		return false;
	return font.pointSize >= 0.00001 && verticalScale >= 0.00001 && backingScaleFactor > 0;
}

// Bounding box of a rectangle under an affine transform.
struct Box
{
	// The corner with the smallest x and y, unlike ZelRectangle, which stores its centre.
	double x, y, width, height;
	double maxX() const { return x + width; }
	double maxY() const { return y + height; }
};

// Goes round the perimeter from the minimum corner. The order is relied on: ZelImage_makeText
// places the text by corner 0.
std::array<std::pair<double, double>, 4> cornersOf(const Box &r)
{
	return {{{r.x, r.y}, {r.maxX(), r.y}, {r.maxX(), r.maxY()}, {r.x, r.maxY()}}};
}

std::pair<double, double> transformPoint(const ZelImageTextTransform &t, std::pair<double, double> p)
{
	return {t.a * p.first + t.c * p.second + t.tx, t.b * p.first + t.d * p.second + t.ty};
}

// All four corners are transformed, since a rotation can bring any of them to an edge. A quarter
// turn that maps (x, y) to (y, -x) takes the box at (0, 0) of size 10 by 4 to the box at (0, -10)
// of size 4 by 10.
Box applyToBox(const ZelImageTextTransform &t, const Box &r)
{
	double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
	for (auto corner : cornersOf(r))
	{
		auto [x, y] = transformPoint(t, corner);
		minX = std::min(minX, x);
		minY = std::min(minY, y);
		maxX = std::max(maxX, x);
		maxY = std::max(maxY, y);
	}
	return {minX, minY, maxX - minX, maxY - minY};
}

// Moves from minimum corner to centre: the box at (-2, -8) of size 10 by 12 becomes centre (3, -2)
// with the same size.
ZelRectangle rectangleOf(const Box &r)
{
	return ZelRectangle_make((float)(r.x + r.width / 2), (float)(r.y + r.height / 2), (float)r.width, (float)r.height);
}

// The default window width spans 2 scene units. With a default width of 1000 and a scale factor of
// 2, 200 pixels give 400 / 2000 = 0.2. The negated test also turns a NaN factor into 0.
double pixelsToSceneUnits(double pixels, double backingScaleFactor)
{
	if (!(backingScaleFactor > 0) || ZelGraphicsWindowDefaultWidth <= 0)
		return 0;
	return pixels * 2 / (backingScaleFactor * ZelGraphicsWindowDefaultWidth);
}

// Zero-filled. A count of 0 still asks for one element, because calloc may answer a size of 0 with
// NULL, which the caller takes for a failed allocation.
template <typename T> T *allocateArray(size_t count)
{
	return static_cast<T *>(calloc(std::max<size_t>(count, 1), sizeof(T)));
}
} // namespace

// Lays the text out in pixels and fills the record from the result. The values must have passed
// canLayOut, and the record must be newly made, as its array pointers are overwritten. On NULL the
// record may be partly filled and still has to be released by the caller.
std::unique_ptr<ZelTextLayout> ZelImageText_createLines(ZelText text, ZelFont font, double backingScaleFactor,
                                                        double verticalScale, double rotation, double wrapWidth,
                                                        bool includeTrailingWhiteSpace, ZelImageTextData data,
                                                        ZelImageTextTransform *outTransform)
{
	double s = backingScaleFactor;
	ZelTextLayoutStyle style;
	style.fontName = font.fontName;
	style.pixelSize = font.pointSize * s;
	style.underline = font.underline != 0;
	// Character spacing is a factor where 1 adds nothing: 1.2 at 20 points and a scale factor of 2
	// adds 0.2 * 40 = 8 pixels per letter.
	style.letterSpacing = (font.characterSpacing - 1) * font.pointSize * s;
	// The reverse of pixelsToSceneUnits: with a default width of 1000 and a scale factor of 2, a
	// wrap width of 0.5 becomes 500 pixels.
	style.wrapWidth = std::isinf(wrapWidth) ? wrapWidth : fmax(1, ZelGraphicsWindowDefaultWidth * wrapWidth * 0.5 * s);
	std::unique_ptr<ZelTextLayout> layout = ZelTextLayout_layOut(text, style);
	if (!layout || layout->lines.empty())
		return nullptr;

	// Rotation by -r, then the vertical scale.
	ZelImageTextTransform t;
	// Applied to a point, the matrix stretches y first and turns the result, so the scale acts
	// along the text's own vertical axis whatever the rotation.
	double c = cos(-rotation), n = sin(-rotation);
	t.a = c;
	t.b = n;
	t.c = -n * verticalScale;
	t.d = c * verticalScale;
	if (outTransform)
		*outTransform = t;

	const ZelTextLayoutFontMetrics &m = layout->metrics;
	double lineHeight = m.ascent + m.descent + m.leading;
	unsigned int lineCount = (unsigned int)layout->lines.size();
	unsigned int characterCount = (unsigned int)layout->advances.size();
	data->lineCount = lineCount;
	data->lineCharacterCounts = allocateArray<unsigned int>(lineCount);
	data->lineRects = allocateArray<ZelRectangle>(lineCount);
	data->lineInkWidths = allocateArray<double>(lineCount);
	data->lineInkLefts = allocateArray<double>(lineCount);
	data->characterAdvances = allocateArray<double>(characterCount);
	data->characterCount = characterCount;
	if (!data->lineCharacterCounts || !data->lineRects || !data->lineInkWidths || !data->lineInkLefts ||
	    !data->characterAdvances)
		return nullptr; // the record frees what was allocated
	std::copy(layout->advances.begin(), layout->advances.end(), data->characterAdvances);

	// Starting from an empty box at the origin keeps the origin inside the bounds: a first line
	// whose ink starts at 3 still leaves the left edge at 0.
	Box r = {0, 0, 0, 0};
	for (unsigned int i = 0; i < lineCount; ++i)
	{
		const ZelTextLayoutLine &line = layout->lines[i];
		data->lineCharacterCounts[i] = line.unitCount;
		data->lineInkWidths[i] = line.inkWidth;
		data->lineInkLefts[i] = line.inkLeft;
		// Trailing white space widens the rectangles but not the stored ink widths, which the
		// alignment uses.
		double lineWidth = line.inkWidth + (includeTrailingWhiteSpace ? line.trailingWhiteSpaceWidth : 0);
		Box lineBox = {line.inkLeft, lineHeight * i - m.ascent, lineWidth, lineHeight};
		// The text rectangle grows to hold every line; its right edge stays where
		// the widest line put it when a later line starts further left.
		double right = std::max(r.maxX(), lineBox.maxX());
		// The right edge had to be computed first, as maxX depends on x. With a box from 0 to 50
		// and a line from -2 to 28, x becomes -2 and the width 52.
		r.x = std::min(r.x, lineBox.x);
		r.y = std::min(r.y, lineBox.y);
		r.width = right - r.x;
		// Line spacing applies between lines, not to the first: three lines of height 20 with
		// spacing 1.5 make 20 + 30 + 30 = 80.
		r.height += i == 0 ? lineHeight : lineHeight * font.lineSpacing;
		data->lineRects[i] = rectangleOf(applyToBox(t, lineBox));
	}

	Box rotated = applyToBox(t, r);
	auto corners = cornersOf(r);
	for (int k = 0; k < 4; ++k)
	{
		auto [x, y] = transformPoint(t, corners[k]);
		// Shifted so that the rotated bounding box starts at (0, 0), which leaves no corner
		// negative beyond rounding.
		data->rotatedCorners[k] = ZelPoint2d_make((float)(x - rotated.x), (float)(y - rotated.y));
	}
	// Rounded up, with two more pixels to leave room for the margin of at most one pixel that
	// ZelImage_makeText puts before the text: 99.2 becomes 102.
	data->width = ceil(rotated.width) + 2;
	data->height = ceil(rotated.height) + 2;
	data->lineHeight = lineHeight;
	data->textBounds = rectangleOf(r);
	data->rotatedBounds = rectangleOf(rotated);
	data->alignment = font.alignment;
	return layout;
}

extern "C"
{
	// Returns an image retained for the caller, from the cache or newly drawn. The lock isn't held
	// while drawing, so two threads may draw the same text at once; the second to finish drops its
	// own image. The corners are written only on success and may be NULL.
	ZelImage ZelImage_makeText(ZelText text, ZelFont font, float backingScaleFactor, float verticalScale,
	                           float rotation, float wrapWidth, ZelPoint2d *outCorners)
	{
		// Comes before the key is built, because a std::string can't be made from NULL, and before
		// the cache and its timer are started.
		if (!canLayOut(text, font, backingScaleFactor, verticalScale, rotation, wrapWidth))
			return nullptr;
		std::call_once(ZelImageTextCache_initialized, ZelImageTextCache_init);

		CacheKey key(text, ZelFontClass(font, backingScaleFactor, verticalScale, rotation, wrapWidth));
		if (ZelImage cached = takeCached(key, outCorners))
			return cached;

		ZelImageTextData data = ZelImageTextData_make();
		// The record arrives unowned; this reference lets the release below free it on success and
		// failure alike.
		ZelRetain(data);
		ZelImageTextTransform t;
		std::unique_ptr<ZelTextLayout> layout = ZelImageText_createLines(text, font, backingScaleFactor, verticalScale,
		                                                                 rotation, wrapWidth, false, data, &t);
		ZelImage image = nullptr;
		Corners corners;
		std::copy(data->rotatedCorners, data->rotatedCorners + 4, corners.begin());
		unsigned long width = (unsigned long)data->width, height = (unsigned long)data->height;
		// A negative limit would turn into a huge unsigned number, so it is raised to 0, and 0
		// skips the size check.
		unsigned long largest = (unsigned long)std::max(ZelGlContext_getMaximumTextureSize(), 0);
		if (layout && largest > 0 && (width > largest || height > largest))
			ZEL_LOG("Warning: The text image would be %lux%lu pixels, more than the largest texture (%lu); it isn't "
			        "drawn.",
			        width, height, largest);
		else if (layout)
		{
			// Into the image: past the first corner and a margin, then the layout's
			// transform; each line's pen from the text rectangle's minimum corner.
			double r = rotation;
			ZelImageTextTransform placed = t;
			// Corner 0 is where the text's minimum corner lands inside the rotated bounds. The
			// margin is one pixel long and turns with the text: (1, 0) when unrotated, (0, 1) at a
			// quarter turn.
			placed.tx = corners[0].x + fabs(cos(r));
			placed.ty = corners[0].y + fabs(sin(r));
			float minX = (float)(data->textBounds.center.x - data->textBounds.size.x * 0.5);
			float minY = (float)(data->textBounds.center.y - data->textBounds.size.y * 0.5);
			std::vector<double> penXs, penYs;
			for (unsigned int i = 0; i < data->lineCount; ++i)
			{
				// The room left beside the line's ink. In a text 100 wide, a line with 60 of ink
				// starting at 0 has 40: centred text moves by 20, right-aligned text by 40,
				// left-aligned text not at all.
				double slack = data->textBounds.size.x - data->lineInkWidths[i] - data->lineInkLefts[i];
				double x = -minX;
				if (font.alignment == ZelHorizontalAlignment_Center)
					x += slack * 0.5;
				else if (font.alignment == ZelHorizontalAlignment_Right)
					x += slack;
				penXs.push_back(x);
				// With an ascent of 15, a line height of 20 and a spacing of 1.5, the pens lie at
				// 15, 45 and 75.
				penYs.push_back(-minY + i * data->lineHeight * font.lineSpacing);
			}
			unsigned char *pixels = ZelTextLayout_render(*layout, (unsigned int)width, (unsigned int)height, placed,
			                                             penXs, penYs, font.color);
			if (pixels)
			{
				// On success the image owns the pixels and frees them through the callback;
				// without an image they are still owned here.
				image = ZelImage_makeFromBuffer(pixels, GL_BGRA, width, height, ZelImageColorDepth_8,
				                                [](void *buffer) { free(buffer); });
				if (!image)
					free(pixels);
			}
		}
		layout.reset();
		ZelRelease(data);
		if (!image)
			return nullptr;

		{
			std::lock_guard<std::mutex> lock(ZelImageTextCache_lock);
			// Looks again, since another thread may have stored the key while this one was
			// drawing. The empty iterator merely fills the other branch and isn't compared,
			// because the pointer is tested first.
			auto found = ZelImageTextCache ? ZelImageTextCache->find(key) : decltype(ZelImageTextCache->end()){};
			if (ZelImageTextCache && found != ZelImageTextCache->end())
			{
				// Another caller stored this text meanwhile: its image wins.
				if (outCorners)
					std::copy(found->second.corners.begin(), found->second.corners.end(), outCorners);
				found->second.lastUse = ZelLogGetTime();
				ZelRetain(found->second.image);
				ZelImage winner = found->second.image;
				// The losing image is still unowned, so a retain and release pair disposes of it.
				ZelRetain(image);
				ZelRelease(image);
				return winner;
			}
			if (outCorners)
				std::copy(corners.begin(), corners.end(), outCorners);
			// A new image starts unowned and leaves here with one reference for the caller and one
			// for the cache. When the exit handler has already taken the cache, the caller still
			// gets its image.
			ZelRetain(image); // for the caller
			if (ZelImageTextCache)
			{
				ZelRetain(image); // for the cache
				ZelImageTextCache->emplace(std::move(key), CacheEntry{image, corners, ZelLogGetTime()});
			}
		}
		return image;
	}

	// Measures without wrapping, drawing or touching the cache. The record is returned unowned,
	// unlike the image from ZelImage_makeText.
	ZelImageTextData ZelImage_getTextImageData(ZelText text, bool includeTrailingWhiteSpace, double backingScaleFactor,
	                                           double verticalScale, double rotation, ZelFont font)
	{
		if (ZelText_length(text) == 0 || !canLayOut(text, font, backingScaleFactor, verticalScale, rotation, INFINITY))
			return nullptr;
		ZelImageTextData data = ZelImageTextData_make();
		if (!ZelImageText_createLines(text, font, backingScaleFactor, verticalScale, rotation, INFINITY,
		                              includeTrailingWhiteSpace, data, nullptr))
		{
			// Frees the unowned record together with whatever arrays it had received.
			ZelRetain(data);
			ZelRelease(data);
			return nullptr;
		}
		return data;
	}

	// Measures by making the text image, so a first call costs a full drawing and leaves the image
	// cached for a draw that soon follows. Text that can't be drawn, even for being larger than a
	// texture, measures 0 by 0.
	ZelRectangle ZelImage_getTextRectangle(ZelText text, ZelFont font, bool includeTrailingWhiteSpace,
	                                       double backingScaleFactor, double verticalScale, double rotation,
	                                       float wrapWidth)
	{
		(void)includeTrailingWhiteSpace;
		ZelPoint2d corners[4];
		ZelImage image = ZelImage_makeText(text, font, (float)backingScaleFactor, (float)verticalScale, (float)rotation,
		                                   wrapWidth, corners);
		if (!image)
			return ZelRectangle_make(0, 0, 0, 0);
		// The corners are already copied out, so the image isn't needed any more.
		ZelRelease(image);
		float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
		for (const ZelPoint2d &c : corners)
		{
			minX = std::min(minX, c.x);
			maxX = std::max(maxX, c.x);
			minY = std::min(minY, c.y);
			maxY = std::max(maxY, c.y);
		}
		// The size in pixels of the box around the rotated text, centred on the origin and without
		// the image's two extra pixels.
		return ZelRectangle_make(0, 0, maxX - minX, maxY - minY);
	}

	// Measures unrotated, unwrapped text. Both axes are divided by the default window width, so a
	// scene unit is the same length across and up.
	ZelPoint2d ZelImageText_getTextSize(ZelText text, ZelFont font, ZelPoint2d screenSize, double backingScaleFactor)
	{
		(void)screenSize;
		ZelRectangle r = ZelImage_getTextRectangle(text, font, false, backingScaleFactor, 1, 0, INFINITY);
		return ZelPoint2d_make((float)pixelsToSceneUnits(r.size.x, backingScaleFactor),
		                       (float)pixelsToSceneUnits(r.size.y, backingScaleFactor));
	}

	// The height of one line before any line spacing, or 0 when the font yields no metrics.
	double ZelImageText_getLineHeight(ZelFont font, double screenWidth, double backingScaleFactor)
	{
		(void)screenWidth;
		ZelTextLayoutFontMetrics m;
		if (!ZelTextLayout_getFontMetrics(font.fontName, font.pointSize * backingScaleFactor, &m))
			return 0;
		return pixelsToSceneUnits(m.ascent + m.descent + m.leading, backingScaleFactor);
	}

	// With a default width of 1000, a screen 3000 pixels wide at a scale factor of 2 gives 1.5.
	double ZelImageText_getVerticalScale(double screenWidth, double backingScaleFactor)
	{
		return screenWidth / backingScaleFactor / ZelGraphicsWindowDefaultWidth;
	}

	// Called by the timer, and harmless before the first text or after exit, when there is no map.
	// The images are collected under the lock and released after it, so freeing them doesn't hold
	// up lookups.
	void ZelImageTextCache_cleanup(void *context)
	{
		(void)context;
		std::vector<ZelImage> evicted;
		{
			std::lock_guard<std::mutex> lock(ZelImageTextCache_lock);
			if (!ZelImageTextCache)
				return;
			double now = ZelLogGetTime();
			// An entry idle for exactly 1.0 stays and one idle for 1.1 goes. Erasing returns the
			// next entry, so the iterator advances by itself in that branch.
			for (auto entry = ZelImageTextCache->begin(); entry != ZelImageTextCache->end();)
				if (now - entry->second.lastUse > 1.0)
				{
					evicted.push_back(entry->second.image);
					entry = ZelImageTextCache->erase(entry);
				}
				else
					++entry;
		}
		for (ZelImage image : evicted)
			ZelRelease(image);
	}

	// Counts idle entries too until a cleanup removes them.
	unsigned long ZelImageTextCache_getEntryCount(void)
	{
		std::lock_guard<std::mutex> lock(ZelImageTextCache_lock);
		return ZelImageTextCache ? (unsigned long)ZelImageTextCache->size() : 0;
	}
}

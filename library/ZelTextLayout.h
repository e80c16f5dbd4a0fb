// Text layout on Pango, PangoCairo and cairo: lines, shaping, fallback fonts,
// letter spacing and underline come from them; this module only turns their
// answers into the numbers the text images need and draws lines into memory.
//
// Fonts are found through the program's own fontconfig configuration: the
// system's, with the rules of "fonts/zel-fonts.conf" on top, which give the
// font names the compositions use (such as "Avenir-Medium") free stand-ins.
// The file is looked for in the program's folder (the framework path), then
// beside a runner, then in the source tree the program was built from. Every
// name is followed by "sans-serif", so an unknown name falls back to the
// default sans-serif font.
//
// Pango and fontconfig objects are shared by the whole process and are only
// touched under this module's one lock; every function here takes it, and
// nothing else is locked while it is held.
#pragma once

#include "ZelColor.h"

#include <memory>
#include <string>
#include <vector>

// The line-height metrics of a font, in pixels.
struct ZelTextLayoutFontMetrics
{
	double ascent = 0;
	double descent = 0;
	double leading = 0;
};

// One line of a layout. Lengths in pixels, positions in UTF-16 units.
struct ZelTextLayoutLine
{
	unsigned int firstUnit = 0;
	// Units up to the next line's first unit: a hard line break belongs to the
	// line it ends.
	unsigned int unitCount = 0;
	// The ink (image bounds, without trailing white space) relative to the line's
	// origin on its baseline.
	double inkLeft = 0;
	double inkWidth = 0;
	// The advances of the white space that ends the line.
	double trailingWhiteSpaceWidth = 0;
	// The empty line after a final line feed, which draws nothing.
	bool isFinalEmptyLine = false;
};

struct ZelTextLayoutLines;

// A laid-out text; freed (under the module's lock) when the last holder lets
// go of it.
struct ZelTextLayout
{
	ZelTextLayoutFontMetrics metrics;
	std::vector<ZelTextLayoutLine> lines;
	// The horizontal advance of every UTF-16 unit of the text (0 for units no
	// line draws: line breaks, the second unit of a surrogate pair).
	std::vector<double> advances;
	// Characters that no installed font has a glyph for (they draw as boxes).
	int unknownGlyphCount = 0;
	std::shared_ptr<ZelTextLayoutLines> drawable;
};

// What a text is laid out with.
struct ZelTextLayoutStyle
{
	const char *fontName = nullptr; // NULL or "": the default sans-serif font
	double pixelSize = 0;           // the font's size in pixels
	bool underline = false;
	double letterSpacing = 0; // extra pixels after each character
	double wrapWidth = 0;     // pixels; infinity for no wrapping
};

// Lays `utf8` (valid UTF-8, not empty) out in lines of at most `wrapWidth`
// pixels, breaking between words, and inside a word only where one word does
// not fit. The result lists every line, and after a final line feed the empty
// line that follows it. NULL when the style can't be used (a size that is not
// a positive finite number, or too large to lay out).
std::unique_ptr<ZelTextLayout> ZelTextLayout_layOut(const char *utf8, const ZelTextLayoutStyle &style);

// The metrics of the font `fontName` at `pixelSize`; false for a size that is
// not a positive finite number.
bool ZelTextLayout_getFontMetrics(const char *fontName, double pixelSize, ZelTextLayoutFontMetrics *metrics);

// The family the font name resolves to ("Lato" for "Avenir-Medium").
std::string ZelTextLayout_getResolvedFamily(const char *fontName);

// A 2D affine transform: x' = a x + c y + tx, y' = b x + d y + ty.
struct ZelTextLayoutTransform
{
	double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

// Draws the lines of `layout` into a new premultiplied BGRA bitmap of
// width x height pixels, transparent elsewhere. Drawing happens in the usual
// picture space (origin at the top-left corner, y downwards, glyphs upright);
// the bitmap stores the picture's rows bottom first (GL order). Line i is drawn
// in the space of `transform` (its glyphs turned and scaled with it) with its
// baseline origin at (penXs[i], penYs[i]). Final empty lines and lines without
// a pen are skipped. The caller frees the bitmap with free(); NULL when it
// can't be allocated.
unsigned char *ZelTextLayout_render(const ZelTextLayout &layout, unsigned int width, unsigned int height,
                                    const ZelTextLayoutTransform &transform, const std::vector<double> &penXs,
                                    const std::vector<double> &penYs, ZelColor color);

// The path of the font configuration in use ("" when none was found).
std::string ZelTextLayout_getConfigurationPath(void);

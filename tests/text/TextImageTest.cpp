// Text images: their size and corners, their pixels, the layout's lines, the
// cache (keys, the one-second eviction with the test clock, the caller's
// reference), refused parameters and the program's font names.
#include "ZelImageText.h"

#include "ZelHeap.h"
#include "ZelLog.h"

#include "TextTestSupport.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace zel_text_test;

namespace
{
// Alpha of a pixel of an 8-bit image read back as RGBA (rows bottom first).
struct Pixels
{
	explicit Pixels(ZelImage image)
	    : width(image->pixelsWide), height(image->pixelsHigh), rgba(ZelImage_getBuffer(image, GL_RGBA))
	{
	}
	const unsigned char *at(unsigned long x, unsigned long y) const { return rgba + (y * width + x) * 4; }
	unsigned char alpha(unsigned long x, unsigned long y) const { return at(x, y)[3]; }
	// Mean x (or y) of the ink, weighted by alpha, over rows [fromY, toY).
	double inkCentreX(unsigned long fromY, unsigned long toY) const
	{
		double sum = 0, weight = 0;
		for (unsigned long y = fromY; y < toY; ++y)
			for (unsigned long x = 0; x < width; ++x)
			{
				sum += x * alpha(x, y);
				weight += alpha(x, y);
			}
		return weight > 0 ? sum / weight : -1;
	}
	double inkCentreY() const
	{
		double sum = 0, weight = 0;
		for (unsigned long y = 0; y < height; ++y)
			for (unsigned long x = 0; x < width; ++x)
			{
				sum += y * alpha(x, y);
				weight += alpha(x, y);
			}
		return weight > 0 ? sum / weight : -1;
	}
	unsigned long width, height;
	const unsigned char *rgba;
};

// The cache's clock stands still unless a test advances it.
class ManualClock : public ::testing::Test
{
  protected:
	void SetUp() override { ZelLog_useManualClock(true); }
	void TearDown() override { ZelLog_useManualClock(false); }
};
} // namespace

TEST(TextImage, IsTheTextRectangleWithAMarginAndItsCornersAtTheRectangle)
{
	const char *texts[] = {"Hello", "two\nlines", "a\n", "  spaced  ", "Ünïcödé ✓"};
	for (const char *text : texts)
	{
		Font font;
		Data data(ZelImage_getTextImageData(text, false, 1, 1, 0, font));
		ASSERT_TRUE(data) << text;
		ZelPoint2d corners[4];
		TextImage image(text, font, 1, 1, 0, INFINITY, corners);
		ASSERT_TRUE(image) << text;
		float w = data->textBounds.size.x, h = data->textBounds.size.y;
		EXPECT_EQ((unsigned long)ceil(w) + 2, image->pixelsWide) << text;
		EXPECT_EQ((unsigned long)ceil(h) + 2, image->pixelsHigh) << text;
		EXPECT_EQ(data->width, image->pixelsWide) << text;
		EXPECT_EQ(data->height, image->pixelsHigh) << text;
		const ZelPoint2d expected[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
		for (int k = 0; k < 4; ++k)
		{
			EXPECT_NEAR(expected[k].x, corners[k].x, 0.001) << text << " corner " << k;
			EXPECT_NEAR(expected[k].y, corners[k].y, 0.001) << text << " corner " << k;
		}
		EXPECT_EQ(1.f, image->scaleFactor);
	}
}

TEST(TextImage, TurnsScalesAndSqueezesWithItsParameters)
{
	Font font;
	const char *text = "Turn me";
	TextImage plain(text, font, 1, 1, 0, INFINITY);
	ASSERT_TRUE(plain);
	double w = plain->pixelsWide - 2.0, h = plain->pixelsHigh - 2.0;

	// A quarter turn swaps the sides; the left-top corner goes to the bottom left.
	ZelPoint2d corners[4];
	TextImage turned(text, font, 1, 1, (float)M_PI_2, INFINITY, corners);
	ASSERT_TRUE(turned);
	EXPECT_NEAR(h, turned->pixelsWide - 2.0, 1.0);
	EXPECT_NEAR(w, turned->pixelsHigh - 2.0, 1.0);
	EXPECT_NEAR(0, corners[0].x, 0.01);
	EXPECT_NEAR(w, corners[0].y, 1.0);
	EXPECT_NEAR(0, corners[1].y, 0.01);

	TextImage twice(text, font, 2, 1, 0, INFINITY);
	ASSERT_TRUE(twice);
	EXPECT_NEAR(2 * w, twice->pixelsWide - 2.0, 3.0);
	EXPECT_NEAR(2 * h, twice->pixelsHigh - 2.0, 3.0);

	TextImage squeezed(text, font, 1, 0.5f, 0, INFINITY);
	ASSERT_TRUE(squeezed);
	EXPECT_EQ(plain->pixelsWide, squeezed->pixelsWide);
	EXPECT_NEAR(h / 2, squeezed->pixelsHigh - 2.0, 1.0);
}

TEST(TextImage, IsPremultipliedInTheFontColourAndUpright)
{
	Font red(nullptr, 60, ZelColor{1, 0, 0, 0.5f});
	TextImage image("_", red, 1, 1, 0, INFINITY);
	ASSERT_TRUE(image);
	Pixels pixels(image.image);
	ASSERT_NE(nullptr, pixels.rgba);
	unsigned char strongest = 0;
	for (unsigned long y = 0; y < pixels.height; ++y)
		for (unsigned long x = 0; x < pixels.width; ++x)
		{
			const unsigned char *p = pixels.at(x, y);
			EXPECT_LE(p[0], p[3]) << x << "," << y;
			EXPECT_EQ(0, p[1]);
			EXPECT_EQ(0, p[2]);
			strongest = std::max(strongest, p[3]);
		}
	EXPECT_NEAR(128, strongest, 2); // half-transparent colour, fully covered pixels
	// The underscore hangs below the baseline: near the bottom of the image,
	// which comes first in GL order.
	EXPECT_LT(pixels.inkCentreY(), pixels.height * 0.3);
}

TEST(TextImage, AlignsEachLineWithinTheTextRectangle)
{
	struct Case
	{
		ZelHorizontalAlignment alignment;
		double lowest, highest; // where the short first line's ink centre lies, as a share of the width
	} cases[] = {
	    {ZelHorizontalAlignment_Left, 0, 0.2},
	    {ZelHorizontalAlignment_Center, 0.4, 0.6},
	    {ZelHorizontalAlignment_Right, 0.8, 1},
	};
	for (const Case &c : cases)
	{
		Font font(nullptr, 24, ZelColor{1, 1, 1, 1}, c.alignment);
		TextImage image("i\nWWWWWWWWWW\ni", font, 1, 1, 0, INFINITY);
		ASSERT_TRUE(image);
		Pixels pixels(image.image);
		// The first line is the top third: the last rows in GL order.
		double centre = pixels.inkCentreX(pixels.height * 2 / 3, pixels.height) / pixels.width;
		EXPECT_GE(centre, c.lowest) << c.alignment;
		EXPECT_LE(centre, c.highest) << c.alignment;
	}
}

TEST(TextImage, LaysOutLinesAsTheTextBreaksThem)
{
	struct Case
	{
		const char *text;
		double wrapWidth; // scene units
		std::vector<unsigned int> counts;
	} cases[] = {
	    {"a\n", INFINITY, {2, 0}},         // the line after a final line feed
	    {"a\nb", INFINITY, {2, 1}},        // a line break belongs to the line it ends
	    {"a\r", INFINITY, {2}},            // only a final line feed adds a line
	    {"ab\n\ncd", INFINITY, {3, 1, 2}}, // an empty line in the middle
	    {"abc", 0, {1, 1, 1}},             // a wrap width of 0: one character per line
	    {"abc", 1e-9, {1, 1, 1}},
	    {"a😀b", 0, {1, 2, 1}}, // a character outside the BMP is two units
	    {"hello world", INFINITY, {11}},
	};
	for (const Case &c : cases)
	{
		Font font;
		Data data(ZelImageTextData_make());
		ASSERT_TRUE(ZelImageText_createLines(c.text, font, 1, 1, 0, c.wrapWidth, false, data.data, nullptr) != nullptr)
		    << c.text;
		EXPECT_EQ(c.counts,
		          std::vector<unsigned int>(data->lineCharacterCounts, data->lineCharacterCounts + data->lineCount))
		    << c.text;
		unsigned int units = 0;
		for (unsigned int n : c.counts)
			units += n;
		EXPECT_EQ(units, data->characterCount) << c.text;
	}

	// Wrapped between words where a word fits: "hello " on the first line.
	Font font;
	Data hello(ZelImage_getTextImageData("hello ", true, 1, 1, 0, font));
	ASSERT_TRUE(hello);
	double wrap = (hello->textBounds.size.x + 1) * 2 / ZelGraphicsWindowDefaultWidth;
	Data data(ZelImageTextData_make());
	ASSERT_TRUE(ZelImageText_createLines("hello world", font, 1, 1, 0, wrap, false, data.data, nullptr) != nullptr);
	EXPECT_EQ((std::vector<unsigned int>{6, 5}),
	          std::vector<unsigned int>(data->lineCharacterCounts, data->lineCharacterCounts + data->lineCount));

	// The final empty line adds a spaced line to the text's height.
	Font spaced(nullptr, 24, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Left, 1, 1.5);
	Data twoLines(ZelImage_getTextImageData("a\n", false, 1, 1, 0, spaced));
	ASSERT_TRUE(twoLines);
	EXPECT_EQ(2u, twoLines->lineCount);
	EXPECT_NEAR(twoLines->lineHeight * 2.5, twoLines->textBounds.size.y, 0.001);
	EXPECT_EQ(0, twoLines->lineInkWidths[1]);
}

TEST(TextImage, CharacterSpacingAddsItsKerningBetweenCharacters)
{
	// 1.5 at 20 points and backing scale 2: 20 pixels between characters.
	Font normal(nullptr, 20, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Left, 1);
	Font wide(nullptr, 20, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Left, 1.5);
	Data a(ZelImage_getTextImageData("abcd", false, 2, 1, 0, normal));
	Data b(ZelImage_getTextImageData("abcd", false, 2, 1, 0, wide));
	ASSERT_TRUE(a && b);
	double total = 0;
	for (unsigned int i = 0; i < 4; ++i)
		total += b->characterAdvances[i] - a->characterAdvances[i];
	EXPECT_NEAR(20, b->characterAdvances[1] - a->characterAdvances[1], 0.01);
	EXPECT_NEAR(20, b->characterAdvances[2] - a->characterAdvances[2], 0.01);
	EXPECT_GE(total, 60 - 0.01);
	EXPECT_GT(b->textBounds.size.x, a->textBounds.size.x + 55);
}

TEST(TextImage, UnderlineAddsInkBelowTheText)
{
	Font plain;
	Font underlined(nullptr, 24, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Center, 1, 1, true);
	Data a(ZelImage_getTextImageData("abc", false, 1, 1, 0, plain));
	Data b(ZelImage_getTextImageData("abc", false, 1, 1, 0, underlined));
	ASSERT_TRUE(a && b);
	EXPECT_GE(b->lineInkWidths[0], a->lineInkWidths[0]);
	TextImage image("abc", underlined, 1, 1, 0, INFINITY);
	ASSERT_TRUE(image);
	Pixels pixels(image.image);
	// Some row below the baseline is covered across most of the text.
	bool found = false;
	for (unsigned long y = 0; y < pixels.height / 3 && !found; ++y)
	{
		unsigned long covered = 0;
		for (unsigned long x = 0; x < pixels.width; ++x)
			covered += pixels.alpha(x, y) > 100;
		found = covered > pixels.width * 0.7;
	}
	EXPECT_TRUE(found);
}

TEST(TextImage, RefusesWhatCannotBeLaidOutAndCachesNothingForIt)
{
	const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
	struct Case
	{
		const char *name;
		ZelText text;
		double pointSize;
		float scale, vertical, rotation, wrap;
		ZelColor color;
		double characterSpacing, lineSpacing;
	} cases[] = {
	    {"NULL text", nullptr, 24, 1, 1, 0, inf, {1, 1, 1, 1}, 1, 1},
	    {"empty text", "", 24, 1, 1, 0, inf, {1, 1, 1, 1}, 1, 1},
	    {"not UTF-8", "ab\xff", 24, 1, 1, 0, inf, {1, 1, 1, 1}, 1, 1},
	    {"point size 0", "x", 0, 1, 1, 0, inf, {1, 1, 1, 1}, 1, 1},
	    {"vertical scale 0", "x", 24, 1, 0, 0, inf, {1, 1, 1, 1}, 1, 1},
	    {"backing scale 0", "x", 24, 0, 1, 0, inf, {1, 1, 1, 1}, 1, 1},
	    {"negative backing scale", "x", 24, -1, 1, 0, inf, {1, 1, 1, 1}, 1, 1},
	    {"NaN point size", "x", nan, 1, 1, 0, inf, {1, 1, 1, 1}, 1, 1},
	    {"infinite point size", "x", inf, 1, 1, 0, inf, {1, 1, 1, 1}, 1, 1},
	    {"NaN backing scale", "x", 24, nan, 1, 0, inf, {1, 1, 1, 1}, 1, 1},
	    {"infinite backing scale", "x", 24, inf, 1, 0, inf, {1, 1, 1, 1}, 1, 1},
	    {"NaN vertical scale", "x", 24, 1, nan, 0, inf, {1, 1, 1, 1}, 1, 1},
	    {"NaN rotation", "x", 24, 1, 1, nan, inf, {1, 1, 1, 1}, 1, 1},
	    {"infinite rotation", "x", 24, 1, 1, inf, inf, {1, 1, 1, 1}, 1, 1},
	    {"NaN wrap width", "x", 24, 1, 1, 0, nan, {1, 1, 1, 1}, 1, 1},
	    {"-infinite wrap width", "x", 24, 1, 1, 0, -inf, {1, 1, 1, 1}, 1, 1},
	    {"NaN colour", "x", 24, 1, 1, 0, inf, {1, nan, 1, 1}, 1, 1},
	    {"infinite alpha", "x", 24, 1, 1, 0, inf, {1, 1, 1, inf}, 1, 1},
	    {"NaN character spacing", "x", 24, 1, 1, 0, inf, {1, 1, 1, 1}, nan, 1},
	    {"NaN line spacing", "x", 24, 1, 1, 0, inf, {1, 1, 1, 1}, 1, nan},
	};
	unsigned long entries = ZelImageTextCache_getEntryCount();
	for (const Case &c : cases)
	{
		Font font(nullptr, c.pointSize, c.color, ZelHorizontalAlignment_Center, c.characterSpacing, c.lineSpacing);
		ZelPoint2d corners[4] = {{7, 7}, {7, 7}, {7, 7}, {7, 7}};
		EXPECT_EQ(nullptr, ZelImage_makeText(c.text, font, c.scale, c.vertical, c.rotation, c.wrap, corners)) << c.name;
		EXPECT_EQ(7, corners[0].x) << c.name;
		if (!std::isnan(c.wrap) && c.wrap > 0) // the unwrapped layout has no wrap width
		{
			EXPECT_EQ(nullptr, ZelImage_getTextImageData(c.text, false, c.scale, c.vertical, c.rotation, font))
			    << c.name;
		}
	}
	EXPECT_EQ(entries, ZelImageTextCache_getEntryCount());
}

TEST(TextImage, ATextLargerThanTheLargestTextureIsRefusedWithAWarning)
{
	zel_test::LogCapture log;
	Font huge(nullptr, 8000);
	EXPECT_EQ(nullptr, ZelImage_makeText("WW", huge, 4, 1, 0, INFINITY, nullptr));
	EXPECT_TRUE(log.contains("Warning: The text image would be"));
}

TEST_F(ManualClock, TheSameRequestSharesOneImageAndEachParameterMakesAnother)
{
	Font font;
	TextImage first("cache key", font, 1, 1, 0, INFINITY);
	TextImage again("cache key", font, 1, 1, 0, INFINITY);
	ASSERT_TRUE(first);
	EXPECT_EQ(first.image, again.image);

	// Another text, colour, scale, vertical scale, rotation, wrap width or font
	// name: another entry.
	Font blue(nullptr, 24, ZelColor{0, 0, 1, 1});
	Font named("Avenir-Medium", 24);
	TextImage others[] = {
	    TextImage("cache key!", font, 1, 1, 0, INFINITY),   TextImage("cache key", blue, 1, 1, 0, INFINITY),
	    TextImage("cache key", font, 2, 1, 0, INFINITY),    TextImage("cache key", font, 1, 0.5f, 0, INFINITY),
	    TextImage("cache key", font, 1, 1, 0.1f, INFINITY), TextImage("cache key", font, 1, 1, 0, 1.5f),
	    TextImage("cache key", named, 1, 1, 0, INFINITY),
	};
	for (size_t i = 0; i < std::size(others); ++i)
	{
		ASSERT_TRUE(others[i]) << i;
		EXPECT_NE(first.image, others[i].image) << i;
		for (size_t j = 0; j < i; ++j)
			EXPECT_NE(others[j].image, others[i].image) << i << " " << j;
	}
}

TEST_F(ManualClock, AnUnusedEntryIsDroppedAfterASecondAndAUsedOneKept)
{
	Font font;
	ZelImage unused = ZelImage_makeText("unused label", font, 1, 1, 0, INFINITY, nullptr);
	ZelImage used = ZelImage_makeText("shown label", font, 1, 1, 0, INFINITY, nullptr);
	ASSERT_TRUE(unused && used);
	EXPECT_EQ(2, ZelHeap_getRetainCount(unused)); // the cache's and ours

	// Frames of 1/10 s for 2.1 s: the label shown at each frame stays.
	for (int frame = 0; frame < 21; ++frame)
	{
		ZelLog_advanceClock(0.1);
		ZelImageTextCache_cleanup(nullptr);
		ZelImage again = ZelImage_makeText("shown label", font, 1, 1, 0, INFINITY, nullptr);
		EXPECT_EQ(used, again) << frame;
		ZelRelease(again);
	}
	// The other was dropped by the cache, and our reference keeps it usable.
	EXPECT_EQ(1, ZelHeap_getRetainCount(unused));
	EXPECT_NE(nullptr, ZelImage_getBuffer(unused, GL_RGBA));
	ZelImage fresh = ZelImage_makeText("unused label", font, 1, 1, 0, INFINITY, nullptr);
	EXPECT_NE(unused, fresh);
	ZelRelease(fresh);
	ZelRelease(unused);
	ZelRelease(used);

	// Exactly one second unused is not yet more than a second.
	ZelImage edge = ZelImage_makeText("edge label", font, 1, 1, 0, INFINITY, nullptr);
	ZelLog_advanceClock(1.0);
	ZelImageTextCache_cleanup(nullptr);
	EXPECT_EQ(2, ZelHeap_getRetainCount(edge));
	ZelLog_advanceClock(0.01);
	ZelImageTextCache_cleanup(nullptr);
	EXPECT_EQ(1, ZelHeap_getRetainCount(edge));
	ZelRelease(edge);
}

// (Its timer lets an entry go some two seconds after its last use; a loaded
// machine may run it later.)
TEST(TextImageCacheTimer, DropsAnUnusedEntryOnItsOwn)
{
	Font font;
	ZelImage image = ZelImage_makeText("timer label", font, 1, 1, 0, INFINITY, nullptr);
	ASSERT_TRUE(image);
	EXPECT_EQ(2, ZelHeap_getRetainCount(image));
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(zel_test::kHangMs);
	while (ZelHeap_getRetainCount(image) > 1 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(1, ZelHeap_getRetainCount(image));
	ZelRelease(image);
}

TEST(TextFonts, TheProgramsFontNamesResolveToFreeFontsAndUnknownOnesToSansSerif)
{
	EXPECT_NE("", ZelTextLayout_getConfigurationPath());
	struct Case
	{
		const char *name, *family;
	} cases[] = {
	    {"Avenir-Medium", "Lato"},      {"Avenir", "Lato"},
	    {"Monaco", "DejaVu Sans Mono"}, {"Helvetica", "Nimbus Sans"},
	    {"Arial", "Liberation Sans"},   {"DejaVu Serif", "DejaVu Serif"}, // installed fonts by their own names
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.family, ZelTextLayout_getResolvedFamily(c.name)) << c.name;

	std::string fallback = ZelTextLayout_getResolvedFamily("sans-serif");
	EXPECT_NE("", fallback);
	for (const char *name : {"", "NoSuchFont-Bold", "\"; rm -rf /", "Ünknown"})
		EXPECT_EQ(fallback, ZelTextLayout_getResolvedFamily(name)) << name;
	Font unnamed, unknown("NoSuchFont-Bold");
	Data a(ZelImage_getTextImageData("Same width", false, 1, 1, 0, unnamed));
	Data b(ZelImage_getTextImageData("Same width", false, 1, 1, 0, unknown));
	ASSERT_TRUE(a && b);
	EXPECT_DOUBLE_EQ(a->textBounds.size.x, b->textBounds.size.x);
	EXPECT_GT(a->textBounds.size.x, 0);
}

// Source names come in any language: labels in Japanese, Chinese and Korean
// find a glyph for every character among the installed fonts, in the
// buttons' font (Lato, falling back per character).
TEST(TextFonts, LabelsInJapaneseChineseAndKoreanHaveAGlyphForEveryCharacter)
{
	struct Case
	{
		const char *what, *text;
		bool covered;
	} cases[] = {
	    {"a source named in Japanese", "Zz-Unïcødé Kamera 日本語", true},
	    {"kana", "カメラ と スタジオ", true},
	    {"simplified Chinese", "摄像机 演播室", true},
	    {"traditional Chinese", "攝影機 臺灣", true},
	    {"Korean", "카메라 스튜디오", true},
	    {"an unassigned code point, which no font has", "Kamera \u0378", false},
	};
	for (const Case &c : cases)
	{
		ZelTextLayoutStyle style;
		style.fontName = "Avenir-Medium";
		style.pixelSize = 24;
		style.wrapWidth = INFINITY;
		std::unique_ptr<ZelTextLayout> layout = ZelTextLayout_layOut(c.text, style);
		ASSERT_NE(nullptr, layout) << c.what;
		EXPECT_EQ(c.covered, layout->unknownGlyphCount == 0)
		    << c.what << ": " << c.text << " has " << layout->unknownGlyphCount << " characters without a glyph";
	}
}

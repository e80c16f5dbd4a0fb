// Text measurement in pixels and scene units, and the caret and selection
// queries of a layout record.
#include "ZelImageText.h"

#include "ZelHeap.h"

#include "TextTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace zel_text_test;

namespace
{
// A left-aligned record of "abc\ndef\nghi" by hand: line height 10, height
// 32, width 100, every character 5 wide (the line breaks 0), lines 15 wide.
struct ThreeLines
{
	ThreeLines() : data(ZelImageTextData_make())
	{
		ZelImageTextData d = data.data;
		d->width = 100;
		d->height = 32;
		d->lineHeight = 10;
		d->lineCount = 3;
		d->lineCharacterCounts = static_cast<unsigned int *>(malloc(3 * sizeof(unsigned int)));
		d->lineRects = static_cast<ZelRectangle *>(malloc(3 * sizeof(ZelRectangle)));
		d->characterCount = 11;
		d->characterAdvances = static_cast<double *>(malloc(11 * sizeof(double)));
		const unsigned int counts[] = {4, 4, 3};
		for (int i = 0; i < 3; ++i)
		{
			d->lineCharacterCounts[i] = counts[i];
			d->lineRects[i] = ZelRectangle_make(0, 0, 15, 10);
		}
		for (int i = 0; i < 11; ++i)
			d->characterAdvances[i] = (i == 3 || i == 7) ? 0 : 5;
		d->alignment = ZelHorizontalAlignment_Left;
		d->anchor = ZelAnchor_makeCentered();
	}
	Data data;
};

// The rectangles of a highlight, taken over from the caller-frees array.
std::vector<ZelRectangle> highlight(ZelImageTextData data, int first, int length)
{
	int count = -1;
	ZelRectangle *rects = ZelImageTextData_getRectsForHighlight(data, first, length, &count);
	std::vector<ZelRectangle> result(rects, rects + std::max(count, 0));
	free(rects);
	return result;
}
} // namespace

TEST(TextMeasure, SizesAreInSceneUnitsWhateverTheScreenWidth)
{
	Font font;
	EXPECT_EQ(0, ZelImageText_getTextSize("", font, ZelPoint2d_make(1024, 768), 1).x);
	EXPECT_EQ(0, ZelImageText_getTextSize(nullptr, font, ZelPoint2d_make(1024, 768), 1).y);

	ZelRectangle pixels = ZelImage_getTextRectangle("Measured", font, false, 2, 1, 0, INFINITY);
	EXPECT_EQ(0, pixels.center.x);
	EXPECT_EQ(0, pixels.center.y);
	ZelPoint2d narrow = ZelImageText_getTextSize("Measured", font, ZelPoint2d_make(1024, 768), 2);
	ZelPoint2d wide = ZelImageText_getTextSize("Measured", font, ZelPoint2d_make(4000, 768), 2);
	ZelPoint2d none = ZelImageText_getTextSize("Measured", font, ZelPoint2d_make(0, 0), 2);
	EXPECT_EQ(narrow.x, wide.x);
	EXPECT_EQ(narrow.y, none.y);
	EXPECT_FLOAT_EQ((float)sceneUnits(pixels.size.x, 2), narrow.x);
	EXPECT_FLOAT_EQ((float)sceneUnits(pixels.size.y, 2), narrow.y);
	// At twice the backing scale a text is twice the pixels and the same units.
	ZelPoint2d single = ZelImageText_getTextSize("Measured", font, ZelPoint2d_make(1024, 768), 1);
	EXPECT_NEAR(single.x, narrow.x, 0.003);

	// A turned text measures its corners' extent.
	ZelRectangle turned = ZelImage_getTextRectangle("Measured", font, false, 2, 1, (float)M_PI_2, INFINITY);
	EXPECT_NEAR(pixels.size.x, turned.size.y, 1);
	EXPECT_NEAR(pixels.size.y, turned.size.x, 1);
	EXPECT_EQ(0, ZelImage_getTextRectangle("x", font, false, 1, 0, 0, INFINITY).size.x);
}

TEST(TextMeasure, LineHeightIsTheFontsInSceneUnits)
{
	Font font("Avenir-Medium", 24);
	Data data(ZelImage_getTextImageData("x", false, 2, 1, 0, font));
	ASSERT_TRUE(data);
	double height = ZelImageText_getLineHeight(font, 2048, 2);
	EXPECT_NEAR(sceneUnits(data->lineHeight, 2), height, 1e-9);
	EXPECT_NEAR(height, ZelImageText_getLineHeight(font, 1024, 1), 0.001);
	EXPECT_GT(height, sceneUnits(24, 1)); // taller than the point size
	Font broken(nullptr, NAN);
	EXPECT_EQ(0, ZelImageText_getLineHeight(broken, 1024, 1));
	EXPECT_EQ(2.0, ZelImageText_getVerticalScale(4096, 2));
}

TEST(TextMeasure, ConvertingARecordToSceneUnits)
{
	// 400 pixels on a 2048-pixel screen at backing scale 2 are 0.390625 units.
	Data data(ZelImageTextData_make());
	data->width = 400;
	data->height = 100;
	data->lineHeight = 50;
	data->textBounds = ZelRectangle_make(10, -20, 400, 100);
	data->rotatedBounds = ZelRectangle_make(10, -20, 400, 100);
	data->rotatedCorners[2] = ZelPoint2d_make(400, 100);
	data->lineCount = 1;
	data->lineRects = static_cast<ZelRectangle *>(malloc(sizeof(ZelRectangle)));
	data->lineRects[0] = ZelRectangle_make(200, 25, 400, 50);
	data->lineInkWidths = static_cast<double *>(malloc(sizeof(double)));
	data->lineInkWidths[0] = 398;
	data->characterCount = 1;
	data->characterAdvances = static_cast<double *>(malloc(sizeof(double)));
	data->characterAdvances[0] = 400;
	ZelImageTextData_convertToZelCoordinates(data.data, 2048, 2);
	EXPECT_DOUBLE_EQ(0.390625, data->width);
	EXPECT_FLOAT_EQ(0.390625f, data->textBounds.size.x);
	EXPECT_FLOAT_EQ(sceneUnits(-20, 2), data->textBounds.center.y);
	EXPECT_FLOAT_EQ(0.390625f, data->lineRects[0].size.x);
	EXPECT_DOUBLE_EQ(0.390625, data->characterAdvances[0]);
	// The rotated bounds, corners and ink stay in pixels.
	EXPECT_EQ(400, data->rotatedBounds.size.x);
	EXPECT_EQ(400, data->rotatedCorners[2].x);
	EXPECT_EQ(398, data->lineInkWidths[0]);
}

TEST(TextMeasure, LinePositionsFollowTheAlignmentAndClampTheLine)
{
	ThreeLines three;
	ZelImageTextData d = three.data.data;
	const float ys[] = {4, -6, -16};
	for (int i = 0; i < 3; ++i)
	{
		ZelPoint2d p = ZelImageTextData_getPositionForLineIndex(d, i);
		EXPECT_EQ(-50, p.x) << i;
		EXPECT_EQ(ys[i], p.y) << i;
	}
	// Lines past either end are the first and last line.
	EXPECT_EQ(4, ZelImageTextData_getPositionForLineIndex(d, -3).y);
	EXPECT_EQ(-16, ZelImageTextData_getPositionForLineIndex(d, 3).y);
	EXPECT_EQ(-16, ZelImageTextData_getPositionForLineIndex(d, 1000000).y);

	d->alignment = ZelHorizontalAlignment_Center;
	EXPECT_EQ(-7.5, ZelImageTextData_getPositionForLineIndex(d, 0).x);
	d->alignment = ZelHorizontalAlignment_Right;
	EXPECT_EQ(35, ZelImageTextData_getPositionForLineIndex(d, 0).x);

	EXPECT_EQ(0, ZelImageTextData_getCharIndexForLine(d, 0));
	EXPECT_EQ(8, ZelImageTextData_getCharIndexForLine(d, 2));
	EXPECT_EQ(11, ZelImageTextData_getCharIndexForLine(d, 99));

	Data empty(ZelImageTextData_make());
	EXPECT_EQ(0, ZelImageTextData_getPositionForLineIndex(empty.data, 2).y);
	EXPECT_EQ(0, ZelImageTextData_getNearestCharToPoint(empty.data, ZelPoint2d_make(1, 1)));
}

TEST(TextMeasure, CaretPositionsWalkTheAdvancesOfTheirLine)
{
	ThreeLines three;
	ZelImageTextData d = three.data.data;
	struct Case
	{
		int index;
		float x, y;
		int line;
	} cases[] = {
	    {0, -50, 4, 0},  {2, -40, 4, 0},    {3, -35, 4, 0},    {4, -50, -6, 1},
	    {6, -40, -6, 1}, {11, -35, -16, 2}, {99, -35, -16, 2}, {-4, -50, 4, 0},
	};
	for (const Case &c : cases)
	{
		int line = -1;
		ZelPoint2d p = ZelImageTextData_getPositionForCharIndex(d, c.index, &line);
		EXPECT_EQ(c.x, p.x) << c.index;
		EXPECT_EQ(c.y, p.y) << c.index;
		EXPECT_EQ(c.line, line) << c.index;
	}
	int32_t remaining = 0;
	ZelRectangle row = ZelImageTextData_layoutRowAtIndex(d, 5, &remaining);
	EXPECT_EQ(3, remaining);
	EXPECT_EQ(10, row.size.x); // from the caret at -45 to the row's end at -35
	EXPECT_EQ(-40, row.center.x);
	EXPECT_EQ(-1, row.center.y);
	EXPECT_EQ(10, row.size.y);
}

TEST(TextMeasure, AHighlightHasOneRectanglePerLineItTouches)
{
	ThreeLines three;
	ZelImageTextData d = three.data.data;
	// From the middle of line 0 to the middle of line 1.
	std::vector<ZelRectangle> two = highlight(d, 1, 5);
	ASSERT_EQ(2u, two.size());
	EXPECT_EQ(-45 + 5, two[0].center.x); // "bc" and the break: 10 wide from -45
	EXPECT_EQ(10, two[0].size.x);
	EXPECT_EQ(9, two[0].center.y);
	EXPECT_EQ(-50 + 5, two[1].center.x); // "de" from the start of line 1
	EXPECT_EQ(10, two[1].size.x);
	EXPECT_EQ(-1, two[1].center.y);
	EXPECT_EQ(10, two[1].size.y);

	EXPECT_EQ(1u, highlight(d, 1, 3).size()); // ends exactly at line 0's end
	EXPECT_EQ(3u, highlight(d, 0, 11).size());
	std::vector<ZelRectangle> zero = highlight(d, 3, 1); // the line break alone
	ASSERT_EQ(1u, zero.size());
	EXPECT_FLOAT_EQ(0.01f, zero[0].size.x);
	EXPECT_TRUE(highlight(d, 2, 0).empty());
	EXPECT_TRUE(highlight(d, 2, -5).empty());
	EXPECT_EQ(1u, highlight(d, 50, 3).size()); // past the end: the last line's end
}

TEST(TextMeasure, TheNearestCharacterToAPoint)
{
	ThreeLines three;
	ZelImageTextData d = three.data.data;
	struct Case
	{
		const char *where;
		float x, y;
		int index;
	} cases[] = {
	    {"far right of the middle line: before its break", 1000, 0, 7},
	    {"far right of the last line: the end", 1000, -10, 11},
	    {"left of the middle line: its start", -1000, 0, 4},
	    {"above the text: the first line", -44, 1000, 1},
	    {"below the text: the last line", -41, -1000, 10},
	    {"first half of a character", -48, 5, 0},
	    {"second half of a character", -46, 5, 1},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.index, ZelImageTextData_getNearestCharToPoint(d, ZelPoint2d_make(c.x, c.y))) << c.where;

	// Relative to a left-top anchor the text's top-left corner is (0, 0).
	d->anchor = ZelAnchor_make(ZelHorizontalAlignment_Left, ZelVerticalAlignment_Top);
	EXPECT_EQ(0, ZelImageTextData_getNearestCharToPoint(d, ZelPoint2d_make(1, -1)));
	EXPECT_EQ(5, ZelImageTextData_getNearestCharToPoint(d, ZelPoint2d_make(6, -13)));
}

TEST(TextMeasure, QueriesOfARealLayout)
{
	Font font(nullptr, 24, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Left);
	Data data(ZelImage_getTextImageData("ab\ncd\nef", false, 1, 1, 0, font));
	ASSERT_TRUE(data);
	ASSERT_EQ(3u, data->lineCount);
	EXPECT_EQ(2u, highlight(data.data, 1, 3).size());
	ZelPoint2d middle = ZelImageTextData_getPositionForLineIndex(data.data, 1);
	EXPECT_EQ(5, ZelImageTextData_getNearestCharToPoint(
	                 data.data, ZelPoint2d_make(middle.x + 1000, (float)(middle.y + data->lineHeight / 2))));
	// Carets move right along a line and down from line to line.
	ZelPoint2d a = ZelImageTextData_getPositionForCharIndex(data.data, 0, nullptr);
	ZelPoint2d b = ZelImageTextData_getPositionForCharIndex(data.data, 1, nullptr);
	ZelPoint2d c = ZelImageTextData_getPositionForCharIndex(data.data, 3, nullptr);
	EXPECT_GT(b.x, a.x);
	EXPECT_EQ(a.x, c.x);
	EXPECT_NEAR(a.y - data->lineHeight, c.y, 0.001);
	// Trailing white space counts in line widths only when asked.
	Data without(ZelImage_getTextImageData("ab   ", false, 1, 1, 0, font));
	Data with(ZelImage_getTextImageData("ab   ", true, 1, 1, 0, font));
	ASSERT_TRUE(without && with);
	EXPECT_GT(with->lineRects[0].size.x, without->lineRects[0].size.x + 5);
	EXPECT_EQ(nullptr, ZelImage_getTextImageData("", false, 1, 1, 0, font));
}

// The text-layout record and its caret and selection queries: see the header.
#include "ZelImageTextData.h"

#include "ZelApp.h"
#include "ZelHeap.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace
{
// The count is 0 for a null record or one without both line arrays, so a caller that finds a line
// number below it may index either array.
unsigned int lineCountOf(ZelImageTextData data)
{
	return data && data->lineCharacterCounts && data->lineRects ? data->lineCount : 0;
}

// An index outside the text counts as 0 wide, so sums may run past the last character. The record
// itself must not be null.
double advanceAt(ZelImageTextData data, long index)
{
	if (!data->characterAdvances || index < 0 || index >= (long)data->characterCount)
		return 0;
	return data->characterAdvances[index];
}

// The first character of `line` and the number of characters in it.
void lineExtent(ZelImageTextData data, unsigned int line, long &start, long &count)
{
	// The caller must pass a line below the line count, because the counts are read without a
	// check.
	start = 0;
	for (unsigned int i = 0; i < line; ++i)
		start += data->lineCharacterCounts[i];
	count = data->lineCharacterCounts[line];
}

long clampIndex(ZelImageTextData data, long index)
{
	return std::clamp(index, 0L, (long)data->characterCount);
}
} // namespace

extern "C"
{
	ZelImageTextData ZelImageTextData_make(void)
	{
		auto *data = static_cast<ZelImageTextData>(calloc(1, sizeof(_ZelImageTextData)));
		data->anchor = ZelAnchor_makeCentered();
		ZelRegisterF(data, (ZelDeallocateType)ZelImageTextData_free, ZEL_SOURCE_PATH, __LINE__, __func__, "i");
		return data;
	}

	void ZelImageTextData_free(ZelImageTextData data)
	{
		if (!data)
			return;
		// free() ignores null, so a partly filled record can be freed too.
		free(data->lineCharacterCounts);
		free(data->lineRects);
		free(data->lineInkWidths);
		free(data->lineInkLefts);
		free(data->characterAdvances);
		free(data);
	}

	void ZelImageTextData_convertToZelCoordinates(ZelImageTextData data, double screenWidth, double backingScaleFactor)
	{
		(void)screenWidth; // p pixels on any screen are p x 2 / (s x default width) units
		// The negated comparison also rejects NaN, which `backingScaleFactor <= 0` would let
		// through.
		if (!data || !(backingScaleFactor > 0) || ZelGraphicsWindowDefaultWidth <= 0)
			return;
		// With a scale of 2 and a default width of 1000, the factor is 0.001 and 500 pixels become
		// 0.5 units. The record does not note that it was converted, so a second call would scale
		// it again.
		double factor = 2.0 / (backingScaleFactor * ZelGraphicsWindowDefaultWidth);
		auto convert = [factor](double v) { return v * factor; };
		data->width = convert(data->width);
		data->height = convert(data->height);
		data->lineHeight = convert(data->lineHeight);
		auto convertRectangle = [&](ZelRectangle &r)
		{
			r.center = ZelPoint2d_make(convert(r.center.x), convert(r.center.y));
			r.size = ZelPoint2d_make(convert(r.size.x), convert(r.size.y));
		};
		convertRectangle(data->textBounds);
		for (unsigned int i = 0; data->lineRects && i < data->lineCount; ++i)
			convertRectangle(data->lineRects[i]);
		for (unsigned int i = 0; data->characterAdvances && i < data->characterCount; ++i)
			data->characterAdvances[i] = convert(data->characterAdvances[i]);
	}

	ZelPoint2d ZelImageTextData_getPositionForLineIndex(ZelImageTextData data, int line)
	{
		unsigned int lines = lineCountOf(data);
		// Without lines the upper bound of the clamp below would be -1, under its lower bound,
		// which std::clamp does not allow.
		if (lines == 0)
			return ZelPoint2d_make(0, 0);
		unsigned int i = (unsigned int)std::clamp(line, 0, (int)lines - 1);
		double lineWidth = data->lineRects[i].size.x;
		double x;
		// A centred line needs no image width because x = 0 is the middle. Any alignment other
		// than centre and left is laid out against the right edge.
		if (data->alignment == ZelHorizontalAlignment_Center)
			x = -lineWidth * 0.5;
		else if (data->alignment == ZelHorizontalAlignment_Left)
			x = -data->width * 0.5;
		else
			x = data->width * 0.5 - lineWidth;
		double y = data->lineHeight * (lines - i) - data->lineHeight - data->height * 0.5;
		return ZelPoint2d_make((float)x, (float)y);
	}

	unsigned int ZelImageTextData_getLineWithCharIndex(ZelImageTextData data, int charIndex, int *outLineStart)
	{
		unsigned int lines = lineCountOf(data);
		long start = 0;
		unsigned int line = 0;
		for (; lines > 0 && line < lines; ++line)
		{
			long end = start + data->lineCharacterCounts[line];
			if (end > charIndex || line + 1 == lines)
				break;
			start = end;
		}
		if (lines == 0)
			line = 0;
		if (outLineStart)
			*outLineStart = (int)start;
		return line;
	}

	ZelPoint2d ZelImageTextData_getPositionForCharIndex(ZelImageTextData data, int charIndex, int *outLine)
	{
		if (!data)
		{
			if (outLine)
				*outLine = 0;
			return ZelPoint2d_make(0, 0);
		}
		// characterCount itself is allowed: it is the caret after the last character.
		long c = clampIndex(data, charIndex);
		int start = 0;
		unsigned int line = ZelImageTextData_getLineWithCharIndex(data, (int)c, &start);
		ZelPoint2d p = ZelImageTextData_getPositionForLineIndex(data, (int)line);
		for (long k = start; k < c; ++k)
			p.x = (float)(p.x + advanceAt(data, k));
		if (outLine)
			*outLine = (int)line;
		return p;
	}

	ZelRectangle *ZelImageTextData_getRectsForHighlight(ZelImageTextData data, int first, int length, int *outCount)
	{
		if (outCount)
			*outCount = 0;
		unsigned int lines = lineCountOf(data);
		if (lines == 0 || length <= 0)
			return nullptr;
		// A negative start moves to 0 without shortening the length: first -2 with length 5
		// selects characters 0 to 4.
		first = std::max(first, 0);
		int lineStart = 0;
		unsigned int line = ZelImageTextData_getLineWithCharIndex(data, first, &lineStart);
		ZelPoint2d p = ZelImageTextData_getPositionForLineIndex(data, (int)line);
		for (long k = lineStart; k < first; ++k)
			p.x = (float)(p.x + advanceAt(data, k));
		long end = (long)first + length;
		std::vector<ZelRectangle> rectangles;
		long j = first;
		long start = lineStart;
		// Each pass covers one line. With counts 4 and 3, first 2 and length 4, it yields one
		// rectangle for characters 2 and 3 and another for 4 and 5.
		while (j < end)
		{
			long lineEnd = start + data->lineCharacterCounts[line];
			float sum = 0;
			do
				sum += (float)advanceAt(data, j++);
			while (j < lineEnd && j < end);
			// The minimum keeps a selected line visible when its characters have no advance, such
			// as a lone line break.
			float w = std::max(0.01f, sum);
			// p is the lower left corner, so half the width and half the line height are added to
			// reach the centre.
			rectangles.push_back(
			    ZelRectangle_make(p.x + w / 2, (float)(p.y + data->lineHeight / 2), w, (float)data->lineHeight));
			// A selection that runs past the text ends with the last line.
			if (++line >= lines)
				break;
			start = lineEnd;
			p = ZelImageTextData_getPositionForLineIndex(data, (int)line);
		}
		auto *result = static_cast<ZelRectangle *>(malloc(rectangles.size() * sizeof(ZelRectangle)));
		if (!result)
			return nullptr;
		std::copy(rectangles.begin(), rectangles.end(), result);
		// The count is set only once the array exists; after a failed allocation it is still the 0
		// from the start.
		if (outCount)
			*outCount = (int)rectangles.size();
		return result;
	}

	int ZelImageTextData_getCharIndexForLine(ZelImageTextData data, int line)
	{
		unsigned int lines = lineCountOf(data);
		long index = 0;
		for (long i = 0; i < std::min((long)line, (long)lines); ++i)
			index += data->lineCharacterCounts[i];
		return (int)index;
	}

	ZelRectangle ZelImageTextData_layoutRowAtIndex(ZelImageTextData data, int charIndex, int32_t *outRemaining)
	{
		if (outRemaining)
			*outRemaining = 0;
		if (lineCountOf(data) == 0)
			return ZelRectangle_make(0, 0, 0, 0);
		int line = 0;
		ZelPoint2d caret = ZelImageTextData_getPositionForCharIndex(data, charIndex, &line);
		long start, count;
		lineExtent(data, (unsigned int)line, start, count);
		if (outRemaining)
			*outRemaining = (int32_t)(start + count - charIndex);
		// From the caret to the row's right edge, on the caret's row.
		ZelPoint2d rowStart = ZelImageTextData_getPositionForLineIndex(data, line);
		float w = (float)(rowStart.x + data->lineRects[line].size.x - caret.x);
		return ZelRectangle_make(caret.x + w / 2, (float)(caret.y + data->lineHeight / 2), w, (float)data->lineHeight);
	}

	int ZelImageTextData_getNearestCharToPoint(ZelImageTextData data, ZelPoint2d point)
	{
		if (!data)
			return 0;
		// The point is first moved from the anchor's frame to the centred frame of the line
		// positions: x = 0 at a left anchor becomes -width / 2, and y = 0 at a top anchor becomes
		// +height / 2.
		double x = point.x, y = point.y;
		switch (ZelAnchor_getHorizontal(data->anchor))
		{
		case ZelHorizontalAlignment_Left:
			x -= data->width * 0.5;
			break;
		case ZelHorizontalAlignment_Right:
			x += data->width * 0.5;
			break;
		default:
			break;
		}
		switch (ZelAnchor_getVertical(data->anchor))
		{
		case ZelVerticalAlignment_Top:
			y += data->height * 0.5;
			break;
		case ZelVerticalAlignment_Bottom:
			y -= data->height * 0.5;
			break;
		default:
			break;
		}
		unsigned int lines = lineCountOf(data);
		if (lines == 0)
			return (int)data->characterCount;
		unsigned int line = 0;
		while (line + 1 < lines && !(y > ZelImageTextData_getPositionForLineIndex(data, (int)line).y))
			++line;
		ZelPoint2d q = ZelImageTextData_getPositionForLineIndex(data, (int)line);
		long b, n;
		lineExtent(data, line, b, n);
		double width = data->lineRects[line].size.x;
		// The caret after a line's last character would already be on the next line, so other
		// lines than the last stop one earlier. Counts 4 and 3 give 3 and 7; the maximum keeps an
		// empty line at its start.
		long lineEnd = line + 1 == lines ? b + n : std::max(b, b + n - 1);
		if (x < q.x)
			return (int)b;
		double lastMiddle = q.x;
		for (long k = 0; k + 1 < n; ++k)
			lastMiddle += (float)advanceAt(data, b + k);
		if (n > 0)
			lastMiddle += advanceAt(data, b + n - 1) / 2;
		if (x > q.x + width || (n > 0 && x > lastMiddle))
			return (int)lineEnd;
		// The caret goes before the first character whose middle is right of x. With two advances
		// of 10 from 0, x = 4 gives the first character, 6 and 14 the second, and 16 was already
		// sent to the line's end above.
		float left = q.x;
		for (long k = 0; k < n; ++k)
		{
			double advance = advanceAt(data, b + k);
			if (left + advance / 2 > x)
				return (int)(b + k);
			left += (float)advance;
		}
		// An empty line gets here, as does a point exactly on the last character's middle.
		return (int)lineEnd;
	}
}

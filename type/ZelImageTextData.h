// ZelImageTextData: the geometry of one laid-out text (its lines, their ink and
// rectangles, every character's advance, the rotated corners of its image),
// and the questions a caret and a selection ask of it.
//
// A record is made by the text layout (ZelImage_getTextImageData) in pixels;
// ZelImageTextData_convertToZelCoordinates turns part of it into scene units
// in place. It is registered with the heap like any value: new records are
// unowned, ZelRetain and ZelRelease count them, the last release frees it with
// its arrays. Nothing locks a record: one caller builds it and reads it.
//
// Layout coordinates: x to the right, y from one line to the next; line i's
// rectangle has its top at lineHeight x i - ascent (the first baseline at y 0).
// The queries use another frame: origin at the centre of the text image, y
// upwards, line i's bottom edge at lineHeight x (lineCount - i - 1) - height / 2
// (line 0 on top; line spacing is not applied). Indices are 0-based UTF-16
// units and line numbers.
#pragma once

#include "ZelAnchor.h"
#include "ZelEnumerations.h"
#include "ZelPoint2d.h"
#include "ZelRectangle.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	struct _ZelImageTextData
	{
		double width;                 // ceil(width of rotatedBounds) + 2
		double height;                // ceil(height of rotatedBounds) + 2
		double lineHeight;            // ascent + descent + leading of the font
		ZelRectangle textBounds;      // the laid-out text before rotation
		ZelRectangle rotatedBounds;   // axis-aligned bounds after rotation and vertical scale
		ZelPoint2d rotatedCorners[4]; // left-top, right-top, right-bottom, left-bottom, from rotatedBounds' minimum
		unsigned int lineCount;       // with the empty line after a final line feed
		unsigned int *lineCharacterCounts; // UTF-16 units of each line (a line break belongs to its line)
		ZelRectangle *lineRects;           // each line's rectangle after rotation and vertical scale
		double *lineInkWidths;             // width of each line's ink (without trailing white space)
		double *lineInkLefts;              // left edge of each line's ink from the line's origin
		double *characterAdvances;         // advance of every UTF-16 unit of the text
		unsigned int characterCount;       // UTF-16 units of the text
		ZelHorizontalAlignment alignment;  // the font's
		ZelAnchor anchor;                  // centred unless a caller sets it (ZelImageTextData_getNearestCharToPoint)
	};
	typedef struct _ZelImageTextData *ZelImageTextData;

	// A new, unowned record: no arrays, every number 0, the anchor centred.
	ZelImageTextData ZelImageTextData_make(void);
	// The deallocator: frees the arrays that are set, then the record.
	void ZelImageTextData_free(ZelImageTextData data);

	// Converts `width`, `height`, `lineHeight`, `textBounds`, every `lineRects`
	// entry and every advance from pixels at `backingScaleFactor` to scene units
	// (2 units across ZelGraphicsWindowDefaultWidth points). The rotated bounds
	// and corners and the ink stay in pixels. The screen width (pixels) cancels
	// out; a backing scale that is not a positive number leaves the record as it
	// is.
	void ZelImageTextData_convertToZelCoordinates(ZelImageTextData data, double screenWidth, double backingScaleFactor);

	// Where line `line` starts: x by the alignment, y its bottom edge. The line
	// is clamped to the record's lines; a record without lines gives (0, 0).
	ZelPoint2d ZelImageTextData_getPositionForLineIndex(ZelImageTextData data, int line);
	// The line that holds `charIndex` (the last line for an index at or past the
	// end), with the index of its first character in *outLineStart (may be NULL).
	unsigned int ZelImageTextData_getLineWithCharIndex(ZelImageTextData data, int charIndex, int *outLineStart);
	// The caret position before `charIndex` (clamped to 0 .. characterCount),
	// and its line in *outLine (may be NULL).
	ZelPoint2d ZelImageTextData_getPositionForCharIndex(ZelImageTextData data, int charIndex, int *outLine);
	// One rectangle per line that the characters first .. first + length - 1
	// touch (at least 0.01 wide, a line high); a new array the caller frees with
	// free(), its size in *outCount. NULL and 0 for a length of 0 or less.
	ZelRectangle *ZelImageTextData_getRectsForHighlight(ZelImageTextData data, int first, int length, int *outCount);
	// The index of line `line`'s first character (lines past the last count as
	// the end of the text).
	int ZelImageTextData_getCharIndexForLine(ZelImageTextData data, int line);
	// The row from `charIndex` to the end of its line: the caret's x to the
	// line's right edge, a line high, on the caret's row; the characters from
	// the index to the line's end in *outRemaining (may be NULL).
	ZelRectangle ZelImageTextData_layoutRowAtIndex(ZelImageTextData data, int charIndex, int32_t *outRemaining);
	// The caret index (0 .. characterCount) nearest to `point`, given relative
	// to the text's anchor point (the record's `anchor`).
	int ZelImageTextData_getNearestCharToPoint(ZelImageTextData data, ZelPoint2d point);

#ifdef __cplusplus
}
#endif

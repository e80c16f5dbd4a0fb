/*
 * Keeps the text as one string of code points, with two index ranges into it: the selection and
 * the input method's marked text. UTF-8 is decoded on the way in and encoded on the way out, so
 * positions count whole code points. Typing goes through replace, which asks shouldChangeText;
 * that check also fires the callbacks, before the string changes. Program output goes through
 * appendLine, which reports nothing and shifts the ranges itself. Layout reads the string afresh
 * on each call and keeps no result.
 */
#include "ZelWindowTextModel.h"

#include "ZelHeap.h"

#include <algorithm>
#include <cstring>

namespace
{
size_t clampTo(size_t value, size_t limit)
{
	return std::min(value, limit);
}
} // namespace

bool ZelWindowTextModel::isLineBreak(char32_t c)
{
	// Each break counts alone, so a carriage return followed by a line feed makes two breaks, with
	// an empty line between them.
	return (c >= 0x0a && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool ZelWindowTextModel::isWhitespaceOrLineBreak(char32_t c)
{
	// Tab and the line breaks, and every space separator (Unicode's Zs).
	return c == 0x09 || isLineBreak(c) || c == 0x20 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
	       c == 0x202f || c == 0x205f || c == 0x3000;
}

bool ZelWindowTextModel::decodeUtf8(const char *utf8, size_t length, std::u32string *out)
{
	std::u32string decoded;
	decoded.reserve(length);
	auto bytes = reinterpret_cast<const unsigned char *>(utf8);
	for (size_t i = 0; i < length;)
	{
		unsigned char lead = bytes[i];
		size_t extra;
		char32_t c, minimum;
		if (lead < 0x80)
		{
			decoded.push_back(lead);
			++i;
			continue;
		}
		else if ((lead & 0xe0) == 0xc0)
			extra = 1, c = lead & 0x1f, minimum = 0x80;
		else if ((lead & 0xf0) == 0xe0)
			extra = 2, c = lead & 0x0f, minimum = 0x800;
		else if ((lead & 0xf8) == 0xf0)
			extra = 3, c = lead & 0x07, minimum = 0x10000;
		else
			return false;
		// The remaining count includes the lead byte, so a three-byte form (extra 2) needs at
		// least 3 left; this keeps the loop below inside the buffer.
		if (length - i <= extra)
			return false;
		for (size_t k = 1; k <= extra; ++k)
		{
			if ((bytes[i + k] & 0xc0) != 0x80)
				return false;
			c = (c << 6) | (bytes[i + k] & 0x3f);
		}
		// Bytes C0 80 decode to 0, below the two-byte minimum of 0x80, and are refused as
		// overlong. *out is written only after the whole input passes, so a failure leaves it
		// untouched.
		if (c < minimum || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
			return false;
		decoded.push_back(c);
		i += extra + 1;
	}
	*out = std::move(decoded);
	return true;
}

std::string ZelWindowTextModel::encodeUtf8(const std::u32string &text)
{
	std::string out;
	out.reserve(text.size());
	for (char32_t c : text)
	{
		if (c < 0x80)
			out += (char)c;
		else if (c < 0x800)
		{
			// U+00E9 gives C3 (0xc0 | 3) and A9 (0x80 | 0x29).
			out += (char)(0xc0 | (c >> 6));
			out += (char)(0x80 | (c & 0x3f));
		}
		else if (c < 0x10000)
		{
			out += (char)(0xe0 | (c >> 12));
			out += (char)(0x80 | ((c >> 6) & 0x3f));
			out += (char)(0x80 | (c & 0x3f));
		}
		else
		{
			out += (char)(0xf0 | (c >> 18));
			out += (char)(0x80 | ((c >> 12) & 0x3f));
			out += (char)(0x80 | ((c >> 6) & 0x3f));
			out += (char)(0x80 | (c & 0x3f));
		}
	}
	return out;
}

std::string ZelWindowTextModel::textUtf8() const
{
	return encodeUtf8(characters);
}

bool ZelWindowTextModel::appendLine(const char *utf8)
{
	std::u32string line;
	if (utf8 && !decodeUtf8(utf8, strlen(utf8), &line))
		return false;
	line += U'\n';
	// The line goes before the marked text, which stays at the end. A caret
	// at the end (or in the marked text) moves along, so typing goes on
	// after the new line.
	size_t at = marking ? markedFrom : characters.size();
	// Decided before the insertion, while the old positions still hold. With unmarked text of
	// length 5, a bare caret at 5 moves, but one at 3 or a non-empty selection stays.
	bool caretMoves = marking ? selectionFrom >= markedFrom : selectionCount == 0 && selectionFrom == at;
	characters.insert(at, line);
	if (marking)
		markedFrom += line.size();
	if (caretMoves)
		selectionFrom += line.size();
	return true;
}

void ZelWindowTextModel::clear()
{
	characters.clear();
	selectionFrom = selectionCount = 0;
	marking = false;
	markedFrom = markedCount = 0;
}

bool ZelWindowTextModel::setMarkedText(const std::u32string &marked, size_t caret)
{
	size_t location = marking ? markedFrom : selectionFrom;
	size_t length = marking ? markedCount : selectionCount;
	// When a composition starts, the selection's start must be the text's length, so the selection
	// is empty here; when it continues, the marked range must reach the end.
	if (location + (marking ? markedCount : 0) != characters.size())
		return false;
	characters.replace(location, length, marked);
	marking = true;
	markedFrom = location;
	markedCount = marked.size();
	selectionFrom = location + clampTo(caret, marked.size());
	selectionCount = 0;
	return true;
}

void ZelWindowTextModel::unmarkText()
{
	if (!marking)
		return;
	characters.erase(markedFrom, markedCount);
	selectionFrom = markedFrom;
	selectionCount = 0;
	marking = false;
	markedCount = 0;
}

void ZelWindowTextModel::enableTriggers(Trigger line, Trigger word, Trigger character)
{
	typedLine = line;
	typedWord = word;
	typedCharacter = character;
	enabled = true;
}

void ZelWindowTextModel::disableTriggers()
{
	enabled = false;
	typedLine = typedWord = typedCharacter = nullptr;
}

void ZelWindowTextModel::report(Trigger trigger, const std::u32string &text) const
{
	if (!trigger)
		return;
	ZelText value = ZelText_make(encodeUtf8(text).c_str());
	// Held across the call, so the text lasts until the callback returns.
	ZelText_retain(value);
	trigger(value);
	ZelText_release(value);
}

bool ZelWindowTextModel::shouldChangeText(size_t location, size_t, const std::u32string &replacement,
                                          size_t markedLength, bool hasMarkedText)
{
	if (location + markedLength != characters.size())
		return false;
	if (!enabled)
		return true;
	if (hasMarkedText && markedLength == 0)
		return true;
	if (replacement.empty())
		return true;
	size_t end = characters.size();
	for (char32_t c : replacement)
	{
		report(typedCharacter, std::u32string(1, c));
		if (isWhitespaceOrLineBreak(c))
		{
			// Scans back from the old end: for "ab cd" followed by a typed space, start stops at 3
			// and "cd" is reported. After another space, start equals end and no word is reported.
			size_t start = 0;
			for (size_t i = end; i > 0; --i)
				if (isWhitespaceOrLineBreak(characters[i - 1]))
				{
					start = i;
					break;
				}
			if (start < end)
				report(typedWord, characters.substr(start, end - start));
		}
		if (isLineBreak(c))
		{
			size_t start = lineStart(end);
			if (start < end)
				report(typedLine, characters.substr(start, end - start));
		}
	}
	return true;
}

bool ZelWindowTextModel::replace(size_t location, size_t length, const std::u32string &text)
{
	if (location > characters.size() || !shouldChangeText(location, length, text))
		return false;
	characters.replace(location, length, text);
	selectionFrom = location + text.size();
	selectionCount = 0;
	return true;
}

void ZelWindowTextModel::select(size_t start, size_t length)
{
	selectionFrom = clampTo(start, characters.size());
	// Uses the clamped start, so the subtraction can't wrap below zero.
	selectionCount = clampTo(length, characters.size() - selectionFrom);
}

std::string ZelWindowTextModel::selectedText() const
{
	return encodeUtf8(characters.substr(selectionFrom, selectionCount));
}

size_t ZelWindowTextModel::lineStart(size_t position) const
{
	for (size_t i = clampTo(position, characters.size()); i > 0; --i)
		if (isLineBreak(characters[i - 1]))
			return i;
	return 0;
}

std::vector<ZelWindowTextModel::Line> ZelWindowTextModel::layout(size_t from, double width,
                                                                 const std::function<double(char32_t)> &advance) const
{
	std::vector<Line> lines;
	size_t size = characters.size();
	size_t start = lineStart(from);
	for (;;)
	{
		// One logical line: [start, stop), then its line break (if any).
		size_t stop = start;
		while (stop < size && !isLineBreak(characters[stop]))
			++stop;
		size_t lineFrom = start;
		do
		{
			double used = 0;
			size_t i = lineFrom, lastBreak = 0;
			while (i < stop)
			{
				double w = advance(characters[i]);
				// The second condition puts at least one character on a line even when it is wider
				// than the width; without it the outer loop would never advance.
				if (used + w > width && i > lineFrom)
					break;
				used += w;
				if (characters[i] == U' ' || characters[i] == U'\t')
					lastBreak = i + 1;
				++i;
			}
			size_t lineEnd = i;
			// Five characters "ab cd", each 1 wide, at width 4: d doesn't fit at i = 4 and
			// lastBreak is 3, so the lines are [0, 3) and [3, 5).
			if (i < stop && lastBreak > lineFrom)
				lineEnd = lastBreak; // the break goes after the space
			lines.push_back({lineFrom, lineEnd});
			lineFrom = lineEnd;
		} while (lineFrom < stop);
		if (stop >= size)
			break;
		start = stop + 1;
		if (start == size)
		{
			lines.push_back({size, size});
			break;
		}
	}
	return lines;
}

/*
 * Makes, measures, searches and rewrites texts: zero-terminated UTF-8 strings registered with the
 * heap. Most operations decode their input to UTF-16 units, work on those and encode the result
 * into a new text through ZelText_makeWithMaxLength, with shortcuts for plain ASCII. Positions are
 * 1-based and, like lengths, count UTF-16 units, and a search answers 0 when nothing is found.
 * Several functions return their argument itself when there is nothing to change, so a caller
 * dropping an intermediate result uses ZelText_discard, which spares the argument. The char *
 * results of ZelText_format and ZelText_getSummary are ordinary malloc blocks, not registered
 * texts.
 */
#include "ZelText.h"
#include "ZelXmlError.h"

#include "ZelHeap.h"
#include "ZelList_ZelInteger.h"
#include "ZelList_ZelText.h"
#include "ZelLog.h"
#include "ZelPlatformText.h"
#include "ZelReal.h"
#include "ZelTypeCommon.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <fnmatch.h>
#include <locale.h>
#include <regex.h>
#include <string>
#include <vector>

ZEL_MODULE_DETAILS(ZelText, "{\"title\":\"Text\","
                            "\"description\":\"A Unicode (UTF-8) text string.\","
                            "\"keywords\":[\"char *\",\"character\"],"
                            "\"dependencies\":[\"Carbon.framework\",\"ZelInteger\",\"ZelReal\",\"ZelTextCase\","
                            "\"ZelList_ZelInteger\",\"ZelList_ZelText\"]}")

// Every program that uses texts links the libxml2 set-up and error handler
// (a static initialiser in library/ZelTextHtml), also when it calls nothing
// else of that module.
__attribute__((used)) static void (*const linkXmlSetUp)(void *, const xmlError *) = ZelXmlError;

namespace
{
const char16_t ellipsis = u'\u2026';

// Decodes a text into UTF-16 units; false for NULL and for text that is not
// valid UTF-8.
bool decode(ZelText text, std::u16string &units)
{
	return ZelPlatformText_decode(text, units);
}

// The encoded bytes pass through ZelText_makeWithMaxLength, so a zero unit ends the text early and
// no units give an empty text, not NULL.
ZelText makeFromUnits(const char16_t *units, size_t count)
{
	std::string utf8 = ZelPlatformText_encode(units, count);
	return ZelText_makeWithMaxLength(utf8.data(), utf8.size());
}

ZelText makeFromUnits(const std::u16string &units)
{
	return makeFromUnits(units.data(), units.size());
}

bool unitsEqual(const char16_t *a, size_t aCount, const std::u16string &b)
{
	return ZelPlatformText_compare(a, aCount, b.data(), b.size(), false) == 0;
}

bool isValid(ZelText text)
{
	return text && ZelPlatformText_isValidUtf8(text, strlen(text));
}

// In such a text one byte is one character and one UTF-16 unit, which is what lets callers work on
// the bytes without decoding. The text must not be NULL.
bool isAsciiBytes(const char *text)
{
	for (const unsigned char *p = (const unsigned char *)text; *p; ++p)
		if (*p >= 0x80)
			return false;
	return true;
}

// A locale with UTF-8 character classes for the wildcard match: the first of
// these that the machine has. Made once and kept for the life of the process.
locale_t wildcardLocale()
{
	// The initialiser of a function-local static runs once even when several threads arrive
	// together, so the locale needs no lock and is never freed.
	static locale_t locale = []
	{
		for (const char *name : {"en_US.UTF-8", "C.UTF-8", "C"})
		{
			locale_t l = newlocale(LC_ALL_MASK, name, (locale_t)0);
			if (l)
				return l;
		}
		return (locale_t)0;
	}();
	return locale;
}

bool matchesWildcard(ZelText text, ZelText pattern)
{
	// fnmatch reads the current locale. uselocale switches it for the calling thread only, so
	// other threads are undisturbed, and the previous one must be put back before returning.
	locale_t ours = wildcardLocale();
	locale_t previous = ours ? uselocale(ours) : (locale_t)0;
	// With no flags set, * also matches slashes and leading periods. Any non-zero result, an error
	// included, counts as no match.
	bool matches = fnmatch(pattern, text ? text : "", 0) == 0;
	if (ours)
		uselocale(previous);
	return matches;
}

// The expression is not anchored: "b" matches "abc", and only "^b$" demands the whole text. A
// pattern that does not compile is logged and counts as no match.
bool matchesRegularExpression(ZelText text, ZelText pattern)
{
	regex_t expression;
	int status = regcomp(&expression, pattern, REG_EXTENDED);
	if (status != 0)
	{
		char message[256];
		regerror(status, &expression, message, sizeof message);
		ZelLog(ZEL_SOURCE_PATH, __LINE__, "ZelText_compare", "Error compiling regular expression: %s", message);
		return false;
	}
	status = regexec(&expression, text ? text : "", 0, nullptr, 0);
	bool matches = status == 0;
	// REG_NOMATCH is the ordinary negative answer; only other failures are logged, and they too
	// return false.
	if (status != 0 && status != REG_NOMATCH)
	{
		char message[256];
		regerror(status, &expression, message, sizeof message);
		ZelLog(ZEL_SOURCE_PATH, __LINE__, "ZelText_compare", "Error executing regular expression: %s", message);
	}
	regfree(&expression);
	return matches;
}

// Replaces every occurrence of one ASCII byte by a replacement, byte by byte.
std::string replaceByte(const std::string &subject, char find, const char *replacement)
{
	std::string out;
	out.reserve(subject.size());
	for (char c : subject)
		if (c == find)
			out += replacement;
		else
			out += c;
	return out;
}
} // namespace

// Prints twice: once into nothing to learn the length, then into a block of exactly that size plus
// the terminator. The caller frees the result.
char *ZelText_format(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	// The measuring call uses up the argument list it is given, so it gets a copy and the original
	// stays fresh for the real printing.
	va_list copy;
	va_copy(copy, args);
	int length = vsnprintf(nullptr, 0, format, copy);
	va_end(copy);
	if (length < 0)
	{
		va_end(args);
		return strdup("");
	}
	char *text = (char *)malloc((size_t)length + 1);
	vsnprintf(text, (size_t)length + 1, format, args);
	va_end(args);
	return text;
}

// NULL becomes an empty text. The heap is told to dispose of the block with free, so it has to
// come from malloc.
ZelText ZelText_make(const char *string)
{
	if (!string)
		string = "";
	size_t count = strlen(string);
	char *text = (char *)malloc(count + 1);
	memcpy(text, string, count + 1);
	ZelRegister(text, free);
	return text;
}

// The data needs no terminator: copying stops at the first zero byte or at maxLength bytes,
// whichever comes first. The bytes are not checked for valid UTF-8 here.
ZelText ZelText_makeWithMaxLength(const void *data, size_t maxLength)
{
	if (!data || maxLength == 0)
		return ZelText_make("");
	size_t count = strnlen((const char *)data, maxLength);
	char *text = (char *)malloc(count + 1);
	memcpy(text, data, count);
	text[count] = 0;
	ZelRegister(text, free);
	return text;
}

// Unlike ZelText_makeWithMaxLength this refuses bad input with NULL. Only the bytes before the
// first zero are checked, because only those are copied; data that starts with a zero byte
// therefore gives an empty text.
ZelText ZelText_makeFromData(const unsigned char *data, unsigned long size)
{
	if (!data || size == 0)
		return nullptr;
	size_t count = strnlen((const char *)data, size);
	if (!ZelPlatformText_isValidUtf8((const char *)data, count))
		return nullptr;
	return ZelText_makeWithMaxLength(data, size);
}

ZelText ZelText_makeFromMacRoman(const char *string)
{
	std::string utf8;
	if (!string || !ZelPlatformText_decodeMacRoman(string, utf8))
		return nullptr;
	return ZelText_makeWithMaxLength(utf8.data(), utf8.size());
}

ZelText ZelText_makeFromUtf32(const uint32_t *codePoints, size_t count)
{
	if (!codePoints || count == 0)
		return ZelText_make("");
	std::u16string units;
	const unsigned char *bytes = (const unsigned char *)codePoints;
	for (size_t i = 0; i < count; ++i)
	{
		// Each value is put together from bytes, lowest first, so the input is read as
		// little-endian and need not be aligned.
		const unsigned char *b = bytes + 4 * i;
		uint32_t c = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
		// Values beyond Unicode's range and lone surrogates have no UTF-8 form and become a
		// question mark.
		if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
			units += u'?';
		else if (c >= 0x10000)
		{
			// 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset after the shift.
			// U+1F600 gives 0xD7C0 + 0x7D = 0xD83D, then 0xDC00 | 0x200 = 0xDE00.
			units += (char16_t)(0xD7C0 + (c >> 10));
			units += (char16_t)(0xDC00 | (c & 0x3FF));
		}
		else
			units += (char16_t)c;
	}
	return makeFromUnits(units);
}

// Returns a malloc block the caller frees, or NULL with a count of 0 for a NULL, empty or invalid
// text.
uint32_t *ZelText_getUtf32Values(ZelText text, size_t *outCount)
{
	if (outCount)
		*outCount = 0;
	std::u16string units;
	if (!decode(text, units) || units.empty())
		return nullptr;
	std::vector<uint32_t> codePoints;
	for (size_t i = 0; i < units.size(); ++i)
	{
		char16_t u = units[i];
		if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size())
		{
			// Valid UTF-8 holds no lone surrogates, so the unit after a high one is its partner.
			// 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
			codePoints.push_back(0x10000 + (((uint32_t)u - 0xD800) << 10) + ((uint32_t)units[i + 1] - 0xDC00));
			++i;
		}
		else
			codePoints.push_back(u);
	}
	uint32_t *values = (uint32_t *)malloc(codePoints.size() * sizeof(uint32_t));
	memcpy(values, codePoints.data(), codePoints.size() * sizeof(uint32_t));
	if (outCount)
		*outCount = codePoints.size();
	return values;
}

// Only a JSON string is accepted; a number or JSON null gives NULL. The string belongs to the JSON
// object, hence the copy.
ZelText ZelText_makeFromJson(json_object *js)
{
	if (!json_object_is_type(js, json_type_string))
		return nullptr;
	return ZelText_make(json_object_get_string(js));
}

json_object *ZelText_getJson(ZelText text)
{
	return text ? json_object_new_string(text) : nullptr;
}

char *ZelText_getSummary(ZelText text)
{
	if (!text || !*text)
		return strdup("<code>&#0;</code>");
	// Cutting comes before escaping, so the limit counts the text's own units and never splits an
	// entity. Ampersands are escaped before "<"; the other way round, the ampersand of "&lt;"
	// would be escaped again.
	ZelText cut = ZelText_truncateWithEllipsis(text, 1024, ZelTextTruncation_End);
	// "&" and "<" are single bytes that never occur inside a multi-byte
	// sequence, so escaping byte by byte escapes every one of them.
	std::string escaped = replaceByte(replaceByte(cut, '&', "&amp;"), '<', "&lt;");
	// A short text comes back from the truncation as itself and must survive; only a shortened
	// copy is dropped.
	ZelText_discard(cut, text);
	return ZelText_format("<code>%s</code>", escaped.c_str());
}

ZEL_TYPE_STRING_FORMS(ZelText, ZelText)

bool ZelText_areEqual(ZelText a, ZelText b)
{
	// Identity is tested first, so two NULLs are equal and a text that is not valid UTF-8 equals
	// itself. NULL and an empty text differ.
	if (a == b)
		return true;
	if (!a || !b)
		return false;
	std::u16string ua, ub;
	if (!decode(a, ua) || !decode(b, ub))
		return false;
	return ZelPlatformText_compare(ua.data(), ua.size(), ub.data(), ub.size(), false) == 0;
}

static bool isLessThan(ZelText a, ZelText b, bool caseInsensitive)
{
	// NULL sorts after every text, and two NULLs are not less than each other, which keeps the
	// order strict.
	if (!a || !b)
		return a && !b;
	std::u16string ua, ub;
	if (!decode(a, ua) || !decode(b, ub))
		return false;
	return ZelPlatformText_compare(ua.data(), ua.size(), ub.data(), ub.size(), caseInsensitive) < 0;
}

bool ZelText_isLessThan(ZelText a, ZelText b)
{
	return isLessThan(a, b, false);
}

bool ZelText_isLessThanCaseInsensitive(ZelText a, ZelText b)
{
	return isLessThan(a, b, true);
}

bool ZelText_isLessThanNumeric(ZelText a, ZelText b)
{
	double x = ZelReal_makeFromString(a);
	double y = ZelReal_makeFromString(b);
	return x < y;
}

void ZelText_retain(ZelText text)
{
	ZelRetain(text);
}

void ZelText_release(ZelText text)
{
	ZelRelease(text);
}

// Frees a result nobody owns: the retain and release bring its count back to zero. A text that
// someone else has retained survives. Pass as argument the text the result may be identical to, or
// NULL when it is certainly a new one.
void ZelText_discard(ZelText text, ZelText argument)
{
	if (text && text != argument)
	{
		ZelRetain(text);
		ZelRelease(text);
	}
}

// Counts the units decoding would give without building them. Invalid UTF-8 has length 0.
size_t ZelText_length(ZelText text)
{
	if (!text)
		return 0;
	size_t bytes = strlen(text);
	if (!ZelPlatformText_isValidUtf8(text, bytes))
		return 0;
	size_t units = 0;
	for (const unsigned char *p = (const unsigned char *)text; *p; ++p)
	{
		if ((*p & 0xC0) == 0x80)
			continue;
		// Continuation bytes were skipped, so this is a lead byte. From 0xF0 on it starts a
		// four-byte sequence, which takes a surrogate pair: C3 A9 counts 1, F0 9F 98 80 counts 2.
		units += *p >= 0xF0 ? 2 : 1;
	}
	return units;
}

size_t ZelText_byteCount(ZelText text)
{
	return text ? strlen(text) : 0;
}

bool ZelText_isEmpty(ZelText text)
{
	return !text || !*text;
}

bool ZelText_isPopulated(ZelText text)
{
	return !ZelText_isEmpty(text);
}

ZelText ZelText_substring(ZelText text, int32_t startIndex, int32_t length)
{
	if (!text)
		return ZelText_make("");
	std::u16string units;
	decode(text, units);
	int64_t total = (int64_t)units.size();
	// The sums below run in 64 bits, so extreme 32-bit arguments cannot overflow.
	int64_t start = startIndex, count = length;
	if (total < start)
		return ZelText_make("");
	if (start < 1)
	{
		// The part before position 1 is taken off the length: start -1 with length 5 covers -1 to
		// 3, leaving a count of 3 from position 1.
		count = start + count - 1;
		start = 1;
	}
	if (count < 0)
		return ZelText_make("");
	// Clamps to the end: in five units, start 4 with length 10 leaves a count of 2.
	if (start + count - 1 > total)
		count = total - start + 1;
	return makeFromUnits(units.data() + (start - 1), (size_t)count);
}

// A text that fits, or a negative maxLength, returns the argument itself. The ellipsis comes on
// top of the limit: "abcdef" cut at its end to 3 gives "abc" plus the ellipsis, four units.
ZelText ZelText_truncateWithEllipsis(ZelText text, int32_t maxLength, ZelTextTruncation where)
{
	if (!text)
		return ZelText_make("");
	std::u16string units;
	decode(text, units);
	if (maxLength < 0 || units.size() <= (size_t)maxLength)
		return text;
	std::u16string cut;
	if (where == ZelTextTruncation_End)
		cut = units.substr(0, maxLength) + ellipsis;
	else if (where == ZelTextTruncation_Beginning)
		cut = ellipsis + units.substr(units.size() - maxLength);
	else
		cut = units.substr(units.size() - maxLength) + ellipsis;
	return makeFromUnits(cut);
}

// NULL entries and entries that are not valid UTF-8 are left out, so one bad part cannot spoil the
// result. No entries at all give NULL, but entries that are all left out give an empty text.
ZelText ZelText_append(const ZelText *texts, size_t count)
{
	if (!texts || count == 0)
		return nullptr;
	std::string joined;
	for (size_t i = 0; i < count; ++i)
		if (isValid(texts[i]))
			joined += texts[i];
	return ZelText_makeWithMaxLength(joined.data(), joined.size());
}

// Returns a malloc array the caller frees, holding new texts. NULL means an argument was NULL or
// invalid; an empty text gives an array with a count of 0.
ZelText *ZelText_split(ZelText text, ZelText separator, bool includeEmptyParts, size_t *outCount)
{
	if (outCount)
		*outCount = 0;
	std::u16string units, sep;
	if (!decode(text, units) || !decode(separator, sep))
		return nullptr;

	std::vector<std::u16string> parts;
	if (sep.empty())
	{
		for (char16_t u : units)
			parts.emplace_back(1, u);
	}
	else
	{
		size_t position = 0;
		// The loop stops once a separator ends the text, before the empty part behind it is
		// stored. This flag adds it afterwards: "a,b," gives "a", "b" and "" with empty parts, "a"
		// and "b" without.
		bool endsWithSeparator = false;
		while (position < units.size())
		{
			size_t found = units.find(sep, position);
			size_t end = found == std::u16string::npos ? units.size() : found;
			if (end > position || includeEmptyParts)
				parts.push_back(units.substr(position, end - position));
			if (found == std::u16string::npos)
				break;
			position = found + sep.size();
			endsWithSeparator = position == units.size();
		}
		if (includeEmptyParts && endsWithSeparator)
			parts.emplace_back();
	}

	// Room for at least one entry, since malloc of zero bytes may return NULL, which here would
	// look like failure.
	ZelText *result = (ZelText *)malloc((parts.empty() ? 1 : parts.size()) * sizeof(ZelText));
	for (size_t i = 0; i < parts.size(); ++i)
		result[i] = makeFromUnits(parts[i]);
	if (outCount)
		*outCount = parts.size();
	return result;
}

ZelText ZelText_replace(ZelText subject, ZelText find, ZelText replacement)
{
	if (!subject)
		return nullptr;
	// With nothing to look for, or with invalid UTF-8 involved, the subject itself comes back.
	// Otherwise the result is a new text, even when nothing was found.
	if (!find || !*find || !isValid(find) || (replacement && !isValid(replacement)) || !isValid(subject))
		return subject;
	// The replacement need not be ASCII, as it is only copied in. The search resumes behind each
	// match, so matches do not overlap and inserted text is not searched again: "aa" to "b" turns
	// "aaa" into "ba".
	if (isAsciiBytes(subject) && isAsciiBytes(find))
	{
		std::string s = subject, out;
		size_t findLength = strlen(find), position = 0;
		for (size_t found; (found = s.find(find, position)) != std::string::npos; position = found + findLength)
		{
			out.append(s, position, found - position);
			if (replacement)
				out += replacement;
		}
		out.append(s, position, std::string::npos);
		return ZelText_makeWithMaxLength(out.data(), out.size());
	}
	std::u16string s, f, r;
	decode(subject, s);
	decode(find, f);
	if (replacement)
		decode(replacement, r);
	return makeFromUnits(ZelPlatformText_replace(s, f, r));
}

// The new text goes in front of the unit at position; positions past the end append and those up
// to 1 prepend. When one text is NULL the other is returned itself, not a copy.
ZelText ZelText_insert(ZelText subject, int32_t position, ZelText newText)
{
	if (!newText)
		return subject;
	if (!subject)
		return newText;
	int64_t length = (int64_t)ZelText_length(subject);
	if (position > length)
	{
		ZelText parts[] = {subject, newText};
		return ZelText_append(parts, 2);
	}
	if (position <= 1)
	{
		ZelText parts[] = {newText, subject};
		return ZelText_append(parts, 2);
	}
	// Inserting "X" at 3 in "abcd" takes 2 units from 1 and 4 - 3 + 1 = 2 units from 3, giving
	// "abXcd". The append copies the bytes, so both pieces can be discarded afterwards.
	ZelText before = ZelText_substring(subject, 1, position - 1);
	ZelText after = ZelText_substring(subject, position, (int32_t)(length - position + 1));
	ZelText parts[] = {before, newText, after};
	ZelText result = ZelText_append(parts, 3);
	ZelText_discard(before, nullptr);
	ZelText_discard(after, nullptr);
	return result;
}

ZelText ZelText_removeAt(ZelText subject, int32_t startIndex, int32_t length)
{
	std::u16string units;
	decode(subject, units);
	int64_t total = (int64_t)units.size();
	int64_t start = startIndex, count = length;
	if (start < 1)
	{
		// As in ZelText_substring, positions before the text use up length: start 0 with length 3
		// removes the first two units.
		count = start + count - 1;
		start = 1;
	}
	if (start > total || count <= 0)
		return ZelText_make(subject);
	// Zero-based index of the first unit kept after the gap: removing 3 units from 2 in "abcdef"
	// gives 4, leaving "a" and "ef". The clamp matters because substr throws for an index past the
	// end.
	int64_t afterStart = start - 1 + count;
	if (afterStart > total)
		afterStart = total;
	std::u16string kept = units.substr(0, start - 1) + units.substr(afterStart);
	return makeFromUnits(kept);
}

ZelText ZelText_trim(ZelText text)
{
	if (!text)
		return nullptr;
	// Strips space and the control characters from tab to carriage return. Every byte of a
	// multi-byte sequence is 0x80 or above, so trimming by bytes cannot cut into a character.
	auto isSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
	const char *begin = text;
	const char *end = text + strlen(text);
	while (begin < end && isSpace(*begin))
		++begin;
	while (end > begin && isSpace(end[-1]))
		--end;
	if (begin == end)
		return ZelText_make("");
	return ZelText_makeWithMaxLength(begin, end - begin);
}

ZelText ZelText_changeCase(ZelText text, ZelTextCase textCase)
{
	if (!text)
		return nullptr;
	// Shortcut for lower-casing ASCII, where the length stays the same and no decoding is needed;
	// case-insensitive ZelText_compare comes through here.
	if (textCase == ZelTextCase_LowercaseAll && isAsciiBytes(text))
	{
		size_t count = strlen(text);
		char *processedString = (char *)malloc(count + 1);
		for (size_t i = 0; i < count; ++i)
		{
			unsigned char c = text[i];
			processedString[i] = (c >= 'A' && c <= 'Z') ? (char)(c + ('a' - 'A')) : (char)c;
		}
		processedString[count] = 0;
		ZelRegister(processedString, free);
		return processedString;
	}
	std::u16string units;
	if (!decode(text, units))
		return ZelText_make("");
	switch (textCase)
	{
	case ZelTextCase_LowercaseAll:
		return makeFromUnits(ZelPlatformText_toLower(units));
	case ZelTextCase_UppercaseAll:
		return makeFromUnits(ZelPlatformText_toUpper(units));
	case ZelTextCase_UppercaseFirstLetterWord:
		return makeFromUnits(ZelPlatformText_toTitle(units));
	case ZelTextCase_UppercaseFirstLetterSentence:
		return makeFromUnits(ZelPlatformText_toSentenceCase(units));
	}
	return makeFromUnits(units);
}

// An empty pattern is found at 1 whatever the text and startIndex are, and a startIndex of 0
// counts as 1.
size_t ZelText_findFirstOccurrence(ZelText text, ZelText pattern, size_t startIndex)
{
	if (!pattern || !*pattern)
		return 1;
	std::u16string units, p;
	if (!decode(text, units) || !decode(pattern, p) || p.size() > units.size())
		return 0;
	// The last position where the pattern still fits: 5 units and a pattern of 2 give 4. The size
	// test above keeps this unsigned subtraction from wrapping.
	size_t last = units.size() - p.size() + 1;
	for (size_t position = startIndex < 1 ? 1 : startIndex; position <= last; ++position)
		if (unitsEqual(units.data() + position - 1, p.size(), p))
			return position;
	return 0;
}

size_t ZelText_findLastOccurrence(ZelText text, ZelText pattern)
{
	// Searching from the back, an empty pattern is found just behind the last unit.
	if (!pattern || !*pattern)
		return ZelText_length(text) + 1;
	std::u16string units, p;
	if (!decode(text, units) || !decode(pattern, p) || p.size() > units.size())
		return 0;
	for (size_t position = units.size() - p.size() + 1; position >= 1; --position)
		if (unitsEqual(units.data() + position - 1, p.size(), p))
			return position;
	return 0;
}

bool ZelText_compare(ZelText first, ZelTextComparison comparison, ZelText second)
{
	// A text that is not valid UTF-8 has no lower-case form (the case change
	// would give an empty text): it is compared as it is, so it still equals
	// nothing but itself.
	ZelText a = first, b = second;
	if (!comparison.isCaseSensitive)
	{
		if (isValid(first))
			a = ZelText_changeCase(first, ZelTextCase_LowercaseAll);
		if (isValid(second))
			b = ZelText_changeCase(second, ZelTextCase_LowercaseAll);
	}

	bool result = false;
	switch (comparison.type)
	{
	case ZelTextComparison_Equals:
		result = ZelText_areEqual(a, b);
		break;
	case ZelTextComparison_Contains:
		result = ZelText_findFirstOccurrence(a, b, 1) != 0;
		break;
	case ZelTextComparison_BeginsWith:
	case ZelTextComparison_EndsWith:
	{
		int64_t secondLength = (int64_t)ZelText_length(b);
		// An empty or NULL second text begins and ends every text, NULL included.
		if (secondLength == 0)
		{
			result = true;
			break;
		}
		// For an ending, 5 units and a second text of 2 start at 4. If the second text is the
		// longer one, start drops below 1 and the substring comes out shorter than it, so the two
		// are unequal.
		int64_t start =
		    comparison.type == ZelTextComparison_BeginsWith ? 1 : (int64_t)ZelText_length(a) - secondLength + 1;
		ZelText part = ZelText_substring(a, (int32_t)start, (int32_t)secondLength);
		result = ZelText_areEqual(part, b);
		ZelText_discard(part, a);
		break;
	}
	case ZelTextComparison_MatchesWildcard:
	case ZelTextComparison_MatchesRegEx:
		// An empty pattern matches only an empty text. Deciding that here also keeps a NULL
		// pattern away from fnmatch and regcomp.
		if (ZelText_isEmpty(b))
			result = ZelText_isEmpty(a);
		else if (comparison.type == ZelTextComparison_MatchesWildcard)
			result = matchesWildcard(a, b);
		else
			result = matchesRegularExpression(a, b);
		break;
	}

	if (!comparison.isCaseSensitive)
	{
		// Each of a and b is either a lower-cased copy, dropped here, or the caller's own text,
		// which is left alone.
		ZelText_discard(a, first);
		ZelText_discard(b, second);
	}
	return result;
}

// Returns NULL when the list is empty or no part remains. Joining "a", "" and "b" with "-" gives
// "a--b" with empty parts and "a-b" without. A NULL separator is skipped by ZelText_append, so the
// parts run together.
ZelText ZelText_appendWithSeparator(ZelList_ZelText texts, ZelText separator, bool includeEmptyParts)
{
	uint64_t count = ZelListGetCount_ZelText(texts);
	if (count == 0)
		return nullptr;
	std::vector<ZelText> parts;
	for (uint64_t i = 1; i <= count; ++i)
	{
		ZelText text = ZelListGetValue_ZelText(texts, i);
		if (!includeEmptyParts && ZelText_isEmpty(text))
			continue;
		// The separator goes in front of each part but the first, after the empty check, so
		// skipped parts leave no doubled or trailing separator.
		if (!parts.empty())
			parts.push_back(separator);
		parts.push_back(text);
	}
	if (parts.empty())
		return nullptr;
	return ZelText_append(parts.data(), parts.size());
}

// Matches may overlap, unlike in ZelText_replace: "aa" in "aaa" gives 1 and 2. NULL comes back for
// empty or invalid input or a pattern longer than the text; a pattern that fits but does not occur
// gives an empty list.
ZelList_ZelInteger ZelText_findOccurrences(ZelText text, ZelText pattern)
{
	if (ZelText_isEmpty(text) || ZelText_isEmpty(pattern))
		return nullptr;
	std::u16string units, p;
	if (!decode(text, units) || !decode(pattern, p) || p.size() > units.size())
		return nullptr;
	ZelList_ZelInteger positions = ZelListCreate_ZelInteger();
	for (size_t position = 1; position <= units.size() - p.size() + 1; ++position)
		if (unitsEqual(units.data() + position - 1, p.size(), p))
			ZelListAppendValue_ZelInteger(positions, (ZelInteger)position);
	return positions;
}

/*
 * Converts text between UTF-8, UTF-16 and Mac OS Roman, and compares, searches and recases UTF-16
 * strings, leaving the Unicode rules to ICU. UTF-8 is checked here byte by byte before ICU decodes
 * it, and Mac Roman goes through UTF-16 on its way to UTF-8. Decoding, encoding and comparing take
 * a short path for pure ASCII. Comparison and replacement both rest on canonical decomposition:
 * one builds a key for each text, the other normalises segment by segment so that it can still cut
 * the original. Case changes follow ICU's default locale.
 */
#include "ZelPlatformText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
bool isAscii(const char16_t *units, size_t count)
{
	for (size_t i = 0; i < count; ++i)
		if (units[i] >= 0x80)
			return false;
	return true;
}

// The instance belongs to ICU and must not be deleted. NULL when ICU can't load its data;
// normalizeNfd then hands the text back as it came.
const icu::Normalizer2 *nfd()
{
	UErrorCode status = U_ZERO_ERROR;
	const icu::Normalizer2 *n = icu::Normalizer2::getNFDInstance(status);
	return U_SUCCESS(status) ? n : nullptr;
}

const icu::Normalizer2 *nfkc()
{
	UErrorCode status = U_ZERO_ERROR;
	const icu::Normalizer2 *n = icu::Normalizer2::getNFKCInstance(status);
	return U_SUCCESS(status) ? n : nullptr;
}

icu::UnicodeString normalizeNfd(const icu::UnicodeString &s)
{
	const icu::Normalizer2 *n = nfd();
	if (!n)
		return s;
	UErrorCode status = U_ZERO_ERROR;
	icu::UnicodeString out = n->normalize(s, status);
	return U_SUCCESS(status) ? out : s;
}

// The ideographic space and the block of half-width and full-width forms. Compatibility mappings
// are applied to these alone, so a ligature such as U+FB01 stays distinct from "fi".
bool isWidthVariant(UChar32 c)
{
	return c == 0x3000 || (c >= 0xFF00 && c <= 0xFFEF);
}

// The form in which two texts are compared: full-width and half-width forms
// replaced by their ordinary characters, canonically decomposed, and
// case-folded when case does not matter.
icu::UnicodeString comparisonKey(const char16_t *units, size_t count, bool caseInsensitive)
{
	// Aliases the caller's units without copying them, so `units` must outlive `source`.
	icu::UnicodeString source(false, units, (int32_t)count);
	icu::UnicodeString widthFolded;
	const icu::Normalizer2 *compat = nfkc();
	for (int32_t i = 0; i < source.length();)
	{
		UChar32 c = source.char32At(i);
		icu::UnicodeString decomposition;
		// U+FF21 (full-width A) becomes U+0041 here, and U+3000 an ordinary space. A code point of
		// the range without a mapping is kept.
		if (compat && isWidthVariant(c) && compat->getDecomposition(c, decomposition))
			widthFolded.append(decomposition);
		else
			widthFolded.append(c);
		i += U16_LENGTH(c);
	}
	icu::UnicodeString key = normalizeNfd(widthFolded);
	// Folding can yield text that is no longer decomposed, hence the second pass.
	if (caseInsensitive)
		key = normalizeNfd(key.foldCase());
	return key;
}

std::u16string toStd(const icu::UnicodeString &s)
{
	// The buffer need not end in a NUL, so the length goes with it.
	return std::u16string(reinterpret_cast<const char16_t *>(s.getBuffer()), s.length());
}

icu::UnicodeString fromStd(const std::u16string &s)
{
	return icu::UnicodeString(s.data(), (int32_t)s.size());
}
} // namespace

bool ZelPlatformText_isValidUtf8(const char *bytes, size_t count)
{
	const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes);
	size_t i = 0;
	while (i < count)
	{
		unsigned char c = b[i];
		if (c < 0x80)
		{
			++i;
			continue;
		}
		size_t length;
		// The lead byte sets the range of the second byte; later bytes are 80 to BF. ED A0 80
		// would be the surrogate U+D800: A0 is above 9F, so it is refused. Leads C0 and C1 could
		// only start overlong forms and fall to the last branch.
		unsigned char secondLow = 0x80, secondHigh = 0xBF;
		if (c >= 0xC2 && c <= 0xDF)
			length = 2;
		else if (c >= 0xE0 && c <= 0xEF)
		{
			length = 3;
			if (c == 0xE0)
				secondLow = 0xA0; // overlong
			else if (c == 0xED)
				secondHigh = 0x9F; // surrogates
		}
		else if (c >= 0xF0 && c <= 0xF4)
		{
			length = 4;
			if (c == 0xF0)
				secondLow = 0x90; // overlong
			else if (c == 0xF4)
				secondHigh = 0x8F; // above U+10FFFF
		}
		else
			return false;
		// Must come before the reads below, which go up to b[i + length - 1]. The subtraction
		// can't wrap, as i < count.
		if (count - i < length)
			return false;
		if (b[i + 1] < secondLow || b[i + 1] > secondHigh)
			return false;
		for (size_t k = 2; k < length; ++k)
			if (b[i + k] < 0x80 || b[i + k] > 0xBF)
				return false;
		i += length;
	}
	return true;
}

bool ZelPlatformText_decode(const char *utf8, std::u16string &out)
{
	out.clear();
	if (!utf8)
		return false;
	size_t byteCount = strlen(utf8);
	if (!ZelPlatformText_isValidUtf8(utf8, byteCount))
		return false;
	bool ascii = true;
	for (size_t i = 0; i < byteCount && ascii; ++i)
		ascii = (unsigned char)utf8[i] < 0x80;
	if (ascii)
	{
		out.assign(utf8, utf8 + byteCount);
		return true;
	}
	UErrorCode status = U_ZERO_ERROR;
	int32_t needed = 0;
	// A first call without a buffer measures the text; it reports an overflow by design, so that
	// status is no failure here.
	u_strFromUTF8(nullptr, 0, &needed, utf8, (int32_t)byteCount, &status);
	if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
		return false;
	out.resize(needed);
	status = U_ZERO_ERROR;
	// The buffer has no room for a NUL. ICU answers that with a warning, which U_FAILURE does not
	// count.
	u_strFromUTF8(reinterpret_cast<UChar *>(out.data()), needed, nullptr, utf8, (int32_t)byteCount, &status);
	if (U_FAILURE(status))
	{
		out.clear();
		return false;
	}
	return true;
}

std::string ZelPlatformText_encode(const char16_t *units, size_t count)
{
	if (isAscii(units, count))
		return std::string(units, units + count);
	UErrorCode status = U_ZERO_ERROR;
	int32_t needed = 0;
	// Measured first, then written, as in decoding: U+00E9 is one unit but needs 2 bytes.
	u_strToUTF8WithSub(nullptr, 0, &needed, reinterpret_cast<const UChar *>(units), (int32_t)count, 0xFFFD, nullptr,
	                   &status);
	std::string out(needed, '\0');
	status = U_ZERO_ERROR;
	u_strToUTF8WithSub(out.data(), needed, nullptr, reinterpret_cast<const UChar *>(units), (int32_t)count, 0xFFFD,
	                   nullptr, &status);
	if (U_FAILURE(status))
		return std::string();
	return out;
}

std::string ZelPlatformText_encode(const std::u16string &text)
{
	return ZelPlatformText_encode(text.data(), text.size());
}

int ZelPlatformText_compare(const char16_t *a, size_t aCount, const char16_t *b, size_t bCount, bool caseInsensitive)
{
	// For ASCII the key would be the text itself, with A to Z lowered when case is ignored, so
	// comparing units gives the same order without building keys.
	if (isAscii(a, aCount) && isAscii(b, bCount))
	{
		size_t n = aCount < bCount ? aCount : bCount;
		for (size_t i = 0; i < n; ++i)
		{
			char16_t x = a[i], y = b[i];
			if (caseInsensitive)
			{
				if (x >= 'A' && x <= 'Z')
					x += 'a' - 'A';
				if (y >= 'A' && y <= 'Z')
					y += 'a' - 'A';
			}
			if (x != y)
				return x < y ? -1 : 1;
		}
		// All shared units are equal: the shorter text comes first, "ab" before "abc".
		return aCount == bCount ? 0 : (aCount < bCount ? -1 : 1);
	}
	icu::UnicodeString ka = comparisonKey(a, aCount, caseInsensitive);
	icu::UnicodeString kb = comparisonKey(b, bCount, caseInsensitive);
	// Orders by UTF-16 code unit, not by a language's alphabet.
	return ka.compare(kb);
}

// With "cafe" + U+0301 as subject and U+00E9 as `find`, the boundaries are 0, 1, 2, 3, 5. The
// segment from 3 to 5 decomposes to the two units of the target and is replaced. Searching for "e"
// finds nothing there, since that segment is longer than the target.
std::u16string ZelPlatformText_replace(const std::u16string &subject, const std::u16string &find,
                                       const std::u16string &replacement)
{
	if (find.empty())
		return subject;
	const icu::Normalizer2 *n = nfd();
	icu::UnicodeString s = fromStd(subject);
	icu::UnicodeString target = normalizeNfd(fromStd(find));

	// Matches start and end only at boundaries between normalisation segments
	// (a character and the combining marks that follow it).
	std::vector<int32_t> boundaries;
	for (int32_t i = 0; i < s.length();)
	{
		UChar32 c = s.char32At(i);
		if (i == 0 || !n || n->hasBoundaryBefore(c))
			boundaries.push_back(i);
		i += U16_LENGTH(c);
	}
	boundaries.push_back(s.length());

	icu::UnicodeString out;
	icu::UnicodeString with = fromStd(replacement);
	int32_t copiedTo = 0;
	size_t bi = 0;
	while (bi + 1 < boundaries.size())
	{
		int32_t start = boundaries[bi];
		icu::UnicodeString accumulated;
		// 0 means no match: a match ends at index 1 or later.
		size_t matchEnd = 0;
		for (size_t bj = bi + 1; bj < boundaries.size(); ++bj)
		{
			icu::UnicodeString segment;
			s.extract(boundaries[bj - 1], boundaries[bj] - boundaries[bj - 1], segment);
			accumulated.append(normalizeNfd(segment));
			// Stops as soon as what is gathered is no longer a prefix of the target.
			if (accumulated.length() > target.length() || target.compare(0, accumulated.length(), accumulated) != 0)
				break;
			if (accumulated.length() == target.length())
			{
				matchEnd = bj;
				break;
			}
		}
		if (matchEnd)
		{
			// Copies from the original, so text outside the matches keeps its own form, composed
			// or not.
			out.append(s, copiedTo, start - copiedTo);
			out.append(with);
			copiedTo = boundaries[matchEnd];
			// Resumes after the match, so matches can't overlap: "aa" is found once in "aaa".
			bi = matchEnd;
		}
		else
			++bi;
	}
	out.append(s, copiedTo, s.length() - copiedTo);
	return toStd(out);
}

std::u16string ZelPlatformText_toLower(const std::u16string &text)
{
	icu::UnicodeString s = fromStd(text);
	s.toLower(icu::Locale::getDefault());
	return toStd(s);
}

std::u16string ZelPlatformText_toUpper(const std::u16string &text)
{
	icu::UnicodeString s = fromStd(text);
	s.toUpper(icu::Locale::getDefault());
	return toStd(s);
}

std::u16string ZelPlatformText_toTitle(const std::u16string &text)
{
	icu::UnicodeString s = fromStd(text);
	// Given no iterator, ICU makes its own word iterator for the locale.
	s.toTitle(nullptr, icu::Locale::getDefault());
	return toStd(s);
}

std::u16string ZelPlatformText_toSentenceCase(const std::u16string &text)
{
	std::u16string lower = ZelPlatformText_toLower(text);
	// Sentence boundaries are found in an upper-cased copy: the segmentation
	// rules do not start a sentence at a lower-case letter.
	icu::UnicodeString upper = fromStd(lower);
	upper.toUpper(icu::Locale::getDefault());

	UErrorCode status = U_ZERO_ERROR;
	std::unique_ptr<icu::BreakIterator> sentences(
	    icu::BreakIterator::createSentenceInstance(icu::Locale::getDefault(), status));
	if (U_FAILURE(status) || !sentences)
		return lower;
	sentences->setText(upper);
	int32_t start = sentences->first();
	for (int32_t end = sentences->next(); end != icu::BreakIterator::DONE; start = end, end = sentences->next())
	{
		if (end <= start)
			continue;
		// Leading white space of a sentence (at the start of the text) is
		// skipped so that the first letter is the one capitalised.
		size_t at = start;
		while (at < (size_t)end && at < lower.size() && u_isUWhiteSpace(lower[at]))
			++at;
		if (at >= lower.size() || at >= (size_t)end)
			continue;
		char16_t unit = lower[at];
		// A letter outside the BMP takes two units and stays lower case; the single-unit write
		// below would break its pair.
		if (U16_IS_SURROGATE(unit))
			continue;
		UChar32 title = u_totitle(unit);
		if (title <= 0xFFFF)
			lower[at] = (char16_t)title;
	}
	return lower;
}

bool ZelPlatformText_decodeMacRoman(const char *bytes, std::string &utf8)
{
	utf8.clear();
	if (!bytes)
		return false;
	UErrorCode status = U_ZERO_ERROR;
	UConverter *converter = ucnv_open("macintosh", &status);
	if (U_FAILURE(status))
		return false;
	// Makes a byte that can't be converted an error; ICU's default would put a substitute
	// character in its place.
	ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
	int32_t length = (int32_t)strlen(bytes);
	std::u16string units(length * 2 + 1, u'\0');
	status = U_ZERO_ERROR;
	int32_t produced = ucnv_toUChars(converter, reinterpret_cast<UChar *>(units.data()), (int32_t)units.size(), bytes,
	                                 length, &status);
	ucnv_close(converter);
	if (U_FAILURE(status))
		return false;
	units.resize(produced);
	utf8 = ZelPlatformText_encode(units);
	return true;
}

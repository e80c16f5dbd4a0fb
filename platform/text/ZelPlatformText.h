// Text services for the value types, on ICU: decoding and encoding UTF-8 and
// UTF-16, comparison that treats canonically equivalent sequences and
// full-width/half-width forms as equal, non-literal replacement, case changes
// and sentence segmentation, and legacy encodings.
//
// Everything works on UTF-16 strings (std::u16string), the unit in which the
// system counts text lengths and positions.
#pragma once

#include <cstddef>
#include <string>

// True when the bytes are well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut short).
bool ZelPlatformText_isValidUtf8(const char *bytes, size_t count);

// Decodes NUL-terminated UTF-8 into UTF-16. False (and `out` empty) when the
// bytes are not valid UTF-8.
bool ZelPlatformText_decode(const char *utf8, std::u16string &out);

// Encodes UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ZelPlatformText_encode(const std::u16string &text);
std::string ZelPlatformText_encode(const char16_t *units, size_t count);

// Orders two texts: canonically equivalent sequences and the full-width and
// half-width forms of a character compare equal; case matters unless
// `caseInsensitive`. Returns <0, 0 or >0.
int ZelPlatformText_compare(const char16_t *a, size_t aCount, const char16_t *b, size_t bCount, bool caseInsensitive);

// Replaces every non-overlapping occurrence of `find` (matched at character
// boundaries, canonically equivalent sequences matching; case matters) by
// `replacement`. `find` must not be empty.
std::u16string ZelPlatformText_replace(const std::u16string &subject, const std::u16string &find,
                                       const std::u16string &replacement);

// Case changes in the current locale.
std::u16string ZelPlatformText_toLower(const std::u16string &text);
std::u16string ZelPlatformText_toUpper(const std::u16string &text);
// The first letter of each word upper case, the other letters lower case.
std::u16string ZelPlatformText_toTitle(const std::u16string &text);
// The whole text lower case, then the first unit of each sentence upper case.
std::u16string ZelPlatformText_toSentenceCase(const std::u16string &text);

// Decodes Mac OS Roman bytes (NUL-terminated) into UTF-8. False on failure.
bool ZelPlatformText_decodeMacRoman(const char *bytes, std::string &utf8);

// ZelText: the string type of the system. A text is a NUL-terminated UTF-8
// string in a heap block (ZelHeap.h, deallocator free); NULL is a legal text.
// Lengths and positions count UTF-16 code units and positions start at 1.
//
// Ownership: every function that returns a ZelText returns a new, unowned
// text (count 0), except where noted that it returns one of its arguments
// itself; compare pointers before discarding (ZelText_discard). Functions
// returning char * (summaries, text forms, ZelText_format) return plain
// allocations the caller frees with free().
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "ZelEnumerations.h"
#include "ZelList.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef const char *ZelText;
	ZEL_LIST_HANDLE(ZelText)
	ZEL_LIST_HANDLE(ZelInteger)

	typedef enum ZEL_ENUM_STORAGE(int32_t)
	{
		ZelTextComparison_Equals,
		ZelTextComparison_Contains,
		ZelTextComparison_BeginsWith,
		ZelTextComparison_EndsWith,
		ZelTextComparison_MatchesWildcard,
		ZelTextComparison_MatchesRegEx
	} ZelTextComparisonType;

	typedef struct
	{
		ZelTextComparisonType type;
		bool isCaseSensitive;
		char reserved[42];
	} ZelTextComparison;

	typedef enum ZEL_ENUM_STORAGE(int32_t)
	{
		ZelTextTruncation_Beginning,
		ZelTextTruncation_End
	} ZelTextTruncation;

	// printf-style formatting into a plain allocation the caller frees.
	char *ZelText_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

	// Contract operations.
	ZelText ZelText_makeFromJson(json_object *js);
	json_object *ZelText_getJson(ZelText text);
	char *ZelText_getSummary(ZelText text);
	ZelText ZelText_makeFromString(const char *string);
	char *ZelText_getString(ZelText text);
	bool ZelText_areEqual(ZelText a, ZelText b);
	bool ZelText_isLessThan(ZelText a, ZelText b);
	void ZelText_retain(ZelText text);
	void ZelText_release(ZelText text);
	extern const char ZelText__moduleDetails[];

	// Destroys a text made only for the caller's own use (retain, then release),
	// unless it is `argument`, which an operation may have handed back itself.
	void ZelText_discard(ZelText text, ZelText argument);

	// Makers and conversions.
	ZelText ZelText_make(const char *string);
	ZelText ZelText_makeWithMaxLength(const void *data, size_t maxLength);
	ZelText ZelText_makeFromData(const unsigned char *data, unsigned long size);
	ZelText ZelText_makeFromMacRoman(const char *string);
	ZelText ZelText_makeFromUtf32(const uint32_t *codePoints, size_t count);
	uint32_t *ZelText_getUtf32Values(ZelText text, size_t *outCount);

	// Measuring and tests.
	size_t ZelText_length(ZelText text);
	size_t ZelText_byteCount(ZelText text);
	bool ZelText_isEmpty(ZelText text);
	bool ZelText_isPopulated(ZelText text);

	// Cutting, joining and editing.
	ZelText ZelText_substring(ZelText text, int32_t startIndex, int32_t length);
	ZelText ZelText_truncateWithEllipsis(ZelText text, int32_t maxLength, ZelTextTruncation where);
	ZelText ZelText_append(const ZelText *texts, size_t count);
	// The list's texts with the separator between each two; NULL for an empty
	// list, and without empty parts for a list of only empty texts.
	ZelText ZelText_appendWithSeparator(ZelList_ZelText texts, ZelText separator, bool includeEmptyParts);
	// The caller frees the array and takes over the texts. NULL text or separator
	// gives NULL and a count of 0.
	ZelText *ZelText_split(ZelText text, ZelText separator, bool includeEmptyParts, size_t *outCount);
	ZelText ZelText_replace(ZelText subject, ZelText find, ZelText replacement);
	ZelText ZelText_insert(ZelText subject, int32_t position, ZelText newText);
	ZelText ZelText_removeAt(ZelText subject, int32_t startIndex, int32_t length);
	ZelText ZelText_trim(ZelText text);
	ZelText ZelText_changeCase(ZelText text, ZelTextCase textCase);

	// Searching and comparing.
	size_t ZelText_findFirstOccurrence(ZelText text, ZelText pattern, size_t startIndex);
	size_t ZelText_findLastOccurrence(ZelText text, ZelText pattern);
	// A new list of every position at which the pattern occurs (overlapping
	// occurrences included); NULL for a NULL or empty text or pattern, or a
	// pattern longer than the text.
	ZelList_ZelInteger ZelText_findOccurrences(ZelText text, ZelText pattern);
	bool ZelText_compare(ZelText first, ZelTextComparison comparison, ZelText second);
	bool ZelText_isLessThanCaseInsensitive(ZelText a, ZelText b);
	bool ZelText_isLessThanNumeric(ZelText a, ZelText b);

#ifdef __cplusplus
}
#endif

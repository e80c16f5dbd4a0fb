/*
 * Joins a list of texts into one by handing the list and separator to ZelText_appendWithSeparator.
 * The ZelBoolean becomes a bool on the way, so any nonzero value includes empty parts.
 */
#include "zel.text.append.h"

#include "ZelTypeCommon.h"

ZEL_MODULE_DETAILS(zel_text_append,
                   "{"
                   "\"title\":\"Append Texts\","
                   "\"keywords\":[\"concatenate\",\"strcat\",\"combine\",\"join\",\"merge\",\"string\"],"
                   "\"version\":\"1.2.0\""
                   "}")

void zel_text_append__nodeEvent(ZelList_ZelText texts, ZelText separator, ZelBoolean includeEmptyParts,
                                ZelText *compositeText)
{
	*compositeText = ZelText_appendWithSeparator(texts, separator, includeEmptyParts != 0);
}

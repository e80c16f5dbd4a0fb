/*
 * Turns an NDI source into plain text by taking its HTML summary and stripping the mark-up.
 */
#include "zel.data.summarize.ZelNdiSource.h"

#include "ZelTextHtml.h"
#include "ZelTypeCommon.h"

#include <cstdlib>

ZEL_MODULE_DETAILS(zel_data_summarize_ZelNdiSource,
                   "{"
                   "\"title\":\"Summarize Value\","
                   "\"keywords\":[\"convert\",\"text\",\"brief\",\"shorten\",\"debug\",\"troubleshoot\",\"real\","
                   "\"number\"],"
                   "\"version\":\"1.0.1\","
                   "\"dependencies\":[\"ZelTextHtml\"]"
                   "}")

void zel_data_summarize_ZelNdiSource__nodeEvent(ZelNdiSource value, ZelText *summary)
{
	char *html = ZelNdiSource_getSummary(value);
	*summary = ZelText_removeHtml(html);
	// The summary string is this function's to free, once the plain text has been made from it.
	free(html);
}

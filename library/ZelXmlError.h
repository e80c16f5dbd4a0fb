// The handler through which every error libxml2 reports reaches the log
// (installed for the whole process when the program loads, by
// library/ZelTextHtml). Internal: only code that already works with libxml2
// includes it, so the mark-up removal's header stays free of libxml2.
#pragma once

#include <libxml/xmlerror.h>

#ifdef __cplusplus
extern "C"
{
#endif

	// Logs "Error: <message> (line <n>)", the message without its trailing
	// line feed.
	void ZelXmlError(void *context, const xmlError *error);

#ifdef __cplusplus
}
#endif

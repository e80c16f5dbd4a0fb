// Mark-up removal for texts, and the process-wide libxml2 set-up: the parser
// is initialised when the program loads, and every error libxml2 reports is
// logged ("Error: <message> (line <n>)", ZelXmlError.h). This header brings
// no libxml2 declarations into its users.
#pragma once

#include "ZelText.h"

#ifdef __cplusplus
extern "C"
{
#endif

	// The plain text content of a text that may hold HTML mark-up; style and
	// script elements are dropped with their content, entities resolved. A text
	// without "&" or "<" comes back as a new copy without parsing. NULL gives
	// NULL, and so does a text that cannot be parsed. The result is a new text.
	ZelText ZelText_removeHtml(ZelText text);

	extern const char ZelTextHtml__moduleDetails[];

#ifdef __cplusplus
}
#endif

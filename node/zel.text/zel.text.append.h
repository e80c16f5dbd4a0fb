// Node class zel.text.append, "Append Texts".
#pragma once

#include "ZelBoolean.h"
#include "ZelList_ZelText.h"
#include "ZelText.h"

extern "C"
{
	extern const char zel_text_append__moduleDetails[];
	// compositeText = the texts joined with the separator (a new, unowned text;
	// NULL for no texts).
	void zel_text_append__nodeEvent(ZelList_ZelText texts, ZelText separator, ZelBoolean includeEmptyParts,
	                                ZelText *compositeText);
}

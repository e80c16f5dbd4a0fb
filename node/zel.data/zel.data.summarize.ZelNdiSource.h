// Node class zel.data.summarize.ZelNdiSource, "Summarize Value", for NDI
// sources.
#pragma once

#include "ZelNdiSource.h"
#include "ZelText.h"

extern "C"
{
	extern const char zel_data_summarize_ZelNdiSource__moduleDetails[];
	// summary = the source's summary as plain text (a new, unowned text).
	void zel_data_summarize_ZelNdiSource__nodeEvent(ZelNdiSource value, ZelText *summary);
}

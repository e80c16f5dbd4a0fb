// Node class zel.list.count.ZelNdiSource, "Count Items in List".
#pragma once

#include "ZelInteger.h"
#include "ZelList_ZelNdiSource.h"

extern "C"
{
	extern const char zel_list_count_ZelNdiSource__moduleDetails[];
	// itemCount = the number of sources; 0 for no list.
	void zel_list_count_ZelNdiSource__nodeEvent(ZelList_ZelNdiSource list, ZelInteger *itemCount);
}

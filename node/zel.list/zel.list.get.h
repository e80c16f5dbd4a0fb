// The node classes zel.list.get.<type>, "Get Item from List": item = the
// list's item at `which`, counted from 1: 0 or less gives the first item, a
// position past the end the last, an empty or missing list the type's
// default. A source's texts stay the list's (borrowed).
#pragma once

#include "ZelInteger.h"
#include "ZelList_ZelNdiSource.h"
#include "ZelList_ZelPoint2d.h"

extern "C"
{
	extern const char zel_list_get_ZelPoint2d__moduleDetails[];
	extern const char zel_list_get_ZelNdiSource__moduleDetails[];

	void zel_list_get_ZelPoint2d__nodeEvent(ZelList_ZelPoint2d list, ZelInteger which, ZelPoint2d *item);
	void zel_list_get_ZelNdiSource__nodeEvent(ZelList_ZelNdiSource list, ZelInteger which, ZelNdiSource *item);
}

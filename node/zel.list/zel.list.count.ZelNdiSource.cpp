/*
 * Asks the list for its number of sources and hands that on as a ZelInteger, keeping nothing
 * between one event and the next.
 */
#include "zel.list.count.ZelNdiSource.h"

#include "ZelTypeCommon.h"

ZEL_MODULE_DETAILS(zel_list_count_ZelNdiSource,
                   "{"
                   "\"title\":\"Count Items in List\","
                   "\"keywords\":[\"amount\",\"length\",\"how many\",\"elements\",\"number\",\"size\",\"get\"],"
                   "\"version\":\"1.0.0\""
                   "}")

void zel_list_count_ZelNdiSource__nodeEvent(ZelList_ZelNdiSource list, ZelInteger *itemCount)
{
	*itemCount = (ZelInteger)ZelListGetCount_ZelNdiSource(list);
}

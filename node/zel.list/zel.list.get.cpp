/*
 * Picks one item out of a list: the event functions turn the signed port value into the unsigned
 * position the list's getter takes, and leave the upper end and the default to that getter.
 */
#include "zel.list.get.h"

#include "ZelTypeCommon.h"

#define ZEL_LIST_GET_DETAILS                                                                                           \
	"{"                                                                                                                \
	"\"title\":\"Get Item from List\","                                                                                \
	"\"keywords\":[\"pick\",\"select\",\"choose\",\"element\",\"member\",\"index\"],"                                  \
	"\"version\":\"1.0.1\""                                                                                            \
	"}"
ZEL_MODULE_DETAILS(zel_list_get_ZelPoint2d, ZEL_LIST_GET_DETAILS)
ZEL_MODULE_DETAILS(zel_list_get_ZelNdiSource, ZEL_LIST_GET_DETAILS)

namespace
{
// A negative value must be caught before the cast: -1 would wrap to 18446744073709551615, a
// position past the end, and so give the last item instead of the first.
uint64_t position(ZelInteger which)
{
	return which < 0 ? 0 : (uint64_t)which;
}
} // namespace

void zel_list_get_ZelPoint2d__nodeEvent(ZelList_ZelPoint2d list, ZelInteger which, ZelPoint2d *item)
{
	*item = ZelListGetValue_ZelPoint2d(list, position(which));
}

void zel_list_get_ZelNdiSource__nodeEvent(ZelList_ZelNdiSource list, ZelInteger which, ZelNdiSource *item)
{
	*item = ZelListGetValue_ZelNdiSource(list, position(which));
}

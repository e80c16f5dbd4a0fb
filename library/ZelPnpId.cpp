// Display maker names: decode the three letters, then a binary search of the
// generated registry table.
#include "ZelPnpId.h"

#include "ZelPnpIdTable.h"
#include "ZelText.h"
#include "ZelTypeCommon.h"

#include <algorithm>
#include <cstring>

// Unpacks a packed manufacturer id into three letters, looks them up in the sorted table, and
// returns either an allocated copy of the name or the letters.
ZEL_MODULE_DETAILS(ZelPnpId, "{\"title\":\"Plug and Play IDs\",\"dependencies\":[\"ZelText\"]}")

char *ZelPnpId_getString(uint32_t id)
{
	// For example, 0x0443 holds 1, 2 and 3, giving "ABC".
	const char letters[4] = {char(0x40 + ((id >> 10) & 31)), char(0x40 + ((id >> 5) & 31)), char(0x40 + (id & 31)), 0};
	const ZelPnpIdEntry *end = ZelPnpId_table + ZelPnpId_tableCount;
	const ZelPnpIdEntry *found =
	    std::lower_bound(ZelPnpId_table, end, letters,
	                     [](const ZelPnpIdEntry &entry, const char *key) { return strcmp(entry.id, key) < 0; });
	// lower_bound may stop at a greater entry, so equality is checked.
	if (found != end && strcmp(found->id, letters) == 0)
		return strdup(found->name);
	return ZelText_format("%c%c%c", letters[0], letters[1], letters[2]);
}

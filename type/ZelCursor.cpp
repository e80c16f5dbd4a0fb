// The cursor enumeration, from one table.
#include "ZelCursor.h"

#include "ZelEnumerationTable.h"
#include "ZelList_ZelCursor.h"

ZEL_MODULE_DETAILS(ZelCursor, "{\"title\":\"Cursor\","
                              "\"description\":\"A mouse cursor.\","
                              "\"keywords\":[],"
                              "\"version\":\"1.0.0\","
                              "\"dependencies\":[\"ZelList_ZelCursor\"]}")

namespace
{
// Indexed by the enumeration's value, like the names below: 3, ZelCursor_HandOpen, gives "Hand
// (open)" and "hand-open". The table's static_assert compares only the number of entries, so a new
// cursor must take the same position in the enum, the labels and the names.
const char *const ZelCursorLabels[] = {"No cursor",     "Pointer", "Crosshair", "Hand (open)",
                                       "Hand (closed)", "I-beam",  "Circle"};
ZEL_ENUMERATION_TABLE(ZelCursor, ZelCursor_None, "none", "No cursor", "none", "pointer", "crosshair", "hand-open",
                      "hand-closed", "i-beam", "circle")
} // namespace

ZEL_ENUMERATION_DEFINE_FORMS(ZelCursor)

ZEL_ENUMERATION_DEFINE_ALLOWED_VALUES(ZelCursor)

bool ZelCursor_isPopulated(ZelCursor cursor)
{
	return cursor != ZelCursor_None;
}

// The mouse button enumeration, from one table.
#include "ZelMouseButton.h"

#include "ZelEnumerationTable.h"
#include "ZelList_ZelMouseButton.h"

ZEL_MODULE_DETAILS(ZelMouseButton, "{\"title\":\"Mouse Button\","
                                   "\"keywords\":[],"
                                   "\"version\":\"1.0.0\","
                                   "\"dependencies\":[\"ZelList_ZelMouseButton\"]}")

namespace
{
// No value table is needed here, since the enumerators count up from 0 and a position is the
// value: "Right" stands at 2. Labels and names must therefore follow the order of the enumerators.
const char *const ZelMouseButtonLabels[] = {"Left", "Middle", "Right", "Any"};
ZEL_ENUMERATION_TABLE(ZelMouseButton, ZelMouseButton_Left, "", "", "left", "middle", "right", "any")
} // namespace

ZEL_ENUMERATION_DEFINE_FORMS(ZelMouseButton)

ZEL_ENUMERATION_DEFINE_ALLOWED_VALUES(ZelMouseButton)

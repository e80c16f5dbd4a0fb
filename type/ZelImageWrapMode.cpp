// Image wrap mode: what a texture shows outside its edges.
#include "ZelImageWrapMode.h"

#include "ZelEnumerationTable.h"

ZEL_MODULE_DETAILS(ZelImageWrapMode, "{\"title\":\"Image Wrap Mode\","
                                     "\"description\":\"What an image shows outside its edges.\","
                                     "\"keywords\":[\"clamp\",\"edge\",\"mirror\",\"repeat\",\"tile\"],"
                                     "\"version\":\"1.0.0\"}")

namespace
{
// The labels stand in the order of the enumeration's values, as do the last four words of the
// table below, so a new mode needs an entry at the same place in both.
const char *const ZelImageWrapModeLabels[] = {"None", "Clamp Edge", "Repeat", "Mirror Repeat"};
ZEL_ENUMERATION_TABLE(ZelImageWrapMode, ZelImageWrapMode_None, "", "", "none", "clamp", "repeat", "mirror")
} // namespace

ZEL_ENUMERATION_DEFINE_FORMS(ZelImageWrapMode)

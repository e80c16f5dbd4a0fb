// The interaction type enumeration, from one table.
#include "ZelInteractionType.h"

#include "ZelEnumerationTable.h"
#include "ZelList_ZelInteractionType.h"

ZEL_MODULE_DETAILS(ZelInteractionType, "{\"title\":\"Interaction Type\","
                                       "\"keywords\":[],"
                                       "\"version\":\"1.0.0\","
                                       "\"dependencies\":[\"ZelList_ZelInteractionType\"]}")

namespace
{
// The labels stand in the order of the enum's values, from 0 (None) to 8 (Canceled), so a new
// value needs its label at the matching place.
const char *const ZelInteractionTypeLabels[] = {"None",      "Move", "Press",      "Release", "Click",
                                                "DragStart", "Drag", "DragFinish", "Canceled"};
// These are the exact names read and written in JSON, again in enum order: changing one makes
// stored text with the old name read as none.
ZEL_ENUMERATION_TABLE(ZelInteractionType, ZelInteractionType_None, "none", "", "none", "move", "press", "release",
                      "click", "dragStart", "drag", "dragFinish", "canceled")
} // namespace

ZEL_ENUMERATION_DEFINE_FORMS(ZelInteractionType)
ZEL_ENUMERATION_DEFINE_ORDER(ZelInteractionType)

ZEL_ENUMERATION_DEFINE_ALLOWED_VALUES(ZelInteractionType)

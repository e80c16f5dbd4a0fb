// The nine plain enumerations, all from one table each: JSON names, summary
// labels, the value a missing or unknown name reads as, and what a value
// outside the range is written as.
#include "ZelEnumerations.h"

#include "ZelEnumerationTable.h"

#include "ZelList_ZelCoordinateUnit.h"
#include "ZelList_ZelCurve.h"
#include "ZelList_ZelCurveEasing.h"
#include "ZelList_ZelHorizontalAlignment.h"
#include "ZelList_ZelLoopType.h"
#include "ZelList_ZelSizingMode.h"
#include "ZelList_ZelTextCase.h"
#include "ZelList_ZelVerticalAlignment.h"
#include "ZelList_ZelWrapMode.h"

namespace
{
// Position is value: entry i labels the enumerator numbered i in ZelEnumerations.h, so "Fit" at
// index 1 belongs to ZelSizingMode_Fit. A new enumerator needs its label here and its JSON name in
// the table line below, both at the same index, or later values take on their neighbours' text.
const char *const ZelSizingModeLabels[] = {"Stretch", "Fit", "Fill", "Proportional"};
// After the type come the value an unknown name reads as, the JSON name and label written for a
// number outside the range, and then the JSON names in enum order. An unknown name therefore reads
// as 0, Stretch, and a stored 7 is written as "stretch" and summarised as "Stretch".
ZEL_ENUMERATION_TABLE(ZelSizingMode, 0, "stretch", "Stretch", "stretch", "fit", "fill", "proportional")

const char *const ZelCoordinateUnitLabels[] = {"Points", "Pixels", "Zel Coordinates"};
// Labels and JSON names are separate texts: value 2 shows as "Zel Coordinates" but is written as
// "zel". A label can be reworded freely, while changing a JSON name makes JSON that holds the old
// one read as Points.
ZEL_ENUMERATION_TABLE(ZelCoordinateUnit, 0, "points", "Points", "points", "pixels", "zel")

const char *const ZelHorizontalAlignmentLabels[] = {"Left", "Center", "Right"};
// The order here also ranks the values, since this type is compared by number: left (0) comes
// before center (1) and right (2), and ZelFont_isLessThan relies on that ranking.
ZEL_ENUMERATION_TABLE(ZelHorizontalAlignment, 0, "left", "Left", "left", "center", "right")

const char *const ZelVerticalAlignmentLabels[] = {"Top", "Center", "Bottom"};
// Ranked by number as well, from top (0) to bottom (2), so reordering the entries together with
// the enum would change how values sort.
ZEL_ENUMERATION_TABLE(ZelVerticalAlignment, 0, "top", "Top", "top", "center", "bottom")

const char *const ZelLoopTypeLabels[] = {"Loop", "Mirror", "None"};
// The fallback 0 is Loop, so a missing or misspelt name reads as looping and not as None, which is
// 2.
ZEL_ENUMERATION_TABLE(ZelLoopType, 0, "", "", "loop", "mirror", "none")

const char *const ZelWrapModeLabels[] = {"Wrap", "Saturate"};
// An unknown name reads as Wrap, value 0.
ZEL_ENUMERATION_TABLE(ZelWrapMode, 0, "", "", "wrap", "saturate")

const char *const ZelCurveEasingLabels[] = {"In", "Out", "In + Out", "Middle"};
// The name of value 2 is "in+out" without spaces, unlike its label. Names are matched exactly, so
// "in + out" would read as the fallback, In.
ZEL_ENUMERATION_TABLE(ZelCurveEasing, 0, "in", "In", "in", "out", "in+out", "middle")

const char *const ZelCurveLabels[] = {"Linear", "Quadratic", "Cubic", "Circular", "Exponential"};
// Five entries, values 0 to 4; an unknown name gives a linear curve.
ZEL_ENUMERATION_TABLE(ZelCurve, 0, "linear", "Linear", "linear", "quadratic", "cubic", "circular", "exponential")

const char *const ZelTextCaseLabels[] = {"Lowercase all", "Uppercase all", "Uppercase first letter of each word",
                                         "Uppercase first letter of each sentence"};
// The one table here whose fallback is not 0: an unknown name reads as 3, the sentence style. The
// fallback name and label repeat the last entry of both lists, so rewording that entry means
// changing it in both places.
ZEL_ENUMERATION_TABLE(ZelTextCase, 3, "sentence", "Uppercase first letter of each sentence", "lower", "upper", "word",
                      "sentence")
} // namespace

// Adds to the shared forms a function that lists the type's values by counting from 0 to the
// table's count. For ZelWrapMode the count is 2, giving Wrap and then Saturate. The cast from the
// counter is valid because the enums have fixed 32-bit storage and their values run from 0 without
// gaps. The list is returned without a retain, so the caller has to take ownership of it.
#define ZEL_ENUMERATION_DEFINE(Type)                                                                                   \
	ZEL_ENUMERATION_DEFINE_FORMS(Type)                                                                                 \
	extern "C" ZelList_##Type Type##_getAllowedValues(void)                                                            \
	{                                                                                                                  \
		ZelList_##Type values = ZelListCreate_##Type();                                                                \
		for (uint32_t i = 0; i < Type##Table.count; ++i)                                                               \
			ZelListAppendValue_##Type(values, (Type)i);                                                                \
		return values;                                                                                                 \
	}

// Each type named here needs its table above and its ZelList header included at the top. The three
// types that the header also declares areEqual and isLessThan for get a further ORDER line.
ZEL_ENUMERATION_DEFINE(ZelSizingMode)
ZEL_ENUMERATION_DEFINE(ZelCoordinateUnit)
ZEL_ENUMERATION_DEFINE(ZelHorizontalAlignment)
ZEL_ENUMERATION_DEFINE(ZelVerticalAlignment)
ZEL_ENUMERATION_DEFINE(ZelLoopType)
ZEL_ENUMERATION_DEFINE(ZelWrapMode)
ZEL_ENUMERATION_DEFINE(ZelCurveEasing)
ZEL_ENUMERATION_DEFINE(ZelCurve)
ZEL_ENUMERATION_DEFINE(ZelTextCase)
ZEL_ENUMERATION_DEFINE_ORDER(ZelCoordinateUnit)
ZEL_ENUMERATION_DEFINE_ORDER(ZelHorizontalAlignment)
ZEL_ENUMERATION_DEFINE_ORDER(ZelVerticalAlignment)

ZEL_MODULE_DETAILS(ZelSizingMode,
                   "{\"title\":\"Sizing Mode\","
                   "\"description\":\"Controls how an image is resized in the event that the dimensions are not "
                   "evenly scaled.\","
                   "\"keywords\":[\"resize\",\"scale\",\"fit\",\"fill\",\"stretch\"],"
                   "\"version\":\"1.0.0\",\"dependencies\":[\"ZelList_ZelSizingMode\"]}")
ZEL_MODULE_DETAILS(ZelCoordinateUnit, "{\"title\":\"Coordinate Unit\","
                                      "\"description\":\"The unit a coordinate uses.\","
                                      "\"keywords\":[],"
                                      "\"version\":\"1.0.0\",\"dependencies\":[\"ZelList_ZelCoordinateUnit\"]}")
ZEL_MODULE_DETAILS(ZelHorizontalAlignment,
                   "{\"title\":\"Horizontal Alignment\","
                   "\"description\":\"Horizontal alignment.\","
                   "\"keywords\":[],"
                   "\"version\":\"1.0.0\",\"dependencies\":[\"ZelList_ZelHorizontalAlignment\"]}")
ZEL_MODULE_DETAILS(ZelVerticalAlignment, "{\"title\":\"Vertical Alignment\","
                                         "\"description\":\"Vertical alignment.\","
                                         "\"keywords\":[],"
                                         "\"version\":\"1.0.0\",\"dependencies\":[\"ZelList_ZelVerticalAlignment\"]}")
ZEL_MODULE_DETAILS(ZelLoopType, "{\"title\":\"Loop Type\","
                                "\"description\":\"Loop Enum.\","
                                "\"keywords\":[],"
                                "\"version\":\"1.0.0\",\"dependencies\":[\"ZelList_ZelLoopType\"]}")
ZEL_MODULE_DETAILS(ZelWrapMode, "{\"title\":\"Wrap Mode\","
                                "\"description\":\"Controls what happens when a value exceeds a given range.\","
                                "\"keywords\":[\"loop\",\"overflow\",\"saturate\",\"stay\"],"
                                "\"version\":\"1.0.0\",\"dependencies\":[\"ZelList_ZelWrapMode\"]}")
ZEL_MODULE_DETAILS(ZelCurveEasing, "{\"title\":\"Curve Easing\","
                                   "\"description\":\"Specifies which part of a curve is eased.\","
                                   "\"keywords\":[],"
                                   "\"version\":\"1.0.0\",\"dependencies\":[\"ZelList_ZelCurveEasing\"]}")
ZEL_MODULE_DETAILS(ZelCurve, "{\"title\":\"Curve\","
                             "\"description\":\"Type of curve.\","
                             "\"keywords\":[],"
                             "\"version\":\"1.0.0\",\"dependencies\":[\"ZelList_ZelCurve\",\"ZelCurveEasing\","
                             "\"ZelLoopType\",\"ZelPoint2d\",\"ZelPoint3d\",\"ZelReal\"]}")
ZEL_MODULE_DETAILS(ZelTextCase, "{\"title\":\"Text Case\","
                                "\"description\":\"Describes text casing styles.\","
                                "\"keywords\":[],"
                                "\"version\":\"1.0.0\",\"dependencies\":[\"ZelList_ZelTextCase\"]}")

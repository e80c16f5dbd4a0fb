// Blend modes: JSON names and summaries from one table.
#include "ZelBlendMode.h"

#include "ZelEnumerationTable.h"
#include "ZelList_ZelBlendMode.h"

#include <cstring>

ZEL_MODULE_DETAILS(ZelBlendMode, "{\"title\":\"Blend Mode\","
                                 "\"description\":\"Blend Mode Enum.\","
                                 "\"keywords\":[\"blend, mix\"],"
                                 "\"version\":\"1.0.0\","
                                 "\"dependencies\":[\"ZelList_ZelBlendMode\"]}")

namespace
{
// Indexed by the mode's value, so the order must be that of the enum in the header: entry 6 is
// Screen in both. A new mode needs its label at the same position here and its name at the same
// position in the table below.
const char *const ZelBlendModeLabels[] = {
    "Normal — Alpha",
    "Multiply — b•f",
    "Darker Components — min(b,f)",
    "Darker Color — min(b,f)",
    "Linear Burn — b+f-1",
    "Color Burn — 1-(1-b)/f",
    "Screen — 1-(1-b)•(1-f)",
    "Lighter Components — max(b,f)",
    "Lighter Color — max(b,f)",
    "Linear Dodge (Add) — b+f",
    "Color Dodge — b/(1-f)",
    "Overlay",
    "Soft Light",
    "Hard Light",
    "Vivid Light",
    "Linear Light",
    "Pin Light",
    "Hard Mix",
    "Difference — abs(b-f)",
    "Exclusion — b+f-2•b•f",
    "Subtract — b-f",
    "Divide — b/f",
    "Hue",
    "Saturation",
    "Color",
    "Luminosity",
    "Power — b^f",
};
// The names follow the enum's order as well. They are what gets written to JSON, so changing one
// stops text saved earlier from being recognised.
ZEL_ENUMERATION_TABLE(ZelBlendMode, ZelBlendMode_Normal, "", "", "normal", "multiply", "darker-components",
                      "darker-color", "linear-burn", "color-burn", "screen", "lighter-components", "lighter-color",
                      "linear-dodge", "color-dodge", "overlay", "soft-light", "hard-light", "vivid-light",
                      "linear-light", "pin-light", "hard-mix", "difference", "exclusion", "subtract", "divide", "hue",
                      "saturation", "color", "luminosity", "power")
} // namespace

extern "C" ZelBlendMode ZelBlendMode_makeFromJson(json_object *js)
{
	// The type is checked first because strcmp may only be given the text of a JSON string; other
	// types go straight to the table reader.
	if (json_object_is_type(js, json_type_string))
	{
		// Older names of two modes.
		const char *text = json_object_get_string(js);
		// The table spells these two names in the plural, so without this check the singular would
		// read as normal. The mode is written back in the plural: "darker-component" comes out as
		// "darker-components".
		if (strcmp(text, "darker-component") == 0)
			return ZelBlendMode_DarkerComponent;
		if (strcmp(text, "lighter-component") == 0)
			return ZelBlendMode_LighterComponent;
	}
	return (ZelBlendMode)ZelEnumerationTable_read(ZelBlendModeTable, js);
}

extern "C" json_object *ZelBlendMode_getJson(ZelBlendMode value)
{
	return json_object_new_string(ZelEnumerationTable_nameOf(ZelBlendModeTable, (uint32_t)value));
}

extern "C" char *ZelBlendMode_getSummary(ZelBlendMode value)
{
	// The label is a string literal, which a caller could not free, so it goes out through
	// ZelType_copySummary.
	return ZelType_copySummary(ZelEnumerationTable_labelOf(ZelBlendModeTable, (uint32_t)value));
}

ZEL_TYPE_STRING_FORMS(ZelBlendMode, ZelBlendMode)
ZEL_TYPE_PLAIN_RETAIN(ZelBlendMode, ZelBlendMode)

ZEL_ENUMERATION_DEFINE_ALLOWED_VALUES(ZelBlendMode)

/*
 * Builds, compares and converts a font record that is passed by value. JSON reading starts from a
 * fallback record and overwrites the fields it finds, while JSON writing and the summary convert
 * field by field through the field types' own functions. The name is the one counted member, so
 * retaining or releasing a font means doing so to its name. Makers leave the name unretained, and
 * a holder pairs ZelFont_retain with ZelFont_release.
 */
#include "ZelFont.h"

#include "ZelReal.h"
#include "ZelTypeCommon.h"

#include "ZelHeap.h"

#include <cstdlib>

ZEL_MODULE_DETAILS(ZelFont, "{"
                            "\"title\":\"Font\","
                            "\"description\":\"A font description: family, style, point size, underline.\","
                            "\"keywords\":[\"text\",\"style\",\"bold\",\"italic\",\"sans\",\"serif\",\"monospace\","
                            "\"kerning\",\"spacing\",\"double-space\",\"alignment\",\"left\",\"center\",\"right\"],"
                            "\"version\":\"1.0.0\","
                            "\"dependencies\":[\"ZelBoolean\",\"ZelColor\",\"ZelHorizontalAlignment\",\"ZelInteger\","
                            "\"ZelReal\",\"ZelText\"]"
                            "}")

extern "C"
{

	// Copies the arguments without checking them; the record shares the name pointer with the
	// caller.
	ZelFont ZelFont_make(ZelText fontName, double pointSize, ZelBoolean underline, ZelColor color,
	                     ZelHorizontalAlignment alignment, double characterSpacing, double lineSpacing)
	{
		ZelFont font;
		font.fontName = fontName;
		font.pointSize = pointSize;
		font.underline = underline;
		font.color = color;
		font.alignment = alignment;
		font.characterSpacing = characterSpacing;
		font.lineSpacing = lineSpacing;
		return font;
	}

	ZelFont ZelFont_makeDefault(void)
	{
		// These defaults differ from those in ZelFont_makeFromJson, which starts from size 0 and
		// left alignment.
		return ZelFont_make(nullptr, 18, false, ZelColor_makeWithRGBA(1, 1, 1, 1), ZelHorizontalAlignment_Center, 1, 1);
	}

	ZelFont ZelFont_makeFromJson(json_object *js)
	{
		// What absent fields keep, and the whole result when js is NULL or not an object.
		// {"pointSize":12} gives a nameless, white, left-aligned 12-point font with spacing 1.
		ZelFont font =
		    ZelFont_make(nullptr, 0, false, ZelColor_makeWithRGBA(1, 1, 1, 1), ZelHorizontalAlignment_Left, 1, 1);
		if (!js || !json_object_is_type(js, json_type_object))
			return font;
		json_object *o = nullptr;
		// The lookup lends o without a new reference, so nothing is put back here. A key whose
		// value is JSON null counts as found, so its reader is called with NULL and its result
		// replaces the fallback.
		if (json_object_object_get_ex(js, "fontName", &o))
			font.fontName = ZelText_makeFromJson(o);
		if (json_object_object_get_ex(js, "pointSize", &o))
			font.pointSize = ZelReal_makeFromJson(o);
		if (json_object_object_get_ex(js, "underline", &o))
			font.underline = ZelBoolean_makeFromJson(o);
		if (json_object_object_get_ex(js, "color", &o))
			font.color = ZelColor_makeFromJson(o);
		if (json_object_object_get_ex(js, "alignment", &o))
			font.alignment = ZelHorizontalAlignment_makeFromJson(o);
		if (json_object_object_get_ex(js, "characterSpacing", &o))
			font.characterSpacing = ZelReal_makeFromJson(o);
		if (json_object_object_get_ex(js, "lineSpacing", &o))
			font.lineSpacing = ZelReal_makeFromJson(o);
		return font;
	}

	json_object *ZelFont_getJson(ZelFont value)
	{
		json_object *js = json_object_new_object();
		// json_object_object_add hands the new value over to js, so the caller's single put on js
		// frees the whole tree.
		json_object_object_add(js, "fontName", ZelText_getJson(value.fontName));
		json_object_object_add(js, "pointSize", ZelReal_getJson(value.pointSize));
		json_object_object_add(js, "underline", ZelBoolean_getJson(value.underline));
		json_object_object_add(js, "color", ZelColor_getJson(value.color));
		json_object_object_add(js, "alignment", ZelHorizontalAlignment_getJson(value.alignment));
		json_object_object_add(js, "characterSpacing", ZelReal_getJson(value.characterSpacing));
		json_object_object_add(js, "lineSpacing", ZelReal_getJson(value.lineSpacing));
		return js;
	}

	char *ZelFont_getSummary(ZelFont value)
	{
		// Both pieces are allocated for this call and are freed once the format has copied them.
		char *color = ZelColor_getShortSummary(value.color);
		char *alignment = ZelHorizontalAlignment_getSummary(value.alignment);
		// %g drops trailing zeros, so sizes 18 and 12.5 print as "18pt" and "12.5pt". The
		// underline item appears just for underlined fonts.
		char *summary = ZelText_format("%s %gpt<ul><li>color %s</li>%s<li>%s-aligned</li><li>character spacing: "
		                               "%g</li><li>line spacing: %g</li></ul>",
		                               value.fontName ? value.fontName : "No font", value.pointSize, color,
		                               value.underline ? "<li>underlined</li>" : "", alignment, value.characterSpacing,
		                               value.lineSpacing);
		free(color);
		free(alignment);
		return summary;
	}

	ZEL_TYPE_STRING_FORMS(ZelFont, ZelFont)

	bool ZelFont_areEqual(ZelFont a, ZelFont b)
	{
		// Alignment is compared as the raw number: an out-of-range 7 and Left differ here although
		// both are written to JSON as "left".
		return ZelText_areEqual(a.fontName, b.fontName) && ZelReal_areEqual(a.pointSize, b.pointSize) &&
		       a.underline == b.underline && ZelColor_areEqual(a.color, b.color) && a.alignment == b.alignment &&
		       ZelReal_areEqual(a.characterSpacing, b.characterSpacing) &&
		       ZelReal_areEqual(a.lineSpacing, b.lineSpacing);
	}

	bool ZelFont_isLessThan(ZelFont a, ZelFont b)
	{
// Orders by the first field that differs. Testing both directions tells "greater" from "equal":
// with equal names and sizes 18 and 12, the first size test fails, the second returns false, and
// later fields are not consulted. The macro returns from the enclosing function, hence the #undef
// after use.
#define ZEL_FONT_ORDER(isLess, field)                                                                                  \
	if (isLess(a.field, b.field))                                                                                      \
		return true;                                                                                                   \
	if (isLess(b.field, a.field))                                                                                      \
		return false;
		ZEL_FONT_ORDER(ZelText_isLessThan, fontName)
		ZEL_FONT_ORDER(ZelReal_isLessThan, pointSize)
		ZEL_FONT_ORDER(ZelBoolean_isLessThan, underline)
		ZEL_FONT_ORDER(ZelColor_isLessThan, color)
		ZEL_FONT_ORDER(ZelHorizontalAlignment_isLessThan, alignment)
		ZEL_FONT_ORDER(ZelReal_isLessThan, characterSpacing)
		ZEL_FONT_ORDER(ZelReal_isLessThan, lineSpacing)
#undef ZEL_FONT_ORDER
		return false;
	}

	void ZelFont_retain(ZelFont value)
	{
		// Must be matched by one ZelFont_release on a font with the same name pointer.
		ZelRetain(value.fontName);
	}

	void ZelFont_release(ZelFont value)
	{
		ZelRelease(value.fontName);
	}

} // extern "C"

/*
 * Packs and unpacks anchors for storage and display. The two alignments are split with the
 * header's inline functions, and their naming is left to the two enumerations through the helper
 * templates. ZelAnchor_getJson writes a single "horizontal-vertical" string, which
 * ZelAnchor_makeFromJson splits again; it also accepts an object with two members.
 */
#include "ZelAnchor.h"

#include "ZelList_ZelAnchor.h"
#include "ZelText.h"
#include "ZelTypeCommon.h"

#include <cstdio>
#include <string>

ZEL_MODULE_DETAILS(ZelAnchor, "{\"title\":\"Anchor\","
                              "\"description\":\"Horizontal + Vertical alignment.\","
                              "\"keywords\":[],"
                              "\"version\":\"1.0.0\","
                              "\"dependencies\":[\"ZelList_ZelAnchor\",\"ZelHorizontalAlignment\",\"ZelText\","
                              "\"ZelVerticalAlignment\"]}")

namespace
{
// The JSON name (or label) of an alignment held in a 2-bit field.
template <typename Alignment> std::string nameOf(Alignment value, json_object *(*getJson)(Alignment))
{
	json_object *js = getJson(value);
	// The text belongs to js, so it is copied before the reference is dropped.
	std::string name = json_object_get_string(js);
	json_object_put(js);
	return name;
}

template <typename Alignment> Alignment readPart(const char *part, Alignment (*makeFromJson)(json_object *))
{
	// The enumerations read only JSON, so the part is wrapped in a temporary string object that is
	// released here.
	json_object *js = json_object_new_string(part);
	Alignment value = makeFromJson(js);
	json_object_put(js);
	return value;
}

template <typename Alignment>
Alignment readMember(json_object *js, const char *key, Alignment (*makeFromJson)(json_object *), Alignment absent)
{
	json_object *member = nullptr;
	// The member found is borrowed from js and must not be released.
	if (!json_object_object_get_ex(js, key, &member))
		return absent;
	return makeFromJson(member);
}
} // namespace

ZelAnchor ZelAnchor_makeFromJson(json_object *js)
{
	if (json_object_is_type(js, json_type_string))
	{
		// Seven bytes hold the six letters that %6 admits plus the terminator. A part that is not
		// matched stays empty and still goes to its enumeration's reader: "left" alone gives
		// "left" and "".
		char horizontal[7] = "", vertical[7] = "";
		sscanf(json_object_get_string(js), "%6[a-z]-%6[a-z]", horizontal, vertical);
		return ZelAnchor_make(readPart(horizontal, ZelHorizontalAlignment_makeFromJson),
		                      readPart(vertical, ZelVerticalAlignment_makeFromJson));
	}
	// An object's members; anything else (NULL included) is centred.
	if (!json_object_is_type(js, json_type_object))
		return ZelAnchor_makeCentered();
	return ZelAnchor_make(
	    readMember(js, "horizontalAlignment", ZelHorizontalAlignment_makeFromJson, ZelHorizontalAlignment_Center),
	    readMember(js, "verticalAlignment", ZelVerticalAlignment_makeFromJson, ZelVerticalAlignment_Center));
}

json_object *ZelAnchor_getJson(ZelAnchor anchor)
{
	std::string horizontal = nameOf(ZelAnchor_getHorizontal(anchor), ZelHorizontalAlignment_getJson);
	std::string vertical = nameOf(ZelAnchor_getVertical(anchor), ZelVerticalAlignment_getJson);
	char *text = ZelText_format("%s-%s", horizontal.c_str(), vertical.c_str());
	json_object *js = json_object_new_string(text);
	free(text);
	return js;
}

char *ZelAnchor_getSummary(ZelAnchor anchor)
{
	ZelHorizontalAlignment h = ZelAnchor_getHorizontal(anchor);
	ZelVerticalAlignment v = ZelAnchor_getVertical(anchor);
	// Only the fully centred anchor shrinks to one word; otherwise the vertical part comes first,
	// the reverse of the JSON order.
	if (h == ZelHorizontalAlignment_Center && v == ZelVerticalAlignment_Center)
		return ZelType_copySummary("Center");
	char *vertical = ZelVerticalAlignment_getSummary(v);
	char *horizontal = ZelHorizontalAlignment_getSummary(h);
	char *summary = ZelText_format("%s %s", vertical, horizontal);
	free(vertical);
	free(horizontal);
	return summary;
}

ZEL_TYPE_STRING_FORMS(ZelAnchor, ZelAnchor)
ZEL_TYPE_PLAIN_RETAIN(ZelAnchor, ZelAnchor)

bool ZelAnchor_areEqual(ZelAnchor a, ZelAnchor b)
{
	// Comparing the unpacked fields ignores the bits above bit 3, so 5 and 21 are equal.
	return ZelAnchor_getHorizontal(a) == ZelAnchor_getHorizontal(b) &&
	       ZelAnchor_getVertical(a) == ZelAnchor_getVertical(b);
}

bool ZelAnchor_isLessThan(ZelAnchor a, ZelAnchor b)
{
	ZelHorizontalAlignment ha = ZelAnchor_getHorizontal(a), hb = ZelAnchor_getHorizontal(b);
	if (ZelHorizontalAlignment_isLessThan(ha, hb))
		return true;
	if (ZelHorizontalAlignment_isLessThan(hb, ha))
		return false;
	return ZelVerticalAlignment_isLessThan(ZelAnchor_getVertical(a), ZelAnchor_getVertical(b));
}

ZelPoint2d ZelAnchor_getOffset(ZelAnchor anchor)
{
	// A 2-bit field can hold 3, so the tables have four entries and the last repeats the one
	// before. Anchor 0 gives (0.5, -0.5): the centre lies right of and below the anchor point.
	static const float xs[] = {0.5f, 0.f, -0.5f, -0.5f};
	static const float ys[] = {-0.5f, 0.f, 0.5f, 0.5f};
	return ZelPoint2d_make(xs[ZelAnchor_getHorizontal(anchor)], ys[ZelAnchor_getVertical(anchor)]);
}

ZelList_ZelAnchor ZelAnchor_getAllowedValues(void)
{
	ZelList_ZelAnchor values = ZelListCreate_ZelAnchor();
	// Horizontal + 4 x vertical; 3 and 7 are left out because their horizontal field would be 3.
	for (ZelAnchor anchor : {0, 1, 2, 4, 5, 6, 8, 9, 10})
		ZelListAppendValue_ZelAnchor(values, anchor);
	return values;
}

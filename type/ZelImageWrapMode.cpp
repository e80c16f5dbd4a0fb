// Image wrap mode: what a texture shows outside its edges.
#include "ZelImageWrapMode.h"

#include "ZelTypeCommon.h"

#include <cstring>

ZEL_MODULE_DETAILS(ZelImageWrapMode, "{\"title\":\"Image Wrap Mode\","
                                     "\"description\":\"What an image shows outside its edges.\","
                                     "\"keywords\":[\"clamp\",\"edge\",\"mirror\",\"repeat\",\"tile\"],"
                                     "\"version\":\"1.0.0\"}")

namespace
{
struct WrapModeName
{
	ZelImageWrapMode value;
	const char *json;
	const char *summary;
};
const WrapModeName wrapModeNames[] = {
    {ZelImageWrapMode_None, "none", "None"},
    {ZelImageWrapMode_ClampEdge, "clamp", "Clamp Edge"},
    {ZelImageWrapMode_Repeat, "repeat", "Repeat"},
    {ZelImageWrapMode_MirroredRepeat, "mirror", "Mirror Repeat"},
};

const WrapModeName *find(ZelImageWrapMode value)
{
	for (const WrapModeName &n : wrapModeNames)
		if (n.value == value)
			return &n;
	return nullptr;
}
} // namespace

extern "C" ZelImageWrapMode ZelImageWrapMode_makeFromJson(json_object *js)
{
	const char *name = js && json_object_is_type(js, json_type_string) ? json_object_get_string(js) : "";
	for (const WrapModeName &n : wrapModeNames)
		if (strcmp(name, n.json) == 0)
			return n.value;
	return ZelImageWrapMode_None;
}

extern "C" json_object *ZelImageWrapMode_getJson(ZelImageWrapMode value)
{
	const WrapModeName *n = find(value);
	return json_object_new_string(n ? n->json : "");
}

extern "C" char *ZelImageWrapMode_getSummary(ZelImageWrapMode value)
{
	const WrapModeName *n = find(value);
	return ZelType_copySummary(n ? n->summary : "");
}

ZEL_TYPE_STRING_FORMS(ZelImageWrapMode, ZelImageWrapMode)
ZEL_TYPE_PLAIN_RETAIN(ZelImageWrapMode, ZelImageWrapMode)

// Cubemap: six images as the faces of a cube.
#include "ZelCubemap.h"

#include "ZelHeap.h"
#include "ZelText.h"
#include "ZelTypeCommon.h"

#include <cstdlib>

ZEL_MODULE_DETAILS(ZelCubemap, "{\"title\":\"Cubemap\","
                               "\"description\":\"Six images that form the faces of a cube.\","
                               "\"keywords\":[\"cube\",\"environment\",\"skybox\",\"texture\"],"
                               "\"version\":\"1.0.0\","
                               "\"dependencies\":[\"ZelImage\"]}")

namespace
{
// The JSON key of each face. The order must match the struct members, the parameters of
// ZelCubemap_makeFromImages and the rows of the summary, because they are paired by index alone; a
// swapped entry would read and write images under the wrong face.
const char *const faceKeys[6] = {"front", "left", "right", "back", "top", "bottom"};

// Views the six members as an array that starts at front, so index 3 is back. This holds only
// while the struct keeps the six images adjacent, of one type and in this order. The cubemap must
// not be NULL.
ZelImage *faces(ZelCubemap cubemap)
{
	return &cubemap->front;
}
} // namespace

extern "C" ZelCubemap ZelCubemap_makeFromImages(ZelImage front, ZelImage left, ZelImage right, ZelImage back,
                                                ZelImage top, ZelImage bottom)
{
	auto cubemap = (ZelCubemap)calloc(1, sizeof(_ZelCubemap));
	ZelRegister(cubemap, ZelCubemap_free);
	ZelImage given[6] = {front, left, right, back, top, bottom};
	for (int i = 0; i < 6; ++i)
	{
		faces(cubemap)[i] = given[i];
		// One reference for each slot: an image given for two faces is retained twice, and
		// ZelCubemap_free releases it twice.
		ZelImage_retain(given[i]);
	}
	return cubemap;
}

extern "C" void ZelCubemap_free(ZelCubemap cubemap)
{
	if (!cubemap)
		return;
	// The faces go first, since their pointers live in the block that is freed next.
	for (int i = 0; i < 6; ++i)
		ZelImage_release(faces(cubemap)[i]);
	free(cubemap);
}

extern "C" ZelImage ZelCubemap_getFront(ZelCubemap cubemap)
{
	return cubemap ? cubemap->front : nullptr;
}

extern "C" ZelImage ZelCubemap_getLeft(ZelCubemap cubemap)
{
	return cubemap ? cubemap->left : nullptr;
}

extern "C" ZelImage ZelCubemap_getRight(ZelCubemap cubemap)
{
	return cubemap ? cubemap->right : nullptr;
}

extern "C" ZelImage ZelCubemap_getBack(ZelCubemap cubemap)
{
	return cubemap ? cubemap->back : nullptr;
}

extern "C" ZelImage ZelCubemap_getTop(ZelCubemap cubemap)
{
	return cubemap ? cubemap->top : nullptr;
}

extern "C" ZelImage ZelCubemap_getBottom(ZelCubemap cubemap)
{
	return cubemap ? cubemap->bottom : nullptr;
}

extern "C" ZelCubemap ZelCubemap_makeFromJson(json_object *js)
{
	// Slots start as NULL, so an absent key leaves its face NULL. A NULL js therefore gives a
	// cubemap with six NULL faces, not a NULL cubemap.
	ZelImage read[6] = {};
	for (int i = 0; i < 6; ++i)
	{
		json_object *face = nullptr;
		if (js && json_object_object_get_ex(js, faceKeys[i], &face))
			read[i] = ZelImage_makeFromJson(face);
	}
	return ZelCubemap_makeFromImages(read[0], read[1], read[2], read[3], read[4], read[5]);
}

extern "C" json_object *ZelCubemap_getJson(ZelCubemap cubemap)
{
	if (!cubemap)
		return nullptr;
	json_object *js = json_object_new_object();
	for (int i = 0; i < 6; ++i)
		json_object_object_add(js, faceKeys[i], ZelImage_getJson(faces(cubemap)[i]));
	return js;
}

ZEL_TYPE_STRING_FORMS(ZelCubemap, ZelCubemap)

extern "C" char *ZelCubemap_getSummary(ZelCubemap cubemap)
{
	if (!cubemap)
		return ZelType_copySummary("No cubemap");
	// Width and height side by side: face i fills i * 2 and i * 2 + 1, so back (i = 3) lands in
	// size[6] and size[7], the fourth row of the table. A NULL face shows as 0×0.
	unsigned long size[12];
	for (int i = 0; i < 6; ++i)
	{
		ZelImage face = faces(cubemap)[i];
		size[i * 2] = face ? face->pixelsWide : 0;
		size[i * 2 + 1] = face ? face->pixelsHigh : 0;
	}
	return ZelText_format("<table><tr><th>Front</th><td>%lu×%lu</td></tr><tr><th>Left</th><td>%lu×%lu</td></tr>"
	                      "<tr><th>Right</th><td>%lu×%lu</td></tr><tr><th>Back</th><td>%lu×%lu</td></tr>"
	                      "<tr><th>Top</th><td>%lu×%lu</td></tr><tr><th>Bottom</th><td>%lu×%lu</td></tr>",
	                      size[0], size[1], size[2], size[3], size[4], size[5], size[6], size[7], size[8], size[9],
	                      size[10], size[11]);
}

extern "C" void ZelCubemap_retain(ZelCubemap cubemap)
{
	ZelRetain(cubemap);
}

extern "C" void ZelCubemap_release(ZelCubemap cubemap)
{
	ZelRelease(cubemap);
}

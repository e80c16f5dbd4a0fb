// Six images, the faces of a cube, as one value. Each face may be NULL; a
// cubemap holds one reference on each face it has.
#pragma once

#include "ZelImage.h"

#include <json-c/json.h>

struct _ZelCubemap
{
	ZelImage front;
	ZelImage left;
	ZelImage right;
	ZelImage back;
	ZelImage top;
	ZelImage bottom;
};
typedef struct _ZelCubemap *ZelCubemap;

extern "C"
{
	// A new cubemap holding the six (each retained), itself unowned.
	ZelCubemap ZelCubemap_makeFromImages(ZelImage front, ZelImage left, ZelImage right, ZelImage back, ZelImage top,
	                                     ZelImage bottom);
	// The faces, borrowed; NULL for a NULL cubemap.
	ZelImage ZelCubemap_getFront(ZelCubemap cubemap);
	ZelImage ZelCubemap_getLeft(ZelCubemap cubemap);
	ZelImage ZelCubemap_getRight(ZelCubemap cubemap);
	ZelImage ZelCubemap_getBack(ZelCubemap cubemap);
	ZelImage ZelCubemap_getTop(ZelCubemap cubemap);
	ZelImage ZelCubemap_getBottom(ZelCubemap cubemap);

	ZelCubemap ZelCubemap_makeFromJson(json_object *js);
	// JSON null for a NULL cubemap.
	json_object *ZelCubemap_getJson(ZelCubemap cubemap);
	ZelCubemap ZelCubemap_makeFromString(const char *text);
	char *ZelCubemap_getString(ZelCubemap cubemap);
	// "No cubemap" for a NULL cubemap.
	char *ZelCubemap_getSummary(ZelCubemap cubemap);
	void ZelCubemap_retain(ZelCubemap cubemap);
	void ZelCubemap_release(ZelCubemap cubemap);
	void ZelCubemap_free(ZelCubemap cubemap);

	extern const char ZelCubemap__moduleDetails[];
}

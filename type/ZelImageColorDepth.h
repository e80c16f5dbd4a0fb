// Bits per channel of an image's texture, and the mappings between colour
// depths and GL internal formats.
#pragma once

#include "ZelGlContext.h"

#include <json-c/json.h>

#include "ZelList.h"

typedef enum
{
	ZelImageColorDepth_8,
	ZelImageColorDepth_16,
	ZelImageColorDepth_32,
} ZelImageColorDepth;

ZEL_LIST_HANDLE(ZelImageColorDepth)
struct _ZelImage;

extern "C"
{
	ZelImageColorDepth ZelImageColorDepth_makeFromJson(json_object *js);
	json_object *ZelImageColorDepth_getJson(ZelImageColorDepth value);
	char *ZelImageColorDepth_getSummary(ZelImageColorDepth value);
	ZelImageColorDepth ZelImageColorDepth_makeFromString(const char *text);
	char *ZelImageColorDepth_getString(ZelImageColorDepth value);
	ZelList_ZelImageColorDepth ZelImageColorDepth_getAllowedValues(void);
	void ZelImageColorDepth_retain(ZelImageColorDepth value);
	void ZelImageColorDepth_release(ZelImageColorDepth value);

	// The internal format of a texture holding `baseFormat` pixels at that depth.
	GLuint ZelImageColorDepth_getGlInternalFormat(GLuint baseFormat, ZelImageColorDepth colorDepth);
	// The colour depth of an image, from its internal format; 8 bits for NULL.
	ZelImageColorDepth ZelImage_getColorDepth(struct _ZelImage *image);

	extern const char ZelImageColorDepth__moduleDetails[];
}

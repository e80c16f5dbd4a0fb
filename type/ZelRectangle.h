// ZelRectangle: an axis-aligned box given by its centre and its size. A plain
// value; sizes are not normalised (a negative or zero size stays as it is).
#pragma once

#include "ZelPoint2d.h"

#include <json-c/json.h>
#include <stdbool.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct ZelRectangle
	{
		ZelPoint2d center;
		ZelPoint2d size;
	} ZelRectangle;

	static inline ZelRectangle ZelRectangle_make(float centerX, float centerY, float width, float height)
	{
		ZelRectangle r = {{centerX, centerY}, {width, height}};
		return r;
	}

	ZelRectangle ZelRectangle_makeFromJson(json_object *js);
	json_object *ZelRectangle_getJson(ZelRectangle value);
	char *ZelRectangle_getSummary(ZelRectangle value);
	ZelRectangle ZelRectangle_makeFromString(const char *text);
	char *ZelRectangle_getString(ZelRectangle value);
	void ZelRectangle_retain(ZelRectangle value);
	void ZelRectangle_release(ZelRectangle value);
	bool ZelRectangle_areEqual(ZelRectangle a, ZelRectangle b);
	bool ZelRectangle_isLessThan(ZelRectangle a, ZelRectangle b);
	extern const char ZelRectangle__moduleDetails[];

	// Edges count as inside; a coordinate that is not a number is outside.
	bool ZelRectangle_isPointInside(ZelRectangle rectangle, ZelPoint2d point);
	// The overlap, or the zero rectangle when the boxes overlap by less than
	// 0.00001 on either axis.
	ZelRectangle ZelRectangle_intersection(ZelRectangle a, ZelRectangle b);
	// The bounding box of both (a zero rectangle contributes the origin).
	ZelRectangle ZelRectangle_union(ZelRectangle a, ZelRectangle b);

#ifdef __cplusplus
}
#endif

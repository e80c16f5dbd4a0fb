// 2D transform: translation, rotation (radians, counter-clockwise) and scale.
// A point is scaled, then turned, then translated.
#pragma once

#include "ZelPoint2d.h"
#include "ZelPoint3d.h"

#include <json-c/json.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct ZelTransform2d
	{
		ZelPoint2d translation;
		double rotation;
		ZelPoint2d scale;
	} ZelTransform2d;

	extern const char ZelTransform2d__moduleDetails[];

	ZelTransform2d ZelTransform2d_makeIdentity(void);
	ZelTransform2d ZelTransform2d_make(ZelPoint2d translation, double rotation, ZelPoint2d scale);
	ZelPoint2d ZelTransform2d_transform_ZelPoint2d(ZelTransform2d transform, ZelPoint2d point);
	ZelPoint3d ZelTransform2d_transform_ZelPoint3d(ZelTransform2d transform, ZelPoint3d point);

	ZelTransform2d ZelTransform2d_makeFromJson(json_object *js);
	json_object *ZelTransform2d_getJson(ZelTransform2d value);
	char *ZelTransform2d_getSummary(ZelTransform2d value);
	ZelTransform2d ZelTransform2d_makeFromString(const char *text);
	char *ZelTransform2d_getString(ZelTransform2d value);
	void ZelTransform2d_retain(ZelTransform2d value);
	void ZelTransform2d_release(ZelTransform2d value);

#ifdef __cplusplus
}
#endif

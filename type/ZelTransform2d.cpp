#include "ZelTransform2d.h"
#include "ZelTransform.h"

#include "ZelText.h"
#include "ZelTypeCommon.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

ZEL_MODULE_DETAILS(ZelTransform2d, "{"
                                   "\"title\":\"2D Transform\","
                                   "\"description\":\"A 2D transformation (scale, rotation, translation).\","
                                   "\"keywords\":[],"
                                   "\"version\":\"1.0.0\","
                                   "\"dependencies\":[\"ZelPoint2d\",\"ZelReal\",\"ZelText\",\"ZelTransform\"]"
                                   "}")

ZelTransform2d ZelTransform2d_makeIdentity(void)
{
	return ZelTransform2d_make(ZelPoint2d_make(0, 0), 0, ZelPoint2d_make(1, 1));
}

ZelTransform2d ZelTransform2d_make(ZelPoint2d translation, double rotation, ZelPoint2d scale)
{
	ZelTransform2d t;
	t.translation = translation;
	t.rotation = rotation;
	t.scale = scale;
	return t;
}

ZelPoint2d ZelTransform2d_transform_ZelPoint2d(ZelTransform2d transform, ZelPoint2d point)
{
	return ZelTransform_transform_ZelPoint2d(ZelTransform_makeFrom2d(transform), point);
}

ZelPoint3d ZelTransform2d_transform_ZelPoint3d(ZelTransform2d transform, ZelPoint3d point)
{
	return ZelTransform_transform_ZelPoint3d(ZelTransform_makeFrom2d(transform), point);
}

namespace
{

const float tolerance = 0.00001f;

bool isIdentity(const ZelTransform2d &t)
{
	return fabsf(t.translation.x) < tolerance && fabsf(t.translation.y) < tolerance &&
	       fabs((double)t.scale.x - 1.) < tolerance && fabs((double)t.scale.y - 1.) < tolerance &&
	       fabs(t.rotation) < tolerance;
}

ZelPoint2d readPoint(json_object *array, ZelPoint2d absent)
{
	if (!array)
		return absent;
	float v[2] = {0, 0};
	if (json_object_is_type(array, json_type_array))
		for (size_t i = 0; i < 2 && i < json_object_array_length(array); ++i)
			v[i] = json_object_get_double(json_object_array_get_idx(array, i));
	return ZelPoint2d_make(v[0], v[1]);
}

json_object *writePoint(ZelPoint2d p)
{
	json_object *a = json_object_new_array();
	json_object_array_add(a, json_object_new_double(p.x));
	json_object_array_add(a, json_object_new_double(p.y));
	return a;
}

} // namespace

ZelTransform2d ZelTransform2d_makeFromJson(json_object *js)
{
	ZelTransform2d t = ZelTransform2d_makeIdentity();
	if (!js || !json_object_is_type(js, json_type_object))
		return t;
	json_object *o = nullptr;
	if (json_object_object_get_ex(js, "rotation", &o))
		t.rotation = json_object_get_double(o);
	if (json_object_object_get_ex(js, "translation", &o))
		t.translation = readPoint(o, t.translation);
	if (json_object_object_get_ex(js, "scale", &o))
		t.scale = readPoint(o, t.scale);
	return t;
}

json_object *ZelTransform2d_getJson(ZelTransform2d t)
{
	if (isIdentity(t))
		return json_object_new_string("identity");
	json_object *js = json_object_new_object();
	json_object_object_add(js, "translation", writePoint(t.translation));
	json_object_object_add(js, "rotation", json_object_new_double(t.rotation));
	json_object_object_add(js, "scale", writePoint(t.scale));
	return js;
}

char *ZelTransform2d_getSummary(ZelTransform2d t)
{
	if (isIdentity(t))
		return strdup("identity transform (no change)");
	return ZelText_format("<div>translation (%g, %g)</div><div>rotation %g°</div><div>scale (%g, %g)</div>",
	                      (double)t.translation.x, (double)t.translation.y, t.rotation * 180. / M_PI, (double)t.scale.x,
	                      (double)t.scale.y);
}

ZEL_TYPE_STRING_FORMS(ZelTransform2d, ZelTransform2d)

ZEL_TYPE_PLAIN_RETAIN(ZelTransform2d, ZelTransform2d)

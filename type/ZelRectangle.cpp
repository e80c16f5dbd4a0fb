#include "ZelRectangle.h"

#include "ZelText.h"
#include "ZelTypeCommon.h"

#include <algorithm>
#include <cmath>

ZEL_MODULE_DETAILS(ZelRectangle, "{"
                                 "\"title\":\"Rectangle\","
                                 "\"description\":\"A 2-dimensional axis-aligned box.\","
                                 "\"keywords\":[\"coordinate\",\"point\",\"size\",\"box\",\"square\"],"
                                 "\"version\":\"1.0.0\","
                                 "\"dependencies\":[\"ZelPoint2d\",\"ZelReal\",\"ZelText\"]"
                                 "}")

extern "C"
{

	ZelRectangle ZelRectangle_makeFromJson(json_object *js)
	{
		ZelRectangle r = ZelRectangle_make(0, 0, 0, 0);
		if (!js || !json_object_is_type(js, json_type_object))
			return r;
		json_object *o = nullptr;
		if (json_object_object_get_ex(js, "center", &o))
			r.center = ZelPoint2d_makeFromJson(o);
		if (json_object_object_get_ex(js, "size", &o))
			r.size = ZelPoint2d_makeFromJson(o);
		return r;
	}

	json_object *ZelRectangle_getJson(ZelRectangle value)
	{
		json_object *js = json_object_new_object();
		json_object_object_add(js, "center", ZelPoint2d_getJson(value.center));
		json_object_object_add(js, "size", ZelPoint2d_getJson(value.size));
		return js;
	}

	char *ZelRectangle_getSummary(ZelRectangle value)
	{
		return ZelText_format("%g\u00d7%g @ %g,%g", (double)value.size.x, (double)value.size.y, (double)value.center.x,
		                      (double)value.center.y);
	}

	ZEL_TYPE_STRING_FORMS(ZelRectangle, ZelRectangle)
	ZEL_TYPE_PLAIN_RETAIN(ZelRectangle, ZelRectangle)

	bool ZelRectangle_areEqual(ZelRectangle a, ZelRectangle b)
	{
		return ZelPoint2d_areEqual(a.center, b.center) && ZelPoint2d_areEqual(a.size, b.size);
	}

	bool ZelRectangle_isLessThan(ZelRectangle a, ZelRectangle b)
	{
		return ZelType_isLessThanByKeys(ZelType_orderKey(ZelPoint2d_isLessThan, a.center, b.center),
		                                ZelType_orderKey(ZelPoint2d_isLessThan, a.size, b.size));
	}

	bool ZelRectangle_isPointInside(ZelRectangle r, ZelPoint2d p)
	{
		float halfWidth = 0.5f * r.size.x, halfHeight = 0.5f * r.size.y;
		return r.center.x - halfWidth <= p.x && p.x <= r.center.x + halfWidth && r.center.y - halfHeight <= p.y &&
		       p.y <= r.center.y + halfHeight;
	}

	ZelRectangle ZelRectangle_intersection(ZelRectangle a, ZelRectangle b)
	{
		const float epsilon = 0.00001f;
		float aLowX = (double)a.center.x - (double)a.size.x * 0.5, aHighX = (double)a.center.x + (double)a.size.x * 0.5;
		float bLowX = (double)b.center.x - (double)b.size.x * 0.5, bHighX = (double)b.center.x + (double)b.size.x * 0.5;
		if (bLowX + epsilon > aHighX || aLowX + epsilon > bHighX)
			return ZelRectangle_make(0, 0, 0, 0);
		float aLowY = (double)a.center.y - (double)a.size.y * 0.5, aHighY = (double)a.center.y + (double)a.size.y * 0.5;
		float bLowY = (double)b.center.y - (double)b.size.y * 0.5, bHighY = (double)b.center.y + (double)b.size.y * 0.5;
		if (bLowY + epsilon > aHighY || aLowY + epsilon > bHighY)
			return ZelRectangle_make(0, 0, 0, 0);
		float lowX = std::max(aLowX, bLowX), highX = std::min(aHighX, bHighX);
		float lowY = std::max(aLowY, bLowY), highY = std::min(aHighY, bHighY);
		return ZelRectangle_make((lowX + highX) * 0.5f, (lowY + highY) * 0.5f, highX - lowX, highY - lowY);
	}

	ZelRectangle ZelRectangle_union(ZelRectangle a, ZelRectangle b)
	{
		double lowX =
		    std::min((double)a.center.x - (double)a.size.x * 0.5, (double)b.center.x - (double)b.size.x * 0.5);
		double highX =
		    std::max((double)a.center.x + (double)a.size.x * 0.5, (double)b.center.x + (double)b.size.x * 0.5);
		double lowY =
		    std::min((double)a.center.y - (double)a.size.y * 0.5, (double)b.center.y - (double)b.size.y * 0.5);
		double highY =
		    std::max((double)a.center.y + (double)a.size.y * 0.5, (double)b.center.y + (double)b.size.y * 0.5);
		return ZelRectangle_make((lowX + highX) * 0.5, (lowY + highY) * 0.5, highX - lowX, highY - lowY);
	}

} // extern "C"

// ZelColor: red, green, blue and alpha as straight (not premultiplied) floats,
// nominally 0 to 1 and never clamped. A plain value. Every reading starts
// from opaque black (0, 0, 0, 1).
#pragma once

#include "ZelText.h"
#include "ZelList.h"

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct ZelColor
	{
		float r, g, b, a;
	} ZelColor;

	static inline ZelColor ZelColor_makeWithRGBA(float r, float g, float b, float a)
	{
		ZelColor c = {r, g, b, a};
		return c;
	}

#ifdef __cplusplus
}
#endif

ZEL_LIST_HANDLE(ZelColor)

#ifdef __cplusplus
extern "C"
{
#endif

	// Reads arrays [r, g, b, a], "#rgb", "#rgba", "#rrggbb", "#rrggbbaa",
	// "r, g, b, a" texts and {"r", "g", "b", "a"} objects.
	ZelColor ZelColor_makeFromJson(json_object *js);
	json_object *ZelColor_getJson(ZelColor value);
	// An HTML table with a swatch; the caller frees it.
	char *ZelColor_getSummary(ZelColor value);
	// One line with a swatch; the caller frees it.
	char *ZelColor_getShortSummary(ZelColor value);
	// "#rrggbb" or "#rrggbbaa", lower case: a new, unowned text.
	ZelText ZelColor_getHex(ZelColor value, bool includeAlpha);
	ZelColor ZelColor_makeFromString(const char *text);
	char *ZelColor_getString(ZelColor value);
	void ZelColor_retain(ZelColor value);
	void ZelColor_release(ZelColor value);
	bool ZelColor_areEqual(ZelColor a, ZelColor b);
	bool ZelColor_areEqualWithinTolerance(ZelColor a, ZelColor b, float tolerance);
	bool ZelColor_isLessThan(ZelColor a, ZelColor b);
	extern const char ZelColor__moduleDetails[];

	ZelColor ZelColor_makeWithHSLA(double hue, double saturation, double lightness, double alpha);
	void ZelColor_getHSLA(ZelColor color, double *hue, double *saturation, double *lightness, double *alpha);
	double ZelColor_getLightness(ZelColor color);
	// The alpha-weighted mean; transparent black for an empty list.
	ZelColor ZelColor_average(ZelList_ZelColor colors);
	bool ZelColor_areAllOpaque(ZelList_ZelColor colors);
	// A measure of the colour premultiplied by its alpha: 0 luma (Rec. 601),
	// 1 luminance (Rec. 709, gamma 2.2), 2 lightness, 3 mean, 4 largest,
	// 5 smallest, 6 red, 7 green, 8 blue; any other value gives the alpha.
	double ZelColor_brightness(ZelColor color, int64_t measure);

#ifdef __cplusplus
}
#endif

/*
 * Converts colours between float components and JSON, hex text, HTML summaries and HSL, and works
 * out averages and brightness. Reading starts from opaque black and overwrites only the components
 * found, whichever JSON form arrives; writing always gives an object with four members. The
 * helpers at the top serve both directions: eightBit feeds the hex and summary text, fromHexCode
 * the reader, and channel the HSL conversion.
 */
#include "ZelColor.h"

#include "ZelInteger.h"
#include "ZelList_ZelColor.h"
#include "ZelReal.h"
#include "ZelTypeCommon.h"

#include "ZelHeap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

ZEL_MODULE_DETAILS(ZelColor, "{"
                             "\"title\":\"Color\","
                             "\"description\":\"A color, with component values specifying red, green, blue, and alpha "
                             "(opacity).\","
                             "\"keywords\":[\"rgba\"],"
                             "\"version\":\"1.0.0\","
                             "\"dependencies\":[\"ZelList_ZelColor\",\"ZelReal\",\"ZelText\"]"
                             "}")

namespace
{

int eightBit(float component)
{
	// Truncates instead of rounding, so 0.5 gives 127 and only 1 or more gives 255. NaN fails both
	// tests and gives 0.
	if (component >= 1)
		return 255;
	if (component > 0)
		return (int)(component * 255.0);
	return 0;
}

float hexDigit(const char *s, size_t i)
{
	return (float)ZelInteger_makeFromHexByte(s[i]);
}

ZelColor fromHexCode(const char *s)
{
	ZelColor c = ZelColor_makeWithRGBA(0, 0, 0, 1);
	// The length includes the '#': 4 and 5 are one digit per component, 7 and 9 are two, without
	// and with alpha. Other lengths stay opaque black.
	switch (strlen(s))
	{
	case 4:
	case 5:
	{
		float *components[] = {&c.r, &c.g, &c.b, &c.a};
		// Stops at the end of the text, so alpha keeps its 1 when no digit is given. Dividing by
		// 15 makes a single digit equal to that digit doubled: 8 / 15 is 0x88 / 255.
		for (size_t i = 0; i + 1 < strlen(s); ++i)
			*components[i] = hexDigit(s, i + 1) / 15.0f;
		break;
	}
	case 7:
	case 9:
	{
		float *components[] = {&c.r, &c.g, &c.b, &c.a};
		// Digit pairs start at 1, 3, 5 and 7. In "#ff8000" green is (16 * 8 + 0) / 255, about
		// 0.502.
		for (size_t i = 0; 2 * i + 1 < strlen(s); ++i)
			*components[i] = (16 * hexDigit(s, 2 * i + 1) + hexDigit(s, 2 * i + 2)) / 255.0f;
		break;
	}
	default:
		break;
	}
	return c;
}

float premultipliedMax(float r, float g, float b)
{
	return std::max(std::max(r, g), b);
}

float premultipliedMin(float r, float g, float b)
{
	return std::min(std::min(r, g), b);
}

float channel(float p, float q, float t)
{
	const float oneSixth = 1.0f / 6.0f, twoThirds = 2.0f / 3.0f;
	// t is a position on the colour circle, wrapped by one turn at most, so it must lie between -1
	// and 2. The value climbs from p to q over the first sixth, holds q until one half, and is
	// back at p by two thirds.
	if (t < 0)
		t += 1;
	if (t > 1)
		t -= 1;
	if (t < oneSixth)
		return p + (q - p) * 6 * t;
	if (t < 0.5f)
		return q;
	if (t < twoThirds)
		return p + (q - p) * (twoThirds - t) * 6;
	return p;
}

float clamp01(float v)
{
	// NaN is tested by itself because it would pass both comparisons and be returned.
	if (std::isnan(v) || v < 0)
		return 0;
	return v > 1 ? 1 : v;
}

} // namespace

extern "C"
{

	ZelColor ZelColor_makeFromJson(json_object *js)
	{
		ZelColor c = ZelColor_makeWithRGBA(0, 0, 0, 1);
		if (js && json_object_is_type(js, json_type_array))
		{
			float *components[] = {&c.r, &c.g, &c.b, &c.a};
			// Extra elements are ignored and a short array leaves the defaults: [1] gives opaque
			// red.
			size_t count = std::min<size_t>(4, json_object_array_length(js));
			for (size_t i = 0; i < count; ++i)
				*components[i] = (float)json_object_get_double(json_object_array_get_idx(js, i));
			return c;
		}
		if (js && json_object_is_type(js, json_type_string))
		{
			const char *s = json_object_get_string(js);
			if (s[0] == '#')
				return fromHexCode(s);
			// Scanning stops at the first mismatch, so "1, 0.5" sets red and green and leaves blue
			// 0 and alpha 1.
			sscanf(s, "%20g, %20g, %20g, %20g", &c.r, &c.g, &c.b, &c.a);
			return c;
		}
		if (!js || !json_object_is_type(js, json_type_object))
			return c;
		const char *keys[] = {"r", "g", "b", "a"};
		float *components[] = {&c.r, &c.g, &c.b, &c.a};
		for (int i = 0; i < 4; ++i)
		{
			json_object *o = nullptr;
			if (json_object_object_get_ex(js, keys[i], &o))
				*components[i] = (float)ZelReal_makeFromJson(o);
		}
		return c;
	}

	json_object *ZelColor_getJson(ZelColor value)
	{
		json_object *js = json_object_new_object();
		json_object_object_add(js, "r", ZelReal_getJson(value.r));
		json_object_object_add(js, "g", ZelReal_getJson(value.g));
		json_object_object_add(js, "b", ZelReal_getJson(value.b));
		json_object_object_add(js, "a", ZelReal_getJson(value.a));
		return js;
	}

	ZelText ZelColor_getHex(ZelColor value, bool includeAlpha)
	{
		// The longest result, nine characters and a terminator, fits because eightBit never
		// exceeds two hex digits.
		char buffer[16];
		if (includeAlpha)
			snprintf(buffer, sizeof buffer, "#%02x%02x%02x%02x", eightBit(value.r), eightBit(value.g),
			         eightBit(value.b), eightBit(value.a));
		else
			snprintf(buffer, sizeof buffer, "#%02x%02x%02x", eightBit(value.r), eightBit(value.g), eightBit(value.b));
		return ZelText_make(buffer);
	}

	char *ZelColor_getSummary(ZelColor value)
	{
		ZelText hex = ZelColor_getHex(value, false);
		// Held across the formatting, which uses the text twice, and let go afterwards.
		ZelRetain(hex);
		char *summary = ZelText_format(
		    "<style> th,td { text-align: right; } td { font-weight: normal; } .left { text-align: left; } </style> "
		    "<table cellspacing=6> <tr> <td class='left'><span "
		    "style='background-color:%s;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span></td> <th>Red</th> <th>Green</th> "
		    "<th>Blue</th> <th>Alpha</th> </tr> <tr> <th>Normalized:</th> <td>%4.03f</td> <td>%4.03f</td> "
		    "<td>%4.03f</td> <td>%4.03f</td> </tr> <tr> <th>8-bit:</th> <td>%d</td> <td>%d</td> <td>%d</td> "
		    "<td>%d</td> </tr> <tr> <th>Hex:</th> <td class='left' colspan=4>&nbsp;%s</td> </tr> </table>",
		    hex, (double)value.r, (double)value.g, (double)value.b, (double)value.a, eightBit(value.r),
		    eightBit(value.g), eightBit(value.b), eightBit(value.a), hex);
		ZelRelease(hex);
		return summary;
	}

	char *ZelColor_getShortSummary(ZelColor value)
	{
		return ZelText_format("<span style='background-color:#%02x%02x%02x;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> "
		                      "%4.02f, %4.02f, %4.02f, %4.02f",
		                      eightBit(value.r), eightBit(value.g), eightBit(value.b), (double)value.r, (double)value.g,
		                      (double)value.b, (double)value.a);
	}

	ZEL_TYPE_STRING_FORMS(ZelColor, ZelColor)
	ZEL_TYPE_PLAIN_RETAIN(ZelColor, ZelColor)

	bool ZelColor_areEqual(ZelColor a, ZelColor b)
	{
		return ZelReal_areEqual(a.r, b.r) && ZelReal_areEqual(a.g, b.g) && ZelReal_areEqual(a.b, b.b) &&
		       ZelReal_areEqual(a.a, b.a);
	}

	bool ZelColor_areEqualWithinTolerance(ZelColor a, ZelColor b, float tolerance)
	{
		// The tolerance is inclusive and applies to the components separately; a NaN component
		// makes the result false.
		return fabsf(a.r - b.r) <= tolerance && fabsf(a.g - b.g) <= tolerance && fabsf(a.b - b.b) <= tolerance &&
		       fabsf(a.a - b.a) <= tolerance;
	}

	bool ZelColor_isLessThan(ZelColor a, ZelColor b)
	{
		// Ordered by red, then green, blue and alpha; a later component matters only when the
		// earlier ones tie.
		const float x[] = {a.r, a.g, a.b, a.a}, y[] = {b.r, b.g, b.b, b.a};
		for (int i = 0; i < 4; ++i)
		{
			if (x[i] < y[i])
				return true;
			if (x[i] > y[i])
				return false;
		}
		return false;
	}

	ZelColor ZelColor_makeWithHSLA(double hue, double saturation, double lightness, double alpha)
	{
		// Without saturation the hue has no effect, so the result is a grey.
		if (saturation < 0.00001)
			return ZelColor_makeWithRGBA(lightness, lightness, lightness, alpha);
		double h = fmod(hue, 1.0);
		float l = clamp01(lightness), s = clamp01(saturation);
		// q and p are the highest and lowest channel values and average to l. Saturation 1 and
		// lightness 0.5 give q = 1 and p = 0, so hue 0 becomes pure red: its channel is read a
		// third of a turn on, where the curve holds q.
		float q = lightness < 0.5 ? (s + 1) * l : s + l - l * s;
		float p = l + l - q;
		const float oneThird = 1.0f / 3.0f;
		return ZelColor_makeWithRGBA(channel(p, q, (float)(h + oneThird)), channel(p, q, (float)h),
		                             channel(p, q, (float)(h - oneThird)), alpha);
	}

	void ZelColor_getHSLA(ZelColor c, double *hue, double *saturation, double *lightness, double *alpha)
	{
		*alpha = c.a;
		float max = std::max(std::max((double)c.r, (double)c.g), (double)c.b);
		float min = std::min(std::min((double)c.r, (double)c.g), (double)c.b);
		float l = 0.5f * (max + min);
		*lightness = l;
		// A grey has no hue, and the divisions by d below would be by zero.
		if (max == min)
		{
			*saturation = 0;
			*hue = 0;
			return;
		}
		float d = max - min;
		*saturation = l > 0.5f ? d / (2 - max - min) : d / (max + min);
		double h;
		// h counts sixths of a turn from the largest channel. Adding 6 keeps it positive when blue
		// exceeds green: (1, 0, 0.5) gives -0.5 + 6 = 5.5, a hue of about 0.917.
		if (max == c.r)
			h = ((double)c.g - c.b) / d + (c.g < c.b ? 6 : 0);
		else if (max == c.g)
			h = ((double)c.b - c.r) / d + 2;
		else
			h = ((double)c.r - c.g) / d + 4;
		*hue = h / 6;
	}

	double ZelColor_getLightness(ZelColor c)
	{
		// Alpha plays no part here, unlike in measure 2 of ZelColor_brightness.
		float sum = premultipliedMax(c.r, c.g, c.b) + premultipliedMin(c.r, c.g, c.b);
		return sum * 0.5;
	}

	ZelColor ZelColor_average(ZelList_ZelColor colors)
	{
		uint64_t count = ZelListGetCount_ZelColor(colors);
		float r = 0, g = 0, b = 0, a = 0;
		// List positions start at 1. Weighting by alpha keeps transparent colours from tinting the
		// result: opaque red with fully transparent blue averages to red at alpha 0.5.
		for (uint64_t i = 1; i <= count; ++i)
		{
			ZelColor c = ZelListGetValue_ZelColor(colors, i);
			r += c.r * c.a;
			g += c.g * c.a;
			b += c.b * c.a;
			a += c.a;
		}
		// Covers an empty list as well as fully transparent colours, and avoids dividing by zero.
		if ((double)a < 0.00001)
			return ZelColor_makeWithRGBA(0, 0, 0, 0);
		return ZelColor_makeWithRGBA(r / a, g / a, b / a, a / (float)count);
	}

	bool ZelColor_areAllOpaque(ZelList_ZelColor colors)
	{
		uint64_t count = ZelListGetCount_ZelColor(colors);
		if (count == 0)
			return false;
		// The negated test counts a NaN alpha as not opaque.
		for (uint64_t i = 1; i <= count; ++i)
			if (!(ZelListGetValue_ZelColor(colors, i).a >= 1))
				return false;
		return true;
	}

	double ZelColor_brightness(ZelColor c, int64_t measure)
	{
		// Measures 0 to 8 work on components scaled by alpha, so a half-transparent white has a
		// brightness of about 0.5.
		float r = c.r * c.a, g = c.g * c.a, b = c.b * c.a;
		switch (measure)
		{
		case 0:
			return 0.299 * r + 0.587 * g + 0.114 * b;
		case 1:
			// The weights add up to 1 and the final power undoes the 2.2, so an opaque grey of 0.5
			// comes back as 0.5.
			return pow(0.7152 * pow(g, 2.2) + 0.2126 * pow(r, 2.2) + 0.0722 * pow(b, 2.2), 0.45454545454545453);
		case 2:
		{
			float sum = premultipliedMax(r, g, b) + premultipliedMin(r, g, b);
			return sum * 0.5;
		}
		case 3:
		{
			float sum = r + g + b;
			return sum / 3.0;
		}
		case 4:
			return premultipliedMax(r, g, b);
		case 5:
			return premultipliedMin(r, g, b);
		case 6:
			return r;
		case 7:
			return g;
		case 8:
			return b;
		// Any other measure gives the plain alpha.
		default:
			return c.a;
		}
	}

} // extern "C"

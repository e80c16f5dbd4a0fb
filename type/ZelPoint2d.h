// ZelPoint2d: a vector of 2 floats (x, y), passed by value. A plain value.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelList.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct
{
	float x, y;
} __attribute__((aligned(8))) ZelPoint2d;

static inline ZelPoint2d ZelPoint2d_make(float x, float y)
{
	ZelPoint2d p = {x, y};
	return p;
}

// Both components multiplied by the factor in single precision.
static inline ZelPoint2d ZelPoint2d_multiply(ZelPoint2d point, float factor)
{
	ZelPoint2d p = {point.x * factor, point.y * factor};
	return p;
}

ZelPoint2d ZelPoint2d_makeFromJson(json_object *js);
json_object *ZelPoint2d_getJson(ZelPoint2d point);
char *ZelPoint2d_getSummary(ZelPoint2d point);
ZelPoint2d ZelPoint2d_makeFromString(const char *text);
char *ZelPoint2d_getString(ZelPoint2d point);
void ZelPoint2d_retain(ZelPoint2d point);
void ZelPoint2d_release(ZelPoint2d point);
bool ZelPoint2d_areEqual(ZelPoint2d a, ZelPoint2d b);
// Lexicographic over the components.
bool ZelPoint2d_isLessThan(ZelPoint2d a, ZelPoint2d b);
// Every component within [minimum, maximum] (inclusive; NaN is not).
bool ZelPoint2d_isWithinRange(ZelPoint2d value, ZelPoint2d minimum, ZelPoint2d maximum);
// Each component from ZelReal_random of the bounds' components.
ZelPoint2d ZelPoint2d_random(ZelPoint2d minimum, ZelPoint2d maximum);
ZelPoint2d ZelPoint2d_randomWithState(unsigned short state[3], ZelPoint2d minimum, ZelPoint2d maximum);
extern const char ZelPoint2d__moduleDetails[];

#ifdef __cplusplus
}
#endif

// ZelPoint4d: a vector of 4 floats (x, y, z, w), passed by value. A plain value.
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
	float x, y, z, w;
} __attribute__((aligned(16))) ZelPoint4d;

ZelPoint4d ZelPoint4d_makeFromJson(json_object *js);
json_object *ZelPoint4d_getJson(ZelPoint4d point);
char *ZelPoint4d_getSummary(ZelPoint4d point);
ZelPoint4d ZelPoint4d_makeFromString(const char *text);
char *ZelPoint4d_getString(ZelPoint4d point);
void ZelPoint4d_retain(ZelPoint4d point);
void ZelPoint4d_release(ZelPoint4d point);
bool ZelPoint4d_areEqual(ZelPoint4d a, ZelPoint4d b);
// Lexicographic over the components.
bool ZelPoint4d_isLessThan(ZelPoint4d a, ZelPoint4d b);
// Every component within [minimum, maximum] (inclusive; NaN is not).
bool ZelPoint4d_isWithinRange(ZelPoint4d value, ZelPoint4d minimum, ZelPoint4d maximum);
// Each component from ZelReal_random of the bounds' components.
ZelPoint4d ZelPoint4d_random(ZelPoint4d minimum, ZelPoint4d maximum);
ZelPoint4d ZelPoint4d_randomWithState(unsigned short state[3], ZelPoint4d minimum, ZelPoint4d maximum);
extern const char ZelPoint4d__moduleDetails[];

#ifdef __cplusplus
}
#endif

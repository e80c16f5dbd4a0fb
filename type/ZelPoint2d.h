// ZelPoint2d: a vector of 2 floats (x, y), passed by value. A plain value.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelList.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		float x, y;
	} __attribute__((aligned(8))) ZelPoint2d;
	ZEL_LIST_HANDLE(ZelPoint2d)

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
	// The least (greatest) point in the order of _isLessThan and its 1-based
	// position in *outIndex; the zero point and index 0 for an empty list.
	ZelPoint2d ZelPoint2d_minList(ZelList_ZelPoint2d list, uint64_t *outIndex);
	ZelPoint2d ZelPoint2d_maxList(ZelList_ZelPoint2d list, uint64_t *outIndex);
	// The componentwise mean; the zero point for an empty list.
	ZelPoint2d ZelPoint2d_average(ZelList_ZelPoint2d list);
	// True when, in every component, the spread of the list is at most the
	// tolerance's component.
	bool ZelPoint2d_areEqualListWithinTolerance(ZelList_ZelPoint2d list, ZelPoint2d tolerance);
	extern const char ZelPoint2d__moduleDetails[];

#ifdef __cplusplus
}
#endif

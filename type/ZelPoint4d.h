// ZelPoint4d: a vector of 4 floats (x, y, z, w), passed by value. A plain value.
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
		float x, y, z, w;
	} __attribute__((aligned(16))) ZelPoint4d;
	ZEL_LIST_HANDLE(ZelPoint4d)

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
	// The least (greatest) point in the order of _isLessThan and its 1-based
	// position in *outIndex; the zero point and index 0 for an empty list.
	ZelPoint4d ZelPoint4d_minList(ZelList_ZelPoint4d list, uint64_t *outIndex);
	ZelPoint4d ZelPoint4d_maxList(ZelList_ZelPoint4d list, uint64_t *outIndex);
	// The componentwise mean; the zero point for an empty list.
	ZelPoint4d ZelPoint4d_average(ZelList_ZelPoint4d list);
	// True when, in every component, the spread of the list is at most the
	// tolerance's component.
	bool ZelPoint4d_areEqualListWithinTolerance(ZelList_ZelPoint4d list, ZelPoint4d tolerance);
	extern const char ZelPoint4d__moduleDetails[];

#ifdef __cplusplus
}
#endif

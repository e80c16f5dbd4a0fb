// ZelReal: a double. A plain value.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelList.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef double ZelReal;
	ZEL_LIST_HANDLE(ZelReal)

	ZelReal ZelReal_makeFromJson(json_object *js);
	// A JSON double for a finite value; the strings "nan", "inf" and "-inf"
	// otherwise.
	json_object *ZelReal_getJson(ZelReal value);
	char *ZelReal_getSummary(ZelReal value);
	ZelReal ZelReal_makeFromString(const char *text);
	char *ZelReal_getString(ZelReal value);
	// Within 0.00001; NaN equals nothing; infinities only themselves.
	bool ZelReal_areEqual(ZelReal a, ZelReal b);
	bool ZelReal_isLessThan(ZelReal a, ZelReal b);
	void ZelReal_retain(ZelReal value);
	void ZelReal_release(ZelReal value);
	extern const char ZelReal__moduleDetails[];

	// The smallest (largest) element; its 1-based position goes to *outIndex
	// (the first of equal ones). An empty list gives 0 at index 0.
	ZelReal ZelReal_minList(ZelList_ZelReal list, uint64_t *outIndex);
	ZelReal ZelReal_maxList(ZelList_ZelReal list, uint64_t *outIndex);
	// The mean of the elements; 0 for an empty list.
	ZelReal ZelReal_average(ZelList_ZelReal list);
	// True when the largest element minus the smallest is at most the tolerance.
	bool ZelReal_areEqualListWithinTolerance(ZelList_ZelReal list, ZelReal tolerance);

	bool ZelReal_isWithinRange(ZelReal value, ZelReal minimum, ZelReal maximum);
	// Wraps into [minimum, maximum): the maximum wraps to the minimum.
	ZelReal ZelReal_wrap(ZelReal value, ZelReal minimum, ZelReal maximum);
	// Uniform between the bounds (either order; both reachable).
	ZelReal ZelReal_random(ZelReal minimum, ZelReal maximum);
	ZelReal ZelReal_randomWithState(unsigned short state[3], ZelReal minimum, ZelReal maximum);

#ifdef __cplusplus
}
#endif

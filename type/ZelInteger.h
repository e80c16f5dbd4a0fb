// ZelInteger: a signed 64-bit integer. A plain value.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelList.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef int64_t ZelInteger;
	ZEL_LIST_HANDLE(ZelInteger)

	ZelInteger ZelInteger_makeFromJson(json_object *js);
	json_object *ZelInteger_getJson(ZelInteger value);
	char *ZelInteger_getSummary(ZelInteger value);
	ZelInteger ZelInteger_makeFromString(const char *text);
	char *ZelInteger_getString(ZelInteger value);
	bool ZelInteger_areEqual(ZelInteger a, ZelInteger b);
	bool ZelInteger_isLessThan(ZelInteger a, ZelInteger b);
	void ZelInteger_retain(ZelInteger value);
	void ZelInteger_release(ZelInteger value);
	extern const char ZelInteger__moduleDetails[];

	// The smallest (largest) element; its 1-based position goes to *outIndex
	// (the first of equal ones). An empty list gives 0 at index 0.
	ZelInteger ZelInteger_minList(ZelList_ZelInteger list, uint64_t *outIndex);
	ZelInteger ZelInteger_maxList(ZelList_ZelInteger list, uint64_t *outIndex);
	// The mean of the elements; 0 for an empty list.
	ZelInteger ZelInteger_average(ZelList_ZelInteger list);
	// True when the largest element minus the smallest is at most the tolerance.
	bool ZelInteger_areEqualListWithinTolerance(ZelList_ZelInteger list, ZelInteger tolerance);

	// minimum <= value <= maximum (empty when minimum > maximum).
	bool ZelInteger_isWithinRange(ZelInteger value, ZelInteger minimum, ZelInteger maximum);
	// Wraps into the inclusive range between the two bounds (either order).
	ZelInteger ZelInteger_wrap(ZelInteger value, ZelInteger minimum, ZelInteger maximum);
	// Uniform over the inclusive range between the two bounds (either order).
	ZelInteger ZelInteger_random(ZelInteger minimum, ZelInteger maximum);
	// The caller's 48-bit generator state (three 16-bit words, as jrand48 uses).
	void ZelInteger_setRandomState(unsigned short state[3], uint64_t seed);
	ZelInteger ZelInteger_randomWithState(unsigned short state[3], ZelInteger minimum, ZelInteger maximum);

	// The value of a hexadecimal digit byte ("0"-"9", "a"-"f", "A"-"F"); every
	// other byte gives 0.
	extern const int8_t ZelInteger_hexToDec[256];
	ZelInteger ZelInteger_makeFromHexByte(char byte);

#ifdef __cplusplus
}
#endif

// ZelPoint3d: a vector of 3 floats (x, y, z), passed by value. A plain value.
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
		float x, y, z;
	} __attribute__((aligned(16))) ZelPoint3d;
	ZEL_LIST_HANDLE(ZelPoint3d)

	static inline ZelPoint3d ZelPoint3d_make(float x, float y, float z)
	{
		ZelPoint3d p = {x, y, z};
		return p;
	}

	// (a.y·b.z − a.z·b.y, a.z·b.x − a.x·b.z, a.x·b.y − a.y·b.x), in single
	// precision.
	static inline ZelPoint3d ZelPoint3d_crossProduct(ZelPoint3d a, ZelPoint3d b)
	{
		return ZelPoint3d_make(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
	}

	// v divided by its length, in single precision; the zero vector gives NaN
	// components.
	static inline ZelPoint3d ZelPoint3d_normalize(ZelPoint3d v)
	{
		float length = __builtin_sqrtf(v.z * v.z + (v.x * v.x + v.y * v.y));
		return ZelPoint3d_make(v.x / length, v.y / length, v.z / length);
	}

	// The Euclidean distance from a to b, computed in single precision (the
	// fourth lane of the value is not read).
	static inline float ZelPoint3d_distance(ZelPoint3d a, ZelPoint3d b)
	{
		float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
		return __builtin_sqrtf(dx * dx + dy * dy + dz * dz);
	}

	ZelPoint3d ZelPoint3d_makeFromJson(json_object *js);
	json_object *ZelPoint3d_getJson(ZelPoint3d point);
	char *ZelPoint3d_getSummary(ZelPoint3d point);
	ZelPoint3d ZelPoint3d_makeFromString(const char *text);
	char *ZelPoint3d_getString(ZelPoint3d point);
	void ZelPoint3d_retain(ZelPoint3d point);
	void ZelPoint3d_release(ZelPoint3d point);
	bool ZelPoint3d_areEqual(ZelPoint3d a, ZelPoint3d b);
	// Lexicographic over the components.
	bool ZelPoint3d_isLessThan(ZelPoint3d a, ZelPoint3d b);
	// Every component within [minimum, maximum] (inclusive; NaN is not).
	bool ZelPoint3d_isWithinRange(ZelPoint3d value, ZelPoint3d minimum, ZelPoint3d maximum);
	// Each component from ZelReal_random of the bounds' components.
	ZelPoint3d ZelPoint3d_random(ZelPoint3d minimum, ZelPoint3d maximum);
	ZelPoint3d ZelPoint3d_randomWithState(unsigned short state[3], ZelPoint3d minimum, ZelPoint3d maximum);
	// The least (greatest) point in the order of _isLessThan and its 1-based
	// position in *outIndex; the zero point and index 0 for an empty list.
	ZelPoint3d ZelPoint3d_minList(ZelList_ZelPoint3d list, uint64_t *outIndex);
	ZelPoint3d ZelPoint3d_maxList(ZelList_ZelPoint3d list, uint64_t *outIndex);
	// The componentwise mean; the zero point for an empty list.
	ZelPoint3d ZelPoint3d_average(ZelList_ZelPoint3d list);
	// True when, in every component, the spread of the list is at most the
	// tolerance's component.
	bool ZelPoint3d_areEqualListWithinTolerance(ZelList_ZelPoint3d list, ZelPoint3d tolerance);
	extern const char ZelPoint3d__moduleDetails[];

#ifdef __cplusplus
}
#endif

// ZelBoolean: a boolean held in an unsigned 64-bit integer (0 false, anything
// else true; the makers give 0 or 1). A plain value.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelList.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef uint64_t ZelBoolean;
	ZEL_LIST_HANDLE(ZelBoolean)

	ZelBoolean ZelBoolean_makeFromJson(json_object *js);
	json_object *ZelBoolean_getJson(ZelBoolean value);
	char *ZelBoolean_getSummary(ZelBoolean value);
	ZelBoolean ZelBoolean_makeFromString(const char *text);
	char *ZelBoolean_getString(ZelBoolean value);
	bool ZelBoolean_areEqual(ZelBoolean a, ZelBoolean b);
	bool ZelBoolean_isLessThan(ZelBoolean a, ZelBoolean b);
	void ZelBoolean_retain(ZelBoolean value);
	void ZelBoolean_release(ZelBoolean value);
	// A new, unowned list of false, true.
	ZelList_ZelBoolean ZelBoolean_getAllowedValues(void);
	extern const char ZelBoolean__moduleDetails[];

#ifdef __cplusplus
}
#endif

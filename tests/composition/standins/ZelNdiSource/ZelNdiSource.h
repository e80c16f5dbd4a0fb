// Stand-in for the NDI source type until the real type lands: the record of
// the real one (name, host, port), its text forms and counting.
#pragma once

#include "ZelInteger.h"
#include "ZelText.h"

#include <json-c/json.h>

typedef struct
{
	ZelText name;       // NULL when not given
	ZelText ipAddress;  // NULL when not given
	ZelInteger port;    // 0 when not given
} ZelNdiSource;

extern "C" {
// {"name": ..., "ipAddress": ..., "port": ...}; missing keys give the empty source.
ZelNdiSource ZelNdiSource_makeFromJson(json_object *json);
json_object *ZelNdiSource_getJson(ZelNdiSource source);
ZelNdiSource ZelNdiSource_makeFromString(const char *text);
char *ZelNdiSource_getString(ZelNdiSource source);
// The name, or "First available public source" for a source without one.
char *ZelNdiSource_getSummary(ZelNdiSource source);
void ZelNdiSource_retain(ZelNdiSource source);
void ZelNdiSource_release(ZelNdiSource source);
}

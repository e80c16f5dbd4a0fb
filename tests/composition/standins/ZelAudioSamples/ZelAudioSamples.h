// Stand-in for the audio samples type until the real type lands: the record
// of the real one, its text forms and counting (the buffer only).
#pragma once

#include "ZelInteger.h"
#include "ZelReal.h"

#include <json-c/json.h>

typedef struct
{
	ZelInteger sampleCount;
	ZelReal *samples;  // heap buffer, NULL when empty
	ZelReal samplesPerSecond;
} ZelAudioSamples;

extern "C" {
// {"samples": [...], "samplesPerSecond": ...}
ZelAudioSamples ZelAudioSamples_makeFromJson(json_object *json);
json_object *ZelAudioSamples_getJson(ZelAudioSamples samples);
ZelAudioSamples ZelAudioSamples_makeFromString(const char *text);
char *ZelAudioSamples_getString(ZelAudioSamples samples);
char *ZelAudioSamples_getSummary(ZelAudioSamples samples);
void ZelAudioSamples_retain(ZelAudioSamples samples);
void ZelAudioSamples_release(ZelAudioSamples samples);
}

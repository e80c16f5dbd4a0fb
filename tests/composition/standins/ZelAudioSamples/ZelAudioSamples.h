// Stand-in for the audio samples type until the real type lands: the record
// of the real one, its text forms and counting (the buffer only).
#pragma once

#include "StandInType.h"
#include "ZelInteger.h"
#include "ZelReal.h"

typedef struct
{
	ZelInteger sampleCount;
	ZelReal *samples;  // heap buffer, NULL when empty
	ZelReal samplesPerSecond;
} ZelAudioSamples;

// JSON {"samples": [...], "samplesPerSecond": ...}
ZEL_STANDIN_TYPE_FUNCTIONS(ZelAudioSamples)

// ZelAudioSamples: one channel of audio: a run of amplitudes and its sample
// rate.
//
// A plain record passed by value; the samples buffer (registered with the
// heap, freed with free) is its one counted part: ZelAudioSamples_retain and
// ZelAudioSamples_release count the buffer only. An empty value has no buffer.
#pragma once

#include "ZelInteger.h"
#include "ZelList.h"
#include "ZelReal.h"

#include <json-c/json.h>
#include <stdbool.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct ZelAudioSamples
	{
		ZelInteger sampleCount;
		ZelReal *samples; // sampleCount amplitudes; NULL when empty
		ZelReal samplesPerSecond;
	} ZelAudioSamples;

	ZEL_LIST_HANDLE(ZelAudioSamples)

	// Samples per buffer (512) and the sample rate in Hz (48000) that audio is
	// sent with.
	extern const ZelInteger ZelAudioSamples_bufferSize;
	extern const ZelReal ZelAudioSamples_sampleRate;

	extern const char ZelAudioSamples__moduleDetails[];

	// A value of `count` samples in a new, unowned buffer whose contents the
	// caller fills; rate 0. A count of 0 or less, or one that cannot be
	// allocated, gives the empty value.
	ZelAudioSamples ZelAudioSamples_alloc(ZelInteger count);
	// {"samples": [reals], "samplesPerSecond": real}; a missing or empty array
	// gives no samples.
	ZelAudioSamples ZelAudioSamples_makeFromJson(json_object *js);
	json_object *ZelAudioSamples_getJson(ZelAudioSamples samples);
	ZelAudioSamples ZelAudioSamples_makeFromString(const char *text);
	char *ZelAudioSamples_getString(ZelAudioSamples samples);
	// "N samples @ R kHz"; the caller frees it.
	char *ZelAudioSamples_getSummary(ZelAudioSamples samples);
	// Every sample's magnitude is below 0.0001 (true for no samples).
	bool ZelAudioSamples_isEmpty(ZelAudioSamples samples);
	bool ZelAudioSamples_isPopulated(ZelAudioSamples samples);
	void ZelAudioSamples_retain(ZelAudioSamples samples);
	void ZelAudioSamples_release(ZelAudioSamples samples);

#ifdef __cplusplus
}
#endif

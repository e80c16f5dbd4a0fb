/*
 * Builds audio values from a count or from JSON, writes them back and tests them for silence. The
 * readers get their buffer from ZelAudioSamples_alloc, which registers it with the heap so that
 * retain and release can count it. Copies of the record share that one buffer.
 */
#include "ZelAudioSamples.h"

#include "ZelText.h"
#include "ZelTypeCommon.h"

#include "ZelHeap.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

ZEL_MODULE_DETAILS(ZelAudioSamples, "{"
                                    "\"title\":\"Audio Samples\","
                                    "\"description\":\"A set of audio amplitudes for a single channel.\","
                                    "\"version\":\"1.0.0\","
                                    "\"dependencies\":[\"ZelInteger\",\"ZelReal\",\"ZelText\"]"
                                    "}")

extern "C" const ZelInteger ZelAudioSamples_bufferSize = 512;
extern "C" const ZelReal ZelAudioSamples_sampleRate = 48000;

ZelAudioSamples ZelAudioSamples_alloc(ZelInteger count)
{
	ZelAudioSamples value = {0, nullptr, 0};
	// Dividing SIZE_MAX first keeps the byte size computed below from wrapping round to a small
	// allocation.
	if (count <= 0 || (uint64_t)count > SIZE_MAX / sizeof(ZelReal))
		return value;
	ZelReal *samples = static_cast<ZelReal *>(malloc((size_t)count * sizeof(ZelReal)));
	if (!samples)
		return value;
	ZelRegisterF(samples, free, ZEL_SOURCE_PATH, __LINE__, __func__, "value.samples");
	value.sampleCount = count;
	value.samples = samples;
	return value;
}

ZelAudioSamples ZelAudioSamples_makeFromJson(json_object *js)
{
	ZelAudioSamples value = {0, nullptr, 0};
	if (!json_object_is_type(js, json_type_object))
		return value;
	json_object *samples = nullptr, *rate = nullptr;
	// A missing key leaves its pointer null, which the array check below rejects.
	json_object_object_get_ex(js, "samples", &samples);
	json_object_object_get_ex(js, "samplesPerSecond", &rate);
	if (json_object_is_type(samples, json_type_array) && json_object_array_length(samples) > 0)
	{
		size_t count = json_object_array_length(samples);
		value = ZelAudioSamples_alloc((ZelInteger)count);
		// Bounded by the allocated count, not the array's length, so a failed allocation writes
		// nothing.
		for (size_t i = 0; i < (size_t)value.sampleCount; ++i)
			value.samples[i] = json_object_get_double(json_object_array_get_idx(samples, i));
	}
	// Set after the allocation, which replaces the whole record and its rate.
	value.samplesPerSecond = ZelReal_makeFromJson(rate);
	return value;
}

json_object *ZelAudioSamples_getJson(ZelAudioSamples samples)
{
	json_object *array = json_object_new_array();
	for (ZelInteger i = 0; samples.samples && i < samples.sampleCount; ++i)
		json_object_array_add(array, ZelReal_getJson(samples.samples[i]));
	json_object *js = json_object_new_object();
	// The object takes over the array's reference, so the caller has only js to release.
	json_object_object_add(js, "samples", array);
	json_object_object_add(js, "samplesPerSecond", ZelReal_getJson(samples.samplesPerSecond));
	return js;
}

ZEL_TYPE_STRING_FORMS(ZelAudioSamples, ZelAudioSamples)

char *ZelAudioSamples_getSummary(ZelAudioSamples samples)
{
	return ZelText_format("%lld samples @ %g kHz", (long long)samples.sampleCount, samples.samplesPerSecond / 1000);
}

bool ZelAudioSamples_isEmpty(ZelAudioSamples samples)
{
	// The negated test makes a NaN sample count as sound, since its comparison is false.
	for (ZelInteger i = 0; samples.samples && i < samples.sampleCount; ++i)
		if (!(fabs(samples.samples[i]) < 0.0001))
			return false;
	return true;
}

bool ZelAudioSamples_isPopulated(ZelAudioSamples samples)
{
	// Looks at the count alone, so a silent buffer is both populated and empty.
	return samples.sampleCount > 0;
}

void ZelAudioSamples_retain(ZelAudioSamples samples)
{
	ZelRetain(samples.samples);
}

void ZelAudioSamples_release(ZelAudioSamples samples)
{
	ZelRelease(samples.samples);
}

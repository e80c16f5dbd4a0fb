/*
 * Moves a sample buffer between a by-value struct and JSON, and keeps the buffer alive by
 * counting. Parsing allocates the buffer and registers it with free as its destructor, so copies
 * of the struct share one buffer, and retain and release act on that buffer alone.
 */
#include "ZelAudioSamples.h"
#include "ZelList_ZelAudioSamples.h"
#include "ZelListTemplate.h"
#include "ZelHeap.h"
#include "ZelTypeCommon.h"


extern "C" ZelAudioSamples ZelAudioSamples_makeFromJson(json_object *json)
{
	ZelAudioSamples samples = {0, nullptr, 0};
	json_object *member;
	if (json_object_object_get_ex(json, "samplesPerSecond", &member))
		samples.samplesPerSecond = json_object_get_double(member);
	// A missing key, a value that is no array or an empty array leaves the count 0 and the pointer
	// null, so no zero-sized block is allocated.
	if (json_object_object_get_ex(json, "samples", &member) && json_object_is_type(member, json_type_array) &&
	    json_object_array_length(member) > 0)
	{
		samples.sampleCount = json_object_array_length(member);
		samples.samples = static_cast<ZelReal *>(malloc(sizeof(ZelReal) * samples.sampleCount));
		for (ZelInteger i = 0; i < samples.sampleCount; ++i)
			samples.samples[i] = json_object_get_double(json_object_array_get_idx(member, i));
		ZelRegister(samples.samples, free);
	}
	return samples;
}

extern "C" json_object *ZelAudioSamples_getJson(ZelAudioSamples samples)
{
	json_object *json = json_object_new_object();
	json_object *array = json_object_new_array();
	// With a count of 0 the null buffer is never read, and the key still gets an empty array.
	for (ZelInteger i = 0; i < samples.sampleCount; ++i)
		json_object_array_add(array, json_object_new_double(samples.samples[i]));
	json_object_object_add(json, "samples", array);
	json_object_object_add(json, "samplesPerSecond", json_object_new_double(samples.samplesPerSecond));
	return json;
}

ZEL_TYPE_STRING_FORMS(ZelAudioSamples, ZelAudioSamples)

extern "C" char *ZelAudioSamples_getSummary(ZelAudioSamples samples)
{
	return StandIn_format("%lld samples", static_cast<long long>(samples.sampleCount));
}

extern "C" void ZelAudioSamples_retain(ZelAudioSamples samples)
{
	ZelRetain(samples.samples);
}

extern "C" void ZelAudioSamples_release(ZelAudioSamples samples)
{
	ZelRelease(samples.samples);
}

ZEL_LIST_INSTANCE(ZelAudioSamples, functions)

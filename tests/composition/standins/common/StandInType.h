// What the stand-ins of value types that have not landed yet share. Each
// type folder is used only while the real type's header does not exist.
//
// Every stand-in has the functions of a value type that the composition and
// its tests use. Handle types (layers, rendered layers, themes, window
// descriptions) are a record holding a JSON value, counted by the heap.
#pragma once

#include "ZelHeap.h"
#include "ZelTypeCommon.h"

#include <json-c/json.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Declares one type's functions with C linkage, the type name pasted in front: T = ZelLayer gives
// ZelLayer_makeFromJson. Value types write most of the bodies by hand, handle types get them from
// ZEL_STANDIN_HANDLE_DEFINE, and both leave the string forms to ZEL_TYPE_STRING_FORMS.
#define ZEL_STANDIN_TYPE_FUNCTIONS(T)                                                                                  \
	extern "C" {                                                                                                       \
	T T##_makeFromJson(json_object *json);                                                                             \
	json_object *T##_getJson(T value);                                                                                 \
	T T##_makeFromString(const char *text);                                                                            \
	char *T##_getString(T value);                                                                                      \
	char *T##_getSummary(T value);                                                                                     \
	void T##_retain(T value);                                                                                          \
	void T##_release(T value);                                                                                         \
	}

// printf into a new allocation the caller frees (a summary).
inline char *StandIn_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The format attribute on the declaration above makes the compiler check the arguments against the
// format, which is why callers cast a count to long long for %lld.
inline char *StandIn_format(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	char *text = nullptr;
	// After a failure the pointer's content is not defined, so it is set back to null and the
	// caller gets null instead of a stray address.
	if (vasprintf(&text, format, args) < 0)
		text = nullptr;
	va_end(args);
	return text;
}

// The record behind each handle type. The heap counts the record by its address, while json-c
// keeps a separate count for the tree inside it.
struct StandInHandle
{
	// The record owns one reference to this tree, given back in StandInHandle_destroy.
	json_object *json;
};

// Destructor handed to ZelRegister, hence the void pointer. The JSON reference is dropped first
// because the field cannot be read after the delete. A tree that a caller of getJson still holds
// outlives the record.
inline void StandInHandle_destroy(void *p)
{
	auto *handle = static_cast<StandInHandle *>(p);
	json_object_put(handle->json);
	delete handle;
}

// A new handle holding a copy of the JSON (NULL JSON gives NULL), unowned.
inline StandInHandle *StandInHandle_make(json_object *json)
{
	if (!json)
		return nullptr;
	// Writing the tree out and parsing it again makes a deep copy, so later changes to the
	// caller's tree do not reach the handle and the caller keeps its own reference. The string in
	// between belongs to the source object and is used at once.
	auto *handle = new StandInHandle{json_tokener_parse(json_object_to_json_string_ext(json, 0))};
	ZelRegister(handle, StandInHandle_destroy);
	return handle;
}

// Duplicates the text in both cases, because json-c owns the string it returns and the fallback is
// the caller's constant. The result is freed the same way whether or not there was a handle.
inline char *StandInHandle_summary(const StandInHandle *handle, const char *none)
{
	if (!handle)
		return strdup(none);
	return strdup(json_object_to_json_string_ext(handle->json, 0));
}

// To the compiler the handle types are one and the same pointer type, so it cannot tell a layer
// from a theme, and functions cannot be overloaded on them. The pasted name prefixes keep their
// functions apart.
#define ZEL_STANDIN_HANDLE_DECLARE(T)                                                                                  \
	typedef struct StandInHandle *T;                                                                                   \
	ZEL_STANDIN_TYPE_FUNCTIONS(T)

// Use it in a single .cpp per type, since it defines functions with external linkage. makeFromJson
// copies the tree but getJson shares it: the caller gets one more reference to give back with
// json_object_put, and a change made through it shows in the handle. A null handle gives null JSON
// and the noneSummary text.
#define ZEL_STANDIN_HANDLE_DEFINE(T, noneSummary)                                                                      \
	extern "C" T T##_makeFromJson(json_object *json)                                                                   \
	{                                                                                                                  \
		return StandInHandle_make(json);                                                                               \
	}                                                                                                                  \
	extern "C" json_object *T##_getJson(T value)                                                                       \
	{                                                                                                                  \
		return value ? json_object_get(value->json) : nullptr;                                                         \
	}                                                                                                                  \
	ZEL_TYPE_STRING_FORMS(T, T)                                                                                        \
	extern "C" char *T##_getSummary(T value)                                                                           \
	{                                                                                                                  \
		return StandInHandle_summary(value, noneSummary);                                                              \
	}                                                                                                                  \
	extern "C" void T##_retain(T value)                                                                                \
	{                                                                                                                  \
		ZelRetain(value);                                                                                              \
	}                                                                                                                  \
	extern "C" void T##_release(T value)                                                                               \
	{                                                                                                                  \
		ZelRelease(value);                                                                                             \
	}

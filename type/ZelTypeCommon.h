// Shapes every value type module shares: the text form (JSON printed plain)
// and its reading back, a JSON object's members, the order of values made of
// fields, the empty retain/release of plain values, and the module metadata
// text.
//
// A type module defines its _makeFromJson and _getJson and then writes
//     ZEL_TYPE_STRING_FORMS(ZelReal, ZelReal)
// to get ZelReal_makeFromString and ZelReal_getString.
#pragma once

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>

// Parses a JSON text with json-c's tokener (which ignores trailing text and
// accepts forms like "1." and "nan"). NULL or text that is not JSON gives
// NULL. The caller owns the result (json_object_put).
inline json_object *ZelType_parseJson(const char *text)
{
	return text ? json_tokener_parse(text) : nullptr;
}

// The value under a key of a JSON object, borrowed from it; NULL when js is
// not an object (NULL included) or has no such key.
inline json_object *ZelType_member(json_object *js, const char *key)
{
	json_object *value = nullptr;
	if (json_object_is_type(js, json_type_object))
		json_object_object_get_ex(js, key, &value);
	return value;
}

// Prints a JSON value with json-c's plain printing (flags 0: no spaces, no
// line breaks) into a plain allocation that the caller frees, and drops the
// value (NULL prints as "null").
inline char *ZelType_printJson(json_object *js)
{
	char *text = strdup(json_object_to_json_string_ext(js, 0));
	json_object_put(js);
	return text;
}

// A plain allocation holding a copy of a fixed text (summaries); the caller
// frees it.
inline char *ZelType_copySummary(const char *text)
{
	return strdup(text ? text : "");
}

// _makeFromString: the text read as JSON and passed to _makeFromJson (NULL
// when the text is not JSON), the parsed value dropped afterwards.
template <auto MakeFromJson> inline auto ZelType_makeFromString(const char *text)
{
	json_object *js = ZelType_parseJson(text);
	auto value = MakeFromJson(js);
	json_object_put(js);
	return value;
}

// _getString: _getJson printed plain; the caller frees the text.
template <auto GetJson, typename T> inline char *ZelType_getString(T value)
{
	return ZelType_printJson(GetJson(value));
}

// One field of the order of a value made of several: the field's less-than
// and the field of each of the two values.
template <typename Less, typename Field> struct ZelTypeOrderKey
{
	Less isLessThan;
	const Field &a;
	const Field &b;
};

template <typename Less, typename Field>
inline ZelTypeOrderKey<Less, Field> ZelType_orderKey(Less isLessThan, const Field &a, const Field &b)
{
	return {isLessThan, a, b};
}

// _isLessThan of a value made of fields: the first key in which the two
// values differ decides; equal in every key is not less. Later keys are not
// compared once one decides.
//     return ZelType_isLessThanByKeys(ZelType_orderKey(ZelReal_isLessThan, a.x, b.x),
//                                     ZelType_orderKey(ZelText_isLessThan, a.name, b.name));
template <typename... Keys> inline bool ZelType_isLessThanByKeys(const Keys &...keys)
{
	int order = 0; // -1: a first, 1: b first, 0: not decided yet
	auto compare = [&order](const auto &key)
	{
		if (order == 0)
			order = key.isLessThan(key.a, key.b) ? -1 : key.isLessThan(key.b, key.a) ? 1 : 0;
	};
	(compare(keys), ...);
	return order < 0;
}

// Defines Type_makeFromString and Type_getString from Type_makeFromJson and
// Type_getJson. Use at namespace scope in the type's .cpp.
#define ZEL_TYPE_STRING_FORMS(Type, ValueType)                                                                         \
	extern "C" ValueType Type##_makeFromString(const char *text)                                                       \
	{                                                                                                                  \
		return ZelType_makeFromString<Type##_makeFromJson>(text);                                                      \
	}                                                                                                                  \
	extern "C" char *Type##_getString(ValueType value)                                                                 \
	{                                                                                                                  \
		return ZelType_getString<Type##_getJson>(value);                                                               \
	}

// Defines Type_makeFromJson, Type_getJson and Type_getSummary of a type whose
// values are those of type Of, read and written as Of's. Without a linkage of
// its own: in a type's .cpp the header's declarations give C linkage.
#define ZEL_TYPE_JSON_FORMS_OF(Type, ValueType, Of)                                                                    \
	ValueType Type##_makeFromJson(json_object *js)                                                                     \
	{                                                                                                                  \
		return Of##_makeFromJson(js);                                                                                  \
	}                                                                                                                  \
	json_object *Type##_getJson(ValueType value)                                                                       \
	{                                                                                                                  \
		return Of##_getJson(value);                                                                                    \
	}                                                                                                                  \
	char *Type##_getSummary(ValueType value)                                                                           \
	{                                                                                                                  \
		return Of##_getSummary(value);                                                                                 \
	}

// Defines the empty Type_retain and Type_release of a plain value.
#define ZEL_TYPE_PLAIN_RETAIN(Type, ValueType)                                                                         \
	extern "C" void Type##_retain(ValueType) {}                                                                        \
	extern "C" void Type##_release(ValueType) {}

// Declares (in a header) and defines (in the .cpp) the module's metadata text,
// a JSON object with "title", "description", "keywords", "version" and
// "dependencies".
#define ZEL_MODULE_DETAILS_DECLARE(Type) extern const char Type##__moduleDetails[];
#define ZEL_MODULE_DETAILS(Type, jsonText) extern "C" const char Type##__moduleDetails[] = jsonText;

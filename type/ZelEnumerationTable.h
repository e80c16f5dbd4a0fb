// The table behind every plain enumeration (for the .cpp files that define
// them): JSON names, summary labels, the value a missing or unknown name reads
// as, and what a value outside the named ones is written as.
#pragma once

#include "ZelTypeCommon.h"

#include <json-c/json.h>

#include <cstdint>
#include <cstring>

struct ZelEnumerationTable
{
	const char *const *names;
	const char *const *labels;
	uint32_t count;
	uint32_t fallback;          // read for a missing or unknown name
	const char *outOfRangeName; // written for a value outside the named ones
	const char *outOfRangeLabel;
	const uint32_t *values; // the value of each name; NULL: its index
};

inline uint32_t ZelEnumerationTable_valueAt(const ZelEnumerationTable &table, uint32_t index)
{
	return table.values ? table.values[index] : index;
}

// The index of `value` in the table; `count` for a value outside it.
inline uint32_t ZelEnumerationTable_indexOf(const ZelEnumerationTable &table, uint32_t value)
{
	if (!table.values)
		return value < table.count ? value : table.count;
	for (uint32_t i = 0; i < table.count; ++i)
		if (table.values[i] == value)
			return i;
	return table.count;
}

inline uint32_t ZelEnumerationTable_read(const ZelEnumerationTable &table, json_object *js)
{
	const char *text = json_object_is_type(js, json_type_string) ? json_object_get_string(js) : "";
	for (uint32_t i = 0; i < table.count; ++i)
		if (strcmp(text, table.names[i]) == 0)
			return ZelEnumerationTable_valueAt(table, i);
	return table.fallback;
}

inline const char *ZelEnumerationTable_nameOf(const ZelEnumerationTable &table, uint32_t value)
{
	uint32_t i = ZelEnumerationTable_indexOf(table, value);
	return i < table.count ? table.names[i] : table.outOfRangeName;
}

inline const char *ZelEnumerationTable_labelOf(const ZelEnumerationTable &table, uint32_t value)
{
	uint32_t i = ZelEnumerationTable_indexOf(table, value);
	return i < table.count ? table.labels[i] : table.outOfRangeLabel;
}

// Defines Type##Table from the labels array Type##Labels (defined before) and
// the JSON names; `values` is the value of each name, or nullptr where the
// values are the indexes.
#define ZEL_ENUMERATION_TABLE_WITH_VALUES(Type, values, fallback, outName, outLabel, ...)                              \
	const char *const Type##Names[] = {__VA_ARGS__};                                                                   \
	const ZelEnumerationTable Type##Table = {                                                                          \
	    Type##Names, Type##Labels, sizeof(Type##Names) / sizeof(Type##Names[0]), fallback, outName, outLabel, values}; \
	static_assert(sizeof(Type##Names) == sizeof(Type##Labels), "every value has a name and a label");

#define ZEL_ENUMERATION_TABLE(Type, fallback, outName, outLabel, ...)                                                  \
	ZEL_ENUMERATION_TABLE_WITH_VALUES(Type, nullptr, fallback, outName, outLabel, __VA_ARGS__)

// The JSON, summary and text forms and the empty retain/release of Type, from
// Type##Table.
#define ZEL_ENUMERATION_DEFINE_FORMS(Type)                                                                             \
	extern "C" Type Type##_makeFromJson(json_object *js)                                                               \
	{                                                                                                                  \
		return (Type)ZelEnumerationTable_read(Type##Table, js);                                                        \
	}                                                                                                                  \
	extern "C" json_object *Type##_getJson(Type value)                                                                 \
	{                                                                                                                  \
		return json_object_new_string(ZelEnumerationTable_nameOf(Type##Table, (uint32_t)value));                       \
	}                                                                                                                  \
	extern "C" char *Type##_getSummary(Type value)                                                                     \
	{                                                                                                                  \
		return ZelType_copySummary(ZelEnumerationTable_labelOf(Type##Table, (uint32_t)value));                         \
	}                                                                                                                  \
	ZEL_TYPE_STRING_FORMS(Type, Type)                                                                                  \
	ZEL_TYPE_PLAIN_RETAIN(Type, Type)

// Type_areEqual and Type_isLessThan (a < b as unsigned numbers).
#define ZEL_ENUMERATION_DEFINE_ORDER(Type)                                                                             \
	extern "C" bool Type##_areEqual(Type a, Type b)                                                                    \
	{                                                                                                                  \
		return a == b;                                                                                                 \
	}                                                                                                                  \
	extern "C" bool Type##_isLessThan(Type a, Type b)                                                                  \
	{                                                                                                                  \
		return (uint32_t)a < (uint32_t)b;                                                                              \
	}

// Type_getAllowedValues of an enumeration whose values are the indexes of its
// table: a new, unowned list of every value in order. Needs the list header
// of Type.
#define ZEL_ENUMERATION_DEFINE_ALLOWED_VALUES(Type)                                                                    \
	extern "C" ZelList_##Type Type##_getAllowedValues(void)                                                            \
	{                                                                                                                  \
		ZelList_##Type values = ZelListCreate_##Type();                                                                \
		for (uint32_t i = 0; i < Type##Table.count; ++i)                                                               \
			ZelListAppendValue_##Type(values, (Type)i);                                                                \
		return values;                                                                                                 \
	}

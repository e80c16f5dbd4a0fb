// ZelDictionary_ZelText_ZelText: a map from texts to texts held as two
// parallel text lists (keys in insertion order; keys may repeat, the first
// one wins). A record passed by value whose lists are heap values; a NULL
// list reads as empty.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>

#include "ZelList_ZelText.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		ZelList_ZelText keys;
		ZelList_ZelText values;
		bool reserved;
	} ZelDictionary_ZelText_ZelText;

	// Two new, empty, unowned lists.
	ZelDictionary_ZelText_ZelText ZelDictionaryCreate_ZelText_ZelText(void);
	// Over the given lists, neither copied nor retained.
	ZelDictionary_ZelText_ZelText ZelDictionaryCreateWithLists_ZelText_ZelText(ZelList_ZelText keys,
	                                                                           ZelList_ZelText values);
	// The value of the first key equal byte for byte, as the values list holds
	// it (borrowed); a new empty text when no key matches (also for a NULL key).
	ZelText ZelDictionaryGetValueForKey_ZelText_ZelText(ZelDictionary_ZelText_ZelText dictionary, ZelText key);
	// Appends the pair (each list retains what it receives); an equal key is not
	// looked for.
	void ZelDictionarySetKeyValue_ZelText_ZelText(ZelDictionary_ZelText_ZelText dictionary, ZelText key, ZelText value);

	ZelDictionary_ZelText_ZelText ZelDictionary_ZelText_ZelText_makeFromJson(json_object *js);
	json_object *ZelDictionary_ZelText_ZelText_getJson(ZelDictionary_ZelText_ZelText dictionary);
	char *ZelDictionary_ZelText_ZelText_getSummary(ZelDictionary_ZelText_ZelText dictionary);
	ZelDictionary_ZelText_ZelText ZelDictionary_ZelText_ZelText_makeFromString(const char *text);
	char *ZelDictionary_ZelText_ZelText_getString(ZelDictionary_ZelText_ZelText dictionary);
	// Retain (release) keys, then values.
	void ZelDictionary_ZelText_ZelText_retain(ZelDictionary_ZelText_ZelText dictionary);
	void ZelDictionary_ZelText_ZelText_release(ZelDictionary_ZelText_ZelText dictionary);
	extern const char ZelDictionary_ZelText_ZelText__moduleDetails[];

#ifdef __cplusplus
}
#endif

/*
 * Keeps a text-to-text map as two lists in which equal positions form a pair. Lookup walks the
 * keys from the front and takes the value at the matching position, while adding only appends, so
 * both lists have to grow in step. JSON, retain and release treat the record as its two lists. The
 * record itself is passed by value, but its copies share the same lists.
 */
#include "ZelDictionary.h"

#include "ZelTypeCommon.h"

#include <string>

ZEL_MODULE_DETAILS(ZelDictionary_ZelText_ZelText,
                   "{\"title\":\"Dictionary of Text keys and Text values\","
                   "\"keywords\":[],"
                   "\"version\":\"1.0.0\","
                   "\"dependencies\":[\"ZelText\",\"ZelText\",\"ZelList_ZelText\",\"ZelList_ZelText\"]}")

ZelDictionary_ZelText_ZelText ZelDictionaryCreate_ZelText_ZelText(void)
{
	return ZelDictionaryCreateWithLists_ZelText_ZelText(ZelListCreate_ZelText(), ZelListCreate_ZelText());
}

ZelDictionary_ZelText_ZelText ZelDictionaryCreateWithLists_ZelText_ZelText(ZelList_ZelText keys, ZelList_ZelText values)
{
	ZelDictionary_ZelText_ZelText dictionary{};
	dictionary.keys = keys;
	dictionary.values = values;
	return dictionary;
}

ZelText ZelDictionaryGetValueForKey_ZelText_ZelText(ZelDictionary_ZelText_ZelText dictionary, ZelText key)
{
	if (key)
	{
		// List positions run from 1 to count. The search is linear, and NULL keys in the list are
		// skipped before strcmp could read them.
		uint64_t count = ZelListGetCount_ZelText(dictionary.keys);
		for (uint64_t i = 1; i <= count; ++i)
		{
			ZelText candidate = ZelListGetValue_ZelText(dictionary.keys, i);
			if (candidate && strcmp(candidate, key) == 0)
				return ZelListGetValue_ZelText(dictionary.values, i);
		}
	}
	return ZelText_make("");
}

void ZelDictionarySetKeyValue_ZelText_ZelText(ZelDictionary_ZelText_ZelText dictionary, ZelText key, ZelText value)
{
	// Both appends belong together, or later values would slip to other keys. Setting "a" to "1"
	// and then to "2" keeps both pairs, and lookup still returns "1".
	ZelListAppendValue_ZelText(dictionary.keys, key);
	ZelListAppendValue_ZelText(dictionary.values, value);
}

ZelDictionary_ZelText_ZelText ZelDictionary_ZelText_ZelText_makeFromJson(json_object *js)
{
	// A missing member stays NULL and is passed on as such to the list reader. The two lists are
	// read independently, and nothing here checks that their lengths agree.
	json_object *keys = nullptr, *values = nullptr;
	json_object_object_get_ex(js, "keys", &keys);
	json_object_object_get_ex(js, "values", &values);
	return ZelDictionaryCreateWithLists_ZelText_ZelText(ZelList_ZelText_makeFromJson(keys),
	                                                    ZelList_ZelText_makeFromJson(values));
}

json_object *ZelDictionary_ZelText_ZelText_getJson(ZelDictionary_ZelText_ZelText dictionary)
{
	json_object *js = json_object_new_object();
	json_object_object_add(js, "keys", ZelList_ZelText_getJson(dictionary.keys));
	json_object_object_add(js, "values", ZelList_ZelText_getJson(dictionary.values));
	return js;
}

char *ZelDictionary_ZelText_ZelText_getSummary(ZelDictionary_ZelText_ZelText dictionary)
{
	uint64_t count = ZelListGetCount_ZelText(dictionary.keys);
	if (count == 0)
		return ZelType_copySummary("Empty dictionary");

	char *head =
	    ZelText_format("Dictionary containing %llu item%s: <table>", (unsigned long long)count, count == 1 ? "" : "s");
	std::string summary = head;
	free(head);

	uint64_t row = 0;
	size_t bytes = 0;
	while (row < count)
	{
		++row;
		ZelText key = ZelListGetValue_ZelText(dictionary.keys, row);
		ZelText value = ZelListGetValue_ZelText(dictionary.values, row);
		char *keySummary = ZelText_getSummary(key);
		char *valueSummary = ZelText_getSummary(value);
		summary += "<tr><td>";
		summary += keySummary;
		summary += "</td><td> \xE2\x86\x92 ";
		summary += valueSummary;
		summary += "</td></tr>";
		free(keySummary);
		free(valueSummary);
		// Counts the bytes of the texts themselves, not of their summaries or the markup. The
		// check follows the row, so the pair that crosses the limit is still shown: with pairs of
		// 300 bytes the total is 300, then 600, and the table stops after two rows.
		bytes += ZelText_byteCount(key) + ZelText_byteCount(value);
		if (row == 20 || bytes >= 401)
			break;
	}
	// An ellipsis row appears only if pairs were left out: 20 short pairs fill the table without
	// it, 21 show 20 rows and the ellipsis.
	if (row < count)
		summary += "<tr><td colspan=\"2\">\xE2\x80\xA6</td></tr>";
	summary += "</table>";
	// The std::string dies on return, so the caller gets its own heap copy to free.
	return strdup(summary.c_str());
}

ZEL_TYPE_STRING_FORMS(ZelDictionary_ZelText_ZelText, ZelDictionary_ZelText_ZelText)

void ZelDictionary_ZelText_ZelText_retain(ZelDictionary_ZelText_ZelText dictionary)
{
	ZelList_ZelText_retain(dictionary.keys);
	ZelList_ZelText_retain(dictionary.values);
}

void ZelDictionary_ZelText_ZelText_release(ZelDictionary_ZelText_ZelText dictionary)
{
	ZelList_ZelText_release(dictionary.keys);
	ZelList_ZelText_release(dictionary.values);
}

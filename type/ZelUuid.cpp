#include "ZelUuid.h"

#include "ZelText.h"
#include "ZelTypeCommon.h"

#include <uuid/uuid.h>

ZEL_MODULE_DETAILS(ZelUuid, "{\"title\":\"UUID\","
                            "\"description\":\"Universally Unique Identifier.\","
                            "\"keywords\":[\"guid\",\"unique\",\"tag\"],"
                            "\"version\":\"1.0.0\","
                            "\"dependencies\":[\"ZelText\",\"ZelList_ZelUuid\"]}")

ZelUuid ZelUuid_make(void)
{
	ZelUuid uuid{};
	uuid_generate(uuid.bytes);
	return uuid;
}

ZelUuid ZelUuid_makeFromJson(json_object *js)
{
	ZelUuid uuid{};
	if (!json_object_is_type(js, json_type_array))
		return uuid;
	size_t count = json_object_array_length(js);
	for (size_t i = 0; i < 16 && i < count; ++i)
		uuid.bytes[i] = (uint8_t)(json_object_get_int64(json_object_array_get_idx(js, i)) & 0xFF);
	return uuid;
}

json_object *ZelUuid_getJson(ZelUuid uuid)
{
	json_object *js = json_object_new_array_ext(16);
	for (int i = 0; i < 16; ++i)
		json_object_array_add(js, json_object_new_int(uuid.bytes[i]));
	return js;
}

char *ZelUuid_getSummary(ZelUuid uuid)
{
	const uint8_t *b = uuid.bytes;
	return ZelText_format("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
	                      b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

ZEL_TYPE_STRING_FORMS(ZelUuid, ZelUuid)
ZEL_TYPE_PLAIN_RETAIN(ZelUuid, ZelUuid)

bool ZelUuid_areEqual(ZelUuid a, ZelUuid b)
{
	return memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

/*
 * Converts the identity of an NDI sender to and from JSON and the transport's source record, and
 * gives it summaries, an order and reference counting. ZelNdiSource_makeFromNLS takes an address
 * apart with ZelNdiSource_splitAddress, and ZelNdiSource_toNLS puts it together with
 * ZelNdiSource_joinAddress, so brackets round an IPv6 host are added on the way out and removed on
 * the way in. No state is kept between calls. The makers do not call ZelNdiSource_retain on what
 * they return; that is left to the holder.
 */
#include "ZelNdiSource.h"

#include "ZelNdiLib.h"
#include "ZelTypeCommon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

ZEL_MODULE_DETAILS(ZelNdiSource, "{"
                                 "\"title\":\"NDI Source\","
                                 "\"description\":\"Information about an NDI device.\","
                                 "\"version\":\"1.0.0\","
                                 "\"dependencies\":[\"ZelText\"]"
                                 "}")

namespace
{

// Summary fields are HTML: "&", "<" and ">" in a name or address are written
// as entities, so that removing the mark-up gives the name back as it was.
std::string escaped(const char *text)
{
	std::string out;
	// Each input byte is handled once, so the "&" of an entity just written is not escaped again:
	// "a<b" becomes "a&lt;b".
	for (const char *c = text; *c; ++c)
		switch (*c)
		{
		case '&':
			out += "&amp;";
			break;
		case '<':
			out += "&lt;";
			break;
		case '>':
			out += "&gt;";
			break;
		default:
			out += *c;
		}
	return out;
}

bool isDecimalPort(const char *text)
{
	size_t n = strlen(text);
	// The digit test rejects the signs and leading spaces that atol would accept, and the limit of
	// five digits keeps atol in range. "65536" passes here and fails the comparison below.
	if (n == 0 || n > 5 || strspn(text, "0123456789") != n)
		return false;
	return atol(text) <= 65535;
}

} // namespace

ZelNdiSource ZelNdiSource_makeFromJson(json_object *js)
{
	json_object *name = nullptr, *address = nullptr, *port = nullptr;
	// Anything but an object, NULL included, leaves the three pointers NULL and so reads like an
	// object without the keys.
	if (json_object_is_type(js, json_type_object))
	{
		json_object_object_get_ex(js, "name", &name);
		json_object_object_get_ex(js, "ipAddress", &address);
		json_object_object_get_ex(js, "port", &port);
	}
	return {ZelText_makeFromJson(name), ZelText_makeFromJson(address), ZelInteger_makeFromJson(port)};
}

json_object *ZelNdiSource_getJson(ZelNdiSource source)
{
	json_object *js = json_object_new_object();
	if (source.name)
		json_object_object_add(js, "name", ZelText_getJson(source.name));
	if (source.ipAddress)
		json_object_object_add(js, "ipAddress", ZelText_getJson(source.ipAddress));
	json_object_object_add(js, "port", ZelInteger_getJson(source.port));
	return js;
}

ZEL_TYPE_STRING_FORMS(ZelNdiSource, ZelNdiSource)

char *ZelNdiSource_getSummary(ZelNdiSource source)
{
	// The strings made by escaped live until the end of the whole return expression, so their
	// c_str pointers stay valid while the text is formatted.
	if (source.name && source.ipAddress)
		return ZelText_format("%s (%s:%lld)", escaped(source.name).c_str(), escaped(source.ipAddress).c_str(),
		                      (long long)source.port);
	if (source.name)
		return strdup(escaped(source.name).c_str());
	if (source.ipAddress)
		return ZelText_format("%s:%lld", escaped(source.ipAddress).c_str(), (long long)source.port);
	return strdup("First available public source");
}

char *ZelNdiSource_getShortSummary(ZelNdiSource source)
{
	// Unlike the summary, this form writes no entities: a name "A&B" stays "A&B".
	if (source.name)
		return strdup(source.name);
	if (source.ipAddress)
		return ZelText_format("%s:%lld", source.ipAddress, (long long)source.port);
	return strdup("First");
}

bool ZelNdiSource_areEqual(ZelNdiSource a, ZelNdiSource b)
{
	return ZelText_areEqual(a.name, b.name) && ZelText_areEqual(a.ipAddress, b.ipAddress) && a.port == b.port;
}

bool ZelNdiSource_isLessThan(ZelNdiSource a, ZelNdiSource b)
{
	return ZelType_isLessThanByKeys(ZelType_orderKey(ZelText_isLessThan, a.name, b.name),
	                                ZelType_orderKey(ZelText_isLessThan, a.ipAddress, b.ipAddress),
	                                ZelType_orderKey(std::less<>(), a.port, b.port));
}

bool ZelNdiSource_isPopulated(ZelNdiSource source)
{
	// A port alone does not count: {NULL, NULL, 80} is not populated.
	return ZelText_isPopulated(source.name) || ZelText_isPopulated(source.ipAddress);
}

void ZelNdiSource_retain(ZelNdiSource source)
{
	ZelText_retain(source.name);
	ZelText_retain(source.ipAddress);
}

void ZelNdiSource_release(ZelNdiSource source)
{
	ZelText_release(source.name);
	ZelText_release(source.ipAddress);
}

bool ZelNdiSource_splitAddress(const char *urlAddress, char **hostOut, ZelInteger *portOut)
{
	if (!urlAddress)
		return false;
	// The last ':' is the one before the port, as an IPv6 host holds others: "[::1]:80" splits
	// into "[::1]" and "80".
	const char *colon = strrchr(urlAddress, ':');
	if (!colon || !isDecimalPort(colon + 1))
		return false;
	const char *host = urlAddress;
	size_t hostLength = (size_t)(colon - urlAddress);
	// The length test comes first because ":80" has an empty host, where hostLength - 1 would wrap
	// round. Such an address is accepted and gives the host "".
	if (hostLength >= 2 && host[0] == '[' && host[hostLength - 1] == ']')
	{
		++host;
		hostLength -= 2;
	}
	*hostOut = strndup(host, hostLength);
	*portOut = atol(colon + 1);
	return true;
}

char *ZelNdiSource_joinAddress(ZelText host, ZelInteger port)
{
	const char *h = host ? host : "";
	return ZelText_format(strchr(h, ':') ? "[%s]:%lld" : "%s:%lld", h, (long long)port);
}

ZelNdiSource ZelNdiSource_makeFromNLS(const NDIlib_Source *record)
{
	// Both are set only when the split succeeds; the test below returns before either is read
	// otherwise.
	char *host;
	ZelInteger port;
	if (!record || !ZelNdiSource_splitAddress(record->urlAddress, &host, &port))
		return {nullptr, nullptr, 0};
	ZelNdiSource source = {ZelText_make(record->ndiName), ZelText_make(host), port};
	free(host);
	return source;
}

NDIlib_Source *ZelNdiSource_toNLS(ZelNdiSource source)
{
	auto *record = static_cast<NDIlib_Source *>(calloc(1, sizeof(NDIlib_Source)));
	record->ndiName = strdup(source.name ? source.name : "");
	record->urlAddress = ZelNdiSource_joinAddress(source.ipAddress, source.port);
	return record;
}

void ZelNdiSource_freeNLS(NDIlib_Source *record)
{
	// The record must own its strings as separate heap allocations, as one from ZelNdiSource_toNLS
	// does. The casts are needed because its fields point to const text.
	if (!record)
		return;
	free(const_cast<char *>(record->ndiName));
	free(const_cast<char *>(record->urlAddress));
	free(record);
}

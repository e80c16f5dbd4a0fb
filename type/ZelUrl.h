// ZelUrl: a URL held as a text (a registered, NUL-terminated UTF-8 string;
// NULL allowed). Besides the operation set of a value type, the module turns
// paths and loosely written locations into one normalised, percent-escaped
// form, converts between file URLs and POSIX paths and splits URLs into parts.
//
// Every ZelText an operation returns is new and unowned (count 0); summaries
// and text forms are plain allocations the caller frees.
#pragma once

#include "ZelText.h"

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef const char *ZelUrl;

	enum
	{
		ZelUrlNormalize_saving = 1,       // the location is a place to save to
		ZelUrlNormalize_webDefault = 2,   // a bare location is a web address
		ZelUrlNormalize_applications = 4, // look in the application folders
	};
	typedef unsigned int ZelUrlNormalizeFlags;

	// The bytes a POSIX path escapes: 0x01-0x1F, then "$&+,:;=?@# and % (44).
	extern const char ZelUrl_reservedCharacters[45];

	extern const char ZelUrl__moduleDetails[];

	ZelUrl ZelUrl_makeFromJson(json_object *js);
	json_object *ZelUrl_getJson(ZelUrl url);
	char *ZelUrl_getSummary(ZelUrl url);
	ZelUrl ZelUrl_makeFromString(const char *text);
	char *ZelUrl_getString(ZelUrl url);
	bool ZelUrl_areEqual(ZelUrl a, ZelUrl b);
	bool ZelUrl_isLessThan(ZelUrl a, ZelUrl b);
	void ZelUrl_retain(ZelUrl url);
	void ZelUrl_release(ZelUrl url);

	ZelUrl ZelUrl_normalize(ZelText text, ZelUrlNormalizeFlags flags);
	ZelText ZelUrl_escapePosixPath(ZelText path);
	ZelText ZelUrl_escapeUTF8(ZelText text);
	ZelText ZelUrl_decodeRFC3986(ZelText text);
	ZelText ZelUrl_getPosixPath(ZelUrl url);
	bool ZelUrl_getFileParts(ZelUrl url, ZelText *path, ZelText *folder, ZelText *fileName, ZelText *extension);
	bool ZelUrl_getParts(ZelUrl url, ZelText *scheme, ZelText *user, ZelText *host, int64_t *port, ZelText *path,
	                     ZelText *query, ZelText *fragment);
	bool ZelUrl_isRelativePath(ZelUrl url);
	bool ZelUrl_isBundle(ZelUrl url);
	ZelUrl ZelUrl_appendFileExtension(ZelUrl url, json_object *extensions);

	// Whether the text begins with a URL scheme (a letter, one or more letters,
	// digits, "+", "-" or ".", then ":").
	bool ZelUrl_urlContainsScheme(const char *text);

#ifdef __cplusplus
}
#endif

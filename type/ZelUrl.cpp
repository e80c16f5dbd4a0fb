#include "ZelUrl.h"

#include "ZelApp.h"
#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelTypeCommon.h"

#include <http_parser.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <errno.h>
#include <libgen.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

ZEL_MODULE_DETAILS(ZelUrl, "{"
                           "\"title\":\"URL\","
                           "\"description\":\"Uniform Resource Locator.\","
                           "\"keywords\":[\"link\"],"
                           "\"version\":\"1.0.0\","
                           "\"dependencies\":[\"ZelText\"]"
                           "}")

extern "C" const char ZelUrl_reservedCharacters[45] = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                                                      "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f"
                                                      "\"$&+,:;=?@# %";

namespace
{

const char hexDigits[] = "0123456789ABCDEF";
// U+A789 MODIFIER LETTER COLON: how a colon is held in a POSIX path.
const char modifierColon[] = "\xEA\x9E\x89";

int hexValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return 0;
}

bool beginsWith(const std::string &s, const char *prefix)
{
	return s.compare(0, strlen(prefix), prefix) == 0;
}

void appendEscaped(std::string &out, unsigned char c)
{
	out += '%';
	out += hexDigits[c >> 4];
	out += hexDigits[c & 15];
}

// Percent-decoding. "%" with fewer than two characters after it ends the
// text. "%00" is kept as it is: a NUL byte would silently cut the text short.
std::string decode(const std::string &in)
{
	std::string out;
	for (size_t i = 0; i < in.size(); ++i)
	{
		if (in[i] != '%')
		{
			out += in[i];
			continue;
		}
		if (i + 2 >= in.size())
			break;
		char value = (char)((hexValue(in[i + 1]) << 4) | hexValue(in[i + 2]));
		if (value == 0)
			out.append(in, i, 3);
		else
			out += value;
		i += 2;
	}
	return out;
}

std::string escapePosixPath(const std::string &path)
{
	std::string out;
	for (size_t i = 0; i < path.size(); ++i)
	{
		unsigned char c = path[i];
		if (path.compare(i, 3, modifierColon) == 0)
		{
			out += "%3A";
			i += 2;
		}
		else if (c && strchr(ZelUrl_reservedCharacters, c))
			appendEscaped(out, c);
		else
			out += (char)c;
	}
	return out;
}

std::string escapeUtf8(const std::string &text)
{
	std::string out;
	for (unsigned char c : text)
		if (c >= 0x80)
			appendEscaped(out, c);
		else
			out += (char)c;
	return out;
}

bool exists(const std::string &path)
{
	return access(path.c_str(), F_OK) == 0;
}

// The canonical form of the path, or the path itself when it cannot be made.
std::string canonical(const std::string &path)
{
	char *resolved = realpath(path.c_str(), nullptr);
	if (!resolved)
		return path;
	std::string result(resolved);
	free(resolved);
	return result;
}

std::string home()
{
	const char *h = getenv("HOME");
	return h ? h : "";
}

std::string workingFolder()
{
	const char *folder = ZelGetWorkingDirectory();
	return folder && *folder ? folder : "/";
}

// The user's own temporary folder (TMPDIR), or empty when there is none.
std::string userTemporaryFolder()
{
	const char *tmp = getenv("TMPDIR");
	if (!tmp || !*tmp || strlen(tmp) >= 1024)
		return "";
	return tmp;
}

// The "Resources" folder beside the folder of the running executable.
std::string resourcesFolder()
{
	char buffer[1025];
	ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
	if (length <= 0)
		return "";
	buffer[length] = 0;
	std::string executable = canonical(buffer);
	std::string folder = dirname(executable.data());
	return canonical(folder + "/../Resources");
}

ZelText makeText(const std::string &s)
{
	return ZelText_make(s.c_str());
}

std::string fileUrlFromPath(const std::string &path)
{
	return "file:" + escapePosixPath(canonical(path));
}

} // namespace

extern "C"
{

	bool ZelUrl_urlContainsScheme(const char *text)
	{
		if (!text)
			return false;
		auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
		if (!isAlpha(text[0]))
			return false;
		size_t i = 1;
		while (isAlpha(text[i]) || (text[i] >= '0' && text[i] <= '9') || text[i] == '+' || text[i] == '-' ||
		       text[i] == '.')
			++i;
		return i >= 2 && text[i] == ':';
	}

	ZelUrl ZelUrl_makeFromJson(json_object *js)
	{
		const char *s = (js && json_object_is_type(js, json_type_string)) ? json_object_get_string(js) : "";
		char *url = strdup(s);
		ZelRegister(url, free);
		return url;
	}

	json_object *ZelUrl_getJson(ZelUrl url)
	{
		return json_object_new_string(url ? url : "");
	}

	char *ZelUrl_getSummary(ZelUrl url)
	{
		if (!url)
			return strdup("");
		ZelText truncated = ZelText_truncateWithEllipsis(url, 1024, ZelTextTruncation_End);
		char *summary = strdup(truncated ? truncated : "");
		ZelText_discard(truncated, url);
		return summary;
	}

	ZEL_TYPE_STRING_FORMS(ZelUrl, ZelUrl)

	bool ZelUrl_areEqual(ZelUrl a, ZelUrl b)
	{
		return ZelText_areEqual(a, b);
	}

	bool ZelUrl_isLessThan(ZelUrl a, ZelUrl b)
	{
		return ZelText_isLessThan(a, b);
	}

	void ZelUrl_retain(ZelUrl url)
	{
		ZelRetain(url);
	}

	void ZelUrl_release(ZelUrl url)
	{
		ZelRelease(url);
	}

	ZelText ZelUrl_escapePosixPath(ZelText path)
	{
		return makeText(escapePosixPath(path ? path : ""));
	}

	ZelText ZelUrl_escapeUTF8(ZelText text)
	{
		return makeText(escapeUtf8(text ? text : ""));
	}

	ZelText ZelUrl_decodeRFC3986(ZelText text)
	{
		return makeText(decode(text ? text : ""));
	}

	ZelUrl ZelUrl_normalize(ZelText text, ZelUrlNormalizeFlags flags)
	{
		if (!text)
			return nullptr;
		std::string w = text;
		if (beginsWith(w, "file:"))
			w = decode(w.substr(beginsWith(w, "file://") ? 7 : 5));

		std::string result;
		if (ZelUrl_urlContainsScheme(w.c_str()))
		{
			for (char c : w)
				if (c == ' ')
					result += "%20";
				else
					result += c;
		}
		else if (w == "~" || beginsWith(w, "~/"))
			// Only the user's own home folder is expanded; "~name" is not a home.
			result = fileUrlFromPath(home() + w.substr(1));
		else if (beginsWith(w, "/"))
		{
			std::string path = w;
			if (!(flags & ZelUrlNormalize_saving) && beginsWith(path, "/tmp/") && !exists(path))
			{
				std::string temporary = userTemporaryFolder();
				if (!temporary.empty())
					path = temporary + path.substr(4);
			}
			if ((flags & ZelUrlNormalize_applications) && beginsWith(path, "/Applications/") && !exists(path) &&
			    exists("/System" + path))
				path = "/System" + path;
			result = fileUrlFromPath(path);
		}
		else if (flags & ZelUrlNormalize_webDefault)
			result = "http://" + w;
		else
		{
			std::string cwd = workingFolder();
			std::string path = cwd + "/" + w;
			if (cwd == "/" || cwd.find("/Library/Containers/") != std::string::npos)
			{
				std::string resources = resourcesFolder();
				if (!resources.empty() && exists(resources))
					path = (flags & ZelUrlNormalize_saving) ? home() + "/Desktop/" + w : resources + "/" + w;
			}
			if ((flags & ZelUrlNormalize_applications) && !exists(path))
				for (std::string candidate :
				     {home() + "/Applications/" + w, "/Applications/" + w, "/System/Applications/" + w})
					if (exists(candidate))
						path = candidate;
			result = fileUrlFromPath(path);
		}

		if (!result.empty() && result.back() == '/')
			result.pop_back();
		return makeText(escapeUtf8(result));
	}

	ZelText ZelUrl_getPosixPath(ZelUrl url)
	{
		if (!url || strncmp(url, "file:", 5) != 0)
			return nullptr;
		std::string rest = url + (strncmp(url, "file://", 7) == 0 ? 7 : 5);
		std::string decoded = decode(rest);
		std::string path;
		for (char c : decoded)
			if (c == ':')
				path += modifierColon;
			else
				path += c;
		return makeText(path);
	}

	bool ZelUrl_getFileParts(ZelUrl url, ZelText *path, ZelText *folder, ZelText *fileName, ZelText *extension)
	{
		if (!url || !*url || !path || !folder || !fileName || !extension)
			return false;
		*path = ZelUrl_getPosixPath(url);
		if (!*path)
			return false;
		std::string p = *path;
		std::string part;
		bool hasPart = true;
		size_t slash = p.rfind('/');
		if (slash == std::string::npos)
		{
			*folder = nullptr;
			part = p;
		}
		else
		{
			*folder = makeText(p.substr(0, slash + 1));
			part = p.substr(slash + 1);
			hasPart = !part.empty();
		}
		size_t dot = hasPart ? part.rfind('.') : std::string::npos;
		if (dot == std::string::npos)
		{
			*fileName = makeText(hasPart ? part : "");
			*extension = nullptr;
		}
		else
		{
			*fileName = makeText(part.substr(0, dot));
			*extension = makeText(part.substr(dot + 1));
		}
		return true;
	}

	namespace
	{

	struct UrlParts
	{
		bool ok = false;
		std::string fields[UF_MAX];
		bool present[UF_MAX] = {};
		uint16_t port = 0;
	};

	UrlParts parseWithHttpParser(const std::string &url)
	{
		UrlParts parts;
		struct http_parser_url u;
		http_parser_url_init(&u);
		if (http_parser_parse_url(url.data(), url.size(), 0, &u) != 0)
			return parts;
		parts.ok = true;
		for (int f = 0; f < UF_MAX; ++f)
			if (u.field_set & (1 << f))
			{
				parts.present[f] = true;
				parts.fields[f] = url.substr(u.field_data[f].off, u.field_data[f].len);
			}
		parts.port = u.port;
		return parts;
	}

	// "file://[host]/path[?query][#fragment]", split by hand: the parser refuses
	// a file URL whose host is empty.
	UrlParts parseFileUrl(const std::string &url)
	{
		UrlParts parts;
		if (!beginsWith(url, "file://"))
			return parts;
		std::string rest = url.substr(7);
		size_t hash = rest.find('#');
		if (hash != std::string::npos)
		{
			parts.present[UF_FRAGMENT] = true;
			parts.fields[UF_FRAGMENT] = rest.substr(hash + 1);
			rest.resize(hash);
		}
		size_t question = rest.find('?');
		if (question != std::string::npos)
		{
			parts.present[UF_QUERY] = true;
			parts.fields[UF_QUERY] = rest.substr(question + 1);
			rest.resize(question);
		}
		size_t slash = rest.find('/');
		std::string host = rest.substr(0, slash);
		if (host.find_first_of("@: ") != std::string::npos)
			return parts;
		if (!host.empty())
		{
			parts.present[UF_HOST] = true;
			parts.fields[UF_HOST] = host;
		}
		if (slash != std::string::npos)
		{
			parts.present[UF_PATH] = true;
			parts.fields[UF_PATH] = rest.substr(slash);
		}
		parts.present[UF_SCHEMA] = true;
		parts.fields[UF_SCHEMA] = "file";
		parts.ok = true;
		return parts;
	}

	} // namespace

	bool ZelUrl_getParts(ZelUrl url, ZelText *scheme, ZelText *user, ZelText *host, int64_t *port, ZelText *path,
	                     ZelText *query, ZelText *fragment)
	{
		if (!url || !*url)
			return false;
		std::string u = url;
		UrlParts parts = parseWithHttpParser(u);
		if (!parts.ok)
		{
			if (beginsWith(u, "data:"))
			{
				parts.ok = true;
				parts.present[UF_SCHEMA] = true;
				parts.fields[UF_SCHEMA] = "data";
			}
			else if (beginsWith(u, "file:"))
			{
				std::string doubleSlash = u;
				if (beginsWith(u, "file:/") && u.size() >= 7 && u[6] != '/')
					doubleSlash = "file://" + u.substr(5);
				parts = parseWithHttpParser(doubleSlash);
				if (!parts.ok)
					parts = parseFileUrl(doubleSlash);
				if (!parts.ok)
					return false;
			}
			else
				return false;
		}
		auto out = [&](ZelText *destination, int field)
		{
			if (destination)
				*destination = parts.present[field] ? makeText(parts.fields[field]) : nullptr;
		};
		out(scheme, UF_SCHEMA);
		out(user, UF_USERINFO);
		out(host, UF_HOST);
		out(path, UF_PATH);
		out(query, UF_QUERY);
		out(fragment, UF_FRAGMENT);
		if (port)
		{
			if (parts.present[UF_PORT])
				*port = parts.port;
			else if (parts.fields[UF_SCHEMA] == "http")
				*port = 80;
			else if (parts.fields[UF_SCHEMA] == "https")
				*port = 443;
			else
				*port = 0;
		}
		return true;
	}

	bool ZelUrl_isRelativePath(ZelUrl url)
	{
		return url && *url && !ZelUrl_urlContainsScheme(url) && url[0] != '~' && url[0] != '/';
	}

	bool ZelUrl_isBundle(ZelUrl url)
	{
		if (!url || !*url)
			return false;
		ZelText path = ZelUrl_getPosixPath(url);
		if (!path)
			return false;
		std::string p = path;
		ZelText_discard(path, nullptr);

		// A package is a folder that the desktop shows as one item: one with a
		// bundle extension, or one laid out as a bundle (Contents/Info.plist).
		struct stat info;
		if (stat(p.c_str(), &info) != 0)
		{
			ZEL_LOG("Error: Couldn't check '%s': %s", url, strerror(errno));
			return false;
		}
		if (!S_ISDIR(info.st_mode))
			return false;
		while (p.size() > 1 && p.back() == '/')
			p.pop_back();
		static const char *const bundleExtensions[] = {".app", ".bundle", ".framework", ".plugin", ".kext", ".xpc"};
		for (const char *extension : bundleExtensions)
		{
			size_t n = strlen(extension);
			if (p.size() > n && p.compare(p.size() - n, n, extension) == 0)
				return true;
		}
		return exists(p + "/Contents/Info.plist");
	}

	ZelUrl ZelUrl_appendFileExtension(ZelUrl url, json_object *extensions)
	{
		std::string u = url ? url : "";
		size_t count =
		    (extensions && json_object_is_type(extensions, json_type_array)) ? json_object_array_length(extensions) : 0;
		size_t dot = u.rfind('.');
		if (dot != std::string::npos)
		{
			std::string extension = u.substr(dot + 1);
			for (char &c : extension)
				if (c >= 'A' && c <= 'Z')
					c = c - 'A' + 'a';
			for (size_t i = 0; i < count; ++i)
			{
				const char *candidate = json_object_get_string(json_object_array_get_idx(extensions, i));
				if (candidate && extension == candidate)
					return makeText(u);
			}
		}
		// Without any extension to offer the URL stays as it is.
		if (count == 0)
			return makeText(u);
		const char *first = json_object_get_string(json_object_array_get_idx(extensions, 0));
		return makeText(u + "." + (first ? first : ""));
	}

} // extern "C"

/*
 * Exercises the URL functions with literal inputs: making a URL from JSON, normalizing paths and
 * URLs into one escaped form, converting between file URLs and POSIX paths, splitting into parts,
 * and checking extensions and bundles. Returned texts are turned into plain strings before
 * comparison, and a missing one reads as "(null)". Most cases only look at text, while those that
 * depend on the disk use a fixture that makes a fresh folder per test. Results also depend on
 * HOME, TMPDIR and the working folder, so tests set the variables just before the calls that read
 * them.
 */
#include "ZelUrl.h"

#include "ZelHeap.h"
#include "ZelTestText.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using zel_test::takeMalloc;
using zel_test::takeText;

namespace
{

// Without flags a relative path is taken from the working folder; the web flag makes it an http
// URL instead.
std::string normalize(const char *text, ZelUrlNormalizeFlags flags = 0)
{
	return takeText(ZelUrl_normalize(text, flags));
}

// The working folder as a file URL path.
std::string cwd()
{
	char buffer[PATH_MAX];
	// Normalized URLs are percent-escaped, so the folder must be too, or a working folder with a
	// space in its name would never match.
	ZelText escaped = ZelUrl_escapePosixPath(getcwd(buffer, sizeof buffer) ? buffer : "");
	std::string s = escaped;
	// The string already holds its own copy, so the text can go.
	ZelText_discard(escaped, nullptr);
	return s;
}

// A scratch folder, removed with everything in it at the end of a test.
class UrlFolder : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		// This must be a writable array: mkdtemp replaces the X characters in place, and the
		// result becomes the root.
		char pattern[] = "/tmp/zelurlXXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		root = pattern;
	}
	void TearDown() override { system(("rm -rf '" + root + "'").c_str()); }
	// A failed ASSERT returns only from this helper; the calling test records the failure and goes
	// on.
	void makeFile(const std::string &path)
	{
		FILE *f = fopen((root + "/" + path).c_str(), "w");
		ASSERT_NE(f, nullptr);
		fclose(f);
	}
	// mkdir makes just the last folder of the path, so parents need an earlier call of their own.
	void makeFolder(const std::string &path) { ASSERT_EQ(mkdir((root + "/" + path).c_str(), 0700), 0); }
	std::string root;
};

} // namespace

TEST(Url, ValueForms)
{
	// The input is JSON, hence the inner quotes; the URL is the decoded string.
	ZelUrl url = ZelUrl_makeFromString("\"http://x.org/a\"");
	EXPECT_STREQ(url, "http://x.org/a");
	EXPECT_TRUE(ZelHeap_isRegistered(url));
	// A new URL starts with no references, so the retain and release below take it from 0 to 1 and
	// back to 0.
	EXPECT_EQ(ZelHeap_getRetainCount(url), 0);
	// The JSON writer escapes each slash as \/.
	EXPECT_EQ(takeMalloc(ZelUrl_getString(url)), "\"http:\\/\\/x.org\\/a\"");
	ZelUrl_retain(url);
	ZelUrl_release(url);
	// A number, null, broken JSON and empty input all give an empty text, not a null pointer.
	for (const char *text : {"5", "null", "not json", ""})
	{
		ZelUrl u = ZelUrl_makeFromString(text);
		ASSERT_NE(u, nullptr) << text;
		EXPECT_STREQ(u, "") << text;
		ZelText_discard(u, nullptr);
	}
	EXPECT_EQ(takeMalloc(ZelUrl_getString(nullptr)), "\"\"");
	EXPECT_TRUE(ZelUrl_areEqual("a", "a"));
	EXPECT_TRUE(ZelUrl_isLessThan("a", "b"));

	EXPECT_EQ(takeMalloc(ZelUrl_getSummary("file:/a<b>")), "file:/a<b>");
	EXPECT_EQ(takeMalloc(ZelUrl_getSummary(nullptr)), "");
	// The scheme part has 7 characters, so 7 + 1017 = 1024 is the longest URL shown whole; one
	// more character cuts it to 1024 plus an ellipsis.
	std::string longUrl = "http://" + std::string(1017, 'x');
	EXPECT_EQ(takeMalloc(ZelUrl_getSummary(longUrl.c_str())), longUrl);
	longUrl += "y";
	EXPECT_EQ(takeMalloc(ZelUrl_getSummary(longUrl.c_str())), longUrl.substr(0, 1024) + "\u2026");
}

TEST(Url, SchemeTest)
{
	// One letter before the colon is not a scheme, which keeps "C:" a path. A slash before the
	// colon or a leading digit also rules a scheme out.
	struct
	{
		const char *text;
		bool scheme;
	} cases[] = {{"ab:c", true}, {"http://x", true},    {"x-app+1.2:y", true}, {"a:b", false},
	             {"C:", false},  {"dir/file:x", false}, {"1a:b", false},       {"", false}};
	for (auto &c : cases)
		EXPECT_EQ(ZelUrl_urlContainsScheme(c.text), c.scheme) << c.text;
	EXPECT_TRUE(ZelUrl_isRelativePath("docs/a.txt"));
	EXPECT_FALSE(ZelUrl_isRelativePath("/docs"));
	EXPECT_FALSE(ZelUrl_isRelativePath("~/docs"));
	EXPECT_FALSE(ZelUrl_isRelativePath("http://x"));
	EXPECT_FALSE(ZelUrl_isRelativePath(""));
}

TEST(Url, Normalisation)
{
	EXPECT_EQ(normalize(nullptr), "(null)");
	// The space is escaped and the trailing slash dropped, even for a scheme other than file.
	EXPECT_EQ(normalize("x-app:open file/"), "x-app:open%20file");
	EXPECT_EQ(normalize("file:///Users/a%20b/c.txt"), "file:/Users/a%20b/c.txt");
	EXPECT_EQ(normalize("/Users/a b/c.txt"), "file:/Users/a%20b/c.txt");
	// Dropping the trailing slash of the root leaves nothing after the scheme.
	EXPECT_EQ(normalize("/"), "file:");
	EXPECT_EQ(normalize("/nonexistent/\u00e9t\u00e9"), "file:/nonexistent/%C3%A9t%C3%A9");
	// In a plain path these characters are part of the name; unescaped, # and ? would start a
	// fragment and a query.
	EXPECT_EQ(normalize("/nonexistent/a#b%c?d"), "file:/nonexistent/a%23b%25c%3Fd");
	EXPECT_EQ(normalize("docs/a.txt", ZelUrlNormalize_webDefault), "http://docs/a.txt");
	EXPECT_EQ(normalize("docs/a.txt"), "file:" + cwd() + "/docs/a.txt");

	// A home folder that does not exist keeps the expected text free of the real user's home and
	// of resolved links.
	setenv("HOME", "/nonexistent-home", 1);
	EXPECT_EQ(normalize("~/x y"), "file:/nonexistent-home/x%20y");
	EXPECT_EQ(normalize("~"), "file:/nonexistent-home");
	// "~name" is not the home folder followed by "name".
	EXPECT_EQ(normalize("~user/x"), "file:" + cwd() + "/~user/x");
	EXPECT_EQ(normalize("~user/x", ZelUrlNormalize_webDefault), "http://~user/x");
}

TEST(Url, TemporaryFolderStandIn)
{
	// A missing file under /tmp is looked for in TMPDIR instead, unless the URL is meant for
	// saving.
	setenv("TMPDIR", "/var/tmp/zeluser", 1);
	EXPECT_EQ(normalize("/tmp/zel-no-such-file"), "file:/var/tmp/zeluser/zel-no-such-file");
	EXPECT_EQ(normalize("/tmp/zel-no-such-file", ZelUrlNormalize_saving), "file:/tmp/zel-no-such-file");
	unsetenv("TMPDIR");
	EXPECT_EQ(normalize("/tmp/zel-no-such-file"), "file:/tmp/zel-no-such-file");
}

TEST_F(UrlFolder, NormalisationResolvesExistingPaths)
{
	makeFolder("real");
	makeFile("real/f.txt");
	ASSERT_EQ(symlink((root + "/real").c_str(), (root + "/link").c_str()), 0);
	// The temporary folder may itself be reached through a link, so the expected URL is built from
	// the resolved root. realpath allocates its result here, which is freed once copied.
	char *canonicalRoot = realpath(root.c_str(), nullptr);
	std::string expected = std::string("file:") + canonicalRoot + "/real/f.txt";
	free(canonicalRoot);
	EXPECT_EQ(normalize((root + "/link/f.txt").c_str()), expected);
	EXPECT_EQ(normalize(("file://" + root + "/link/f.txt").c_str()), expected);
	// A file in /tmp that exists stays where it is.
	setenv("TMPDIR", "/var/tmp/zeluser", 1);
	EXPECT_EQ(normalize((root + "/real/f.txt").c_str()), expected);
	unsetenv("TMPDIR");
}

TEST(Url, EscapingAndDecoding)
{
	// The last three bytes are U+A789, a letter that looks like a colon; it and a real colon both
	// become %3A.
	EXPECT_EQ(takeText(ZelUrl_escapePosixPath("/a b/c:d/\x01%/\xEA\x9E\x89")), "/a%20b/c%3Ad/%01%25/%3A");
	EXPECT_EQ(takeText(ZelUrl_escapePosixPath("")), "");
	EXPECT_EQ(takeText(ZelUrl_escapeUTF8("a\u00e9")), "a%C3%A9");
	EXPECT_EQ(takeText(ZelUrl_decodeRFC3986("a%20b%c3%A9")), "a b\u00e9");
	// An escape cut off by the end of the text is dropped, while one with wrong digits, as in
	// "%zz" below, stays as written.
	EXPECT_EQ(takeText(ZelUrl_decodeRFC3986("a%2")), "a");
	EXPECT_EQ(takeText(ZelUrl_decodeRFC3986("a%")), "a");
	// A decoded NUL would cut the text: "%00" stays as written.
	EXPECT_EQ(takeText(ZelUrl_decodeRFC3986("a%00b")), "a%00b");
	EXPECT_EQ(takeText(ZelUrl_decodeRFC3986("a%zzb")), "a%zzb");
	EXPECT_EQ(takeText(ZelUrl_getPosixPath("file:/etc%00/passwd")), "/etc%00/passwd");

	// A colon in a file URL becomes U+A789 in the path, and escaping turns it back. The literal is
	// split because a "b" right after \x89 would be read as another hex digit.
	EXPECT_EQ(takeText(ZelUrl_getPosixPath("file:/a%3Ab")), "/a\xEA\x9E\x89"
	                                                        "b");
	EXPECT_EQ(takeText(ZelUrl_getPosixPath("file:/a:b")), "/a\xEA\x9E\x89"
	                                                      "b");
	EXPECT_EQ(takeText(ZelUrl_escapePosixPath("/a\xEA\x9E\x89"
	                                          "b")),
	          "/a%3Ab");
	EXPECT_EQ(takeText(ZelUrl_getPosixPath("file:///a%20b")), "/a b");
	EXPECT_EQ(takeText(ZelUrl_getPosixPath("http://x/a")), "(null)");
	EXPECT_EQ(takeText(ZelUrl_getPosixPath(nullptr)), "(null)");
}

TEST(Url, FileParts)
{
	// Only the last dot starts the extension, so "g.tar.gz" gives "g.tar" and "gz". The folder
	// keeps its trailing slash.
	ZelText path, folder, name, extension;
	ASSERT_TRUE(ZelUrl_getFileParts("file:/f/g.tar.gz", &path, &folder, &name, &extension));
	EXPECT_EQ(takeText(path), "/f/g.tar.gz");
	EXPECT_EQ(takeText(folder), "/f/");
	EXPECT_EQ(takeText(name), "g.tar");
	EXPECT_EQ(takeText(extension), "gz");
	ASSERT_TRUE(ZelUrl_getFileParts("file:/f/", &path, &folder, &name, &extension));
	EXPECT_EQ(takeText(folder), "/f/");
	EXPECT_EQ(takeText(name), "");
	EXPECT_EQ(takeText(extension), "(null)");
	// The path is not compared in this case, so it is let go by hand before the next call
	// overwrites the pointer.
	ZelText_discard(path, nullptr);
	ASSERT_TRUE(ZelUrl_getFileParts("file:readme", &path, &folder, &name, &extension));
	EXPECT_EQ(takeText(folder), "(null)");
	EXPECT_EQ(takeText(name), "readme");
	EXPECT_EQ(takeText(extension), "(null)");
	ZelText_discard(path, nullptr);
	EXPECT_FALSE(ZelUrl_getFileParts("", &path, &folder, &name, &extension));
	EXPECT_FALSE(ZelUrl_getFileParts("http://x/a.b", &path, &folder, &name, &extension));
}

TEST(Url, Parts)
{
	ZelText scheme, user, host, path, query, fragment;
	int64_t port;
	ASSERT_TRUE(
	    ZelUrl_getParts("http://me@x.org:81/p/q?a=1#top", &scheme, &user, &host, &port, &path, &query, &fragment));
	EXPECT_EQ(takeText(scheme), "http");
	EXPECT_EQ(takeText(user), "me");
	EXPECT_EQ(takeText(host), "x.org");
	EXPECT_EQ(port, 81);
	EXPECT_EQ(takeText(path), "/p/q");
	EXPECT_EQ(takeText(query), "a=1");
	EXPECT_EQ(takeText(fragment), "top");

	// Null may be passed for parts that are not wanted. With no port written, the scheme decides:
	// 443 for https, 80 for http.
	ASSERT_TRUE(ZelUrl_getParts("https://x.org", &scheme, nullptr, &host, &port, &path, nullptr, nullptr));
	EXPECT_EQ(takeText(scheme), "https");
	EXPECT_EQ(takeText(host), "x.org");
	EXPECT_EQ(port, 443);
	EXPECT_EQ(takeText(path), "(null)");
	ASSERT_TRUE(ZelUrl_getParts("http://x.org/", nullptr, nullptr, nullptr, &port, nullptr, nullptr, nullptr));
	EXPECT_EQ(port, 80);

	// A data URL yields its scheme but neither host nor path, and port 0.
	ASSERT_TRUE(ZelUrl_getParts("data:text/plain,x", &scheme, &user, &host, &port, &path, &query, &fragment));
	EXPECT_EQ(takeText(scheme), "data");
	EXPECT_EQ(takeText(host), "(null)");
	EXPECT_EQ(takeText(path), "(null)");
	EXPECT_EQ(port, 0);

	for (const char *fileUrl : {"file:/f/g", "file:///f/g"})
	{
		ASSERT_TRUE(ZelUrl_getParts(fileUrl, &scheme, &user, &host, &port, &path, &query, &fragment)) << fileUrl;
		EXPECT_EQ(takeText(scheme), "file");
		EXPECT_EQ(takeText(user), "(null)");
		EXPECT_EQ(takeText(host), "(null)");
		EXPECT_EQ(takeText(path), "/f/g");
		EXPECT_EQ(port, 0);
	}
	// With two slashes and a name, the name is the host and the path starts at the next slash.
	ASSERT_TRUE(
	    ZelUrl_getParts("file://server/share/a?x#y", &scheme, nullptr, &host, nullptr, &path, &query, &fragment));
	EXPECT_EQ(takeText(scheme), "file");
	EXPECT_EQ(takeText(host), "server");
	EXPECT_EQ(takeText(path), "/share/a");
	EXPECT_EQ(takeText(query), "x");
	EXPECT_EQ(takeText(fragment), "y");

	EXPECT_FALSE(ZelUrl_getParts("", &scheme, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
	EXPECT_FALSE(ZelUrl_getParts("not a url", &scheme, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
	EXPECT_FALSE(ZelUrl_getParts("mailto:a@b.c", &scheme, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(Url, FileExtensions)
{
	json_object *extensions = json_tokener_parse("[\"png\", \"jpg\"]");
	// The comparison ignores case. An extension outside the list is kept and the list's first one
	// added after it, so "b.gif" becomes "b.gif.png".
	EXPECT_EQ(takeText(ZelUrl_appendFileExtension("file:/a/B.PNG", extensions)), "file:/a/B.PNG");
	EXPECT_EQ(takeText(ZelUrl_appendFileExtension("file:/a/b", extensions)), "file:/a/b.png");
	EXPECT_EQ(takeText(ZelUrl_appendFileExtension("file:/a/b.gif", extensions)), "file:/a/b.gif.png");
	json_object *none = json_object_new_array();
	EXPECT_EQ(takeText(ZelUrl_appendFileExtension("file:/a/b", none)), "file:/a/b");
	EXPECT_EQ(takeText(ZelUrl_appendFileExtension("file:/a/b", nullptr)), "file:/a/b");
	json_object_put(none);
	json_object_put(extensions);
}

TEST_F(UrlFolder, PackageTest)
{
	makeFolder("Tool.app");
	makeFolder("Plain");
	makeFolder("Laid out");
	makeFolder("Laid out/Contents");
	makeFile("Laid out/Contents/Info.plist");
	makeFile("file.app");
	// The name is escaped first, since "Laid out" has a space that a URL can't hold as it is.
	auto isBundle = [&](const std::string &name)
	{
		ZelText escaped = ZelUrl_escapePosixPath((root + "/" + name).c_str());
		std::string url = "file:" + takeText(escaped);
		return ZelUrl_isBundle(url.c_str());
	};
	// A folder counts by its .app ending or by holding Contents/Info.plist; a plain file named
	// .app does not.
	EXPECT_TRUE(isBundle("Tool.app"));
	EXPECT_TRUE(isBundle("Tool.app/"));
	EXPECT_TRUE(isBundle("Laid out"));
	EXPECT_FALSE(isBundle("Plain"));
	EXPECT_FALSE(isBundle("file.app"));
	EXPECT_FALSE(isBundle("missing.app"));
	EXPECT_FALSE(ZelUrl_isBundle("http://x.org/a.app"));
	EXPECT_FALSE(ZelUrl_isBundle(""));
	EXPECT_FALSE(ZelUrl_isBundle(nullptr));
}

/*
 * Tests the removal of HTML mark-up and the logging of libxml2 errors. Conversion cases compare
 * input with the expected plain text, while the error tests call the handler directly and then let
 * a real parse on another thread reach it. The last test runs mark-up removal and several text
 * operations on four threads at once and counts wrong results.
 */
#include "TypeTestSupport.h"
#include "ZelTextHtml.h"
#include "ZelXmlError.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <atomic>
#include <thread>

using namespace type_test;

TEST(TextHtml, RemovesMarkUp)
{
	// The content of style and script elements disappears along with their tags, while code
	// elements keep their text. Entities are decoded, so "&lt;tag&gt;" yields a literal "<tag>"
	// that is not removed in turn.
	struct Case
	{
		const char *html;
		const char *text;
	} cases[] = {
	    {"<b>bold</b> and <i>italic</i>", "bold and italic"},
	    {"a &amp; b", "a & b"},
	    {"&lt;tag&gt;", "<tag>"},
	    {"<style>p {}</style><p>x</p><script>y()</script>", "x"},
	    {"<code>a&lt;b&amp;c</code>", "a<b&c"},
	    {"<code>&#0;</code>", ""},
	    {"<div><script>var a = '<b>';</script>visible<style>.x{}</style></div>", "visible"},
	    {"caf&eacute; \xE2\x80\xA6", "caf\xC3\xA9 \xE2\x80\xA6"},
	    {"<b>unclosed", "unclosed"},
	};
	for (const Case &c : cases)
	{
		Text text(ZelText_removeHtml(c.html));
		EXPECT_STREQ(text, c.text) << c.html;
	}
}

TEST(TextHtml, PlainTextIsCopiedWithoutParsing)
{
	const char *plain = "plain text > 3";
	// A lone ">" does not count as mark-up. The result is still a new, unowned text, hence the
	// discard.
	ZelText copy = ZelText_removeHtml(plain);
	EXPECT_NE(copy, plain);
	EXPECT_STREQ(copy, plain);
	EXPECT_EQ(ZelHeap_getRetainCount(copy), 0);
	ZelText_discard(copy, nullptr);

	Text empty(ZelText_removeHtml(""));
	EXPECT_STREQ(empty, "");
	EXPECT_EQ(ZelText_removeHtml(nullptr), nullptr);
}

TEST(TextHtml, XmlErrorsAreLoggedWithTheirLine)
{
	LogCapture log;
	xmlError error{};
	char message[] = "Premature end of data\n";
	error.message = message;
	error.line = 3;
	ZelXmlError(nullptr, &error);
	EXPECT_TRUE(log.contains("Error: Premature end of data (line 3)"));
	EXPECT_TRUE(log.contains("library/ZelTextHtml"));
	EXPECT_TRUE(log.contains("ZelXmlError"));

	// Errors of the XML parser reach the log from any thread.
	std::thread(
	    []
	    {
		    const char broken[] = "<a>\n<b>\n</a>";
		    xmlDoc *doc = xmlReadMemory(broken, sizeof broken - 1, "", nullptr, 0);
		    xmlFreeDoc(doc);
	    })
	    .join();
	// The thread has been joined by now, so its log lines are complete.
	bool found = false;
	for (const std::string &line : log.lines())
		if (line.find("Error: ") != std::string::npos && line.find("(line 3)") != std::string::npos)
			found = true;
	EXPECT_TRUE(found);
}

TEST(TextHtml, ConcurrentUseFromManyThreads)
{
	// Text operations and mark-up removal keep no shared state: many threads
	// at once get the same results as one.
	std::vector<std::thread> threads;
	// Atomic because the four threads may add to it at the same time.
	std::atomic<int> wrong{0};
	for (int t = 0; t < 4; ++t)
		threads.emplace_back(
		    [&wrong]
		    {
			    for (int i = 0; i < 200; ++i)
			    {
				    Text plain(ZelText_removeHtml("<p>caf&eacute;</p><script>x()</script>"));
				    Text sentence(
				        ZelText_changeCase("\xC3\xA9t\xC3\xA9. ok", ZelTextCase_UppercaseFirstLetterSentence));
				    ZelTextComparison wildcard{};
				    wildcard.type = ZelTextComparison_MatchesWildcard;
				    wildcard.isCaseSensitive = false;
				    if (std::string(plain) != "caf\xC3\xA9" || std::string(sentence) != "\xC3\x89t\xC3\xA9. Ok" ||
				        !ZelText_compare("\xC3\x89T\xC3\x89", wildcard, "?t?") ||
				        !ZelText_areEqual("e\xCC\x81", "\xC3\xA9"))
					    ++wrong;
			    }
		    });
	for (std::thread &thread : threads)
		thread.join();
	EXPECT_EQ(wrong.load(), 0);
}

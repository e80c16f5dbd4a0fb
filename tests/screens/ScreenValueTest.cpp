// The screen value without an X display: its JSON, summaries, equality,
// order and counting, and what realizing gives when there is no display.
#include "ScreensTestSupport.h"
#include "ZelList_ZelScreen.h"
#include "ZelScreenCommon.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace screens_test;

namespace
{
// The name starts with no reference, so a caller must take one with ZelScreen_retain before any
// release; the retain counts checked further down rely on this.
ZelScreen realizedScreen(ZelInteger id, const char *name)
{
	ZelScreen s = {};
	s.type = ZelScreenType_MatchId;
	s.id = id;
	s.displayMask = 1;
	s.name = ZelText_make(name);
	s.isRealized = true;
	s.topLeft = ZelPoint2d_make(1920, 0);
	s.width = 1280;
	s.height = 1024;
	s.dpiHorizontal = s.dpiVertical = 72;
	return s;
}

// Runs the test without an X display, whatever the environment has.
class NoDisplay : public ::testing::Test
{
  protected:
	// SetUp runs before the body of each test on this fixture, so DISPLAY is gone before the first
	// screen call there.
	void SetUp() override { unsetenv("DISPLAY"); }
};
} // namespace

TEST(ScreenValue, JsonAndSummaries)
{
	// Missing or unusable input falls back field by field: bad JSON, a type in the wrong case or a
	// numeric type all give the active screen, and a missing id gives -1.
	const struct
	{
		const char *json;
		ZelScreenType type;
		ZelInteger id;
		// A missing name reads as "", while a name that is not a string, such as 7, reads as NULL
		// and is written back as null.
		const char *name; // NULL: no name
		// Writing keeps only what the type needs, so it need not match the input: a secondary
		// screen with id 3 holds the 3 but writes just its type.
		const char *written;
		const char *summary;
	} cases[] = {
	    {"{}", ZelScreenType_Active, -1, "", "{\"type\":\"active\"}", "The screen with the active window."},
	    {"not json", ZelScreenType_Active, -1, "", "{\"type\":\"active\"}", "The screen with the active window."},
	    {"{\"type\":\"primary\"}", ZelScreenType_Primary, -1, "", "{\"type\":\"primary\"}",
	     "The primary screen (with the menu bar)."},
	    {"{\"type\":\"secondary\",\"id\":3}", ZelScreenType_Secondary, 3, "", "{\"type\":\"secondary\"}",
	     "A secondary screen."},
	    {"{\"type\":\"match-id\",\"id\":5}", ZelScreenType_MatchId, 5, "", "{\"type\":\"match-id\",\"id\":5}",
	     "Screen #5"},
	    {"{\"type\":\"match-id\"}", ZelScreenType_MatchId, -1, "", "{\"type\":\"match-id\",\"id\":-1}", "Screen #-1"},
	    {"{\"type\":\"match-name\",\"name\":\"DELL\"}", ZelScreenType_MatchName, -1, "DELL",
	     "{\"type\":\"match-name\",\"name\":\"DELL\"}", "The first screen whose name contains \"DELL\""},
	    {"{\"type\":\"match-name\",\"name\":7}", ZelScreenType_MatchName, -1, nullptr,
	     "{\"type\":\"match-name\",\"name\":null}", "The first screen whose name contains \"\""},
	    {"{\"type\":\"Primary\"}", ZelScreenType_Active, -1, "", "{\"type\":\"active\"}",
	     "The screen with the active window."},
	    {"{\"type\":3}", ZelScreenType_Active, -1, "", "{\"type\":\"active\"}", "The screen with the active window."},
	};
	for (const auto &c : cases)
	{
		ZelScreen s = ZelScreen_makeFromString(c.json);
		// A freshly made value owns nothing yet; this takes the reference that the release at the
		// end of the loop gives back.
		ZelScreen_retain(s);
		EXPECT_EQ(s.type, c.type) << c.json;
		EXPECT_EQ(s.id, c.id) << c.json;
		EXPECT_EQ(s.displayMask, -1) << c.json;
		EXPECT_FALSE(s.isRealized) << c.json;
		if (c.name)
			EXPECT_STREQ(s.name, c.name) << c.json;
		else
			EXPECT_EQ(s.name, nullptr) << c.json;
		EXPECT_EQ(takeMalloc(ZelScreen_getString(s)), c.written) << c.json;
		EXPECT_EQ(takeMalloc(ZelScreen_getSummary(s)), c.summary) << c.json;
		ZelScreen_release(s);
	}

	ZelScreen realized = realizedScreen(42, "Dell Inc.: DELL U2415");
	EXPECT_EQ(takeMalloc(ZelScreen_getString(realized)), "{\"type\":\"match-id\",\"id\":42}");
	// Being realized decides the summary before the type does: an unrealized match-id value would
	// read "Screen #42" here.
	EXPECT_EQ(takeMalloc(ZelScreen_getSummary(realized)),
	          "<div>Screen \"Dell Inc.: DELL U2415\"</div><div>1280 x 1024 points</div><div>72 x 72 DPI</div>");
	// The flag is cleared along with the type change, so that the summary has to be chosen by a
	// type that has no text of its own.
	realized.type = (ZelScreenType)9;
	realized.isRealized = false;
	EXPECT_EQ(takeMalloc(ZelScreen_getSummary(realized)), "Unknown");
	// Nothing has held the name so far; taking a reference and dropping it again frees it.
	ZelScreen_retain(realized);
	ZelScreen_release(realized);
}

TEST(ScreenValue, EqualityOrderAndCounting)
{
	// The two names have equal text but are separate heap values, so equality has to compare the
	// text and not the pointers.
	ZelScreen a = realizedScreen(2, "A"), b = realizedScreen(2, "A");
	ZelScreen_retain(a);
	ZelScreen_retain(b);
	b.type = ZelScreenType_Secondary;
	b.displayMask = 8;
	EXPECT_TRUE(ZelScreen_areEqual(a, b)) << "type and display mask take no part";

	// Each row changes one field of a copy of a, so a failure names the field that equality
	// ignores. A field that joins the comparison needs a row here.
	const struct
	{
		const char *field;
		void (*change)(ZelScreen &);
	} changes[] = {
	    {"id", [](ZelScreen &s) { s.id = 3; }},
	    {"isRealized", [](ZelScreen &s) { s.isRealized = false; }},
	    {"topLeft", [](ZelScreen &s) { s.topLeft.y = 1; }},
	    {"width", [](ZelScreen &s) { s.width = 1; }},
	    {"height", [](ZelScreen &s) { s.height = 1; }},
	    {"dpiHorizontal", [](ZelScreen &s) { s.dpiHorizontal = 144; }},
	    {"dpiVertical", [](ZelScreen &s) { s.dpiVertical = 144; }},
	    {"name", [](ZelScreen &s) { s.name = "B"; }},
	};
	for (const auto &c : changes)
	{
		// This copy shares a's name without counting a reference, and one row points the name at a
		// string literal, so it must never be released.
		ZelScreen changed = a;
		c.change(changed);
		EXPECT_FALSE(ZelScreen_areEqual(a, changed)) << c.field;
	}

	// The name "Z" sorts after "A" while the id -5 sorts before 2, so ordering by name would fail
	// the checks below.
	ZelScreen low = realizedScreen(-5, "Z");
	ZelScreen_retain(low);
	EXPECT_TRUE(ZelScreen_isLessThan(low, a));
	EXPECT_FALSE(ZelScreen_isLessThan(a, low));
	// Both ids are 2, so neither screen comes first, although type and display mask differ.
	EXPECT_FALSE(ZelScreen_isLessThan(a, b));

	// A list holds each element's name; sorting goes by id.
	ZelList_ZelScreen list = ZelListCreate_ZelScreen();
	ZelList_ZelScreen_retain(list);
	ZelListAppendValue_ZelScreen(list, a);
	ZelListAppendValue_ZelScreen(list, low);
	// One reference is the test's own and one is the list's; b has its own name and adds nothing.
	EXPECT_EQ(ZelHeap_getRetainCount(a.name), 2);
	ZelListSort_ZelScreen(list);
	// List positions start at 1: the elements went in as 2, -5, and the smallest id is now at the
	// first position.
	EXPECT_EQ(ZelListGetValue_ZelScreen(list, 1).id, -5);
	ZelList_ZelScreen_release(list);
	EXPECT_EQ(ZelHeap_getRetainCount(a.name), 1);

	// An empty list's default element is the active screen with a new name.
	ZelScreen fallback = ZelListGetValue_ZelScreen(nullptr, 1);
	// A NULL list counts as empty here, and reading position 1 gives the same defaults as parsing
	// "{}".
	EXPECT_EQ(fallback.type, ZelScreenType_Active);
	EXPECT_EQ(fallback.id, -1);
	EXPECT_STREQ(fallback.name, "");
	// For a, b and low the count goes from 1 to 2 and back. The fallback's name goes from 0 to 1
	// to 0, which frees it.
	for (ZelScreen s : {a, b, low, fallback})
	{
		ZelScreen_retain(s);
		ZelScreen_release(s);
	}
	// These drop the references taken at the start of the test, which the balanced loop above left
	// in place.
	ZelScreen_release(a);
	ZelScreen_release(b);
	ZelScreen_release(low);
}

TEST_F(NoDisplay, ListIsEmptyAndOnlyRealizedScreensRealize)
{
	ZelList_ZelScreen screens = ZelScreen_getList();
	// Finding no screens gives an empty list, not NULL, and the test stops here otherwise, before
	// the list is used.
	ASSERT_NE(screens, nullptr);
	EXPECT_EQ(ZelListGetCount_ZelScreen(screens), 0u);
	Held held(screens);

	// The empty match-name fails too: any name would contain "", but there is no screen to search.
	const struct
	{
		const char *json;
		bool realizes;
	} cases[] = {
	    {"{\"type\":\"active\"}", false},
	    {"{\"type\":\"primary\"}", false},
	    {"{\"type\":\"match-id\",\"id\":60}", false},
	    {"{\"type\":\"match-name\",\"name\":\"\"}", false},
	    {"{\"type\":\"secondary\"}", true}, // the value that names no display
	};
	for (const auto &c : cases)
	{
		ZelScreen value = ZelScreen_makeFromString(c.json);
		ZelScreen_retain(value);
		// The result starts with recognizable contents, so that both an overwrite and an untouched
		// result can be told apart.
		ZelScreen realized = realizedScreen(1, "untouched");
		ZelScreen_retain(realized);
		// This copy keeps the original name pointer, because a successful realize replaces the one
		// in the result with NULL.
		ZelScreen before = realized;
		EXPECT_EQ(ZelScreen_realize(value, &realized), c.realizes) << c.json;
		// Success does not mean that a screen was found: the result is an unrealized match-name
		// value with no name and id -1.
		if (c.realizes)
		{
			EXPECT_EQ(realized.type, ZelScreenType_MatchName);
			EXPECT_EQ(realized.id, -1);
			EXPECT_EQ(realized.name, nullptr);
			EXPECT_FALSE(realized.isRealized);
		}
		else
			EXPECT_EQ(realized.name, before.name) << c.json << ": a failed realize leaves the result alone";
		ZelPlatformScreen platformScreen;
		// No platform screen is found for any row, not even for the secondary one that realizes.
		EXPECT_FALSE(ZelScreen_getPlatformScreen(value, &platformScreen)) << c.json;
		// The reference was taken on the original name, so it is released through the copy; the
		// result may no longer point to it.
		ZelScreen_release(before);
		ZelScreen_release(value);
	}

	// A realized screen realizes to an equal one with a name of its own.
	ZelScreen realized = realizedScreen(7, "Kept");
	ZelScreen_retain(realized);
	ZelScreen again;
	// A match-id value fails without a display, as id 60 did above, but one already marked as
	// realized needs no lookup.
	ASSERT_TRUE(ZelScreen_realize(realized, &again));
	ZelScreen_retain(again);
	EXPECT_TRUE(ZelScreen_areEqual(realized, again));
	// Separate names mean separate ownership, so each of the two values is retained and released
	// by itself.
	EXPECT_NE(realized.name, again.name);
	ZelScreen_release(again);
	ZelScreen_release(realized);

	// A rate of 0 stands for no main display.
	EXPECT_EQ(ZelScreen_getMainDisplayRefreshRate(), 0);
	ZelPlatformScreen platformScreen;
	EXPECT_FALSE(ZelScreen_getPlatformScreenAt(0, 0, 10, 10, &platformScreen));
}

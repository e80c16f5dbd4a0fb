// The cursor, mouse button and modifier key enumerations, window properties
// and descriptions, and drag events: their exact texts and readings.
#include "ScreensTestSupport.h"
#include "ZelCursor.h"
#include "ZelDragEvent.h"
#include "ZelList_ZelCursor.h"
#include "ZelList_ZelModifierKey.h"
#include "ZelList_ZelMouseButton.h"
#include "ZelList_ZelUrl.h"
#include "ZelList_ZelWindowProperty.h"
#include "ZelModifierKey.h"
#include "ZelMouseButton.h"
#include "ZelWindowDescription.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace screens_test;

namespace
{
// One enumeration seen through its operations, so one table covers all three.
struct Enumeration
{
	// Shown by SCOPED_TRACE with each failure, since the same checks run for all three
	// enumerations and their messages would otherwise look alike.
	const char *type;
	// Each row is the number, the name without its JSON quotes, and the label a person reads.
	// Every row is checked in both directions: number to name, and name back to number.
	std::vector<std::tuple<uint32_t, std::string, std::string>> valuesNamesLabels;
	// What any unreadable text becomes. It is 0 for cursors and buttons but 0xffff ("any") for
	// modifier keys, so it cannot be assumed to be zero.
	uint32_t fallback;
	// A number that no row uses. For cursors and buttons it is the one after the last row (7 and
	// 4); for modifier keys it is 1, a gap below "shift" at 2.
	uint32_t outOfRange;
	// The two expected results for outOfRange. A cursor of 7 is described just like "none", while
	// the other two enumerations give empty texts.
	std::string outOfRangeName, outOfRangeLabel;
	// Compared as a whole vector, so the order counts as well as the members: modifier keys are
	// expected from 0xffff down to 0, not in the order of their rows.
	std::vector<uint32_t> allowedValues;
	// The four functions from here on are filled by position from ENUMERATION_OPERATIONS, so their
	// order here and in the macro must change together.
	std::function<uint32_t(const char *)> makeFromString;
	std::function<std::string(uint32_t)> getString, getSummary;
	std::function<std::vector<uint32_t>()> getAllowedValues;
};

// Copies a typed list into plain numbers, so that the lists of three different types can be
// compared by the same code. The count and value functions are passed in because each list type
// has its own pair.
template <typename List, typename T>
std::vector<uint32_t> valuesOf(List list, uint64_t (*count)(List), T (*get)(List, uint64_t))
{
	Held held(list);
	std::vector<uint32_t> values;
	// List positions start at 1, so the loop runs up to and including the count; an empty list
	// gives an empty vector.
	for (uint64_t i = 1; i <= count(list); ++i)
		values.push_back((uint32_t)get(list, i));
	return values;
}

// Pastes the type's name into its function names and expands to four lambdas separated by commas,
// which become the last four initialisers of an Enumeration. Inside, the numbers are cast to and
// from the real enumeration type, so the table can hold values that have no enumerator.
#define ENUMERATION_OPERATIONS(Type)                                                                                   \
	[](const char *text) { return (uint32_t)Type##_makeFromString(text); },                                            \
	    [](uint32_t v) { return takeMalloc(Type##_getString((Type)v)); },                                              \
	    [](uint32_t v) { return takeMalloc(Type##_getSummary((Type)v)); },                                             \
	    []() { return valuesOf(Type##_getAllowedValues(), ZelListGetCount_##Type, ZelListGetValue_##Type); }

// To cover another enumeration, add an entry here; its functions must follow the same naming
// pattern for the macro to find them.
std::vector<Enumeration> enumerations()
{
	return {
	    {"ZelCursor",
	     {{0, "none", "No cursor"},
	      {1, "pointer", "Pointer"},
	      {2, "crosshair", "Crosshair"},
	      {3, "hand-open", "Hand (open)"},
	      {4, "hand-closed", "Hand (closed)"},
	      {5, "i-beam", "I-beam"},
	      {6, "circle", "Circle"}},
	     0,
	     7,
	     "none",
	     "No cursor",
	     {0, 1, 2, 3, 4, 5, 6},
	     ENUMERATION_OPERATIONS(ZelCursor)},
	    {"ZelMouseButton",
	     {{0, "left", "Left"}, {1, "middle", "Middle"}, {2, "right", "Right"}, {3, "any", "Any"}},
	     0,
	     4,
	     "",
	     "",
	     {0, 1, 2, 3},
	     ENUMERATION_OPERATIONS(ZelMouseButton)},
	    {"ZelModifierKey",
	     {{0, "none", "None"},
	      {2, "shift", "Shift"},
	      {4, "control", "Control"},
	      {8, "option", "Option"},
	      {16, "command", "Command"},
	      {0xffff, "any", "Any"}},
	     0xffff,
	     1,
	     "",
	     "",
	     {0xffff, 16, 8, 4, 2, 0},
	     ENUMERATION_OPERATIONS(ZelModifierKey)},
	};
}
} // namespace

TEST(InputEnumeration, NamesLabelsFallbacksAndAllowedValues)
{
	for (const Enumeration &e : enumerations())
	{
		SCOPED_TRACE(e.type);
		for (const auto &[value, name, label] : e.valuesNamesLabels)
		{
			// The name is written as a JSON string, quotes included, and makeFromString needs
			// those quotes too: a bare word is not JSON and would read as the fallback.
			EXPECT_EQ(e.getString(value), "\"" + name + "\"");
			EXPECT_EQ(e.getSummary(value), label);
			EXPECT_EQ(e.makeFromString(("\"" + name + "\"").c_str()), value) << name;
		}
		// For button 4 the expected text is a pair of quotes with nothing between them, which is
		// still a valid JSON string, not an empty text.
		EXPECT_EQ(e.getString(e.outOfRange), "\"" + e.outOfRangeName + "\"");
		EXPECT_EQ(e.getSummary(e.outOfRange), e.outOfRangeLabel);
		// Names are matched exactly; anything else reads as the default.
		for (const char *text : {"\"Hand-Open\"", "\"Shift\"", "2", "null", "{}", "not json", "\"\""})
			EXPECT_EQ(e.makeFromString(text), e.fallback) << text;
		EXPECT_EQ(e.getAllowedValues(), e.allowedValues);
	}
	EXPECT_TRUE(ZelCursor_isPopulated(ZelCursor_Pointer));
	EXPECT_TRUE(ZelCursor_isPopulated(ZelCursor_Circle));
	EXPECT_FALSE(ZelCursor_isPopulated(ZelCursor_None));
}

// Checks every key against every set of flags, so a key that matches when it should not fails just
// as one that misses.
TEST(InputEnumeration, ModifierKeyMatchesEventFlags)
{
	// Each modifier's flag is its key value moved up 16 bits: shift is 2, and 2 << 16 is 0x20000;
	// command is 16, and 16 << 16 is 0x100000. Caps lock sits where key 1 would be, but no key
	// stands for it.
	const uint64_t capsLock = 0x10000, shift = 0x20000, control = 0x40000, option = 0x80000, command = 0x100000;
	const struct
	{
		uint64_t flags;
		// Lists only the keys that must match; any other key tried must not. "Any" is in every
		// row, and "None" only where none of the four modifiers is down, even if caps lock is on.
		std::vector<ZelModifierKey> matching;
	} cases[] = {
	    {0, {ZelModifierKey_None, ZelModifierKey_Any}},
	    {capsLock, {ZelModifierKey_None, ZelModifierKey_Any}},
	    {capsLock | 0x100 | 0x200000, {ZelModifierKey_None, ZelModifierKey_Any}}, // other bits do not count
	    {shift | command, {ZelModifierKey_Shift, ZelModifierKey_Command, ZelModifierKey_Any}},
	    {control, {ZelModifierKey_Control, ZelModifierKey_Any}},
	    {option | capsLock, {ZelModifierKey_Option, ZelModifierKey_Any}},
	    {shift | control | option | command,
	     {ZelModifierKey_Shift, ZelModifierKey_Control, ZelModifierKey_Option, ZelModifierKey_Command,
	      ZelModifierKey_Any}},
	};
	// The last two have no enumerator and must never match. They are the telling cases for a plain
	// bit test: 1 << 16 is the caps lock flag and 32 << 16 is 0x200000, both set in the third row.
	const ZelModifierKey keys[] = {ZelModifierKey_None,   ZelModifierKey_Shift,   ZelModifierKey_Control,
	                               ZelModifierKey_Option, ZelModifierKey_Command, ZelModifierKey_Any,
	                               (ZelModifierKey)1,     (ZelModifierKey)32};
	for (const auto &c : cases)
		for (ZelModifierKey key : keys)
		{
			bool expected = std::find(c.matching.begin(), c.matching.end(), key) != c.matching.end();
			EXPECT_EQ(ZelModifierKey_doMacEventFlagsMatch(c.flags, key), expected)
			    << "flags " << std::hex << c.flags << ", key " << std::dec << (uint32_t)key;
		}
}

// Takes each text through reading, writing and summarising. What is written is often fuller than
// what was read, because defaults are filled in.
TEST(WindowProperty, ReadsWritesAndSummarisesEachKind)
{
	const struct
	{
		// Which key is present picks the kind, whatever its value: a title of 5 is still a title,
		// with a null text, and "aspectRatioReset" set to false still resets. Position needs
		// "left" and size needs "width"; "top" or "height" alone give no kind.
		const char *json;
		ZelWindowPropertyType type;
		// The normal form of the property: missing numbers become 0, a missing unit becomes
		// points, and keys that belong to another kind are dropped.
		const char *written;
		const char *summary;
	} cases[] = {
	    {"{\"title\":\"Relay\"}", ZelWindowPropertyType_Title, "{\"title\":\"Relay\"}",
	     "Change Window Title: \"Relay\""},
	    {"{\"title\":5}", ZelWindowPropertyType_Title, "{\"title\":null}", "Change Window Title: \"\""},
	    {"{\"fullScreen\":true}", ZelWindowPropertyType_FullScreen,
	     "{\"fullScreen\":true,\"screen\":{\"type\":\"active\"}}",
	     "<div>Change to Fullscreen</div><div>The screen with the active window.</div>"},
	    {"{\"fullScreen\":false,\"screen\":{\"type\":\"match-name\",\"name\":\"DELL\"}}",
	     ZelWindowPropertyType_FullScreen,
	     "{\"fullScreen\":false,\"screen\":{\"type\":\"match-name\",\"name\":\"DELL\"}}",
	     "<div>Change to Windowed</div><div>The first screen whose name contains \"DELL\"</div>"},
	    {"{\"left\":10,\"top\":-20,\"unit\":\"pixels\"}", ZelWindowPropertyType_Position,
	     "{\"left\":10,\"top\":-20,\"unit\":\"pixels\"}", "Change Window Position: (10, -20) Pixels"},
	    {"{\"left\":10}", ZelWindowPropertyType_Position, "{\"left\":10,\"top\":0,\"unit\":\"points\"}",
	     "Change Window Position: (10, 0) Points"},
	    {"{\"width\":800}", ZelWindowPropertyType_Size, "{\"width\":800,\"height\":0,\"unit\":\"points\"}",
	     "Change Window Size: 800x0 Points"},
	    {"{\"width\":800,\"height\":600,\"unit\":\"pixels\"}", ZelWindowPropertyType_Size,
	     "{\"width\":800,\"height\":600,\"unit\":\"pixels\"}", "Change Window Size: 800x600 Pixels"},
	    {"{\"height\":600,\"width\":800,\"unit\":\"zel\"}", ZelWindowPropertyType_Size,
	     "{\"width\":800,\"height\":600,\"unit\":\"zel\"}", "Change Window Size: 800x600 Zel Coordinates"},
	    {"{\"aspectRatio\":1.5}", ZelWindowPropertyType_AspectRatio, "{\"aspectRatio\":1.5}",
	     "Change Window Aspect Ratio: 1.5"},
	    {"{\"aspectRatioReset\":false}", ZelWindowPropertyType_AspectRatioReset, "{\"aspectRatioReset\":true}",
	     "Reset Window Aspect Ratio"},
	    {"{\"resizable\":true}", ZelWindowPropertyType_Resizable, "{\"resizable\":true}", "Enable Window Resizing"},
	    {"{\"resizable\":false}", ZelWindowPropertyType_Resizable, "{\"resizable\":false}", "Disable Window Resizing"},
	    {"{\"cursor\":\"hand-open\"}", ZelWindowPropertyType_Cursor, "{\"cursor\":\"hand-open\"}",
	     "Change mouse cursor to Hand (open)"},
	    {"{\"cursor\":\"Hand-Open\"}", ZelWindowPropertyType_Cursor, "{\"cursor\":\"none\"}",
	     "Change mouse cursor to No cursor"},
	    {"{\"level\":1}", ZelWindowPropertyType_Level, "{\"level\":1}", "Change Window Level: Normal"},
	    {"{\"level\":2}", ZelWindowPropertyType_Level, "{\"level\":2}", "Change Window Level: Floating"},
	    {"{\"level\":0}", ZelWindowPropertyType_Level, "{\"level\":0}", "Change Window Level: Background"},
	    {"{\"level\":-7}", ZelWindowPropertyType_Level, "{\"level\":-7}", "Change Window Level: Unknown"},
	    // The first key in the reading order decides; others are ignored.
	    {"{\"level\":1,\"title\":\"T\"}", ZelWindowPropertyType_Title, "{\"title\":\"T\"}",
	     "Change Window Title: \"T\""},
	    {"{\"cursor\":\"pointer\",\"width\":3}", ZelWindowPropertyType_Size,
	     "{\"width\":3,\"height\":0,\"unit\":\"points\"}", "Change Window Size: 3x0 Points"},
	    {"{}", ZelWindowPropertyType_None, "{}", "Unknown window property"},
	    {"{\"top\":5,\"height\":7}", ZelWindowPropertyType_None, "{}", "Unknown window property"},
	    {"[1,2]", ZelWindowPropertyType_None, "{}", "Unknown window property"},
	    {"not json", ZelWindowPropertyType_None, "{}", "Unknown window property"},
	};
	for (const auto &c : cases)
	{
		ZelWindowProperty p = ZelWindowProperty_makeFromString(c.json);
		// Retained before its first use and released at the end of the round, as a property may
		// carry a title or a screen name.
		ZelWindowProperty_retain(p);
		EXPECT_EQ(p.type, c.type) << c.json;
		EXPECT_EQ(takeMalloc(ZelWindowProperty_getString(p)), c.written) << c.json;
		EXPECT_EQ(takeMalloc(ZelWindowProperty_getSummary(p)), c.summary) << c.json;
		ZelWindowProperty_release(p);
	}

	// "unit" is read whatever the kind, and only position and size write it.
	EXPECT_EQ(ZelWindowProperty_makeFromString("{\"unit\":\"pixels\"}").unit, ZelCoordinateUnit_Pixels);
	// A null JSON value is accepted and reads like an empty object: no kind, and points as the
	// unit.
	ZelWindowProperty none = ZelWindowProperty_makeFromJson(nullptr);
	EXPECT_EQ(none.type, ZelWindowPropertyType_None);
	EXPECT_EQ(none.unit, ZelCoordinateUnit_Points);

	// A full-screen property without a screen has a zero screen: the active one.
	ZelWindowProperty fullScreen = ZelWindowProperty_makeFromString("{\"fullScreen\":true}");
	EXPECT_EQ(fullScreen.screen.type, ZelScreenType_Active);
	// With no name there is no text to own, so this property can be left without a retain and
	// release.
	EXPECT_EQ(fullScreen.screen.name, nullptr);
}

TEST(WindowProperty, InteractionPropertyCarriesTheInteraction)
{
	ZelWindowProperty p = ZelWindowProperty_makeFromString(
	    "{\"interaction\":{\"position\":[0.5,0.25],\"type\":\"press\",\"isPressed\":true,\"clickCount\":1}}");
	ASSERT_EQ(p.type, ZelWindowPropertyType_Interaction);
	EXPECT_EQ(p.interaction.type, ZelInteractionType_Press);
	EXPECT_FLOAT_EQ(p.interaction.position.x, 0.5f);
	// The summary is the interaction's own, with nothing added, so the expected text is asked for
	// rather than spelled out here.
	EXPECT_EQ(takeMalloc(ZelWindowProperty_getSummary(p)), takeMalloc(ZelInteraction_getSummary(p.interaction)));
	// The temporary string lives until the end of this whole statement, so the text is still there
	// while it is being parsed.
	ZelWindowProperty back = ZelWindowProperty_makeFromString(takeMalloc(ZelWindowProperty_getString(p)).c_str());
	EXPECT_TRUE(ZelInteraction_areEqual(back.interaction, p.interaction));
	// The JSON read at first names no uuid, so this checks that writing and reading back keeps
	// whichever one p holds.
	EXPECT_TRUE(ZelUuid_areEqual(back.interaction.uuid, p.interaction.uuid));
}

// Follows the retain counts of two texts to show that a list owns the texts inside its properties,
// and gives them up when it is freed.
TEST(WindowProperty, HoldsItsTitleAndScreenNameWhileInAList)
{
	ZelWindowProperty title = ZelWindowProperty_makeFromString("{\"title\":\"A\"}");
	ZelWindowProperty fullScreen =
	    ZelWindowProperty_makeFromString("{\"fullScreen\":true,\"screen\":{\"type\":\"match-name\",\"name\":\"B\"}}");
	// Has neither title nor screen name, so the list must also cope with a property that has no
	// text to retain.
	ZelWindowProperty size = ZelWindowProperty_makeFromString("{\"width\":1}");
	ZelText titleText = title.title, screenName = fullScreen.screen.name;
	// The test's own hold on each text. Without it the texts would go with the last list, and
	// reading their counts at the end would touch freed memory.
	ZelRetain(titleText);
	ZelRetain(screenName);

	// A window description is itself a list of window properties, so a new list can be used as one
	// directly.
	ZelWindowDescription description = ZelListCreate_ZelWindowProperty();
	ZelWindowDescription_retain(description);
	for (ZelWindowProperty p : {title, fullScreen, size})
		ZelWindowDescription_setProperty(description, p);
	// One for the test and one for the list. The properties made from JSON add nothing, so a text
	// nobody retains has a count of 0.
	EXPECT_EQ(ZelHeap_getRetainCount(titleText), 2);
	EXPECT_EQ(ZelHeap_getRetainCount(screenName), 2);

	ZelWindowDescription copy = ZelWindowDescription_copy(description);
	ZelWindowDescription_retain(copy);
	// The copy holds the texts itself instead of relying on the first list: test, list and copy
	// make 3. The two releases below take it to 2 and then 1.
	EXPECT_EQ(ZelHeap_getRetainCount(titleText), 3);
	ZelWindowDescription_release(copy);
	ZelWindowDescription_release(description);
	EXPECT_EQ(ZelHeap_getRetainCount(titleText), 1);
	EXPECT_EQ(ZelHeap_getRetainCount(screenName), 1);
	ZelRelease(titleText);
	ZelRelease(screenName);
}

TEST(WindowDescription, ListOperations)
{
	// Interactions and sizes alternate, so each filtered list has to skip items between its
	// matches and still keep their order.
	ZelWindowDescription description = ZelWindowDescription_makeFromString(
	    "[{\"interaction\":{\"type\":\"press\"}},{\"width\":800,\"height\":600},"
	    "{\"interaction\":{\"type\":\"release\"}},{\"width\":1024,\"height\":768}]");
	Held held(description);
	ASSERT_EQ(ZelListGetCount_ZelWindowProperty(ZelWindowDescription_getWindowProperties(description)), 4u);
	// Gives back the very same list, not a copy, so changing the result would change the
	// description.
	EXPECT_EQ(ZelWindowDescription_getWindowProperties(description), description);

	ZelList_ZelWindowProperty interactions =
	    ZelWindowProperty_getPropertiesWithType(description, ZelWindowPropertyType_Interaction);
	Held heldInteractions(interactions);
	// An assertion that stops the test, because the lines below read positions 1 and 2.
	ASSERT_EQ(ZelListGetCount_ZelWindowProperty(interactions), 2u);
	EXPECT_EQ(ZelListGetValue_ZelWindowProperty(interactions, 1).interaction.type, ZelInteractionType_Press);
	EXPECT_EQ(ZelListGetValue_ZelWindowProperty(interactions, 2).interaction.type, ZelInteractionType_Release);

	// Two sizes both stay, in order; the window applies the last.
	ZelList_ZelWindowProperty sizes = ZelWindowProperty_getPropertiesWithType(description, ZelWindowPropertyType_Size);
	Held heldSizes(sizes);
	ASSERT_EQ(ZelListGetCount_ZelWindowProperty(sizes), 2u);
	EXPECT_EQ(ZelListGetValue_ZelWindowProperty(sizes, 2).width, 1024);

	// A null description is treated as one with no properties: both functions still return a real,
	// empty list, so callers need no null check on the result.
	for (ZelList_ZelWindowProperty empty :
	     {ZelWindowProperty_getPropertiesWithType(nullptr, ZelWindowPropertyType_Title),
	      ZelWindowDescription_copy(nullptr)})
	{
		ASSERT_NE(empty, nullptr);
		EXPECT_EQ(ZelListGetCount_ZelWindowProperty(empty), 0u);
		Held disposed(empty);
	}
	// Setting a property on no description must simply do nothing; there is no result to compare,
	// so returning is the check.
	ZelWindowDescription_setProperty(nullptr, ZelWindowProperty_makeFromString("{\"width\":1}"));

	// An item of no kind keeps its place in the list and is written as an empty object, not
	// dropped.
	EXPECT_EQ(takeMalloc(ZelWindowDescription_getString(ZelWindowDescription_makeFromString("[{\"level\":2},{}]"))),
	          "[{\"level\":2},{}]");
	// The filtered list is passed as a description in its own right. Each item is summarised by
	// its own kind, in list order.
	EXPECT_EQ(takeMalloc(ZelWindowDescription_getSummary(sizes)),
	          "List containing 2 items: <ul><li>Change Window Size: 800x600 Points</li>"
	          "<li>Change Window Size: 1024x768 Points</li></ul>");
}

TEST(DragEvent, JsonSummaryOrderAndCounting)
{
	// Without a "urls" key the list stays null rather than empty, and the key is left out again
	// when the event is written.
	ZelDragEvent none = ZelDragEvent_makeFromString("{\"position\":[0.5,-1]}");
	EXPECT_EQ(none.urls, nullptr);
	// A position is read from an array but written as an object with x and y. JSON writes -1 as
	// -1.0, while the summary below shows it as plain -1.
	EXPECT_EQ(takeMalloc(ZelDragEvent_getString(none)), "{\"position\":{\"x\":0.5,\"y\":-1.0}}");
	std::string noUrls = takeMalloc(ZelList_ZelUrl_getSummary(nullptr));
	EXPECT_EQ(takeMalloc(ZelDragEvent_getSummary(none)), "0.5,-1<br>" + noUrls);
	EXPECT_EQ(ZelDragEvent_makeFromJson(nullptr).position.x, 0);

	const char *twoFiles = "{\"position\":[0.25,0.5],\"urls\":[\"file:///tmp/a.mov\",\"file:///tmp/b.mov\"]}";
	ZelDragEvent event = ZelDragEvent_makeFromString(twoFiles);
	ZelDragEvent_retain(event);
	ASSERT_EQ(ZelListGetCount_ZelUrl(event.urls), 2u);
	// Retaining the event is what holds its URL list: the count is exactly 1, so making the event
	// left it at 0.
	EXPECT_EQ(ZelHeap_getRetainCount(event.urls), 1);
	// Slashes come out escaped in the written JSON; both forms mean the same URL when read.
	EXPECT_EQ(
	    takeMalloc(ZelDragEvent_getString(event)),
	    "{\"position\":{\"x\":0.25,\"y\":0.5},\"urls\":[\"file:\\/\\/\\/tmp\\/a.mov\",\"file:\\/\\/\\/tmp\\/b.mov\"]}");
	EXPECT_EQ(takeMalloc(ZelDragEvent_getSummary(event)),
	          "0.25,0.5<br>" + takeMalloc(ZelList_ZelUrl_getSummary(event.urls)));

	// Ordered by position first, then by the URL list.
	ZelDragEvent fewer = ZelDragEvent_makeFromString("{\"position\":[0.25,0.5],\"urls\":[\"file:///tmp/a.mov\"]}");
	ZelDragEvent_retain(fewer);
	// Built so that the two orderings disagree: x is equal and y is lower (0.4 against 0.5), but
	// its URLs are more and sort later. It is less than the others only if position is compared
	// first.
	ZelDragEvent lower =
	    ZelDragEvent_makeFromString("{\"position\":[0.25,0.4],\"urls\":[\"file:///z\",\"file:///z\",\"file:///z\"]}");
	ZelDragEvent_retain(lower);
	EXPECT_TRUE(ZelDragEvent_isLessThan(lower, event));
	EXPECT_FALSE(ZelDragEvent_isLessThan(event, lower));
	// The positions are equal here, so the URLs decide: a list that is the beginning of a longer
	// one comes before it.
	EXPECT_TRUE(ZelDragEvent_isLessThan(fewer, event));
	EXPECT_FALSE(ZelDragEvent_isLessThan(event, fewer));
	EXPECT_FALSE(ZelDragEvent_areEqual(fewer, event));
	// Parsed again from the same text, so it has a URL list of its own; being equal therefore
	// depends on the contents, not on sharing a list.
	ZelDragEvent same = ZelDragEvent_makeFromString(twoFiles);
	ZelDragEvent_retain(same);
	EXPECT_TRUE(ZelDragEvent_areEqual(same, event));
	for (ZelDragEvent e : {event, fewer, lower, same})
		ZelDragEvent_release(e);
}

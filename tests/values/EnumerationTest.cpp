/*
 * Runs nine Zel enumerations through the same checks by wrapping the C functions of each in
 * lambdas that trade plain uint32_t values. The macro builds one table row per enumeration,
 * enumerations() returns the rows, and three of the four tests loop over them. The remaining test
 * calls the typed functions directly, which ties names to the enumerator constants. JSON objects
 * and strings handed out by the functions belong to the test, so each path ends in a
 * json_object_put, a free or takeMalloc.
 */
#include "TypeTestSupport.h"
#include "ZelEnumerations.h"

#include <gtest/gtest.h>

#include <functional>

using namespace type_test;

namespace
{
// One enumeration seen through its operations, so that one table of cases
// covers all nine.
struct Enumeration
{
	const char *type;
	// The position in this list is the numeric value of the enumerator, so the pairs must stand in
	// enumerator order. The first half is the JSON name, the second the text of the summary.
	std::vector<std::pair<std::string, std::string>> namesAndLabels;
	// The value that unreadable input turns into. It is 0 except for ZelTextCase, where 3 selects
	// "sentence".
	uint32_t fallback;
	// What getJson and getSummary give for a number past the last enumerator. For ZelLoopType and
	// ZelWrapMode both are empty, although parsing unknown input still gives 0 there.
	std::string outOfRangeName, outOfRangeLabel;
	std::function<uint32_t(json_object *)> makeFromJson;
	std::function<json_object *(uint32_t)> getJson;
	std::function<char *(uint32_t)> getSummary;
	std::function<uint32_t(const char *)> makeFromString;
	std::function<char *(uint32_t)> getString;
	const char *details;
	const char *title;
};

// The name list comes last because the preprocessor splits arguments at commas inside braces, and
// __VA_ARGS__ joins the pieces again. The values fill the struct by position, so their order here
// must follow the field order of Enumeration. The casts let enumerations of different types share
// one function signature.
#define ZEL_ENUMERATION(Type, title, fallback, outName, outLabel, ...)                                                 \
	Enumeration                                                                                                        \
	{                                                                                                                  \
#Type, __VA_ARGS__, fallback, outName, outLabel,                                                               \
		    [](json_object * js) { return (uint32_t)Type##_makeFromJson(js); }, [](uint32_t v)                         \
		{ return Type##_getJson((Type)v); }, [](uint32_t v) { return Type##_getSummary((Type)v); }, [](const char *s)  \
		{ return (uint32_t)Type##_makeFromString(s); }, [](uint32_t v)                                                 \
		{ return Type##_getString((Type)v); }, Type##__moduleDetails, title                                            \
	}

std::vector<Enumeration> enumerations()
{
	return {
	    ZEL_ENUMERATION(ZelSizingMode, "Sizing Mode", 0, "stretch", "Stretch",
	                    {{"stretch", "Stretch"}, {"fit", "Fit"}, {"fill", "Fill"}, {"proportional", "Proportional"}}),
	    ZEL_ENUMERATION(ZelCoordinateUnit, "Coordinate Unit", 0, "points", "Points",
	                    {{"points", "Points"}, {"pixels", "Pixels"}, {"zel", "Zel Coordinates"}}),
	    ZEL_ENUMERATION(ZelHorizontalAlignment, "Horizontal Alignment", 0, "left", "Left",
	                    {{"left", "Left"}, {"center", "Center"}, {"right", "Right"}}),
	    ZEL_ENUMERATION(ZelVerticalAlignment, "Vertical Alignment", 0, "top", "Top",
	                    {{"top", "Top"}, {"center", "Center"}, {"bottom", "Bottom"}}),
	    ZEL_ENUMERATION(ZelLoopType, "Loop Type", 0, "", "",
	                    {{"loop", "Loop"}, {"mirror", "Mirror"}, {"none", "None"}}),
	    ZEL_ENUMERATION(ZelWrapMode, "Wrap Mode", 0, "", "", {{"wrap", "Wrap"}, {"saturate", "Saturate"}}),
	    ZEL_ENUMERATION(ZelCurveEasing, "Curve Easing", 0, "in", "In",
	                    {{"in", "In"}, {"out", "Out"}, {"in+out", "In + Out"}, {"middle", "Middle"}}),
	    ZEL_ENUMERATION(ZelCurve, "Curve", 0, "linear", "Linear",
	                    {{"linear", "Linear"},
	                     {"quadratic", "Quadratic"},
	                     {"cubic", "Cubic"},
	                     {"circular", "Circular"},
	                     {"exponential", "Exponential"}}),
	    ZEL_ENUMERATION(ZelTextCase, "Text Case", 3, "sentence", "Uppercase first letter of each sentence",
	                    {{"lower", "Lowercase all"},
	                     {"upper", "Uppercase all"},
	                     {"word", "Uppercase first letter of each word"},
	                     {"sentence", "Uppercase first letter of each sentence"}}),
	};
}

// Consumes the caller's reference. The text is copied first because json-c keeps the returned
// buffer inside the object, and the put may free it.
std::string jsonText(json_object *js)
{
	std::string s = json_object_to_json_string_ext(js, 0);
	json_object_put(js);
	return s;
}
} // namespace

TEST(Enumeration, NamesLabelsAndRoundTrip)
{
	for (const Enumeration &e : enumerations())
	{
		SCOPED_TRACE(e.type);
		// The index doubles as the enumerator under test, so a pair in the wrong position fails
		// here.
		for (uint32_t v = 0; v < e.namesAndLabels.size(); ++v)
		{
			const auto &[name, label] = e.namesAndLabels[v];
			EXPECT_EQ(jsonText(e.getJson(v)), "\"" + name + "\"");
			EXPECT_EQ(takeMalloc(e.getSummary(v)), label);
			// getString yields JSON text, quotes included. The raw pointer is kept instead of
			// using takeMalloc because the same text is parsed back before it is freed.
			char *s = e.getString(v);
			EXPECT_EQ(std::string(s), "\"" + name + "\"");
			EXPECT_EQ(e.makeFromString(s), v);
			free(s);
		}
		// Valid values end at size - 1, so this is out of range for every row: 2 names give 5, 5
		// names give 8.
		uint32_t outside = (uint32_t)e.namesAndLabels.size() + 3;
		EXPECT_EQ(jsonText(e.getJson(outside)), "\"" + e.outOfRangeName + "\"");
		EXPECT_EQ(takeMalloc(e.getSummary(outside)), e.outOfRangeLabel);
	}
}

TEST(Enumeration, UnknownAndMissingGiveTheFallback)
{
	// Matching is exact on a JSON string: another case or a leading space is enough to miss. The
	// number 2 is refused as well, although it is the value of "fill" in ZelSizingMode, and a bare
	// fit fails because it is not JSON.
	const char *unknown[] = {"\"Fit\"", "\" fit\"", "\"\"", "2", "{}",      "[\"fit\"]",
	                         "true",    "null",     "fit",  "",  "\"LEFT\""};
	for (const Enumeration &e : enumerations())
	{
		SCOPED_TRACE(e.type);
		for (const char *text : unknown)
			EXPECT_EQ(e.makeFromString(text), e.fallback) << text;
		// A missing JSON object and a missing text are separate entry points, and both must accept
		// null.
		EXPECT_EQ(e.makeFromJson(nullptr), e.fallback);
		EXPECT_EQ(e.makeFromString(nullptr), e.fallback);
	}
}

TEST(Enumeration, Specifics)
{
	EXPECT_EQ(ZelSizingMode_makeFromString("\"fill\""), ZelSizingMode_Fill);
	// Without its quotes the word is not JSON, so the result is the fallback Stretch and not Fill.
	EXPECT_EQ(ZelSizingMode_makeFromString("fill"), ZelSizingMode_Stretch);
	// Three letters of "fit" plus the two quotes make 5.
	EXPECT_EQ(takeMalloc(ZelSizingMode_getString(ZelSizingMode_Fit)).size(), 5u);
	EXPECT_EQ(ZelTextCase_makeFromString("\"lower\""), ZelTextCase_LowercaseAll);
	EXPECT_EQ(ZelTextCase_makeFromString("\"word\""), ZelTextCase_UppercaseFirstLetterWord);
	EXPECT_EQ(takeMalloc(ZelCurveEasing_getSummary(ZelCurveEasing_InOut)), "In + Out");

	// The order must be strict: a value is not less than itself, as the Center line checks.
	EXPECT_TRUE(ZelHorizontalAlignment_isLessThan(ZelHorizontalAlignment_Left, ZelHorizontalAlignment_Right));
	EXPECT_FALSE(ZelHorizontalAlignment_isLessThan(ZelHorizontalAlignment_Right, ZelHorizontalAlignment_Left));
	EXPECT_FALSE(ZelHorizontalAlignment_isLessThan(ZelHorizontalAlignment_Center, ZelHorizontalAlignment_Center));
	EXPECT_TRUE(ZelVerticalAlignment_isLessThan(ZelVerticalAlignment_Top, ZelVerticalAlignment_Bottom));
	// Ordering also works on a number that is no enumerator: 7 sorts after Pixels.
	EXPECT_TRUE(ZelCoordinateUnit_isLessThan(ZelCoordinateUnit_Pixels, (ZelCoordinateUnit)7));
	EXPECT_TRUE(ZelCoordinateUnit_areEqual(ZelCoordinateUnit_Zel, ZelCoordinateUnit_Zel));
	EXPECT_FALSE(ZelVerticalAlignment_areEqual(ZelVerticalAlignment_Top, ZelVerticalAlignment_Center));
}

TEST(Enumeration, ModuleDetails)
{
	for (const Enumeration &e : enumerations())
	{
		json_object *js = json_tokener_parse(e.details);
		ASSERT_NE(js, nullptr) << e.type;
		// Both pointers are borrowed from js. Only js is released, and only after the last use of
		// either.
		json_object *title = nullptr, *dependencies = nullptr;
		ASSERT_TRUE(json_object_object_get_ex(js, "title", &title));
		EXPECT_STREQ(json_object_get_string(title), e.title);
		ASSERT_TRUE(json_object_object_get_ex(js, "dependencies", &dependencies));
		// The first dependency must be the list type of the enumeration itself, for example
		// "ZelList_ZelCurve", so the order of that array matters.
		EXPECT_EQ(std::string(json_object_get_string(json_object_array_get_idx(dependencies, 0))),
		          std::string("ZelList_") + e.type);
		json_object_put(js);
	}
}

// The blend mode type: names, the two older names, summaries, allowed values.
#include "ZelBlendMode.h"

#include "ZelList_ZelBlendMode.h"

#include "ZelTestSupport.h"

#include <gtest/gtest.h>

using zel_test::takeMalloc;

// Each row is parsed and the resulting mode is written out again, so `written` holds the spelling
// the library itself uses. The two older singular names show the difference: "darker-component" is
// accepted on reading but comes back as "darker-components".
TEST(BlendMode, ReadingAndWriting)
{
	struct Case
	{
		const char *text;
		ZelBlendMode read;
		const char *written;
	};
	// Input that names no mode, be it a number, null or text that isn't JSON, reads as Normal.
	// Names aren't trimmed: the space at the end of "multiply " is enough to lose the match.
	const Case cases[] = {
	    {"\"normal\"", ZelBlendMode_Normal, "\"normal\""},
	    {"\"darker-components\"", ZelBlendMode_DarkerComponent, "\"darker-components\""},
	    {"\"darker-component\"", ZelBlendMode_DarkerComponent, "\"darker-components\""},
	    {"\"lighter-component\"", ZelBlendMode_LighterComponent, "\"lighter-components\""},
	    {"\"linear-dodge\"", ZelBlendMode_LinearDodge, "\"linear-dodge\""},
	    {"\"power\"", ZelBlendMode_Power, "\"power\""},
	    {"\"Normal\"", ZelBlendMode_Normal, "\"normal\""},
	    {"\"multiply \"", ZelBlendMode_Normal, "\"normal\""},
	    {"3", ZelBlendMode_Normal, "\"normal\""},
	    {"null", ZelBlendMode_Normal, "\"normal\""},
	    {"not json", ZelBlendMode_Normal, "\"normal\""},
	};
	for (const Case &c : cases)
	{
		ZelBlendMode mode = ZelBlendMode_makeFromString(c.text);
		EXPECT_EQ(c.read, mode) << c.text;
		EXPECT_EQ(c.written, takeMalloc(ZelBlendMode_getString(mode))) << c.text;
	}
	EXPECT_EQ(ZelBlendMode_Normal, ZelBlendMode_makeFromJson(nullptr));
	// The valid values are 0 to 26, so 27 and -1 lie just outside either end. Writing them gives
	// an empty JSON string, quotes included, with no fallback to Normal as there is on reading.
	EXPECT_EQ("\"\"", takeMalloc(ZelBlendMode_getString((ZelBlendMode)27)));
	EXPECT_EQ("\"\"", takeMalloc(ZelBlendMode_getString((ZelBlendMode)-1)));
}

TEST(BlendMode, SummariesAndAllowedValues)
{
	EXPECT_EQ("Normal — Alpha", takeMalloc(ZelBlendMode_getSummary(ZelBlendMode_Normal)));
	EXPECT_EQ("Multiply — b•f", takeMalloc(ZelBlendMode_getSummary(ZelBlendMode_Multiply)));
	EXPECT_EQ("Exclusion — b+f-2•b•f", takeMalloc(ZelBlendMode_getSummary(ZelBlendMode_Exclusion)));
	EXPECT_EQ("Power — b^f", takeMalloc(ZelBlendMode_getSummary(ZelBlendMode_Power)));
	EXPECT_EQ("", takeMalloc(ZelBlendMode_getSummary((ZelBlendMode)-1)));
	EXPECT_EQ("", takeMalloc(ZelBlendMode_getSummary((ZelBlendMode)27)));

	ZelList_ZelBlendMode values = ZelBlendMode_getAllowedValues();
	ASSERT_EQ(27u, ZelListGetCount_ZelBlendMode(values));
	// List positions count from 1 but the enum counts from 0: item 1 must be value 0 and item 27
	// value 26.
	for (uint64_t i = 1; i <= 27; ++i)
		EXPECT_EQ((ZelBlendMode)(i - 1), ZelListGetValue_ZelBlendMode(values, i));
	EXPECT_EQ("[\"normal\",\"multiply\"]", takeMalloc(ZelList_ZelBlendMode_getString(
	                                           ZelList_ZelBlendMode_makeFromString("[\"normal\",\"multiply\"]"))));
	EXPECT_NE(std::string::npos, std::string(ZelBlendMode__moduleDetails).find("\"keywords\":[\"blend, mix\"]"));
}

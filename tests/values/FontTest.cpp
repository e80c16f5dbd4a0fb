/*
 * Checks how ZelFont values are summarised, written to and read from JSON, compared, and reference
 * counted. A font is a plain struct passed by value, and its name is the part with a lifetime on
 * the heap, which ZelFont_retain and ZelFont_release manage. Tests that look at retain counts
 * therefore create the name with ZelText_make, while the others get by with string literals or no
 * name.
 */
#include "ZelFont.h"

#include "ZelHeap.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using zel_test::takeMalloc;

namespace
{

ZelColor white()
{
	return ZelColor_makeWithRGBA(1, 1, 1, 1);
}

} // namespace

TEST(Font, DefaultsAndSummary)
{
	ZelFont font = ZelFont_makeDefault();
	// A null name prints as "No font", and an underline item appears only when the flag is set.
	// Sizes and spacings drop trailing zeros, while colour components keep two decimals.
	EXPECT_EQ(takeMalloc(ZelFont_getSummary(font)),
	          "No font 18pt<ul><li>color <span style='background-color:#ffffff;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> "
	          "1.00, 1.00, 1.00, 1.00</li><li>Center-aligned</li><li>character spacing: 1</li><li>line spacing: "
	          "1</li></ul>");
	// Every field differs from the default here, so a field that the summary left out or mixed up
	// would show. Red 1, green 0, blue 0 becomes #ff0000.
	ZelFont named =
	    ZelFont_make("Avenir", 12.5, true, ZelColor_makeWithRGBA(1, 0, 0, 1), ZelHorizontalAlignment_Right, 1.5, 2);
	EXPECT_EQ(
	    takeMalloc(ZelFont_getSummary(named)),
	    "Avenir 12.5pt<ul><li>color <span style='background-color:#ff0000;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> "
	    "1.00, 0.00, 0.00, 1.00</li><li>underlined</li><li>Right-aligned</li><li>character spacing: "
	    "1.5</li><li>line spacing: 2</li></ul>");
	// An empty name is not a missing one: it prints as nothing, which leaves the leading space
	// before "1pt".
	ZelFont empty = ZelFont_make("", 1, false, white(), ZelHorizontalAlignment_Left, 1, 1);
	EXPECT_EQ(takeMalloc(ZelFont_getSummary(empty)).substr(0, 5), " 1pt<");

	// The reader's defaults differ from the default font.
	ZelFont read = ZelFont_makeFromString("{}");
	// An empty object reads as size 0 and left-aligned, whereas the default font has 18 points and
	// is centred.
	EXPECT_FALSE(ZelFont_areEqual(read, font));
	EXPECT_TRUE(ZelFont_areEqual(read, ZelFont_make(nullptr, 0, false, white(), ZelHorizontalAlignment_Left, 1, 1)));
	// Text that is not JSON, and JSON that is not an object, read just like an empty object.
	EXPECT_TRUE(ZelFont_areEqual(ZelFont_makeFromString("not json"), read));
	EXPECT_TRUE(ZelFont_areEqual(ZelFont_makeFromString("[1]"), read));
}

TEST(Font, JsonRoundTrip)
{
	// No font holding this name is retained below, so the name stays at count 0 and the test
	// discards it at the end.
	ZelText name = ZelText_make("Helvetica Neue");
	ZelFont fonts[] = {
	    ZelFont_make(name, 24, true, ZelColor_makeWithRGBA(0.1f, 0.2f, 0.3f, 0.4f), ZelHorizontalAlignment_Center, 1.2,
	                 0.8),
	    ZelFont_make(nullptr, 0, false, white(), ZelHorizontalAlignment_Left, 1, 1),
	};
	for (ZelFont font : fonts)
	{
		char *s = ZelFont_getString(font);
		ZelFont back = ZelFont_makeFromString(s);
		EXPECT_TRUE(ZelFont_areEqual(back, font)) << s;
		if (back.fontName)
		{
			// A name read from JSON arrives with count 0, owned by nobody yet. The retain and
			// release that follow take it to 1 and back, which frees it; for the second font the
			// same pair has to cope with a null name.
			EXPECT_EQ(ZelHeap_getRetainCount(back.fontName), 0);
		}
		ZelFont_retain(back);
		ZelFont_release(back);
		free(s);
	}
	EXPECT_EQ(
	    takeMalloc(ZelFont_getString(fonts[1])),
	    "{\"fontName\":null,\"pointSize\":0.0,\"underline\":false,\"color\":{\"r\":1.0,\"g\":1.0,\"b\":1.0,\"a\":1."
	    "0},\"alignment\":\"left\",\"characterSpacing\":1.0,\"lineSpacing\":1.0}");
	ZelText_discard(name, nullptr);
}

TEST(Font, EqualityAndOrder)
{
	ZelFont a = ZelFont_make("A", 12, false, white(), ZelHorizontalAlignment_Left, 1, 1);
	// Copying the struct shares the name pointer, so each copy differs from a only in the field
	// changed next.
	ZelFont nearlyA = a;
	// A difference of 0.000001 is within the tolerance of areEqual, while 0.1 is not.
	nearlyA.pointSize = 12.000001;
	EXPECT_TRUE(ZelFont_areEqual(a, nearlyA));
	ZelFont bigger = a;
	bigger.pointSize = 12.1;
	EXPECT_FALSE(ZelFont_areEqual(a, bigger));
	EXPECT_TRUE(ZelFont_isLessThan(a, bigger));
	EXPECT_FALSE(ZelFont_isLessThan(bigger, a));
	EXPECT_FALSE(ZelFont_isLessThan(a, a));
	// A font without a name sorts after any named one.
	ZelFont unnamed = a;
	unnamed.fontName = nullptr;
	EXPECT_TRUE(ZelFont_isLessThan(a, unnamed));
	EXPECT_FALSE(ZelFont_isLessThan(unnamed, a));
	// The name decides before the size.
	ZelFont b = ZelFont_make("B", 1, false, white(), ZelHorizontalAlignment_Left, 1, 1);
	// The sizes would say the opposite, as a has 12 points and b only 1.
	EXPECT_TRUE(ZelFont_isLessThan(a, b));
	ZelFont right = a;
	// With name and size equal, the alignment decides, and left sorts before right.
	right.alignment = ZelHorizontalAlignment_Right;
	EXPECT_TRUE(ZelFont_isLessThan(a, right));
	EXPECT_FALSE(ZelFont_areEqual(a, right));
}

TEST(Font, RetainAndReleaseTheName)
{
	ZelText name = ZelText_make("Menlo");
	ZelFont font = ZelFont_make(name, 10, false, white(), ZelHorizontalAlignment_Left, 1, 1);
	// Making a font takes no reference on its name; only ZelFont_retain does.
	EXPECT_EQ(ZelHeap_getRetainCount(name), 0);
	ZelFont_retain(font);
	EXPECT_EQ(ZelHeap_getRetainCount(name), 1);
	ZelFont_release(font);
	// The release brings the count back to 0 and the name is freed. From here on the pointer
	// serves only as an address to look up.
	EXPECT_FALSE(ZelHeap_isRegistered(name));
	ZelFont nameless = ZelFont_makeDefault();
	ZelFont_retain(nameless);
	ZelFont_release(nameless);
}

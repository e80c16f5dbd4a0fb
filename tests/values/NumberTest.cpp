/*
 * Checks how ZelBoolean, ZelInteger and ZelReal are read from JSON, printed, compared, wrapped
 * into ranges and drawn at random. Most reading cases are table rows that fromJsonText parses and
 * hands to the reader of the type under test. Text that is not usable reads as 0 in these cases,
 * without an error to look for. The seeded random tests depend on call order, because a draw
 * advances the state array it is given.
 */
#include "TypeTestSupport.h"
#include "ZelBoolean.h"
#include "ZelInteger.h"
#include "ZelReal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace type_test;

namespace
{
// A null text skips the parser, so the reader itself is tested with null. The value is taken
// before the object is released, and json_object_put accepts null.
template <typename T, T (*MakeFromJson)(json_object *)> T fromJsonText(const char *json)
{
	json_object *js = json ? json_tokener_parse(json) : nullptr;
	T value = MakeFromJson(js);
	json_object_put(js);
	return value;
}
const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST(Boolean, FromJson)
{
	// Strings are judged by their text and not as numbers: the string "0" gives 1 while the number
	// 0 gives 0, and "nonsense" gives 0, just as "no" does. Empty strings, objects and arrays are
	// false.
	struct Case
	{
		const char *json; // NULL: no JSON
		ZelBoolean expected;
	} cases[] = {
	    {"\"false\"", 0}, {"\"False\"", 0}, {"\"no\"", 0}, {"\"N\"", 0}, {"\"nonsense\"", 0},
	    {"\"true\"", 1},  {"\"yes\"", 1},   {"\"0\"", 1},  {"\"x\"", 1}, {"\"\"", 0},
	    {nullptr, 0},     {"0", 0},         {"0.0", 0},    {"false", 0}, {"{}", 0},
	    {"[]", 0},        {"1", 1},         {"2.5", 1},    {"true", 1},  {"-3", 1},
	};
	// The extra parentheses keep the macro from splitting the template arguments at their comma.
	for (const Case &c : cases)
		EXPECT_EQ((fromJsonText<ZelBoolean, ZelBoolean_makeFromJson>(c.json)), c.expected)
		    << (c.json ? c.json : "NULL");
	EXPECT_EQ(ZelBoolean_makeFromString("true"), 1u);
	EXPECT_EQ(ZelBoolean_makeFromString("false"), 0u);
	// Unquoted, this is not JSON and gives 0, whereas the quoted "x" above gives 1.
	EXPECT_EQ(ZelBoolean_makeFromString("garbage"), 0u);
	EXPECT_EQ(ZelBoolean_makeFromString(""), 0u);
}

TEST(Boolean, FormsAndOrder)
{
	EXPECT_EQ(takeMalloc(ZelBoolean_getString(0)), "false");
	EXPECT_EQ(takeMalloc(ZelBoolean_getString(1)), "true");
	EXPECT_EQ(takeMalloc(ZelBoolean_getString(7)), "true");
	EXPECT_EQ(takeMalloc(ZelBoolean_getSummary(0)), "False");
	EXPECT_EQ(takeMalloc(ZelBoolean_getSummary(7)), "True");
	// Only 0 and 1 survive the trip, since any other nonzero value is printed as "true" and read
	// back as 1.
	for (ZelBoolean b : {0u, 1u})
	{
		char *s = ZelBoolean_getString(b);
		EXPECT_TRUE(ZelBoolean_areEqual(ZelBoolean_makeFromString(s), b));
		free(s);
	}
	EXPECT_TRUE(ZelBoolean_isLessThan(0, 1));
	EXPECT_FALSE(ZelBoolean_isLessThan(1, 0));
	// Ordering looks only at false against true, while areEqual compares the numbers, so 1 and 2
	// are neither ordered nor equal.
	EXPECT_FALSE(ZelBoolean_isLessThan(1, 2));
	EXPECT_FALSE(ZelBoolean_areEqual(1, 2));
}

TEST(Integer, FromJson)
{
	// Fractions are cut towards zero, so -3.7 gives -3. Strings may carry leading spaces, a hex
	// prefix or trailing text: "12abc" gives 12. The JSON value true gives 0 here, unlike for
	// ZelBoolean.
	struct Case
	{
		const char *json;
		ZelInteger expected;
	} cases[] = {
	    {nullptr, 0},
	    {"42", 42},
	    {"-42", -42},
	    {"3.7", 3},
	    {"-3.7", -3},
	    {"\"12abc\"", 12},
	    {"\"abc\"", 0},
	    {"true", 0},
	    {"\" 17 \"", 17},
	    {"\"0x1A\"", 26},
	    {"9223372036854775807", INT64_MAX},
	    {"-9223372036854775808", INT64_MIN},
	    // Out of the 64-bit range: saturated; NaN: 0.
	    {"\"1e30\"", INT64_MAX},
	    {"\"-1e30\"", INT64_MIN},
	    {"1e30", INT64_MAX},
	    {"9223372036854775808", INT64_MAX},
	    {"18446744073709551615", INT64_MAX},
	    {"-9223372036854775809", INT64_MIN},
	    {"\"9223372036854775807\"", INT64_MAX},
	    {"\"-9223372036854775808\"", INT64_MIN},
	    {"\"nan\"", 0},
	    {"\"inf\"", INT64_MAX},
	    {"\"-inf\"", INT64_MIN},
	    {"[1]", 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ((fromJsonText<ZelInteger, ZelInteger_makeFromJson>(c.json)), c.expected)
		    << (c.json ? c.json : "NULL");
}

TEST(Integer, FormsRoundTrip)
{
	EXPECT_EQ(takeMalloc(ZelInteger_getSummary(-5)), "-5");
	EXPECT_EQ(takeMalloc(ZelInteger_getString(123)), "123");
	// The list holds both 64-bit limits and a value too large for 32 bits, so narrowing anywhere
	// on the way would show.
	for (ZelInteger v : {(ZelInteger)0, (ZelInteger)1, (ZelInteger)-1, (ZelInteger)1234567890123, INT64_MAX, INT64_MIN})
	{
		char *s = ZelInteger_getString(v);
		EXPECT_EQ(ZelInteger_makeFromString(s), v) << s;
		free(s);
	}
	EXPECT_EQ(ZelInteger_makeFromString("not json"), 0);
	EXPECT_EQ(ZelInteger_makeFromString(""), 0);
}

TEST(Integer, RangeAndWrap)
{
	EXPECT_TRUE(ZelInteger_isWithinRange(2, 1, 3));
	EXPECT_TRUE(ZelInteger_isWithinRange(1, 1, 3));
	EXPECT_FALSE(ZelInteger_isWithinRange(4, 1, 3));
	// Reversed bounds describe an empty range here, whereas wrap and random accept bounds in
	// either order.
	EXPECT_FALSE(ZelInteger_isWithinRange(2, 3, 1));

	// Both bounds belong to the range, so 1 to 3 holds three values: 4 becomes 1 and 0 becomes 3.
	// In the last row the range has 2^63 + 1 values, and INT64_MAX less that count is -2.
	struct Case
	{
		ZelInteger value, a, b, expected;
	} cases[] = {
	    {4, 3, 1, 1},
	    {0, 3, 1, 3},
	    {-3, 3, 1, 3},
	    {2, 3, 1, 2},
	    {4, 1, 3, 1},
	    {5, 1, 3, 2},
	    {0, 1, 3, 3},
	    {-1, 1, 3, 2},
	    {7, 5, 5, 5},
	    {-100, 0, 9, 0},
	    {105, 0, 9, 5},
	    // Extreme bounds do not overflow.
	    {INT64_MAX, INT64_MIN, INT64_MAX, INT64_MAX},
	    {INT64_MIN, INT64_MIN, INT64_MAX, INT64_MIN},
	    {INT64_MAX, 0, 9, (ZelInteger)((((__int128)INT64_MAX - 10) % 10))},
	    {INT64_MIN, 0, 9, (ZelInteger)(9 + ((__int128)INT64_MIN + 1) % 10)},
	    {INT64_MIN, -1, INT64_MAX, 1},
	    {INT64_MAX, INT64_MIN, 0, -2},
	};
	for (const Case &c : cases)
		EXPECT_EQ(ZelInteger_wrap(c.value, c.a, c.b), c.expected) << c.value << " " << c.a << " " << c.b;
}

TEST(Integer, RandomStaysInRange)
{
	EXPECT_EQ(ZelInteger_random(5, 5), 5);
	for (int i = 0; i < 1000; ++i)
	{
		ZelInteger r = ZelInteger_random(7, 3);
		EXPECT_GE(r, 3);
		EXPECT_LE(r, 7);
	}
	// Ranges of 2^32 values and more.
	for (int i = 0; i < 100; ++i)
	{
		// This range has 2^41 + 1 values, more than one 32-bit draw can cover.
		ZelInteger r = ZelInteger_random(-((ZelInteger)1 << 40), (ZelInteger)1 << 40);
		EXPECT_GE(r, -((ZelInteger)1 << 40));
		EXPECT_LE(r, (ZelInteger)1 << 40);
	}
	// Any result is valid, so there is nothing to compare; the call only has to return. The range
	// has 2^64 values, a count that does not fit in 64 bits.
	ZelInteger_random(INT64_MIN, INT64_MAX);
	ZelInteger r = ZelInteger_random(0, (ZelInteger)1 << 32);
	EXPECT_GE(r, 0);
	EXPECT_LE(r, (ZelInteger)1 << 32);
}

TEST(Integer, SeededRandom)
{
	unsigned short a[3], b[3];
	// The seed fills the state from its lowest 16 bits upwards, so a[0] gets 0x9ABC.
	ZelInteger_setRandomState(a, 0x123456789ABCull);
	EXPECT_EQ(a[0], 0x9ABC);
	EXPECT_EQ(a[1], 0x5678);
	EXPECT_EQ(a[2], 0x1234);
	ZelInteger_setRandomState(b, 0x123456789ABCull);
	for (int i = 0; i < 100; ++i)
	{
		ZelInteger x = ZelInteger_randomWithState(a, -10, 10);
		// b started from the same seed but gets its bounds swapped; equal results show that their
		// order does not affect the sequence.
		EXPECT_EQ(x, ZelInteger_randomWithState(b, 10, -10));
		EXPECT_GE(x, -10);
		EXPECT_LE(x, 10);
	}
	unsigned short before[3] = {a[0], a[1], a[2]};
	// Equal bounds return at once without drawing, so the state must stay byte for byte the same.
	EXPECT_EQ(ZelInteger_randomWithState(a, 4, 4), 4);
	EXPECT_EQ(memcmp(before, a, sizeof a), 0);

	// Ranges wider than 2^31 end, stay in range, and repeat with the same seed.
	ZelInteger_setRandomState(a, 99);
	ZelInteger_setRandomState(b, 99);
	for (int i = 0; i < 100; ++i)
	{
		ZelInteger x = ZelInteger_randomWithState(a, 0, (ZelInteger)1 << 40);
		EXPECT_GE(x, 0);
		EXPECT_LE(x, (ZelInteger)1 << 40);
		EXPECT_EQ(x, ZelInteger_randomWithState(b, 0, (ZelInteger)1 << 40));
	}
	ZelInteger_randomWithState(a, INT64_MIN, INT64_MAX);
	// Exactly 2^32 values, the point where a count kept in 32 bits would become 0.
	ZelInteger_randomWithState(a, 0, 4294967295LL);

	// The real generator accepts every non-negative draw and spans both bounds.
	ZelInteger_setRandomState(a, 7);
	for (int i = 0; i < 100; ++i)
	{
		double x = ZelReal_randomWithState(a, 2, -2);
		EXPECT_GE(x, -2);
		EXPECT_LE(x, 2);
	}
}

TEST(Integer, HexDigits)
{
	EXPECT_EQ(ZelInteger_makeFromHexByte('f'), 15);
	EXPECT_EQ(ZelInteger_makeFromHexByte('F'), 15);
	EXPECT_EQ(ZelInteger_makeFromHexByte('0'), 0);
	EXPECT_EQ(ZelInteger_makeFromHexByte('9'), 9);
	EXPECT_EQ(ZelInteger_makeFromHexByte('a'), 10);
	// A character that is no hex digit gives 0, the same as '0', so the result alone cannot tell
	// them apart.
	EXPECT_EQ(ZelInteger_makeFromHexByte('g'), 0);
	// Where char is signed this value is negative, so it must not be used directly as a table
	// index.
	EXPECT_EQ(ZelInteger_makeFromHexByte((char)0xFF), 0);
	int nonZero = 0;
	for (int i = 0; i < 256; ++i)
		nonZero += ZelInteger_hexToDec[i] != 0;
	// '1' to '9', 'a' to 'f' and 'A' to 'F'. The digit '0' maps to 0 and is not counted.
	EXPECT_EQ(nonZero, 9 + 6 + 6);
}

TEST(Real, FromJson)
{
	// The last number is 2^53 + 1, which a double cannot hold, so it rounds to 2^53.
	struct Case
	{
		const char *json;
		double expected;
	} cases[] = {
	    {nullptr, 0},        {"1", 1},       {"-2.5", -2.5}, {"\"3.25\"", 3.25},
	    {"\"12abc\"", 12},   {"\"abc\"", 0}, {"true", 0},    {"\"inf\"", kInf},
	    {"\"-inf\"", -kInf}, {"[1]", 0},     {"1.", 1},      {"9007199254740993", 9007199254740992.0},
	};
	for (const Case &c : cases)
		EXPECT_EQ((fromJsonText<ZelReal, ZelReal_makeFromJson>(c.json)), c.expected) << (c.json ? c.json : "NULL");
	// NaN is unequal to itself, so it cannot be a row in the table.
	EXPECT_TRUE(std::isnan(fromJsonText<ZelReal, ZelReal_makeFromJson>("\"nan\"")));
	EXPECT_TRUE(std::isnan(ZelReal_makeFromString("nan")));
}

TEST(Real, FormsRoundTrip)
{
	// The string form keeps 17 significant digits so that it reads back exactly, and adds ".0" to
	// whole numbers. NaN and the infinities are quoted because JSON has no number for them. The
	// summary is shorter and meant for reading only.
	struct Case
	{
		double value;
		const char *string;
		const char *summary;
	} cases[] = {
	    {0.1, "0.10000000000000001", "0.1"},
	    {1, "1.0", "1"},
	    {-2.5, "-2.5", "-2.5"},
	    {(double)0.1f, "0.10000000149011612", "0.10000000149"},
	    {1e300, "1.0000000000000001e+300", "1e+300"},
	    {kNan, "\"nan\"", "nan"},
	    {kInf, "\"inf\"", "inf"},
	    {-kInf, "\"-inf\"", "-inf"},
	};
	for (const Case &c : cases)
	{
		EXPECT_EQ(takeMalloc(ZelReal_getString(c.value)), c.string);
		EXPECT_EQ(takeMalloc(ZelReal_getSummary(c.value)), c.summary);
		char *s = ZelReal_getString(c.value);
		double back = ZelReal_makeFromString(s);
		free(s);
		if (std::isnan(c.value))
			EXPECT_TRUE(std::isnan(back));
		else
			EXPECT_EQ(back, c.value);
	}
	EXPECT_EQ(ZelReal_makeFromString("garbage"), 0);
}

TEST(Real, EqualityOrderRange)
{
	EXPECT_TRUE(ZelReal_areEqual(1.0, 1.000005));
	EXPECT_FALSE(ZelReal_areEqual(1.0, 1.00002));
	EXPECT_FALSE(ZelReal_areEqual(kNan, kNan));
	// Infinity minus infinity is NaN, so a test of the difference against a tolerance is not
	// enough here.
	EXPECT_TRUE(ZelReal_areEqual(kInf, kInf));
	EXPECT_FALSE(ZelReal_areEqual(kInf, std::numeric_limits<double>::max()));
	EXPECT_FALSE(ZelReal_areEqual(kInf, -kInf));
	EXPECT_TRUE(ZelReal_isLessThan(1, 2));
	// NaN is not less than anything and nothing is less than NaN.
	EXPECT_FALSE(ZelReal_isLessThan(kNan, 2));
	EXPECT_FALSE(ZelReal_isLessThan(2, kNan));
	EXPECT_TRUE(ZelReal_isWithinRange(1, 1, 2));
	EXPECT_FALSE(ZelReal_isWithinRange(kNan, 1, 2));
	EXPECT_FALSE(ZelReal_isWithinRange(1.5, 2, 1));
}

TEST(Real, Wrap)
{
	EXPECT_EQ(ZelReal_wrap(370, 0, 360), 10);
	EXPECT_EQ(ZelReal_wrap(-10, 0, 360), 350);
	// The upper bound is not part of the range, unlike in ZelInteger_wrap, so 360 becomes 0.
	EXPECT_EQ(ZelReal_wrap(360, 0, 360), 0);
	// Checks the sign because -0.0 compares equal to 0 and an equality test would miss it.
	EXPECT_FALSE(std::signbit(ZelReal_wrap(-360, 0, 360)));
	EXPECT_EQ(ZelReal_wrap(5, 0, 360), 5);
	// A range of zero width has no value to wrap to and gives NaN.
	EXPECT_TRUE(std::isnan(ZelReal_wrap(5, 3, 3)));
}

TEST(Real, Random)
{
	for (int i = 0; i < 1000; ++i)
	{
		double x = ZelReal_random(5, -5);
		EXPECT_GE(x, -5);
		EXPECT_LE(x, 5);
	}
	EXPECT_EQ(ZelReal_random(3, 3), 3);
}

TEST(Numbers, ModuleDetails)
{
	// The details must parse as JSON. The version object is borrowed from js, so it is read before
	// js is released.
	for (const char *details : {ZelBoolean__moduleDetails, ZelInteger__moduleDetails, ZelReal__moduleDetails})
	{
		json_object *js = json_tokener_parse(details);
		ASSERT_NE(js, nullptr) << details;
		json_object *version = nullptr;
		EXPECT_TRUE(json_object_object_get_ex(js, "version", &version));
		EXPECT_STREQ(json_object_get_string(version), "1.0.0");
		json_object_put(js);
	}
}

/*
 * Checks that a UUID survives the trip through its JSON form, an array of 16 byte values, and that
 * unusable input gives the zero UUID. The dashed form appears only as a summary for people and is
 * not read back.
 */
#include "TypeTestSupport.h"
#include "ZelUuid.h"

#include <gtest/gtest.h>

using namespace type_test;

TEST(Uuid, JsonForms)
{
	ZelUuid made = ZelUuid_make();
	char *s = ZelUuid_getString(made);
	EXPECT_TRUE(ZelUuid_areEqual(ZelUuid_makeFromString(s), made)) << s;
	free(s);
	EXPECT_FALSE(ZelUuid_areEqual(ZelUuid_make(), ZelUuid_make()));

	// Bytes the array leaves out are zero.
	ZelUuid shortArray = ZelUuid_makeFromString("[1, 2]");
	EXPECT_EQ(shortArray.bytes[0], 1);
	EXPECT_EQ(shortArray.bytes[1], 2);
	for (int i = 2; i < 16; ++i)
		EXPECT_EQ(shortArray.bytes[i], 0);
	// Only the low 8 bits of a number are kept: 257 - 256 = 1.
	EXPECT_EQ(ZelUuid_makeFromString("[257]").bytes[0], 1);
	ZelUuid zero{};
	EXPECT_TRUE(ZelUuid_areEqual(ZelUuid_makeFromString("\"00010203-0405-0607-0809-0a0b0c0d0e0f\""), zero));
	EXPECT_TRUE(ZelUuid_areEqual(ZelUuid_makeFromString("garbage"), zero));
	EXPECT_TRUE(ZelUuid_areEqual(ZelUuid_makeFromJson(nullptr), zero));

	ZelUuid counting{};
	for (int i = 0; i < 16; ++i)
		counting.bytes[i] = (uint8_t)i;
	EXPECT_EQ(takeMalloc(ZelUuid_getString(counting)), "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]");
	EXPECT_EQ(takeMalloc(ZelUuid_getSummary(counting)), "00010203-0405-0607-0809-0a0b0c0d0e0f");
	EXPECT_EQ(takeMalloc(ZelUuid_getSummary(zero)), "00000000-0000-0000-0000-000000000000");

	// Reserved bytes are not compared.
	ZelUuid other = counting;
	other.reserved[0] = 9;
	EXPECT_TRUE(ZelUuid_areEqual(counting, other));
	other.bytes[15] = 0xFF;
	EXPECT_FALSE(ZelUuid_areEqual(counting, other));
	// The last group starts at character 24, after 20 digits and 4 dashes.
	EXPECT_EQ(takeMalloc(ZelUuid_getSummary(other)).substr(24), "0a0b0c0d0eff");
}

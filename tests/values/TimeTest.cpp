/*
 * Checks the conversion of a ZelTime, a count of seconds from the start of 2001 in UTC, to and
 * from calendar fields and text, and the rounding, comparing and naming built on it. Calendar
 * fields follow the process's time zone, so the fixture starts its tests in UTC and tests that
 * need daylight saving switch to Berlin themselves. A time made from local fields therefore
 * belongs to the zone in force at that moment, and the order of zone changes and conversions
 * matters. Strings and texts held in local variables are released only after the checks that print
 * them.
 */
#include "ZelTime.h"
#include "ZelList_ZelTime.h"
#include "ZelList_ZelTimeUnit.h"

#include "ZelHeap.h"
#include "ZelTestText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <atomic>
#include <type_traits>
#include <utility>
#include <vector>

using zel_test::takeMalloc;
using zel_test::takeText;

namespace
{

// Sets the process's time zone for one test and puts the previous one back.
class ZoneTest : public ::testing::Test
{
  protected:
	void useZone(const char *zone)
	{
		// The 1 replaces an existing value. Changing the variable alone is not enough: tzset makes
		// the C library read TZ again, so the two calls belong together.
		setenv("TZ", zone, 1);
		tzset();
	}
	void SetUp() override
	{
		// The pointer leads into the environment and may go stale once setenv runs, so its text is
		// copied into previousZone before useZone changes TZ.
		const char *tz = getenv("TZ");
		hadZone = tz != nullptr;
		if (tz)
			previousZone = tz;
		useZone("UTC");
	}
	void TearDown() override
	{
		// An unset TZ means the system's default zone, which is not the same as an empty one, so
		// an absent variable is removed again instead of being set to "". GoogleTest also runs
		// this after a failed ASSERT.
		if (hadZone)
			setenv("TZ", previousZone.c_str(), 1);
		else
			unsetenv("TZ");
		tzset();
	}
	// Tells an unset TZ from an empty one, which previousZone cannot do because it is empty in
	// both cases.
	bool hadZone = false;
	std::string previousZone;
};

// Europe/Berlin observes daylight saving (CET, CEST).
const char *dstZone = "Europe/Berlin";

// Builds a list from the given times in order and takes a reference to it, so the caller has to
// end with ZelList_ZelTime_release.
ZelList_ZelTime listOf(std::initializer_list<ZelTime> times)
{
	ZelList_ZelTime list = zel_test::listOf(ZelListCreate_ZelTime, ZelListAppendValue_ZelTime, times);
	ZelList_ZelTime_retain(list);
	return list;
}

} // namespace

using TimeTest = ZoneTest;

TEST_F(TimeTest, MakeAndClock)
{
	EXPECT_EQ(ZelTime_make(2001, 1, 1, 0, 0, 0), 0);
	EXPECT_EQ(ZelTime_make(2001, 1, 1, 0, 0, 0.25), 0.25);
	// The clock counts from 2001: between two readings of the system's clock
	// (whole seconds since 1970), however far apart the thread is scheduled.
	double before = (double)time(nullptr);
	// 978307200 is the number of seconds in the 11323 days from 1970 to 2001. time() drops the
	// fraction of a second, so the upper bound is one second later; otherwise a reading at 10.7
	// would exceed an end of 10.
	double current = ZelTime_getCurrent();
	double after = (double)time(nullptr) + 1;
	EXPECT_GE(current + 978307200., before);
	EXPECT_LE(current + 978307200., after);
	// Fields out of range are carried over by the calendar.
	EXPECT_EQ(ZelTime_make(2001, 1, 32, 0, 0, 0), ZelTime_make(2001, 2, 1, 0, 0, 0));
	EXPECT_EQ(ZelTime_make(2001, 13, 1, 0, 0, 0), ZelTime_make(2002, 1, 1, 0, 0, 0));
	useZone(dstZone);
	// Berlin is one hour ahead of UTC in winter, so 01:00 there is midnight UTC, the zero of the
	// scale.
	EXPECT_EQ(ZelTime_make(2001, 1, 1, 1, 0, 0), 0);
	EXPECT_EQ(ZelTime_make(2020, 7, 1, 2, 0, 0), ZelTime_make(2020, 7, 1, 0, 0, 0) + 7200);
}

TEST_F(TimeTest, ComponentsAndSummary)
{
	EXPECT_EQ(takeMalloc(ZelTime_getSummary(0.5)), "2001-01-01 00:00:00.50");
	EXPECT_EQ(takeMalloc(ZelTime_getSummary(NAN)), "Unknown");
	// A finite value can also have no calendar date: 1e300 seconds is far outside the range the
	// conversion handles, and it gets the same text as NaN.
	EXPECT_EQ(takeMalloc(ZelTime_getSummary(1e300)), "Unknown");

	int64_t year, dayOfYear, month, day, week, hour, minute;
	ZelTimeDayOfWeek dayOfWeek;
	double second;
	ZelTime t = ZelTime_make(2020, 12, 31, 13, 14, 15.5);
	// A failed conversion ends the test here, since the checks below would otherwise read
	// variables that were never set.
	ASSERT_TRUE(ZelTime_getComponents(t, &year, &dayOfYear, &month, &day, &week, &dayOfWeek, &hour, &minute, &second));
	EXPECT_EQ(year, 2020);
	// 2020 is a leap year, so its last day is number 366. That Thursday also lies in week 53 by
	// the ISO count, where a week belongs to the year of its Thursday.
	EXPECT_EQ(dayOfYear, 366);
	EXPECT_EQ(month, 12);
	EXPECT_EQ(day, 31);
	EXPECT_EQ(week, 53);
	EXPECT_EQ(dayOfWeek, 4); // Thursday
	EXPECT_EQ(hour, 13);
	EXPECT_EQ(minute, 14);
	EXPECT_DOUBLE_EQ(second, 15.5);
	// Each output may be null when the caller does not want it; the result still reports whether
	// the time could be converted.
	EXPECT_TRUE(
	    ZelTime_getComponents(t, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
	// Before 2001 the second still counts up from the minute.
	ASSERT_TRUE(
	    ZelTime_getComponents(-0.25, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &second));
	// A quarter second before 2001 is 23:59:59.75 on the previous day. Taking the plain remainder
	// of -0.25 would give a negative second instead.
	EXPECT_DOUBLE_EQ(second, 59.75);
	EXPECT_FALSE(
	    ZelTime_getComponents(NAN, &year, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));

	useZone(dstZone);
	// The zone is looked up at conversion time: the same 0.5 that read 00:00:00.50 in UTC now
	// reads one hour later.
	EXPECT_EQ(takeMalloc(ZelTime_getSummary(0.5)), "2001-01-01 01:00:00.50");
	// Summer time: two hours ahead of UTC.
	EXPECT_EQ(takeMalloc(ZelTime_getSummary(ZelTime_make(2020, 7, 1, 12, 0, 0))), "2020-07-01 12:00:00.00");
	useZone("UTC");
	EXPECT_EQ(takeMalloc(ZelTime_getSummary(ZelTime_make(2020, 7, 1, 10, 0, 0))), "2020-07-01 10:00:00.00");
}

TEST_F(TimeTest, JsonAndTextForms)
{
	// The JSON readers answer 0 for null or unreadable text, so a failure looks like the start of
	// 2001. The date readers tested further down answer NaN instead.
	EXPECT_EQ(ZelTime_makeFromJson(nullptr), 0);
	EXPECT_EQ(ZelTime_makeFromString("not json"), 0);
	// Seventeen significant digits are enough to bring back the exact double, which the loop below
	// relies on when it compares the values read back.
	EXPECT_EQ(takeMalloc(ZelTime_getString(0.1)), "0.10000000000000001");
	for (ZelTime t : {0., -1.5, 1234567.25})
	{
		char *s = ZelTime_getString(t);
		EXPECT_TRUE(ZelTime_areEqual(ZelTime_makeFromString(s), t)) << s;
		free(s);
	}
	EXPECT_TRUE(ZelTime_isLessThan(1, 2));
	EXPECT_FALSE(ZelTime_isLessThan(2, 2));
}

TEST_F(TimeTest, ReadsIsoAndRfc822InAnyZone)
{
	// These texts carry their own offset, so the local zone must not influence the result. Running
	// them in Berlin as well exposes a reader that lets local time slip in.
	for (const char *zone : {"UTC", dstZone})
	{
		useZone(zone);
		EXPECT_EQ(ZelTime_makeFromISO8601("2001-01-01T00:00:00Z"), 0) << zone;
		EXPECT_EQ(ZelTime_makeFromISO8601("2001-01-01 00:00:00+00:00"), 0) << zone;
		EXPECT_EQ(ZelTime_makeFromISO8601("2020-07-01T12:00:00Z"), ZelTime_makeFromISO8601("2020-07-01 12:00:00Z"));
		EXPECT_EQ(ZelTime_makeFromRFC822("Mon, 01 Jan 2001 00:00:00 +0000"), 0) << zone;
		// 02:00 at two hours ahead of UTC is midnight UTC: the offset is subtracted, not added.
		EXPECT_EQ(ZelTime_makeFromRFC822("Mon, 01 Jan 2001 02:00:00 +0200"), 0) << zone;
		// The seconds may be left out, and a zone name may stand in place of the numeric offset.
		EXPECT_EQ(ZelTime_makeFromRFC822("Mon, 01 Jan 2001 00:00 GMT"), 0) << zone;
		EXPECT_EQ(ZelTime_makeFromRFC822("Mon, 01 Jan 2001 00:00 UTC"), 0) << zone;
	}

	// Trailing white space is allowed, anything else is not; "" is unknown.
	EXPECT_EQ(ZelTime_makeFromISO8601("2001-01-01T00:00:00Z  \n"), 0);
	// NaN is unequal even to itself, so these results need isnan rather than a comparison.
	EXPECT_TRUE(std::isnan(ZelTime_makeFromISO8601("2001-01-01T00:00:00Z x")));
	EXPECT_TRUE(std::isnan(ZelTime_makeFromISO8601("")));
	EXPECT_TRUE(std::isnan(ZelTime_makeFromISO8601(nullptr)));
	EXPECT_TRUE(std::isnan(ZelTime_makeFromRFC822("yesterday")));
}

TEST_F(TimeTest, Rfc822ZoneNamesAreChecked)
{
	useZone(dstZone);
	// The local zone's own names say which offset applies.
	EXPECT_EQ(ZelTime_makeFromRFC822("Mon, 01 Jan 2001 01:00 CET"), 0);
	// In summer CEST is two hours ahead, so 14:00 is 12:00 UTC; taken as CET it would come out as
	// 13:00.
	EXPECT_EQ(ZelTime_makeFromRFC822("Wed, 01 Jul 2020 14:00 CEST"), ZelTime_makeFromISO8601("2020-07-01T12:00:00Z"));
	// Any other zone name is not understood rather than taken as local time.
	EXPECT_TRUE(std::isnan(ZelTime_makeFromRFC822("Mon, 01 Jan 2001 01:00 PST")));
	EXPECT_TRUE(std::isnan(ZelTime_makeFromRFC822("Mon, 01 Jan 2001 01:00 XYZ")));
	// A text without a zone is refused as well, even though the local zone could have been
	// assumed.
	EXPECT_TRUE(std::isnan(ZelTime_makeFromRFC822("Mon, 01 Jan 2001 01:00")));
}

TEST_F(TimeTest, FormatCodes)
{
	EXPECT_EQ(takeText(ZelTime_format(0, 0)), "2001-01-01 00:00:00Z");
	// In the C locale: dates as %m/%d/%y, times as %H:%M:%S and %I:%M:%S %p.
	ZelTime t = ZelTime_make(2020, 7, 4, 15, 6, 7);
	// Codes 1 to 6 pair three date styles with a 12-hour or 24-hour time, 7 to 9 give the date
	// alone and 10 and 11 the time alone. A single-digit day is padded with a space, hence the two
	// spaces in "Jul  4".
	struct
	{
		int code;
		const char *text;
	} cases[] = {
	    {0, "2020-07-04 15:06:07Z"},
	    {1, "07/04/20 03:06:07 PM"},
	    {2, "07/04/20 15:06:07"},
	    {3, "Jul  4, 2020 03:06:07 PM"},
	    {4, "Jul  4, 2020 15:06:07"},
	    {5, "Saturday, July  4, 2020 03:06:07 PM"},
	    {6, "Saturday, July  4, 2020 15:06:07"},
	    {7, "07/04/20"},
	    {8, "Jul  4, 2020"},
	    {9, "Saturday, July  4, 2020"},
	    {10, "03:06:07 PM"},
	    {11, "15:06:07"},
	};
	for (auto &c : cases)
		EXPECT_EQ(takeText(ZelTime_formatWithLocale(t, c.code, "C")), c.text) << c.code;
	// Codes run from 0 to 11. A code on either side of that range, or a time without a date, gives
	// a null text rather than an empty one.
	EXPECT_EQ(ZelTime_formatWithLocale(t, 12, "C"), nullptr);
	EXPECT_EQ(ZelTime_formatWithLocale(t, -1, "C"), nullptr);
	EXPECT_EQ(ZelTime_formatWithLocale(NAN, 2, "C"), nullptr);
	// A locale that does not exist falls back instead of failing.
	EXPECT_EQ(takeText(ZelTime_formatWithLocale(t, 11, "xx_NOWHERE.UTF-8")), "15:06:07");
	EXPECT_EQ(takeText(ZelTime_formatWithLocale(t, 11, nullptr)), "15:06:07");

	useZone(dstZone);
	// Code 0 stays in UTC, the others follow the local zone (summer time).
	EXPECT_EQ(takeText(ZelTime_formatWithLocale(t, 0, "C")), "2020-07-04 15:06:07Z");
	// t was made in UTC and is still the same instant, so 15:06:07 is shown two hours later.
	EXPECT_EQ(takeText(ZelTime_formatWithLocale(t, 11, "C")), "17:06:07");
}

TEST_F(TimeTest, UnknownFormatReadsWhatTheLocaleWrites)
{
	// The user's locale comes from the environment: make it C for this test.
	std::vector<std::pair<std::string, std::string>> saved;
	// Only variables that are set are remembered, and their values are copied because the changes
	// below may invalidate the pointers from getenv.
	for (const char *name : {"LC_ALL", "LC_TIME", "LANG"})
		if (const char *value = getenv(name))
			saved.push_back({name, value});
	// LC_ALL overrides LC_TIME, so setting LC_TIME has no effect until LC_ALL is gone.
	unsetenv("LC_ALL");
	unsetenv("LANG");
	setenv("LC_TIME", "C", 1);
	for (const char *zone : {"UTC", dstZone})
	{
		useZone(zone);
		// Made after the zone is set, so the clock reads 15:06:07 in both passes while the instant
		// differs. In Berlin, code 0 writes 13:06:07Z and must still read back as this instant.
		ZelTime summer = ZelTime_make(2020, 7, 4, 15, 6, 7);
		// These codes write both a date and a time. The remaining ones lose one half, so they
		// cannot return the original and are treated separately below.
		for (int code : {0, 1, 2, 3, 4, 5, 6})
		{
			ZelText text = ZelTime_format(summer, code);
			EXPECT_EQ(ZelTime_makeFromUnknownFormat(text), summer) << zone << " " << code << " " << text;
			ZelText_discard(text, nullptr);
		}
		// A date alone falls on its midnight; a time alone on 1999-12-31.
		EXPECT_EQ(ZelTime_makeFromUnknownFormat("07/04/20"), ZelTime_make(2020, 7, 4, 0, 0, 0));
		ZelText timeOnly = ZelTime_format(summer, 11);
		EXPECT_EQ(ZelTime_makeFromUnknownFormat(timeOnly), ZelTime_make(1999, 12, 31, 15, 6, 7));
		ZelText_discard(timeOnly, nullptr);
		EXPECT_TRUE(std::isnan(ZelTime_makeFromUnknownFormat("not a date")));
	}
	// If LC_TIME was not set before the test, saved has no entry for it and the loop below would
	// leave "C" behind. It is removed first for that reason.
	unsetenv("LC_TIME");
	for (auto &[name, value] : saved)
		setenv(name.c_str(), value.c_str(), 1);
}

TEST_F(TimeTest, Rounding)
{
	// Runs in UTC, the zone from SetUp, because the table is built before the loop below changes
	// the zone. The conversion back to fields depends on this.
	auto m = [](int y, int mo, int d, int h = 0, int mi = 0, double s = 0) { return ZelTime_make(y, mo, d, h, mi, s); };
	const ZelTimeRounding N = ZelTimeRounding_nearest, D = ZelTimeRounding_down, U = ZelTimeRounding_up;
	// The nearest method looks at the next smaller field and goes up only when it is past the
	// middle. 10:30:59 goes to 10:00 although it is beyond the half hour, because its minute is
	// 30, while 10:31 goes to 11:00. Likewise 12:59 stays on its day and 13:00 moves to the next.
	// In a month, day 15 goes down and day 16 up.
	struct
	{
		ZelTime time;
		// Weeks turn at four whole days after their first day. Thursday 2 July is four days after
		// Sunday, so it goes on to 5 July, but only three days after Monday, so it goes back to 29
		// June.
		ZelTimeUnit unit;
		// Rounding up leaves a time that is already on a boundary where it is: 1 May stays 1 May,
		// while 15 May goes to 1 June.
		ZelTimeRounding method;
		// For whole seconds a half goes away from zero, so 10.5 becomes 11 and -10.5 becomes -11.
		// Down means towards the past, so -10.2 becomes -11.
		ZelTime expected;
	} cases[] = {
	    {m(2020, 1, 1), ZelTimeUnit_Year, U, m(2020, 1, 1)},
	    {m(2020, 1, 1, 0, 0, 1), ZelTimeUnit_Year, U, m(2021, 1, 1)},
	    {m(2020, 7, 1), ZelTimeUnit_Year, N, m(2021, 1, 1)},
	    {m(2020, 6, 30), ZelTimeUnit_Year, N, m(2020, 1, 1)},
	    {m(2020, 5, 16), ZelTimeUnit_Month, N, m(2020, 6, 1)},
	    {m(2020, 5, 15), ZelTimeUnit_Month, N, m(2020, 5, 1)},
	    {m(2020, 12, 20), ZelTimeUnit_Month, N, m(2021, 1, 1)},
	    {m(2020, 5, 15), ZelTimeUnit_Month, U, m(2020, 6, 1)},
	    {m(2020, 5, 1), ZelTimeUnit_Month, U, m(2020, 5, 1)},
	    {m(2020, 5, 31, 23), ZelTimeUnit_Month, D, m(2020, 5, 1)},
	    {m(2020, 5, 10), ZelTimeUnit_Quarter, N, m(2020, 4, 1)},
	    {m(2020, 6, 10), ZelTimeUnit_Quarter, N, m(2020, 7, 1)},
	    {m(2020, 6, 10), ZelTimeUnit_Quarter, D, m(2020, 4, 1)},
	    {m(2020, 4, 1), ZelTimeUnit_Quarter, U, m(2020, 4, 1)},
	    {m(2020, 11, 2), ZelTimeUnit_Quarter, U, m(2021, 1, 1)},
	    {m(2020, 1, 2), ZelTimeUnit_Decade, D, m(2020, 1, 1)},
	    {m(2026, 1, 2), ZelTimeUnit_Decade, N, m(2030, 1, 1)},
	    {m(2025, 1, 2), ZelTimeUnit_Decade, N, m(2020, 1, 1)},
	    {m(2000, 1, 1), ZelTimeUnit_Century, U, m(2000, 1, 1)},
	    {m(2000, 1, 2), ZelTimeUnit_Century, U, m(2100, 1, 1)},
	    {m(2501, 3, 1), ZelTimeUnit_Millennium, N, m(3000, 1, 1)},
	    {m(2500, 3, 1), ZelTimeUnit_Millennium, N, m(2000, 1, 1)},
	    // 2020-07-02 is a Thursday, 2020-06-28 and 2020-07-05 Sundays.
	    {m(2020, 7, 2, 10), ZelTimeUnit_WeekSunday, N, m(2020, 7, 5)},
	    {m(2020, 7, 1, 10), ZelTimeUnit_WeekSunday, N, m(2020, 6, 28)},
	    {m(2020, 7, 2, 10), ZelTimeUnit_WeekSunday, D, m(2020, 6, 28)},
	    {m(2020, 6, 28), ZelTimeUnit_WeekSunday, U, m(2020, 6, 28)},
	    {m(2020, 6, 28, 0, 0, 1), ZelTimeUnit_WeekSunday, U, m(2020, 7, 5)},
	    {m(2020, 7, 2, 10), ZelTimeUnit_WeekMonday, N, m(2020, 6, 29)},
	    {m(2020, 7, 3, 10), ZelTimeUnit_WeekMonday, N, m(2020, 7, 6)},
	    {m(2020, 7, 5, 10), ZelTimeUnit_WeekMonday, D, m(2020, 6, 29)},
	    {m(2020, 7, 5, 10), ZelTimeUnit_WeekMonday, U, m(2020, 7, 6)},
	    {m(2020, 7, 2, 13), ZelTimeUnit_Day, N, m(2020, 7, 3)},
	    {m(2020, 7, 2, 12, 59), ZelTimeUnit_Day, N, m(2020, 7, 2)},
	    {m(2020, 7, 31, 1), ZelTimeUnit_Day, U, m(2020, 8, 1)},
	    {m(2020, 7, 2, 10, 31), ZelTimeUnit_Hour, N, m(2020, 7, 2, 11)},
	    {m(2020, 7, 2, 10, 30, 59), ZelTimeUnit_Hour, N, m(2020, 7, 2, 10)},
	    {m(2020, 7, 2, 23, 0, 1), ZelTimeUnit_Hour, U, m(2020, 7, 3, 0)},
	    {m(2020, 7, 2, 10, 46), ZelTimeUnit_HalfHour, N, m(2020, 7, 2, 11)},
	    {m(2020, 7, 2, 10, 44), ZelTimeUnit_HalfHour, N, m(2020, 7, 2, 10, 30)},
	    {m(2020, 7, 2, 10, 30), ZelTimeUnit_HalfHour, U, m(2020, 7, 2, 10, 30)},
	    {m(2020, 7, 2, 10, 38), ZelTimeUnit_QuarterHour, N, m(2020, 7, 2, 10, 45)},
	    {m(2020, 7, 2, 10, 37), ZelTimeUnit_QuarterHour, N, m(2020, 7, 2, 10, 30)},
	    {m(2020, 7, 2, 10, 37), ZelTimeUnit_QuarterHour, D, m(2020, 7, 2, 10, 30)},
	    {m(2020, 7, 2, 10, 37, 30.5), ZelTimeUnit_Minute, N, m(2020, 7, 2, 10, 38)},
	    {m(2020, 7, 2, 10, 37, 30), ZelTimeUnit_Minute, N, m(2020, 7, 2, 10, 37)},
	    {m(2020, 7, 2, 10, 37, 0.1), ZelTimeUnit_Minute, U, m(2020, 7, 2, 10, 38)},
	    {10.5, ZelTimeUnit_Second, N, 11},
	    {-10.5, ZelTimeUnit_Second, N, -11},
	    {10.2, ZelTimeUnit_Second, U, 11},
	    {-10.2, ZelTimeUnit_Second, D, -11},
	};
	for (const char *zone : {"UTC", dstZone})
	{
		useZone(zone);
		for (auto &c : cases)
		{
			// The table's times are local: rebuild them in this zone.
			ZelTime time = c.time, expected = c.expected;
			// The cases for seconds are plain numbers rather than calendar dates, and they hold in
			// any zone as they stand.
			if (c.unit != ZelTimeUnit_Second)
			{
				// The fields have to be read in UTC, where the table was made, and put together
				// again in the tested zone. 2 July 13:00 thus becomes 13:00 in Berlin, which is
				// 11:00 UTC.
				useZone("UTC");
				int64_t f[6];
				double s;
				ZelTime_getComponents(c.time, &f[0], nullptr, &f[1], &f[2], nullptr, nullptr, &f[3], &f[4], &s);
				int64_t e[6];
				double es;
				ZelTime_getComponents(c.expected, &e[0], nullptr, &e[1], &e[2], nullptr, nullptr, &e[3], &e[4], &es);
				useZone(zone);
				time = ZelTime_make(f[0], f[1], f[2], f[3], f[4], s);
				expected = ZelTime_make(e[0], e[1], e[2], e[3], e[4], es);
			}
			char *summary = ZelTime_getSummary(time);
			EXPECT_EQ(ZelTime_round(time, c.unit, c.method), expected)
			    << zone << " " << summary << " unit " << c.unit << " method " << c.method;
			free(summary);
		}
	}
	// An unknown unit or method leaves the time alone. Rounding 12.5 down to a day would have
	// given 0, so the check can tell the difference.
	EXPECT_EQ(ZelTime_round(12.5, (ZelTimeUnit)99, ZelTimeRounding_down), 12.5);
	EXPECT_EQ(ZelTime_round(12.5, ZelTimeUnit_Day, (ZelTimeRounding)7), 12.5);
	EXPECT_TRUE(std::isnan(ZelTime_round(NAN, ZelTimeUnit_Day, ZelTimeRounding_down)));
}

TEST_F(TimeTest, Tolerances)
{
	struct
	{
		std::initializer_list<ZelTime> times;
		// The whole spread counts, not neighbours in the list: 59, 0 and 30 lie within 59 seconds,
		// less than the minute allowed. An empty list is equal, and a NaN makes the list unequal.
		bool equal;
		bool timesOfDayEqual;
	} cases[] = {
	    {{}, true, true},
	    {{0, 59}, true, true},
	    {{0, 61}, false, false},
	    {{59, 0, 30}, true, true},
	    {{0, NAN}, false, false},
	    // 23:59:30 and 00:00:20, days apart, are 50 seconds apart around
	    // midnight.
	    {{86400 * 2 + 86370, 20}, false, true},
	    {{20, 86370}, false, true},
	};
	for (auto &c : cases)
	{
		ZelList_ZelTime list = listOf(c.times);
		EXPECT_EQ(ZelTime_areEqualWithinTolerance(list, 1, ZelTimeUnit_Minute), c.equal);
		EXPECT_EQ(ZelTime_areTimesOfDayEqualWithinTolerance(list, 1, ZelTimeUnit_Minute), c.timesOfDayEqual);
		ZelList_ZelTime_release(list);
	}
	EXPECT_TRUE(ZelTime_areEqualWithinTolerance(nullptr, 0, ZelTimeUnit_Second));

	// The sign is kept: five seconds before 2001 gives -5, not the 86395 that the clock would
	// show.
	EXPECT_EQ(ZelTime_removeDate(86400 * 3 + 5), 5);
	EXPECT_EQ(ZelTime_removeDate(-5), -5);
	// With the day starting at 06:00, 05:00 comes after 07:00.
	EXPECT_TRUE(ZelTime_isTimeOfDayLessThan(7 * 3600, 5 * 3600, 6 * 3600));
	// Times are compared by how long after the start of the day they fall: 07:00 is 1 hour after
	// 06:00 and 05:00 is 23 hours after it.
	EXPECT_FALSE(ZelTime_isTimeOfDayLessThan(5 * 3600, 7 * 3600, 6 * 3600));
}

TEST(TimeUnit, NamesLabelsLengthsAndOrder)
{
	// The position of a name is the value of its unit, so this table and the one of seconds must
	// follow the order of the enumeration.
	const char *names[] = {"millennium",  "century", "decade", "year",      "quarter",      "month",  "week-sunday",
	                       "week-monday", "day",     "hour",   "half-hour", "quarter-hour", "minute", "second"};
	// Fixed lengths that ignore the calendar: a month counts as 30 days and a year as 365, without
	// leap days.
	const int64_t seconds[] = {31536000000LL, 3153600000LL, 315360000, 31536000, 10454400, 2592000, 604800,
	                           604800,        86400,        3600,      1800,     900,      60,      1};
	for (int i = 0; i < 14; ++i)
	{
		std::string json = std::string("\"") + names[i] + "\"";
		EXPECT_EQ(takeMalloc(ZelTimeUnit_getString((ZelTimeUnit)i)), json);
		EXPECT_EQ(ZelTimeUnit_makeFromString(json.c_str()), i);
		EXPECT_EQ(ZelTimeUnit_getSeconds((ZelTimeUnit)i), seconds[i]);
	}
	EXPECT_EQ(takeMalloc(ZelTimeUnit_getSummary(ZelTimeUnit_WeekSunday)), "Week (Sunday\u2013Saturday)");
	EXPECT_EQ(takeMalloc(ZelTimeUnit_getSummary(ZelTimeUnit_HalfHour)), "Half Hour");
	EXPECT_EQ(takeMalloc(ZelTimeUnit_getSummary((ZelTimeUnit)20)), "Millennium");
	EXPECT_EQ(takeMalloc(ZelTimeUnit_getString((ZelTimeUnit)20)), "\"millennium\"");
	// The fallbacks differ: an unknown unit is named like the first one, millennium, but its
	// length is 1 second.
	EXPECT_EQ(ZelTimeUnit_getSeconds((ZelTimeUnit)20), 1);
	EXPECT_EQ(ZelTimeUnit_makeFromString("\"Week\""), 0);
	// A number is not taken as a unit's value. 8 would be the day, yet the result is 0, the same
	// as for an unknown name.
	EXPECT_EQ(ZelTimeUnit_makeFromString("8"), 0);
	// The order goes by length, which is the reverse of the stored values: second is 13 and minute
	// 12.
	EXPECT_TRUE(ZelTimeUnit_isLessThan(ZelTimeUnit_Second, ZelTimeUnit_Minute));
	EXPECT_FALSE(ZelTimeUnit_isLessThan(ZelTimeUnit_Minute, ZelTimeUnit_Second));

	ZelList_ZelTimeUnit all = ZelTimeUnit_getAllowedValues();
	ASSERT_EQ(ZelListGetCount_ZelTimeUnit(all), 14u);
	// List positions start at 1 and unit values at 0, hence the i - 1.
	for (uint64_t i = 1; i <= 14; ++i)
		EXPECT_EQ(ZelListGetValue_ZelTimeUnit(all, i), (ZelTimeUnit)(i - 1));
	ZelList_ZelTimeUnit_retain(all);
	ZelList_ZelTimeUnit_release(all);
}

// Like every enumeration, the unit and the rounding method are stored in 32
// bits, so any stored value is a value of the type and reads as the fallback.
TEST(TimeUnit, EveryStored32BitValueIsValid)
{
	static_assert(std::is_same_v<std::underlying_type_t<ZelTimeUnit>, uint32_t>);
	static_assert(std::is_same_v<std::underlying_type_t<ZelTimeRounding>, uint32_t>);
	// 14 is the first value past the last unit. The other two would be negative in a signed 32-bit
	// number, so they would slip past a check that only looks for values that are too large.
	for (uint32_t stored : {14u, 0x80000000u, 0xFFFFFFFFu})
	{
		auto unit = static_cast<ZelTimeUnit>(stored);
		EXPECT_EQ(takeMalloc(ZelTimeUnit_getString(unit)), "\"millennium\"") << stored;
		EXPECT_EQ(ZelTimeUnit_getSeconds(unit), 1) << stored;
		EXPECT_EQ(ZelTime_round(12.5, unit, ZelTimeRounding_down), 12.5) << stored;
		EXPECT_EQ(ZelTime_round(12.5, ZelTimeUnit_Second, static_cast<ZelTimeRounding>(stored)), 12.5) << stored;
	}
}

TEST_F(TimeTest, ConversionsFromManyThreads)
{
	// The zone is set before the threads start, because setenv must not run while other threads
	// may be reading the environment.
	useZone(dstZone);
	ZelTime summer = ZelTime_make(2020, 7, 4, 15, 6, 7);
	std::vector<std::thread> threads;
	std::atomic<int> wrong{0};
	for (int i = 0; i < 4; ++i)
		threads.emplace_back(
		    [&]
		    {
			    for (int k = 0; k < 500; ++k)
			    {
				    // Steps of 30 days cover about 41 years, so the threads keep crossing between
				    // summer and winter time. The text is not compared; it keeps conversions going
				    // alongside the rounding that is checked.
				    char *s = ZelTime_getSummary(summer + k * 86400. * 30);
				    if (ZelTime_round(summer, ZelTimeUnit_Day, ZelTimeRounding_down) !=
				        ZelTime_make(2020, 7, 4, 0, 0, 0))
					    ++wrong;
				    free(s);
			    }
		    });
	// The threads use summer and wrong by reference, so they have to finish before the count is
	// read and those variables go away.
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(wrong, 0);
}

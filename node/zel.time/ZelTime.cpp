/*
 * Keeps date-times as a count of seconds from the start of 2001 in UTC, and converts them to and
 * from text, JSON and calendar fields, rounds them and compares them. Calendar work goes through
 * the C library: the count is shifted to Unix time, split into struct tm fields, and put back
 * together by mktime or timegm. Parsing tries a list of strptime formats in order and takes the
 * first that fits the whole text, giving NaN when none does. Time units are indexes into one
 * table, which supplies their names, labels and lengths in seconds.
 */
#include "ZelTime.h"

#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelTypeCommon.h"
#include "ZelList_ZelTime.h"
#include "ZelList_ZelTimeUnit.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctype.h>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <time.h>

ZEL_MODULE_DETAILS(ZelTime, "{"
                            "\"title\":\"Date-Time\","
                            "\"description\":\"A date and time.\","
                            "\"keywords\":[],"
                            "\"version\":\"1.0.0\","
                            "\"dependencies\":[\"ZelList_ZelTime\",\"ZelText\",\"ZelTimeUnit\"]"
                            "}")
ZEL_MODULE_DETAILS(ZelTimeUnit, "{"
                                "\"title\":\"Time Unit\","
                                "\"description\":\"A delineation of time.\","
                                "\"keywords\":[],"
                                "\"version\":\"1.0.0\","
                                "\"dependencies\":[\"ZelList_ZelTimeUnit\"]"
                                "}")

extern "C" const int32_t ZelUnixTimeOffset = 978307200;

namespace
{

// Times whose whole seconds fit a time_t with room to spare; anything beyond
// (NaN and infinities included) has no calendar fields.
bool toUnixSeconds(ZelTime time, time_t *out)
{
	double unixTime = time + ZelUnixTimeOffset;
	// The test is negated because NaN fails every ordering comparison. Written as >= 1e17 it would
	// let NaN through to the cast, whose result is then undefined.
	if (!(fabs(unixTime) < 1e17))
		return false;
	*out = (time_t)unixTime;
	return true;
}

bool localFields(ZelTime time, struct tm *fields)
{
	time_t t;
	return toUnixSeconds(time, &t) && localtime_r(&t, fields);
}

bool utcFields(ZelTime time, struct tm *fields)
{
	time_t t;
	return toUnixSeconds(time, &t) && gmtime_r(&t, fields);
}

// A locale for all categories: the one named, else C.UTF-8, else C. The
// caller frees it with freelocale.
locale_t openLocale(const char *identifier)
{
	locale_t locale = (locale_t)0;
	if (identifier && *identifier)
		locale = newlocale(LC_ALL_MASK, identifier, (locale_t)0);
	if (!locale)
		locale = newlocale(LC_ALL_MASK, "C.UTF-8", (locale_t)0);
	if (!locale)
		locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
	return locale;
}

// Runs the block with the calling thread switched to the locale, then puts
// the thread's previous locale back.
template <typename Block> auto withLocale(locale_t locale, Block block)
{
	// uselocale changes the calling thread only, so other threads keep their locale while the
	// block runs. With a null locale nothing is switched and the block runs in the current one.
	locale_t previous = locale ? uselocale(locale) : (locale_t)0;
	auto result = block();
	if (previous)
		uselocale(previous);
	return result;
}

const char *langinfo(nl_item item, locale_t locale)
{
	const char *s = locale ? nl_langinfo_l(item, locale) : nl_langinfo(item);
	return s ? s : "";
}

// Builds the strftime/strptime pattern for a format code from the locale's own date and time
// patterns. Returns false and leaves format alone for a code outside 0 to 11.
bool formatForCode(int64_t code, locale_t locale, std::string &format)
{
	std::string d = langinfo(D_FMT, locale);
	std::string t = langinfo(T_FMT, locale);
	std::string p = langinfo(T_FMT_AMPM, locale);
	// By code: 0 the fixed form, 1..6 date and time, 7..9 the date, 10..11 the time.
	const std::string formats[] = {
	    "%Y-%m-%d %H:%M:%SZ",
	    d + " " + p,
	    d + " " + t,
	    "%b %e, %Y " + p,
	    "%b %e, %Y " + t,
	    "%A, %B %e, %Y " + p,
	    "%A, %B %e, %Y " + t,
	    d,
	    "%b %e, %Y",
	    "%A, %B %e, %Y",
	    p,
	    t,
	};
	if (code < 0 || code >= (int64_t)std::size(formats))
		return false;
	format = formats[code];
	return true;
}

// Turns %Y into %y, so "%m/%d/%Y" becomes "%m/%d/%y". It replaces each capital Y it finds, not
// just those after a percent sign.
std::string changeTo2DigitYear(std::string format)
{
	for (char &c : format)
		if (c == 'Y')
			c = 'y';
	return format;
}

bool endsWith(const std::string &s, const char *suffix)
{
	size_t n = strlen(suffix);
	// The size test has to come first: for a string shorter than the suffix the unsigned
	// subtraction would wrap around.
	return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool onlySpaceLeft(const char *p)
{
	while (*p && isspace((unsigned char)*p))
		++p;
	return !*p;
}

// Tells makeFromFormats which conversion turns the parsed fields into Unix time. matchFormat picks
// the value from the format or from the zone name in the text.
enum class Zone
{
	local,    // local time, daylight saving decided by the system
	localStd, // local standard time, named in the text
	localDst, // local daylight-saving time, named in the text
	utc,      // UTC, by the format or named in the text
	offset    // a numeric offset read from the text (tm_gmtoff)
};

// Matches the text against one format. "%Z" is handled here: glibc's
// strptime skips any word there, so the zone name is read and checked by
// hand and only UTC, GMT and the local zone's own names are accepted.
bool matchFormat(const char *text, const std::string &format, struct tm *fields, Zone *zone)
{
	// strptime sets just the fields its format names, so the rest must start at zero.
	// makeFromFormats relies on this to see that no year was read.
	memset(fields, 0, sizeof *fields);
	*zone = Zone::local;
	// A format ending in "%Z" passes this test too, but its zone is replaced below by the one the
	// text names, or the match fails.
	if (endsWith(format, "Z") || endsWith(format, "+00:00"))
		*zone = Zone::utc;
	else if (format.find("%z") != std::string::npos)
		*zone = Zone::offset;

	size_t zoneAt = format.find("%Z");
	if (zoneAt == std::string::npos)
	{
		const char *rest = strptime(text, format.c_str(), fields);
		// Text left over after the format means no match, apart from trailing white space. This is
		// what lets a longer format later in the list have its turn.
		return rest && onlySpaceLeft(rest);
	}

	// Splits the format around the two characters of "%Z". For "%a, %d %b %Y %R %Z" the part
	// before ends in a space and the part after is empty.
	std::string before = format.substr(0, zoneAt), after = format.substr(zoneAt + 2);
	const char *p = strptime(text, before.c_str(), fields);
	if (!p)
		return false;
	while (isspace((unsigned char)*p))
		++p;
	const char *nameStart = p;
	while (*p && !isspace((unsigned char)*p))
		++p;
	std::string name(nameStart, p - nameStart);
	// Fills tzname and daylight from the current time zone setting, so it must run before they are
	// read below.
	tzset();
	if (name == "GMT" || name == "UTC")
		*zone = Zone::utc;
	else if (tzname[0] && name == tzname[0])
		*zone = Zone::localStd;
	else if (tzname[1] && name == tzname[1] && daylight)
		*zone = Zone::localDst;
	else
		return false;
	if (!after.empty())
	{
		p = strptime(p, after.c_str(), fields);
		if (!p)
			return false;
	}
	return onlySpaceLeft(p);
}

// Returns the time for the first format that fits, so the order of the formats decides how
// ambiguous text is read. Null or empty text, or text that fits none, gives NaN.
ZelTime makeFromFormats(const char *text, const std::string *formats, size_t count)
{
	if (!text || !*text)
		return NAN;
	for (size_t i = 0; i < count; ++i)
	{
		struct tm fields;
		Zone zone;
		if (!matchFormat(text, formats[i], &fields, &zone))
			continue;
		// Formats without a date leave the year 1900: take 2000 instead. Day
		// 0 of January then falls on 1999-12-31.
		if (fields.tm_year == 0)
			fields.tm_year = 100;
		time_t unixTime;
		switch (zone)
		{
		case Zone::utc:
			unixTime = timegm(&fields);
			break;
		case Zone::offset:
		{
			// The offset is saved first because timegm normalizes the struct and may overwrite
			// tm_gmtoff. For 12:00 +0200, timegm reads 12:00 as UTC and subtracting 7200 gives
			// 10:00 UTC.
			long offset = fields.tm_gmtoff;
			unixTime = timegm(&fields) - offset;
			break;
		}
		case Zone::localStd:
			fields.tm_isdst = 0;
			unixTime = mktime(&fields);
			break;
		case Zone::localDst:
			fields.tm_isdst = 1;
			unixTime = mktime(&fields);
			break;
		default:
			// A negative tm_isdst asks mktime to work out itself whether daylight saving applies
			// on that date.
			fields.tm_isdst = -1;
			unixTime = mktime(&fields);
			break;
		}
		return (double)unixTime - ZelUnixTimeOffset;
	}
	return NAN;
}

// Counts the days from 1970-01-01 to a Gregorian date. Years are taken to start in March, which
// puts the leap day last, and are grouped into eras of 400 years or 146097 days. For 2001-01-01
// the shifted year is 2000, so era is 5, yoe 0 and doy 306: 730485 + 306 - 719468 = 11323 days,
// which times 86400 is ZelUnixTimeOffset.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
	y -= m <= 2;
	int64_t era = (y >= 0 ? y : y - 399) / 400;
	int64_t yoe = y - era * 400;
	int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	return era * 146097 + doe - 719468;
}

// Remainder that is never negative for a positive b, where % follows the sign of a: -5 and 10 give
// 5. Rounding uses it so that years below zero fall into the right span.
int64_t floorMod(int64_t a, int64_t b)
{
	int64_t r = a % b;
	return r < 0 ? r + b : r;
}

struct UnitInfo
{
	const char *name;
	const char *label;
	int64_t seconds;
};

// Indexed by ZelTimeUnit value, so the order must match that enumeration. It also runs from long
// units to short ones, which ZelTimeUnit_isLessThan depends on. The names are the JSON form and
// must stay stable for stored data to load. The seconds are nominal: a year is 365 days and a
// month 30.
const UnitInfo units[] = {
    {"millennium", "Millennium", 31536000000LL},
    {"century", "Century", 3153600000LL},
    {"decade", "Decade", 315360000LL},
    {"year", "Year", 31536000LL},
    {"quarter", "Quarter", 10454400LL},
    {"month", "Month", 2592000LL},
    {"week-sunday", "Week (Sunday\u2013Saturday)", 604800LL},
    {"week-monday", "Week (Monday\u2013Sunday)", 604800LL},
    {"day", "Day", 86400LL},
    {"hour", "Hour", 3600LL},
    {"half-hour", "Half Hour", 1800LL},
    {"quarter-hour", "Quarter Hour", 900LL},
    {"minute", "Minute", 60LL},
    {"second", "Second", 1LL},
};
const size_t unitCount = sizeof units / sizeof units[0];

} // namespace

extern "C"
{

	ZelTime ZelTime_makeFromJson(json_object *js)
	{
		// A null object gives 0, which is the start of 2001 in UTC, not an unknown time.
		return js ? json_object_get_double(js) : 0;
	}

	json_object *ZelTime_getJson(ZelTime time)
	{
		return json_object_new_double(time);
	}

	// Shows local time, with seconds padded to two digits and two decimals, so 7.5 seconds appear
	// as 07.50. A time without calendar fields, such as NaN, gives "Unknown".
	char *ZelTime_getSummary(ZelTime time)
	{
		int64_t year, month, day, hour, minute;
		double second;
		if (!ZelTime_getComponents(time, &year, nullptr, &month, &day, nullptr, nullptr, &hour, &minute, &second))
			return strdup("Unknown");
		return ZelText_format("%04lld-%02lld-%02lld %02lld:%02lld:%05.02f", (long long)year, (long long)month,
		                      (long long)day, (long long)hour, (long long)minute, second);
	}

	ZEL_TYPE_STRING_FORMS(ZelTime, ZelTime)

	bool ZelTime_areEqual(ZelTime a, ZelTime b)
	{
		return a == b;
	}

	bool ZelTime_isLessThan(ZelTime a, ZelTime b)
	{
		return a < b;
	}

	void ZelTime_retain(ZelTime) {}
	void ZelTime_release(ZelTime) {}

	ZelTime ZelTime_getCurrent(void)
	{
		struct timeval now;
		gettimeofday(&now, nullptr);
		return (double)(now.tv_sec - ZelUnixTimeOffset) + now.tv_usec / 1000000.;
	}

	// Reads the fields as local time. mktime carries values that are out of range, so month 13 is
	// January of the next year and day 0 is the last day of the month before; ZelTime_round
	// depends on that.
	ZelTime ZelTime_make(int64_t year, int64_t month, int64_t dayOfMonth, int64_t hour, int64_t minute, double second)
	{
		struct tm fields;
		memset(&fields, 0, sizeof fields);
		fields.tm_year = year - 1900;
		fields.tm_mon = month - 1;
		fields.tm_mday = dayOfMonth;
		fields.tm_hour = hour;
		fields.tm_min = minute;
		fields.tm_isdst = -1;
		time_t unixTime = mktime(&fields);
		if (unixTime == (time_t)-1)
		{
			// Out of mktime's reach: count the days, and take the zone's offset
			// as it is now.
			time_t now = time(nullptr);
			struct tm local;
			long offset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
			unixTime = daysFromCivil(year, month, dayOfMonth) * 86400 + hour * 3600 + minute * 60 - offset;
		}
		// The seconds are added last, as a double, because struct tm holds whole seconds and would
		// lose the fraction.
		return (double)unixTime - ZelUnixTimeOffset + second;
	}

	// Splits a time into local calendar fields. A null pointer skips that field. On false none of
	// the outputs has been written.
	bool ZelTime_getComponents(ZelTime time, int64_t *year, int64_t *dayOfYear, int64_t *month, int64_t *dayOfMonth,
	                           int64_t *week, ZelTimeDayOfWeek *dayOfWeek, int64_t *hour, int64_t *minute,
	                           double *second)
	{
		struct tm fields;
		if (!localFields(time, &fields))
			return false;
		if (year)
			*year = fields.tm_year + 1900LL;
		if (dayOfYear)
			*dayOfYear = fields.tm_yday + 1;
		if (month)
			*month = fields.tm_mon + 1;
		if (dayOfMonth)
			*dayOfMonth = fields.tm_mday;
		if (week)
		{
			// %V is the ISO 8601 week number, two digits from 01 to 53, so the small buffer is
			// enough.
			char buffer[8];
			strftime(buffer, sizeof buffer, "%V", &fields);
			*week = atoll(buffer);
		}
		if (dayOfWeek)
			*dayOfWeek = fields.tm_wday;
		if (hour)
			*hour = fields.tm_hour;
		if (minute)
			*minute = fields.tm_min;
		if (second)
		{
			// Taken from the time itself to keep the fraction, which works because
			// ZelUnixTimeOffset is a whole number of minutes. Before 2001 fmod gives a negative
			// value: -0.5 becomes 59.5. The second fmod turns a sum that rounds to exactly 60 back
			// into 0.
			double s = fmod(time, 60.);
			if (s < 0)
				s = fmod(60. + s, 60.);
			*second = s;
		}
		return true;
	}

	ZelTime ZelTime_makeFromRFC822(ZelText text)
	{
		static const std::string formats[] = {"%a, %d %b %Y %T %z", "%a, %d %b %Y %R %Z"};
		// Day and month names of these formats are English whatever the user's
		// locale.
		locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
		ZelTime t = withLocale(c, [&] { return makeFromFormats(text, formats, 2); });
		if (c)
			freelocale(c);
		return t;
	}

	ZelTime ZelTime_makeFromISO8601(ZelText text)
	{
		// These formats read numbers only, so no locale switch is needed. Each one ends in a UTC
		// mark: "2001-01-01T00:00:10Z" gives 10, while another offset or a fraction of a second
		// gives NaN.
		static const std::string formats[] = {"%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%d %H:%M:%SZ", "%Y-%m-%dT%H:%M:%S+00:00",
		                                      "%Y-%m-%d %H:%M:%S+00:00"};
		return makeFromFormats(text, formats, 4);
	}

	// Follows the usual order of the locale variables: LC_ALL overrides LC_TIME, which overrides
	// LANG, and empty ones are skipped. The caller frees the copy.
	char *ZelTime_copyCurrentLocaleIdentifier(void)
	{
		for (const char *name : {"LC_ALL", "LC_TIME", "LANG"})
		{
			const char *value = getenv(name);
			if (value && *value)
				return strdup(value);
		}
		return strdup("");
	}

	ZelTime ZelTime_makeFromUnknownFormat(ZelText text)
	{
		char *identifier = ZelTime_copyCurrentLocaleIdentifier();
		locale_t locale = openLocale(identifier);
		free(identifier);
		std::string f[12];
		for (int code = 0; code < 12; ++code)
			formatForCode(code, locale, f[code]);
		// Two-digit years are tried before four-digit ones, since %Y would accept "03" as the year
		// 3. With a locale date of %m/%d/%Y, "01/02/03" is taken by the %y form as 2003; for
		// "01/02/2003" that form reads 20 and leaves "03" over, so the %Y form gets it.
		const std::string formats[15] = {f[0], changeTo2DigitYear(f[1]),
		                                 f[1], changeTo2DigitYear(f[2]),
		                                 f[2], f[3],
		                                 f[4], f[5],
		                                 f[6], changeTo2DigitYear(f[7]),
		                                 f[7], f[8],
		                                 f[9], f[10],
		                                 f[11]};
		ZelTime t = withLocale(locale, [&] { return makeFromFormats(text, formats, 15); });
		if (locale)
			freelocale(locale);
		return t;
	}

	// Returns NULL for an unknown code or a time without calendar fields. The locale is passed
	// straight to strftime_l, so the thread's own locale isn't touched.
	ZelText ZelTime_formatWithLocale(ZelTime time, int64_t formatCode, ZelText localeIdentifier)
	{
		locale_t locale = openLocale(localeIdentifier);
		static std::once_flag logged;
		std::call_once(logged,
		               [&]
		               {
			               ZEL_DEBUG_LOG("User Locale: %s", localeIdentifier ? localeIdentifier : "");
			               ZEL_DEBUG_LOG("    C Locale: %s",
			                             locale ? nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), locale) : "");
		               });
		std::string format;
		ZelText result = nullptr;
		struct tm fields;
		// Code 0 writes a literal Z after the time, so its fields must be in UTC; the other codes
		// show local time.
		if (formatForCode(formatCode, locale, format) &&
		    (formatCode == 0 ? utcFields(time, &fields) : localFields(time, &fields)))
		{
			char buffer[1024];
			size_t length = locale ? strftime_l(buffer, sizeof buffer, format.c_str(), &fields, locale)
			                       : strftime(buffer, sizeof buffer, format.c_str(), &fields);
			// strftime returns 0 and leaves the buffer undefined when the result doesn't fit.
			// Ending the text at the returned length makes that an empty text.
			buffer[length] = 0;
			result = ZelText_make(buffer);
		}
		if (locale)
			freelocale(locale);
		return result;
	}

	ZelText ZelTime_format(ZelTime time, int64_t formatCode)
	{
		char *identifier = ZelTime_copyCurrentLocaleIdentifier();
		ZelText result = ZelTime_formatWithLocale(time, formatCode, identifier);
		free(identifier);
		return result;
	}

	// Rounds to a boundary of the unit in local time by working out the start of the current unit
	// and whether to step to the next. Up stays put when the time is already on a boundary.
	ZelTime ZelTime_round(ZelTime time, ZelTimeUnit unit, ZelTimeRounding method)
	{
		// The cast makes a negative unit a huge number, so one comparison rejects values on both
		// sides of the table. The time then comes back unchanged.
		if (method > ZelTimeRounding_up || (unsigned)unit >= unitCount)
			return time;
		if (unit == ZelTimeUnit_Second)
		{
			if (method == ZelTimeRounding_nearest)
				return round(time);
			return method == ZelTimeRounding_down ? floor(time) : ceil(time);
		}

		int64_t y, mo, d, h, mi;
		ZelTimeDayOfWeek dow;
		double s;
		if (!ZelTime_getComponents(time, &y, nullptr, &mo, &d, nullptr, &dow, &h, &mi, &s))
			return NAN;

		bool nearest = method == ZelTimeRounding_nearest, up = method == ZelTimeRounding_up;
		bool clockZero = h == 0 && mi == 0 && s == 0;
		// Cases may pass a month, day, hour or minute past its range, because ZelTime_make carries
		// it over.
		auto make = [](int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute)
		{ return ZelTime_make(year, month, day, hour, minute, 0); };

		switch (unit)
		{
		case ZelTimeUnit_Millennium:
		case ZelTimeUnit_Century:
		case ZelTimeUnit_Decade:
		{
			int64_t span = unit == ZelTimeUnit_Millennium ? 1000 : unit == ZelTimeUnit_Century ? 100 : 10;
			int64_t within = floorMod(y, span), base = y - within;
			bool onBoundary = within == 0 && mo == 1 && d == 1 && clockZero;
			// Nearest looks at the year alone, and the middle goes down: for decades 2025 gives
			// 2020 and 2026 gives 2030.
			bool next = nearest ? within > span / 2 : up && !onBoundary;
			return make(base + (next ? span : 0), 1, 1, 0, 0);
		}
		case ZelTimeUnit_Year:
		{
			bool next = nearest ? mo > 6 : up && !(mo == 1 && d == 1 && clockZero);
			return make(y + (next ? 1 : 0), 1, 1, 0, 0);
		}
		case ZelTimeUnit_Quarter:
		{
			// First month of the quarter: August gives (8 - 1) / 3 * 3 + 1 = 7. Nearest steps on
			// from the third month, and stepping on from October's quarter passes month 13, the
			// next January.
			int64_t first = (mo - 1) / 3 * 3 + 1;
			bool next = nearest ? (mo - first) == 2 : up && !(mo == first && d == 1 && clockZero);
			return make(y, first + (next ? 3 : 0), 1, 0, 0);
		}
		case ZelTimeUnit_Month:
		{
			bool next = nearest ? d > 15 : up && !(d == 1 && clockZero);
			return make(y, mo + (next ? 1 : 0), 1, 0, 0);
		}
		case ZelTimeUnit_WeekSunday:
		case ZelTimeUnit_WeekMonday:
		{
			// Days since the week began (0-6), and whether to go to the next week.
			int64_t intoWeek = unit == ZelTimeUnit_WeekSunday ? dow : (dow == 0 ? 6 : dow - 1);
			bool next = nearest ? intoWeek > 3 : up && !(intoWeek == 0 && clockZero);
			// The day may drop below 1. On Wednesday the 1st with weeks from Sunday, intoWeek is 3
			// and the day is -2, three days before the 1st.
			return make(y, mo, d - intoWeek + (next ? 7 : 0), 0, 0);
		}
		case ZelTimeUnit_Day:
		{
			bool next = nearest ? h > 12 : up && !clockZero;
			return make(y, mo, d + (next ? 1 : 0), 0, 0);
		}
		case ZelTimeUnit_Hour:
		{
			bool next = nearest ? mi > 30 : up && !(mi == 0 && s == 0);
			return make(y, mo, d, h + (next ? 1 : 0), 0);
		}
		case ZelTimeUnit_HalfHour:
		case ZelTimeUnit_QuarterHour:
		{
			int64_t span = unit == ZelTimeUnit_HalfHour ? 30 : 15;
			int64_t within = mi % span;
			bool next = nearest ? within > span / 2 : up && !(within == 0 && s == 0);
			// At 10:50 with half hours, within is 20, so nearest steps on: 50 - 20 + 30 = 60
			// minutes, which becomes 11:00.
			return make(y, mo, d, h, mi - within + (next ? span : 0));
		}
		case ZelTimeUnit_Minute:
		{
			bool next = nearest ? s > 30 : up && s != 0;
			return make(y, mo, d, h, mi + (next ? 1 : 0));
		}
		default:
			return time;
		}
	}

	ZelTime ZelTime_removeDate(ZelTime time)
	{
		// The count starts at a UTC midnight, so this is the time of day in UTC, not local time.
		// fmod keeps the sign, so times before 2001 don't give a positive result.
		return fmod(time, 86400.);
	}

	// The earliest of the times, each read through `part` (the whole time, or
	// its time of day) into *earliest (infinity for none); false when one of
	// them is not a number.
	static bool earliestOf(ZelList_ZelTime times, ZelTime (*part)(ZelTime), double *earliest)
	{
		uint64_t count = ZelListGetCount_ZelTime(times);
		*earliest = INFINITY;
		// List positions start at 1, not 0.
		for (uint64_t i = 1; i <= count; ++i)
		{
			ZelTime t = ZelListGetValue_ZelTime(times, i);
			if (std::isnan(t))
				return false;
			*earliest = fmin(*earliest, part(t));
		}
		return true;
	}

	// Comparing each time with the earliest is enough to bound every pair. With 0, 40 and 70
	// seconds and a tolerance of one minute the answer is false, as 70 - 0 exceeds 60. An empty
	// list gives true, and a NaN in the list gives false.
	bool ZelTime_areEqualWithinTolerance(ZelList_ZelTime times, double toleranceAmount, ZelTimeUnit toleranceUnit)
	{
		uint64_t count = ZelListGetCount_ZelTime(times);
		double m;
		if (!earliestOf(
		        times, [](ZelTime t) { return t; }, &m))
			return false;
		double tolerance = toleranceAmount * ZelTimeUnit_getSeconds(toleranceUnit);
		for (uint64_t i = 1; i <= count; ++i)
			if (ZelListGetValue_ZelTime(times, i) - m > tolerance)
				return false;
		return true;
	}

	bool ZelTime_areTimesOfDayEqualWithinTolerance(ZelList_ZelTime times, double toleranceAmount,
	                                               ZelTimeUnit toleranceUnit)
	{
		uint64_t count = ZelListGetCount_ZelTime(times);
		double m;
		if (!earliestOf(times, ZelTime_removeDate, &m))
			return false;
		double tolerance = toleranceAmount * ZelTimeUnit_getSeconds(toleranceUnit);
		for (uint64_t i = 1; i <= count; ++i)
		{
			double d = ZelTime_removeDate(ZelListGetValue_ZelTime(times, i));
			// The second distance goes across midnight. For 23:59 and 00:01 the earliest is 60 and
			// d is 86340: directly they are 86280 apart, but 86340 - 86400 - 60 is -120, two
			// minutes.
			if (fabs(d - m) > tolerance && fabs(d - 86400. - m) > tolerance)
				return false;
		}
		return true;
	}

	// Orders two times of day within a day that begins at startOfDay. With a start of 06:00, 05:00
	// becomes 82800 and 07:00 becomes 3600, so 07:00 comes first. Adding 86400 keeps times earlier
	// than the start from going negative.
	bool ZelTime_isTimeOfDayLessThan(ZelTime a, ZelTime b, ZelTime startOfDay)
	{
		double start = ZelTime_removeDate(startOfDay);
		double a2 = fmod(86400. + ZelTime_removeDate(a) - start, 86400.);
		double b2 = fmod(86400. + ZelTime_removeDate(b) - start, 86400.);
		return a2 < b2;
	}

	ZelTimeUnit ZelTimeUnit_makeFromJson(json_object *js)
	{
		if (js && json_object_is_type(js, json_type_string))
		{
			const char *name = json_object_get_string(js);
			for (size_t i = 0; i < unitCount; ++i)
				if (strcmp(name, units[i].name) == 0)
					return (ZelTimeUnit)i;
		}
		// Null, a value that isn't a string and an unknown name all end up here, at the first unit
		// of the table.
		return ZelTimeUnit_Millennium;
	}

	json_object *ZelTimeUnit_getJson(ZelTimeUnit unit)
	{
		return json_object_new_string((unsigned)unit < unitCount ? units[unit].name : units[0].name);
	}

	char *ZelTimeUnit_getSummary(ZelTimeUnit unit)
	{
		return strdup((unsigned)unit < unitCount ? units[unit].label : units[0].label);
	}

	ZEL_TYPE_STRING_FORMS(ZelTimeUnit, ZelTimeUnit)

	ZelList_ZelTimeUnit ZelTimeUnit_getAllowedValues(void)
	{
		ZelList_ZelTimeUnit list = ZelListCreate_ZelTimeUnit();
		for (size_t i = 0; i < unitCount; ++i)
			ZelListAppendValue_ZelTimeUnit(list, (ZelTimeUnit)i);
		return list;
	}

	int64_t ZelTimeUnit_getSeconds(ZelTimeUnit unit)
	{
		// An unknown unit counts as one second, so a tolerance given with it is taken as seconds.
		return (unsigned)unit < unitCount ? units[unit].seconds : 1;
	}

	bool ZelTimeUnit_areEqual(ZelTimeUnit a, ZelTimeUnit b)
	{
		return a == b;
	}

	bool ZelTimeUnit_isLessThan(ZelTimeUnit a, ZelTimeUnit b)
	{
		// Reversed on purpose of the table's order: a larger index is a shorter unit, so Second
		// (13) is less than Millennium (0). The two kinds of week are equally long, and the Monday
		// one sorts as less.
		return (unsigned)a > (unsigned)b;
	}

	void ZelTimeUnit_retain(ZelTimeUnit) {}
	void ZelTimeUnit_release(ZelTimeUnit) {}

} // extern "C"

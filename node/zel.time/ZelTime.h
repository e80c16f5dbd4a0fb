// ZelTime: a date and time, in seconds since 2001-01-01 00:00:00 UTC (NaN: an
// unknown time). ZelTimeUnit: calendar and clock units with their lengths.
//
// Calendar fields come from and go to the process's local time zone, except
// where a format says UTC. Every ZelText returned is new and unowned;
// summaries and text forms are plain allocations the caller frees.
#pragma once

#include "ZelEnumerations.h"
#include "ZelList.h"
#include "ZelText.h"

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

typedef double ZelTime;

// Both enumerations have fixed 32-bit storage (ZEL_ENUM_STORAGE), so that
// every stored value is a valid value of the type; values outside the named
// range read as the fallbacks the functions below give them.
typedef enum ZEL_ENUM_STORAGE(uint32_t)
{
	ZelTimeUnit_Millennium,
	ZelTimeUnit_Century,
	ZelTimeUnit_Decade,
	ZelTimeUnit_Year,
	ZelTimeUnit_Quarter,
	ZelTimeUnit_Month,
	ZelTimeUnit_WeekSunday,
	ZelTimeUnit_WeekMonday,
	ZelTimeUnit_Day,
	ZelTimeUnit_Hour,
	ZelTimeUnit_HalfHour,
	ZelTimeUnit_QuarterHour,
	ZelTimeUnit_Minute,
	ZelTimeUnit_Second
} ZelTimeUnit;

typedef enum ZEL_ENUM_STORAGE(uint32_t)
{
	ZelTimeRounding_nearest,
	ZelTimeRounding_down,
	ZelTimeRounding_up
} ZelTimeRounding;

// 0 Sunday to 6 Saturday.
typedef int32_t ZelTimeDayOfWeek;

ZEL_LIST_HANDLE(ZelTime)
ZEL_LIST_HANDLE(ZelTimeUnit)

#ifdef __cplusplus
extern "C"
{
#endif

	// The Unix time of 2001-01-01 00:00:00 UTC.
	extern const int32_t ZelUnixTimeOffset;

	extern const char ZelTime__moduleDetails[];
	extern const char ZelTimeUnit__moduleDetails[];

	ZelTime ZelTime_makeFromJson(json_object *js);
	json_object *ZelTime_getJson(ZelTime time);
	char *ZelTime_getSummary(ZelTime time);
	ZelTime ZelTime_makeFromString(const char *text);
	char *ZelTime_getString(ZelTime time);
	bool ZelTime_areEqual(ZelTime a, ZelTime b);
	bool ZelTime_isLessThan(ZelTime a, ZelTime b);
	void ZelTime_retain(ZelTime time);
	void ZelTime_release(ZelTime time);

	ZelTime ZelTime_getCurrent(void);
	ZelTime ZelTime_make(int64_t year, int64_t month, int64_t dayOfMonth, int64_t hour, int64_t minute, double second);
	// Every output may be NULL. False (nothing written) when the time has no
	// local calendar fields.
	bool ZelTime_getComponents(ZelTime time, int64_t *year, int64_t *dayOfYear, int64_t *month, int64_t *dayOfMonth,
	                           int64_t *week, ZelTimeDayOfWeek *dayOfWeek, int64_t *hour, int64_t *minute,
	                           double *second);
	ZelTime ZelTime_makeFromRFC822(ZelText text);
	ZelTime ZelTime_makeFromISO8601(ZelText text);
	ZelTime ZelTime_makeFromUnknownFormat(ZelText text);
	// Format codes 0-11; any other code gives NULL.
	ZelText ZelTime_format(ZelTime time, int64_t formatCode);
	ZelText ZelTime_formatWithLocale(ZelTime time, int64_t formatCode, ZelText localeIdentifier);
	ZelTime ZelTime_round(ZelTime time, ZelTimeUnit unit, ZelTimeRounding method);
	bool ZelTime_areEqualWithinTolerance(ZelList_ZelTime times, double toleranceAmount, ZelTimeUnit toleranceUnit);
	bool ZelTime_areTimesOfDayEqualWithinTolerance(ZelList_ZelTime times, double toleranceAmount,
	                                               ZelTimeUnit toleranceUnit);
	bool ZelTime_isTimeOfDayLessThan(ZelTime a, ZelTime b, ZelTime startOfDay);
	ZelTime ZelTime_removeDate(ZelTime time);

	// The user's locale identifier: the first of LC_ALL, LC_TIME and LANG that is
	// set, else "". The caller frees it.
	char *ZelTime_copyCurrentLocaleIdentifier(void);

	ZelTimeUnit ZelTimeUnit_makeFromJson(json_object *js);
	json_object *ZelTimeUnit_getJson(ZelTimeUnit unit);
	char *ZelTimeUnit_getSummary(ZelTimeUnit unit);
	ZelTimeUnit ZelTimeUnit_makeFromString(const char *text);
	char *ZelTimeUnit_getString(ZelTimeUnit unit);
	ZelList_ZelTimeUnit ZelTimeUnit_getAllowedValues(void);
	int64_t ZelTimeUnit_getSeconds(ZelTimeUnit unit);
	bool ZelTimeUnit_areEqual(ZelTimeUnit a, ZelTimeUnit b);
	// Shorter units sort first.
	bool ZelTimeUnit_isLessThan(ZelTimeUnit a, ZelTimeUnit b);
	void ZelTimeUnit_retain(ZelTimeUnit unit);
	void ZelTimeUnit_release(ZelTimeUnit unit);

#ifdef __cplusplus
}
#endif

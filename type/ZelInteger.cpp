/*
 * Converts 64-bit integers to and from JSON and hexadecimal digits, compares and wraps them, draws
 * random ones and summarises lists. Operations on a range accept its bounds in either order,
 * except the plain range test, and compute in unsigned or 128-bit arithmetic so that extreme
 * bounds do not overflow. Random draws come from arc4random or from a state the caller owns, which
 * must be filled before its first use and advances with the draws. Both reject some raw draws to
 * stay uniform. The list functions pass their work to the shared number templates.
 */
#include "ZelInteger.h"

#include "ZelList_ZelInteger.h"
#include "ZelNumberList.h"
#include "ZelTypeCommon.h"

#include <array>
#include <cmath>
#include <cstdlib>

ZEL_MODULE_DETAILS(ZelInteger, "{\"title\":\"Integer\","
                               "\"description\":\"A signed 64-bit integer.\","
                               "\"keywords\":[\"number\",\"signed\"],"
                               "\"version\":\"1.0.0\","
                               "\"dependencies\":[\"ZelList_ZelInteger\"]}")

namespace
{
constexpr int8_t hexValue(int c)
{
	return (c >= '0' && c <= '9')   ? (int8_t)(c - '0')
	       : (c >= 'a' && c <= 'f') ? (int8_t)(c - 'a' + 10)
	       : (c >= 'A' && c <= 'F') ? (int8_t)(c - 'A' + 10)
	                                : (int8_t)0;
}
} // namespace

// Each level repeats the one before for consecutive byte values, 4, 16, then 64, so the four uses
// below fill all 256 entries.
#define ZEL_HEX_4(b) hexValue(b), hexValue(b + 1), hexValue(b + 2), hexValue(b + 3)
#define ZEL_HEX_16(b) ZEL_HEX_4(b), ZEL_HEX_4(b + 4), ZEL_HEX_4(b + 8), ZEL_HEX_4(b + 12)
#define ZEL_HEX_64(b) ZEL_HEX_16(b), ZEL_HEX_16(b + 16), ZEL_HEX_16(b + 32), ZEL_HEX_16(b + 48)
extern "C" const int8_t ZelInteger_hexToDec[256] = {ZEL_HEX_64(0), ZEL_HEX_64(64), ZEL_HEX_64(128), ZEL_HEX_64(192)};
#undef ZEL_HEX_64
#undef ZEL_HEX_16
#undef ZEL_HEX_4

ZelInteger ZelInteger_makeFromHexByte(char byte)
{
	// Where char is signed, bytes from 0x80 up are negative; the cast keeps the index within 0 to
	// 255.
	return ZelInteger_hexToDec[(unsigned char)byte];
}

ZelInteger ZelInteger_makeFromJson(json_object *js)
{
	if (!js)
		return 0;
	if (json_object_is_type(js, json_type_int))
		return json_object_get_int64(js); // saturates beyond the 64-bit range
	// Values that are neither integers nor strings are parsed from their JSON text, so 3.9 gives 3
	// and true, which is no number, gives 0. Only the start of the text must be numeric: "12abc"
	// gives 12.
	const char *text =
	    json_object_is_type(js, json_type_string) ? json_object_get_string(js) : json_object_to_json_string_ext(js, 0);
	char *end = nullptr;
	long double value = strtold(text, &end);
	if (end == text || std::isnan(value))
		return 0;
	// Values outside the 64-bit range saturate.
	if (value >= 9223372036854775808.0L)
		return INT64_MAX;
	// The bound is one below the minimum because truncation goes towards zero:
	// -9223372036854775808.5 still becomes INT64_MIN.
	if (value <= -9223372036854775809.0L)
		return INT64_MIN;
	return (ZelInteger)truncl(value);
}

json_object *ZelInteger_getJson(ZelInteger value)
{
	return json_object_new_int64(value);
}

char *ZelInteger_getSummary(ZelInteger value)
{
	return ZelInteger_getString(value);
}

ZEL_TYPE_STRING_FORMS(ZelInteger, ZelInteger)
ZEL_TYPE_PLAIN_RETAIN(ZelInteger, ZelInteger)

bool ZelInteger_areEqual(ZelInteger a, ZelInteger b)
{
	return a == b;
}

bool ZelInteger_isLessThan(ZelInteger a, ZelInteger b)
{
	return a < b;
}

bool ZelInteger_isWithinRange(ZelInteger value, ZelInteger minimum, ZelInteger maximum)
{
	return minimum <= value && value <= maximum;
}

ZelInteger ZelInteger_wrap(ZelInteger value, ZelInteger a, ZelInteger b)
{
	// 128-bit arithmetic: the range size of extreme bounds does not fit 64 bits.
	__int128 low = a < b ? a : b, high = a < b ? b : a, v = value;
	// Both bounds count. In 1 to 5, n is 5: 6 becomes 1 and 12 becomes 2. Below the range the
	// remainder is zero or negative and counts down from the upper bound, so 0 becomes 5 and -1
	// becomes 4.
	__int128 n = high - low + 1;
	if (v > high)
		return (ZelInteger)(low + (v - high - 1) % n);
	if (v < low)
		return (ZelInteger)(high + (v - low + 1) % n);
	return value;
}

namespace
{
// A uniform draw in [0, n) from a source of 64 random bits; n == 0 stands for
// 2^64. Rejects the biased low draws.
template <typename Draw64> uint64_t uniform64(uint64_t n, Draw64 draw)
{
	if (n == 0)
		return draw();
	// This is 2^64 mod n. Skipping that many low draws leaves a multiple of n, so every remainder
	// is equally likely; for n = 10, draws 0 to 5 are skipped.
	uint64_t threshold = (0 - n) % n;
	for (;;)
	{
		uint64_t r = draw();
		if (r >= threshold)
			return r % n;
	}
}
} // namespace

ZelInteger ZelInteger_random(ZelInteger a, ZelInteger b)
{
	if (a == b)
		return a;
	ZelInteger low = a < b ? a : b, high = a < b ? b : a;
	// Unsigned subtraction gives the true distance where the signed one could overflow; -5 to 5
	// gives 11.
	uint64_t n = (uint64_t)high - (uint64_t)low + 1; // 0 for the full 64-bit range
	if (n != 0 && n <= UINT32_MAX)
	{
		uint32_t n32 = (uint32_t)n;
		uint32_t threshold = (uint32_t)(0 - n32) % n32;
		uint32_t draw;
		do
			draw = arc4random();
		while (draw < threshold);
		// The unsigned sum wraps back to the right signed value: -5 plus an offset of 7 is 2.
		return (ZelInteger)((uint64_t)low + draw % n32);
	}
	// Ranges of 2^32 values or more: two draws make one 64-bit draw.
	uint64_t r = uniform64(n, [] { return ((uint64_t)arc4random() << 32) | arc4random(); });
	return (ZelInteger)((uint64_t)low + r);
}

void ZelInteger_setRandomState(unsigned short state[3], uint64_t seed)
{
	// Only the low 48 bits count, lowest word first, so seeds that differ only above them give the
	// same sequence.
	state[0] = (unsigned short)(seed & 0xFFFF);
	state[1] = (unsigned short)((seed >> 16) & 0xFFFF);
	state[2] = (unsigned short)((seed >> 32) & 0xFFFF);
}

ZelInteger ZelInteger_randomWithState(unsigned short state[3], ZelInteger a, ZelInteger b)
{
	// Equal bounds leave the state untouched.
	if (a == b)
		return a;
	ZelInteger low = a < b ? a : b, high = a < b ? b : a;
	uint64_t n = (uint64_t)high - (uint64_t)low + 1;
	const uint64_t twoTo31 = (uint64_t)1 << 31;
	if (n != 0 && n <= twoTo31)
	{
		// The largest multiple of n up to 2^31; for n = 6 the top two draws are retried. Negative
		// draws, about half of jrand48's results, are retried as well.
		int64_t limit = (int64_t)(twoTo31 - twoTo31 % n);
		long draw;
		do
			draw = jrand48(state);
		while (draw < 0 || draw >= limit);
		return (ZelInteger)((uint64_t)low + (uint64_t)draw % n);
	}
	// Wider ranges: two draws of 32 bits each make one 64-bit draw, so the
	// rejection loop always ends.
	uint64_t r = uniform64(n,
	                       [state]
	                       {
		                       // The casts stop a negative draw from filling the upper bits with
		                       // ones. Drawing the high half in its own statement fixes the order,
		                       // which a single expression would leave to the compiler.
		                       uint64_t high32 = (uint32_t)jrand48(state);
		                       return (high32 << 32) | (uint32_t)jrand48(state);
	                       });
	return (ZelInteger)((uint64_t)low + r);
}

namespace
{
template <bool Minimum> ZelInteger extremeOfList(ZelList_ZelInteger list, uint64_t *outIndex)
{
	// The starting value is one that every element equals or beats.
	return ZelNumber_extremeOfList<Minimum>(list, ZelListGetCount_ZelInteger, ZelListGetData_ZelInteger,
	                                        Minimum ? INT64_MAX : INT64_MIN, outIndex);
}
} // namespace

ZelInteger ZelInteger_minList(ZelList_ZelInteger list, uint64_t *outIndex)
{
	return extremeOfList<true>(list, outIndex);
}

ZelInteger ZelInteger_maxList(ZelList_ZelInteger list, uint64_t *outIndex)
{
	return extremeOfList<false>(list, outIndex);
}

ZelInteger ZelInteger_average(ZelList_ZelInteger list)
{
	// A 128-bit sum cannot overflow for any list that fits in memory.
	return ZelNumber_averageOfList<__int128>(list, ZelListGetCount_ZelInteger, ZelListGetData_ZelInteger);
}

bool ZelInteger_areEqualListWithinTolerance(ZelList_ZelInteger list, ZelInteger tolerance)
{
	if (ZelListGetCount_ZelInteger(list) < 2)
		return true;
	uint64_t index;
	// The widest spread, INT64_MAX - INT64_MIN, needs more than 64 bits. For 3, 7 and 5 it is 4,
	// which passes a tolerance of 4 but not 3. The positions are not used.
	__int128 spread = (__int128)ZelInteger_maxList(list, &index) - ZelInteger_minList(list, &index);
	return spread <= tolerance;
}

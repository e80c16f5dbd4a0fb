/*
 * Keeps one integer per node instance and moves it on events without letting it leave a given
 * range. The init function allocates the record; the event function copies the count to a local,
 * runs it through the requested steps and stores it back once. The steps use helpers that stop at
 * the ends of the integer type, so a huge increment cannot flip the sign before the range is
 * applied.
 */
#include "zel.math.countWithinRange.ZelInteger.h"

#include "ZelHeap.h"
#include "ZelTypeCommon.h"

#include <cstdlib>

ZEL_MODULE_DETAILS(zel_math_countWithinRange_ZelInteger,
                   "{"
                   "\"title\":\"Count within Range\","
                   "\"keywords\":[\"count\",\"add\",\"sum\",\"total\",\"tally\",\"integrator\",\"increment\","
                   "\"decrement\",\"increase\",\"decrease\",\"wrap\",\"%\",\"saturate\",\"limit\",\"loop\",\"modulus\","
                   "\"clock\",\"clamp\"],"
                   "\"version\":\"1.0.1\","
                   "\"genericTypes\":{\"ZelGenericType1\":{\"defaultType\":\"ZelInteger\","
                   "\"compatibleTypes\":[\"ZelInteger\",\"ZelReal\"]}}"
                   "}")

struct ZelCountWithinRangeState
{
	ZelInteger count;
};

namespace
{

ZelInteger clamped(ZelInteger count, ZelInteger minimum, ZelInteger maximum)
{
	// The minimum is applied last and so wins when the range is reversed: 5 within 10 to 0 becomes
	// 0, then 10.
	if (count > maximum)
		count = maximum;
	if (count < minimum)
		count = minimum;
	return count;
}

// Sums that leave the integers stop at their ends.
ZelInteger added(ZelInteger a, ZelInteger b)
{
	ZelInteger sum;
	// A sum overflows only when both operands have the same sign, so the sign of b tells which end
	// was passed.
	if (__builtin_add_overflow(a, b, &sum))
		return b > 0 ? INT64_MAX : INT64_MIN;
	return sum;
}

ZelInteger subtracted(ZelInteger a, ZelInteger b)
{
	ZelInteger difference;
	// Taking away a negative b moves upwards, hence the test opposite to the one in added.
	if (__builtin_sub_overflow(a, b, &difference))
		return b < 0 ? INT64_MAX : INT64_MIN;
	return difference;
}

} // namespace

ZelCountWithinRangeState *zel_math_countWithinRange_ZelInteger__nodeInstanceInit(ZelInteger setCount)
{
	auto *countState = static_cast<ZelCountWithinRangeState *>(malloc(sizeof(ZelCountWithinRangeState)));
	countState->count = setCount;
	// The record comes from malloc, so free is its matching destructor.
	ZelRegister(countState, free);
	return countState;
}

void zel_math_countWithinRange_ZelInteger__nodeInstanceEvent(ZelCountWithinRangeState **instance, ZelInteger increment,
                                                             bool incrementEvent, ZelInteger decrement,
                                                             bool decrementEvent, ZelInteger setCount,
                                                             bool setCountEvent, ZelInteger minimum, ZelInteger maximum,
                                                             ZelWrapMode wrapMode, ZelInteger *count)
{
	ZelCountWithinRangeState *state = instance ? *instance : nullptr;
	if (!state)
		return;
	// The range may have shrunk since the last event: 15 stored, range now 0 to 10, decrement 2
	// gives 8, not 13 cut to 10.
	ZelInteger n = clamped(state->count, minimum, maximum);
	if (incrementEvent)
		n = added(n, increment);
	if (decrementEvent)
		n = subtracted(n, decrement);
	// A set replaces the result of an increment or decrement in the same event.
	if (setCountEvent)
		n = setCount;
	n = wrapMode == ZelWrapMode_Saturate ? clamped(n, minimum, maximum) : ZelInteger_wrap(n, minimum, maximum);
	state->count = n;
	*count = n;
}

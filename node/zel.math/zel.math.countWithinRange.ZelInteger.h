// Node class zel.math.countWithinRange.ZelInteger, "Count within Range": a
// count kept between events, moved by increments, decrements and sets, and
// kept within a range by wrapping around or by stopping at its ends.
#pragma once

#include "ZelEnumerations.h"
#include "ZelInteger.h"

extern "C"
{
	extern const char zel_math_countWithinRange_ZelInteger__moduleDetails[];

	typedef struct ZelCountWithinRangeState ZelCountWithinRangeState;

	// A new record holding the count, set to setCount; registered with the
	// heap, not retained. The class has no Fini.
	ZelCountWithinRangeState *zel_math_countWithinRange_ZelInteger__nodeInstanceInit(ZelInteger setCount);
	// The stored count is first brought within [minimum, maximum]; then
	// increment, decrement and setCount apply, each whose port has an event, in
	// that order; then the count wraps into the range (saturate: is clamped to
	// it). The new count is stored and written to *count.
	void zel_math_countWithinRange_ZelInteger__nodeInstanceEvent(ZelCountWithinRangeState **instance,
	                                                             ZelInteger increment, bool incrementEvent,
	                                                             ZelInteger decrement, bool decrementEvent,
	                                                             ZelInteger setCount, bool setCountEvent,
	                                                             ZelInteger minimum, ZelInteger maximum,
	                                                             ZelWrapMode wrapMode, ZelInteger *count);
}

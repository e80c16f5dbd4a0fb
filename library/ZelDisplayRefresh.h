// ZelDisplayRefresh: calls a trigger once per refresh of the main display,
// with the time in seconds since the first refresh it saw. The graphics layer
// makes one and drives its window's requested-frame trigger with it.
//
// A timer thread of its own ticks at the refresh rate of the primary
// display's current mode (60 Hz when the server reports none, or without a
// display) and calls the triggers there, never on the main thread; a
// trigger must return quickly. Times count from the first refresh ever seen
// by this record, across disabling and enabling.
#pragma once

#include "ZelReal.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct ZelDisplayRefresh_struct *ZelDisplayRefresh;
	typedef void (*ZelDisplayRefreshTrigger)(ZelReal time);
	typedef void (*ZelDisplayRefreshContextTrigger)(void *context, ZelReal time);

	// A new refresh, disabled, for the given context; registered with the
	// heap and not retained. Its owner retains it, disables it and then
	// releases it (a release that frees an enabled refresh stops it first).
	ZelDisplayRefresh ZelDisplayRefresh_make(void *context);
	// Stores the triggers (either may be NULL; with both, the plain one is
	// called first, with the same time) and starts the refresh. Call only
	// while disabled; a refresh that is already enabled is left as it is.
	void ZelDisplayRefresh_enableTriggers(ZelDisplayRefresh refresh, ZelDisplayRefreshTrigger requestedFrameTrigger,
	                                      ZelDisplayRefreshContextTrigger requestedFrameTriggerWithContext);
	// Stops the refresh; returns once no trigger call will start any more and
	// none is under way. A trigger call stuck for longer than two seconds is
	// left to finish on its own (with a warning) so that this never blocks
	// for ever. Without a running refresh it returns at once.
	void ZelDisplayRefresh_disableTriggers(ZelDisplayRefresh refresh);

	extern const char ZelDisplayRefresh__moduleDetails[];

#ifdef __cplusplus
}
#endif

/*
 * Passes on the first trigger start of an instance and swallows later ones, using one flag in a
 * heap record made by init; the event and fini calls do nothing.
 */
#include "zel.event.fireOnStart.h"

#include "ZelHeap.h"
#include "ZelTypeCommon.h"

#include <cstdlib>

ZEL_MODULE_DETAILS(zel_event_fireOnStart, "{"
                                          "\"title\":\"Fire on Start\","
                                          "\"keywords\":[\"begin\",\"init\",\"launch\",\"first\",\"main\",\"pulse\","
                                          "\"signal\"],"
                                          "\"version\":\"1.0.0\""
                                          "}")

struct ZelFireOnStartState
{
	bool hasStarted;
};

ZelFireOnStartState *zel_event_fireOnStart__nodeInstanceInit(void)
{
	// calloc leaves the flag false, and its memory matches the free registered as the destructor.
	auto *hasStarted = static_cast<ZelFireOnStartState *>(calloc(1, sizeof(ZelFireOnStartState)));
	ZelRegister(hasStarted, free);
	return hasStarted;
}

void zel_event_fireOnStart__nodeInstanceTriggerStart(ZelFireOnStartState **instance, void (*started)(void))
{
	ZelFireOnStartState *state = instance ? *instance : nullptr;
	if (!state || state->hasStarted)
		return;
	if (started)
		started();
	// Set even when no function was given, so a later start can't fire either.
	state->hasStarted = true;
}

void zel_event_fireOnStart__nodeInstanceEvent(ZelFireOnStartState **) {}

void zel_event_fireOnStart__nodeInstanceFini(ZelFireOnStartState **) {}

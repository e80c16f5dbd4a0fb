// Node class zel.event.fireOnStart, "Fire on Start": fires once, at the
// instance's first trigger start.
#pragma once

extern "C"
{
	extern const char zel_event_fireOnStart__moduleDetails[];

	typedef struct ZelFireOnStartState ZelFireOnStartState;

	// A new record (not started) registered with the heap, not retained.
	ZelFireOnStartState *zel_event_fireOnStart__nodeInstanceInit(void);
	// Calls started() on the calling thread the first time only, also when
	// trigger start comes again after a trigger stop.
	void zel_event_fireOnStart__nodeInstanceTriggerStart(ZelFireOnStartState **instance, void (*started)(void));
	void zel_event_fireOnStart__nodeInstanceEvent(ZelFireOnStartState **instance);
	void zel_event_fireOnStart__nodeInstanceFini(ZelFireOnStartState **instance);
}

// Node class zel.event.spinOffEvent2, "Spin Off Event".
#pragma once

extern "C"
{
	extern const char zel_event_spinOffEvent2__moduleDetails[];
	// Calls spunOff() once each time it runs, whatever the fire event flag.
	void zel_event_spinOffEvent2__nodeEvent(bool fireEvent, void (*spunOff)(void));
}

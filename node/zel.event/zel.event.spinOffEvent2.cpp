/*
 * Calls the given function directly on the calling thread, so the node's run ends only after that
 * function returns; nothing here starts a thread, and a null function is skipped.
 */
#include "zel.event.spinOffEvent2.h"

#include "ZelTypeCommon.h"

ZEL_MODULE_DETAILS(zel_event_spinOffEvent2, "{"
                                            "\"title\":\"Spin Off Event\","
                                            "\"keywords\":[\"scatter\",\"fork\",\"spawn\",\"thread\",\"multithread\","
                                            "\"multicore\",\"parallel\",\"concurrent\",\"asynchronous\","
                                            "\"background\"],"
                                            "\"version\":\"1.0.0\""
                                            "}")

void zel_event_spinOffEvent2__nodeEvent(bool, void (*spunOff)(void))
{
	if (spunOff)
		spunOff();
}

// Telemetry reports: each goes to the telemetry endpoint of the runtime state
// (as one JSON text) and to the trace recorder.
//
// Report texts, one JSON object each:
//   {"type":"inputPortsUpdated"|"outputPortsUpdated","composition":"Top","port":"Node:port",
//    "event":true,"data":true[,"summary":"..."]}
//   {"type":"nodeExecutionStarted"|"nodeExecutionFinished","composition":"Top","node":"Node"}
//   {"type":"eventFinished","composition":"Top","eventId":12}
//   {"type":"eventDropped","composition":"Top","port":"Node:port"}
//   {"type":"spunOffExecutingEvent","eventId":12}

#include "ZelCompositionRuntimeInternal.h"
#include "ZelLog.h"
#include "ZelTrace.h"

#include <json-c/json.h>

#include <unordered_set>

using namespace zel::runtime;

// The telemetry endpoint's publisher (ZelControl.h). Weak, so that this part
// of the library does not depend on which parts a program links. Where the
// endpoint can tell whether it publishes at all, reports are not even built
// while it does not.
extern "C" __attribute__((weak)) void ZelControl_publishTelemetry(const char *jsonText);
// A weak function that no linked part defines has a null address, so both are tested before they
// are called.
extern "C" __attribute__((weak)) bool ZelControl_isPublishingTelemetry(void);

namespace
{

// Which ports' data the telemetry should carry. `mutex` guards `ports`; the two flags are atomic
// so that zelShouldSendPortDataTelemetry can usually answer without the lock.
struct PortDataWanted
{
	std::shared_mutex mutex;
	std::unordered_set<std::string> ports;
	std::atomic<bool> all{false};
	// True while `ports` has an entry; changed only under the exclusive lock, together with the
	// set.
	std::atomic<bool> any{false};
};

// Made at first use and never deleted, so threads still running while the program exits can go on
// using it.
PortDataWanted &portDataWanted()
{
	static PortDataWanted *w = new PortDataWanted;
	return *w;
}

// Without a publisher the answer is no. With a publisher but no way to ask whether it has an
// endpoint, the answer is yes, and reports are built regardless.
bool publishing()
{
	return ZelControl_publishTelemetry && (!ZelControl_isPublishingTelemetry || ZelControl_isPublishingTelemetry());
}

// Builds and publishes one report when there is a publisher; nothing of it
// is made otherwise.
template <typename Fill> void publish(const char *type, const char *compositionIdentifier, Fill fill)
{
	if (!publishing())
		return;
	json_object *report = json_object_new_object();
	json_object_object_add(report, "type", json_object_new_string(type));
	// A null or empty identifier leaves the member out instead of sending an empty one.
	if (compositionIdentifier && *compositionIdentifier)
		json_object_object_add(report, "composition", json_object_new_string(compositionIdentifier));
	// `fill` adds the members of this report type. Whatever it adds belongs to the report and is
	// freed with it.
	fill(report);
	// The text belongs to the report object, so the report is released only after the publisher
	// returns. The plain format puts no spaces or line breaks in it.
	ZelControl_publishTelemetry(json_object_to_json_string_ext(report, JSON_C_TO_STRING_PLAIN));
	json_object_put(report);
}

// No composition state gives "", which publish() turns into a report without a "composition"
// member.
const char *compositionIdentifierOf(void *compositionState)
{
	return compositionState ? zelGetCompositionIdentifier(compositionState) : "";
}

// Shared by the input and output reports, which differ only in `kind` and `type`. The trace call
// comes first and doesn't depend on whether telemetry is being published.
void sendPortUpdate(ZelTraceKind kind, const char *type, void *compositionState, const char *portIdentifier, bool event,
                    bool data, const char *summary)
{
	// The JSON constructor below needs a real string, so a missing identifier becomes "".
	const char *port = portIdentifier ? portIdentifier : "";
	ZelTrace_recordWith(kind, currentEventForThread(),
	                    [&](ZelTraceEntry &entry)
	                    {
		                    entry.identifier = port;
		                    entry.event = event;
		                    entry.data = data;
		                    // Kept apart from the text so that an empty summary differs from none;
		                    // the JSON report makes the same difference by leaving the member out.
		                    entry.hasSummary = summary != nullptr;
		                    if (summary)
			                    entry.summary = summary;
	                    });

	publish(type, compositionIdentifierOf(compositionState),
	        [&](json_object *report)
	        {
		        json_object_object_add(report, "port", json_object_new_string(port));
		        json_object_object_add(report, "event", json_object_new_boolean(event));
		        json_object_object_add(report, "data", json_object_new_boolean(data));
		        if (summary)
			        json_object_object_add(report, "summary", json_object_new_string(summary));
	        });
}

// The counterpart of sendPortUpdate for nodes: it traces under the thread's current event, then
// publishes.
void sendNodeExecution(ZelTraceKind kind, const char *type, void *compositionState, const char *nodeIdentifier)
{
	const char *node = nodeIdentifier ? nodeIdentifier : "";
	ZelTrace_recordWith(kind, currentEventForThread(), [&](ZelTraceEntry &entry) { entry.identifier = node; });

	publish(type, compositionIdentifierOf(compositionState),
	        [&](json_object *report) { json_object_object_add(report, "node", json_object_new_string(node)); });
}

} // namespace

namespace zel::runtime
{

// Reports without asking claimEventFinishedReport; a caller that may not be the only one to report
// the event has to claim it first, as zelSendEventFinished does.
void publishEventFinished(const std::string &compositionIdentifier, uint64_t eventId)
{
	ZelTrace_recordWith(ZelTraceKind::eventFinished, eventId, [](ZelTraceEntry &) {});

	publish("eventFinished", compositionIdentifier.c_str(),
	        [&](json_object *report) { json_object_object_add(report, "eventId", json_object_new_uint64(eventId)); });
}

} // namespace zel::runtime

extern "C"
{

	// The composition state is ignored: a wanted port identifier matches in whichever composition
	// the question comes from.
	bool zelShouldSendPortDataTelemetry(void *, const char *portIdentifier)
	{
		PortDataWanted &w = portDataWanted();
		// Relaxed loads are enough, as the flags guard no other data: the set itself is read under
		// the lock. A change made at the same moment may be seen one call later.
		if (w.all.load(std::memory_order_relaxed))
			return true;
		if (!w.any.load(std::memory_order_relaxed) || !portIdentifier)
			return false;
		// Shared, so that threads asking at the same time don't wait for each other; only changes
		// to the set shut them out.
		std::shared_lock<std::shared_mutex> lock(w.mutex);
		return w.ports.count(portIdentifier) != 0;
	}

	// Requests are not counted: wanting "Node:port" twice and unwanting it once leaves it
	// unwanted.
	void ZelTelemetry_setPortDataWanted(const char *portIdentifier, bool wanted)
	{
		if (!portIdentifier)
			return;
		PortDataWanted &w = portDataWanted();
		std::unique_lock<std::shared_mutex> lock(w.mutex);
		if (wanted)
			w.ports.insert(portIdentifier);
		else
			w.ports.erase(portIdentifier);
		// Updated while the lock is held, so the flag and the set can't drift apart when two
		// threads change them. Removing the last port makes it false again.
		w.any.store(!w.ports.empty());
	}

	// Leaves the set of single ports alone, so turning this off brings back the earlier choice.
	void ZelTelemetry_setAllPortDataWanted(bool wanted)
	{
		portDataWanted().all.store(wanted);
	}

	// Drops the single ports and the wish for all of them, after which
	// zelShouldSendPortDataTelemetry answers false until something is wanted again.
	void ZelTelemetry_clearPortDataWanted(void)
	{
		PortDataWanted &w = portDataWanted();
		std::unique_lock<std::shared_mutex> lock(w.mutex);
		w.ports.clear();
		w.any.store(false);
		w.all.store(false);
	}

	void zelSendInputPortsUpdated(void *compositionState, const char *portIdentifier, bool receivedEvent,
	                              bool receivedData, const char *summary)
	{
		sendPortUpdate(ZelTraceKind::inputPortsUpdated, "inputPortsUpdated", compositionState, portIdentifier,
		               receivedEvent, receivedData, summary);
	}

	void zelSendOutputPortsUpdated(void *compositionState, const char *portIdentifier, bool sentEvent, bool sentData,
	                               const char *summary)
	{
		sendPortUpdate(ZelTraceKind::outputPortsUpdated, "outputPortsUpdated", compositionState, portIdentifier,
		               sentEvent, sentData, summary);
	}

	void zelSendNodeExecutionStarted(void *compositionState, const char *nodeIdentifier)
	{
		sendNodeExecution(ZelTraceKind::nodeExecutionStarted, "nodeExecutionStarted", compositionState, nodeIdentifier);
	}

	void zelSendNodeExecutionFinished(void *compositionState, const char *nodeIdentifier)
	{
		sendNodeExecution(ZelTraceKind::nodeExecutionFinished, "nodeExecutionFinished", compositionState,
		                  nodeIdentifier);
	}

	void zelSendEventFinished(void *compositionState, uint64_t eventId)
	{
		// When the claim is refused, the event goes neither to the trace nor to the telemetry
		// endpoint.
		if (!claimEventFinishedReport(eventId))
			return;
		publishEventFinished(compositionIdentifierOf(compositionState), eventId);
	}

	void zelSendEventDropped(void *compositionState, const char *portIdentifier)
	{
		const char *port = portIdentifier ? portIdentifier : "";
		// Traced with event id 0, not the thread's current event as port and node reports are; the
		// published report has no event id either.
		ZelTrace_recordWith(ZelTraceKind::eventDropped, 0, [&](ZelTraceEntry &entry) { entry.identifier = port; });

		publish("eventDropped", compositionIdentifierOf(compositionState),
		        [&](json_object *report) { json_object_object_add(report, "port", json_object_new_string(port)); });
	}

	void zelSpunOffExecutingEvent(void *, uint64_t eventId)
	{
		ZelTrace_recordWith(ZelTraceKind::spunOffExecutingEvent, eventId, [](ZelTraceEntry &) {});

		// No composition is passed, so this report carries only its type and the event id.
		publish("spunOffExecutingEvent", nullptr,
		        [&](json_object *report)
		        { json_object_object_add(report, "eventId", json_object_new_uint64(eventId)); });
	}

} // extern "C"

// Control and telemetry for a controlling process, over ZeroMQ.
//
// Control (--zel-control): a reply socket. Each request is one JSON object
// with a "request" member; each answer is one JSON object, {"ok":true, ...}
// or {"ok":false,"error":"..."}:
//   {"request":"stop"}
//   {"request":"pause"}, {"request":"unpause"}
//   {"request":"getPortValue","port":"Node:port","form":"summary"|"text"|"interprocess"}
//        -> {"ok":true,"value":"..."} (form defaults to "summary")
//   {"request":"setInputPortValue","port":"Node:port","value":"<value as text>"}
//   {"request":"fireTriggerPort","port":"Node:port"}
// Telemetry (--zel-telemetry): a publish socket; every report is one JSON
// text in one message.
//
// Only private endpoints are accepted: ipc:// in a directory that only the
// current user can enter, or tcp:// on a loopback address with a numeric port.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
#include <functional>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#endif

// Publishes one telemetry report (a JSON text) on the telemetry endpoint of
// the running runtime state. Does nothing without a telemetry endpoint.
void ZelControl_publishTelemetry(const char *jsonText);
// Whether there is a telemetry endpoint, so that reports need not be built
// for nobody. Cheap.
bool ZelControl_isPublishingTelemetry(void);

// The control requests that reach the composition call functions of the
// composition side of the runtime library (declared weak in ZelControl.cpp, so
// a program without them answers those requests with an error):
//   char *zelRuntimeGetPortValueText(const char *portIdentifier, int serialization);
//   bool zelRuntimeSetInputPortValue(const char *portIdentifier, const char *valueText);
//   bool zelRuntimeFireTriggerPort(const char *portIdentifier);
//   void zelRuntimeSetPaused(bool paused);

#ifdef __cplusplus
}

// The composition's side of the requests. NULL members answer with an error.
struct ZelControlComposition
{
	// serialization: 0 summary, 1 text, 2 interprocess text; malloc'd result
	// that the caller frees, NULL for an unknown port.
	char *(*getPortValueText)(const char *portIdentifier, int serialization) = nullptr;
	bool (*setInputPortValue)(const char *portIdentifier, const char *valueText) = nullptr;
	bool (*fireTriggerPort)(const char *portIdentifier) = nullptr;
	void (*setPaused)(bool paused) = nullptr;

	// The functions of this program's composition runtime, where present.
	static ZelControlComposition linked();
};

// What the runtime state does for requests of its own.
struct ZelControlHandlers
{
	std::function<void()> stop;
	// Returns false when there is no composition to pause.
	std::function<bool(bool paused)> setPaused;
};

class ZelControl
{
public:
	// Binds the endpoints (either may be NULL or empty). Throws ZelException
	// with a message for the user when an endpoint is refused or cannot be
	// bound.
	ZelControl(const char *controlAddress, const char *telemetryAddress, ZelControlHandlers handlers,
	           ZelControlComposition composition = ZelControlComposition::linked());
	// Stops answering, closes both sockets.
	~ZelControl();
	ZelControl(const ZelControl &) = delete;
	ZelControl &operator=(const ZelControl &) = delete;

	void publishTelemetry(const char *jsonText);

	// Answers one request text (the work of the control thread). A stop
	// request sets `stopAfterAnswer`: the stop is asked for once the answer
	// is on its way.
	std::string handleRequest(const std::string &requestText, bool &stopAfterAnswer);

	// The address to bind for an endpoint the user gave, or throws ZelException
	// naming `optionName` when the endpoint is not private to this user.
	static std::string checkEndpoint(const char *optionName, const std::string &endpoint);

private:
	void serve();

	ZelControlHandlers handlers;
	ZelControlComposition composition;
	void *context = nullptr;
	void *controlSocket = nullptr;
	void *telemetrySocket = nullptr;
	std::thread controlThread;
};
#endif

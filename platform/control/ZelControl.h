// Control and telemetry for a controlling process, over ZeroMQ.
//
// Control (--zel-control): a router socket. Each request is one JSON object
// (UTF-8, at most 1 MiB, one message) with a "request" member; each answer is
// one JSON object, {"ok":true, ...} or {"ok":false,"error":"..."}:
//   {"request":"stop"}
//   {"request":"pause"}, {"request":"unpause"}
//   {"request":"getPortValue","port":"Node:port","form":"summary"|"text"|"interprocess"}
//        -> {"ok":true,"value":"..."} (form defaults to "summary")
//   {"request":"setInputPortValue","port":"Node:port","value":"<value as text>"}
//   {"request":"fireTriggerPort","port":"Node:port"}
//   {"request":"getMemory"} -> {"ok":true,"anonymousBytes":N,"keptBytes":M}
//        (the process's resident anonymous memory, and the part of it that
//        its pools keep for reuse at that moment: ZelKeptMemory.h)
// Every well-formed request from a REQ socket (or a DEALER, with or without
// the empty delimiter frame) gets its answer; a request holding a NUL, text
// that is not UTF-8 or a member of the wrong type gets an error, which quotes
// at most a short excerpt of what was sent. A request larger than 1 MiB is
// dropped by the transport (its connection is closed) before it is read.
// Telemetry (--zel-telemetry): a publish socket; every report is one JSON
// text in one message.
//
// Only private endpoints are accepted: ipc:// in a folder that only the
// current user can enter, or tcp:// on a loopback address with a numeric
// port. An ipc endpoint is held with an exclusive lock on "<socket>.lock"
// beside it from before its socket file is checked until the program ends, so
// two programs never serve on one path; both files are removed at a clean
// stop. On tcp, both endpoints require CURVE security with this user's keys
// (ZelControlTransport.h); an authentication handler on the control thread
// lets in only clients holding the user's client key.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

extern "C"
{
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
	// naming `optionName` when the endpoint is not private to this user or
	// another program holds it.
	static std::string checkEndpoint(const char *optionName, const std::string &endpoint);

	// ØMQ makes two threads of its own (its I/O thread and its reaper) with a
	// context's first socket, and ends the program when one can't be made.
	// A program that starts with an endpoint has them made then, with room
	// for them (ZelThread.h), and the endpoint made later takes that
	// context; one made without it (a test's, a host's) makes its own the
	// same way. Throws ZelException, as the endpoint would, when the context
	// or its threads can't be made.
	static void makeTransportAtStart();

	// An endpoint held for this program (defined in ZelControl.cpp).
	class Claim;

  private:
	void serve();
	void answerRequest();
	void answerAuthentication();

	ZelControlHandlers handlers;
	ZelControlComposition composition;
	std::unique_ptr<Claim> controlClaim, telemetryClaim;
	void *context = nullptr;
	void *controlSocket = nullptr;
	void *telemetrySocket = nullptr;
	void *authenticationSocket = nullptr;
	std::string clientKey; // the client public key let in on tcp (32 bytes)
	std::thread controlThread;
};
#endif

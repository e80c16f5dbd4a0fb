// What the three NDI node classes share: the listener thread, the gate that
// guards an instance's NDI handle between its listener and the thread that
// replaces the handle, the back-off of a refused creation, how what they make
// and lose is told, and small text helpers.
//
// The log tells a restart of a source in a few lines, however many channels
// follow it: the source list tells the source gone and back; what the
// channels make or wait for again on the way (the same receiver, sender or
// wait as before) is told only the first time the program tells it; and the
// frames they lose are summed up for all of them together.
//
// Locking of one instance, always in this order:
//   1. the record's update mutex: held across an update (which may replace the
//      handle), by the listener's retry and by Fini;
//   2. the handle gate: the listener holds it for one whole pass over the
//      handle; whoever swaps or destroys the handle holds it for the swap;
//   3. the instance's serial queue, where the trigger functions are set,
//      cleared and called. Nothing that runs on the queue waits for 1 or 2.
// Listeners stop through a flag, checked after every pass and inside their
// sleeps; Fini sets it, wakes the listener and joins it, if it ever started.
// Once the program is asked to stop, a listener passes no more (its handle is
// left as the class says) and nothing new is made, while the stop makes its
// way to Fini.
#pragma once

#include "ZelDispatch.h"
#include "ZelHeap.h"
#include "ZelList_ZelText.h"
#include "ZelNdiLib.h"
#include "ZelLog.h"
#include "ZelRules.h"
#include "ZelText.h"
#include "ZelThread.h"
#include "ZelTree.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zel_ndi_node
{

// Seconds a refused creation or an unresolved source waits before it is tried
// again with unchanged inputs.
constexpr double retryBackOff = 4.0;
// Seconds between two drop summaries, and between two readings of what an
// instance lost.
constexpr int dropSummaryPeriod = 10;
constexpr double dropReadingPeriod = 1.0;

// What every receiver and sender of the program lost, told together: each
// instance adds what it lost as it reads it, and the first to find
// dropSummaryPeriod passed since the last summary tells all of it, a line for
// each kind of frame, with each instance's part: "Warning: Dropped 12 video
// frames in the last 10 seconds. ReceiveNDIVideo3: 5, SendNDIVideo3: 7." A
// storm that costs many channels a few frames each is told in a line every
// 10 seconds, not in a line for each receiver and sender.
class DropSummary
{
  public:
	enum Kind
	{
		video,
		audio,
		metadata,
	};
	static DropSummary &shared();
	// Adds what the instance called `node` lost; nothing when `lost` is not
	// above 0.
	void add(const std::string &node, Kind kind, int64_t lost);
	// Tells what was added, when there is some and the period has passed
	// (or the log's clock went back: a test's).
	void tellWhenDue();
	// Tests: forgets what was added and when it was told.
	void forget();

  private:
	struct Part
	{
		std::string node;
		int64_t lost[3] = {};
	};
	std::mutex mutex;
	std::atomic<bool> pending{false};
	double lastTold = 0;     // under mutex
	std::vector<Part> parts; // under mutex, in the order of their first loss
};

// A line that tells what a node makes or waits for (a receiver made for a
// sender, a sender under a name, the wait for a source), at the caller's
// place: logged the first time the program tells it, and after that only in
// debug lines; every time in debug mode. True when it was logged. The program
// remembers the last 1024 such lines.
bool tellOnce(const char *file, unsigned line, const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
#define ZEL_NDI_TELL_ONCE(...) tellOnce(ZEL_SOURCE_PATH, __LINE__, __func__, __VA_ARGS__)

// Tests: the lines told once, and the drop summaries, start afresh.
void forgetWhatWasTold();

// Whether the program was asked to stop (any thread).
bool programStops();

// One listener thread per instance. A listener that can't be made (the
// process or its user may run no more threads) is told once and tried again
// every retryBackOff until it is made or the instance is finished: the
// instance waits for it meanwhile (a receiver passes no picture on, a list
// tells no source), as a receiver the transport refused waits for its retry.
class Listener
{
  public:
	Listener();
	~Listener();
	Listener(const Listener &) = delete;
	Listener &operator=(const Listener &) = delete;

	// Starts `body` on a thread named `name` (the kernel keeps 15 bytes), now
	// or later; 0, or the error number when the thread could not be made now.
	int start(const char *name, std::function<void()> body);
	// Sets the stop flag, wakes a sleep, ends the tries and joins the thread
	// if it was made.
	void stop();
	bool shouldStop() const { return stopping.load(std::memory_order_acquire); }
	// Sleeps up to `milliseconds`, less when stopped.
	void sleep(unsigned milliseconds);

  private:
	ZelRetriedThread thread;
	std::atomic<bool> stopping{false};
	dispatch_semaphore_t wake;
};

// Guards an NDI handle between the listener, which holds the gate for a whole
// pass, and whoever replaces or destroys the handle. A replacement that is
// waiting goes before the listener's next pass.
class HandleGate
{
  public:
	HandleGate();
	~HandleGate();
	HandleGate(const HandleGate &) = delete;
	HandleGate &operator=(const HandleGate &) = delete;

	void beginPass();
	void endPass();
	// Runs `block` while no pass is running.
	void exclusive(const std::function<void()> &block);

  private:
	dispatch_semaphore_t semaphore;
	std::atomic<int> waitingSwaps{0};
};

// What every NDI node instance record holds besides its handle and inputs.
// A record derived from it has release(), which destroys its handle and drops
// its inputs once (see finishInstance and registerRecord).
struct InstanceRecord
{
	explicit InstanceRecord(const char *queueLabel);
	~InstanceRecord();
	InstanceRecord(const InstanceRecord &) = delete;
	InstanceRecord &operator=(const InstanceRecord &) = delete;

	// Starts the listener (Listener::start: one that cannot be made now is
	// told and tried again).
	void startListener(const char *threadName, std::function<void()> body);
	// Runs `block` synchronously on the instance's queue (trigger functions are
	// set, cleared, read and called only there). Nothing after Fini.
	void onQueue(const std::function<void()> &block);
	// The queue, for the rule checks of what is touched only there
	// (ZEL_ASSERT_ON_QUEUE(record->triggerQueue())).
	dispatch_queue_t triggerQueue() const { return queue; }

	// Under updateMutex. Whether an update with these inputs builds the handle
	// anew: always the first time, when the inputs changed, and with unchanged
	// inputs only once the back-off after a refused creation has passed; never
	// once the program is asked to stop. When it
	// does, no retry is pending until scheduleRetry. The back-off runs from the
	// start of the refused attempt, so an attempt that itself takes long (a
	// sender that is slow to answer) does not stretch it, and whoever has seen
	// the attempt begin knows the back-off has begun.
	bool startBuild(bool sameInputs);
	void scheduleRetry();
	bool retryDue() const;
	// Under updateMutex. A handle the transport refused is logged with
	// `error` the first time and retried after the back-off; the retries are
	// told only in debug lines (tellsCreation), and the handle made at last
	// ends the refusal with `madeAtLast`.
	void refused(const char *error);
	bool tellsCreation();
	void created(const char *madeAtLast);
	// Under updateMutex. Tells that a handle is made, when tellsCreation: once
	// (tellOnce), so that a handle made again as it was before (for a source
	// that restarts, a channel moved back and forth) is told in debug lines
	// only.
	void tellCreation(const char *file, unsigned line, const char *function, const char *format, ...)
	    __attribute__((format(printf, 5, 6)));

	// Releases the queue; true the first time (Fini runs once).
	bool finish();
	// The start of every record's release(): the first time, releases the
	// queue and destroys the handle (`alsoBetweenPasses` runs in the same gap
	// of the listener's passes), and is true (the record then drops its
	// inputs); false after.
	template <typename Handle>
	bool finishWithHandle(Handle &handle, void (*destroy)(Handle), const std::function<void()> &alsoBetweenPasses = {})
	{
		if (!finish())
			return false;
		destroyHandle(handle, destroy, alsoBetweenPasses);
		return true;
	}

	// Destroys the handle between two passes of the listener and clears it;
	// `alsoBetweenPasses` runs in the same gap.
	template <typename Handle>
	void destroyHandle(Handle &handle, void (*destroy)(Handle), const std::function<void()> &alsoBetweenPasses = {})
	{
		gate.exclusive(
		    [&]
		    {
			    if (handle)
				    destroy(handle);
			    handle = nullptr;
			    if (alsoBetweenPasses)
				    alsoBetweenPasses();
		    });
	}
	// The listener's loop, until Fini stops it: while there is a handle, one
	// `pass` over it after another, each holding the gate; while there is none,
	// `retry` (under the update mutex) once the back-off after a refused
	// creation has passed, and sleeps of 100 ms.
	// `always` runs after every pass and every sleep. Once the program is
	// asked to stop, `leave` runs once with the handle there (holding the
	// gate) and the loop only waits for Fini.
	template <typename Handle, typename Pass, typename Retry, typename Always = void (*)(),
	          typename Leave = void (*)(Handle)>
	void listen(
	    Handle &handle, Pass pass, Retry retry, Always always = [] {}, Leave leave = [](Handle) {})
	{
		while (!listener.shouldStop())
		{
			if (programStops())
			{
				gate.beginPass();
				if (Handle current = handle)
					leave(current);
				gate.endPass();
				while (!listener.shouldStop())
					listener.sleep(1000);
				return;
			}
			gate.beginPass();
			if (Handle current = handle)
			{
				pass(current);
				gate.endPass();
				always();
				continue;
			}
			gate.endPass();
			always();
			{
				std::lock_guard<std::mutex> lock(updateMutex);
				if (retryDue())
					retry();
			}
			listener.sleep(100);
		}
	}

	// Inside a pass: fires `trigger` (a field read on the queue) with the tree
	// of a received metadata frame, when it is set.
	void fireMetadata(void (*const &trigger)(ZelTree), const NDIlib_MetadataFrame &frame);

	// Puts a new handle in place between two passes of the listener.
	template <typename Handle> void storeHandle(Handle &handle, Handle value)
	{
		gate.exclusive([&] { handle = value; });
	}

	std::mutex updateMutex;
	HandleGate gate;
	Listener listener;

  private:
	dispatch_queue_t queue;
	ZelRepeatLog refusalLog{ZelRepeatLog::Repeats::quiet};
	bool built = false;        // under updateMutex
	bool retryPending = false; // under updateMutex
	double attemptTime = 0;    // under updateMutex
	double retryTime = 0;      // under updateMutex
};

// The record an instance slot holds, or NULL.
template <typename Record> Record *recordOf(Record **instance)
{
	return instance ? *instance : nullptr;
}

// TriggerStart (with the trigger functions given) and TriggerStop (with {}):
// the record's `triggers`, set on its queue.
template <typename Record> void setTriggers(Record **instance, const typename Record::Triggers &triggers)
{
	if (Record *record = recordOf(instance))
		record->onQueue(
		    [record, triggers]
		    {
			    ZEL_ASSERT_ON_QUEUE(record->triggerQueue());
			    record->triggers = triggers;
		    });
}

// Fini of an instance: stops the listener (joined if it ever started), then
// releases what the record holds, once. The record stays the composition's.
template <typename Record> void finishInstance(Record **instance)
{
	Record *record = recordOf(instance);
	if (!record)
		return;
	record->listener.stop();
	std::lock_guard<std::mutex> lock(record->updateMutex);
	record->release();
}

// Registers a new record with the heap (pointer label "context"). When the
// composition releases it, the heap stops its listener, releases what it
// holds (unless Fini did) and deletes it.
template <typename Record> Record *registerRecord(Record *record, const char *file, unsigned line, const char *function)
{
	ZelRegisterF(
	    record,
	    [](void *p)
	    {
		    auto *r = static_cast<Record *>(p);
		    r->listener.stop();
		    r->release();
		    delete r;
	    },
	    file, line, function, "context");
	return record;
}

// Init of an instance: NULL, logged, where the processor cannot run NDI;
// else a new record, registered (registerRecord, at the caller's place),
// given what its listener reads from the start (`prepare`) and with its
// listener `body` started on a thread named `threadName`.
template <typename Record>
Record *makeRecord(const char *threadName, void (*body)(Record *), const char *file, unsigned line,
                   const char *function, const std::function<void(Record *)> &prepare = {})
{
	if (!NDIlib_is_supported_CPU())
	{
		ZelLog(file, line, function, "Error: NDI isn't available on this CPU.");
		return nullptr;
	}
	Record *record = registerRecord(new Record, file, line, function);
	if (prepare)
		prepare(record);
	record->startListener(threadName, [record, body] { body(record); });
	return record;
}

// An update of an instance from Init, an event or TriggerUpdate: nothing
// without a record, else `updateLocked` under the record's update mutex.
template <typename Record, typename... Inputs>
void updateUnderLock(Record *record, void (*updateLocked)(Record *, Inputs...), Inputs... inputs)
{
	if (!record)
		return;
	std::lock_guard<std::mutex> lock(record->updateMutex);
	updateLocked(record, inputs...);
}

// How the log names an instance: its node in the composition while the
// composition makes it, else `kind` and the name it was given (or the
// application's): the receiver "studio".
std::string nodeName(const char *kind, ZelText name);

// A text for a log line: NULL is written as "".
inline const char *orEmpty(const char *text)
{
	return text ? text : "";
}

// The list's items joined with ",", empty parts left out; NULL for no items.
// A new, unowned text.
ZelText joinWithCommas(ZelList_ZelText list);

} // namespace zel_ndi_node

/*
 * Gives a node instance its listener thread, its serial queue and its schedule of builds and
 * retries, and keeps repeated log lines down. A build begins with startBuild and ends either in
 * refused, which books a retry, or in created, which closes a run of refusals; all three need
 * updateMutex held. A listener's passes and the work given to exclusive shut each other out
 * through one semaphore. Dropped frames and lines told once gather in process-wide stores, each
 * behind its own mutex.
 */
#include "ZelNdiNodeSupport.h"

#include "ZelApp.h"
#include "ZelCompositionState.h"
#include "ZelRules.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unistd.h>
#include <unordered_set>

namespace zel_ndi_node
{

// The stop request time is finite only once a stop was asked for.
bool programStops()
{
	return std::isfinite(ZelApp_getStopRequestTime());
}

Listener::Listener() : wake(dispatch_semaphore_create(0)) {}

Listener::~Listener()
{
	stop();
	dispatch_release(wake);
}

int Listener::start(const char *name, std::function<void()> body)
{
	std::string threadName = name;
	return thread.start(
	    name, std::move(body), std::chrono::milliseconds(std::lround(retryBackOff * 1000)),
	    "its NDI node waits for it, and it is tried again every " + std::to_string((int)retryBackOff) + " s",
	    [threadName] { ZEL_LOG("The listener thread \"%s\" was made after all.", threadName.c_str()); });
}

// The flag is set before the signal, so a woken listener sees it. The semaphore keeps the signal,
// so a sleep that checked the flag just before still returns at once.
void Listener::stop()
{
	stopping.store(true, std::memory_order_release);
	dispatch_semaphore_signal(wake);
	thread.stop();
}

void Listener::sleep(unsigned milliseconds)
{
	if (!shouldStop())
		dispatch_semaphore_wait(wake, dispatch_time(DISPATCH_TIME_NOW, (int64_t)milliseconds * (int64_t)NSEC_PER_MSEC));
}

HandleGate::HandleGate() : semaphore(dispatch_semaphore_create(1)) {}

HandleGate::~HandleGate()
{
	dispatch_release(semaphore);
}

void HandleGate::beginPass()
{
	// The semaphore is not fair: a listener that signals and waits again at
	// once could keep a replacement waiting for ever.
	while (waitingSwaps.load(std::memory_order_acquire) > 0)
		usleep(1000);
	dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);
}

void HandleGate::endPass()
{
	dispatch_semaphore_signal(semaphore);
}

// The count goes up before the wait, so beginPass holds new passes back, and comes down only after
// the signal. Calling this from within a pass on the same thread would deadlock.
void HandleGate::exclusive(const std::function<void()> &block)
{
	waitingSwaps.fetch_add(1, std::memory_order_acq_rel);
	dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);
	block();
	dispatch_semaphore_signal(semaphore);
	waitingSwaps.fetch_sub(1, std::memory_order_acq_rel);
}

InstanceRecord::InstanceRecord(const char *queueLabel) : queue(dispatch_queue_create(queueLabel, DISPATCH_QUEUE_SERIAL))
{
}

InstanceRecord::~InstanceRecord()
{
	// The listener goes first, since its body may still use the queue that finish releases.
	listener.stop();
	finish();
}

void InstanceRecord::startListener(const char *threadName, std::function<void()> body)
{
	listener.start(threadName, std::move(body));
}

// Waits for the block, so it must not be called from the queue itself. After finish the block is
// silently skipped.
void InstanceRecord::onQueue(const std::function<void()> &block)
{
	if (queue)
		dispatch_sync(queue, block);
}

// True tells the caller to build now. Unchanged inputs build again only when a booked retry is
// due; changed inputs build at once, without waiting for the back-off.
bool InstanceRecord::startBuild(bool sameInputs)
{
	ZEL_ASSERT_HELD(updateMutex);
	if (built && sameInputs && !retryDue())
		return false;
	if (programStops())
		return false;
	// Other inputs are a first try again, told as such.
	if (!sameInputs)
		ZEL_LOG_REPEAT_END(refusalLog, "");
	built = true;
	retryPending = false;
	attemptTime = ZelLogGetElapsedTime();
	return true;
}

void InstanceRecord::scheduleRetry()
{
	ZEL_ASSERT_HELD(updateMutex);
	retryPending = true;
	// The back-off counts from the start of the attempt, not its failure: a build begun at 10 s
	// and refused at 12 s is due again once retryBackOff has passed since 10 s.
	retryTime = attemptTime;
}

bool InstanceRecord::retryDue() const
{
	ZEL_ASSERT_HELD(updateMutex);
	return retryPending && ZelLogGetElapsedTime() - retryTime > retryBackOff;
}

void InstanceRecord::refused(const char *error)
{
	ZEL_LOG_REPEAT(refusalLog, "", "%s", error);
	scheduleRetry();
}

// While refusals go on, creation lines are held back, or each retry would repeat them; debug
// logging shows them anyway.
bool InstanceRecord::tellsCreation()
{
	ZEL_ASSERT_HELD(updateMutex);
	return ZelIsDebugEnabled() || !refusalLog.isGoingOn("");
}

void InstanceRecord::created(const char *madeAtLast)
{
	ZEL_ASSERT_HELD(updateMutex);
	if (ZEL_LOG_REPEAT_END(refusalLog, ""))
		ZEL_LOG("%s", madeAtLast);
}

void DropSummary::add(const std::string &node, Kind kind, int64_t lost)
{
	if (lost <= 0)
		return;
	std::lock_guard lock(mutex);
	auto part = std::find_if(parts.begin(), parts.end(), [&](const Part &p) { return p.node == node; });
	if (part == parts.end())
		part = parts.insert(parts.end(), Part{node});
	// Sums stop at INT64_MAX instead of overflowing.
	part->lost[kind] = part->lost[kind] > INT64_MAX - lost ? INT64_MAX : part->lost[kind] + lost;
	pending.store(true, std::memory_order_release);
}

DropSummary &DropSummary::shared()
{
	// Never destroyed, so threads still running at exit can use it.
	static DropSummary &summary = *new DropSummary;
	return summary;
}

void DropSummary::tellWhenDue()
{
	// Spares callers the lock while nothing was dropped.
	if (!pending.load(std::memory_order_acquire))
		return;
	std::lock_guard lock(mutex);
	double now = ZelLogGetElapsedTime();
	// A clock that went backwards counts as due, or the summary would stay silent until it caught
	// up.
	if (parts.empty() || (now - lastTold <= dropSummaryPeriod && now >= lastTold))
		return;
	// Indexed by Kind, so the order must follow the enum from video to metadata.
	static const char *const kinds[] = {"video", "audio", "metadata"};
	for (int kind = video; kind <= metadata; ++kind)
	{
		int64_t total = 0;
		std::string byNode;
		for (const Part &part : parts)
			if (part.lost[kind] > 0)
			{
				total = total > INT64_MAX - part.lost[kind] ? INT64_MAX : total + part.lost[kind];
				byNode += (byNode.empty() ? " " : ", ") + part.node + ": " + std::to_string(part.lost[kind]);
			}
		if (total > 0)
			ZEL_LOG("Warning: Dropped %lld %s frame%s in the last %d seconds.%s.", (long long)total, kinds[kind],
			        total == 1 ? "" : "s", dropSummaryPeriod, byNode.c_str());
	}
	parts.clear();
	// Cleared under the lock that add holds when setting it, so no new drop goes unnoticed.
	pending.store(false, std::memory_order_release);
	lastTold = now;
}

void DropSummary::forget()
{
	std::lock_guard lock(mutex);
	parts.clear();
	pending.store(false);
	lastTold = 0;
}

namespace
{
// The lines told once, and the order they were told in (the oldest is
// forgotten past the bound).
struct ToldLines
{
	static constexpr size_t bound = 1024;
	std::mutex mutex;
	std::unordered_set<std::string> texts;
	std::deque<std::string> order;
};
ToldLines &toldLines()
{
	static ToldLines &told = *new ToldLines;
	return told;
}
} // namespace

// Lines are compared by their formatted text, cut to 1023 characters, whatever their place in the
// code. Returns whether the line was logged, which with debug logging includes repeats.
bool tellOnce(const char *file, unsigned line, const char *function, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	char text[1024];
	vsnprintf(text, sizeof text, format, args);
	va_end(args);
	bool first;
	{
		ToldLines &told = toldLines();
		std::lock_guard lock(told.mutex);
		first = told.texts.insert(text).second;
		if (first)
			told.order.emplace_back(text);
		// Both containers hold the same texts: the 1025th different line drops the first, which
		// would be told again if it came back.
		if (told.order.size() > ToldLines::bound)
		{
			told.texts.erase(told.order.front());
			told.order.pop_front();
		}
	}
	if (!first && !ZelIsDebugEnabled())
		return false;
	ZelLog(file, line, function, "%s", text);
	return true;
}

void forgetWhatWasTold()
{
	ToldLines &told = toldLines();
	{
		// The scope frees this lock before forget takes the summary's, so the two are never held
		// together.
		std::lock_guard lock(told.mutex);
		told.texts.clear();
		told.order.clear();
	}
	DropSummary::shared().forget();
}

void InstanceRecord::tellCreation(const char *file, unsigned line, const char *function, const char *format, ...)
{
	ZEL_ASSERT_HELD(updateMutex);
	if (!tellsCreation())
		return;
	va_list args;
	va_start(args, format);
	char text[1024];
	vsnprintf(text, sizeof text, format, args);
	va_end(args);
	tellOnce(file, line, function, "%s", text);
}

// True only for the call that released the queue; later calls do nothing.
bool InstanceRecord::finish()
{
	if (!queue)
		return false;
	dispatch_release(queue);
	queue = nullptr;
	return true;
}

// Outside a node's init the name is built from the kind, as in: the receiver "Cam", with the
// application's name when none is given.
std::string nodeName(const char *kind, ZelText name)
{
	if (const char *node = zelGetNodeIdentifierOfInit())
		return node;
	char *applicationName = ZelApp_getName();
	std::string text =
	    std::string("the ") + kind + " \"" + (ZelText_isPopulated(name) ? name : orEmpty(applicationName)) + "\"";
	free(applicationName);
	return text;
}

ZelText joinWithCommas(ZelList_ZelText list)
{
	ZelText comma = ZelText_make(",");
	ZelText_retain(comma);
	ZelText joined = ZelText_appendWithSeparator(list, comma, false);
	ZelText_release(comma);
	return joined;
}

void InstanceRecord::fireMetadata(void (*const &trigger)(ZelTree), const NDIlib_MetadataFrame &frame)
{
	// A length of 0 means "up to the NUL".
	ZelText text = frame.data
	                   ? ZelText_makeWithMaxLength(frame.data, frame.length > 0 ? (size_t)frame.length : SIZE_MAX)
	                   : ZelText_make(nullptr);
	ZelText_retain(text);
	// The call is synchronous, so the captured reference and the retained text outlive the block.
	// The trigger is read on the queue, as it stands when the block runs.
	onQueue(
	    [this, &trigger, text]
	    {
		    ZEL_ASSERT_ON_QUEUE(queue);
		    if (trigger)
			    trigger(ZelTree_makeFromXmlText(text, false));
	    });
	ZelText_release(text);
}

} // namespace zel_ndi_node

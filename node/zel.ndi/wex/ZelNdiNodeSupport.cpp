#include "ZelNdiNodeSupport.h"

#include "ZelApp.h"
#include "ZelRules.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace zel_ndi_node
{

namespace
{
std::atomic<int> failingStarts{0};
}

void failNextListenerStarts(int count)
{
	failingStarts.store(count);
}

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

int Listener::start(const char *name, std::function<void()> threadBody)
{
	int failing = failingStarts.load();
	while (failing > 0 && !failingStarts.compare_exchange_weak(failing, failing - 1))
		;
	if (failing > 0)
		return EAGAIN;
	body = std::move(threadBody);
	int error = pthread_create(&thread, nullptr, &Listener::run, this);
	if (error)
		return error;
	started = true;
	char shortName[16];
	snprintf(shortName, sizeof shortName, "%s", name);
	pthread_setname_np(thread, shortName);
	return 0;
}

void *Listener::run(void *self)
{
	static_cast<Listener *>(self)->body();
	return nullptr;
}

void Listener::stop()
{
	stopping.store(true, std::memory_order_release);
	dispatch_semaphore_signal(wake);
	if (started)
	{
		pthread_join(thread, nullptr);
		started = false;
	}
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
	listener.stop();
	finish();
}

void InstanceRecord::startListener(const char *threadName, std::function<void()> body)
{
	int error = listener.start(threadName, std::move(body));
	if (error)
		ZEL_LOG("Error: Couldn't create listener thread: %s", strerror(error));
}

void InstanceRecord::onQueue(const std::function<void()> &block)
{
	if (queue)
		dispatch_sync(queue, block);
}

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

void warnAboutDrops(const char *file, unsigned line, const char *function, int64_t dropped, const char *kind)
{
	if (dropped > 0)
		ZelLog(file, line, function, "Warning: Dropped %lld %s frame%s in the last %d seconds.", (long long)dropped,
		       kind, dropped == 1 ? "" : "s", dropSummaryPeriod);
}

void InstanceRecord::tellCreation(const char *file, unsigned line, const char *function, const std::string &key,
                                  const char *format, ...)
{
	ZEL_ASSERT_HELD(updateMutex);
	if (!tellsCreation())
		return;
	va_list args;
	va_start(args, format);
	char text[1024];
	vsnprintf(text, sizeof text, format, args);
	va_end(args);
	if (ZelIsDebugEnabled())
		ZelLog(file, line, function, "%s", text);
	else
	{
		creationLog.report(file, line, function, key, "%s", text);
		creationKeys.insert(key);
	}
}

void InstanceRecord::tellLapsedCreations()
{
	ZEL_ASSERT_HELD(updateMutex);
	for (auto it = creationKeys.begin(); it != creationKeys.end();)
		if (!creationLog.isGoingOn(*it))
		{
			ZEL_LOG_REPEAT_END(creationLog, *it);
			it = creationKeys.erase(it);
		}
		else
			++it;
}

bool InstanceRecord::finish()
{
	if (!queue)
		return false;
	dispatch_release(queue);
	queue = nullptr;
	return true;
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

// Making threads without exceptions, telling those that can't be made, and
// threads tried again until they can be (ZelThread.h).
#include "ZelThread.h"

#include "../heap/ZelTestHooks.h"
#include "ZelDispatch.h"
#include "ZelRules.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// A name told once stays quiet while its threads keep failing; a minute
// without a failure ends the spell, and the next failure is told again.
constexpr auto kQuietSpell = std::chrono::seconds(60);

struct Telling
{
	std::mutex mutex;
	std::map<std::string, Clock::time_point> lastFailure; // by name
};
Telling &telling()
{
	static Telling *instance = new Telling; // never destroyed: detached threads tell
	return *instance;
}

std::atomic<ZelThreadReporter> reporter{nullptr};

// The failures tests ask for: by name ("" for any thread).
struct Injected
{
	std::mutex mutex;
	std::map<std::string, std::pair<int, int>> failures; // name: (count left, error)
	std::atomic<bool> any{false};
};
Injected &injected()
{
	static Injected *instance = new Injected;
	return *instance;
}

// Whether `list` (names separated by commas) holds `name`.
bool listHolds(const char *list, const std::string &name)
{
	for (const char *at = list; *at;)
	{
		const char *comma = strchr(at, ',');
		size_t length = comma ? size_t(comma - at) : strlen(at);
		if (length == name.size() && name.compare(0, length, at, length) == 0)
			return true;
		if (!comma)
			break;
		at = comma + 1;
	}
	return false;
}

// The error a test asks for when this thread is made, or 0.
int injectedFailure(const std::string &name)
{
	if (zel_thread_refused_by_tests(name.c_str()))
		return EAGAIN;
	Injected &all = injected();
	if (!all.any.load(std::memory_order_acquire))
		return 0;
	std::lock_guard<std::mutex> lock(all.mutex);
	for (const std::string &key : {name, std::string()})
	{
		auto found = all.failures.find(key);
		if (found == all.failures.end())
			continue;
		int error = found->second.second;
		if (--found->second.first <= 0)
			all.failures.erase(found);
		all.any.store(!all.failures.empty(), std::memory_order_release);
		return error;
	}
	return 0;
}

int make(std::thread &thread, const char *name, std::function<void()> body)
{
	std::string shortName(name ? name : "", name ? strnlen(name, 15) : 0);
	if (int error = injectedFailure(name ? name : ""))
		return error;
	try
	{
		thread = std::thread(
		    [shortName, body = std::move(body)]
		    {
			    pthread_setname_np(pthread_self(), shortName.c_str());
			    body();
		    });
	}
	catch (const std::system_error &error)
	{
		return error.code().value() ? error.code().value() : EAGAIN;
	}
	catch (const std::bad_alloc &)
	{
		return ENOMEM;
	}
	return 0;
}
} // namespace

bool zel_thread_refused_by_tests(const char *name)
{
	const char *names = ZelTestHook("ZEL_TEST_THREADS_NOT_MADE");
	return names && listHolds(names, name ? name : "");
}

int zel_thread_make(std::thread &thread, const char *name, std::function<void()> body)
{
	return make(thread, name, std::move(body));
}

int zel_thread_make_detached(const char *name, std::function<void()> body)
{
	std::thread thread;
	int error = make(thread, name, std::move(body));
	if (!error)
		thread.detach();
	return error;
}

int zel_thread_with_room(const char *name, int count, const std::function<void()> &use)
{
	ZEL_RULES_CHECK(!zel_dispatch_made_threads_at_start(),
	                "room for a library's threads is asked after the start, while threads are made on demand");
	std::mutex mutex;
	std::condition_variable changed;
	std::vector<pid_t> ids;
	bool end = false;
	std::vector<std::thread> threads(count > 0 ? size_t(count) : 0);
	int error = 0;
	for (std::thread &thread : threads)
		if ((error = make(thread, name,
		                  [&]
		                  {
			                  std::unique_lock<std::mutex> lock(mutex);
			                  ids.push_back(gettid());
			                  changed.notify_all();
			                  changed.wait(lock, [&] { return end; });
		                  })))
			break;
	{
		std::lock_guard<std::mutex> lock(mutex);
		end = true;
	}
	changed.notify_all();
	for (std::thread &thread : threads)
		if (thread.joinable())
			thread.join();
	// A joined thread still counts until the kernel has let it go, which its
	// entry in /proc/self/task outlives by a moment (at most a second here).
	auto deadline = Clock::now() + std::chrono::seconds(1);
	for (pid_t id : ids)
		while (access(("/proc/self/task/" + std::to_string(id)).c_str(), F_OK) == 0 && Clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::microseconds(100));
	if (!error)
		use();
	return error;
}

std::string zel_thread_why(int error)
{
	std::string why = strerror(error);
	if (error == EAGAIN)
		why += " (the limit of processes and threads of this user or service is reached: ulimit -u, TasksMax)";
	return why;
}

void zel_thread_tell_not_made(const char *file, int line, const char *function, const char *name, int error,
                              const char *consequence)
{
	std::string key = name ? name : "";
	{
		Telling &all = telling();
		std::lock_guard<std::mutex> lock(all.mutex);
		Clock::time_point now = Clock::now();
		auto found = all.lastFailure.find(key);
		bool quiet = found != all.lastFailure.end() && now - found->second < kQuietSpell;
		all.lastFailure[key] = now;
		if (quiet)
			return;
	}
	if (ZelThreadReporter report = reporter.load())
		report(file, line, function, key.c_str(), error, consequence ? consequence : "");
	else
		fprintf(stderr, "%s:%d: %s: Error: Couldn't make the thread \"%s\": %s; %s.\n", file, line, function,
		        key.c_str(), zel_thread_why(error).c_str(), consequence ? consequence : "");
}

void zel_thread_set_reporter(ZelThreadReporter report)
{
	reporter = report;
}

void zel_thread_fail_next(const char *name, int count, int error)
{
	Injected &all = injected();
	std::lock_guard<std::mutex> lock(all.mutex);
	std::string key = name ? name : "";
	if (count > 0)
		all.failures[key] = {count, error};
	else
		all.failures.erase(key);
	all.any.store(!all.failures.empty(), std::memory_order_release);
}

// ---------------------------------------------------------------- threads tried again

struct ZelRetriedThread::State
{
	std::mutex mutex;
	std::string name, consequence;
	std::function<void()> body, madeLater;
	std::thread thread;
	bool made = false, stopped = false;
	dispatch_source_t retry = nullptr;

	// With mutex held: the timer that tried, once the thread is made or
	// stopped; released by the caller after the unlock.
	dispatch_source_t endRetry()
	{
		dispatch_source_t timer = retry;
		retry = nullptr;
		return timer;
	}

	// A try of the timer's.
	void tryAgain()
	{
		dispatch_source_t timer = nullptr;
		{
			std::lock_guard<std::mutex> lock(mutex);
			if (stopped || made)
				return;
			if (int error = make(thread, name.c_str(), body))
			{
				ZEL_THREAD_NOT_MADE(name.c_str(), error, consequence.c_str());
				return;
			}
			made = true;
			body = nullptr; // what it holds goes with the thread
			timer = endRetry();
			// Told under the mutex, so that a stop waits until it has been.
			if (madeLater)
				madeLater();
		}
		dispatch_source_cancel(timer);
		dispatch_release(timer);
	}
};

ZelRetriedThread::ZelRetriedThread() : state(std::make_shared<State>()) {}

ZelRetriedThread::~ZelRetriedThread()
{
	stop();
}

int ZelRetriedThread::start(const char *name, std::function<void()> body, std::chrono::milliseconds retry,
                            std::string consequence, std::function<void()> madeLater)
{
	std::lock_guard<std::mutex> lock(state->mutex);
	if (state->made || state->retry)
		return 0;
	state->name = name ? name : "";
	state->body = std::move(body);
	state->consequence = std::move(consequence);
	state->madeLater = std::move(madeLater);
	int error = make(state->thread, state->name.c_str(), state->body);
	if (!error)
	{
		state->made = true;
		state->body = nullptr; // what it holds goes with the thread
		return 0;
	}
	ZEL_THREAD_NOT_MADE(state->name.c_str(), error, state->consequence.c_str());
	// The timer holds the state until it is cancelled and its last firing
	// has run: a try never meets a state that is gone.
	dispatch_source_t timer =
	    dispatch_source_create_timer(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
	uint64_t every = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(retry).count());
	dispatch_source_set_timer(timer, dispatch_time(DISPATCH_TIME_NOW, int64_t(every)), every, every / 10);
	dispatch_source_set_event_handler(timer, [shared = state] { shared->tryAgain(); });
	dispatch_resume(timer);
	state->retry = timer;
	return error;
}

void ZelRetriedThread::stop()
{
	// A try still on its way meets the old state, stopped; the next start
	// begins afresh.
	std::shared_ptr<State> old = std::exchange(state, std::make_shared<State>());
	std::thread thread;
	dispatch_source_t timer;
	{
		std::lock_guard<std::mutex> lock(old->mutex);
		old->stopped = true;
		timer = old->endRetry();
		thread = std::move(old->thread);
	}
	if (timer)
	{
		dispatch_source_cancel(timer);
		dispatch_release(timer);
	}
	if (thread.joinable())
		thread.join();
}

void ZelRetriedThread::detach()
{
	std::shared_ptr<State> old = std::exchange(state, std::make_shared<State>());
	dispatch_source_t timer;
	{
		std::lock_guard<std::mutex> lock(old->mutex);
		old->stopped = true;
		timer = old->endRetry();
		if (old->thread.joinable())
			old->thread.detach();
	}
	if (timer)
	{
		dispatch_source_cancel(timer);
		dispatch_release(timer);
	}
}

bool ZelRetriedThread::isMade()
{
	std::lock_guard<std::mutex> lock(state->mutex);
	return state->made;
}

// Stands in for the composition in tests of the executable's entry: exports
// the entry points that the runtime calls and writes one line per call to the
// file named by ZEL_TEST_RECORD. ZEL_TEST_BEHAVIOUR picks twists (several
// separated by commas):
//   stop-during-start    zelInstanceTriggerStart asks for the stop itself
//   main-thread-in-stop  zelInstanceTriggerStop waits for work that a queue
//                        worker sends to the main thread
//   record-locale        zelSetup also records the character and numeric
//                        locales it finds set, then sets the whole locale
//                        to the user's as a library might (the window
//                        system's start does) and records them again
//   exit-handler-blocks  zelSetup registers an exit handler that never
//                        returns, as a library's may (one that joins a
//                        thread stuck in a driver)
//   last-work            zelInstanceInit gives the stop's watchdog last work
//                        that records "last work"
//   last-work-never-ends the same, but the work never ends
//   no-threads-in-stop   zelInstanceTriggerStop leaves no thread to be made
//                        (every new thread would need more address space
//                        than there is) and never ends
//   main-thread-held     zelInstanceTriggerStop sends the main thread work
//                        that never ends, then waits for the main thread
//   stderr-writer-blocks zelInstanceTriggerStart starts a thread that, as a
//                        library's may, writes far more to standard error
//                        with stdio than a pipe holds (and records "stderr
//                        writer" first): with nobody reading, it waits in
//                        fwrite for ever, holding the stream's lock
#include "ZelApp.h"
#include "ZelDispatch.h"
#include "ZelRuntime.h"
#include "ZelStopWatchdog.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

std::mutex recordMutex;

void record(const std::string &line)
{
	std::lock_guard<std::mutex> lock(recordMutex);
	const char *path = getenv("ZEL_TEST_RECORD");
	if (!path)
		return;
	FILE *file = fopen(path, "a");
	if (!file)
		return;
	fprintf(file, "%s\n", line.c_str());
	fclose(file);
}

bool behaviour(const char *name)
{
	const char *value = getenv("ZEL_TEST_BEHAVIOUR");
	if (!value)
		return false;
	std::string list = std::string(",") + value + ",";
	return list.find(std::string(",") + name + ",") != std::string::npos;
}

[[noreturn]] void neverEnd()
{
	for (;;)
		pause();
}

void onCompositionFini()
{
	record("fini callback");
}

struct RecordAppInit
{
	RecordAppInit()
	{
		ZelApp_setInitializer([](bool withWindows) { record(withWindows ? "ZelApp_init windows" : "ZelApp_init"); });
	}
} recordAppInit;

} // namespace

extern "C"
{

	void zelSetup(void)
	{
		if (behaviour("record-locale"))
		{
			record(std::string("LC_CTYPE ") + setlocale(LC_CTYPE, nullptr));
			record(std::string("LC_NUMERIC ") + setlocale(LC_NUMERIC, nullptr));
			setlocale(LC_ALL, "");
			record(std::string("LC_CTYPE ") + setlocale(LC_CTYPE, nullptr));
			record(std::string("LC_NUMERIC ") + setlocale(LC_NUMERIC, nullptr));
		}
		if (behaviour("exit-handler-blocks"))
			atexit(neverEnd);
		record("zelSetup");
	}

	void zelInstanceInit(void)
	{
		record("zelInstanceInit");
		zelAddCompositionFiniCallback(nullptr, onCompositionFini);
		if (behaviour("last-work"))
			ZelStopWatchdog_addLastWork([] { record("last work"); }, "the test's last work is undone");
		if (behaviour("last-work-never-ends"))
			ZelStopWatchdog_addLastWork(
			    []
			    {
				    record("last work");
				    neverEnd();
			    },
			    "the test's movie stays at \"/nowhere.mov\", partial");
	}

	void zelInstanceTriggerStart(void)
	{
		record("zelInstanceTriggerStart");
		if (behaviour("stderr-writer-blocks"))
			std::thread(
			    []
			    {
				    record("stderr writer");
				    std::string text(1 << 20, 'x');
				    fwrite(text.data(), 1, text.size(), stderr);
			    })
			    .detach();
		if (behaviour("stop-during-start"))
			zelStopComposition(nullptr);
	}

	void zelInstanceTriggerStop(void)
	{
		if (behaviour("no-threads-in-stop"))
		{
			pthread_attr_t huge;
			pthread_attr_init(&huge);
			pthread_attr_setstacksize(&huge, size_t{1} << 50);
			pthread_setattr_default_np(&huge);
			pthread_attr_destroy(&huge);
			record("no threads");
			neverEnd();
		}
		if (behaviour("main-thread-held"))
		{
			dispatch_async(dispatch_get_main_queue(), [] { neverEnd(); });
			record("main thread held");
			ZelApp_executeOnMainThread([] { record("main thread work"); });
		}
		if (behaviour("main-thread-in-stop"))
		{
			// A worker still busy with an event needs the main thread before it
			// can finish; the stop waits for that worker.
			dispatch_group_t group = dispatch_group_create();
			dispatch_group_async(group, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
			                     [] { ZelApp_executeOnMainThread([] { record("main thread work"); }); });
			dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
			dispatch_release(group);
		}
		record("zelInstanceTriggerStop");
	}

	void zelInstanceFini(void)
	{
		record("zelInstanceFini");
	}

	void zelCleanup(void)
	{
		record("zelCleanup");
	}

	// What the control requests reach in the composition.
	char *zelRuntimeGetPortValueText(const char *portIdentifier, int serialization)
	{
		record("get " + std::string(portIdentifier) + " " + std::to_string(serialization));
		if (strcmp(portIdentifier, "Counter:count") != 0)
			return nullptr;
		return strdup(serialization == 0 ? "<code>5</code>" : "5");
	}

	bool zelRuntimeSetInputPortValue(const char *portIdentifier, const char *valueText)
	{
		record("set " + std::string(portIdentifier) + " " + valueText);
		return strcmp(portIdentifier, "Counter:setCount") == 0;
	}

	bool zelRuntimeFireTriggerPort(const char *portIdentifier)
	{
		record("fire " + std::string(portIdentifier));
		return strcmp(portIdentifier, "Trigger:spunOff") == 0;
	}

	void zelRuntimeSetPaused(bool paused)
	{
		record(paused ? "paused" : "unpaused");
	}

} // extern "C"

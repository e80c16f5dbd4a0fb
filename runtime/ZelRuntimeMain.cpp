#include "ZelRuntime.h"

#include "ZelDispatch.h"
#include "ZelEventLoop.h"

#include <atomic>
#include <clocale>
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

// The thread that ran the static initialisers: the main thread. Exported for
// the runtime libraries.
extern "C"
{
	extern pthread_t ZelApp_mainThread;
	pthread_t ZelApp_mainThread;
}

// Blocks of at least this size are mapped on their own and unmapped when
// freed. The C library would otherwise raise its threshold to the size of
// the largest block freed so far: after the first video frame, frame buffers
// came from the heaps of the threads that asked for them, and the freed ones
// stayed there. Each restart of a source ends and starts the receivers,
// senders and threads of the channels that follow it, and the relay's
// anonymous memory grew by some 0.6 MiB a restart without end. The buffers
// that frames reuse are pooled (ZelImage_takePixelBuffer and the transport's
// pools), so mapping anew is rare.
static const int largeBlockBytes = 256 * 1024;

// Runs before main, first of this program's static initialisers (the
// libraries' run before them). (There is no scheduler hint to give here.)
//
// SIGINT and SIGTERM are taken here, so that a stop asked from now on is a
// clean stop, whenever in the start it comes: the runtime state sees it once
// it is made and cuts the start short. Only the dynamic loader's time, before
// any code of the program runs, still ends the process the default way.
__attribute__((constructor(101))) static void ZelRuntimeMain_init(void)
{
	ZelEventLoop_takeStopSignals();
	ZelApp_mainThread = pthread_self();
	zel_dispatch_set_main_thread();
	mallopt(M_MMAP_THRESHOLD, largeBlockBytes);
}

namespace
{
// Set once main has set the locale; from then on it stays as it is.
std::atomic<bool> localeIsSet{false};
} // namespace

// The process's locale is set once, by main before any thread starts, and
// not again: setlocale is not safe while other threads run. The C library's
// copy of the locale (duplocale, which json-c makes at every parse to read
// numbers in "C") measures the locale's names before it takes the lock that
// setlocale holds and copies them after, so a change in between writes past
// the copy's block. SDL's start of the window system sets the whole locale to
// the user's and back around opening X's input method, on the main thread,
// while the program's other threads run: now and then a thread parsing JSON
// then corrupted the heap. Calls after main's own (from any library) change
// nothing and answer with the locale's name; the input method needs only the
// character locale, which main took from the environment.
extern "C" char *setlocale(int category, const char *locale) noexcept
{
	using Setlocale = char *(*)(int, const char *);
	static const Setlocale next = reinterpret_cast<Setlocale>(dlsym(RTLD_NEXT, "setlocale"));
	if (!next)
		return nullptr;
	if (locale && localeIsSet.load(std::memory_order_acquire))
		return next(category, nullptr);
	return next(category, locale);
}

int main(int argc, char **argv)
{
	// The user's character locale (the console's input method composes in
	// it), set once before any thread starts. The rest of the locale stays
	// "C", so numbers are read and written the same everywhere.
	setlocale(LC_CTYPE, "");
	localeIsSet.store(true, std::memory_order_release);
	zelInit(argc, argv);
	while (!zelIsCurrentCompositionStopped())
		ZelEventLoop_processEvent(0);
	zelFini();
	// Non-zero when the composition could not be started.
	return zelGetExitStatus();
}

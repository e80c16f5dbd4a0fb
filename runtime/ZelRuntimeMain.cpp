#include "ZelRuntime.h"

#include "ZelDispatch.h"
#include "ZelEventLoop.h"
#include "ZelLog.h"
#include "ZelProcessEnd.h"

#include <cstdlib>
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

// The GL driver (Mesa) keeps compiled shaders in a cache on disk, written by
// a thread of its own at the lowest priority (nice 19, SCHED_BATCH), one per
// display it opens. When the process ends, the last of its threads to go
// tears its memory down, and that thread was often the cache's: on a machine
// whose processors are all taken, a priority that low waits behind every
// other program, and the process stayed, its memory (the sources' rings
// among it) held, for up to a minute after its stop was done. Nobody can
// give such a thread its priority back without privileges, so the relay
// does without the cache: no such thread is made, and the shaders are
// compiled at each start instead (README, "Start and stop", says what that
// costs). Set before any display is opened, while no thread of ours runs.
static void keepTheGlDriversThreadsAtOurPriority(void)
{
	setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
}

// Runs before zelMain, first of this program's static initialisers (the
// libraries' run before them). (There is no scheduler hint to give here.)
//
// SIGINT and SIGTERM are taken here, so that a stop asked from now on is a
// clean stop, whenever in the start it comes: the runtime state sees it once
// it is made and cuts the start short. One asked earlier, while the dynamic
// loader still loaded the program's libraries, was held blocked by the
// launcher (launcher/ZelLauncher.c) and is taken here too.
__attribute__((constructor(101))) static void ZelRuntimeMain_init(void)
{
	ZelEventLoop_takeStopSignals();
	ZelApp_mainThread = pthread_self();
	zel_dispatch_set_main_thread();
	mallopt(M_MMAP_THRESHOLD, largeBlockBytes);
	keepTheGlDriversThreadsAtOurPriority();
}

// The program's main, called by the launcher once it has loaded this library
// and set the process's locale (launcher/ZelLocale.c). It ends the process
// itself, without the exit handlers (ZelProcessEnd.h), and never returns.
extern "C" int zelMain(int argc, char **argv)
{
	zelInit(argc, argv);
	while (!zelIsCurrentCompositionStopped())
		ZelEventLoop_processEvent(0);
	zelFini();
	ZEL_DEBUG_LOG("The composition has stopped; the program ends.");
	// Non-zero when the composition could not be started.
	ZelProcessEnd_afterStop(zelGetExitStatus());
}

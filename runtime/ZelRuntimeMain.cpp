#include "ZelRuntime.h"

#include "ZelDispatch.h"
#include "ZelEventLoop.h"

#include <pthread.h>

// The thread that ran the static initialisers: the main thread. Exported for
// the runtime libraries.
extern "C"
{
	extern pthread_t ZelApp_mainThread;
	pthread_t ZelApp_mainThread;
}

// Runs with the other static initialisers, before main. (There is no
// scheduler hint to give here, so nothing else is done.)
__attribute__((constructor)) static void ZelRuntimeMain_init(void)
{
	ZelApp_mainThread = pthread_self();
	zel_dispatch_set_main_thread();
}

int main(int argc, char **argv)
{
	zelInit(argc, argv);
	while (!zelIsCurrentCompositionStopped())
		ZelEventLoop_processEvent(0);
	zelFini();
	// Non-zero when the composition could not be started.
	return zelGetExitStatus();
}

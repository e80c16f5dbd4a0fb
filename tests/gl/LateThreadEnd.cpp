// A thread that used GL ends while the process exits, after EGL's library has
// torn down every thread's state: the program must still exit with 0 (an
// EGL state freed twice aborts it).
#include "AfterTeardown.h"
#include "ZelGlContext.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main()
{
	if (!ZelGlContext_isAvailable())
	{
		printf("no GL\n");
		return 2;
	}
	std::atomic<bool> performed{false};
	std::thread(
	    [&]
	    {
		    ZelGlContext_perform([](CGLContextObj) { glGetError(); });
		    performed = true;
		    ZelTest_waitUntilAfterTeardown();
	    })
	    .detach();
	while (!performed)
		std::this_thread::yield();
	printf("exiting\n");
	fflush(stdout);
	exit(0);
}

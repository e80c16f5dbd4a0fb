// The tests' settings: environment variables named ZEL_TEST_* through which a
// test stands in for what it can't make happen on demand (a stop that never
// ends, a window taken late on a loaded machine, a slow load, a backing
// scale of 2).
//
// They are read only in the trees the tests use, which ask for them
// (ZEL_TEST_HOOKS; scripts/build main, address, thread), and such a tree is
// not installed. The relay people run (CMake's defaults, scripts/build run)
// is built without them: there ZelTestHook reads nothing, whatever the
// environment holds, and the code it guards is left out of the program.
#pragma once

#include <stdlib.h>

// The value of the test setting `name`, or NULL when it is not set or the
// tree has no test hooks. Borrowed from the environment.
static inline const char *ZelTestHook(const char *name)
{
#if defined(ZEL_TEST_HOOKS) && ZEL_TEST_HOOKS
	return getenv(name);
#else
	(void)name;
	return NULL;
#endif
}

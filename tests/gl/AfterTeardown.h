// A hook that runs after the libraries' own teardown at exit: this library
// registers it (as an exit handler of no library) from its constructor,
// before the C library registers the dynamic linker's teardown of every
// library, so it runs after that one (handlers run in the reverse order of
// registration).
#pragma once

// Blocks the calling thread until the process's exit is past the libraries'
// teardown. The hook then waits a while for such threads to end before the
// exit goes on.
extern "C" void ZelTest_waitUntilAfterTeardown(void);

// Has the hook itself run `work` on the exiting thread, past the teardown,
// before it releases the waiting threads. One function; NULL for none.
extern "C" void ZelTest_runAfterTeardown(void (*work)(void));

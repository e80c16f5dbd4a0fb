// What a library checks before a program starts: settings that are
// malformed, or name what can't be used, stop the start before anything is
// made (a window, a stream, an endpoint), rather than leave the program
// running half-made or on what it was not asked to use. The checks run
// before the program's own threads are made, so a library also makes there
// the threads of its own that it can't go without, with room for them
// (ZelThread.h): the fonts' loading, the GL renderer's.
//
// A library adds its check from a static initialiser; the program's entry
// runs them all once it has read its options (runtime/ZelRuntime.cpp), and a
// program without that entry (a tool) calls the library's check itself.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

	// True when the start may go on; else false with why (one line, when not
	// NULL) cut to whyBytes with its NUL.
	typedef bool (*ZelStartCheck)(char *why, size_t whyBytes);

	// Thread-safe; a check is kept for the life of the process, so it must
	// stay callable until the process exits (a function of a library that is
	// never unloaded).
	void ZelStartChecks_add(ZelStartCheck check);
	// Runs the checks in the order they were added, up to the first that
	// fails: false with its why, true when none fails.
	bool ZelStartChecks_run(char *why, size_t whyBytes);

#ifdef __cplusplus
}
#endif

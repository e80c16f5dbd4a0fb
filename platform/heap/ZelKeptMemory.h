// The memory a program keeps on hand for reuse: freed frame buffers that its
// pools hold for the next taker, up to their bounds, until they have been
// idle a few seconds.
//
// What the pools hold at a given moment follows how many frames were under
// way at once just before it, so the process's memory alone does not tell
// whether something grows without end. Each pool adds a reader of the bytes
// it holds; the control endpoint's "getMemory" answer gives their sum beside
// the process's anonymous memory, read together.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

	// Adds a reader of what one pool (or one kind of pool) holds. Thread-safe;
	// a reader is kept for the life of the process, so it must stay callable
	// until the process exits (a function of a library that is never unloaded).
	void ZelKeptMemory_addReader(size_t (*bytesKept)(void));
	// The bytes every reader tells, together.
	size_t ZelKeptMemory_getBytes(void);

#ifdef __cplusplus
}
#endif

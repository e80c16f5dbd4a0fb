// The composition state: which runtime state and which composition a call
// belongs to. Handed to every generated function; node code finds the current
// one in thread-local storage.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef void *ZelCompositionState;

	// One malloc block with no owned parts: `free` (or zelFreeCompositionState)
	// releases it. The identifier is copied into the block.
	void *zelCreateCompositionState(void *runtimeState, const char *compositionIdentifier);
	void zelFreeCompositionState(void *compositionState);
	void *zelGetRuntimeStateFromCompositionState(void *compositionState);
	const char *zelGetCompositionIdentifier(void *compositionState);

	// Thread-local stack of composition states (nesting allowed).
	void zelAddCompositionStateToThreadLocalStorage(void *compositionState);
	void zelRemoveCompositionStateFromThreadLocalStorage(void);
	// A new block (caller frees) copying the innermost state of this thread, or NULL.
	void *zelCopyCompositionStateFromThreadLocalStorage(void);

	// The node whose instance is being made on this thread (set by the host
	// around a node class's Init, so that the instance can name itself in the
	// log); NULL outside an Init. The text is the caller's.
	void zelSetNodeIdentifierOfInit(const char *nodeIdentifier);
	const char *zelGetNodeIdentifierOfInit(void);

	// The composition context of the runtime state the state names.
	void *zelGetCompositionContext(void *compositionState);
	// A number that names the running composition instance (its runtime state's
	// number, unique in the process); 0 without a runtime state.
	uint64_t zelGetCompositionUniqueIdentifier(void *compositionState);

#ifdef __cplusplus
}
#endif

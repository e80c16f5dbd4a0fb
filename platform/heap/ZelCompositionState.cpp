/*
 * Packs a runtime state pointer and a composition identifier into one heap block, and keeps a
 * per-thread stack of pointers to such blocks. Code that has a block reads it through the getters;
 * code that has none copies the block on top of its thread's stack. The stack and the init node
 * name are thread-local and need no lock, while the dropped-firing counts are shared by the whole
 * process and guarded by a mutex. Each add to the stack needs a matching remove on the same
 * thread.
 */
#include "ZelCompositionState.h"

#include "ZelRuntimeState.h"

#include "ZelCompositionRuntime.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace
{

// One malloc block: the header followed by the identifier's bytes, so that
// `free` releases everything.
struct CompositionStateBlock
{
	void *runtimeState;
	char compositionIdentifier[1];
};

CompositionStateBlock *makeBlock(void *runtimeState, const char *compositionIdentifier)
{
	// A NULL identifier is stored as an empty string, so readers of a block get a terminated text
	// either way.
	const char *identifier = compositionIdentifier ? compositionIdentifier : "";
	size_t length = strlen(identifier);
	// The one-element array in the header already has room for the terminating NUL, so adding the
	// length is enough: "Main" adds 4 bytes, and 5 are copied below.
	auto *block = static_cast<CompositionStateBlock *>(malloc(sizeof(CompositionStateBlock) + length));
	if (!block)
		return nullptr;
	block->runtimeState = runtimeState;
	memcpy(block->compositionIdentifier, identifier, length + 1);
	return block;
}

// The calling thread's composition states, innermost last. The entries are
// the callers' blocks; this stack owns none of them.
thread_local std::vector<void *> threadStates;
// Only the pointer is kept, so the text must stay valid until the name is replaced or set back to
// NULL.
thread_local const char *nodeOfInit = nullptr;

// Dropped firings by trigger entry function (zelCountDroppedFiring).
std::mutex droppedFiringsMutex;
std::unordered_map<const void *, uint64_t> droppedFirings;

} // namespace

extern "C"
{

	void *zelCreateCompositionState(void *runtimeState, const char *compositionIdentifier)
	{
		return makeBlock(runtimeState, compositionIdentifier);
	}

	void zelFreeCompositionState(void *compositionState)
	{
		free(compositionState);
	}

	void *zelGetRuntimeStateFromCompositionState(void *compositionState)
	{
		return compositionState ? static_cast<CompositionStateBlock *>(compositionState)->runtimeState : nullptr;
	}

	const char *zelGetCompositionIdentifier(void *compositionState)
	{
		return compositionState ? static_cast<CompositionStateBlock *>(compositionState)->compositionIdentifier : "";
	}

	void zelAddCompositionStateToThreadLocalStorage(void *compositionState)
	{
		// The block is not copied, so it must not be freed while it is on the stack.
		threadStates.push_back(compositionState);
	}

	void zelRemoveCompositionStateFromThreadLocalStorage(void)
	{
		if (!threadStates.empty())
			threadStates.pop_back();
	}

	void *zelCopyCompositionStateFromThreadLocalStorage(void)
	{
		// A NULL entry on top hides the states below it: the result is NULL, not the next outer
		// state.
		if (threadStates.empty() || !threadStates.back())
			return nullptr;
		auto *innermost = static_cast<CompositionStateBlock *>(threadStates.back());
		return makeBlock(innermost->runtimeState, innermost->compositionIdentifier);
	}

	void zelSetNodeIdentifierOfInit(const char *nodeIdentifier)
	{
		nodeOfInit = nodeIdentifier;
	}

	const char *zelGetNodeIdentifierOfInit(void)
	{
		return nodeOfInit;
	}

	void *zelGetCompositionContext(void *compositionState)
	{
		return zelRuntimeStateGetCompositionContext(zelGetRuntimeStateFromCompositionState(compositionState));
	}

	uint64_t zelGetCompositionUniqueIdentifier(void *compositionState)
	{
		// One composition runs per runtime state, so the state's number names it.
		void *runtimeState = zelGetRuntimeStateFromCompositionState(compositionState);
		return runtimeState ? static_cast<ZelRuntimeState *>(runtimeState)->getUniqueIdentifier() : 0;
	}

	void zelCountDroppedFiring(const void *triggerFunction)
	{
		std::lock_guard<std::mutex> lock(droppedFiringsMutex);
		// The first firing dropped for a function creates its entry at 0 before the increment.
		++droppedFirings[triggerFunction];
	}

	uint64_t zelGetDroppedFiringCount(const void *triggerFunction)
	{
		std::lock_guard<std::mutex> lock(droppedFiringsMutex);
		auto found = droppedFirings.find(triggerFunction);
		return found == droppedFirings.end() ? 0 : found->second;
	}
} // extern "C"

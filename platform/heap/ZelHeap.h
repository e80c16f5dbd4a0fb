// Reference-counting heap: every value that crosses a port lives here.
//
// A block is put under counting with ZelRegisterF (count 0, "unowned"), gains
// a reference with ZelRetain and loses one with ZelRelease; the release that
// brings the count to 0 calls the block's deallocator exactly once. NULL is
// ignored everywhere. All functions are thread-safe.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef void (*ZelDeallocateType)(void *);

// The heap only looks at the pointer's value, never at the block it points to
// (which may not be initialised yet when it is registered).
#if defined(__GNUC__) && !defined(__clang__)
#define ZEL_POINTER_ONLY __attribute__((access(none, 1)))
#else
#define ZEL_POINTER_ONLY
#endif

	ZEL_POINTER_ONLY void ZelRegisterF(const void *heapPointer, ZelDeallocateType deallocate, const char *file,
	                                   unsigned int line, const char *func, const char *pointerName);
	ZEL_POINTER_ONLY void ZelRegisterSingletonF(const void *heapPointer, const char *file, unsigned int line,
	                                            const char *func, const char *pointerName);
	ZEL_POINTER_ONLY int ZelRetain(const void *heapPointer);
	ZEL_POINTER_ONLY int ZelRelease(const void *heapPointer);
	// The number of the block's registration, or 0 when the pointer is not
	// registered. No two registrations share one: a value made later at the
	// address of one freed has another number. For code that keeps a pointer
	// without a reference, to tell its value from a later one in its place.
	ZEL_POINTER_ONLY uint64_t ZelHeap_getRegistration(const void *heapPointer);

	// Queries for tests and diagnostics.
	ZEL_POINTER_ONLY bool ZelHeap_isRegistered(const void *heapPointer);
	// The current count, or -1 when the pointer is not registered.
	ZEL_POINTER_ONLY int ZelHeap_getRetainCount(const void *heapPointer);
	// How many blocks are registered now (singletons included).
	uint64_t ZelHeap_getRegisteredCount(void);
	// Where a live block was registered ("type/ZelText:123 ZelText_make text"), or
	// NULL; the caller frees the text.
	char *ZelHeap_describe(const void *heapPointer);
	// The deallocator a live block was registered with, or NULL when the pointer
	// is not registered (or is a singleton).
	ZEL_POINTER_ONLY ZelDeallocateType ZelHeap_getDeallocator(const void *heapPointer);

#ifdef __cplusplus
}
#endif

#ifndef ZEL_SOURCE_PATH
#define ZEL_SOURCE_PATH __FILE__
#endif

#define ZelRegister(heapPointer, deallocate)                                                                           \
	ZelRegisterF((heapPointer), (ZelDeallocateType)(deallocate), ZEL_SOURCE_PATH, __LINE__, __func__, #heapPointer)
#define ZelRegisterSingleton(heapPointer)                                                                              \
	ZelRegisterSingletonF((heapPointer), ZEL_SOURCE_PATH, __LINE__, __func__, #heapPointer)

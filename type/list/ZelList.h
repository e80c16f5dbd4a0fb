// Generic lists: the declarations of one list module per element type.
//
// A list of element type T has the handle ZelList_T and functions named after
// the operation and T (ZelListCreate_ZelText, ZelListGetValue_ZelText,
// ZelList_ZelText_getJson, ...). Every module is the same template
// (ZelListTemplate.h) instantiated in ZelListInstances.cpp; the per-type
// header ZelList_T.h declares it, e.g.
//
//     #include "ZelText.h"
//     #include "ZelList.h"
//     ZEL_LIST_DECLARE(ZelText)
//     ZEL_LIST_DECLARE_COMPARABLE(ZelText)
//
// Rules shared by every module:
// - Positions count from 1; NULL is a legal list that reads as empty.
// - A new list (Create, CreateWithCount, Copy, Subset, RemoveDuplicates, the
//   JSON and text makers) is registered with the heap and unowned (count 0).
// - A list of a counted element type holds one reference on every element it
//   stores; values given to a list are not consumed, values read from it are
//   borrowed.
// - Strings returned by _getString, _getSummary and _getInterprocessString
//   are malloc'ed and freed by the caller; JSON results belong to the caller.
//
// Use the DECLARE macros at namespace scope, outside any extern "C" block
// (they open their own; ZelListForeach_T takes a C++ callable).
//
// A type module that only needs to name a list type (e.g. a function of the
// text module that returns a list of texts) can use ZEL_LIST_HANDLE(ZelText)
// without depending on the list declarations.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#include <functional>
#endif

struct json_object;

#define ZEL_LIST_HANDLE(T) typedef const struct ZelList_##T##_struct *ZelList_##T;

// Every list module has these.
#define ZEL_LIST_DECLARE(T)                                                                                            \
	ZEL_LIST_HANDLE(T)                                                                                                 \
	extern "C"                                                                                                         \
	{                                                                                                                  \
		ZelList_##T ZelListCreate_##T(void);                                                                           \
		ZelList_##T ZelListCreateWithCount_##T(uint64_t count, T value);                                               \
		ZelList_##T ZelListCopy_##T(ZelList_##T list);                                                                 \
		void ZelList_##T##_retain(ZelList_##T list);                                                                   \
		void ZelList_##T##_release(ZelList_##T list);                                                                  \
		void ZelListDestroy_##T(void *list);                                                                           \
                                                                                                                       \
		uint64_t ZelListGetCount_##T(ZelList_##T list);                                                                \
		T *ZelListGetData_##T(ZelList_##T list);                                                                       \
		T ZelListGetValue_##T(ZelList_##T list, uint64_t index);                                                       \
		void ZelListSetValue_##T(ZelList_##T list, T value, uint64_t index, bool grow);                                \
		void ZelListAppendValue_##T(ZelList_##T list, T value);                                                        \
		void ZelListPrependValue_##T(ZelList_##T list, T value);                                                       \
		void ZelListInsertValue_##T(ZelList_##T list, T value, uint64_t index);                                        \
                                                                                                                       \
		void ZelListExchangeValues_##T(ZelList_##T list, uint64_t index1, uint64_t index2);                            \
		void ZelListShuffle_##T(ZelList_##T list, double amount);                                                      \
		void ZelListReverse_##T(ZelList_##T list);                                                                     \
		ZelList_##T ZelListSubset_##T(ZelList_##T list, int64_t start, int64_t count);                                 \
		void ZelListRemoveFirstValue_##T(ZelList_##T list);                                                            \
		void ZelListRemoveLastValue_##T(ZelList_##T list);                                                             \
		void ZelListRemoveAll_##T(ZelList_##T list);                                                                   \
		void ZelListRemoveValue_##T(ZelList_##T list, uint64_t index);                                                 \
                                                                                                                       \
		ZelList_##T ZelList_##T##_makeFromJson(struct json_object *json);                                              \
		struct json_object *ZelList_##T##_getJson(ZelList_##T list);                                                   \
		ZelList_##T ZelList_##T##_makeFromString(const char *text);                                                    \
		char *ZelList_##T##_getString(ZelList_##T list);                                                               \
		char *ZelList_##T##_getSummary(ZelList_##T list);                                                              \
	}                                                                                                                  \
	/* Calls the block with each element in order (borrowed) until it returns false. The block must                    \
	   not change the list. */                                                                                         \
	void ZelListForeach_##T(ZelList_##T list, const std::function<bool(T)> &block);

// Lists whose element type has _areEqual and _isLessThan.
#define ZEL_LIST_DECLARE_COMPARABLE(T)                                                                                 \
	extern "C"                                                                                                         \
	{                                                                                                                  \
		void ZelListSort_##T(ZelList_##T list);                                                                        \
		ZelList_##T ZelListRemoveDuplicates_##T(ZelList_##T list);                                                     \
		bool ZelList_##T##_areEqual(ZelList_##T a, ZelList_##T b);                                                     \
		bool ZelList_##T##_isLessThan(ZelList_##T a, ZelList_##T b);                                                   \
	}

// Lists whose element type has _getInterprocessJson.
#define ZEL_LIST_DECLARE_INTERPROCESS(T)                                                                               \
	extern "C"                                                                                                         \
	{                                                                                                                  \
		struct json_object *ZelList_##T##_getInterprocessJson(ZelList_##T list);                                       \
		char *ZelList_##T##_getInterprocessString(ZelList_##T list);                                                   \
	}

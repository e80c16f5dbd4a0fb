// Helpers shared by the list tests: lists from and to vectors, texts that
// report when they are freed, and an owner that releases a list at scope end.
#pragma once

#include "ZelHeap.h"
#include "ZelList_ZelInteger.h"
#include "ZelList_ZelText.h"
#include "ZelTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace list_test
{

inline int refs(const void *p)
{
	return ZelHeap_getRetainCount(p);
}

// Takes a reference on a list for the scope (lists are made unowned).
template <typename Handle, void (*Retain)(Handle), void (*Release)(Handle)> class Held
{
  public:
	explicit Held(Handle list) : list(list) { Retain(list); }
	~Held() { Release(list); }
	Held(const Held &) = delete;
	Held &operator=(const Held &) = delete;
	operator Handle() const { return list; }
	Handle get() const { return list; }

  private:
	Handle list;
};

using HeldIntegers = Held<ZelList_ZelInteger, ZelList_ZelInteger_retain, ZelList_ZelInteger_release>;
using HeldTexts = Held<ZelList_ZelText, ZelList_ZelText_retain, ZelList_ZelText_release>;

inline ZelList_ZelInteger integers(std::initializer_list<int64_t> values)
{
	ZelList_ZelInteger list = ZelListCreate_ZelInteger();
	for (int64_t v : values)
		ZelListAppendValue_ZelInteger(list, v);
	return list;
}

inline std::vector<int64_t> values(ZelList_ZelInteger list)
{
	std::vector<int64_t> out;
	for (uint64_t i = 1; i <= ZelListGetCount_ZelInteger(list); ++i)
		out.push_back(ZelListGetValue_ZelInteger(list, i));
	return out;
}

// The texts of a list, "(null)" for a NULL text.
inline std::vector<std::string> strings(ZelList_ZelText list)
{
	std::vector<std::string> out;
	for (uint64_t i = 1; i <= ZelListGetCount_ZelText(list); ++i)
	{
		ZelText t = ZelListGetValue_ZelText(list, i);
		out.push_back(t ? t : "(null)");
	}
	return out;
}

// A text whose freeing is recorded (by its content) in `freed`.
inline std::vector<std::string> freed;
inline void recordFree(void *p)
{
	freed.push_back(static_cast<const char *>(p));
	free(p);
}
inline ZelText trackedText(const char *s)
{
	char *t = strdup(s);
	ZelRegisterF(t, recordFree, "tests/list", 0, "trackedText", "t");
	return t;
}

// A text held by the test itself (one reference) until the scope ends.
class OwnText
{
  public:
	explicit OwnText(const char *s) : text(ZelText_make(s)) { ZelRetain(text); }
	~OwnText() { ZelRelease(text); }
	OwnText(const OwnText &) = delete;
	OwnText &operator=(const OwnText &) = delete;
	operator ZelText() const { return text; }
	// References held by others than this owner.
	int others() const { return refs(text) - 1; }

  private:
	ZelText text;
};

using zel_test::takeMalloc;

} // namespace list_test

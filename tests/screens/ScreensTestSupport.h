// Helpers shared by the screen and input tests.
#pragma once

#include "ZelHeap.h"
#include "ZelTestSupport.h"

#include <json-c/json.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace screens_test
{
using zel_test::LogCapture;
using zel_test::takeMalloc;

// How long a test waits for what must happen; only a hang reaches it.
constexpr std::chrono::milliseconds kHang{zel_test::kHangMs};

// The plain JSON text of a value, which is dropped.
inline std::string jsonText(json_object *js)
{
	std::string text = json_object_to_json_string_ext(js, 0);
	json_object_put(js);
	return text;
}

// Holds a reference on a heap value for the scope (so that values made
// unowned by the code under test are freed when the test ends).
class Held
{
  public:
	explicit Held(const void *value) : value(value) { ZelRetain(value); }
	~Held() { ZelRelease(value); }
	Held(const Held &) = delete;
	Held &operator=(const Held &) = delete;

  private:
	const void *value;
};
// What callbacks on other threads recorded, with waiting for it.
template <typename T> class Recorded
{
  public:
	void add(T value)
	{
		std::lock_guard<std::mutex> lock(mutex);
		values.push_back(std::move(value));
		changed.notify_all();
	}
	// Waits until there are `count` values; false when the limit passed first.
	bool waitFor(size_t count, std::chrono::milliseconds limit)
	{
		std::unique_lock<std::mutex> lock(mutex);
		return changed.wait_for(lock, limit, [&] { return values.size() >= count; });
	}
	size_t size()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return values.size();
	}
	T at(size_t i)
	{
		std::lock_guard<std::mutex> lock(mutex);
		return values.at(i);
	}
	std::vector<T> all()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return values;
	}
	void clear()
	{
		std::lock_guard<std::mutex> lock(mutex);
		values.clear();
	}

  private:
	std::mutex mutex;
	std::condition_variable changed;
	std::vector<T> values;
};
} // namespace screens_test

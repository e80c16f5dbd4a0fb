// Helpers shared by the screen and input tests.
#pragma once

#include "ZelHeap.h"
#include "ZelTestSupport.h"

#include <json-c/json.h>

#include <string>

namespace screens_test
{
using zel_test::LogCapture;
using zel_test::takeMalloc;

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
} // namespace screens_test

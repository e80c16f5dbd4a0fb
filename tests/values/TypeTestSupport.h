// Helpers shared by the value type tests.
#pragma once

#include "ZelHeap.h"
#include "ZelTestSupport.h"
#include "ZelText.h"

#include <string>

namespace type_test
{
using zel_test::LogCapture;
using zel_test::takeMalloc;

// Takes a reference on a text for the scope, so that texts made by the code
// under test are freed when the test is done.
class Text
{
  public:
	explicit Text(ZelText text) : text(text) { ZelRetain(text); }
	~Text() { ZelRelease(text); }
	Text(const Text &) = delete;
	Text &operator=(const Text &) = delete;
	operator ZelText() const { return text; }
	ZelText get() const { return text; }
	std::string str() const { return text ? text : "<NULL>"; }

  private:
	ZelText text;
};
} // namespace type_test

// Text helpers for the tests of the value types (needs ZelTypes).
#pragma once

#include "ZelTestSupport.h"

#include "ZelText.h"

#include <string>

namespace zel_test
{
// Takes over a text made by the code under test and gives back its content,
// "(null)" for NULL.
inline std::string takeText(ZelText text)
{
	std::string s = text ? text : "(null)";
	ZelText_discard(text, nullptr);
	return s;
}
} // namespace zel_test

// The time limit of the tests' waits for what must happen: a program's
// start, a line it prints, a frame, a connection, an answer. It is not a
// measure of speed: a wait that succeeds ends as soon as what it waits for
// happens, so only a hang ever reaches the limit, and a loaded machine (two
// cores shared with other work, a sanitizer's slowdown) only makes a test
// slower. A bound that measures something is derived from what the test
// measured in the same run instead. A wait for what must not happen is
// waited out every time, and stays short.
#pragma once

namespace zel_test
{
constexpr long kHangMs = 60000;
} // namespace zel_test

// How a test program ends: ctest counts a program as skipped, not passed,
// when it exits with kSkippedExitCode (every test program has that as its
// SKIP_RETURN_CODE, cmake/Zel.cmake). A program whose tests passed but some
// of them could not run here (GTEST_SKIP: no root, no network namespaces)
// exits with it; a failure wins over a skip. A program with a main of its
// own returns runAllTests() where it would return RUN_ALL_TESTS().
#pragma once

#include <gtest/gtest.h>

namespace zel_test
{
constexpr int kSkippedExitCode = 77;

inline int runAllTests()
{
	int result = RUN_ALL_TESTS();
	if (result == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0)
		return kSkippedExitCode;
	return result;
}
} // namespace zel_test

// EGL keeps state for each thread that calls it, and at exit its library
// frees every thread's state at once. A thread that used GL and ends after
// that (a pool worker whose idle time runs out while a slow exit goes on)
// must not have its state freed a second time: the program exits cleanly.
#include "GlChildProgram.h"

#include <gtest/gtest.h>

#include <string>

TEST(GlThreadEnd, AThreadEndingAfterEglsTeardownLeavesTheExitClean)
{
	for (int run = 1; run <= 5; ++run)
	{
		SCOPED_TRACE("run " + std::to_string(run));
		zeltest::ProgramRun child = zeltest::runProgram(ZEL_LATE_THREAD_END);
		ASSERT_TRUE(child.started) << ZEL_LATE_THREAD_END << " did not run";
		const std::string &output = child.output;
		const int status = child.status;
		if (output.find("no GL") != std::string::npos)
			GTEST_SKIP() << "no OpenGL context on this machine";
		EXPECT_NE(output.find("exiting"), std::string::npos) << output;
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
		EXPECT_EQ(output.find("double free"), std::string::npos) << output;
		EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
	}
}

// At exit, once the libraries' teardown has begun, GL work is skipped: a
// surface's copy between its texture and its memory does not run then, and
// must say so, not report a copy that never happened as done (a reader
// would take stale pixels for the rendered ones).
#include "GlChildProgram.h"

#include <gtest/gtest.h>

#include <string>

TEST(SurfaceAtExit, ACopySkippedAtExitIsReportedNotDone)
{
	zeltest::ProgramRun child = zeltest::runProgram(ZEL_SURFACE_AT_EXIT);
	ASSERT_TRUE(child.started) << ZEL_SURFACE_AT_EXIT << " did not run";
	const std::string &output = child.output;
	const int status = child.status;
	if (output.find("no GL") != std::string::npos)
		GTEST_SKIP() << "no OpenGL context on this machine";
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
	// While the program runs, both copies are done; at exit neither is.
	EXPECT_NE(output.find("running: memory copied: yes, texture copied: yes\n"), std::string::npos) << output;
	EXPECT_NE(output.find("at exit: memory copied: no, texture copied: no\n"), std::string::npos) << output;
}

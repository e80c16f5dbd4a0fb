// At exit, once the libraries' teardown has begun, GL work is skipped: a
// surface's copy between its texture and its memory does not run then, and
// must say so, not report a copy that never happened as done (a reader
// would take stale pixels for the rendered ones).
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char **environ;

TEST(SurfaceAtExit, ACopySkippedAtExitIsReportedNotDone)
{
	int out[2];
	ASSERT_EQ(pipe(out), 0);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	posix_spawn_file_actions_adddup2(&actions, out[1], 2);
	char program[] = ZEL_SURFACE_AT_EXIT;
	char *argv[] = {program, nullptr};
	pid_t pid = -1;
	ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
	posix_spawn_file_actions_destroy(&actions);
	close(out[1]);
	std::string output;
	char buffer[4096];
	for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
		output.append(buffer, (size_t)got);
	close(out[0]);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	if (output.find("no GL") != std::string::npos)
		GTEST_SKIP() << "no OpenGL context on this machine";
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
	// While the program runs, both copies are done; at exit neither is.
	EXPECT_NE(output.find("running: memory copied: yes, texture copied: yes\n"), std::string::npos) << output;
	EXPECT_NE(output.find("at exit: memory copied: no, texture copied: no\n"), std::string::npos) << output;
}

// EGL keeps state for each thread that calls it, and at exit its library
// frees every thread's state at once. A thread that used GL and ends after
// that (a pool worker whose idle time runs out while a slow exit goes on)
// must not have its state freed a second time: the program exits cleanly.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char **environ;

TEST(GlThreadEnd, AThreadEndingAfterEglsTeardownLeavesTheExitClean)
{
	for (int run = 1; run <= 5; ++run)
	{
		SCOPED_TRACE("run " + std::to_string(run));
		int out[2];
		ASSERT_EQ(pipe(out), 0);
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, out[1], 1);
		posix_spawn_file_actions_adddup2(&actions, out[1], 2);
		char program[] = ZEL_LATE_THREAD_END;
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
		EXPECT_NE(output.find("exiting"), std::string::npos) << output;
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
		EXPECT_EQ(output.find("double free"), std::string::npos) << output;
		EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
	}
}

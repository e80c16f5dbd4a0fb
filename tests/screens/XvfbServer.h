// A private X server for one test program: Xvfb with one 1920x1080 screen on
// a display number it picks itself (-displayfd), so that tests that change
// the server's monitors disturb no one and find the same screen everywhere.
// DISPLAY points at it while it runs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char **environ;

namespace screens_test
{
class XvfbServer
{
  public:
	// Waits up to 20 s for the server to report its display; `display()` is
	// empty when it could not start.
	XvfbServer()
	{
		int fds[2];
		if (pipe2(fds, O_CLOEXEC) != 0)
			return;
		int writeEnd = fcntl(fds[1], F_DUPFD, 3); // a copy without close-on-exec for the server
		std::string fd = std::to_string(writeEnd);
		const char *argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
		                      "-noreset", nullptr};
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
		if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ) != 0)
			pid = -1;
		posix_spawn_file_actions_destroy(&actions);
		close(writeEnd);
		close(fds[1]);
		std::string number;
		pollfd readable = {fds[0], POLLIN, 0};
		char c;
		while (pid > 0 && poll(&readable, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
			number += c;
		close(fds[0]);
		if (!number.empty())
		{
			name = ":" + number;
			setenv("DISPLAY", name.c_str(), 1);
		}
	}
	~XvfbServer()
	{
		if (pid > 0)
		{
			kill(pid, SIGTERM);
			waitpid(pid, nullptr, 0);
		}
	}
	XvfbServer(const XvfbServer &) = delete;
	XvfbServer &operator=(const XvfbServer &) = delete;

	const std::string &display() const { return name; }

  private:
	pid_t pid = -1;
	std::string name;
};
} // namespace screens_test

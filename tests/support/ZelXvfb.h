// An X server of a test's own: Xvfb with one screen, on a display number it
// picks itself (-displayfd), so that tests running side by side never share a
// server. DISPLAY names it for this process and its children while it runs.
// Plain processes only: the callers open their own Xlib connections and start
// a window manager on it (with spawnQuietly) where they need one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestLimits.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace zel_test
{
// The arguments as exec's argument vector (pointing into `arguments`).
inline std::vector<char *> argvOf(const std::vector<std::string> &arguments)
{
	std::vector<char *> argv;
	for (const std::string &a : arguments)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	return argv;
}

// Starts a program (looked up on PATH, no shell) with standard input and
// output on /dev/null, and its standard error too unless `showErrors`;
// `keepFd` stays open in it. Its process id, or -1 when it could not start.
inline pid_t spawnQuietly(const std::vector<std::string> &arguments, int keepFd = -1, bool showErrors = false)
{
	std::vector<char *> argv = argvOf(arguments);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	if (!showErrors)
		posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	if (keepFd >= 0)
		posix_spawn_file_actions_adddup2(&actions, keepFd, keepFd); // clears close-on-exec in the child
	pid_t pid = -1;
	if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
		pid = -1;
	posix_spawn_file_actions_destroy(&actions);
	return pid;
}

class XvfbServer
{
  public:
	struct Options
	{
		std::string screen = "1920x1080x24"; // WIDTHxHEIGHTxDEPTH
		std::vector<std::string> extraArguments;
		bool showErrors = false; // the server's standard error into the test's, else /dev/null
	};

	// Waits for the server to report its display (up to kHangMs);
	// `display()` is empty when it could not start.
	XvfbServer() : XvfbServer(Options{}) {}
	explicit XvfbServer(const Options &options)
	{
		int fds[2];
		if (pipe2(fds, O_CLOEXEC) != 0)
			return;
		std::vector<std::string> arguments = {
		    "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", options.screen, "-nolisten", "tcp"};
		arguments.insert(arguments.end(), options.extraArguments.begin(), options.extraArguments.end());
		pid = spawnQuietly(arguments, fds[1], options.showErrors);
		close(fds[1]);
		std::string number;
		pollfd readable = {fds[0], POLLIN, 0};
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
		char c = 0;
		while (pid > 0)
		{
			auto left = deadline - std::chrono::steady_clock::now();
			int ms = (int)std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
			if (ms <= 0 || poll(&readable, 1, ms) != 1 || read(fds[0], &c, 1) != 1 || c == '\n')
				break;
			number += c;
		}
		close(fds[0]);
		if (c == '\n' && !number.empty())
		{
			name = ":" + number;
			setenv("DISPLAY", name.c_str(), 1);
		}
	}
	~XvfbServer()
	{
		if (pid > 0)
		{
			kill(pid, SIGCONT);
			kill(pid, SIGTERM);
			waitpid(pid, nullptr, 0);
		}
	}
	XvfbServer(const XvfbServer &) = delete;
	XvfbServer &operator=(const XvfbServer &) = delete;

	// ":N", or empty when the server did not start.
	const std::string &display() const { return name; }
	// The server's process (-1 when it did not start or was killed), for a
	// test that stops and continues it (SIGSTOP, SIGCONT): a server left
	// stopped is continued before it is ended.
	pid_t processId() const { return pid; }

	// Ends the server at once (SIGKILL), as a crash or the end of a desktop
	// session would; display() keeps its name.
	void killNow()
	{
		if (pid > 0)
		{
			::kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
			pid = -1;
		}
	}

  private:
	pid_t pid = -1;
	std::string name;
};
} // namespace zel_test

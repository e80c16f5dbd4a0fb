// Runs a program as a child process for black-box tests: arguments,
// environment changes, standard output and error captured in files.
#pragma once

#include "TestLimits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace zeltest
{

inline std::string readFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

inline void writeFile(const std::string &path, const std::string &text)
{
	std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder that only this user can enter; removed at the end.
class TemporaryFolder
{
  public:
	TemporaryFolder()
	{
		char pattern[] = "/tmp/zeltest.XXXXXX";
		path = mkdtemp(pattern);
	}
	~TemporaryFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
	std::string path;
};

// How long a wait for what must happen takes at most, in seconds.
constexpr double kHangSeconds = zel_test::kHangMs / 1000.0;

// Waits until `condition` holds or `seconds` passed; returns the condition.
inline bool waitUntil(const std::function<bool()> &condition, double seconds = kHangSeconds)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	while (!condition())
	{
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return true;
}

class Child
{
  public:
	// How the child gets SIGINT: at its default, as a terminal's foreground job
	// does (whatever this process inherited), or ignored, as a job that a shell
	// starts in the background does. SIGTERM and SIGPIPE are at their
	// defaults, whatever the test's harness left (a harness that ignores
	// SIGPIPE must not do the program's ignoring for it), and none is blocked.
	enum class Interrupt
	{
		asDefault,
		ignored,
	};

	// `environment`: variables to set (value) or remove (nullopt).
	// `standardError`, when given, is the child's standard error in place of
	// the file (err() reads nothing then).
	Child(const std::vector<std::string> &arguments,
	      const std::vector<std::pair<std::string, std::optional<std::string>>> &environment,
	      const std::string &outputFolder, Interrupt interrupt = Interrupt::asDefault, int standardError = -1)
	    : outPath(outputFolder + "/stdout"), errPath(outputFolder + "/stderr")
	{
		std::vector<std::string> variables;
		for (char **e = environ; *e; ++e)
		{
			std::string variable = *e;
			std::string name = variable.substr(0, variable.find('='));
			bool replaced = false;
			for (auto &change : environment)
				replaced = replaced || change.first == name;
			if (!replaced)
				variables.push_back(variable);
		}
		for (auto &change : environment)
			if (change.second)
				variables.push_back(change.first + "=" + *change.second);

		std::vector<char *> argv, envp;
		for (auto &a : arguments)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		for (auto &v : variables)
			envp.push_back(const_cast<char *>(v.c_str()));
		envp.push_back(nullptr);

		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (standardError >= 0)
			posix_spawn_file_actions_adddup2(&actions, standardError, 2);
		else
			posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		// A disposition set to the default is the spawn's to give; an ignored
		// one is inherited from this process, which ignores SIGINT meanwhile.
		posix_spawnattr_t attributes;
		posix_spawnattr_init(&attributes);
		sigset_t none, defaults;
		sigemptyset(&none);
		sigemptyset(&defaults);
		sigaddset(&defaults, SIGTERM);
		sigaddset(&defaults, SIGPIPE);
		if (interrupt == Interrupt::asDefault)
			sigaddset(&defaults, SIGINT);
		posix_spawnattr_setsigmask(&attributes, &none);
		posix_spawnattr_setsigdefault(&attributes, &defaults);
		posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
		struct sigaction ignore = {}, before = {};
		ignore.sa_handler = SIG_IGN;
		if (interrupt == Interrupt::ignored)
			sigaction(SIGINT, &ignore, &before);
		int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
		if (interrupt == Interrupt::ignored)
			sigaction(SIGINT, &before, nullptr);
		posix_spawnattr_destroy(&attributes);
		posix_spawn_file_actions_destroy(&actions);
		if (error != 0)
		{
			ADD_FAILURE() << "couldn't start " << arguments[0] << ": " << strerror(error);
			pid = -1;
		}
	}

	~Child()
	{
		if (pid > 0 && !exited)
		{
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
	}

	// Waits for the child to end; false when it still runs after `seconds`.
	bool waitForExit(double seconds = kHangSeconds)
	{
		if (pid <= 0)
			return false;
		return exited || waitUntil(
		                     [&]
		                     {
			                     int status;
			                     if (waitpid(pid, &status, WNOHANG) == pid)
			                     {
				                     exited = true;
				                     this->status = status;
			                     }
			                     return exited;
		                     },
		                     seconds);
	}

	bool isRunning()
	{
		if (exited || pid <= 0)
			return false;
		int status;
		if (waitpid(pid, &status, WNOHANG) == pid)
		{
			exited = true;
			this->status = status;
		}
		return !exited;
	}

	// The exit status, or -1 when the child did not exit normally.
	int exitCode() const { return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
	// How the child ended, for a failure's message.
	std::string howItEnded() const
	{
		if (!exited)
			return "still running";
		if (WIFSIGNALED(status))
			return std::string("ended by signal ") + strsignal(WTERMSIG(status)) +
			       (WCOREDUMP(status) ? " (core dumped)" : "");
		return "exit status " + std::to_string(WEXITSTATUS(status));
	}

	void signal(int signalNumber)
	{
		if (pid > 0 && !exited)
			kill(pid, signalNumber);
	}

	std::string out() const { return readFile(outPath); }
	std::string err() const { return readFile(errPath); }

	pid_t pid = -1;

  private:
	std::string outPath, errPath;
	bool exited = false;
	int status = 0;
};

// Runs a program to its end and gives its exit code.
inline int runToEnd(const std::vector<std::string> &arguments,
                    const std::vector<std::pair<std::string, std::optional<std::string>>> &environment,
                    const std::string &outputFolder, std::string *out = nullptr, std::string *err = nullptr)
{
	Child child(arguments, environment, outputFolder);
	EXPECT_TRUE(child.waitForExit()) << arguments[0] << " did not end";
	if (out)
		*out = child.out();
	if (err)
		*err = child.err();
	return child.exitCode();
}

} // namespace zeltest

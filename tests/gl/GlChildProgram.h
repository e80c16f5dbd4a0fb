// Runs one of the GL tests' helper programs to its end, its standard output
// and error read together: for what a program does at its own exit, which a
// test cannot watch from inside.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char **environ;

namespace zeltest
{

struct ProgramRun
{
	bool started = false;
	int status = 0;     // as waitpid gives it
	std::string output; // standard output and error, interleaved
};

inline ProgramRun runProgram(const char *path)
{
	ProgramRun run;
	int out[2];
	if (pipe(out) != 0)
		return run;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	posix_spawn_file_actions_adddup2(&actions, out[1], 2);
	std::string program = path;
	char *argv[] = {program.data(), nullptr};
	pid_t pid = -1;
	run.started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0;
	posix_spawn_file_actions_destroy(&actions);
	close(out[1]);
	char buffer[4096];
	for (ssize_t got; run.started && (got = read(out[0], buffer, sizeof buffer)) > 0;)
		run.output.append(buffer, static_cast<size_t>(got));
	close(out[0]);
	if (run.started && waitpid(pid, &run.status, 0) != pid)
		run.started = false;
	return run;
}

} // namespace zeltest

// A process as /proc/PID/stat tells it: its state and the CPU time it has
// used. Read by one function and parsed by another, so that a test can parse
// a made-up text (a zombie's, a cut-off one).
//
// A process that has ended but is not yet reaped (a zombie, state Z) still
// has a stat file, with the CPU time it had when it ended: a reading of it
// says the process ran and then stood still. running() tells it apart.
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace nditest
{

struct ProcessStat
{
	char state = 0;        // R, S, D, T, Z, ... as the kernel names them
	double cpuSeconds = 0; // user and system, all its threads

	// Whether it has not ended: neither a zombie nor dead.
	bool running() const { return state != 'Z' && state != 'X' && state != 'x'; }
};

// The state and CPU time in the text of a /proc/PID/stat; nothing when the
// text is not one.
inline std::optional<ProcessStat> parseProcessStat(const std::string &text, long ticksPerSecond = sysconf(_SC_CLK_TCK))
{
	// The fields after the command name, which may hold spaces and
	// parentheses: state is the 3rd field, utime the 14th and stime the 15th.
	size_t close = text.rfind(')');
	if (close == std::string::npos || ticksPerSecond <= 0)
		return std::nullopt;
	char state = 0;
	unsigned long utime = 0, stime = 0;
	if (sscanf(text.c_str() + close + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &state, &utime,
	           &stime) != 3)
		return std::nullopt;
	return ProcessStat{state, static_cast<double>(utime + stime) / static_cast<double>(ticksPerSecond)};
}

// What /proc says of a process now; nothing when it can't be read (the
// process has been reaped, or /proc is not ours to read).
inline std::optional<ProcessStat> readProcessStat(pid_t pid)
{
	if (pid <= 0)
		return std::nullopt;
	FILE *f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
	if (!f)
		return std::nullopt;
	char text[1024] = {};
	size_t n = fread(text, 1, sizeof text - 1, f);
	fclose(f);
	return parseProcessStat(std::string(text, n));
}

} // namespace nditest

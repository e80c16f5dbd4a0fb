// What the tests that make hosts of network namespaces share: the `ip`
// program, the kernel's network settings of the calling thread's namespace,
// and what happens where they can't run.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

// Ends the test where its hosts can't be made here (no root, no namespaces,
// no TUN device): skipped, saying why; but where CI runs (the environment
// sets CI; it runs as root) these tests must run, and the same is a failure.
#define NETNS_CANT_RUN(why)                                                                                            \
	do                                                                                                                 \
	{                                                                                                                  \
		if (netnstest::mustRun())                                                                                      \
			FAIL() << "CI runs the tests across hosts, but they can't run here: " << (why);                            \
		GTEST_SKIP() << (why);                                                                                         \
	} while (0)

namespace netnstest
{

// Where CI runs: a test across hosts that can't run fails instead of skipping.
inline bool mustRun()
{
	const char *ci = getenv("CI");
	return ci && *ci;
}

// The `ip` program (iproute2), or "" without one.
inline std::string ipProgram()
{
	for (const char *path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
		if (access(path, X_OK) == 0)
			return path;
	return "";
}

// Sets net.<setting> (as "ipv4/ip_forward") in the network namespace of the
// calling thread; true when it was written.
inline bool setNetSetting(const std::string &setting, const std::string &value)
{
	std::ofstream file("/proc/sys/net/" + setting);
	return static_cast<bool>(file << value << std::flush);
}

} // namespace netnstest

// What a test asks of its own process: its threads, and a condition waited
// for.
#pragma once

#include "TestLimits.h"

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace zel_test
{
// How many threads of this process (or of the process `pid`) are named
// `name` (as the kernel keeps it), or with a name that starts with it when
// `prefix`.
inline size_t threadsNamed(const std::string &name, bool prefix = false, pid_t pid = 0)
{
	size_t count = 0;
	const std::string folder = "/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/task/";
	if (DIR *tasks = opendir(folder.c_str()))
	{
		while (dirent *entry = readdir(tasks))
		{
			std::ifstream comm(folder + entry->d_name + "/comm");
			std::string line;
			if (entry->d_name[0] != '.' && std::getline(comm, line) &&
			    (prefix ? line.compare(0, name.size(), name) == 0 : line == name))
				++count;
		}
		closedir(tasks);
	}
	return count;
}

// Asks `done` until it holds, within the hang limit.
template <typename Done> bool eventually(Done done)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
	while (!done())
	{
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}
} // namespace zel_test

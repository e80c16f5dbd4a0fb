// The files in /dev/shm a process holds: those it maps and those it has open.
// A file there outlives every process unless someone removes it, so a test
// that kills a program of ours checks that the program held none: whatever
// it held would have stayed behind.
#pragma once

#include <dirent.h>
#include <limits.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

namespace zel_test
{
// Paths under /dev/shm that process `pid` maps or has open ("(deleted)"
// marks a file already removed, which goes with its last user: those are left
// out).
inline std::set<std::string> sharedMemoryFilesOf(pid_t pid)
{
	const std::string prefix = "/dev/shm/", proc = "/proc/" + std::to_string(pid);
	std::set<std::string> files;
	auto note = [&](const std::string &path)
	{
		if (path.compare(0, prefix.size(), prefix) == 0 && path.find(" (deleted)") == std::string::npos)
			files.insert(path);
	};
	std::ifstream maps(proc + "/maps");
	for (std::string line; std::getline(maps, line);)
	{
		size_t slash = line.find('/');
		if (slash != std::string::npos)
			note(line.substr(slash));
	}
	if (DIR *fds = opendir((proc + "/fd").c_str()))
	{
		while (dirent *entry = readdir(fds))
		{
			char target[PATH_MAX];
			ssize_t length = readlink((proc + "/fd/" + entry->d_name).c_str(), target, sizeof target - 1);
			if (length > 0)
				note(std::string(target, (size_t)length));
		}
		closedir(fds);
	}
	return files;
}

// Those of `files` still in the file system.
inline std::set<std::string> stillThere(const std::set<std::string> &files)
{
	std::set<std::string> left;
	for (const std::string &path : files)
		if (access(path.c_str(), F_OK) == 0)
			left.insert(path);
	return left;
}

inline std::string joined(const std::set<std::string> &files)
{
	std::string text;
	for (const std::string &path : files)
		text += (text.empty() ? "" : ", ") + path;
	return text.empty() ? "none" : text;
}
} // namespace zel_test

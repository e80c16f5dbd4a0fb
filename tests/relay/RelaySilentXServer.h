// An X server that takes connections and never answers, as one still
// starting or stopped (SIGSTOP) does, for the relay's tests of such a server.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace relaytest
{

// An X server that takes connections and never answers, as one still
// starting does: its display number is held (the lock file X servers take)
// and it listens where clients look first (the abstract socket).
class SilentXServer
{
  public:
	SilentXServer()
	{
		for (int attempt = 0; attempt < 200 && listener < 0; ++attempt)
		{
			int number = 600 + (getpid() + attempt) % 400;
			std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
			int lockFd = open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0444);
			if (lockFd < 0)
				continue;
			std::string pid = std::to_string(getpid()) + "\n";
			pid.insert(0, 11 - std::min<size_t>(pid.size(), 11), ' ');
			bool written = write(lockFd, pid.data(), pid.size()) == ssize_t(pid.size());
			close(lockFd);
			int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
			sockaddr_un address = {};
			address.sun_family = AF_UNIX;
			std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
			memcpy(address.sun_path + 1, path.data(), path.size()); // abstract: a leading NUL
			socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
			if (written && fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
			    listen(fd, 16) == 0)
			{
				listener = fd;
				lockPath = lock;
				display = ":" + std::to_string(number);
				break;
			}
			if (fd >= 0)
				close(fd);
			unlink(lock.c_str());
		}
	}
	~SilentXServer()
	{
		for (int fd : clients)
			close(fd);
		if (listener >= 0)
			close(listener);
		if (!lockPath.empty())
			unlink(lockPath.c_str());
	}
	SilentXServer(const SilentXServer &) = delete;
	SilentXServer &operator=(const SilentXServer &) = delete;

	bool ready() const { return listener >= 0; }
	// Waits for a client's connection and keeps it open, unanswered.
	bool waitForClient(long timeoutMs)
	{
		pollfd p = {listener, POLLIN, 0};
		if (poll(&p, 1, int(timeoutMs)) != 1)
			return false;
		int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
		if (fd >= 0)
			clients.push_back(fd);
		return fd >= 0;
	}

	std::string display;

  private:
	int listener = -1;
	std::string lockPath;
	std::vector<int> clients;
};

} // namespace relaytest

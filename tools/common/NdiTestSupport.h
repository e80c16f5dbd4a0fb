// Helpers shared by the NDI tests, the end-to-end tests and the relay
// benchmark: a registry address of the test's own, child processes with a
// readable standard output, raw loopback sockets.
#pragma once

#include "ProcessStat.h"
#include "TestLimits.h"
#include "ZelNdiLib.h"
#include "ZelNdiNet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <atomic>
#include <cstddef>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace nditest
{

using Clock = std::chrono::steady_clock;
using zel_test::kHangMs;

inline long msSince(Clock::time_point start)
{
	return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Whether nobody listens on (or holds) this loopback port now.
inline bool loopbackPortIsFree(int port)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	int on = 1;
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
	sockaddr_in at = {};
	at.sin_family = AF_INET;
	at.sin_port = htons(static_cast<uint16_t>(port));
	at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bool unused = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
	if (fd >= 0)
		close(fd);
	return unused;
}

// A loopback port in [first, first + count) that nobody listens on now. It
// follows the process id (and `salt`, for a second port of one process) and
// passes over ports taken: a process of another run, whose id gives the same
// port, may listen there.
inline uint16_t freePort(int first, int count, int salt = 0)
{
	int port = first;
	for (int attempt = 0; attempt < 100; ++attempt)
	{
		port = first + (getpid() + salt * 104729 + attempt * 7919) % count;
		if (loopbackPortIsFree(port))
			break;
	}
	return static_cast<uint16_t>(port);
}

// A loopback port held for a server still to be started on it (a registry of
// a run of its own): while the claim lives, no other claim takes the port,
// and it was taken only if nobody listened there. The hold is a local socket
// in the abstract namespace named after the port, which the kernel lets go
// however its holder ends. Let it go once the server listens: from then on
// the listening socket keeps others away.
class PortClaim
{
  public:
	// The first port free and unclaimed in [first, first + count), tried in
	// an order that follows the process id and `salt`; held() is false when
	// none was found.
	PortClaim(int first, int count, int salt = 0)
	{
		for (int attempt = 0; attempt < 200 && lock < 0; ++attempt)
		{
			int port = first + (getpid() + salt * 104729 + attempt * 7919) % count;
			int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
			sockaddr_un name = {};
			name.sun_family = AF_UNIX;
			int length = snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "zel-ndi-port-%d", port);
			socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(length));
			if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&name), size) == 0 && loopbackPortIsFree(port))
			{
				lock = fd;
				number = static_cast<uint16_t>(port);
			}
			else if (fd >= 0)
				close(fd);
		}
	}
	~PortClaim()
	{
		if (lock >= 0)
			close(lock);
	}
	PortClaim(const PortClaim &) = delete;
	PortClaim &operator=(const PortClaim &) = delete;

	bool held() const { return lock >= 0; }
	uint16_t port() const { return number; }

  private:
	int lock = -1;
	uint16_t number = 0;
};

// Gives this test process (and every child it starts) a registry port of its
// own, so that tests running side by side never meet, and a fixed host identity.
// Ports 20000..29999 lie below the kernel's ephemeral range, where senders listen.
inline void useOwnRegistry()
{
	int port = freePort(20000, 10000);
	std::string address = "127.0.0.1:" + std::to_string(port);
	setenv("ZEL_NDI_REGISTRY", address.c_str(), 1);
	setenv("ZEL_NDI_HOST_ID", "ndi-test-host", 1);
	unsetenv("ZEL_TEST_NDI_FAIL");
	unsetenv("ZEL_NDI_BIND_ADDRESS");
}

// Sets an environment variable for as long as it lives.
class Setting
{
  public:
	Setting(const char *name, const char *value) : name(name)
	{
		if (const char *old = getenv(name))
			before = old;
		setenv(name, value, 1);
	}
	~Setting()
	{
		if (before)
			setenv(name, before->c_str(), 1);
		else
			unsetenv(name);
	}

  private:
	const char *name;
	std::optional<std::string> before;
};

inline uint16_t registryPort()
{
	const char *address = getenv("ZEL_NDI_REGISTRY");
	return static_cast<uint16_t>(atoi(strrchr(address, ':') + 1));
}

// Waits up to timeoutMs for condition; true when it held.
inline bool eventually(const std::function<bool()> &condition, long timeoutMs)
{
	auto start = Clock::now();
	for (;;)
	{
		if (condition())
			return true;
		if (msSince(start) > timeoutMs)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
}

// A child process whose standard output (and, if asked, its standard error:
// the log) is read line by line.
class Child
{
  public:
	enum Output
	{
		StandardOutput,
		OutputAndLog,
	};
	Child(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnvironment = {},
	      Output output = StandardOutput)
	{
		int pipeFds[2];
		if (pipe2(pipeFds, O_CLOEXEC) != 0)
			return;
		std::vector<std::string> environment;
		for (char **e = environ; *e; ++e)
		{
			std::string entry = *e;
			bool replaced = false;
			for (const std::string &extra : extraEnvironment)
				replaced |= entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
			if (!replaced)
				environment.push_back(entry);
		}
		for (const std::string &extra : extraEnvironment)
			environment.push_back(extra);
		std::vector<char *> args, envs;
		for (const std::string &a : argv)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		for (const std::string &e : environment)
			envs.push_back(const_cast<char *>(e.c_str()));
		envs.push_back(nullptr);
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
		if (output == OutputAndLog)
			posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
		// SIGPIPE at its default, whatever the test's harness left: a harness
		// that ignores it must not do the program's ignoring for it. The
		// signal mask is this thread's (a test may hold the stop signals
		// across the exec).
		posix_spawnattr_t attributes;
		posix_spawnattr_init(&attributes);
		sigset_t defaults;
		sigemptyset(&defaults);
		sigaddset(&defaults, SIGPIPE);
		posix_spawnattr_setsigdefault(&attributes, &defaults);
		posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
		if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envs.data()) != 0)
			pid = -1;
		posix_spawnattr_destroy(&attributes);
		posix_spawn_file_actions_destroy(&actions);
		close(pipeFds[1]);
		out = pipeFds[0];
	}
	~Child()
	{
		stop(SIGKILL);
		if (out >= 0)
			close(out);
	}
	Child(const Child &) = delete;
	Child &operator=(const Child &) = delete;

	bool started() const { return pid > 0; }
	pid_t id() const { return pid; }

	// Reads what comes within timeoutMs and counts the lines, read now or
	// before, that hold the fragment.
	size_t countLines(const std::string &fragment, long timeoutMs = 200)
	{
		std::string line;
		while (readLine(line, timeoutMs))
		{
		}
		size_t n = 0;
		for (const std::string &l : lines)
			n += l.find(fragment) != std::string::npos;
		return n;
	}

	// The next line of output, waiting up to timeoutMs; false at the end or
	// after the timeout.
	bool readLine(std::string &line, long timeoutMs)
	{
		auto start = Clock::now();
		for (;;)
		{
			size_t newline = buffer.find('\n');
			if (newline != std::string::npos)
			{
				line = buffer.substr(0, newline);
				buffer.erase(0, newline + 1);
				lines.push_back(line);
				return true;
			}
			long left = timeoutMs - msSince(start);
			if (left <= 0 || out < 0)
				return false;
			pollfd p = {out, POLLIN, 0};
			if (poll(&p, 1, static_cast<int>(left)) <= 0)
				continue;
			char chunk[4096];
			ssize_t n = read(out, chunk, sizeof chunk);
			if (n <= 0)
			{
				close(out);
				out = -1;
				continue;
			}
			buffer.append(chunk, static_cast<size_t>(n));
		}
	}

	// Reads lines until one contains every fragment; false after timeoutMs.
	bool waitForLine(const std::vector<std::string> &fragments, long timeoutMs, std::string *found = nullptr)
	{
		auto start = Clock::now();
		std::string line;
		while (readLine(line, timeoutMs - msSince(start)))
		{
			bool all = true;
			for (const std::string &f : fragments)
				all &= line.find(f) != std::string::npos;
			if (all)
			{
				if (found)
					*found = line;
				return true;
			}
		}
		return false;
	}

	// Sends a signal and reaps the child; returns its wait status (-1 when it
	// had to be killed: it didn't end).
	int stop(int signal)
	{
		if (pid <= 0)
			return status;
		kill(pid, signal);
		return wait(kHangMs);
	}

	// Whether the child has ended, reaped now or before, without waiting;
	// its wait status in `ended` then.
	bool hasEnded(int &ended)
	{
		int s;
		if (pid > 0 && waitpid(pid, &s, WNOHANG) == pid)
		{
			pid = -1;
			status = s;
		}
		ended = status;
		return pid <= 0;
	}

	// Waits up to timeoutMs for the child to end; its wait status, or -1.
	int wait(long timeoutMs)
	{
		if (pid <= 0)
			return status;
		auto start = Clock::now();
		for (;;)
		{
			int s;
			if (waitpid(pid, &s, WNOHANG) == pid)
			{
				pid = -1;
				status = s;
				return s;
			}
			if (msSince(start) > timeoutMs)
			{
				kill(pid, SIGKILL);
				waitpid(pid, &s, 0);
				pid = -1;
				return status = -1;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	}

	// What became of the child, for a failure's message: whether it still
	// runs or how it ended, and its last lines of output.
	std::string account(size_t lastLines = 20)
	{
		std::string line;
		for (int n = 0; n < 100000 && readLine(line, 50); ++n)
		{
		}
		int s;
		if (pid > 0 && waitpid(pid, &s, WNOHANG) == pid)
		{
			pid = -1;
			status = s;
		}
		std::string text;
		if (pid > 0)
			text = "it still runs";
		else if (status != -1 && WIFSIGNALED(status))
			text = "it ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
		else if (status != -1 && WIFEXITED(status))
			text = "it ended with status " + std::to_string(WEXITSTATUS(status));
		else
			text = "it did not start, or was killed";
		text += "; its last lines:\n";
		for (size_t i = lines.size() > lastLines ? lines.size() - lastLines : 0; i < lines.size(); ++i)
			text += lines[i] + "\n";
		return text;
	}

	std::vector<std::string> lines; // every line read so far

  private:
	pid_t pid = -1;
	int out = -1;
	int status = -1;
	std::string buffer;
};

// A number from /proc/PID/status ("VmHWM", "Threads", ...), or -1.
inline long processStatus(pid_t pid, const std::string &key)
{
	FILE *f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
	if (!f)
		return -1;
	char line[256];
	long value = -1;
	while (fgets(line, sizeof line, f))
		if (strncmp(line, key.c_str(), key.size()) == 0 && line[key.size()] == ':')
			value = atol(line + key.size() + 1);
	fclose(f);
	return value;
}

// CPU seconds (user and system) a process has used so far, or -1 (a
// zombie's are those it had when it ended: readProcessStat tells it apart).
inline double processCpuSeconds(pid_t pid)
{
	std::optional<ProcessStat> stat = readProcessStat(pid);
	return stat ? stat->cpuSeconds : -1;
}

// Descriptors another process has open, or -1.
inline int openFiles(pid_t pid)
{
	DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
	if (!d)
		return -1;
	int n = 0;
	while (dirent *e = readdir(d))
		n += e->d_name[0] != '.';
	closedir(d);
	return n;
}

// Lowers a process's open-file limit (soft and hard) to `files`.
inline bool limitOpenFiles(pid_t pid, rlim_t files)
{
	rlimit limit = {files, files};
	return prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0;
}

// Many raw loopback connections held open together; closed when it goes.
struct Crowd
{
	~Crowd()
	{
		for (int fd : fds)
			close(fd);
	}
	std::vector<int> fds;
};

// A BGRA frame of width x height over these pixels, which are sized to fit
// (their bytes kept where they fit, `fill` elsewhere).
inline NDIlib_VideoFrame bgraFrame(std::vector<uint8_t> &pixels, int width, int height, uint8_t fill = 0)
{
	pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, fill);
	NDIlib_VideoFrame frame = {};
	frame.xres = width;
	frame.yres = height;
	frame.fourCC = NDIlib_FourCC_BGRA;
	frame.data = pixels.data();
	frame.lineStride = width * 4;
	return frame;
}

// A raw loopback TCP connection, or -1.
// Listens on the port of a "host:port" address while it lives, so that a
// sender started meanwhile can't have that port and takes another.
class PortTaken
{
  public:
	explicit PortTaken(const std::string &url)
	{
		std::string host;
		uint16_t port, bound;
		if (zelndi::parseHostPort(url, host, port))
			fd = zelndi::listenOn(host, port, bound);
	}
	~PortTaken()
	{
		if (fd >= 0)
			close(fd);
	}
	PortTaken(const PortTaken &) = delete;
	PortTaken &operator=(const PortTaken &) = delete;
	bool taken() const { return fd >= 0; }

  private:
	int fd = -1;
};

inline int rawConnect(const std::string &url)
{
	size_t colon = url.rfind(':');
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_port = htons(static_cast<uint16_t>(atoi(url.c_str() + colon + 1)));
	inet_pton(AF_INET, url.substr(0, colon).c_str(), &address.sin_addr);
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
	{
		close(fd);
		return -1;
	}
	return fd;
}

// Waits up to timeoutMs until fd can take more bytes.
inline bool waitWritable(int fd, int timeoutMs)
{
	pollfd p = {fd, POLLOUT, 0};
	return poll(&p, 1, timeoutMs) > 0;
}

// Sends what the socket takes without blocking for long: a peer that closes
// early makes the rest fail, which is what a hostile sender expects.
inline void sendWhatItTakes(int fd, const std::vector<uint8_t> &bytes)
{
	size_t at = 0;
	auto start = Clock::now();
	while (at < bytes.size() && msSince(start) < 2000)
	{
		ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (n > 0)
			at += static_cast<size_t>(n);
		else if (n < 0 && errno != EAGAIN && errno != EINTR)
			return;
		else
			waitWritable(fd, 50);
	}
}

inline void put32(std::vector<uint8_t> &frame, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		frame[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The first 72 bytes of a picture message claiming 160 MiB of pixels (the most
// a picture may hold): all a peer has to see to allocate that much, were it
// to trust the stranger who sent it.
inline std::vector<uint8_t> largestPictureClaim()
{
	const uint32_t width = 16384, height = 2559;
	zelndi::VideoMessage d;
	d.xres = d.yres = 1;
	d.fourCC = NDIlib_FourCC_BGRA;
	uint8_t pixel[4] = {};
	std::vector<uint8_t> frame = zelndi::encodeVideo(d, pixel, 4);
	frame.resize(zelndi::kHeaderSize + zelndi::prefixBytes(zelndi::MessageType::Video));
	put32(frame, 8, 60 + width * height * 4); // payload length
	put32(frame, 20, width);
	put32(frame, 24, height);
	put32(frame, 64, width * 4); // line stride
	return frame;
}

// True when the peer closes fd within timeoutMs (whatever it sends first is read and ignored).
inline bool closedByPeer(int fd, long timeoutMs)
{
	auto start = Clock::now();
	char buffer[4096];
	while (msSince(start) < timeoutMs)
	{
		pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, 50) <= 0)
			continue;
		ssize_t n = recv(fd, buffer, sizeof buffer, 0);
		if (n <= 0)
			return true;
	}
	return false;
}

// True while the peer has neither closed fd nor reset it; what it sent stays
// unread.
inline bool openByPeer(int fd)
{
	pollfd p = {fd, POLLIN, 0};
	if (poll(&p, 1, 0) <= 0)
		return true;
	char byte;
	ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
	return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// A sender name no other test (nor another run beside this one) uses.
inline std::string uniqueName(const char *base)
{
	static std::atomic<int> counter{0};
	return std::string(base) + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// The full name a sender of the tests' host identity is listed under.
inline std::string full(const std::string &name, const std::string &host = "ndi-test-host")
{
	return host + " (" + name + ")";
}

#ifdef NDI_TEST_SOURCE
// A test source child with its announced name and address.
struct Source
{
	explicit Source(const std::string &name, std::vector<std::string> arguments = {},
	                std::vector<std::string> environment = {}, Child::Output output = Child::StandardOutput)
	    : child(argv(name, arguments), environment, output)
	{
		std::string line;
		if (child.waitForLine({"\"event\":\"ready\""}, kHangMs, &line))
		{
			ready = Clock::now();
			size_t at = line.find("\"url\":\"") + 7;
			url = line.substr(at, line.find('"', at) - at);
		}
	}
	static std::vector<std::string> argv(const std::string &name, const std::vector<std::string> &arguments)
	{
		std::vector<std::string> all = {NDI_TEST_SOURCE, "--name", name};
		all.insert(all.end(), arguments.begin(), arguments.end());
		return all;
	}
	Child child;
	std::string url;
	Clock::time_point ready; // when it said it is announced
};
#endif

// A sender of this process.
struct SenderHandle
{
	explicit SenderHandle(const std::string &name, const char *groups = nullptr)
	{
		NDIlib_SendCreate create = {name.c_str(), groups, false, false};
		sender = NDIlib_send_create(&create);
	}
	~SenderHandle() { NDIlib_send_destroy(sender); }
	SenderHandle(const SenderHandle &) = delete;
	SenderHandle &operator=(const SenderHandle &) = delete;
	const NDIlib_Source *source() const { return NDIlib_send_get_source_name(sender); }
	NDIlib_Sender sender;
};

// A receiver of this process that can hand over what it captures.
struct ReceiverHandle
{
	ReceiverHandle(const char *name, const char *url, NDIlib_Bandwidth bandwidth = NDIlib_Bandwidth_highest)
	{
		NDIlib_RecvCreate create = {{name, url}, NDIlib_ColorFormat_BGRX_BGRA, bandwidth, false, "local-test"};
		receiver = NDIlib_recv_create_v3(&create);
	}
	explicit ReceiverHandle(const NDIlib_Source *source, NDIlib_Bandwidth bandwidth = NDIlib_Bandwidth_highest)
	    : ReceiverHandle(source->ndiName, source->urlAddress, bandwidth)
	{
	}
	~ReceiverHandle() { NDIlib_recv_destroy(receiver); }
	ReceiverHandle(const ReceiverHandle &) = delete;
	ReceiverHandle &operator=(const ReceiverHandle &) = delete;

	// Captures until an item of the given type arrives (others are freed).
	bool await(NDIlib_FrameType wanted, long timeoutMs, NDIlib_VideoFrame *videoOut = nullptr,
	           NDIlib_AudioFrame *audioOut = nullptr, NDIlib_MetadataFrame *metadataOut = nullptr)
	{
		auto start = Clock::now();
		while (msSince(start) < timeoutMs)
		{
			NDIlib_VideoFrame video;
			NDIlib_AudioFrame audio;
			NDIlib_MetadataFrame metadata;
			NDIlib_FrameType type = NDIlib_recv_capture_v2(receiver, &video, &audio, &metadata, 50);
			if (type == wanted && (videoOut || audioOut || metadataOut))
			{
				if (videoOut)
					*videoOut = video;
				if (audioOut)
					*audioOut = audio;
				if (metadataOut)
					*metadataOut = metadata;
				return true;
			}
			if (type == NDIlib_FrameType_video)
				NDIlib_recv_free_video_v2(receiver, &video);
			if (type == NDIlib_FrameType_audio)
				NDIlib_recv_free_audio_v2(receiver, &audio);
			if (type == NDIlib_FrameType_metadata)
				NDIlib_recv_free_metadata(receiver, &metadata);
			if (type == wanted)
				return true;
		}
		return false;
	}
	NDIlib_Receiver receiver;
};

// The lines of a log capture (zel_test::LogCapture) that hold every fragment.
template <typename Log> size_t linesWith(Log &log, const std::vector<std::string> &fragments)
{
	size_t n = 0;
	for (const std::string &line : log.lines())
	{
		bool all = true;
		for (const std::string &f : fragments)
			all &= line.find(f) != std::string::npos;
		n += all;
	}
	return n;
}

template <typename Log> std::string allLines(Log &log)
{
	std::string all;
	for (const std::string &line : log.lines())
		all += line + "\n";
	return all;
}

// The rings in shared memory a process has mapped (each side of a connection
// on the same-host path maps its ring once), and their bytes in all.
struct RingMappings
{
	int count = 0;
	uint64_t bytes = 0;
	bool operator==(const RingMappings &) const = default;
};
inline RingMappings ringMappings(pid_t pid = getpid())
{
	auto read = [pid]
	{
		RingMappings rings;
		std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
		std::string line;
		while (std::getline(maps, line))
			if (line.find("/memfd:zel-ndi-ring") != std::string::npos)
			{
				unsigned long long from = 0, to = 0;
				if (sscanf(line.c_str(), "%llx-%llx", &from, &to) == 2)
					rings.bytes += to - from;
				++rings.count;
			}
		return rings;
	};
	// The file is read in pieces: a mapping made or removed meanwhile (the
	// process's other threads go on) can make one reading skip or repeat a
	// line. Two readings that agree are taken.
	RingMappings last = read();
	for (int i = 0; i < 10; ++i)
	{
		RingMappings now = read();
		if (now == last)
			break;
		last = now;
	}
	return last;
}

// A receiver of this process with a little help for the tests.
struct Receiver
{
	// An empty name or address is left out.
	Receiver(const std::string &fullName, const std::string &url)
	{
		NDIlib_RecvCreate create = {
		    {fullName.empty() ? nullptr : fullName.c_str(), url.empty() ? nullptr : url.c_str()},
		    NDIlib_ColorFormat_BGRX_BGRA,
		    NDIlib_Bandwidth_highest,
		    false,
		    "ndi-test"};
		receiver = NDIlib_recv_create_v3(&create);
	}
	~Receiver() { NDIlib_recv_destroy(receiver); }
	// Captures until the wanted type arrives; metadata text goes to *text.
	bool await(NDIlib_FrameType wanted, long timeoutMs, std::string *text = nullptr)
	{
		auto start = Clock::now();
		while (msSince(start) < timeoutMs)
		{
			NDIlib_VideoFrame video;
			NDIlib_MetadataFrame metadata;
			NDIlib_FrameType type = NDIlib_recv_capture_v2(receiver, &video, nullptr, &metadata, 50);
			if (type == NDIlib_FrameType_video)
				NDIlib_recv_free_video_v2(receiver, &video);
			if (type == NDIlib_FrameType_metadata)
			{
				if (text)
					*text = std::string(metadata.data, static_cast<size_t>(metadata.length));
				NDIlib_recv_free_metadata(receiver, &metadata);
			}
			if (type == wanted)
				return true;
		}
		return false;
	}
	void tally(bool program, bool preview)
	{
		NDIlib_Tally t = {program, preview};
		NDIlib_recv_set_tally(receiver, &t);
	}
	NDIlib_Receiver receiver;
};

// Asks the registry at port for its list the way a client does, without ever
// serving it: the registry's JSON text, or "" when nobody answers.
inline std::string askRegistry(uint16_t port)
{
	int fd = rawConnect("127.0.0.1:" + std::to_string(port));
	if (fd < 0)
		return "";
	zelndi::sendAll(fd, zelndi::encodeRegistry("{\"op\":\"hello\"}"));
	std::string text;
	zelndi::Header header;
	zelndi::FrameBuffer payload;
	std::string error;
	if (zelndi::waitReadable(fd, static_cast<int>(kHangMs)) &&
	    zelndi::readFrame(fd, zelndi::Expect(~0u), header, payload, error) == zelndi::ReadResult::Ok)
		text.assign(reinterpret_cast<const char *>(payload.data()), payload.size());
	close(fd);
	return text;
}

// Waits until the registry at the test's address answers. The first process
// that finds none serves it, from a thread of its own, some time after it
// joined discovery (made a finder, sender or receiver): a client of the test's
// that connects at once may find nobody there yet.
inline bool registryAnswers()
{
	return eventually([] { return !askRegistry(registryPort()).empty(); }, kHangMs);
}

// The visible sources of a finder as "name|url" texts, in its order.
inline std::vector<std::string> listed(NDIlib_Finder finder)
{
	uint32_t count = 0;
	const NDIlib_Source *sources = NDIlib_find_get_current_sources(finder, &count);
	std::vector<std::string> out;
	for (uint32_t i = 0; i < count; ++i)
		out.push_back(std::string(sources[i].ndiName) + "|" + sources[i].urlAddress);
	return out;
}

inline bool lists(NDIlib_Finder finder, const std::string &fullName)
{
	for (const std::string &s : listed(finder))
		if (s.substr(0, s.find('|')) == fullName)
			return true;
	return false;
}

} // namespace nditest

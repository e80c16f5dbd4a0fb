// The log never waits for standard error. With a stream in its place that
// takes no more (a pipe, a socket or a terminal nobody reads), a line logged
// returns at once: it is dropped, counted, and the hook still sees it; once
// the stream is read again, a line tells how many went, without another line
// logged. Lines stay whole and in order: a long line the stream took only in
// part is finished before anything else. The description of standard error,
// which other processes may share, stays blocking; a file shared with others
// is written at their offset, never over what they wrote.
#include "ZelLog.h"
#include "ZelTestSupport.h"
#include "ZelTestProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// A stream put in place of standard error while it exists: the test reads
// `reader`, the log writes to descriptor 2.
struct StandardError
{
	StandardError(int reader, int writer) : reader(reader), saved(dup(STDERR_FILENO))
	{
		dup2(writer, STDERR_FILENO);
		close(writer);
	}
	~StandardError()
	{
		dup2(saved, STDERR_FILENO);
		close(saved);
		close(reader);
	}
	StandardError(const StandardError &) = delete;
	StandardError &operator=(const StandardError &) = delete;

	int reader, saved;
};

std::unique_ptr<StandardError> aPipe()
{
	int ends[2];
	if (pipe2(ends, O_CLOEXEC) != 0)
		return nullptr;
	return std::make_unique<StandardError>(ends[0], ends[1]);
}

std::unique_ptr<StandardError> aSocket()
{
	int ends[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
		return nullptr;
	return std::make_unique<StandardError>(ends[0], ends[1]);
}

// A terminal without echo or output processing: what the log writes is what
// its master reads.
std::unique_ptr<StandardError> aTerminal()
{
	int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
		return nullptr;
	int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (terminal < 0)
		return nullptr;
	termios raw;
	tcgetattr(terminal, &raw);
	cfmakeraw(&raw);
	tcsetattr(terminal, TCSANOW, &raw);
	return std::make_unique<StandardError>(master, terminal);
}

// What `fd` holds to be read.
int readable(int fd)
{
	int bytes = 0;
	return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : 0;
}

// Fills the stream in place of standard error with empty lines until it
// takes no more, through a non-blocking description of its own (standard
// error's stays as it is), or MSG_DONTWAIT on a socket. A terminal moves what
// it holds on to its other side later, by a kernel worker that a busy machine
// can hold up for long, making room again: it is full once its other side's
// buffer (4095 bytes, read by `reader`) is, and it has no room.
void fill(const StandardError &stream, bool terminal = false)
{
	int own = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	auto put = [&](size_t size)
	{
		std::string newlines(size, '\n');
		return own >= 0 ? write(own, newlines.data(), size) : send(STDERR_FILENO, newlines.data(), size, MSG_DONTWAIT);
	};
	pollfd room = {own >= 0 ? own : STDERR_FILENO, POLLOUT, 0};
	auto start = std::chrono::steady_clock::now();
	do
		// In chunks, then byte by byte into what room the last chunk left.
		for (size_t size : {size_t(512), size_t(1)})
			while (put(size) > 0)
			{
			}
	while (poll(&room, 1, 200) == 1 ||
	       (terminal && readable(stream.reader) < 4095 &&
	        std::chrono::steady_clock::now() - start < std::chrono::milliseconds(zel_test::kHangMs)));
	if (own >= 0)
		close(own);
}

// What can be read from `fd` now.
std::string readNow(int fd)
{
	std::string text;
	char chunk[4096];
	while (true)
	{
		pollfd ready = {fd, POLLIN, 0};
		if (poll(&ready, 1, 0) != 1 || !(ready.revents & POLLIN))
			return text;
		ssize_t got = read(fd, chunk, sizeof chunk);
		if (got <= 0)
			return text;
		text.append(chunk, size_t(got));
	}
}

// The non-empty lines read from `fd` until one holds `fragment` (included),
// within the hang limit.
std::vector<std::string> readUntil(int fd, const std::string &fragment)
{
	std::vector<std::string> lines;
	std::string buffer;
	auto start = std::chrono::steady_clock::now();
	while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(zel_test::kHangMs))
	{
		pollfd ready = {fd, POLLIN, 0};
		if (poll(&ready, 1, 100) != 1)
			continue;
		char chunk[4096];
		ssize_t got = read(fd, chunk, sizeof chunk);
		if (got <= 0)
			break;
		buffer.append(chunk, size_t(got));
		for (size_t newline; (newline = buffer.find('\n')) != std::string::npos; buffer.erase(0, newline + 1))
		{
			if (newline == 0)
				continue;
			lines.push_back(buffer.substr(0, newline));
			if (lines.back().find(fragment) != std::string::npos)
				return lines;
		}
	}
	return lines;
}

// Runs `logging` on a thread of its own: whether it returned within the hang
// limit. One that did not waits for the stream: `unblock` reads the stream
// until it returns, so that the test can go on.
bool returns(const std::function<void()> &logging, const std::function<void()> &unblock)
{
	struct Done
	{
		std::mutex mutex;
		std::condition_variable condition;
		bool done = false;
	};
	auto done = std::make_shared<Done>();
	std::thread thread(
	    [&logging, done]
	    {
		    logging();
		    std::lock_guard<std::mutex> lock(done->mutex);
		    done->done = true;
		    done->condition.notify_all();
	    });
	bool inTime;
	{
		std::unique_lock<std::mutex> lock(done->mutex);
		inTime =
		    done->condition.wait_for(lock, std::chrono::milliseconds(zel_test::kHangMs), [&] { return done->done; });
	}
	for (bool returned = inTime; !returned;)
	{
		unblock();
		std::lock_guard<std::mutex> lock(done->mutex);
		returned = done->done;
	}
	thread.join();
	return inTime;
}

std::string message(const std::string &line)
{
	size_t at = line.find("()  ");
	return at == std::string::npos ? line : line.substr(at + 4);
}

// The messages read from the stream up to its count of lines dropped, then
// up to a line logged after it (so that no other line came between).
std::vector<std::string> messagesUpToTheCountAndAfter(int reader)
{
	std::vector<std::string> lines = readUntil(reader, "of this log dropped");
	ZEL_LOG("after");
	std::vector<std::string> after = readUntil(reader, "after");
	lines.insert(lines.end(), after.begin(), after.end());
	std::vector<std::string> messages;
	for (const std::string &line : lines)
		messages.push_back(message(line));
	return messages;
}

struct Kind
{
	const char *name;
	std::unique_ptr<StandardError> (*make)();
	bool terminal;
};

const Kind kinds[] = {
    {"a pipe", aPipe, false},
    {"a socket", aSocket, false},
    {"a terminal", aTerminal, true},
};

TEST(LogStream, ALineAFullStreamCantTakeIsDroppedCountedAndToldOnceItIsRead)
{
	for (const Kind &kind : kinds)
	{
		SCOPED_TRACE(kind.name);
		std::unique_ptr<StandardError> stream = kind.make();
		ASSERT_TRUE(stream) << "couldn't make " << kind.name << ": " << strerror(errno);
		fill(*stream, kind.terminal);
		zel_test::LogCapture capture;
		bool returned = returns(
		    []
		    {
			    for (int n = 1; n <= 3; ++n)
				    ZEL_LOG("dropped %d", n);
		    },
		    [&] { readNow(stream->reader); });
		EXPECT_EQ(capture.count("dropped "), 3u) << "the hook didn't see every line";
		if (!returned)
		{
			ADD_FAILURE() << "the log waited for the stream";
			continue;
		}
		EXPECT_FALSE(fcntl(STDERR_FILENO, F_GETFL) & O_NONBLOCK) << "standard error's description was changed";

		// Read, the stream takes the count, with no other line logged.
		EXPECT_EQ(
		    messagesUpToTheCountAndAfter(stream->reader),
		    (std::vector<std::string>{"Error: 3 lines of this log dropped: standard error took no more.", "after"}));
	}
}

// A stream whose reader has gone (`program 2>&1 | head`, a `tee` killed)
// takes no line and ends nothing: each line is dropped and counted at once,
// and no thread of the log is left waiting on a stream that will never take
// one. A pipe's writer gets SIGPIPE unless the program ignores it, as the
// relay does (ZelEventLoop.h); a socket is written without it; a terminal
// hung up raises none. The stream put in its place gets the count with the
// next line.
TEST(LogStream, AStreamWhoseReaderHasGoneTakesNoLineAndEndsNothing)
{
	struct Case
	{
		Kind kind;
		bool sigpipeIgnored;
	};
	const Case cases[] = {{kinds[0], true}, {kinds[1], false}, {kinds[2], false}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.kind.name);
		struct sigaction ignore = {}, before = {};
		ignore.sa_handler = c.sigpipeIgnored ? SIG_IGN : SIG_DFL;
		sigaction(SIGPIPE, &ignore, &before);
		{
			std::unique_ptr<StandardError> gone = c.kind.make();
			ASSERT_TRUE(gone) << "couldn't make " << c.kind.name << ": " << strerror(errno);
			close(gone->reader);
			gone->reader = -1;
			bool returned = returns(
			    []
			    {
				    for (int n = 1; n <= 3; ++n)
					    ZEL_LOG("dropped %d", n);
			    },
			    [] {});
			ASSERT_TRUE(returned) << "the log waited for a stream without a reader";
			// Waited out: a short while, in which no thread should come.
			bool waiter = false;
			for (auto start = std::chrono::steady_clock::now();
			     !waiter && std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
			     std::this_thread::sleep_for(std::chrono::milliseconds(10)))
				waiter = zel_test::threadsNamed("zel.log.wait") > 0;
			EXPECT_FALSE(waiter) << "a thread of the log waits on a stream that will never take a line";

			std::unique_ptr<StandardError> next = aPipe();
			ASSERT_TRUE(next);
			ZEL_LOG("after");
			std::vector<std::string> messages;
			for (const std::string &line : readUntil(next->reader, "after"))
				messages.push_back(message(line));
			EXPECT_EQ(messages, (std::vector<std::string>{
			                        "Error: 3 lines of this log dropped: standard error took no more.", "after"}));
		}
		sigaction(SIGPIPE, &before, nullptr);
	}
}

// A line longer than the pipe's room goes in in part: its rest goes before
// anything else, the lines meanwhile are counted, and nothing is cut.
TEST(LogStream, ALineTakenInPartIsFinishedBeforeAnyOther)
{
	std::unique_ptr<StandardError> stream = aPipe();
	ASSERT_TRUE(stream);
	fill(*stream);
	// One page of room (PIPE_BUF bytes, the first chunks filled it).
	char page[PIPE_BUF];
	ASSERT_EQ(read(stream->reader, page, sizeof page), ssize_t(sizeof page));
	std::string longText(3 * PIPE_BUF, 'l');
	bool returned = returns(
	    [&]
	    {
		    ZEL_LOG("%s", longText.c_str());
		    ZEL_LOG("meanwhile");
	    },
	    [&] { readNow(stream->reader); });
	ASSERT_TRUE(returned) << "the log waited for the stream";
	EXPECT_EQ(messagesUpToTheCountAndAfter(stream->reader),
	          (std::vector<std::string>{longText, "Error: 1 line of this log dropped: standard error took no more.",
	                                    "after"}));
}

// A file that standard error shares with others (no O_APPEND) gets the lines
// where their writes left it.
TEST(LogStream, AFileIsWrittenAtTheOffsetItShares)
{
	char path[] = "/tmp/zel-log-stream-XXXXXX";
	int file = mkstemp(path);
	ASSERT_GE(file, 0);
	unlink(path);
	int reader = open(("/proc/self/fd/" + std::to_string(file)).c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_GE(reader, 0);
	{
		StandardError stream(reader, dup(file));
		ASSERT_EQ(write(STDERR_FILENO, "before\n", 7), 7);
		ZEL_LOG("logged");
		ASSERT_EQ(write(file, "after\n", 6), 6);
		std::vector<std::string> lines = readUntil(stream.reader, "after");
		std::vector<std::string> messages;
		for (const std::string &line : lines)
			messages.push_back(message(line));
		EXPECT_EQ(messages, (std::vector<std::string>{"before", "logged", "after"}));
	}
	close(file);
}

} // namespace

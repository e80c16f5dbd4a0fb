// The relay with its standard error a pipe nobody reads (`ndi-relay-1080
// 2>&1 | less` left unscrolled): it starts, answers on its control endpoint
// and relays frames all the same, its log lines dropped; read again, the pipe
// gets a line that counts them; full again, SIGTERM ends the relay by itself,
// with status 0. And with a reader that goes away (`ndi-relay-1080 2>&1 |
// head -c 300`, a `tee` killed): the lines that find no reader are dropped,
// and the relay goes on relaying and stops as ever.
#include "RelayTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace relaytest;

namespace
{

// A named pipe for the relay's standard error. The test holds its reading
// end, so that writes to it do not fail, and reads it only when it says so.
class UnreadPipe
{
  public:
	UnreadPipe() : path(folder.path + "/stderr")
	{
		if (mkfifo(path.c_str(), 0600) != 0)
			return;
		reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		filler = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
	}
	~UnreadPipe()
	{
		if (reader >= 0)
			close(reader);
		if (filler >= 0)
			close(filler);
	}
	UnreadPipe(const UnreadPipe &) = delete;
	UnreadPipe &operator=(const UnreadPipe &) = delete;

	bool ready() const { return reader >= 0 && filler >= 0; }

	// Fills it with empty lines until it takes no more: in chunks, then byte
	// by byte into what room the last chunk left.
	void fill()
	{
		for (size_t size : {size_t(512), size_t(1)})
		{
			std::string newlines(size, '\n');
			while (write(filler, newlines.data(), size) > 0)
			{
			}
		}
	}

	// Reads until a line holds `fragment`, within timeoutMs: that line, or "".
	// The lines read go to `lines` (the empty ones of fill() left out).
	std::string readUntil(const std::string &fragment, long timeoutMs)
	{
		auto start = Clock::now();
		for (;;)
		{
			for (size_t newline; (newline = buffer.find('\n')) != std::string::npos; buffer.erase(0, newline + 1))
			{
				if (newline == 0)
					continue;
				lines.push_back(buffer.substr(0, newline));
				if (lines.back().find(fragment) != std::string::npos)
				{
					buffer.erase(0, newline + 1);
					return lines.back();
				}
			}
			long left = timeoutMs - msSince(start);
			pollfd ready = {reader, POLLIN, 0};
			if (left <= 0)
				return "";
			if (poll(&ready, 1, int(std::min(left, 100L))) != 1)
				continue;
			char chunk[4096];
			ssize_t got = read(reader, chunk, sizeof chunk);
			if (got > 0)
				buffer.append(chunk, size_t(got));
		}
	}

	zeltest::TemporaryFolder folder;
	const std::string path;
	std::vector<std::string> lines;

  private:
	int reader = -1, filler = -1;
	std::string buffer;
};

TEST(RelayLog, AStandardErrorNobodyReadsHoldsUpNeitherTheRelayNorItsStop)
{
	Network network;
	ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
	TestSource source(network, nditest::uniqueName("unread"),
	                  {"--pattern", "split", "--width", "160", "--height", "120", "--fps", "10"});
	ASSERT_TRUE(source.ready());
	UnreadPipe pipe;
	ASSERT_TRUE(pipe.ready()) << "no named pipe: " << strerror(errno);
	pipe.fill();

	// A shell puts the pipe in place of its standard error and becomes the
	// relay (exec: the relay's status is the child's).
	Relay::Options options;
	options.launcher = {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", pipe.path};
	Relay relay(network, options);
	const std::string unread = " (its log goes to a pipe the test has not read yet)";
	ASSERT_TRUE(relay.waitUntilServing(kHangMs))
	    << "the relay never answered" << unread << ": " << relay.child.account();
	TestReceiver receiver(network, kRelayHost + " (" + source.summary() + "_1080)");
	ASSERT_FALSE(receiver.nextFrame(kHangMs).empty()) << "the relay relays nothing" << unread;

	// Read again, the pipe takes the count of what was dropped meanwhile.
	std::string count = pipe.readUntil("of this log dropped", kHangMs);
	EXPECT_NE(count.find("Error: "), std::string::npos)
	    << "no count of the lines dropped; read: " << ::testing::PrintToString(pipe.lines);

	pipe.fill();
	kill(relay.child.id(), SIGTERM);
	int status = relay.child.wait(kHangMs);
	EXPECT_TRUE(endedCleanly(status, SIGTERM))
	    << "status " << status << " (-1: still running after " << kHangMs / 1000 << " s)" << unread;
}

// The reader of the relay's log goes away (as `head -c 300` does once it has
// its bytes, or a `tee` killed) while the relay relays; then a new source
// makes it log. The lines find no reader: they are dropped, and no SIGPIPE
// ends the relay. A receiver of its output still gets pictures after those
// lines, and the relay stops as ever: status 0 after SIGTERM, as SIGINT does
// after SIGINT. Its standard error alone, or with its standard output.
TEST(RelayLog, AReaderOfTheLogThatGoesEndsNothing)
{
	struct Case
	{
		const char *name;
		const char *redirection; // of the relay's streams to the pipe, "$0"
		int signalNumber;
	} cases[] = {
	    {"standard error", "2>\"$0\"", SIGTERM},
	    {"standard output and error", ">\"$0\" 2>&1", SIGINT},
	};
	Network network;
	ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
	TestSource source(network, nditest::uniqueName("a-reader-gone"),
	                  {"--pattern", "split", "--width", "160", "--height", "120", "--fps", "10"});
	ASSERT_TRUE(source.ready());
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		zeltest::TemporaryFolder folder;
		const std::string path = folder.path + "/log";
		ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << strerror(errno);
		int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		ASSERT_GE(reader, 0);
		Relay::Options options;
		options.launcher = {"/bin/sh", "-c", std::string("exec \"$@\" ") + c.redirection, path};
		Relay relay(network, options);
		ASSERT_TRUE(relay.waitUntilServing(kHangMs)) << "the relay never answered: " << relay.child.account();
		TestReceiver receiver(network, kRelayHost + " (" + source.summary() + "_1080)");
		ASSERT_FALSE(receiver.nextFrame(kHangMs).empty()) << "the relay relays nothing";

		close(reader);
		// Listed after the relayed source: the channel stays on it.
		TestSource another(network, nditest::uniqueName("z-logged"), {"--width", "160", "--height", "120"});
		ASSERT_TRUE(another.ready());
		// Listed: the relay has logged the source it found.
		ASSERT_TRUE(relay.waitForValue(
		    "ListNDISources:sourcesChanged",
		    [&](const std::string &list) { return list.find(another.name) != std::string::npos; }, kHangMs))
		    << "the relay never listed the new source: " << relay.child.account();
		receiver.child.countLines("", 100); // the pictures relayed until now
		EXPECT_FALSE(receiver.nextFrame(kHangMs).empty())
		    << "the relay relays nothing once its log has no reader: " << relay.child.account();

		kill(relay.child.id(), c.signalNumber);
		int status = relay.child.wait(kHangMs);
		EXPECT_TRUE(endedCleanly(status, c.signalNumber))
		    << "status " << status << " (-1: still running after " << kHangMs / 1000 << " s)";
	}
}

} // namespace

// The discovery registry and its clients against peers that are broken or mean
// harm: connections that never speak, messages that never end, a client that
// fills the source list, a registry that sends what it shouldn't. The registry
// attacked is a child (tools/ndi-registry) whose memory, CPU time and log are
// watched from here, or this process's own.
#include "NdiTestSupport.h"
#include "ZelNdiLib.h"
#include "ZelNdiNet.h"
#include "ZelNdiWire.h"
#include "ZelTestMain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace nditest;

namespace
{

// A registry of the test's own in a child process, on a port nobody listens
// on (below the ephemeral range and the default registry port, apart from the
// ports of the other tests).
struct Registry
{
	explicit Registry(int which)
	    : port(freePort(30000, 1900, which)), address("127.0.0.1:" + std::to_string(port)),
	      child({NDI_REGISTRY, "--address", address}, {}, Child::OutputAndLog)
	{
		serving = child.waitForLine({"serving the NDI registry"}, kHangMs);
	}
	uint16_t port;
	std::string address;
	Child child;
	bool serving = false;
};

// The start of a message of `length` bytes: its header and `sent` bytes of
// its payload.
std::vector<uint8_t> messageStart(zelndi::MessageType type, uint32_t length, size_t sent)
{
	std::vector<uint8_t> bytes = zelndi::encodeRegistry("");
	bytes[6] = static_cast<uint8_t>(type);
	put32(bytes, 8, length);
	bytes.resize(zelndi::kHeaderSize + sent, '{');
	return bytes;
}

std::string announcement(int id, const std::string &name)
{
	return "{\"op\":\"announce\",\"id\":" + std::to_string(id) + ",\"name\":\"" + name +
	       "\",\"url\":\"127.0.0.1:9\",\"groups\":[\"flood\"],\"host\":\"flood\"}";
}

// A client of the registry that only listens: it says hello and reads every
// list the registry sends.
struct Listener
{
	explicit Listener(uint16_t port) : fd(rawConnect("127.0.0.1:" + std::to_string(port)))
	{
		zelndi::sendAll(fd, zelndi::encodeRegistry("{\"op\":\"hello\"}"));
	}
	~Listener() { close(fd); }
	// The next list, within timeoutMs; "" when none came.
	std::string next(long timeoutMs)
	{
		zelndi::Header header;
		zelndi::FrameBuffer payload;
		std::string error;
		if (!zelndi::waitReadable(fd, static_cast<int>(timeoutMs)) ||
		    zelndi::readFrame(fd, zelndi::Expect(~0u), header, payload, error) != zelndi::ReadResult::Ok)
			return "";
		return std::string(reinterpret_cast<const char *>(payload.data()), payload.size());
	}
	// Reads lists until one satisfies the condition; false after timeoutMs.
	bool until(const std::function<bool(const std::string &)> &condition, long timeoutMs)
	{
		auto start = Clock::now();
		for (long left; (left = timeoutMs - msSince(start)) > 0;)
			if (std::string list = next(left); !list.empty() && condition(list))
				return true;
		return false;
	}
	int fd;
};

// What listens at the registry's address speaks another protocol: every
// connection is answered with an HTTP error and closed.
struct OtherProtocol
{
	OtherProtocol() : fd(zelndi::listenOn("127.0.0.1", 0, port)), address("127.0.0.1:" + std::to_string(port))
	{
		thread = std::thread(
		    [this]
		    {
			    while (!stopping)
				    if (zelndi::waitReadable(fd, 50))
					    if (int peer = accept(fd, nullptr, nullptr); peer >= 0)
					    {
						    static const char reply[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
						    zelndi::sendAll(peer, reinterpret_cast<const uint8_t *>(reply), sizeof reply - 1);
						    close(peer);
						    ++accepted;
					    }
		    });
	}
	~OtherProtocol()
	{
		stopping = true;
		thread.join();
		close(fd);
	}
	uint16_t port = 0;
	int fd;
	std::string address;
	std::atomic<bool> stopping{false};
	std::atomic<int> accepted{0};
	std::thread thread;
};

bool names(const std::string &list, const std::string &name)
{
	return list.find("\"name\":\"" + name + "\"") != std::string::npos;
}

} // namespace

class NdiHostileRegistry : public testing::Test
{
  protected:
	// This process joins discovery before any child: it serves the registry
	// at the test's own address.
	static void SetUpTestSuite() { NDIlib_find_destroy(NDIlib_find_create_v2(nullptr)); }
};

TEST_F(NdiHostileRegistry, ConnectionsThatNeverSpeakCantLockSourcesOut)
{
	Registry registry(0);
	ASSERT_TRUE(registry.serving);
	pid_t pid = registry.child.id();
	// 64 descriptors: room for 16 clients, and fewer than the crowd needs.
	ASSERT_TRUE(limitOpenFiles(pid, 64));
	Crowd crowd;
	for (int i = 0; i < 80; ++i)
	{
		crowd.fds.push_back(rawConnect(registry.address));
		ASSERT_GE(crowd.fds.back(), 0);
	}
	double cpu = processCpuSeconds(pid);
	auto start = Clock::now();
	std::string name = uniqueName("behind-the-crowd");
	Source source(name, {}, {"ZEL_NDI_REGISTRY=" + registry.address});
	EXPECT_TRUE(eventually([&] { return names(askRegistry(registry.port), name); }, kHangMs))
	    << "the source never made it into the list";
	double seconds = static_cast<double>(msSince(start)) / 1000;
	EXPECT_LT((processCpuSeconds(pid) - cpu) / seconds, 0.3) << "of a core while full";
	EXPECT_LT(registry.child.countLines(""), 30u) << "log lines";
}

TEST_F(NdiHostileRegistry, IdleAndUnfinishedConnectionsAreBoundedAndTimed)
{
	Registry registry(1);
	ASSERT_TRUE(registry.serving);
	pid_t pid = registry.child.id();
	long before = processStatus(pid, "VmHWM");
	struct Case
	{
		const char *what;
		int peers;
		std::vector<uint8_t> bytes;
		long closedWithinMs;
		Crowd crowd;
	};
	Case cases[] = {
	    // Longer than any request: refused at its header.
	    {"a message claiming 1 MiB",
	     50,
	     messageStart(zelndi::MessageType::Registry, 1u << 20, 256u << 10),
	     kHangMs,
	     {}},
	    // Each within the limit, too much together; the rest are late.
	    {"half of a 100 KiB message",
	     60,
	     messageStart(zelndi::MessageType::Registry, 100u << 10, 99u << 10),
	     kHangMs,
	     {}},
	    {"nothing at all", 5, {}, kHangMs, {}},
	};
	for (Case &c : cases)
		for (int i = 0; i < c.peers; ++i)
		{
			c.crowd.fds.push_back(rawConnect(registry.address));
			ASSERT_GE(c.crowd.fds.back(), 0);
			sendWhatItTakes(c.crowd.fds.back(), c.bytes);
		}
	auto start = Clock::now();
	for (Case &c : cases)
		for (int fd : c.crowd.fds)
			EXPECT_TRUE(closedByPeer(fd, std::max(0L, c.closedWithinMs - msSince(start)))) << c.what;
	EXPECT_GE(msSince(start), 4500) << "connections were closed before their deadline";
	EXPECT_LT(processStatus(pid, "VmHWM") - before, 24 * 1024) << "kB held for unfinished messages";
	EXPECT_FALSE(askRegistry(registry.port).empty()) << "the registry stopped answering";
}

TEST_F(NdiHostileRegistry, AClientOverItsShareOfTheListIsTheOneRefused)
{
	ASSERT_TRUE(registryAnswers()) << "nobody serves the registry";
	uint16_t port = registryPort();
	std::string mine = uniqueName("mine"), later = uniqueName("later");
	NDIlib_SendCreate create = {mine.c_str(), nullptr, false, false};
	NDIlib_Sender first = NDIlib_send_create(&create);
	ASSERT_NE(first, nullptr);
	Listener listener(port);
	std::string list;
	ASSERT_TRUE(listener.until([&](const std::string &l) { return names(list = l, mine); }, kHangMs));

	// A flooder fills the list to within a few bytes of what one message
	// holds. What one entry costs is read off the lists the registry sends.
	int flooder = rawConnect("127.0.0.1:" + std::to_string(port));
	ASSERT_GE(flooder, 0);
	const std::string big(1000, 'f');
	size_t before = list.size();
	ASSERT_TRUE(zelndi::sendAll(flooder, zelndi::encodeRegistry(announcement(0, big))));
	ASSERT_TRUE(listener.until([&](const std::string &l) { return names(list = l, big); }, kHangMs));
	size_t entry = list.size() - before; // for a name of 1000 bytes
	size_t target = zelndi::kMaxRegistryPayload - 100, size = list.size();
	std::vector<uint8_t> burst;
	int id = 1;
	for (; size + entry <= target; size += entry)
	{
		std::vector<uint8_t> one = zelndi::encodeRegistry(announcement(id++, big));
		burst.insert(burst.end(), one.begin(), one.end());
	}
	if (size_t room = target - size; room + 1000 > entry)
	{
		std::vector<uint8_t> one = zelndi::encodeRegistry(announcement(id++, std::string(room + 1000 - entry, 'g')));
		burst.insert(burst.end(), one.begin(), one.end());
		size = target;
	}
	ASSERT_TRUE(zelndi::sendAll(flooder, burst));
	ASSERT_TRUE(listener.until([&](const std::string &l) { return l.size() + 20 >= size; }, kHangMs))
	    << "the flood did not fill the list";

	// A small announcement of this process no longer fits: the flooder, far
	// over its share, goes, and this process's senders stay listed.
	NDIlib_SendCreate another = {later.c_str(), nullptr, false, false};
	NDIlib_Sender second = NDIlib_send_create(&another);
	ASSERT_NE(second, nullptr);
	EXPECT_TRUE(closedByPeer(flooder, kHangMs)) << "the flooder was not refused";
	close(flooder);
	bool keptMine = true;
	EXPECT_TRUE(listener.until(
	    [&](const std::string &l)
	    {
		    keptMine &= names(l, mine);
		    return names(l, later) && !names(l, big);
	    },
	    kHangMs));
	EXPECT_TRUE(keptMine) << "this process's client was closed";

	// Flooding again, a client is refused once it goes over its share.
	int again = rawConnect("127.0.0.1:" + std::to_string(port));
	ASSERT_GE(again, 0);
	for (int i = 0; i < 1000; ++i)
		if (!zelndi::sendAll(again, zelndi::encodeRegistry(announcement(i, big))))
			break;
	EXPECT_TRUE(closedByPeer(again, kHangMs));
	close(again);
	EXPECT_TRUE(listener.until([&](const std::string &l) { return !names(l, big); }, kHangMs));
	EXPECT_TRUE(names(askRegistry(port), mine) && names(askRegistry(port), later));
	NDIlib_send_destroy(second);
	NDIlib_send_destroy(first);
}

TEST_F(NdiHostileRegistry, AClientChecksWhatTheRegistrySends)
{
	// A fake registry that the test source connects to.
	uint16_t port;
	int fake = zelndi::listenOn("127.0.0.1", 0, port);
	ASSERT_GE(fake, 0);
	Source source(uniqueName("client"), {}, {"ZEL_NDI_REGISTRY=127.0.0.1:" + std::to_string(port)},
	              Child::OutputAndLog);
	ASSERT_FALSE(source.url.empty());
	pid_t pid = source.child.id();
	long before = processStatus(pid, "VmHWM");
	struct Case
	{
		const char *what;
		std::vector<uint8_t> bytes;
		long minimumMs, maximumMs; // until the client closes the connection
	};
	for (const Case &c : std::vector<Case>{
	         {"a picture claiming 160 MiB", largestPictureClaim(), 0, kHangMs},
	         {"the start of a list, then nothing", messageStart(zelndi::MessageType::Registry, 1000, 10), 4500,
	          kHangMs},
	     })
	{
		// The client connects (again, after a pause when it closed the last
		// connection for bad input).
		ASSERT_TRUE(zelndi::waitReadable(fake, kHangMs)) << c.what;
		int fd = accept(fake, nullptr, nullptr);
		ASSERT_GE(fd, 0);
		zelndi::Header header;
		zelndi::FrameBuffer payload;
		std::string error;
		ASSERT_EQ(zelndi::readFrame(fd, zelndi::Expect(~0u), header, payload, error), zelndi::ReadResult::Ok);
		auto start = Clock::now();
		sendWhatItTakes(fd, c.bytes);
		EXPECT_TRUE(closedByPeer(fd, c.maximumMs)) << c.what;
		EXPECT_GE(msSince(start), c.minimumMs) << c.what;
		close(fd);
	}
	EXPECT_LT(processStatus(pid, "VmHWM") - before, 32 * 1024) << "kB allocated for the registry's messages";
	EXPECT_EQ(source.child.countLines("Closing the connection to the NDI registry"), 2u);
	source.child.stop(SIGKILL);
	close(fake);
}

// A registry that takes connections but never answers (a stopped process): a
// program that starts then says so once, keeps trying, and a stream already
// running goes on. A program that was running notices it too (its heartbeat
// goes unanswered), says so once, and says when the registry answers again.
TEST_F(NdiHostileRegistry, ARegistryThatNeverAnswersIsToldOnceAndStreamsGoOn)
{
	Registry registry(0);
	ASSERT_TRUE(registry.serving);
	const std::vector<std::string> environment = {"ZEL_NDI_REGISTRY=" + registry.address};
	std::string name = uniqueName("running");
	Source source(name, {"--fps", "5"}, environment, Child::OutputAndLog);
	ASSERT_FALSE(source.url.empty());
	Child receiver(
	    {NDI_TEST_RECEIVER, "--source", "*(" + name + ")", "--frames", "1000000", "--timeout-ms", "60000", "--report"},
	    environment);
	ASSERT_TRUE(receiver.waitForLine({"\"event\":\"frame\""}, kHangMs));

	ASSERT_EQ(kill(registry.child.id(), SIGSTOP), 0);
	Child lister({NDI_LIST_SOURCES, "--wait-ms", "8000"}, environment, Child::OutputAndLog);
	std::string told;
	EXPECT_TRUE(lister.waitForLine({"does not answer"}, kHangMs, &told));
	EXPECT_NE(told.find("at " + registry.address), std::string::npos) << told;

	// Frames still come once the lines so far are read.
	std::string line;
	while (receiver.readLine(line, 50))
	{
	}
	EXPECT_TRUE(receiver.waitForLine({"\"event\":\"frame\""}, kHangMs)) << "the stream stopped with the registry";

	// Tried again and again over its 8 s, said once in its log (and once
	// more as the reason it lists nothing).
	EXPECT_EQ(lister.countLines("Warning: The NDI registry at " + registry.address + " does not answer", 15000), 1u);
	EXPECT_EQ(lister.countLines("ndi-list-sources: can't list the sources"), 1u);
	// The running source has said it once meanwhile, on its own.
	EXPECT_TRUE(source.child.waitForLine({"does not answer", "at " + registry.address}, kHangMs));

	kill(registry.child.id(), SIGCONT);
	EXPECT_TRUE(source.child.waitForLine({"The NDI registry at " + registry.address + " answers again."}, kHangMs));
	EXPECT_EQ(source.child.countLines("does not answer"), 1u);
	// Its source was never withdrawn.
	EXPECT_NE(askRegistry(registry.port).find(name), std::string::npos);
}

// A registry port that speaks another protocol is met again with every
// retry: told the first time, then counted, never a line per retry.
TEST_F(NdiHostileRegistry, APortThatSpeaksAnotherProtocolIsToldOnceThenCounted)
{
	OtherProtocol other;
	ASSERT_GE(other.fd, 0);
	Source source(uniqueName("misled"), {}, {"ZEL_NDI_REGISTRY=" + other.address}, Child::OutputAndLog);
	ASSERT_FALSE(source.url.empty());
	const std::string told = "Error: Closing the connection to the NDI registry at " + other.address +
	                         ": not a frame of this protocol (bad magic)";
	ASSERT_TRUE(eventually([&] { return other.accepted >= 4; }, kHangMs)) << other.accepted << " connections";
	EXPECT_EQ(source.child.countLines(told), 1u);
	// The retries since are counted within ten seconds.
	std::string counted;
	EXPECT_TRUE(source.child.waitForLine({"Again ", " in the last ", told}, kHangMs, &counted));
	EXPECT_EQ(source.child.countLines(told), 2u) << counted;
	source.child.stop(SIGKILL);
}

// The lister says so and fails when it could not ask the registry; a list
// from a registry that answered, empty or not, is printed with success.
TEST_F(NdiHostileRegistry, TheListerFailsWhenItCouldNotAskTheRegistry)
{
	OtherProtocol other;
	ASSERT_GE(other.fd, 0);
	Registry stopped(2), answering(3);
	ASSERT_TRUE(stopped.serving && answering.serving);
	ASSERT_EQ(kill(stopped.child.id(), SIGSTOP), 0);
	struct Case
	{
		const char *what;
		std::string address;
		int status;
		std::string told;
	} cases[] = {
	    {"a port that speaks another protocol", other.address, 1,
	     "ndi-list-sources: can't list the sources: the NDI registry at " + other.address +
	         " answers with what is not a registry's message (not a frame of this protocol (bad magic))."},
	    {"a registry that hangs", stopped.address, 1,
	     "ndi-list-sources: can't list the sources: the NDI registry at " + stopped.address +
	         " does not answer (within 3 s)."},
	    {"a registry that answers with no source", answering.address, 0, "[\n]"},
	};
	for (const Case &c : cases)
	{
		Child lister({NDI_LIST_SOURCES, "--wait-ms", "0"}, {"ZEL_NDI_REGISTRY=" + c.address}, Child::OutputAndLog);
		std::string output, line;
		while (lister.readLine(line, kHangMs))
			output += line + "\n";
		int status = lister.wait(kHangMs);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status)
		    << c.what << ": wait status " << status << "\n"
		    << output;
		EXPECT_NE(output.find(c.told), std::string::npos) << c.what << ":\n" << output;
	}
	kill(stopped.child.id(), SIGCONT);
}

int main(int argc, char **argv)
{
	useOwnRegistry();
	testing::InitGoogleTest(&argc, argv);
	return zel_test::runAllTests();
}

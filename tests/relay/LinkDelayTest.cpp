// link-delay, the slow link of the cross-host test, alone: on a thread with a
// network namespace of its own, the UDP datagrams this process sends to the
// namespace's address are routed into a TUN device, held by link-delay and
// written back, and come in to a socket of this process. Shown: every one is
// held at least the delay and they come in the order sent; beyond --limit
// they are dropped and counted; SIGTERM ends the program cleanly.
//
// Making a namespace takes root (CI runs as root, and there the tests must
// run); elsewhere the tests skip and say why.
#include "NdiTestSupport.h"
#include "NetnsSupport.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using nditest::Child;
using nditest::Clock;

namespace
{

const char *const kAddress = "10.79.0.1";

struct Stamp
{
	uint32_t sequence;
	int64_t sentNs;
};

int64_t nowNs()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Runs `ip` with arguments in the calling thread's namespace; true on success.
bool ip(const std::vector<std::string> &arguments)
{
	std::vector<std::string> argv = {netnstest::ipProgram()};
	argv.insert(argv.end(), arguments.begin(), arguments.end());
	Child child(argv, {}, Child::OutputAndLog);
	return child.wait(nditest::kHangMs) == 0;
}

// In a new network namespace of the calling thread's: tun0 up, and what this
// namespace sends to kAddress over UDP routed into it; what comes back out of
// it is taken in. Empty, or why not.
std::string makeLoopThroughTun()
{
	if (geteuid() != 0)
		return "making a network namespace takes root";
	if (unshare(CLONE_NEWNET) != 0)
		return std::string("no network namespace: ") + strerror(errno);
	// Only the datagrams sent go into the device: no IPv6 chatter of its own.
	netnstest::setNetSetting("ipv6/conf/default/disable_ipv6", "1");
	bool ok = ip({"link", "set", "lo", "up"}) && ip({"addr", "add", std::string(kAddress) + "/32", "dev", "lo"}) &&
	          ip({"tuntap", "add", "dev", "tun0", "mode", "tun"}) && ip({"link", "set", "tun0", "up"}) &&
	          netnstest::setNetSetting("ipv4/conf/all/rp_filter", "0") &&
	          netnstest::setNetSetting("ipv4/conf/tun0/rp_filter", "0") &&
	          netnstest::setNetSetting("ipv4/conf/tun0/accept_local", "1") &&
	          ip({"route", "add", "default", "dev", "tun0", "src", kAddress, "table", "200"}) &&
	          ip({"rule", "add", "pref", "10", "iif", "lo", "ipproto", "udp", "to", kAddress, "lookup", "200"}) &&
	          ip({"rule", "add", "pref", "20", "lookup", "local"}) && ip({"rule", "del", "pref", "0"});
	return ok ? "" : "no TUN device routed to here";
}

struct Passage
{
	std::vector<Stamp> received;
	std::vector<int64_t> receivedNs;
	std::string stopped; // link-delay's last line
	int status = -1;
};

// Sends `count` datagrams (`gapMs` apart) through link-delay run with
// `options`, takes in what comes back until `expected` have (or kHangMs
// passed) and then for `afterMs` more, then stops the program. Runs on a
// thread of its own (its namespace goes with it); an empty `why` where it ran.
Passage sendThrough(const std::vector<std::string> &options, int count, int gapMs, size_t expected, long afterMs,
                    std::string &why)
{
	Passage run;
	std::thread(
	    [&]
	    {
		    why = makeLoopThroughTun();
		    if (!why.empty())
			    return;
		    std::vector<std::string> argv = {LINK_DELAY, "--device", "tun0"};
		    argv.insert(argv.end(), options.begin(), options.end());
		    Child delay(argv, {}, Child::OutputAndLog);
		    if (!delay.waitForLine({"ready: tun0"}, nditest::kHangMs))
		    {
			    why = "link-delay didn't start";
			    return;
		    }
		    int in = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		    sockaddr_in at{};
		    at.sin_family = AF_INET;
		    inet_pton(AF_INET, kAddress, &at.sin_addr);
		    socklen_t size = sizeof at;
		    if (bind(in, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
		        getsockname(in, reinterpret_cast<sockaddr *>(&at), &size) != 0)
			    why = "no socket to take the datagrams in";
		    for (int k = 0; why.empty() && k < count; ++k)
		    {
			    if (k > 0)
				    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
			    Stamp stamp{static_cast<uint32_t>(k), nowNs()};
			    sendto(out, &stamp, sizeof stamp, 0, reinterpret_cast<sockaddr *>(&at), sizeof at);
		    }
		    auto last = Clock::now();
		    std::optional<Clock::time_point> all;
		    while (why.empty() && (all ? nditest::msSince(*all) < afterMs : nditest::msSince(last) < nditest::kHangMs))
		    {
			    if (!all && run.received.size() >= expected)
				    all = Clock::now();
			    pollfd readable{in, POLLIN, 0};
			    Stamp stamp;
			    if (poll(&readable, 1, 10) == 1 && recv(in, &stamp, sizeof stamp, 0) == sizeof stamp)
			    {
				    run.receivedNs.push_back(nowNs());
				    run.received.push_back(stamp);
			    }
		    }
		    close(in);
		    close(out);
		    run.status = delay.stop(SIGTERM);
		    std::string line;
		    while (delay.readLine(line, nditest::kHangMs))
			    run.stopped = line;
	    })
	    .join();
	return run;
}

TEST(LinkDelay, HoldsEveryPacketForTheDelayInOrder)
{
	constexpr int delayMs = 50, count = 20;
	std::string why;
	Passage run = sendThrough({"--delay-ms", std::to_string(delayMs)}, count, 5, count, 200, why);
	if (!why.empty())
		NETNS_CANT_RUN(why);
	ASSERT_EQ(run.received.size(), static_cast<size_t>(count)) << "datagrams lost on the way";
	for (size_t k = 0; k < run.received.size(); ++k)
	{
		EXPECT_EQ(run.received[k].sequence, k) << "out of order";
		double heldMs = static_cast<double>(run.receivedNs[k] - run.received[k].sentNs) / 1e6;
		EXPECT_GE(heldMs, delayMs) << "datagram " << k << " came back early";
	}
	EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status;
	EXPECT_NE(run.stopped.find("20 packets passed, 0 dropped"), std::string::npos) << run.stopped;
}

// A burst larger than the limit: the first ones are held and come back, the
// rest are dropped and counted. The delay is long enough that the whole burst
// has been read before the first is due, even on a loaded machine.
TEST(LinkDelay, DropsAndCountsWhatIsBeyondItsLimit)
{
	std::string why;
	Passage run = sendThrough({"--delay-ms", "3000", "--limit", "5"}, 20, 0, 5, 500, why);
	if (!why.empty())
		NETNS_CANT_RUN(why);
	ASSERT_EQ(run.received.size(), 5u);
	for (size_t k = 0; k < run.received.size(); ++k)
		EXPECT_EQ(run.received[k].sequence, k);
	EXPECT_NE(run.stopped.find("5 packets passed, 15 dropped"), std::string::npos) << run.stopped;
}

} // namespace

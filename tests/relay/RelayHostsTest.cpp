// The relay across hosts: three hosts made on this machine with network
// namespaces, each joined by a veth link to a switch (a bridge in a namespace
// of its own), every program on its host's own address and everything over
// TCP. The sources' host runs the registry and two test sources, the relay's
// host the relay, the receivers' host a receiver of each source's output.
//
// Shown: discovery and relaying across hosts; frames flowing over lossy, slow
// links (netem where the kernel has it; else a TUN device on each host whose
// packets link-delay holds back, with nftables dropping; nftables alone, lossy
// but not slow, where neither can be made) at what the links carry, with a
// latency bounded by what they carry and their round trip, both measured in
// the same run; every channel back soon after its host's link was cut for 5 s,
// without a restart; the relay running, its channels flowing and what it
// holds flat after a host it sent to vanished (link gone, then its namespace).
//
// Making namespaces takes root (CI runs as root, and there the tests must
// run); elsewhere the tests skip and say why. The namespaces' names hold this process's id, so that runs
// never meet, and a run that was killed before it could clean up has its
// namespaces removed by the next one. The addresses (10.77.0.0/24) exist
// only inside these namespaces.
#include "NetnsSupport.h"
#include "RelayTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

using namespace relaytest;

namespace
{

constexpr long kStartMs = kHangMs;
constexpr long kChangeMs = kHangMs;
// Each test source's frames a second.
constexpr int kFps = 15;
// The bytes of an output's picture, 1920x1080 BGRA.
constexpr double kPictureBytes = 1920.0 * 1080 * 4;
const char *const kSourcesHostId = "hosts-sources";
const char *const kRelayHostId = "hosts-relay";
const char *const kReceiversHostId = "hosts-receivers";

// Runs a command of `ip` (or `tc` through `ip netns exec`); its output and
// error text go to *output. True on exit status 0.
bool run(const std::vector<std::string> &argv, std::string *output = nullptr)
{
	Child child(argv, {}, Child::OutputAndLog);
	std::string line, all;
	while (child.readLine(line, 10000))
		all += line + "\n";
	int status = child.wait(10000);
	if (output)
		*output = all;
	return status == 0;
}

// Hosts on one machine: a namespace each, a veth link each to the switch.
class Hosts
{
  public:
	explicit Hosts(int count) : ip(netnstest::ipProgram()), prefix("zelhosts" + std::to_string(getpid()) + "x")
	{
		static int runs = 0;
		prefix += std::to_string(runs++) + "-";
		if (ip.empty())
		{
			problem = "the `ip` program (iproute2) is not installed";
			return;
		}
		if (geteuid() != 0)
		{
			problem = "making network namespaces takes root";
			return;
		}
		removeLeftovers();
		std::string error;
		if (!command({"netns", "add", switchName()}, &error))
		{
			problem = "network namespaces can't be made here: " + error;
			return;
		}
		made.push_back(switchName());
		bool ok = command({"-n", switchName(), "link", "add", "switch", "type", "bridge"}, &error) &&
		          command({"-n", switchName(), "link", "set", "switch", "up"}, &error);
		for (int h = 0; ok && h < count; ++h)
		{
			std::string name = hostName(h), port = "port" + std::to_string(h);
			ok = command({"netns", "add", name}, &error);
			if (ok)
				made.push_back(name);
			ok = ok &&
			     command(
			         {"-n", switchName(), "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", name},
			         &error) &&
			     command({"-n", switchName(), "link", "set", port, "master", "switch"}, &error) &&
			     command({"-n", switchName(), "link", "set", port, "up"}, &error) &&
			     command({"-n", name, "addr", "add", address(h) + "/24", "dev", "eth0"}, &error) &&
			     command({"-n", name, "link", "set", "eth0", "up"}, &error) &&
			     command({"-n", name, "link", "set", "lo", "up"}, &error);
		}
		if (!ok)
			problem = "the hosts' network can't be made here: " + error;
	}
	~Hosts()
	{
		for (auto &[host, delay] : delays)
			delay->stop(SIGTERM);
		for (const std::string &name : made)
			command({"netns", "delete", name});
	}
	Hosts(const Hosts &) = delete;
	Hosts &operator=(const Hosts &) = delete;

	bool ready() const { return problem.empty(); }
	const std::string &whyNot() const { return problem; }

	static std::string address(int host) { return "10.77.0." + std::to_string(host + 1); }
	// A program's command line run on the host.
	std::vector<std::string> on(int host, const std::vector<std::string> &argv) const
	{
		std::vector<std::string> all = {ip, "netns", "exec", hostName(host)};
		all.insert(all.end(), argv.begin(), argv.end());
		return all;
	}
	// How the links were made lossy: netem loses and delays packets; where
	// the kernel has no netem, link-delay holds them back on a TUN device and
	// nftables drops at random; where no TUN device can be made either,
	// nftables alone drops and those links lose without the delay.
	enum class Lossy
	{
		No,
		ByNetem,
		ByTun,
		ByNftables,
	};
	Lossy lossy() const { return lossyBy; }

	// Loss and delay on the host's link, both ways: netem at both of its
	// ends; or else the TUN delay and nftables at the host's end; or else
	// nftables alone. False, with why, where none can be made (or the host
	// can't be made like the hosts before it).
	bool impair(int host, int delayMs, int lossPercent, std::string *why)
	{
		std::string netemWhy, tunWhy, nftablesWhy;
		if (lossyBy == Lossy::No || lossyBy == Lossy::ByNetem)
		{
			bool ok = true;
			for (const auto &[space, device] : ends(host))
				ok = ok && run({ip, "netns", "exec", space, "tc", "qdisc", "add", "dev", device, "root", "netem",
				                "delay", std::to_string(delayMs) + "ms", "loss", std::to_string(lossPercent) + "%"},
				               &netemWhy);
			if (ok || lossyBy == Lossy::ByNetem)
			{
				lossyBy = Lossy::ByNetem;
				*why = netemWhy;
				return ok;
			}
		}
		bool delayed = false;
		if (lossyBy == Lossy::No || lossyBy == Lossy::ByTun)
		{
			delayed = delayByTun(host, delayMs, &tunWhy);
			if (!delayed && lossyBy == Lossy::ByTun)
			{
				*why = tunWhy;
				return false;
			}
		}
		std::string random = "numgen random mod 100 < " + std::to_string(lossPercent);
		std::string chains;
		for (const char *hook : {"ingress", "egress"})
			chains += std::string("chain ") + hook + " { type filter hook " + hook +
			          " device \"eth0\" priority 0; counter name seen; " + random + " counter name lost drop; }; ";
		if (run({ip, "netns", "exec", hostName(host), "nft",
		         "table netdev zellossy { counter seen { }; counter lost { }; " + chains + "}"},
		        &nftablesWhy))
		{
			lossyBy = delayed ? Lossy::ByTun : Lossy::ByNftables;
			if (!delayed && noDelayWhy.empty())
				noDelayWhy = "no netem (" + trimmed(netemWhy) + "), no TUN delay (" + trimmed(tunWhy) + ")";
			return true;
		}
		*why = "no netem (" + trimmed(netemWhy) + ") and no nftables (" + trimmed(nftablesWhy) + ")";
		return false;
	}
	// Why the links are lossy without the delay (Lossy::ByNftables).
	const std::string &whyNoDelay() const { return noDelayWhy; }

	// How long (ms) a TCP connection from one host to another takes to
	// open, the quickest of three: a round trip between them. -1 where
	// none opens.
	double roundTripMs(int from, int to) const
	{
		int listener = socketOn(to);
		sockaddr_in at = socketAddress(to);
		socklen_t size = sizeof at;
		if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&at), size) != 0 || listen(listener, 4) != 0 ||
		    getsockname(listener, reinterpret_cast<sockaddr *>(&at), &size) != 0)
		{
			if (listener >= 0)
				close(listener);
			return -1;
		}
		double quickest = -1;
		for (int k = 0; k < 3; ++k)
		{
			int caller = socketOn(from);
			timeval limit{5, 0};
			auto start = Clock::now();
			if (caller >= 0 && setsockopt(caller, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 &&
			    connect(caller, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0)
			{
				double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
				quickest = quickest < 0 ? ms : std::min(quickest, ms);
				int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
				if (accepted >= 0)
					close(accepted);
			}
			if (caller >= 0)
				close(caller);
		}
		close(listener);
		return quickest;
	}
	// The packets that crossed the host's impaired link, both ways, and those
	// of them that were lost: {-1, -1} where they can't be read.
	std::pair<long, long> losses(int host)
	{
		long packets = 0, lost = 0;
		std::string text;
		if (lossyBy == Lossy::ByNetem)
		{
			for (const auto &[space, device] : ends(host))
			{
				// " Sent 123 bytes 4 pkt (dropped 5, overlimits ..." (netem
				// counts what it loses as dropped)
				long sent = -1, dropped = -1;
				size_t at = std::string::npos;
				if (run({ip, "netns", "exec", space, "tc", "-s", "qdisc", "show", "dev", device}, &text))
					at = text.find(" Sent ");
				if (at == std::string::npos ||
				    sscanf(text.c_str() + at, " Sent %*[0-9] bytes %ld pkt (dropped %ld", &sent, &dropped) != 2)
					return {-1, -1};
				packets += sent + dropped;
				lost += dropped;
			}
		}
		else if (lossyBy == Lossy::ByTun || lossyBy == Lossy::ByNftables)
		{
			for (auto [name, count] : {std::pair{"seen", &packets}, std::pair{"lost", &lost}})
			{
				size_t at = std::string::npos;
				if (run({ip, "netns", "exec", hostName(host), "nft", "list", "counter", "netdev", "zellossy", name},
				        &text))
					at = text.find("packets ");
				if (at == std::string::npos || sscanf(text.c_str() + at, "packets %ld", count) != 1)
					return {-1, -1};
			}
		}
		return {packets, lost};
	}
	// The bytes that have come in on the host's link so far (its eth0), or -1.
	long long linkBytesIn(int host) const
	{
		long long bytes = -1;
		inNamespace(host,
		            [&]
		            {
			            std::ifstream dev("/proc/thread-self/net/dev");
			            for (std::string line; std::getline(dev, line);)
				            if (line.find("eth0:") != std::string::npos)
					            bytes = atoll(line.c_str() + line.find(':') + 1);
		            });
		return bytes;
	}
	// Cuts the host's link at the switch, or puts it back.
	bool setLink(int host, bool up)
	{
		return command({"-n", switchName(), "link", "set", "port" + std::to_string(host), up ? "up" : "down"});
	}
	// The host vanishes: its link goes first (nothing it says gets out), then
	// `before` (the caller's programs on it end), then its namespace.
	bool remove(int host, const std::function<void()> &before)
	{
		bool ok = command({"-n", switchName(), "link", "delete", "port" + std::to_string(host)});
		before();
		if (auto delay = delays.find(host); delay != delays.end())
		{
			delay->second->stop(SIGTERM);
			delays.erase(delay);
		}
		std::string name = hostName(host);
		ok = command({"netns", "delete", name}) && ok;
		made.erase(std::remove(made.begin(), made.end(), name), made.end());
		return ok;
	}

  private:
	// The host's packets for the other hosts go into a TUN device, and so do
	// those that come in on its link for it; link-delay holds each for
	// delayMs and writes it back into the device, from where the host sends
	// it out on its link or takes it in. Packets for the host's own address
	// stay on it, undelayed.
	bool delayByTun(int host, int delayMs, std::string *why)
	{
		std::string name = hostName(host), own = address(host), hostsNet = "10.77.0.0/24";
		if (!command({"-n", name, "tuntap", "add", "dev", "tun0", "mode", "tun"}, why) ||
		    !command({"-n", name, "link", "set", "tun0", "up"}, why))
			return false;
		auto delay = std::make_unique<Child>(
		    on(host, {RELAY_LINK_DELAY, "--device", "tun0", "--delay-ms", std::to_string(delayMs)}),
		    std::vector<std::string>{}, Child::OutputAndLog);
		if (!delay->waitForLine({"ready"}, kHangMs))
		{
			*why = "link-delay didn't start:";
			for (const std::string &line : delay->lines)
				*why += " " + line;
			return false;
		}
		delays[host] = std::move(delay);
		// Forwarding takes the packets from the device to the link and back.
		// A packet the host sent comes back from the device with the host's
		// own address as its source (accept_local), on a device it wouldn't
		// route that address to (rp_filter). The early lookup of an arriving
		// packet's socket is off: the kernel drops a packet that found its
		// socket that way when it forwards it, and a connection's packets
		// coming in on the link are forwarded into the device.
		for (auto [setting, value] : {std::pair{"ipv4/ip_forward", "1"},
		                              {"ipv4/conf/all/rp_filter", "0"},
		                              {"ipv4/conf/eth0/rp_filter", "0"},
		                              {"ipv4/conf/tun0/rp_filter", "0"},
		                              {"ipv4/conf/tun0/accept_local", "1"},
		                              {"ipv4/tcp_early_demux", "0"},
		                              {"ipv4/ip_early_demux", "0"}})
			if (!setSysctl(host, setting, value))
			{
				*why = std::string("can't set net.") + setting + " on the host";
				return false;
			}
		// Out: what the host itself sends to the hosts (interface "lo" in a
		// rule means sent from here) goes into the device. In: what comes in
		// on the link goes into the device, before the local table could take
		// it (which moves behind these rules). Only TCP, UDP and ICMP are
		// sent in: the lookups ARP makes for the host's own address must
		// still find it local, or nobody learns the host's link address.
		bool ok =
		    command({"-n", name, "route", "add", hostsNet, "dev", "tun0", "src", own, "table", "200"}, why) &&
		    command({"-n", name, "rule", "add", "pref", "100", "iif", "lo", "to", hostsNet, "lookup", "200"}, why) &&
		    command({"-n", name, "route", "add", "default", "dev", "tun0", "table", "201"}, why);
		int pref = 10;
		for (const char *protocol : {"tcp", "udp", "icmp"})
			ok = ok && command({"-n", name, "rule", "add", "pref", std::to_string(pref++), "iif", "eth0", "ipproto",
			                    protocol, "lookup", "201"},
			                   why);
		return ok && command({"-n", name, "rule", "add", "pref", "20", "lookup", "local"}, why) &&
		       command({"-n", name, "rule", "del", "pref", "0"}, why);
	}
	// Runs work on a thread of its own that has entered the host's network
	// namespace: the sockets it makes belong there, and so do the files of
	// /proc/sys/net it opens. False where the namespace can't be entered.
	bool inNamespace(int host, const std::function<void()> &work) const
	{
		bool entered = false;
		std::thread(
		    [&]
		    {
			    int space = open(("/var/run/netns/" + hostName(host)).c_str(), O_RDONLY | O_CLOEXEC);
			    entered = space >= 0 && setns(space, CLONE_NEWNET) == 0;
			    if (space >= 0)
				    close(space);
			    if (entered)
				    work();
		    })
		    .join();
		return entered;
	}
	// A TCP socket of the host's (the caller closes it), or -1.
	int socketOn(int host) const
	{
		int made = -1;
		inNamespace(host, [&] { made = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
		return made;
	}
	static sockaddr_in socketAddress(int host)
	{
		sockaddr_in at{};
		at.sin_family = AF_INET;
		inet_pton(AF_INET, address(host).c_str(), &at.sin_addr);
		return at;
	}
	// Sets net.<setting> (as "ipv4/ip_forward") on the host.
	bool setSysctl(int host, const std::string &setting, const std::string &value) const
	{
		bool written = false;
		inNamespace(host, [&] { written = netnstest::setNetSetting(setting, value); });
		return written;
	}
	std::string switchName() const { return prefix + "switch"; }
	std::string hostName(int host) const { return prefix + "host" + std::to_string(host); }
	// The two ends of the host's link: {namespace, device}.
	std::vector<std::pair<std::string, std::string>> ends(int host) const
	{
		return {{hostName(host), "eth0"}, {switchName(), "port" + std::to_string(host)}};
	}
	static std::string trimmed(std::string text)
	{
		while (!text.empty() && isspace(static_cast<unsigned char>(text.back())))
			text.pop_back();
		return text;
	}
	bool command(const std::vector<std::string> &arguments, std::string *error = nullptr) const
	{
		std::vector<std::string> all = {ip};
		all.insert(all.end(), arguments.begin(), arguments.end());
		return run(all, error);
	}
	// Namespaces of earlier runs whose process is gone.
	void removeLeftovers() const
	{
		std::string list;
		run({ip, "netns", "list"}, &list);
		std::istringstream lines(list);
		for (std::string line; std::getline(lines, line);)
		{
			std::string name = line.substr(0, line.find(' '));
			if (name.rfind("zelhosts", 0) != 0)
				continue;
			long pid = atol(name.c_str() + 8);
			if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
				command({"netns", "delete", name});
		}
	}

	std::string ip, prefix, problem, noDelayWhy;
	std::vector<std::string> made;
	Lossy lossyBy = Lossy::No;
	// The hosts' link-delay programs, by host.
	std::map<int, std::unique_ptr<Child>> delays;
};

enum Host
{
	Sources,
	RelayHost,
	Receivers,
};
// Each host's identity, by Host.
const char *const hostIds[] = {kSourcesHostId, kRelayHostId, kReceiversHostId};

// How a channel's receiver reports its latest picture: its frame's text form,
// whose timestamp moves on with every picture.
std::string lastFrame(Relay &relay, const Channel &c)
{
	return relay.value(port(c.receiver, "receivedVideoFrame")).value_or("");
}

class RelayHosts : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		if (!hosts.ready())
			NETNS_CANT_RUN("No hosts made with network namespaces: " + hosts.whyNot());
		beforePrograms();
		if (IsSkipped() || HasFatalFailure())
			return;
		registryAddress = Hosts::address(Sources) + ":31960";
		registry = std::make_unique<Child>(hosts.on(Sources, {RELAY_NDI_REGISTRY, "--address", registryAddress}),
		                                   std::vector<std::string>{}, Child::OutputAndLog);
		ASSERT_TRUE(registry->waitForLine({"serving the NDI registry"}, kHangMs)) << "no registry on the sources' host";
		for (const char *name : {"one", "two"})
		{
			sources.push_back(std::make_unique<Child>(
			    hosts.on(Sources, {RELAY_NDI_TEST_SOURCE, "--name", name, "--pattern", "split", "--stamp", "--width",
			                       "320", "--height", "180", "--fps", std::to_string(kFps)}),
			    environment(kSourcesHostId, Sources)));
			std::string line;
			ASSERT_TRUE(sources.back()->waitForLine({"\"event\":\"ready\""}, 10000, &line)) << name << " didn't start";
			urls.push_back(jsonString(jsonMember(line, "url")).value_or(""));
			EXPECT_EQ(urls.back().rfind(Hosts::address(Sources) + ":", 0), 0u) << line;
		}

		auto launched = Clock::now();
		relay = std::make_unique<Relay>(
		    network, RelayOptions{{}, environment(kRelayHostId, RelayHost), false, hosts.on(RelayHost, {})});
		ASSERT_TRUE(relay->waitUntilServing(kStartMs))
		    << "the relay's control endpoint never answered: " << relay->child.account();
		relayStartMs = msSince(launched);
		// Discovery across hosts: the relay lists both sources of the other
		// host; odd channels step to the second.
		std::vector<std::string> list;
		ASSERT_TRUE(nditest::eventually(
		    [&]
		    {
			    drainRelay();
			    list = sourceNames(relay->value("ListNDISources:sourcesChanged").value_or(""));
			    return list.size() == 2;
		    },
		    kChangeMs))
		    << "the relay lists " << ::testing::PrintToString(list);
		for (size_t k = 1; k < channels().size(); k += 2)
			ASSERT_TRUE(relay->fire(port(channels()[k].button, "pressed")));
		for (size_t k = 0; k < channels().size(); ++k)
		{
			std::string wanted = list[k % 2] + " (*)_1080";
			std::string last;
			EXPECT_TRUE(relay->waitForValue(
			    port(channels()[k].sender, "sourceName"),
			    [&](const std::string &v)
			    { return fnmatch(wanted.c_str(), jsonString(v).value_or("").c_str(), 0) == 0; },
			    kChangeMs, &last))
			    << channels()[k].sender << " is " << last;
		}
		// A receiver of each source's output on the receivers' host.
		for (const std::string &name : list)
			receivers.push_back(std::make_unique<Child>(
			    hosts.on(Receivers,
			             {RELAY_NDI_TEST_RECEIVER, "--source", std::string(kRelayHostId) + " (" + name + " (*)_1080)",
			              "--report", "--frames", "1000000", "--timeout-ms", "600000"}),
			    environment(kReceiversHostId, Receivers)));
		ASSERT_TRUE(everythingFlows(kChangeMs)) << "no frames across the hosts";
	}

	// What a test does to the hosts' network before any program starts.
	virtual void beforePrograms() {}

	std::vector<std::string> environment(const char *hostId, Host host) const
	{
		return {"ZEL_NDI_REGISTRY=" + registryAddress, "ZEL_NDI_HOST_ID=" + std::string(hostId),
		        "ZEL_NDI_BIND_ADDRESS=" + Hosts::address(host), "DISPLAY="};
	}

	// The relay writes a line now and then (more while links are down): read,
	// so that it never waits for the pipe.
	void drainRelay()
	{
		std::string line;
		while (relay->child.readLine(line, 1))
			relay->child.lines.clear();
	}

	// The ages (ms) of the frames a receiver printed since it was last read.
	std::vector<double> newFrames(Child &receiver)
	{
		std::vector<double> ages;
		std::string line;
		while (receiver.readLine(line, 1))
		{
			receiver.lines.clear();
			if (line.find("\"event\":\"frame\"") == std::string::npos)
				continue;
			std::string age = jsonMember(line, "ageUs");
			ages.push_back(age.empty() ? 0 : std::stod(age) / 1000);
		}
		return ages;
	}

	// Waits until every channel of the relay has taken a new picture and each
	// receiver a new frame.
	bool everythingFlows(long timeoutMs) { return picturesTaken(1, timeoutMs); }

	// Waits until every channel of the relay has taken at least `pictures`
	// new pictures (its latest one changed that many times as it was read)
	// and each receiver a new frame; `during` runs on every round.
	bool picturesTaken(
	    int pictures, long timeoutMs, const std::function<void()> &during = [] {})
	{
		std::vector<std::string> last;
		for (const Channel &c : channels())
			last.push_back(lastFrame(*relay, c));
		for (auto &r : receivers)
			newFrames(*r);
		std::vector<int> taken(channels().size());
		std::vector<bool> receiverMoved(receivers.size());
		return nditest::eventually(
		    [&]
		    {
			    drainRelay();
			    during();
			    for (size_t k = 0; k < channels().size(); ++k)
			    {
				    std::string now = lastFrame(*relay, channels()[k]);
				    if (!now.empty() && now != last[k])
					    last[k] = now, ++taken[k];
			    }
			    for (size_t k = 0; k < receivers.size(); ++k)
				    receiverMoved[k] = receiverMoved[k] || !newFrames(*receivers[k]).empty();
			    return *std::min_element(taken.begin(), taken.end()) >= pictures &&
			           std::find(receiverMoved.begin(), receiverMoved.end(), false) == receiverMoved.end();
		    },
		    timeoutMs);
	}

	// What the relay holds: its anonymous memory less what its pools keep for
	// reuse, both read by the relay at one moment; -1 when it does not answer.
	long relayHeldKb() const
	{
		std::string memory = relay->ask("{\"request\":\"getMemory\"}");
		std::string anonymous = jsonMember(memory, "anonymousBytes"), kept = jsonMember(memory, "keptBytes");
		if (!Relay::isOk(memory) || anonymous.empty() || kept.empty())
			return -1;
		return std::lround((std::stod(anonymous) - std::stod(kept)) / 1024);
	}

	Hosts hosts{3};
	Network network; // (a registry of this host, which the hosts don't reach)
	std::string registryAddress;
	std::unique_ptr<Child> registry;
	std::vector<std::unique_ptr<Child>> sources, receivers;
	std::vector<std::string> urls;
	std::unique_ptr<Relay> relay;
	long relayStartMs = 0; // from the relay's launch until its control endpoint answered
};

// Cut for 5 s, the relay's link comes back and so does every channel, in and
// out, with the same relay process; then the receivers' host vanishes and the
// relay goes on with its memory flat.
TEST_F(RelayHosts, ChannelsComeBackAfterACutAndOutliveAHostThatVanished)
{
	pid_t relayProcess = relay->child.id();
	auto cut = Clock::now();
	ASSERT_TRUE(hosts.setLink(RelayHost, false));
	while (msSince(cut) < 5000)
	{
		drainRelay();
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	ASSERT_TRUE(hosts.setLink(RelayHost, true));
	auto restored = Clock::now();
	const long cutMs = msSince(cut);
	EXPECT_TRUE(everythingFlows(kChangeMs)) << "not every channel came back";
	long backMs = msSince(restored);
	printf("every channel back %ld ms after the link was restored (cut for %ld ms; the relay started in %ld ms)\n",
	       backMs, cutMs, relayStartMs);
	RecordProperty("back_after_cut_ms", static_cast<int>(backMs));
	// The connections outlive the cut (or a receiver that gave one up makes
	// it again at once): TCP sends again when its retransmission timer next
	// runs out. That timer doubles from the cut's start, so it runs out at
	// most about as long after the link is back as the cut lasted (about
	// 1.2 s after a cut of 5 s). The channels follow within a moment: a second,
	// or the relay's own start where that was slower.
	EXPECT_LT(backMs, cutMs + std::max(1000L, relayStartMs))
	    << "every channel took " << backMs << " ms to come back after a cut of " << cutMs << " ms";
	EXPECT_EQ(relay->child.id(), relayProcess);

	// The receivers' host vanishes with its connections open: the relay's
	// senders hear nothing more from them. Their queues for it fill (a step
	// of a few pictures: 4 queued and some in the socket), and then nothing
	// more is held. The stretches are counted in pictures every channel took,
	// not in seconds: a loaded machine makes them longer, not shorter.
	//
	// What is held is read over and over in each stretch. Besides what stays
	// (those queues, and whatever leaked) each reading finds the pictures on
	// their way through the relay at that moment (received, scaled, being
	// sent: each of 8 MB); a loaded machine has more of them on their way at
	// once, and a longer stretch meets more such moments, so the highest
	// reading follows the machine's load. What stays is in every reading: the
	// low readings of a stretch (its lowest fifth, past a reading made low by
	// a picture taken from a pool between the relay's two reads) show it.
	ASSERT_TRUE(hosts.remove(Receivers, [&] { receivers.clear(); }));
	EXPECT_TRUE(picturesTaken(8, kChangeMs)) << "the channels stopped after a host vanished";
	auto heldOver = [&](int pictures, long ms)
	{
		std::vector<long> readingsKb;
		auto start = Clock::now();
		auto read = [&]
		{
			if (long kb = relayHeldKb(); kb > 0)
				readingsKb.push_back(kb);
		};
		bool taken = picturesTaken(pictures, kChangeMs, read);
		while (msSince(start) < ms)
		{
			drainRelay();
			read();
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}
		EXPECT_TRUE(taken) << "the channels stopped after a host vanished";
		if (readingsKb.empty())
			return -1L;
		std::sort(readingsKb.begin(), readingsKb.end());
		return readingsKb[readingsKb.size() / 5];
	};
	long stepKb = heldOver(8, 2000), laterKb = heldOver(16, 4000);
	ASSERT_GT(stepKb, 0) << "the relay did not tell its memory";
	ASSERT_GT(laterKb, 0) << "the relay did not tell its memory";
	printf("relay memory held after the host vanished (the lowest fifth of the readings): %ld kB while every channel "
	       "took 8 pictures, %ld kB while they took 16 more (ratio %.3f)\n",
	       stepKb, laterKb, static_cast<double>(laterKb) / static_cast<double>(stepKb));
	EXPECT_LT(laterKb, stepKb + stepKb / 20) << "what the relay holds grew from " << stepKb << " kB";
	EXPECT_EQ(relay->child.wait(0), -1) << "the relay ended";
}

// The links lose 1% of their packets and hold each back 20 ms (where netem or
// the TUN delay makes it) from before the programs start, as on a poor
// network: their connections are made and measured on it from the first.
class RelayHostsOverLossyLinks : public RelayHosts
{
  protected:
	static constexpr int kDelayMs = 20;

	void beforePrograms() override
	{
		double roundTripBefore = hosts.roundTripMs(Sources, Receivers);
		std::string why;
		for (Host h : {Sources, RelayHost, Receivers})
			if (!hosts.impair(h, kDelayMs, 1, &why))
				NETNS_CANT_RUN("No lossy links can be made here: " + why);
		const char *links = hosts.lossy() == Hosts::Lossy::ByNetem ? "netem: 1% loss, 20 ms delay"
		                    : hosts.lossy() == Hosts::Lossy::ByTun ? "tun: 1% loss, 20 ms delay"
		                                                           : "nftables: 1% loss, no delay";
		printf("the links: %s\n", links);
		if (hosts.lossy() == Hosts::Lossy::ByNftables)
			printf("the links lose 1%% of their packets without the 20 ms delay: %s\n", hosts.whyNoDelay().c_str());
		RecordProperty("links", links);
		bool slow = hosts.lossy() != Hosts::Lossy::ByNftables;
		// A connection opens in a round trip: out of one host's link and into
		// the other's, and back, four times the delay where the links are slow.
		roundTripMs = hosts.roundTripMs(Sources, Receivers);
		printf("a connection between two hosts opens in %.1f ms (%.1f ms before the links were impaired)\n",
		       roundTripMs, roundTripBefore);
		RecordProperty("round_trip_ms", static_cast<int>(roundTripMs));
		ASSERT_GE(roundTripMs, 0) << "no connection opens between the hosts";
		EXPECT_EQ(roundTripMs >= 4 * kDelayMs - 1, slow)
		    << (slow ? "the links are not slow" : "the links are slow, though no delay was made");
	}

	double roundTripMs = -1;
};

// Over the lossy, slow links frames keep flowing at what the links carry and
// their latency stays bounded by it; no later stretch waits longer than the
// first. What the links carry is read off the receivers' host's link in each
// stretch (the outputs' pictures are far more than it carries: the relay drops
// the rest), so a loaded machine, whose links carry less, is allowed less.
// The frames' latency shows the links' round trip; the links' counters show
// that packets were lost.
TEST_F(RelayHostsOverLossyLinks, FramesFlow)
{
	ASSERT_TRUE(everythingFlows(kChangeMs)) << "no frames over the lossy links";
	// A stretch lasts 3 s and until this many frames came.
	constexpr size_t kStretchFrames = 6;
	// A frame in a stretch's counts whose bytes are only partly in it: one
	// on its way into each receiver at either end.
	constexpr double kOnTheWay = 4;
	// What the link carries besides the pictures: TCP/IP headers, lost
	// packets sent again.
	constexpr double kWireOverhead = 1.1;
	// The pictures a frame may wait behind on its way out, for either of the
	// two receivers sharing the link: the sender's queue for a receiver (4),
	// the picture being sent and the sockets' buffers (about 2).
	constexpr double kQueuedPictures = 2 * (4 + 1 + 2);
	struct Stretch
	{
		std::vector<double> ages;
		long ms;
		long long bytes; // in on the receivers' host's link
	};
	std::vector<Stretch> stretches;
	for (int s = 0; s < 3; ++s)
	{
		Stretch stretch;
		for (auto &r : receivers)
			newFrames(*r);
		long long bytesBefore = hosts.linkBytesIn(Receivers);
		auto start = Clock::now();
		while (msSince(start) < 3000 || (stretch.ages.size() < kStretchFrames && msSince(start) < kHangMs))
		{
			drainRelay();
			for (auto &r : receivers)
			{
				std::vector<double> got = newFrames(*r);
				stretch.ages.insert(stretch.ages.end(), got.begin(), got.end());
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		stretch.ms = msSince(start);
		stretch.bytes = hosts.linkBytesIn(Receivers) - bytesBefore;
		ASSERT_GE(bytesBefore, 0) << "the receivers' host's link counters can't be read";
		std::sort(stretch.ages.begin(), stretch.ages.end());
		ASSERT_GE(stretch.ages.size(), kStretchFrames) << "stretch " << s << ": frames stopped";
		stretches.push_back(stretch);
	}
	auto percentile = [](const std::vector<double> &sorted, double p)
	{ return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))]; };
	// The time the links take to carry one picture, in each stretch.
	auto pictureMs = [&](const Stretch &stretch)
	{ return kPictureBytes * static_cast<double>(stretch.ms) / std::max(1.0, static_cast<double>(stretch.bytes)); };
	const double firstP50InPictures = percentile(stretches[0].ages, 0.5) / pictureMs(stretches[0]);
	// A frame of a stretch may have waited through the one before, when the
	// links carried less (a loaded machine's links vary from stretch to
	// stretch): its wait is measured in the slowest pictures seen so far.
	double slowestPictureMs = 0, lastP50InPictures = 0, previousP50InPictures = 0;
	bool everStretchWaitedLonger = true;
	for (size_t s = 0; s < stretches.size(); ++s)
	{
		const Stretch &stretch = stretches[s];
		const std::vector<double> &ages = stretch.ages;
		const double frames = static_cast<double>(ages.size()), carried = static_cast<double>(stretch.bytes);
		double p50 = percentile(ages, 0.5), p99 = percentile(ages, 0.99);
		double perSecond = 1000.0 * frames / static_cast<double>(stretch.ms);
		double oneMs = pictureMs(stretch);
		slowestPictureMs = std::max(slowestPictureMs, oneMs);
		// A stretch's picture time is its average; on a loaded machine the
		// links (a delay process of their own) carry less for a while within a
		// stretch, and a frame queued then waits longer: a quarter more.
		double p99BoundMs = 1.25 * kQueuedPictures * slowestPictureMs + roundTripMs + 1000;
		printf("stretch %zu: %zu frames in %ld ms, %.1f a second (%.2f of the %d sent); the link carried %.1f MB/s, a "
		       "picture in %.0f ms; latency p50 %.1f ms, p99 %.1f ms (bound %.0f ms)\n",
		       s, ages.size(), stretch.ms, perSecond, perSecond / (2 * kFps), 2 * kFps,
		       carried / 1e3 / static_cast<double>(stretch.ms), oneMs, p50, p99, p99BoundMs);
		// The frames are what the link carried: no more came than crossed it,
		// and what crossed it came as frames.
		EXPECT_LE(frames, carried / kPictureBytes + kOnTheWay) << "stretch " << s << ": frames not over the links";
		EXPECT_GE(frames + kOnTheWay, carried / (kPictureBytes * kWireOverhead))
		    << "stretch " << s << ": the link carried " << carried << " bytes, more than the frames that came";
		// From a source to a receiver a frame crosses four links' delays (two
		// hosts' links to the relay, two from it), as a round trip between two
		// hosts does.
		EXPECT_GE(ages.front(), roundTripMs) << "stretch " << s << ": a frame came quicker than a round trip";
		// Behind the pictures queued before it, each as long as the links take
		// to carry one, a frame waits no longer than those take; a lost packet
		// costs a round trip and more to send again.
		EXPECT_LT(p99, p99BoundMs) << "stretch " << s;
		const double p50InPictures = p50 / slowestPictureMs;
		if (s > 0)
			everStretchWaitedLonger = everStretchWaitedLonger && p50InPictures > previousP50InPictures;
		previousP50InPictures = p50InPictures;
		if (s + 1 == stretches.size())
			lastP50InPictures = p50InPictures;
	}
	// A queue that grew without bound would add more pictures' worth of
	// waiting with every stretch, so each waits longer than the one before
	// and the last the longest, past what the queues hold. Where the pictures
	// wait a few of those, that wait varies by a part of itself; a stretch of
	// a few frames on a loaded machine may wait two pictures more than the
	// one before and two less in the next; and on a slow machine the queues
	// may still be filling up to what they hold over the first stretches.
	EXPECT_FALSE(everStretchWaitedLonger &&
	             lastP50InPictures >= firstP50InPictures + std::max(2.0, firstP50InPictures / 2) &&
	             lastP50InPictures > kQueuedPictures)
	    << "latency grew over the stretches (" << lastP50InPictures << " pictures' wait in the last, "
	    << firstP50InPictures << " in the first, longer in each, past the " << kQueuedPictures << " the queues hold)";
	// Thousands of packets crossed every link (each output picture is some
	// 5700 of them): with 1% lost, some were lost.
	for (Host h : {Sources, RelayHost, Receivers})
	{
		auto [packets, lost] = hosts.losses(h);
		printf("the %s host's link: %ld of %ld packets lost (%.2f%%)\n", hostIds[h], lost, packets,
		       packets > 0 ? 100.0 * static_cast<double>(lost) / static_cast<double>(packets) : 0.0);
		EXPECT_GE(packets, 2000) << hostIds[h] << ": the link's counters can't be read, or hardly a packet crossed";
		EXPECT_GT(lost, 0) << hostIds[h] << ": no packet lost of " << packets;
	}
}

} // namespace

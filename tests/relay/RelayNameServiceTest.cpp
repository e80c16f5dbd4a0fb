// A registry given by a host name that the name service does not resolve yet
// (a studio machine at boot): the relay and ndi-registry start, say once that
// they wait for the name, look it up again until it resolves and then relay
// or serve; a stop while they wait ends them at once, with status 0. A name
// that does not exist is still refused at the start.
//
// The name service is the test's own: a small DNS server on port 53 of a
// loopback address of its own, which the programs are given as their
// resolver by a mount namespace of their own, where /etc/resolv.conf (and
// /etc/nsswitch.conf, asking the files and DNS for host names) are the
// test's. That takes root: elsewhere the tests are skipped, but where CI runs
// (it runs as root) they must run, and the same is a failure.
#include "NetnsSupport.h"
#include "RelayTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

using namespace relaytest;

namespace
{

const std::string kName = "zel-registry.test";

// A DNS server of the test's own. It answers queries for kName as it is
// told: not at all, with a failure of the server (SERVFAIL, which a resolver
// takes as one to try again later), or with 127.0.0.1; any other name does
// not exist (NXDOMAIN). Lookups wait 30 s for an answer, five times over, so
// that a program that waits for one that never comes is seen to hang.
class NameService
{
  public:
	enum class Mode
	{
		Silent,
		Failing,
		Answering,
	};

	explicit NameService(Mode first) : mode(first)
	{
		std::mt19937 random(static_cast<unsigned>(getpid()));
		for (int attempt = 0; attempt < 50 && fd < 0; ++attempt)
		{
			address = "127." + std::to_string(100 + random() % 100) + "." + std::to_string(random() % 250 + 1) + "." +
			          std::to_string(random() % 250 + 1);
			int candidate = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
			sockaddr_in where = {};
			where.sin_family = AF_INET;
			where.sin_port = htons(53);
			inet_pton(AF_INET, address.c_str(), &where.sin_addr);
			if (bind(candidate, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0)
				fd = candidate;
			else
				close(candidate);
		}
		if (fd < 0)
			return;
		zeltest::writeFile(folder.path + "/resolv.conf", "nameserver " + address + "\noptions timeout:30 attempts:5\n");
		// The machine's name services, with host names from the files and DNS.
		std::ifstream system("/etc/nsswitch.conf");
		std::string services;
		for (std::string line; std::getline(system, line);)
			if (line.rfind("hosts:", 0) != 0)
				services += line + "\n";
		zeltest::writeFile(folder.path + "/nsswitch.conf", services + "hosts: files dns\n");
		server = std::thread([this] { serve(); });
	}
	~NameService()
	{
		if (!server.joinable())
			return;
		uint64_t one = 1;
		ssize_t written = write(stopFd, &one, sizeof one);
		(void)written;
		server.join();
		close(fd);
		close(stopFd);
	}
	bool ready() const { return fd >= 0; }
	void set(Mode next) { mode = next; }
	size_t queries() const { return asked; }

	// Runs what follows with this name service as its resolver.
	std::vector<std::string> launcher() const
	{
		return {"/usr/bin/unshare",
		        "--mount",
		        "--propagation",
		        "private",
		        "--",
		        "/bin/sh",
		        "-c",
		        "mount --bind \"$0/resolv.conf\" /etc/resolv.conf && "
		        "mount --bind \"$0/nsswitch.conf\" /etc/nsswitch.conf && exec \"$@\"",
		        folder.path};
	}

  private:
	void serve()
	{
		for (;;)
		{
			pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
			if (poll(p, 2, -1) < 0 && errno != EINTR)
				return;
			if (p[1].revents)
				return;
			if (!(p[0].revents & POLLIN))
				continue;
			uint8_t query[512];
			sockaddr_in from = {};
			socklen_t length = sizeof from;
			ssize_t n = recvfrom(fd, query, sizeof query, 0, reinterpret_cast<sockaddr *>(&from), &length);
			std::vector<uint8_t> answer;
			if (n > 0 && answerTo(query, static_cast<size_t>(n), answer))
				sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), length);
		}
	}

	// The answer to one query; false for none.
	bool answerTo(const uint8_t *query, size_t size, std::vector<uint8_t> &answer)
	{
		if (size < 12 || query[4] != 0 || query[5] != 1)
			return false;
		std::string name;
		size_t at = 12;
		while (at < size && query[at] != 0 && query[at] < 64)
		{
			if (!name.empty())
				name += ".";
			name.append(reinterpret_cast<const char *>(query + at + 1), std::min<size_t>(query[at], size - at - 1));
			at += query[at] + 1;
		}
		if (at + 5 > size)
			return false;
		bool ours = strcasecmp(name.c_str(), kName.c_str()) == 0;
		bool addressAsked = query[at + 1] == 0 && query[at + 2] == 1;
		size_t questionEnd = at + 5;
		if (ours)
			++asked;
		Mode now = mode;
		if (ours && now == Mode::Silent)
			return false;
		uint8_t code = !ours ? 3 : now == Mode::Failing ? 2 : 0; // NXDOMAIN, SERVFAIL, NOERROR
		bool withAddress = code == 0 && addressAsked;
		answer.assign(query, query + questionEnd);
		answer[2] = static_cast<uint8_t>(0x80 | (query[2] & 0x01)); // an answer; recursion as asked
		answer[3] = static_cast<uint8_t>(0x80 | code);              // recursion available
		answer[6] = 0, answer[7] = withAddress ? 1 : 0;
		answer[8] = answer[9] = answer[10] = answer[11] = 0;
		if (withAddress)
			answer.insert(answer.end(), {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 127, 0, 0, 1});
		return true;
	}

	zeltest::TemporaryFolder folder;
	std::string address;
	int fd = -1;
	int stopFd = eventfd(0, EFD_CLOEXEC);
	std::atomic<Mode> mode;
	std::atomic<size_t> asked{0};
	std::thread server;
};

// Whether programs can be given the name service here: skipped, saying why,
// where they can't (a failure where CI runs).
#define NAME_SERVICE_OR_SKIP(names)                                                                                    \
	do                                                                                                                 \
	{                                                                                                                  \
		if (geteuid() != 0)                                                                                            \
			NETNS_CANT_RUN("a name service of the test's own needs root (a mount namespace, port 53)");                \
		if (!(names).ready())                                                                                          \
			NETNS_CANT_RUN("no loopback address had port 53 free for the test's name service");                        \
		std::vector<std::string> probe = (names).launcher();                                                           \
		probe.push_back("/bin/true");                                                                                  \
		int status_ = Child(probe, {}, Child::OutputAndLog).wait(kHangMs);                                             \
		if (!WIFEXITED(status_) || WEXITSTATUS(status_) != 0)                                                          \
			NETNS_CANT_RUN("no mount namespace can be made here (unshare --mount)");                                   \
	} while (0)

std::string portOf(const std::string &address)
{
	return address.substr(address.rfind(':') + 1);
}

// The relay given the registry by its name, resolved by the test's name service.
Relay::Options byName(const Network &network, const NameService &names)
{
	Relay::Options options;
	options.environment = {"ZEL_NDI_REGISTRY=" + kName + ":" + portOf(network.address)};
	options.launcher = names.launcher();
	return options;
}

// ndi-registry given a registry of its own by name.
std::unique_ptr<Child> registryByName(const NameService &names, uint16_t port)
{
	std::vector<std::string> argv = names.launcher();
	argv.insert(argv.end(), {RELAY_NDI_REGISTRY, "--address", kName + ":" + std::to_string(port)});
	return std::make_unique<Child>(argv, std::vector<std::string>{}, Child::OutputAndLog);
}

const std::string kWaitTold = "Warning: The NDI registry's name \"" + kName + "\" is not resolved yet: ";
const std::string kWatchdog = "Error: The program has not ended";

} // namespace

// A name service that does not answer holds neither the start nor a stop:
// the relay starts once its lookup has had its time, says once that it waits
// for the name, and a stop ends it at once, as one while the start waited for
// the lookup does; ndi-registry waits too and stops as at any time.
TEST(RelayNameService, ANameServiceThatDoesNotAnswerHoldsNeitherTheStartNorAStop)
{
	NameService names(NameService::Mode::Silent);
	NAME_SERVICE_OR_SKIP(names);
	Network network;
	ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";

	{
		SCOPED_TRACE("a stop while the start waits for the lookup");
		size_t before = names.queries();
		Relay relay(network, byName(network, names));
		ASSERT_TRUE(nditest::eventually([&] { return names.queries() > before; }, kHangMs)) << relay.child.account();
		int status = relay.child.stop(SIGTERM);
		EXPECT_TRUE(endedCleanly(status, SIGTERM)) << relay.child.account();
		EXPECT_EQ(relay.child.countLines("The composition is not started."), 0u) << relay.child.account();
	}
	{
		SCOPED_TRACE("a stop while the relay runs without the name");
		Relay relay(network, byName(network, names));
		ASSERT_TRUE(relay.waitUntilServing(kHangMs)) << relay.child.account();
		ASSERT_TRUE(relay.waitForLog({kWaitTold + "the name service has not answered within 3 s"}, kHangMs))
		    << relay.child.account();
		int status = relay.child.stop(SIGTERM);
		EXPECT_TRUE(endedCleanly(status, SIGTERM)) << relay.child.account();
		EXPECT_EQ(relay.child.countLines(kWaitTold), 1u) << relay.child.account();
		EXPECT_EQ(relay.child.countLines(kWatchdog), 0u) << relay.child.account();
	}
	{
		SCOPED_TRACE("ndi-registry");
		uint16_t port = nditest::freePort(12000, 8000, 2);
		auto registry = registryByName(names, port);
		ASSERT_TRUE(registry->waitForLine({"ndi-registry: the name \"" + kName + "\"", "is not resolved yet"}, kHangMs))
		    << registry->account();
		int status = registry->stop(SIGTERM);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << registry->account();
		EXPECT_EQ(registry->countLines("stopped before serving the NDI registry"), 1u) << registry->account();
	}
}

// A relay started before the name service can resolve its registry's name
// (it fails for now) waits for the name, asking again at the registry's
// pace, told once; once the name resolves it relays, and ndi-registry, which
// waited too, serves. A name that does not exist is refused as ever.
TEST(RelayNameService, ARelayStartedBeforeItsRegistrysNameResolvesRelaysOnceItDoes)
{
	NameService names(NameService::Mode::Failing);
	NAME_SERVICE_OR_SKIP(names);
	Network network;
	ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
	TestSource source(network, "Camera");
	ASSERT_TRUE(source.ready()) << source.child.account();

	Relay relay(network, byName(network, names));
	ASSERT_TRUE(relay.waitUntilServing(kHangMs)) << relay.child.account();
	ASSERT_TRUE(relay.waitForLog({kWaitTold + "the name service failed for now"}, kHangMs)) << relay.child.account();
	uint16_t port = nditest::freePort(12000, 8000, 3);
	auto registry = registryByName(names, port);
	ASSERT_TRUE(registry->waitForLine({"is not resolved yet", "waiting for it"}, kHangMs)) << registry->account();
	// Asked again and again, told once.
	size_t asked = names.queries();
	ASSERT_TRUE(nditest::eventually([&] { return names.queries() >= asked + 3; }, kHangMs));
	EXPECT_EQ(relay.child.countLines(kWaitTold), 1u) << relay.child.account();

	names.set(NameService::Mode::Answering);
	EXPECT_TRUE(relay.waitForLog({"The NDI registry's name \"" + kName + "\" resolves to 127.0.0.1 now."}, kHangMs))
	    << relay.child.account();
	TestReceiver receiver(network, kRelayHost + " (" + source.summary() + "_1080)");
	EXPECT_NE(receiver.nextFrame(kHangMs), "") << receiver.child.account() << relay.child.account();
	EXPECT_EQ(relay.child.countLines(kWaitTold), 1u) << relay.child.account();
	EXPECT_TRUE(registry->waitForLine({"serving the NDI registry at 127.0.0.1:" + std::to_string(port)}, kHangMs))
	    << registry->account();

	// The name service answers, and says this name does not exist.
	Relay::Options options = byName(network, names);
	options.environment = {"ZEL_NDI_REGISTRY=no-such-registry.test:" + portOf(network.address)};
	Relay refused(network, options);
	int status = refused.child.wait(kHangMs);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << refused.child.account();
	EXPECT_EQ(refused.child.countLines("Error: ZEL_NDI_REGISTRY \"no-such-registry.test:" + portOf(network.address) +
	                                   "\" names a host, \"no-such-registry.test\", that resolves to no IPv4 address"),
	          1u)
	    << refused.child.account();
}

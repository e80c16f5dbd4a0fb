// The real programs of the version before this one (the wire's version 1, on
// machines not yet updated; built from the history beside this tree, see
// CMakeLists.txt) beside those of this one, as separate processes: test
// sources, test receivers and registries of either version, paired every way,
// over shared memory and over TCP. A source starts again under its receiver,
// which greets it anew. Every picture comes, and no program logs an error: a
// sender of the first version takes this version's greeting as it took its
// own.
#include "NdiTestSupport.h"
#include "NdiVersionBefore.h"
#include "ZelTestMain.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>

using namespace nditest;

#ifndef NDI_V1_MISSING
namespace
{

enum Version
{
	First, // the version before this one
	This,
};

const char *program(Version version, const char *first, const char *now)
{
	return version == First ? first : now;
}

const char *registryProgram(Version v)
{
	return program(v, NDI_V1_REGISTRY, NDI_REGISTRY);
}
const char *sourceProgram(Version v)
{
	return program(v, NDI_V1_SOURCE, NDI_TEST_SOURCE);
}
const char *receiverProgram(Version v)
{
	return program(v, NDI_V1_RECEIVER, NDI_TEST_RECEIVER);
}

const char *versionName(Version v)
{
	return v == First ? "the version before" : "this version";
}

std::vector<std::string> errorLines(Child &child, Version version)
{
	return transportErrors(child, version == First);
}

// A registry of this version on a port of its own, and its address.
std::unique_ptr<Child> startRegistry(Version version, std::string &address)
{
	for (int salt = 1; salt < 20; ++salt)
	{
		address = "127.0.0.1:" + std::to_string(freePort(20000, 10000, salt));
		auto child = std::make_unique<Child>(std::vector<std::string>{registryProgram(version), "--address", address},
		                                     std::vector<std::string>{}, Child::OutputAndLog);
		if (child->waitForLine({"serving the NDI registry"}, kHangMs))
			return child;
	}
	return nullptr;
}

// The rings of shared memory a process maps in this mode ("rw-s" for a
// sender's own, "r--s" for a receiver's), by the inode of their memfd, with
// how many times each is mapped.
std::map<unsigned long, int> ringsMapped(pid_t pid, const char *wantedMode)
{
	std::map<unsigned long, int> rings;
	std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
	std::string line;
	while (std::getline(maps, line))
	{
		char mode[5] = {};
		unsigned long inode = 0;
		if (line.find("/memfd:zel-ndi-ring") != std::string::npos &&
		    sscanf(line.c_str(), "%*x-%*x %4s %*x %*x:%*x %lu", mode, &inode) == 2 && strcmp(mode, wantedMode) == 0)
			++rings[inode];
	}
	return rings;
}

// What the tests of rings made anew run on: a registry of their own, and
// receivers of one source that count no end of frames.
struct RingTest
{
	std::string registryAddress;
	std::unique_ptr<Child> registry = startRegistry(This, registryAddress);
	const std::vector<std::string> environment = {"ZEL_NDI_REGISTRY=" + registryAddress,
	                                              "ZEL_NDI_HOST_ID=ndi-test-host", "ZEL_DEBUG=1"};

	std::unique_ptr<Child> receiverOf(Version v, const std::string &name) const
	{
		return std::make_unique<Child>(std::vector<std::string>{receiverProgram(v), "--source", full(name), "--frames",
		                                                        "1000000", "--timeout-ms",
		                                                        std::to_string(20 * kHangMs)},
		                               environment, Child::OutputAndLog);
	}

	// The ring's shape as a receiver tells it: its place and slots.
	static std::string ringIn(uint32_t place, uint32_t slots)
	{
		return "(place " + std::to_string(place) + ": " + std::to_string(slots) + " slots of";
	}

	// True once the receiver maps the source's one ring alone, once.
	static bool mapsOnlyTheSourcesRing(const Child &source, const Child &receiver)
	{
		std::map<unsigned long, int> sources = ringsMapped(source.id(), "rw-s"),
		                             received = ringsMapped(receiver.id(), "r--s");
		return sources.size() == 1 && received == std::map<unsigned long, int>{{sources.begin()->first, 1}};
	}
};

} // namespace
#endif

TEST(NdiVersionProcesses, ProgramsOfTheVersionBeforeAndOfThisOneWorkTogetherWithoutAnError)
{
#ifdef NDI_V1_MISSING
	NDI_V1_SKIP_MISSING();
#else
	struct Case
	{
		Version source, receiver, registry;
		bool sharedMemory;
	};
	const Case cases[] = {
	    {First, This, This, true},  {First, This, First, false}, {This, First, First, true},
	    {This, First, This, false}, {This, This, First, true},
	};
	for (const Case &c : cases)
	{
		std::string what = std::string("a source of ") + versionName(c.source) + ", a receiver of " +
		                   versionName(c.receiver) + ", a registry of " + versionName(c.registry) +
		                   (c.sharedMemory ? ", shared memory" : ", over TCP");
		SCOPED_TRACE(what);
		std::string registryAddress;
		std::unique_ptr<Child> registry;
		for (int salt = 1; salt < 20 && !registry; ++salt)
		{
			registryAddress = "127.0.0.1:" + std::to_string(freePort(20000, 10000, salt));
			auto child = std::make_unique<Child>(
			    std::vector<std::string>{registryProgram(c.registry), "--address", registryAddress},
			    std::vector<std::string>{}, Child::OutputAndLog);
			if (child->waitForLine({"serving the NDI registry"}, kHangMs))
				registry = std::move(child);
		}
		ASSERT_TRUE(registry) << "no registry started";
		const std::vector<std::string> environment = {
		    "ZEL_NDI_REGISTRY=" + registryAddress, "ZEL_NDI_HOST_ID=ndi-test-host",
		    std::string("ZEL_NDI_SHARED_MEMORY=") + (c.sharedMemory ? "1" : "0"), "ZEL_DEBUG=1"};
		const std::string name = uniqueName("versions");
		auto startSource = [&]
		{
			auto source = std::make_unique<Child>(std::vector<std::string>{sourceProgram(c.source), "--name", name},
			                                      environment, Child::OutputAndLog);
			EXPECT_TRUE(source->waitForLine({"\"event\":\"ready\""}, kHangMs));
			return source;
		};
		std::unique_ptr<Child> source = startSource();
		Child receiver({receiverProgram(c.receiver), "--source", full(name), "--frames", "20", "--expect-pattern",
		                "quad", "--report", "--timeout-ms", std::to_string(4 * kHangMs)},
		               environment, Child::OutputAndLog);
		for (int i = 0; i < 10; ++i)
			ASSERT_TRUE(receiver.waitForLine({"\"event\":\"frame\""}, kHangMs)) << "frame " << i;
		// The source starts again: the receiver greets the new one.
		EXPECT_EQ(source->stop(SIGTERM), 0);
		std::vector<std::string> sourceErrors = errorLines(*source, c.source);
		source = startSource();
		ASSERT_TRUE(receiver.waitForLine({" passed, 0 failed"}, 2 * kHangMs)) << receiver.lines.back();
		EXPECT_EQ(WEXITSTATUS(receiver.wait(kHangMs)), 0);
		EXPECT_EQ(receiver.countLines("come through shared memory"), c.sharedMemory ? 2u : 0u);
		EXPECT_EQ(source->stop(SIGTERM), 0);
		for (const std::string &line : errorLines(*source, c.source))
			sourceErrors.push_back(line);
		EXPECT_EQ(sourceErrors, std::vector<std::string>{});
		EXPECT_EQ(errorLines(receiver, c.receiver), std::vector<std::string>{});
		EXPECT_EQ(errorLines(*registry, c.registry), std::vector<std::string>{});
	}
#endif
}

// A receiver paused while its source makes its ring anew (for receivers that
// joined) holds pictures of the ring before: the new ring comes to it in
// another place, then in the ring's own place, and the other place is
// emptied with a ring of one page that is never written. A receiver of the
// version before takes that as it takes any ring: made anew twice so, each
// receiver ends up mapping the source's ring alone, once, and no ring the
// source let go.
TEST(NdiVersionProcesses, AReceiverOfEitherVersionLetsGoOfTheRingsItsSourceMadeAnew)
{
#ifdef NDI_V1_MISSING
	NDI_V1_SKIP_MISSING();
#else
	for (Version version : {First, This})
	{
		SCOPED_TRACE(std::string("a receiver of ") + versionName(version));
		RingTest t;
		ASSERT_TRUE(t.registry) << "no registry started";
		const std::string name = uniqueName("anew");
		Child source({NDI_TEST_SOURCE, "--name", name, "--fps", "60"}, t.environment, Child::OutputAndLog);
		ASSERT_TRUE(source.waitForLine({"\"event\":\"ready\""}, kHangMs));
		std::unique_ptr<Child> paused = t.receiverOf(version, name);
		ASSERT_TRUE(paused->waitForLine({RingTest::ringIn(0, 8)}, kHangMs));
		std::vector<std::unique_ptr<Child>> others;
		// Eight slots, two more for each receiver past the second.
		for (uint32_t slots : {10u, 12u})
		{
			SCOPED_TRACE(std::to_string(slots) + " slots");
			ASSERT_EQ(kill(paused->id(), SIGSTOP), 0);
			others.push_back(t.receiverOf(This, name));
			if (slots == 10)
				others.push_back(t.receiverOf(This, name));
			ASSERT_TRUE(others.back()->waitForLine({RingTest::ringIn(0, slots)}, kHangMs));
			ASSERT_EQ(kill(paused->id(), SIGCONT), 0);
			ASSERT_TRUE(paused->waitForLine({RingTest::ringIn(0, slots)}, kHangMs));
		}
		EXPECT_TRUE(eventually([&] { return RingTest::mapsOnlyTheSourcesRing(source, *paused); }, kHangMs))
		    << ringsMapped(paused->id(), "r--s").size() << " rings mapped by the receiver";
		// (The receivers, stopped before the frames they were to count, end
		// with status 1.)
		paused->stop(SIGTERM);
		for (auto &other : others)
			other->stop(SIGTERM);
		EXPECT_EQ(source.stop(SIGTERM), 0);
		EXPECT_EQ(errorLines(*paused, version), std::vector<std::string>{});
		EXPECT_EQ(errorLines(source, This), std::vector<std::string>{});
	}
#endif
}

// A receiver that holds pictures of its source's ring as the ring is made
// anew (for a receiver that joined) gets the new ring in another place; when
// the source then stops sending, the old ring's place is emptied once the
// receiver's pictures of it are back, though no picture follows. A receiver
// of either version then maps the source's ring alone, once.
TEST(NdiVersionProcesses, AReceiverOfEitherVersionLetsGoOfARingMadeAnewThoughItsSourceStopsSending)
{
#ifdef NDI_V1_MISSING
	NDI_V1_SKIP_MISSING();
#else
	for (Version version : {First, This})
	{
		SCOPED_TRACE(std::string("a receiver of ") + versionName(version));
		RingTest t;
		ASSERT_TRUE(t.registry) << "no registry started";
		const std::string name = uniqueName("stops");
		// It sends while two receivers are there: the one watched, and one
		// whose going stops it.
		Child source({NDI_TEST_SOURCE, "--name", name, "--fps", "60", "--wait-for-receivers", "2"}, t.environment,
		             Child::OutputAndLog);
		ASSERT_TRUE(source.waitForLine({"\"event\":\"ready\""}, kHangMs));
		std::unique_ptr<Child> watched = t.receiverOf(version, name), second = t.receiverOf(This, name);
		ASSERT_TRUE(watched->waitForLine({RingTest::ringIn(0, 8)}, kHangMs));
		// Paused, it holds pictures of the ring as a third receiver comes:
		// the ring is made anew with ten slots.
		ASSERT_EQ(kill(watched->id(), SIGSTOP), 0);
		std::unique_ptr<Child> third = t.receiverOf(This, name);
		ASSERT_TRUE(third->waitForLine({RingTest::ringIn(0, 10)}, kHangMs));
		// The source stops sending; the paused receiver goes on, gets the new
		// ring in another place and lets its pictures go.
		second->stop(SIGTERM);
		third->stop(SIGTERM);
		ASSERT_EQ(kill(watched->id(), SIGCONT), 0);
		ASSERT_TRUE(watched->waitForLine({RingTest::ringIn(1, 10)}, kHangMs));
		EXPECT_TRUE(eventually([&] { return RingTest::mapsOnlyTheSourcesRing(source, *watched); }, kHangMs))
		    << ringsMapped(watched->id(), "r--s").size() << " rings mapped by the receiver";
		// (The receivers, stopped before the frames they were to count, end
		// with status 1.)
		watched->stop(SIGTERM);
		EXPECT_EQ(source.stop(SIGTERM), 0);
		EXPECT_EQ(errorLines(*watched, version), std::vector<std::string>{});
		EXPECT_EQ(errorLines(source, This), std::vector<std::string>{});
	}
#endif
}

int main(int argc, char **argv)
{
	useOwnRegistry();
	testing::InitGoogleTest(&argc, argv);
	return zel_test::runAllTests();
}

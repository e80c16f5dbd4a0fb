// Relays side by side on one registry, as on two machines of one studio: each
// relays the real sources and never another relay's output, nor its own
// (not even one just withdrawn), so that names never nest. What a relay
// takes is read from its ports, the outputs from a finder, and the receivers
// it makes from its log (with debug lines on, every one is told).
#include "RelayTestSupport.h"

#include "../ndi/NdiVersionBefore.h"

#include <atomic>
#include <thread>

using namespace relaytest;

namespace
{

constexpr long kChangeMs = kHangMs; // a change on the network reaching every channel

// A relay of its own host identity, telling every receiver it makes. Its log
// is read as it comes (debug lines would soon fill the pipe and hold the
// relay up) until it is stopped; then its lines are all in child.lines.
class NeighbourRelay
{
  public:
	NeighbourRelay(const Network &network, const std::string &host)
	    : host(host), relay(network, options(host)), reader([this] { read(); })
	{
	}
	~NeighbourRelay() { stop(); }

	static Relay::Options options(const std::string &host)
	{
		Relay::Options options;
		options.environment = {"ZEL_NDI_HOST_ID=" + host, "ZEL_DEBUG=1"};
		return options;
	}
	// Ends the relay and reads the rest of its log.
	void stop()
	{
		if (!reader.joinable())
			return;
		stopping = true;
		reader.join();
		relay.child.stop(SIGTERM);
		relay.child.countLines("");
	}
	// Lines of its log holding the fragment; after stop, all of them.
	size_t count(const std::string &fragment) const
	{
		return static_cast<size_t>(std::count_if(relay.child.lines.begin(), relay.child.lines.end(),
		                                         [&](const std::string &l) { return l.find(fragment) != l.npos; }));
	}

	const std::string host;
	Relay relay;

  private:
	void read()
	{
		std::string line;
		while (!stopping)
			relay.child.readLine(line, 100);
	}
	std::atomic<bool> stopping{false};
	std::thread reader; // the only user of relay.child until stop
};

std::string outputName(const std::string &host, const std::string &summary)
{
	return host + " (" + summary + "_1080)";
}

std::vector<std::string> relayList(Relay &relay)
{
	return sourceNames(relay.value("ListNDISources:sourcesChanged").value_or(""));
}

size_t countStartingWith(const std::vector<std::string> &names, const std::string &start)
{
	return static_cast<size_t>(
	    std::count_if(names.begin(), names.end(), [&](const std::string &n) { return n.rfind(start, 0) == 0; }));
}

// Waits until every channel's label and output name show `summary`.
bool everyChannelOn(Relay &relay, const std::string &summary)
{
	for (const Channel &c : channels())
	{
		std::string last;
		if (!relay.waitForText(port(c.button, "label"), summary, kChangeMs, &last) ||
		    !relay.waitForText(port(c.sender, "sourceName"), summary + "_1080", kChangeMs, &last))
		{
			ADD_FAILURE() << c.button << " is on " << last << ", not " << summary;
			return false;
		}
	}
	return true;
}

std::string receiverOf(const std::string &fullName)
{
	return "Creating receiver: name \"ndi-relay-1080\", source \"" + fullName;
}

} // namespace

// Two relays and no other source: neither takes the other's outputs, whose
// names would nest at once (nor those it gives them for a moment as it
// starts, before its channels have sources: the relay started second shows
// them to the first). Then a real source: each relays it on every channel.
// Then that source goes, three times, and each time the channels go back to
// "First available public source" and the outputs are named anew: no channel
// ever makes a receiver for a relay's output, not even its own of a moment
// before.
TEST(RelayNeighbours, TwoRelaysEachRelayTheRealSourcesAndNeverEachOther)
{
	Network network;
	ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
	Finder finder;
	NeighbourRelay a(network, "relay-a");
	ASSERT_TRUE(a.relay.waitUntilServing(kHangMs));
	ASSERT_TRUE(
	    finder.waitFor([&](auto &) { return finder.count(outputName("relay-a", kEmptySource)) == 8; }, kChangeMs));
	NeighbourRelay b(network, "relay-b");
	ASSERT_TRUE(b.relay.waitUntilServing(kHangMs));
	struct Side
	{
		NeighbourRelay &relay;
		std::string other;
	} sides[] = {{a, "relay-b"}, {b, "relay-a"}};

	// No real source: each lists the other's eight outputs last, behind the
	// first available source, which it stays on.
	for (Side &s : sides)
	{
		SCOPED_TRACE(s.relay.host);
		std::vector<std::string> list;
		EXPECT_TRUE(nditest::eventually(
		    [&]
		    {
			    list = relayList(s.relay.relay);
			    return countStartingWith(list, s.other + " (") == 8;
		    },
		    kChangeMs))
		    << "the other's outputs were never listed: " << ::testing::PrintToString(list);
		EXPECT_EQ(list.size(), 9u) << ::testing::PrintToString(list);
		EXPECT_EQ(list.empty() ? "?" : list[0], "") << "not first available: " << ::testing::PrintToString(list);
		everyChannelOn(s.relay.relay, kEmptySource);
	}
	std::vector<std::string> seen;
	EXPECT_TRUE(finder.waitFor(
	    [&](const std::vector<std::string> &names)
	    {
		    seen = names;
		    return names.size() == 16 && finder.count(outputName("relay-a", kEmptySource)) == 8 &&
		           finder.count(outputName("relay-b", kEmptySource)) == 8;
	    },
	    kChangeMs))
	    << "outputs seen: " << ::testing::PrintToString(seen);
	ASSERT_FALSE(HasFailure());

	// A real source, three times over: every channel of each relays it.
	const std::string name = nditest::uniqueName("camera");
	std::string cameraName;
	for (int round = 1; round <= 3; ++round)
	{
		SCOPED_TRACE("round " + std::to_string(round));
		TestSource camera(network, name, {"--fps", "2", "--width", "64", "--height", "48"});
		ASSERT_TRUE(camera.ready());
		cameraName = camera.fullName();
		for (Side &s : sides)
			ASSERT_TRUE(everyChannelOn(s.relay.relay, camera.summary())) << s.relay.host;
		EXPECT_TRUE(finder.waitFor(
		    [&](auto &)
		    {
			    return finder.count(outputName("relay-a", camera.summary())) == 8 &&
			           finder.count(outputName("relay-b", camera.summary())) == 8;
		    },
		    kChangeMs))
		    << "outputs seen: " << ::testing::PrintToString(finder.names());
		camera.child.stop(SIGKILL);
		for (Side &s : sides)
			ASSERT_TRUE(everyChannelOn(s.relay.relay, kEmptySource)) << s.relay.host;
	}

	// Every receiver made, as told: eight for each coming of the source, and
	// none for an output of either relay.
	for (Side &s : sides)
	{
		s.relay.stop();
		EXPECT_GE(s.relay.count(receiverOf(cameraName)), 24u) << s.relay.host;
		EXPECT_EQ(s.relay.count(receiverOf("relay-a (")), 0u) << s.relay.host;
		EXPECT_EQ(s.relay.count(receiverOf("relay-b (")), 0u) << s.relay.host;
	}
}

// A relay of the version before says nothing of what its outputs are: they
// are known by their names, "ndi-relay-1080" while its channels have no
// sources and the source's name followed by "_1080" after that. Its test
// source announces itself as its senders do, and stands for it under those
// names. A source of that version under any other name is relayed.
TEST(RelayNeighbours, TheOutputsOfARelayOfTheVersionBeforeAreKnownByTheirNames)
{
#ifdef NDI_V1_MISSING
	NDI_V1_SKIP_MISSING();
#else
	Network network;
	ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
	auto oldSender = [&](const std::string &host, const std::string &name)
	{
		auto child = std::make_unique<Child>(
		    std::vector<std::string>{NDI_V1_SOURCE, "--name", name, "--fps", "2", "--width", "64", "--height", "48"},
		    network.environment(host), Child::OutputAndLog);
		std::string ready;
		EXPECT_TRUE(child->waitForLine({"\"event\":\"ready\""}, kHangMs, &ready)) << name;
		return std::make_pair(std::move(child), jsonString(jsonMember(ready, "url")).value_or(""));
	};
	auto starting = oldSender("relay-old", "ndi-relay-1080");
	auto relaying = oldSender("relay-old", "studio-pc (Cam) (127.0.0.1:5961)_1080");
	NeighbourRelay relay(network, "relay-a");
	ASSERT_TRUE(relay.relay.waitUntilServing(kHangMs));

	std::vector<std::string> list;
	EXPECT_TRUE(nditest::eventually(
	    [&]
	    {
		    list = relayList(relay.relay);
		    return countStartingWith(list, "relay-old (") == 2;
	    },
	    kChangeMs))
	    << ::testing::PrintToString(list);
	EXPECT_EQ(list.size(), 3u) << ::testing::PrintToString(list);
	EXPECT_EQ(list.empty() ? "?" : list[0], "") << "not first available: " << ::testing::PrintToString(list);
	everyChannelOn(relay.relay, kEmptySource);

	const std::string name = nditest::uniqueName("camera");
	auto camera = oldSender(kSourcesHost, name);
	everyChannelOn(relay.relay, sourceSummary(name, camera.second));

	relay.stop();
	EXPECT_GE(relay.count(receiverOf(kSourcesHost + " (" + name + ")")), 8u);
	EXPECT_EQ(relay.count(receiverOf("relay-old (")), 0u);
#endif
}

// The relay's channels follow the sources on the network and the presses of
// their buttons: labels, counters and output names read through the control
// endpoint, the outputs seen by a finder, the pictures seen by receivers.
#include "RelayTestSupport.h"

using namespace relaytest;

namespace
{

constexpr long kStartMs = kHangMs;  // the relay's start-up, generous for a loaded machine
constexpr long kChangeMs = kHangMs; // a change on the network reaching every channel

std::string outputName(const std::string &summary)
{
	return kRelayHost + " (" + summary + "_1080)";
}

// Waits until every channel's label and output name show `summary`.
void expectEveryChannelOn(Relay &relay, const std::string &summary)
{
	for (const Channel &c : channels())
	{
		std::string last;
		EXPECT_TRUE(relay.waitForText(port(c.button, "label"), summary, kChangeMs, &last))
		    << c.button << "'s label is " << last;
		EXPECT_TRUE(relay.waitForText(port(c.sender, "sourceName"), summary + "_1080", kChangeMs, &last))
		    << c.sender << "'s name is " << last;
	}
}

// The names of the sources in the relay's current list, in its order.
std::vector<std::string> relayList(Relay &relay)
{
	return sourceNames(relay.value("ListNDISources:sourcesChanged").value_or(""));
}

class RelaySources : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
		relay = std::make_unique<Relay>(network);
		ASSERT_TRUE(relay->waitUntilServing(kStartMs))
		    << "the relay's control endpoint never answered: " << relay->child.account();
	}
	Network network;
	std::unique_ptr<Relay> relay;
};

TEST_F(RelaySources, ChannelsFollowSourcesAppearingAndGoing)
{
	Finder finder;
	// No source: every channel on the empty source, eight outputs of that name.
	expectEveryChannelOn(*relay, kEmptySource);
	EXPECT_TRUE(finder.waitFor([&](auto &) { return finder.count(outputName(kEmptySource)) == 8; }, kChangeMs))
	    << "outputs seen: " << ::testing::PrintToString(finder.names());

	// A source appears: every channel takes it (the first of the list).
	TestSource red(network, nditest::uniqueName("red"), {"--pattern", "split"});
	ASSERT_TRUE(red.ready());
	expectEveryChannelOn(*relay, red.summary());
	EXPECT_TRUE(finder.waitFor([&](auto &) { return finder.count(outputName(red.summary())) == 8; }, kChangeMs))
	    << "outputs seen: " << ::testing::PrintToString(finder.names());
	// The relay's list holds the source and never the relay's own outputs,
	// though they are on the network under a name the relay could pick.
	EXPECT_EQ(relayList(*relay), std::vector<std::string>{red.fullName()});

	// The source goes: every channel back to the empty source.
	red.child.stop(SIGKILL);
	expectEveryChannelOn(*relay, kEmptySource);
	EXPECT_TRUE(relayList(*relay).empty()) << ::testing::PrintToString(relayList(*relay));
	EXPECT_TRUE(finder.waitFor([&](auto &) { return finder.count(outputName(kEmptySource)) == 8; }, kChangeMs))
	    << "outputs seen: " << ::testing::PrintToString(finder.names());
}

// Two sources, every channel pressed over the control endpoint: the counter,
// the label and the output name step to the second source, and back to the
// first on the next press; the pictures of a channel follow. A sender takes a
// new name as a new sender, so the pictures are watched where the channel's
// output name is its own: channel 2 (like the others) pressed first, then
// pressed again to wrap while every other channel stays on the second source.
TEST_F(RelaySources, PressesStepEveryChannelThroughTheSources)
{
	TestSource one(network, nditest::uniqueName("one"),
	               {"--pattern", "solid=FF0000", "--width", "64", "--height", "48"});
	TestSource two(network, nditest::uniqueName("two"),
	               {"--pattern", "solid=0000FF", "--width", "64", "--height", "48"});
	ASSERT_TRUE(one.ready() && two.ready());
	ASSERT_TRUE(nditest::eventually([&] { return relayList(*relay).size() == 2; }, kChangeMs))
	    << ::testing::PrintToString(relayList(*relay));
	std::vector<std::string> order = relayList(*relay);
	const TestSource &first = order[0] == one.fullName() ? one : two;
	const TestSource &second = order[0] == one.fullName() ? two : one;
	std::string firstColour = &first == &one ? "FF0000FF" : "0000FFFF";
	std::string secondColour = &first == &one ? "0000FFFF" : "FF0000FF";
	expectEveryChannelOn(*relay, first.summary());

	auto expectChannelOn = [&](const Channel &c, const TestSource &source, const char *count)
	{
		SCOPED_TRACE(c.button);
		std::string last;
		EXPECT_TRUE(relay->waitForValue(
		    port(c.counter, "count"), [&](auto &v) { return v == count; }, kChangeMs, &last))
		    << "count " << last;
		EXPECT_TRUE(relay->waitForText(port(c.button, "label"), source.summary(), kChangeMs, &last)) << last;
		EXPECT_TRUE(relay->waitForText(port(c.sender, "sourceName"), source.summary() + "_1080", kChangeMs, &last))
		    << last;
	};
	auto expectPictures = [&](const TestSource &source, const std::string &colour)
	{
		TestReceiver receiver(network, outputName(source.summary()), {"--probe", "960,540"});
		std::string frame = receiver.frameWhere(
		    [&](const std::string &f) { return TestReceiver::probe(f, "960,540") == colour; }, kChangeMs);
		EXPECT_FALSE(frame.empty()) << "no picture of " << colour << " from " << outputName(source.summary());
	};

	// A press of the watched channel, its pictures, then a press of every
	// other channel: all on `source` with their counters at `count`.
	const Channel &watched = channels()[1];
	auto pressAll = [&](const TestSource &source, const char *count, const std::string &colour)
	{
		ASSERT_TRUE(relay->fire(port(watched.button, "pressed")));
		expectChannelOn(watched, source, count);
		expectPictures(source, colour);
		for (const Channel &c : channels())
			if (&c != &watched)
			{
				ASSERT_TRUE(relay->fire(port(c.button, "pressed")));
			}
		for (const Channel &c : channels())
			expectChannelOn(c, source, count);
	};
	pressAll(second, "2", secondColour);
	// Pressing again wraps back to the first source.
	pressAll(first, "1", firstColour);
}

// A source killed and started again and again under the relay's eight
// channels: each time every channel takes it and its pictures, then goes back
// to the empty source; the relay's memory stays where it was after the first
// few restarts (buffers of frames freed by the threads a restart ends used to
// stay in the heap, some 0.6 MiB a restart). The memory read is the relay's
// anonymous memory less what its pools keep for reuse at that moment (up to
// 128 MiB of recycled frame buffers alone): how much they keep follows how
// many frames were under way at once in the last seconds, which a loaded
// machine moves by some 20 MiB either way from one reading to the next. A
// flood first takes the relay's queues and threads to their highest, so that
// what those leave behind is in every reading. bench-relay --restarts makes
// the longer run.
TEST_F(RelaySources, RestartsOfASourceLeaveTheMemoryFlat)
{
	const int restarts = 50;
	auto drainLog = [&]
	{
		std::string line;
		while (relay->child.readLine(line, 1))
			relay->child.lines.clear();
	};
	// One life of a source: every channel takes it and `pictures` of its
	// pictures, then it is killed and every channel goes back to the empty
	// source.
	auto live = [&](const std::string &name, const char *fps, int pictures)
	{
		TestSource source(network, name, {"--pattern", "split", "--width", "640", "--height", "360", "--fps", fps});
		ASSERT_TRUE(source.ready());
		for (const Channel &c : channels())
		{
			drainLog();
			ASSERT_TRUE(relay->waitForText(port(c.sender, "sourceName"), source.summary() + "_1080", kChangeMs))
			    << c.sender;
		}
		std::vector<std::string> last(channels().size());
		std::vector<int> seen(channels().size(), -1);
		ASSERT_TRUE(nditest::eventually(
		    [&]
		    {
			    drainLog();
			    bool all = true;
			    for (size_t k = 0; k < channels().size(); ++k)
			    {
				    std::string now = relay->value(port(channels()[k].receiver, "receivedVideoFrame")).value_or("");
				    if (now != last[k])
					    last[k] = now, ++seen[k];
				    all = all && seen[k] >= pictures;
			    }
			    return all;
		    },
		    kChangeMs))
		    << "not every channel took " << pictures << " pictures";
		source.child.stop(SIGKILL);
		for (const Channel &c : channels())
		{
			drainLog();
			ASSERT_TRUE(relay->waitForText(port(c.sender, "sourceName"), kEmptySource + "_1080", kChangeMs))
			    << c.sender;
		}
	};
	live(nditest::uniqueName("flood"), "240", 20);
	const std::string name = nditest::uniqueName("restarted");
	// After each restart: the anonymous memory, and that less what the pools
	// keep, both read by the relay at one moment.
	std::vector<double> anonymousKb, heldKb;
	for (int restart = 1; restart <= restarts; ++restart)
	{
		SCOPED_TRACE("restart " + std::to_string(restart));
		live(name, "30", 15);
		if (HasFatalFailure())
			return;
		std::string memory = relay->ask("{\"request\":\"getMemory\"}");
		ASSERT_TRUE(Relay::isOk(memory)) << memory;
		double anonymous = std::stod(jsonMember(memory, "anonymousBytes")) / 1024;
		anonymousKb.push_back(anonymous);
		heldKb.push_back(anonymous - std::stod(jsonMember(memory, "keptBytes")) / 1024);
	}
	// The lowest of ten readings: after restarts 3 to 12, and after the last
	// ten. A reading may catch frame buffers on their way between a pool and
	// a channel, which the lowest of ten leaves out. The heaps of the relay's
	// threads settle over the first few dozen restarts (some 5 to 8 MiB of
	// some 100 MiB), which 5% and one 1080p picture buffer of slack (some
	// 13 MiB) allow for. What restarts leave behind raises every reading: the
	// old 0.6 MiB a restart adds some 25 MiB between the two sets of
	// readings, well past that slack.
	auto lowest = [&](const std::vector<double> &readings, size_t from)
	{
		return *std::min_element(readings.begin() + static_cast<long>(from),
		                         readings.begin() + static_cast<long>(from) + 10);
	};
	double firstKb = lowest(heldKb, 2), lastKb = lowest(heldKb, heldKb.size() - 10);
	printf("memory less the pools' %.0f kB after the first restarts, %.0f kB after %d (ratio %.3f); anonymous "
	       "memory %.0f and %.0f kB\n",
	       firstKb, lastKb, restarts, lastKb / firstKb, lowest(anonymousKb, 2),
	       lowest(anonymousKb, anonymousKb.size() - 10));
	const double pictureKb = 1920.0 * 1080 * 4 / 1024;
	EXPECT_LE(lastKb, firstKb * 1.05 + pictureKb)
	    << "kB after " << restarts << " restarts, against " << firstKb << " kB";
}

// A source killed and started again keeps its address, so the relay's outputs
// keep their names: a receiver that follows an output by its name gets its
// pictures again (of the new colour the source has after its restart) within
// a few seconds; the limit is generous.
TEST_F(RelaySources, AnOutputKeepsItsNameWhenItsSourceRestarts)
{
	const std::string name = nditest::uniqueName("camera");
	auto start = [&](const char *colour)
	{
		return std::make_unique<TestSource>(
		    network, name,
		    std::vector<std::string>{"--pattern", std::string("solid=") + colour, "--width", "64", "--height", "48"});
	};
	auto picturesOf = [](TestReceiver &receiver, const char *colour)
	{
		return receiver.frameWhere([&](const std::string &f)
		                           { return TestReceiver::probe(f, "960,540") == std::string(colour) + "FF"; },
		                           kChangeMs);
	};
	auto source = start("00FF00");
	ASSERT_TRUE(source->ready());
	const std::string summary = source->summary();
	expectEveryChannelOn(*relay, summary);
	TestReceiver receiver(network, outputName(summary), {"--probe", "960,540"});
	ASSERT_FALSE(picturesOf(receiver, "00FF00").empty()) << "no picture from " << outputName(summary);

	source->child.stop(SIGKILL);
	expectEveryChannelOn(*relay, kEmptySource);
	source = start("FF00FF");
	ASSERT_TRUE(source->ready());
	auto restarted = nditest::Clock::now();
	EXPECT_EQ(source->summary(), summary);
	expectEveryChannelOn(*relay, summary);
	EXPECT_FALSE(picturesOf(receiver, "FF00FF").empty())
	    << "no picture from " << outputName(summary) << " after the restart";
	printf("the output's pictures came again %ld ms after the source's restart\n", nditest::msSince(restarted));
}

// A storm of restarts of one source while the channels stream: each time the
// source goes, the channels past it in the list move to the next source, and
// back when it returns; an output's name and its pictures change together.
// Every source has a colour of its own, and a receiver on each output name
// checks that every picture it gets has the colour of the source the name
// says: none of the old source goes out under the new name while it is still
// on its way through the relay, nor one of the new source under the old name.
TEST_F(RelaySources, AnOutputNeverSendsAPictureOfAnotherSourceThanItsName)
{
	const int restarts = 12;
	struct Coloured
	{
		const char *base, *colour;
		std::string name;
		std::unique_ptr<TestSource> source;
	};
	// In the list's order: the restarted source second. Channel k is on item
	// k + 1 for k up to 2 (the others on the first): while the restarted
	// source is away, channels 2 and 3 move on by one, to the third and the
	// fourth source, and come back when it returns.
	Coloured sources[] = {{"storm-a", "FF0000", "", nullptr},
	                      {"storm-b", "0000FF", "", nullptr},
	                      {"storm-c", "00FF00", "", nullptr},
	                      {"storm-d", "FFFF00", "", nullptr}};
	const size_t count = std::size(sources), restarted = 1, followed = 3;
	auto start = [&](size_t i)
	{
		Coloured &c = sources[i];
		if (c.name.empty())
			c.name = nditest::uniqueName(c.base);
		c.source.reset();
		c.source =
		    std::make_unique<TestSource>(network, c.name,
		                                 std::vector<std::string>{"--pattern", std::string("solid=") + c.colour,
		                                                          "--width", "640", "--height", "360", "--fps", "60"});
		return c.source->ready();
	};
	for (size_t i = 0; i < count; ++i)
		ASSERT_TRUE(start(i));
	ASSERT_TRUE(nditest::eventually([&] { return relayList(*relay).size() == count; }, kChangeMs))
	    << ::testing::PrintToString(relayList(*relay));
	std::vector<std::string> summaries;
	for (const Coloured &c : sources)
		summaries.push_back(c.source->summary());
	for (size_t k = 1; k < followed; ++k)
		for (size_t press = 0; press < k; ++press)
			ASSERT_TRUE(relay->fire(port(channels()[k].button, "pressed")));
	auto channelOn = [&](size_t k, const std::string &summary)
	{ return relay->text(port(channels()[k].sender, "sourceName")) == summary + "_1080"; };
	for (size_t k = 0; k < followed; ++k)
		ASSERT_TRUE(nditest::eventually([&] { return channelOn(k, summaries[k]); }, kChangeMs)) << k;

	// A receiver on each source's output name; every picture is checked as
	// it comes.
	std::vector<std::unique_ptr<TestReceiver>> receivers;
	for (const std::string &summary : summaries)
		receivers.push_back(std::make_unique<TestReceiver>(network, outputName(summary),
		                                                   std::vector<std::string>{"--probe", "960,540"}));
	std::vector<long> pictures(count, 0), wrong(count, 0);
	std::vector<std::string> firstWrong(count);
	auto drain = [&]
	{
		std::string line;
		while (relay->child.readLine(line, 1))
			relay->child.lines.clear();
		for (size_t i = 0; i < receivers.size(); ++i)
			while (receivers[i]->child.readLine(line, 1))
			{
				receivers[i]->child.lines.clear();
				if (line.find("\"event\":\"frame\"") == std::string::npos)
					continue;
				++pictures[i];
				std::string colour = TestReceiver::probe(line, "960,540");
				if (colour != std::string(sources[i].colour) + "FF" && ++wrong[i] == 1)
					firstWrong[i] = colour;
			}
	};
	auto until = [&](const std::function<bool()> &condition)
	{
		return nditest::eventually(
		    [&]
		    {
			    drain();
			    return condition();
		    },
		    kChangeMs);
	};
	// More pictures under each name the followed channels have.
	auto picturesOfEach = [&](long more)
	{
		std::vector<long> from = pictures;
		return until(
		    [&]
		    {
			    for (size_t i = 0; i < followed; ++i)
				    if (pictures[i] < from[i] + more)
					    return false;
			    return true;
		    });
	};
	ASSERT_TRUE(picturesOfEach(10)) << "pictures: " << ::testing::PrintToString(pictures);

	for (int restart = 1; restart <= restarts; ++restart)
	{
		SCOPED_TRACE("restart " + std::to_string(restart));
		sources[restarted].source->child.stop(SIGKILL);
		ASSERT_TRUE(until([&] { return channelOn(restarted, summaries[restarted + 1]); }));
		ASSERT_TRUE(start(restarted));
		ASSERT_EQ(sources[restarted].source->summary(), summaries[restarted]);
		ASSERT_TRUE(until([&] { return channelOn(restarted, summaries[restarted]); }));
		ASSERT_TRUE(picturesOfEach(5)) << "pictures: " << ::testing::PrintToString(pictures);
	}
	for (size_t i = 0; i < receivers.size(); ++i)
		EXPECT_EQ(wrong[i], 0) << pictures[i] << " pictures under " << outputName(summaries[i]) << ", " << wrong[i]
		                       << " of another source (the first " << firstWrong[i] << ")";
}

// Restart storms as a studio meets them, with a test receiver on every
// output: each source stopped in turn, by SIGTERM (it says goodbye) and by
// SIGKILL (it can't), and started again once every output sends again. Two
// setups: every channel on one source (each restart moves all eight), and
// channel k on the k-th of nine sources, of which the first eight are
// restarted in turn (the ninth keeps every channel's place within the list
// while a source is away, so that each channel comes back to its own).
//
// A restart is told in at most four lines of the relay, counted over the
// whole storm with the drop summaries: the source gone and back (each in
// exactly one line), its interruption when it was killed (once, however many
// channels received from it), and a share of the drop summaries, which tell
// the losses of every channel together every 10 seconds. A goodbye is not an
// interrupted connection, and no sender of the relay cuts a working
// connection.
TEST_F(RelaySources, ARestartStormIsToldInAFewLinesARestart)
{
	struct Storm
	{
		const char *what;
		size_t sources, restarted;
		bool eachChannelOnItsOwn; // else every channel on the first
		int rounds;
	};
	const Storm storms[] = {{"every channel on one source", 1, 1, false, 8},
	                        {"channel k on the k-th of nine sources", 9, 8, true, 2}};
	std::vector<std::string> lines;
	std::vector<std::unique_ptr<TestSource>> sources;
	std::vector<std::unique_ptr<TestReceiver>> receivers;
	std::vector<long> frames;
	// What the sources' senders said of their connections.
	std::vector<std::string> sourceLines;
	// Reads what the relay, the sources and the receivers printed. A line of
	// the relay is written before what it tells can be seen at the control
	// endpoint, so the lines are read again once a condition holds.
	auto drain = [&]
	{
		std::string line;
		while (relay->child.readLine(line, 1))
			lines.push_back(line);
		relay->child.lines.clear();
		for (const auto &source : sources)
			if (source)
			{
				while (source->child.readLine(line, 0))
					if (line.find("connection") != std::string::npos)
						sourceLines.push_back(line);
				source->child.lines.clear();
			}
		for (size_t i = 0; i < receivers.size(); ++i)
		{
			while (receivers[i]->child.readLine(line, 1))
				frames[i] += line.find("\"event\":\"frame\"") != std::string::npos;
			receivers[i]->child.lines.clear();
		}
	};
	auto until = [&](const std::function<bool()> &condition)
	{
		bool held = nditest::eventually(
		    [&]
		    {
			    drain();
			    return condition();
		    },
		    kChangeMs);
		drain();
		return held;
	};
	auto count = [](const std::vector<std::string> &from, const std::string &fragment)
	{
		return std::count_if(from.begin(), from.end(),
		                     [&](const std::string &l) { return l.find(fragment) != std::string::npos; });
	};

	for (const Storm &storm : storms)
	{
		SCOPED_TRACE(storm.what);
		sources.clear();
		sources.resize(storm.sources);
		std::vector<std::string> names;
		for (size_t i = 0; i < storm.sources; ++i)
			names.push_back(nditest::uniqueName(("storm-" + std::to_string(i + 1)).c_str()));
		auto start = [&](size_t i)
		{
			drain();
			sources[i].reset();
			sources[i] = std::make_unique<TestSource>(
			    network, names[i], std::vector<std::string>{"--width", "64", "--height", "48", "--fps", "10"},
			    Child::OutputAndLog);
			return sources[i]->ready();
		};
		for (size_t i = 0; i < storm.sources; ++i)
			ASSERT_TRUE(start(i));
		ASSERT_TRUE(until([&] { return relayList(*relay).size() == storm.sources; }))
		    << ::testing::PrintToString(relayList(*relay));
		// The sources by their place in the relay's list.
		std::vector<size_t> atPlace;
		for (const std::string &name : relayList(*relay))
			for (size_t i = 0; i < storm.sources; ++i)
				if (sources[i]->fullName() == name)
					atPlace.push_back(i);
		ASSERT_EQ(atPlace.size(), storm.sources);
		std::vector<std::string> summaries;
		for (size_t place = 0; place < storm.sources; ++place)
			summaries.push_back(sources[atPlace[place]]->summary());
		std::vector<size_t> placeOf(channels().size(), 0);
		for (size_t k = 0; k < channels().size(); ++k)
			if (storm.eachChannelOnItsOwn)
			{
				placeOf[k] = k;
				for (size_t press = 0; press < k; ++press)
					ASSERT_TRUE(relay->fire(port(channels()[k].button, "pressed")));
			}
		auto settled = [&]
		{
			if (relayList(*relay).size() != storm.sources)
				return false;
			for (size_t k = 0; k < channels().size(); ++k)
				if (relay->text(port(channels()[k].sender, "sourceName")) != summaries[placeOf[k]] + "_1080")
					return false;
			return true;
		};
		ASSERT_TRUE(until(settled)) << "the channels never took their sources";

		// A receiver on every output, each with a picture.
		// (The outputs by the place of their source.)
		receivers.clear();
		std::vector<size_t> outputs;
		for (size_t place : placeOf)
			if (std::find(outputs.begin(), outputs.end(), place) == outputs.end())
				outputs.push_back(place);
		for (size_t place : outputs)
			receivers.push_back(std::make_unique<TestReceiver>(network, outputName(summaries[place])));
		frames.assign(receivers.size(), 0);
		auto everyOutputSends = [&]
		{
			std::vector<long> from = frames;
			return until(
			    [&]
			    {
				    for (size_t i = 0; i < frames.size(); ++i)
					    if (frames[i] <= from[i])
						    return false;
				    return true;
			    });
		};
		ASSERT_TRUE(everyOutputSends()) << "frames: " << ::testing::PrintToString(frames);

		lines.clear();
		sourceLines.clear();
		auto stormStart = nditest::Clock::now();
		struct Restart
		{
			size_t place, firstLine;
			int signal;
			std::string gone, back; // the source's summary before and after
		};
		std::vector<Restart> restarts;
		for (int round = 0; round < storm.rounds; ++round)
			for (size_t place = 0; place < storm.restarted; ++place)
			{
				// Each source restarted by either signal in turn.
				int signal = (round + static_cast<int>(place)) % 2 ? SIGKILL : SIGTERM;
				SCOPED_TRACE("restart " + std::to_string(restarts.size() + 1) + " by " + strsignal(signal));
				restarts.push_back({place, lines.size(), signal, summaries[place], ""});
				size_t i = atPlace[place];
				const std::string fullName = sources[i]->fullName();
				drain();
				sources[i]->child.stop(signal);
				ASSERT_TRUE(until(
				    [&]
				    {
					    std::vector<std::string> list = relayList(*relay);
					    return std::find(list.begin(), list.end(), fullName) == list.end();
				    }));
				ASSERT_TRUE(start(i));
				// A source gets its port again where it can; on a busy machine
				// another program may have taken it meanwhile. Then it is
				// another source for the relay, whose output the receiver
				// follows.
				restarts.back().back = summaries[place] = sources[i]->summary();
				if (restarts.back().back != restarts.back().gone)
				{
					size_t output =
					    static_cast<size_t>(std::find(outputs.begin(), outputs.end(), place) - outputs.begin());
					if (output < outputs.size())
						receivers[output] = std::make_unique<TestReceiver>(network, outputName(summaries[place]));
				}
				ASSERT_TRUE(until(settled)) << "the channels never came back";
				ASSERT_TRUE(everyOutputSends()) << "frames: " << ::testing::PrintToString(frames);
			}
		double seconds = static_cast<double>(nditest::msSince(stormStart)) / 1000;

		// Each restart: the source gone and back, in exactly one line each;
		// no interruption for a goodbye, and at most one for a kill.
		// (The interruption's own line, not a count of those that came again,
		// which may be of a storm before.)
		const std::string interrupted = "()  Error: The connection to the sender was interrupted.";
		long kills = 0;
		for (size_t r = 0; r < restarts.size(); ++r)
		{
			std::vector<std::string> told(
			    lines.begin() + static_cast<long>(restarts[r].firstLine),
			    r + 1 < restarts.size() ? lines.begin() + static_cast<long>(restarts[r + 1].firstLine) : lines.end());
			EXPECT_EQ(count(told, "gone \"" + restarts[r].gone + "\""), 1)
			    << "restart " << r + 1 << ": " << ::testing::PrintToString(told);
			EXPECT_EQ(count(told, "new \"" + restarts[r].back + "\""), 1)
			    << "restart " << r + 1 << ": " << ::testing::PrintToString(told);
			if (restarts[r].signal == SIGKILL)
				++kills;
			else
				EXPECT_EQ(count(told, interrupted), 0)
				    << "restart " << r + 1 << " by SIGTERM: " << ::testing::PrintToString(told);
		}
		EXPECT_LE(count(lines, interrupted), kills) << ::testing::PrintToString(lines);
		// No working connection cut by a sender, of the relay or of a source.
		EXPECT_EQ(count(lines, "which it does not hold"), 0) << ::testing::PrintToString(lines);
		EXPECT_EQ(count(sourceLines, "which it does not hold"), 0) << ::testing::PrintToString(sourceLines);

		// Four lines a restart at most, whatever they are.
		const char *kinds[] = {"Again ",         "Found ",          "Creating receiver", "Creating sender",
		                       "sender matches", "was interrupted", "Warning: Dropped "};
		std::vector<long> ofKind(std::size(kinds) + 1, 0);
		for (const std::string &line : lines)
		{
			size_t kind = 0;
			while (kind < std::size(kinds) && line.find(kinds[kind]) == std::string::npos)
				++kind;
			++ofKind[kind];
		}
		std::string byKind;
		for (size_t kind = 0; kind < std::size(kinds); ++kind)
			byKind += "\"" + std::string(kinds[kind]) + "\" " + std::to_string(ofKind[kind]) + ", ";
		byKind += "others " + std::to_string(ofKind.back());
		double perRestart = static_cast<double>(lines.size()) / static_cast<double>(restarts.size());
		printf("%s: %zu lines for %zu restarts in %.1f s, %.2f a restart (%s)\n", storm.what, lines.size(),
		       restarts.size(), seconds, perRestart, byKind.c_str());
		EXPECT_LE(perRestart, 4.0) << lines.size() << " lines for " << restarts.size() << " restarts (" << byKind
		                           << "): " << ::testing::PrintToString(lines);
		receivers.clear();
	}
	sources.clear();
}

// Requests that can't apply get a clear error and change nothing.
TEST_F(RelaySources, BadRequestsAreRefusedAndChangeNothing)
{
	expectEveryChannelOn(*relay, kEmptySource);
	struct Case
	{
		std::string request;
		bool ok;
	} cases[] = {
	    {Relay::request("fireTriggerPort", "MakeActionButton:nothing"), false},
	    {Relay::request("fireTriggerPort", "NoSuchNode:pressed"), false},
	    {Relay::request("getPortValue", "NoSuchNode:label"), false},
	    {Relay::request("setInputPortValue", "NoSuchNode:label", {{"value", "\"x\""}}), false},
	    {Relay::request("setInputPortValue", "CountWithinRange:minimum", {{"value", std::string(100000, '[')}}), false},
	    {Relay::request("setInputPortValue", "CountWithinRange:minimum", {{"value", "{\"x\":"}}), false},
	    {Relay::request("setInputPortValue", "CountWithinRange:minimum", {{"value", ""}}), false},
	    // Outputs and data triggers take no value.
	    {Relay::request("setInputPortValue", "SummarizeValue13:summary", {{"value", "\"x\""}}), false},
	    {Relay::request("setInputPortValue", "ReceiveNDIVideo5:receivedVideoFrame", {{"value", "{}"}}), false},
	    {Relay::request("setInputPortValue", "CountWithinRange:minimum", {{"value", "1"}}), true},
	};
	for (const Case &c : cases)
	{
		std::string answer = relay->ask(c.request);
		EXPECT_EQ(Relay::isOk(answer), c.ok) << c.request.substr(0, 200) << " -> " << answer;
		if (!c.ok)
		{
			EXPECT_NE(jsonMember(answer, "error").find("Error: "), std::string::npos) << answer;
		}
	}
	// The program still runs, and the other ports kept their values.
	EXPECT_EQ(relay->text(port("MakeActionButton", "label")), kEmptySource);
	EXPECT_EQ(relay->value(port("CountWithinRange", "count")), "1");
	EXPECT_EQ(relay->value(port("CountWithinRange", "minimum")), "1");
}

} // namespace

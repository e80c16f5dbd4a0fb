// Channels whose source stays the same keep their frames while the other
// channels change: eight sources on the eight channels, receivers on the
// outputs of channels 1 to 3, and a table of changes further down the list
// (a source restarting, presses of the other channels' buttons, both).
#include "RelayTestSupport.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <time.h>

using namespace relaytest;

namespace
{

constexpr long kStartMs = kHangMs;
constexpr long kChangeMs = kHangMs;
constexpr int kWatched = 3; // channels 1 to 3, whose sources never change
constexpr int kRounds = 5;  // per row: quiet stretches and changing ones, in turn
constexpr long kStretchMs = 2000;

int64_t monotonicUs()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// What a receiver of a stamped source saw: each gap in the stamps' sequence
// at the time the frame after it came.
struct Gaps
{
	long lastSequence = -1;
	int64_t lastAtUs = 0;                       // when the last frame came
	std::vector<std::pair<int64_t, long>> gaps; // receive time (us), frames missing

	void frame(const std::string &line)
	{
		std::string sequence = jsonMember(line, "sequence"), at = jsonMember(line, "atUs");
		if (sequence.empty() || at.empty())
			return;
		long s = std::stol(sequence);
		lastAtUs = std::stoll(at);
		if (lastSequence >= 0 && (s - lastSequence + 65536) % 65536 > 1)
			gaps.emplace_back(lastAtUs, (s - lastSequence + 65536) % 65536 - 1);
		lastSequence = s;
	}
	long missingBetween(int64_t fromUs, int64_t toUs) const
	{
		long n = 0;
		for (const auto &[at, missing] : gaps)
			n += at >= fromUs && at < toUs ? missing : 0;
		return n;
	}
};

// Microseconds in all that some runnable task of the machine has waited for a
// core (the kernel's CPU pressure); -1 where the kernel does not tell.
long long cpuPressureUs()
{
	std::ifstream in("/proc/pressure/cpu");
	std::string word;
	while (in >> word)
		if (word.rfind("total=", 0) == 0)
			return std::stoll(word.substr(6));
	return -1;
}

// The test's programs (the relay, its sources and the receivers, started
// from the test's main thread, whose priority they take) run above the
// machine's other work where the test may raise them, as root: what is
// measured is whether a change holds the other channels' frames, not how a
// machine short of cores shares them out. Otherwise the other work takes
// from the channels the cores a change's own work needs: on a busy machine
// a restart of the fourth source among presses cost channels 1 to 3 ten
// times the frames of as long quiet stretches, and about as many as quiet
// stretches with the programs raised. Raised programs still wait for cores
// where the machine has far too few (two suites and 16 busy processes on 8
// cores: 176 frames against 15), which the bounds allow for (allowance).
struct RaisedPriority
{
	int before = getpriority(PRIO_PROCESS, 0);
	bool raised = setpriority(PRIO_PROCESS, 0, -10) == 0;
	~RaisedPriority()
	{
		if (raised)
			setpriority(PRIO_PROCESS, 0, before);
	}
};

class RelayChannels : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
		// Names that sort in channel order; small stamped pictures, so that
		// what the machine's load costs stays small beside what is measured.
		for (int k = 1; k <= 8; ++k)
		{
			names.push_back(nditest::uniqueName(("ch" + std::to_string(k)).c_str()));
			sources.push_back(startSource(k));
			ASSERT_TRUE(sources.back()->ready()) << "source " << k;
		}
		relay = std::make_unique<Relay>(network);
		ASSERT_TRUE(relay->waitUntilServing(kStartMs))
		    << "the relay's control endpoint never answered: " << relay->child.account();
		ASSERT_TRUE(nditest::eventually(
		    [&] { return sourceNames(relay->value("ListNDISources:sourcesChanged").value_or("")).size() == 8; },
		    kChangeMs));
		// Channel k on the list's item k.
		for (size_t k = 0; k < channels().size(); ++k)
			for (size_t press = 0; press < k; ++press)
				ASSERT_TRUE(relay->fire(port(channels()[k].button, "pressed")));
		for (size_t k = 0; k < channels().size(); ++k)
			ASSERT_TRUE(relay->waitForText(port(channels()[k].sender, "sourceName"), sources[k]->summary() + "_1080",
			                               kChangeMs))
			    << channels()[k].sender;
		for (int k = 0; k < kWatched; ++k)
			receivers.push_back(std::make_unique<TestReceiver>(
			    network, kRelayHost + " (" + sources[static_cast<size_t>(k)]->summary() + "_1080)"));
		for (auto &receiver : receivers)
			ASSERT_FALSE(receiver->nextFrame(kChangeMs).empty()) << "no frame from a watched channel";
		reader = std::thread(
		    [this]
		    {
			    while (reading)
				    drain();
		    });
	}
	void TearDown() override
	{
		reading = false;
		if (reader.joinable())
			reader.join();
	}

	std::unique_ptr<TestSource> startSource(int k)
	{
		return std::make_unique<TestSource>(network, names[static_cast<size_t>(k - 1)],
		                                    std::vector<std::string>{"--pattern", "split", "--width", "128", "--height",
		                                                             "72", "--fps", "30", "--stamp"});
	}

	// Reads what the receivers and the relay printed so far. It runs on a
	// thread of its own from the end of SetUp, so that a change that takes
	// long on a busy machine (a source starting) never leaves their pipes
	// full: a receiver that can't print stops taking frames, and the relay's
	// log would hold whichever of its threads writes it.
	void drain()
	{
		std::string line;
		for (size_t k = 0; k < receivers.size(); ++k)
		{
			while (receivers[k]->child.readLine(line, 1))
				if (line.find("\"event\":\"frame\"") != std::string::npos)
				{
					std::lock_guard lock(gapsMutex);
					gaps[k].frame(line);
				}
			receivers[k]->child.lines.clear();
		}
		while (relay->child.readLine(line, 1))
		{
		}
		relay->child.lines.clear();
	}
	static void letTimePass(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
	// Waits until every watched channel has shown a frame that came after
	// `us`: the gaps up to then are counted (a gap is seen with the frame
	// after it).
	void waitForFramesAfter(int64_t us)
	{
		nditest::eventually(
		    [&]
		    {
			    std::lock_guard lock(gapsMutex);
			    return std::all_of(std::begin(gaps), std::end(gaps), [&](const Gaps &g) { return g.lastAtUs > us; });
		    },
		    kChangeMs);
	}

	// Frames each watched channel lost in quiet stretches and in as long
	// stretches of `change`, in turn (kRounds of each). A change starts every
	// `periodMs` to `periodMs` + `jitterMs`.
	struct Losses
	{
		long quiet[kWatched] = {}, changing[kWatched] = {};
		int64_t changingUs = 0;            // the changing stretches' length in all
		long long changingPressureUs = -1; // the CPU pressure in them (cpuPressureUs)
		// What a failure shows: when each change ran and when each watched
		// channel's gaps of a few frames came, in ms from the first stretch.
		std::string timeline;
	};
	Losses measure(const std::function<void()> &change, long periodMs, long jitterMs)
	{
		Losses losses;
		int64_t first = monotonicUs();
		auto ms = [&](int64_t us) { return std::to_string((us - first) / 1000); };
		for (int round = 0; round < kRounds; ++round)
		{
			int64_t start = monotonicUs();
			letTimePass(kStretchMs);
			int64_t middle = monotonicUs();
			long long pressureBefore = cpuPressureUs();
			losses.timeline += "stretch of changes " + ms(middle) + "-" + ms(middle + kStretchMs * 1000) + ":";
			while (monotonicUs() - middle < kStretchMs * 1000)
			{
				auto began = Clock::now();
				int64_t changeStart = monotonicUs();
				change();
				losses.timeline += " change " + ms(changeStart) + "-" + ms(monotonicUs()) + ";";
				if (::testing::Test::HasFatalFailure())
					return losses;
				long period = periodMs + (jitterMs ? static_cast<long>(random() % static_cast<unsigned>(jitterMs)) : 0);
				letTimePass(std::max(1L, period - msSince(began)));
			}
			int64_t end = monotonicUs();
			long long pressureAfter = cpuPressureUs();
			losses.changingUs += end - middle;
			if (pressureBefore >= 0 && pressureAfter >= pressureBefore)
				losses.changingPressureUs = std::max(0LL, losses.changingPressureUs) + (pressureAfter - pressureBefore);
			waitForFramesAfter(end);
			std::lock_guard lock(gapsMutex);
			losses.timeline += "\n";
			for (int k = 0; k < kWatched; ++k)
			{
				losses.quiet[k] += gaps[k].missingBetween(start, middle);
				losses.changing[k] += gaps[k].missingBetween(middle, end);
				losses.timeline += "  channel " + std::to_string(k + 1) + " gaps (ms, frames):";
				for (const auto &[at, missing] : gaps[k].gaps)
					if (at >= start && at < end && missing >= 3)
						losses.timeline += " " + ms(at) + " " + std::to_string(missing) + ";";
				losses.timeline += "\n";
			}
		}
		return losses;
	}

	// A machine short of cores takes them from the test's programs too, from
	// raised ones only where it has far too few: a bound also allows the
	// share of the `channels` watched channels' frames that the CPU pressure
	// of the changing stretches tells (the share of the time some task of the
	// machine waited for a core; none on an idle machine, nearly all beside a
	// hog, where the bound then checks little).
	long allowance(const Losses &losses, int channels, const char *what) const
	{
		if (losses.changingPressureUs <= 0 || losses.changingUs <= 0)
			return 0;
		double share = std::min(1.0, static_cast<double>(losses.changingPressureUs) / losses.changingUs);
		long due = channels * static_cast<long>(losses.changingUs / 33333); // 30 frames a second
		long frames = static_cast<long>(share * due);
		printf("%s: the machine's CPU pressure (%.0f%% of the changing stretches) allows %ld frames more; the "
		       "programs run %s\n",
		       what, share * 100, frames, priority.raised ? "raised" : "at the machine's priority");
		return frames;
	}

	std::mt19937 random{static_cast<unsigned>(getpid())};
	RaisedPriority priority; // before any program starts
	Network network;
	std::vector<std::string> names;
	std::vector<std::unique_ptr<TestSource>> sources;
	std::unique_ptr<Relay> relay;
	std::vector<std::unique_ptr<TestReceiver>> receivers;
	std::mutex gapsMutex;
	Gaps gaps[kWatched]; // gapsMutex
	std::atomic<bool> reading{true};
	std::thread reader; // drain(), from the end of SetUp to TearDown
};

// Each row changes channels 4 to 8 for a stretch, in turn with quiet
// stretches as long. The changes make receivers and senders anew on those
// channels, many times over; channels 1 to 3 must not lose frames for it: no
// more in the changing stretches than in the quiet ones, beyond what a busy
// machine costs. The quiet stretches measure that in the same run; the
// changes' own work (a source process started, a receiver and a sender made)
// takes a share of the cores the channels use too, which on a machine
// without a core to spare costs a few frames a stretch more.
TEST_F(RelayChannels, UnchangedChannelsLoseNoFrameWhileOthersChange)
{
	auto restart = [&](int k)
	{
		sources[static_cast<size_t>(k - 1)]->child.stop(SIGKILL);
		sources[static_cast<size_t>(k - 1)] = startSource(k);
		ASSERT_TRUE(sources[static_cast<size_t>(k - 1)]->ready()) << "source " << k << " did not start again";
	};
	auto pressLater = [&](int from)
	{
		// Channels 4 to 8 are the list's places 4 to 8, on any of its sources.
		size_t k = static_cast<size_t>(from - 1) + random() % static_cast<unsigned>(9 - from);
		ASSERT_TRUE(relay->fire(port(channels()[k].button, "pressed")));
	};
	struct Row
	{
		const char *what;
		std::function<void()> change;
	} rows[] = {
	    {"the fourth source restarting", [&] { restart(4); }},
	    {"the eighth source restarting", [&] { restart(8); }},
	    {"presses of channels 4 to 8",
	     [&]
	     {
		     pressLater(4);
		     pressLater(4);
	     }},
	    {"the fourth source restarting among presses of channels 5 to 8",
	     [&]
	     {
		     sources[3]->child.stop(SIGKILL);
		     pressLater(5);
		     sources[3] = startSource(4);
		     ASSERT_TRUE(sources[3]->ready());
		     pressLater(5);
	     }},
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.what);
		Losses losses = measure(row.change, 100, 400);
		if (HasFatalFailure())
			return;
		long quiet = 0, changing = 0;
		for (int k = 0; k < kWatched; ++k)
		{
			printf("%s: channel %d lost %ld frames in quiet stretches, %ld while the others changed\n", row.what, k + 1,
			       losses.quiet[k], losses.changing[k]);
			quiet += losses.quiet[k], changing += losses.changing[k];
		}
		// Before, every change held every channel's frames for 50 to 900 ms:
		// 133 and 337 frames a row on an idle machine, against 5 and 17 in as
		// long quiet stretches (26 and 20 times as many), and 266 and 359
		// against 12 and 0 with the programs raised beside 16 busy processes
		// on 8 cores. Mended, with the programs raised there: at most 14
		// against 0 to 10 (on 2 such cores, 1 against 8), and up to 95
		// against 30 and 56 against 13 with four of these tests raised at
		// once. The changes' own work (a source process started, receivers
		// and senders made) costs the channels a few frames a stretch, more
		// where they are already short of cores in the quiet stretches.
		const long changesCost = 3 * kWatched * kRounds; // frames a busy machine loses to the changes' work
		long pressureAllowance = allowance(losses, kWatched, row.what);
		EXPECT_LE(changing, 8 * quiet + changesCost + pressureAllowance)
		    << "channels 1 to " << kWatched << " lost " << changing << " frames while the others changed, " << quiet
		    << " in as long quiet\n"
		    << losses.timeline;
	}
}

// A read of a port's value takes the value and lets the channel go on: an
// image read in interprocess form (a copy of a 1920x1080 picture into a
// shared surface) twice a second costs channel 1 no frame, beyond what as long
// quiet stretches cost.
TEST_F(RelayChannels, InterprocessReadsOfAnImageCostTheChannelNoFrame)
{
	std::vector<long> readMs;
	Losses losses = measure(
	    [&]
	    {
		    auto start = Clock::now();
		    std::optional<std::string> value = relay->value("ResizeImage:resizedImage", "interprocess");
		    readMs.push_back(msSince(start));
		    ASSERT_TRUE(value.has_value());
		    EXPECT_NE(value->find("\"ioSurface\""), std::string::npos) << *value;
	    },
	    500, 0);
	if (HasFatalFailure())
		return;
	std::sort(readMs.begin(), readMs.end());
	printf("%zu reads, %ld ms at the median; channel 1 lost %ld frames in quiet stretches, %ld while read\n",
	       readMs.size(), readMs[readMs.size() / 2], losses.quiet[0], losses.changing[0]);
	// Before, each read held the resizer for the copy (about 100 ms): 20
	// frames over the test on an idle machine, against 2 in as long quiet
	// stretches. On a machine without a core to spare the copy's own work
	// (a render in software) costs the channel frames too, as the quiet
	// stretches show: 48 against 9 at load 50, mended. The bound grows with
	// what the quiet stretches lost.
	EXPECT_LE(losses.changing[0], 6 * losses.quiet[0] + 4 + allowance(losses, 1, "reads"));
}

} // namespace

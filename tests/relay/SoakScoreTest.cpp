// The soak's scoring (bench-relay --soak) on made-up sides: frames due by
// the sources' own counts, the faults that end a soak, the CPU time of a
// process that has ended, and the goals with the first ten minutes beside the
// last.
#include "SoakScore.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

const int64_t kSecond = 1000000;
const int64_t kBase = 5000 * kSecond; // the made-up CLOCK_MONOTONIC time the soak begins at
const int64_t kFrameUs = kSecond / 30;

// A source at 30 fps from kBase on, telling its progress twice a second
// until `toldUntilUs`, and its receiver: the pictures sent before
// `deliveredUntilUs` come `lateUs` after they were sent (those numbered in
// `twice` come twice), the others never. Counting begins 1.3 s in, between
// two progress lines (the pictures sent since the last came already), and
// events are fed in the order of their times up to `untilUs`.
struct Channel
{
	SoakChannelCount count;
	long framesCame = 0; // pictures that came while counted, as the soak counts frames sent

	void play(int64_t untilUs, int64_t deliveredUntilUs, int64_t toldUntilUs = INT64_MAX, int64_t lateUs = 5000,
	          long firstNumber = 0, std::vector<long> twice = {})
	{
		struct Event
		{
			int64_t atUs;
			int kind; // 0 progress, 1 a picture came, 2 begin
			long number;
		};
		std::vector<Event> events{{kBase + kSecond * 13 / 10, 2, 0}};
		for (int64_t t = kBase; t <= std::min(untilUs, toldUntilUs); t += kSecond / 2)
			events.push_back({t, 0, firstNumber + static_cast<long>((t - kBase) / kFrameUs) + 1});
		for (long i = 0; kBase + i * kFrameUs < deliveredUntilUs; ++i)
		{
			int64_t sentUs = kBase + i * kFrameUs;
			for (int n = 0; n < (std::count(twice.begin(), twice.end(), i) ? 2 : 1); ++n)
				if (sentUs + lateUs <= untilUs)
					events.push_back({sentUs + lateUs + n, 1, firstNumber + i});
		}
		std::stable_sort(events.begin(), events.end(), [](const Event &x, const Event &y) { return x.atUs < y.atUs; });
		bool begun = false;
		for (const Event &e : events)
			if (e.kind == 0)
				count.sent(e.number, e.atUs);
			else if (e.kind == 1)
			{
				count.came(static_cast<uint32_t>(e.number & 0xFFFF), e.atUs);
				framesCame += begun;
			}
			else
				begun = count.begin(e.atUs);
	}
};

// A /proc/PID/stat text with the state and the CPU seconds (user and system
// halved); the command name holds what a name may: spaces and parentheses.
std::string statText(char state, double cpuSeconds)
{
	long ticks = static_cast<long>(cpuSeconds * static_cast<double>(sysconf(_SC_CLK_TCK)) / 2);
	return "4242 (relay (a b)) " + std::string(1, state) + " 1 4242 4242 0 -1 4194560 100 0 0 0 " +
	       std::to_string(ticks) + " " + std::to_string(ticks) + " 0 0 20 0 9 0 100 1000 50";
}

} // namespace

// One channel's count: what is due is what the source sent, whatever came.
TEST(SoakScore, FramesDueAreThePicturesTheSourceSentAndOnlyThoseThatCameAreDelivered)
{
	const int64_t end = kBase + 61 * kSecond, until = end - kSoakGraceUs;
	// Pictures sent from the last progress before the beginning (a second
	// in) to the last at or before the close.
	const long due = static_cast<long>((until - kBase) / kFrameUs) + 1 - (30 + 1);
	struct Case
	{
		const char *what;
		int64_t deliveredUntilUs, lateUs;
		long firstNumber;
		std::vector<long> twice;
		long due, came;
	} cases[] = {
	    {"every picture comes", end, 5000, 0, {}, due, due},
	    {"no picture comes: all are due, none came", kBase, 5000, 0, {}, due, 0},
	    {"the pictures stop halfway", kBase + 30 * kSecond, 5000, 0, {}, due, 30 * 30 - 30},
	    {"a picture that comes twice counts once", end, 5000, 0, {100, 101}, due, due},
	    {"pictures that come later than the grace, and not by the close, are missed",
	     end,
	     kSoakGraceUs + 2 * kSecond,
	     0,
	     {},
	     due,
	     due - 2 * 30},
	    {"numbers past 16 bits", end, 5000, 65536 * 3 - 900, {}, due, due},
	};
	for (const Case &c : cases)
	{
		Channel channel;
		channel.play(end, c.deliveredUntilUs, INT64_MAX, c.lateUs, c.firstNumber, c.twice);
		SoakChannelCount::Count count = channel.count.close(until);
		EXPECT_EQ(count.due, c.due) << c.what;
		EXPECT_NEAR(count.came, c.came, 1) << c.what;
		EXPECT_LE(count.came, count.due) << c.what;
	}
}

// The pictures sent in the grace before a close are due at the next, and
// none is counted twice or left out between two closes.
TEST(SoakScore, PicturesInTheGraceFallToTheNextMinute)
{
	Channel channel;
	channel.play(kBase + 61 * kSecond, kBase + 61 * kSecond);
	SoakChannelCount::Count first = channel.count.close(kBase + 30 * kSecond);
	SoakChannelCount::Count second = channel.count.close(kBase + 60 * kSecond);
	EXPECT_EQ(first.due, 29 * 30);
	EXPECT_EQ(second.due, 30 * 30);
	EXPECT_EQ(first.came, first.due);
	EXPECT_EQ(second.came, second.due);
}

// A side over a minute: what its figures come to and whether it fails.
// Before, a side that delivered nothing had nothing due, no fault and no CPU
// time per frame; a zombie's CPU time was taken as read.
TEST(SoakScore, ASideThatDeliversNothingOrWhoseRelayEndedFails)
{
	const int64_t end = kBase + 60 * kSecond;
	struct Case
	{
		const char *what;
		int64_t deliveredUntilUs;       // the relay delivers the pictures sent before this
		int64_t toldUntilUs;            // the sources tell their progress until this
		std::string relayStat;          // /proc/PID/stat of the relay at the minute's end ("" for none)
		double missedLeast, missedMost; // frames missed per 1000
		bool cpuKnown;
		const char *fault; // a fault told, "" for none
	} cases[] = {
	    {"a side whose relay delivers every picture", end, end, statText('S', 112), 0, 0, true, ""},
	    {"a silent side: its relay delivers nothing", kBase, end, statText('S', 101), 999, 1000, true,
	     "channel 1: nothing came for 59 s while its source sent"},
	    {"a relay stopped halfway (SIGSTOP)", kBase + 20 * kSecond, end, statText('T', 104), 400, 700, true,
	     "channel 1: nothing came for 40 s while its source sent"},
	    {"a relay killed halfway, not yet reaped", kBase + 30 * kSecond, end, statText('Z', 106), 300, 600, false,
	     "the relay has ended (state Z)"},
	    {"a relay killed and reaped", kBase + 30 * kSecond, end, "", 300, 600, false,
	     "the relay has ended (/proc has no such process)"},
	    {"sources stopped halfway", kBase + 30 * kSecond, kBase + 30 * kSecond, statText('S', 106), 0, 0, true,
	     "channel 1: its source told nothing for 30 s"},
	};
	const std::optional<nditest::ProcessStat> mark = nditest::parseProcessStat(statText('S', 100));
	ASSERT_TRUE(mark);
	for (const Case &c : cases)
	{
		std::vector<Channel> channels(8);
		for (Channel &channel : channels)
			channel.play(end, c.deliveredUntilUs, c.toldUntilUs);
		SoakFigures minute;
		std::vector<SoakChannelCount> counts;
		for (Channel &channel : channels)
		{
			minute.add(channel.count.close(end - kSoakGraceUs));
			minute.framesSent += channel.framesCame;
			counts.push_back(channel.count);
		}
		std::optional<nditest::ProcessStat> now =
		    c.relayStat.empty() ? std::nullopt : nditest::parseProcessStat(c.relayStat);
		std::optional<double> cpu = soakCpuSeconds(mark, now);
		minute.cpuKnown = cpu.has_value();
		minute.relayCpu = cpu.value_or(0);
		std::vector<std::string> faults = soakFaults({{"the relay", now, cpu.has_value()}}, counts, end);

		EXPECT_GT(minute.sourceFrames, 8 * 25 * 30) << c.what;
		EXPECT_GE(minute.missedPerThousand(), c.missedLeast) << c.what;
		EXPECT_LE(minute.missedPerThousand(), c.missedMost) << c.what;
		EXPECT_EQ(minute.cpuKnown, c.cpuKnown) << c.what;
		std::string told;
		for (const std::string &fault : faults)
			told += fault + "\n";
		if (!*c.fault)
		{
			EXPECT_TRUE(faults.empty()) << c.what << ": " << told;
		}
		else
		{
			EXPECT_NE(told.find(c.fault), std::string::npos) << c.what << ": " << told;
		}
	}
}

// A process's CPU time from two readings of /proc/PID/stat: nothing when
// either failed or the process had ended by the second.
TEST(SoakScore, CpuTimeIsReadOnlyFromAProcessThatStillRuns)
{
	struct Case
	{
		const char *what;
		std::string mark, now;
		std::optional<double> seconds;
	} cases[] = {
	    {"running", statText('S', 10), statText('R', 12), 2},
	    {"stopped by a signal: still there", statText('S', 10), statText('T', 10), 0},
	    {"a zombie: its time stands still", statText('S', 10), statText('Z', 12), std::nullopt},
	    {"dead", statText('S', 10), statText('X', 12), std::nullopt},
	    {"gone from /proc", statText('S', 10), "", std::nullopt},
	    {"no first reading", "", statText('S', 12), std::nullopt},
	    {"a text cut short", statText('S', 10), "4242 (relay) S 1 2", std::nullopt},
	    {"a text with no name", statText('S', 10), "4242 relay S 1 2 3 4 5 6 7 8 9 10 11 12", std::nullopt},
	};
	for (const Case &c : cases)
	{
		std::optional<double> seconds =
		    soakCpuSeconds(nditest::parseProcessStat(c.mark), nditest::parseProcessStat(c.now));
		ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.what;
		if (seconds)
		{
			EXPECT_NEAR(*seconds, *c.seconds, 0.05) << c.what;
		}
	}
}

// The goals are judged in the last block, with the first block's ratios
// beside them; a side that delivered nothing, or whose CPU time was not all
// read, leaves its goal unjudged, never reached.
TEST(SoakScore, GoalsAreJudgedInTheLastBlockWithTheFirstBesideIt)
{
	// A side's block: CPU per frame in ms and frames missed per 1000.
	auto side = [](double cpuMs, double missed, bool cpuKnown = true, long delivered = 100000)
	{
		SoakFigures f;
		f.framesSent = delivered;
		f.relayCpu = cpuMs * static_cast<double>(delivered) / 1000;
		f.cpuKnown = cpuKnown;
		f.delivered = delivered;
		f.sourceFrames = delivered
		                     ? delivered + static_cast<long>(missed * static_cast<double>(delivered) / (1000 - missed))
		                     : 100000; // due all the same
		return f;
	};
	struct Case
	{
		const char *what;
		SoakBlock first, last;
		std::optional<double> cpuFirst, cpuLast, missedFirst, missedLast;
		bool cpuReached, missedReached;
	} cases[] = {
	    {"alike sides",
	     {side(2, 0.2), side(2, 0.2), side(2, 0.2)},
	     {side(2, 0.2), side(2, 0.2), side(2, 0.2)},
	     1,
	     1,
	     1,
	     1,
	     true,
	     true},
	    {"a bias in the first block that the last carries",
	     {side(2.116, 0.2), side(2, 0.2), side(2, 0.2)},
	     {side(2.186, 0.2), side(2, 0.2), side(2, 0.2)},
	     1.058,
	     1.093,
	     1,
	     1,
	     false,
	     true},
	    {"A loses more frames",
	     {side(2, 0.2), side(2, 0.2), side(2, 0.2)},
	     {side(2, 0.4), side(2, 0.2), side(2, 0.2)},
	     1,
	     1,
	     1,
	     2,
	     true,
	     false},
	    {"B delivered nothing in the last block",
	     {side(2, 0.2), side(2, 0.2), side(2, 0.2)},
	     {side(2, 0.2), side(0, 1000, true, 0), side(2, 0.2)},
	     1,
	     std::nullopt,
	     1,
	     std::nullopt,
	     false,
	     false},
	    {"every side delivered nothing",
	     {side(2, 0.2), side(2, 0.2), side(2, 0.2)},
	     {side(0, 1000, true, 0), side(0, 1000, true, 0), side(0, 1000, true, 0)},
	     1,
	     std::nullopt,
	     1,
	     std::nullopt,
	     false,
	     false},
	    {"C's CPU time not all read",
	     {side(2, 0.2), side(2, 0.2), side(2, 0.2)},
	     {side(2, 0.2), side(2, 0.2), side(1, 0.2, false)},
	     1,
	     std::nullopt,
	     1,
	     1,
	     false,
	     true},
	};
	auto same = [](std::optional<double> x, std::optional<double> y)
	{ return x.has_value() == y.has_value() && (!x || std::abs(*x - *y) < 0.002); };
	auto shown = [](std::optional<double> x) { return x ? std::to_string(*x) : std::string("none"); };
	for (const Case &c : cases)
	{
		SoakGoals goals = soakGoals(c.first, c.last);
		EXPECT_TRUE(same(goals.cpuFirst, c.cpuFirst)) << c.what << ": " << shown(goals.cpuFirst);
		EXPECT_TRUE(same(goals.cpuLast, c.cpuLast)) << c.what << ": " << shown(goals.cpuLast);
		EXPECT_TRUE(same(goals.missedFirst, c.missedFirst)) << c.what << ": " << shown(goals.missedFirst);
		EXPECT_TRUE(same(goals.missedLast, c.missedLast)) << c.what << ": " << shown(goals.missedLast);
		EXPECT_EQ(goals.cpuReached, c.cpuReached) << c.what;
		EXPECT_EQ(goals.missedReached, c.missedReached) << c.what;
	}
}

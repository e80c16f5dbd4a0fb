// The soak's scoring (bench-relay --soak): what each side's frames, processes
// and CPU time come to, minute by minute, and the goals. No I/O, so that a
// test can score made-up sides; the soak reads the processes and feeds this.
//
// Frames due are counted from what the sources say they sent, never from
// what came: a side whose relay dies or hangs has frames due and none
// delivered. Each source tells every so often how many pictures it had sent
// by a time (ndi-test-source --report-every); each frame a receiver gets
// carries its source's picture number, 16 bits of it (NdiTestPicture.h). A
// minute's frames due on a channel are the pictures its source sent from the
// last minute's end (or from the beginning) to this one's, both less
// kSoakGraceUs: a picture sent in the grace is still on its way and falls to
// the next minute; one that comes later than that counts as missed. Of those due, the ones the receiver got
// (by their numbers) came; the others were missed.
//
// A side fails the soak, and the soak ends, when one of its processes has
// ended, when nothing came on a channel for kSoakSilenceUs while its source
// sent (a relay stopped or hung), when a source told nothing for as long, or
// when a process's CPU time could not be read: a failed reading is never
// taken as no CPU time.
#pragma once

#include "ProcessStat.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// How late a picture may come and still count, in microseconds.
constexpr int64_t kSoakGraceUs = 5000000;
// How long a channel may get nothing while its source sends, or a source
// tell nothing, before its side fails.
constexpr int64_t kSoakSilenceUs = 20000000;

// One channel's pictures: what its source said it sent against what its
// receiver got. Times are CLOCK_MONOTONIC microseconds, the stamps' clock.
class SoakChannelCount
{
  public:
	// The source's progress: `frames` pictures sent by `atUs`.
	void sent(long frames, int64_t atUs);
	// A picture the receiver got at `atUs`, by the number in its stamp
	// (modulo 2^16). Ignored until the source has told its progress; one
	// that comes before begin() and was sent after that progress counts.
	void came(uint32_t sequence, int64_t atUs);
	// Counting starts at `atUs`: the pictures sent by the source's last
	// progress are never due. False when it has told none yet.
	bool begin(int64_t atUs);

	struct Count
	{
		long due = 0;  // pictures the source sent
		long came = 0; // of them, those the receiver got
	};
	// The pictures sent from the last close (or the beginning) up to the
	// source's last progress at or before `untilUs`, and how many of them
	// came. Nothing before begin().
	Count close(int64_t untilUs);

	// At `nowUs`: how long nothing has come while the source sent pictures
	// past the last that came, and how long the source has told nothing
	// (0 for each when all is well, or before begin()).
	int64_t nothingCameFor(int64_t nowUs) const;
	int64_t sourceSilentFor(int64_t nowUs) const;

  private:
	std::deque<std::pair<int64_t, long>> progress; // (atUs, frames) since the last close, oldest first
	long dueFrom = -1;                             // the first picture not yet due; -1 before begin()
	std::vector<long> pending;                     // the numbers of pictures that came and are not yet due
	long lastCame = -1;                            // the highest number that came
	int64_t quietSinceUs = 0;                      // the beginning, or when the last picture came
};

// What one side measured over a while: a minute, or several added.
struct SoakFigures
{
	double relayCpu = 0, sourcesCpu = 0; // seconds
	bool cpuKnown = true;                // false: a reading failed, relayCpu and sourcesCpu are not all of it
	long framesSent = 0;                 // frames its receivers got, one receiver per output
	long sourceFrames = 0;               // the pictures its sources sent that were due
	long delivered = 0;                  // of those, the ones its receivers got
	long droppedHere = 0;                // of those missed, the ones the receivers dropped themselves
	double seconds = 0;                  // how long it was measured (a restart takes some of a minute)
	std::vector<double> latenciesMs;     // each frame's added latency: receive time less the stamp's

	void add(const SoakFigures &o)
	{
		relayCpu += o.relayCpu, sourcesCpu += o.sourcesCpu, cpuKnown = cpuKnown && o.cpuKnown;
		framesSent += o.framesSent, sourceFrames += o.sourceFrames, delivered += o.delivered;
		droppedHere += o.droppedHere, seconds += o.seconds;
		latenciesMs.insert(latenciesMs.end(), o.latenciesMs.begin(), o.latenciesMs.end());
	}
	void add(const SoakChannelCount::Count &count) { sourceFrames += count.due, delivered += count.came; }
	long missed() const { return std::max(0L, sourceFrames - delivered); }
	double cpuPerFrameMs() const { return framesSent ? relayCpu * 1000 / static_cast<double>(framesSent) : 0; }
	double sourcesCpuPerFrameMs() const
	{
		return sourceFrames ? sourcesCpu * 1000 / static_cast<double>(sourceFrames) : 0;
	}
	double missedPerThousand() const
	{
		return sourceFrames ? 1000 * static_cast<double>(missed()) / static_cast<double>(sourceFrames) : 0;
	}
};

// A over B; 1 when both are 0, and infinite when only B is.
double soakRatio(double a, double b);

// The CPU seconds a process used from one reading to the next; nothing when
// either reading failed or the process had ended by the second (a zombie's
// CPU time stands still).
std::optional<double> soakCpuSeconds(const std::optional<nditest::ProcessStat> &mark,
                                     const std::optional<nditest::ProcessStat> &now);

// A process of a side, read now: its name as the failure lines tell it
// ("the relay", "source 3"), what /proc said (nothing: it could not be read)
// and whether its CPU time in the minute could be read.
struct SoakProcess
{
	std::string name;
	std::optional<nditest::ProcessStat> stat;
	bool cpuRead = true;
};

// What is wrong with a side at `nowUs`, a line each; none when all is well.
// Channel k (from 1) is channels[k - 1].
std::vector<std::string> soakFaults(const std::vector<SoakProcess> &processes,
                                    const std::vector<SoakChannelCount> &channels, int64_t nowUs);

// The three sides over a block of minutes: A, aged, and B and C, fresh.
struct SoakBlock
{
	SoakFigures a, b, c;
};

// A over B and C together in CPU per frame and in frames missed, in the
// first ten minutes (all three young: what differs then is a bias between
// the sides, not age) and in the last, where the goals are judged: A at most
// 1.05 times B and C. A ratio is nothing when it can't be judged (a side
// that delivered nothing in the block, or whose CPU time was not all read),
// and a goal not judged is not reached.
struct SoakGoals
{
	std::optional<double> cpuFirst, cpuLast, missedFirst, missedLast;
	bool cpuReached = false, missedReached = false;
};
SoakGoals soakGoals(const SoakBlock &first, const SoakBlock &last);

// The soak's scoring: see SoakScore.h.
#include "SoakScore.h"

#include <cmath>

// Turns source progress reports and received picture numbers into due and delivered counts per
// channel, then into fault lines and goal ratios. Reports and pictures feed one channel's queues;
// after counting begins, each close settles the pictures up to a reported count and leaves later
// ones for the next. The silence checks read the same state without changing it, and the fault
// list is built from them. The goal ratios work on figures already added up.
void SoakChannelCount::sent(long frames, int64_t atUs)
{
	// A count never goes back within a source's life: a line out of order is
	// left out.
	if (!progress.empty() && (atUs < progress.back().first || frames < progress.back().second))
		return;
	// Equal counts are kept, so a source that reports without sending still renews the time
	// sourceSilentFor measures from.
	progress.emplace_back(atUs, frames);
}

void SoakChannelCount::came(uint32_t sequence, int64_t atUs)
{
	if (progress.empty())
		return;
	// The picture's whole number: the one nearest the source's last count
	// with these low 16 bits (it may have been sent since that count, or
	// long before).
	long reference = progress.back().second;
	// With a reference of 70000 (low bits 4464) and sequence 4460, the masked offset is 65532;
	// being at least 0x8000 it becomes -4, giving picture 69996.
	long offset = static_cast<long>((static_cast<int64_t>(sequence & 0xFFFF) - reference) & 0xFFFF);
	long number = reference + (offset >= 0x8000 ? offset - 0x10000 : offset);
	if (number < 0 || number < dueFrom)
		return;
	// Kept before the beginning too: a picture sent after the source's last
	// progress may come before counting begins, and is due all the same.
	pending.push_back(number);
	if (dueFrom < 0)
		return;
	lastCame = std::max(lastCame, number);
	quietSinceUs = std::max(quietSinceUs, atUs);
}

bool SoakChannelCount::begin(int64_t atUs)
{
	if (progress.empty())
		return false;
	// A count of 600 means pictures 0 to 599 were sent, so 600 is the first one due.
	dueFrom = progress.back().second;
	pending.erase(std::remove_if(pending.begin(), pending.end(), [&](long number) { return number < dueFrom; }),
	              pending.end());
	// Starting just below dueFrom keeps nothingCameFor at 0 until the source reports a picture
	// beyond the beginning.
	lastCame = dueFrom - 1;
	for (long number : pending)
		lastCame = std::max(lastCame, number);
	quietSinceUs = atUs;
	return true;
}

SoakChannelCount::Count SoakChannelCount::close(int64_t untilUs)
{
	Count count;
	if (dueFrom < 0)
		return count;
	// The last progress at or before untilUs becomes the first kept.
	size_t last = 0;
	while (last < progress.size() && progress[last].first <= untilUs)
		++last;
	if (last == 0)
		return count;
	// The entry that sets dueUntil stays, so progress is not emptied here and back() remains
	// valid. With reports of 600, 660 and 720 at 10, 11 and 12 s, closing at 11.5 s drops the
	// first and takes 660.
	progress.erase(progress.begin(), progress.begin() + static_cast<long>(last - 1));
	long dueUntil = progress.front().second;
	if (dueUntil <= dueFrom)
		return count;
	// Sorting serves both unique, which makes a picture received twice count once, and the binary
	// search for dueUntil.
	std::sort(pending.begin(), pending.end());
	pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
	auto end = std::lower_bound(pending.begin(), pending.end(), dueUntil);
	count.due = dueUntil - dueFrom;
	count.came = std::count_if(pending.begin(), end, [&](long number) { return number >= dueFrom; });
	// Numbers from dueUntil up stay pending for the next close.
	pending.erase(pending.begin(), end);
	dueFrom = dueUntil;
	return count;
}

int64_t SoakChannelCount::nothingCameFor(int64_t nowUs) const
{
	if (dueFrom < 0 || progress.empty() || progress.back().second <= lastCame + 1)
		return 0;
	return std::max<int64_t>(0, nowUs - quietSinceUs);
}

int64_t SoakChannelCount::sourceSilentFor(int64_t nowUs) const
{
	if (dueFrom < 0 || progress.empty())
		return 0;
	return std::max<int64_t>(0, nowUs - progress.back().first);
}

double soakRatio(double a, double b)
{
	if (b > 0)
		return a / b;
	return a > 0 ? INFINITY : 1;
}

std::optional<double> soakCpuSeconds(const std::optional<nditest::ProcessStat> &mark,
                                     const std::optional<nditest::ProcessStat> &now)
{
	// A total below the mark gives nothing rather than a negative time.
	if (!mark || !now || !now->running() || now->cpuSeconds < mark->cpuSeconds)
		return std::nullopt;
	return now->cpuSeconds - mark->cpuSeconds;
}

std::vector<std::string> soakFaults(const std::vector<SoakProcess> &processes,
                                    const std::vector<SoakChannelCount> &channels, int64_t nowUs)
{
	std::vector<std::string> faults;
	for (const SoakProcess &p : processes)
		if (!p.stat)
			faults.push_back(p.name + " has ended (/proc has no such process)");
		else if (!p.stat->running())
			faults.push_back(p.name + " has ended (state " + std::string(1, p.stat->state) + ")");
		else if (!p.cpuRead)
			faults.push_back(p.name + "'s CPU time could not be read");
	// Rounds to the nearest second: 20400000 us reads 20 s, 20500000 us reads 21 s.
	auto seconds = [](int64_t us) { return std::to_string((us + 500000) / 1000000) + " s"; };
	for (size_t k = 0; k < channels.size(); ++k)
	{
		std::string channel = "channel " + std::to_string(k + 1);
		if (int64_t quiet = channels[k].nothingCameFor(nowUs); quiet >= kSoakSilenceUs)
			faults.push_back(channel + ": nothing came for " + seconds(quiet) + " while its source sent");
		if (int64_t quiet = channels[k].sourceSilentFor(nowUs); quiet >= kSoakSilenceUs)
			faults.push_back(channel + ": its source told nothing for " + seconds(quiet));
	}
	return faults;
}

SoakGoals soakGoals(const SoakBlock &first, const SoakBlock &last)
{
	auto cpu = [](const SoakBlock &block) -> std::optional<double>
	{
		// Checked first because cpuPerFrameMs returns 0 for no frames, which would pass for a
		// perfect figure.
		for (const SoakFigures *side : {&block.a, &block.b, &block.c})
			if (!side->cpuKnown || side->framesSent == 0)
				return std::nullopt;
		// B and C are pooled before dividing, so the side with more frames weighs more.
		SoakFigures others = block.b;
		others.add(block.c);
		return soakRatio(block.a.cpuPerFrameMs(), others.cpuPerFrameMs());
	};
	auto missed = [](const SoakBlock &block) -> std::optional<double>
	{
		for (const SoakFigures *side : {&block.a, &block.b, &block.c})
			if (side->sourceFrames == 0 || side->delivered == 0)
				return std::nullopt;
		SoakFigures others = block.b;
		others.add(block.c);
		return soakRatio(block.a.missedPerThousand(), others.missedPerThousand());
	};
	SoakGoals goals{cpu(first), cpu(last), missed(first), missed(last)};
	goals.cpuReached = goals.cpuLast && *goals.cpuLast <= 1.05;
	goals.missedReached = goals.missedLast && *goals.missedLast <= 1.05;
	return goals;
}

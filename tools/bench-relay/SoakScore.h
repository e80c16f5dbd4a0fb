// The soak's figures (bench-relay --soak): what one side of the soak
// measured over a while, and the ratio its sides are compared by. No I/O, so
// that a test can score made-up sides.
#pragma once

#include <algorithm>
#include <vector>

// What one side measured over a while: a minute, or several added.
struct SoakFigures
{
	double relayCpu = 0, sourcesCpu = 0; // seconds
	long framesSent = 0;                 // frames its receivers got, one receiver per output
	long sourceFrames = 0;               // the sources' frames they were to get, by sequence
	long droppedHere = 0;                // of those missed, the ones the receivers dropped themselves
	double seconds = 0;                  // how long it was measured (a restart takes some of a minute)
	std::vector<double> latenciesMs;     // each frame's added latency: receive time less the stamp's

	void add(const SoakFigures &o)
	{
		relayCpu += o.relayCpu, sourcesCpu += o.sourcesCpu, framesSent += o.framesSent;
		sourceFrames += o.sourceFrames, droppedHere += o.droppedHere, seconds += o.seconds;
		latenciesMs.insert(latenciesMs.end(), o.latenciesMs.begin(), o.latenciesMs.end());
	}
	long missed() const { return std::max(0L, sourceFrames - framesSent); }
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

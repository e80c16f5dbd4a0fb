// What the frame benchmarks share: a frames/s counter, and a reporter that
// prints the usual console table and keeps each case's time per iteration so
// that the benchmark can set it against a reference measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench
{

// Counts the case's iterations as frames per second.
inline void countFrames(benchmark::State &state)
{
	state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

class TimingReporter : public benchmark::ConsoleReporter
{
  public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &run : runs)
			if (!run.error_occurred && run.iterations > 0 && run.run_type == Run::RT_Iteration)
				seconds[run.benchmark_name()] = run.real_accumulated_time / (double)run.iterations;
	}

	// Real seconds per iteration by the case's full name ("Memcpy/1920/1080/real_time").
	std::map<std::string, double> seconds;
};

// The main of a benchmark: runs the cases the command line picks through
// `reporter`, then has it print its comparison. 1 for an unknown argument.
template <typename Reporter> int runBenchmarks(int argc, char **argv, Reporter &reporter)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	reporter.printComparison();
	benchmark::Shutdown();
	return 0;
}

} // namespace bench

// The failure, report and thread-id halves of the rule checks (ZelRules.h).
// All are built whatever the mode, so that a test can build one source in
// another mode than the rest.
#include "ZelRules.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
std::atomic<ZelRulesReporter> reporter{nullptr};
}

void zel_rules_fail(const char *file, int line, const char *function, const char *rule)
{
	std::fprintf(stderr, "%s:%d: %s: rule broken: %s\n", file, line, function, rule);
	std::fflush(stderr);
	std::abort();
}

void zel_rules_report(const char *file, int line, const char *function, const char *rule)
{
	if (ZelRulesReporter report = reporter.load())
		report(file, line, function, rule);
	else
		std::fprintf(stderr, "%s:%d: %s: Error: rule broken: %s (told once for this place; the program goes on)\n",
		             file, line, function, rule);
}

void zel_rules_set_reporter(ZelRulesReporter report)
{
	reporter = report;
}

int zel_rules_thread_id()
{
	thread_local const int id = static_cast<int>(gettid());
	return id;
}

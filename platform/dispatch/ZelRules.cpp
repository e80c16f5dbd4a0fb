// The failure and thread-id halves of the rule checks (ZelRules.h).
#include "ZelRules.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#if defined(ZEL_CHECK_RULES) && ZEL_CHECK_RULES

void zel_rules_fail(const char *file, int line, const char *function, const char *rule)
{
	std::fprintf(stderr, "%s:%d: %s: rule broken: %s\n", file, line, function, rule);
	std::fflush(stderr);
	std::abort();
}

int zel_rules_thread_id()
{
	thread_local const int id = static_cast<int>(gettid());
	return id;
}

#endif

// The checks libraries ask for before a program starts (ZelStartChecks.h).
#include "ZelStartChecks.h"

#include <mutex>
#include <vector>

namespace
{
struct Checks
{
	std::mutex mutex;
	std::vector<ZelStartCheck> checks;
};

// Never destroyed: libraries add their checks from static initialisers.
Checks &checks()
{
	static auto *all = new Checks;
	return *all;
}
} // namespace

extern "C" void ZelStartChecks_add(ZelStartCheck check)
{
	if (!check)
		return;
	std::lock_guard<std::mutex> lock(checks().mutex);
	checks().checks.push_back(check);
}

extern "C" bool ZelStartChecks_run(char *why, size_t whyBytes)
{
	std::vector<ZelStartCheck> all;
	{
		std::lock_guard<std::mutex> lock(checks().mutex);
		all = checks().checks;
	}
	for (ZelStartCheck check : all)
		if (!check(why, whyBytes))
			return false;
	if (why && whyBytes > 0)
		why[0] = '\0';
	return true;
}

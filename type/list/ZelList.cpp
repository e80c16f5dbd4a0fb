// What the list modules share beyond the template: the source of the
// shuffle's draws.
#include "ZelListTemplate.h"

#include "ZelInteger.h"

#include <atomic>

namespace zel_list
{

static std::atomic<RandomSource> testSource{nullptr};

int64_t random(int64_t minimum, int64_t maximum)
{
	RandomSource source = testSource.load(std::memory_order_relaxed);
	return source ? source(minimum, maximum) : ZelInteger_random(minimum, maximum);
}

void setRandomSourceForTesting(RandomSource source)
{
	testSource.store(source, std::memory_order_relaxed);
}

} // namespace zel_list

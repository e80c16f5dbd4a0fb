#include "CompositionTestSupport.h"

TEST_F(RunningComposition, Starts)
{
	EXPECT_GT(ZelTrace_entries().size(), 0u);
}

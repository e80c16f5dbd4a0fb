// The main of the test programs that have none of their own.
#include "ZelTestMain.h"

int main(int argc, char **argv)
{
	::testing::InitGoogleTest(&argc, argv);
	return zel_test::runAllTests();
}

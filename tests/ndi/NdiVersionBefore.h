// What the tests of the programs of the version before this one share
// (NdiVersionProcessesTest.cpp here, tests/relay/RelayVersionsTest.cpp): the
// error lines a program printed.
#pragma once

#include "NdiTestSupport.h"

#include <string>
#include <vector>

// A test of the programs of the version before is skipped where they could not
// be made (NDI_V1_MISSING says why): a clone without the history (a shallow
// one, a tarball) runs the rest. Where CI runs, scripts/test fails a skip of
// it.
#define NDI_V1_SKIP_MISSING()                                                                                          \
	GTEST_SKIP() << "The programs of the version before this one were not built: " << NDI_V1_MISSING                   \
	             << ". Clone with the whole history to run this test."

namespace nditest
{

// The transport's error lines in a child's output and log. A sender of the
// version before may still tell of a slot returned as its connection ends
// (its reader read the return after the connection let its slots go): that
// race of its own, mended in this version, is left out for `versionBefore`.
inline std::vector<std::string> transportErrors(Child &child, bool versionBefore)
{
	child.countLines("", 200);
	std::vector<std::string> errors;
	for (const std::string &line : child.lines)
		if ((line.find("Error: NDI") != std::string::npos || line.find("not supported") != std::string::npos) &&
		    !(versionBefore && line.find("which it does not hold") != std::string::npos))
			errors.push_back(line);
	return errors;
}

} // namespace nditest

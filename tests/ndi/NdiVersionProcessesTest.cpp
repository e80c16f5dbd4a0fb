// The real programs of the version before this one (the wire's version 1, on
// machines not yet updated; built from the history beside this tree, see
// CMakeLists.txt) beside those of this one, as separate processes: test
// sources, test receivers and registries of either version, paired every way,
// over shared memory and over TCP. A source starts again under its receiver,
// which greets it anew. Every picture comes, and no program logs an error: a
// sender of the first version takes this version's greeting as it took its
// own.
#include "NdiTestSupport.h"
#include "NdiVersionBefore.h"
#include "ZelTestMain.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace nditest;

#ifndef NDI_V1_MISSING
namespace
{

enum Version
{
	First, // the version before this one
	This,
};

const char *program(Version version, const char *first, const char *now)
{
	return version == First ? first : now;
}

const char *registryProgram(Version v)
{
	return program(v, NDI_V1_REGISTRY, NDI_REGISTRY);
}
const char *sourceProgram(Version v)
{
	return program(v, NDI_V1_SOURCE, NDI_TEST_SOURCE);
}
const char *receiverProgram(Version v)
{
	return program(v, NDI_V1_RECEIVER, NDI_TEST_RECEIVER);
}

const char *versionName(Version v)
{
	return v == First ? "the version before" : "this version";
}

std::vector<std::string> errorLines(Child &child, Version version)
{
	return transportErrors(child, version == First);
}

} // namespace
#endif

TEST(NdiVersionProcesses, ProgramsOfTheVersionBeforeAndOfThisOneWorkTogetherWithoutAnError)
{
#ifdef NDI_V1_MISSING
	NDI_V1_SKIP_MISSING();
#else
	struct Case
	{
		Version source, receiver, registry;
		bool sharedMemory;
	};
	const Case cases[] = {
	    {First, This, This, true},  {First, This, First, false}, {This, First, First, true},
	    {This, First, This, false}, {This, This, First, true},
	};
	for (const Case &c : cases)
	{
		std::string what = std::string("a source of ") + versionName(c.source) + ", a receiver of " +
		                   versionName(c.receiver) + ", a registry of " + versionName(c.registry) +
		                   (c.sharedMemory ? ", shared memory" : ", over TCP");
		SCOPED_TRACE(what);
		std::string registryAddress;
		std::unique_ptr<Child> registry;
		for (int salt = 1; salt < 20 && !registry; ++salt)
		{
			registryAddress = "127.0.0.1:" + std::to_string(freePort(20000, 10000, salt));
			auto child = std::make_unique<Child>(
			    std::vector<std::string>{registryProgram(c.registry), "--address", registryAddress},
			    std::vector<std::string>{}, Child::OutputAndLog);
			if (child->waitForLine({"serving the NDI registry"}, kHangMs))
				registry = std::move(child);
		}
		ASSERT_TRUE(registry) << "no registry started";
		const std::vector<std::string> environment = {
		    "ZEL_NDI_REGISTRY=" + registryAddress, "ZEL_NDI_HOST_ID=ndi-test-host",
		    std::string("ZEL_NDI_SHARED_MEMORY=") + (c.sharedMemory ? "1" : "0"), "ZEL_DEBUG=1"};
		const std::string name = uniqueName("versions");
		auto startSource = [&]
		{
			auto source = std::make_unique<Child>(std::vector<std::string>{sourceProgram(c.source), "--name", name},
			                                      environment, Child::OutputAndLog);
			EXPECT_TRUE(source->waitForLine({"\"event\":\"ready\""}, kHangMs));
			return source;
		};
		std::unique_ptr<Child> source = startSource();
		Child receiver({receiverProgram(c.receiver), "--source", full(name), "--frames", "20", "--expect-pattern",
		                "quad", "--report", "--timeout-ms", std::to_string(4 * kHangMs)},
		               environment, Child::OutputAndLog);
		for (int i = 0; i < 10; ++i)
			ASSERT_TRUE(receiver.waitForLine({"\"event\":\"frame\""}, kHangMs)) << "frame " << i;
		// The source starts again: the receiver greets the new one.
		EXPECT_EQ(source->stop(SIGTERM), 0);
		std::vector<std::string> sourceErrors = errorLines(*source, c.source);
		source = startSource();
		ASSERT_TRUE(receiver.waitForLine({" passed, 0 failed"}, 2 * kHangMs)) << receiver.lines.back();
		EXPECT_EQ(WEXITSTATUS(receiver.wait(kHangMs)), 0);
		EXPECT_EQ(receiver.countLines("come through shared memory"), c.sharedMemory ? 2u : 0u);
		EXPECT_EQ(source->stop(SIGTERM), 0);
		for (const std::string &line : errorLines(*source, c.source))
			sourceErrors.push_back(line);
		EXPECT_EQ(sourceErrors, std::vector<std::string>{});
		EXPECT_EQ(errorLines(receiver, c.receiver), std::vector<std::string>{});
		EXPECT_EQ(errorLines(*registry, c.registry), std::vector<std::string>{});
	}
#endif
}

int main(int argc, char **argv)
{
	useOwnRegistry();
	testing::InitGoogleTest(&argc, argv);
	return zel_test::runAllTests();
}

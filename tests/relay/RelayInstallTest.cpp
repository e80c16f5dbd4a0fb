// The install: `cmake --install` of this build tree (no build: only what it
// copies) into a temporary prefix, and the installed programs run from
// PREFIX/bin as a user runs them: the relay through its link there, finding
// its folder, libraries and licence texts; the tools beside it.
#include "RelayTestSupport.h"

#include <sys/stat.h>

using namespace relaytest;

namespace
{

// A program run to its end: its exit status (-1 when it did not end) and
// what it printed on standard output and error.
struct Finished
{
	int status;
	std::string output;
};
Finished runToEnd(const std::vector<std::string> &argv, const std::vector<std::string> &environment = {})
{
	Child child(argv, environment, Child::OutputAndLog);
	Finished run{-1, ""};
	for (std::string line; child.readLine(line, kHangMs);)
		run.output += line + "\n";
	int status = child.wait(kHangMs);
	run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return run;
}

class RelayInstall : public ::testing::Test
{
  protected:
	static void SetUpTestSuite()
	{
		prefix = new zeltest::TemporaryFolder;
		Finished install = runToEnd({CMAKE_COMMAND, "--install", BUILD_TREE, "--prefix", prefix->path});
		installed = install.status == 0;
		EXPECT_TRUE(installed) << install.output;
	}
	static void TearDownTestSuite() { delete prefix; }
	void SetUp() override { ASSERT_TRUE(installed) << "cmake --install failed"; }

	static std::string bin(const std::string &program) { return prefix->path + "/bin/" + program; }

	static zeltest::TemporaryFolder *prefix;
	static bool installed;
};
zeltest::TemporaryFolder *RelayInstall::prefix = nullptr;
bool RelayInstall::installed = false;

} // namespace

// The relay from PREFIX/bin: its usage, and its licence texts, which it finds
// in its own folder (the link in bin/ leads there).
TEST_F(RelayInstall, TheRelayRunsFromBin)
{
	struct stat info;
	ASSERT_EQ(lstat(bin("ndi-relay-1080").c_str(), &info), 0) << "no ndi-relay-1080 in PREFIX/bin";
	EXPECT_TRUE(S_ISLNK(info.st_mode)) << "PREFIX/bin/ndi-relay-1080 is not a link to the program's folder";

	Finished help = runToEnd({bin("ndi-relay-1080"), "--help"});
	EXPECT_EQ(help.status, 0) << help.output;
	EXPECT_NE(help.output.find("Usage: " + bin("ndi-relay-1080") + " [options]"), std::string::npos) << help.output;

	Finished licences = runToEnd({bin("ndi-relay-1080"), "--zel-licenses"});
	EXPECT_EQ(licences.status, 0) << licences.output;
	EXPECT_NE(licences.output.find("=== libc6 ==="), std::string::npos) << licences.output.substr(0, 2000);
	EXPECT_EQ(licences.output.find("(No license information found.)"), std::string::npos);
}

// A short run without a display, on a registry of its own served by the
// installed ndi-registry: ndi-list-sources lists the relay's eight outputs,
// zelctl reads a label and stops it, all from PREFIX/bin.
TEST_F(RelayInstall, TheRelayAndItsToolsWorkTogetherFromBin)
{
	std::string address = "127.0.0.1:" + std::to_string(nditest::freePort(12000, 8000, 2));
	Child registry({bin("ndi-registry"), "--address", address});
	ASSERT_TRUE(registry.waitForLine({"serving the NDI registry at " + address}, kHangMs)) << registry.account();

	zeltest::TemporaryFolder folder;
	std::string control = "ipc://" + folder.path + "/control";
	std::vector<std::string> environment = {"ZEL_NDI_REGISTRY=" + address, "ZEL_NDI_HOST_ID=" + kRelayHost,
	                                        "DISPLAY="};
	Child relay({bin("ndi-relay-1080"), "--zel-control", control}, environment, Child::OutputAndLog);

	const std::string output = kRelayHost + " (" + kEmptySource + "_1080)";
	Finished listed{-1, ""};
	EXPECT_TRUE(nditest::eventually(
	    [&]
	    {
		    listed = runToEnd({bin("ndi-list-sources"), "--wait-ms", "200"}, environment);
		    size_t outputs = 0;
		    for (size_t at = 0; (at = listed.output.find("\"name\": \"" + output + "\"", at)) != std::string::npos; ++at)
			    ++outputs;
		    return listed.status == 0 && outputs == 8;
	    },
	    kHangMs))
	    << "listed: " << listed.output << "\n"
	    << relay.account();

	Finished label = runToEnd({bin("zelctl"), control, "get", "MakeActionButton:label", "text"});
	EXPECT_EQ(label.status, 0) << label.output;
	EXPECT_EQ(label.output, "\"" + kEmptySource + "\"\n");
	Finished stop = runToEnd({bin("zelctl"), control, "stop"});
	EXPECT_EQ(stop.status, 0) << stop.output;
	int status = relay.wait(kHangMs);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << relay.account();
}

// The launcher loads the program from its own folder: copied out of it, it
// says so and ends with a failure status.
TEST_F(RelayInstall, ALauncherOutOfItsFolderSaysWhyItCannotStart)
{
	zeltest::TemporaryFolder folder;
	std::string copy = folder.path + "/ndi-relay-1080";
	std::string program = prefix->path + "/" + PROGRAM_FOLDER + "/ndi-relay-1080";
	ASSERT_EQ(system(("cp '" + program + "' '" + copy + "'").c_str()), 0) << program;
	Finished run = runToEnd({copy, "--help"});
	EXPECT_EQ(run.status, 1) << run.output;
	EXPECT_NE(run.output.find(copy + ": couldn't load the program: "), std::string::npos) << run.output;
}

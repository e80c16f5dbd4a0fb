// The install: `cmake --install` of this build tree (no build: only what it
// copies) into a temporary prefix, and the installed programs run from
// PREFIX/bin as a user runs them: the relay through its link there, finding
// its folder, libraries and licence texts; the tools beside it. A test tree
// refuses to be installed unless ZEL_INSTALL_TEST_TREE=1 says this is meant
// (test_run_tree_hooks sees it refuse); here it is, the layout being the same
// as the run tree's.
#include "RelayTestSupport.h"

#include <sys/stat.h>

using namespace relaytest;

namespace
{

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

class RelayInstall : public ::testing::Test
{
  protected:
	static void SetUpTestSuite()
	{
		prefix = new zeltest::TemporaryFolder;
		outputs = new zeltest::TemporaryFolder;
		std::string out, err;
		installed = zeltest::runToEnd({CMAKE_COMMAND, "--install", BUILD_TREE, "--prefix", prefix->path},
		                              {{"DESTDIR", std::nullopt}, {"ZEL_INSTALL_TEST_TREE", "1"}}, outputs->path, &out,
		                              &err) == 0;
		EXPECT_TRUE(installed) << out << err;
	}
	static void TearDownTestSuite()
	{
		delete prefix;
		delete outputs;
	}
	void SetUp() override { ASSERT_TRUE(installed) << "cmake --install failed"; }

	static std::string bin(const std::string &program) { return prefix->path + "/bin/" + program; }
	// Runs a program to its end: its exit status; what it printed on its
	// standard output goes to *out, with its standard error after it.
	static int run(const std::vector<std::string> &argv, const Environment &environment, std::string &out)
	{
		std::string err;
		int status = zeltest::runToEnd(argv, environment, outputs->path, &out, &err);
		out += err;
		return status;
	}

	static zeltest::TemporaryFolder *prefix;
	static zeltest::TemporaryFolder *outputs;
	static bool installed;
};
zeltest::TemporaryFolder *RelayInstall::prefix = nullptr;
zeltest::TemporaryFolder *RelayInstall::outputs = nullptr;
bool RelayInstall::installed = false;

} // namespace

// The relay from PREFIX/bin: its usage, and its licence texts, which it finds
// in its own folder (the link in bin/ leads there).
TEST_F(RelayInstall, TheRelayRunsFromBin)
{
	struct stat info;
	ASSERT_EQ(lstat(bin("ndi-relay-1080").c_str(), &info), 0) << "no ndi-relay-1080 in PREFIX/bin";
	EXPECT_TRUE(S_ISLNK(info.st_mode)) << "PREFIX/bin/ndi-relay-1080 is not a link to the program's folder";

	std::string help;
	EXPECT_EQ(run({bin("ndi-relay-1080"), "--help"}, {}, help), 0) << help;
	EXPECT_NE(help.find("Usage: " + bin("ndi-relay-1080") + " [options]"), std::string::npos) << help;

	std::string licences;
	EXPECT_EQ(run({bin("ndi-relay-1080"), "--zel-licenses"}, {{"ZEL_FRAMEWORK_PATH", std::nullopt}}, licences), 0)
	    << licences;
	EXPECT_NE(licences.find("=== libc6 ==="), std::string::npos) << licences.substr(0, 2000);
	EXPECT_EQ(licences.find("(No license information found.)"), std::string::npos);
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
	Child relay({bin("ndi-relay-1080"), "--zel-control", control},
	            {"ZEL_NDI_REGISTRY=" + address, "ZEL_NDI_HOST_ID=" + kRelayHost, "DISPLAY="}, Child::OutputAndLog);

	const std::string output = kRelayHost + " (" + kEmptySource + "_1080)";
	std::string listed;
	EXPECT_TRUE(nditest::eventually(
	    [&]
	    {
		    int status = run({bin("ndi-list-sources"), "--wait-ms", "200"}, {{"ZEL_NDI_REGISTRY", address}}, listed);
		    size_t outputs = 0;
		    for (size_t at = 0; (at = listed.find("\"name\": \"" + output + "\"", at)) != std::string::npos; ++at)
			    ++outputs;
		    return status == 0 && outputs == 8;
	    },
	    kHangMs))
	    << "listed: " << listed << "\n"
	    << relay.account();

	std::string label, stop;
	EXPECT_EQ(run({bin("zelctl"), control, "get", "MakeActionButton:label", "text"}, {}, label), 0) << label;
	EXPECT_EQ(label, "\"" + kEmptySource + "\"\n");
	EXPECT_EQ(run({bin("zelctl"), control, "stop"}, {}, stop), 0) << stop;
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
	std::string said;
	EXPECT_EQ(run({copy, "--help"}, {}, said), 1) << said;
	EXPECT_NE(said.find(copy + ": couldn't load the program: "), std::string::npos) << said;
}

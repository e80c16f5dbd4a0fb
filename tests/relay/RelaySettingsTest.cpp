// The transport's settings as every program takes them: a registry or bind
// address that can't be used ends each program with a message before it
// makes anything, never a start on the default registry (another network
// than the one asked for); a registry host name is resolved and works, and
// one not resolved yet is waited for (with a name service of the test's own:
// RelayNameServiceTest.cpp).
#include "RelayTestSupport.h"
#include "ZelNdiNet.h"
#include "ZelNdiRegistryName.h"
#include "ZelTestSupport.h"

#include <dirent.h>
#include <netdb.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

using namespace relaytest;

// The registry's address as a setting's value gives it: what its first
// answer says, with a stand-in resolver.
zelndi::RegistryAddress firstAnswer(const std::string &text, const zelndi::AddressResolver &resolve)
{
	zelndi::RegistryName name(text, resolve);
	zelndi::RegistryAddress address = name.read();
	while (address.state == zelndi::RegistryAddress::State::Looking)
		address = name.waitForChange(address);
	return address;
}

std::string described(const zelndi::RegistryAddress &address)
{
	using State = zelndi::RegistryAddress::State;
	switch (address.state)
	{
	case State::Known:
		return "known " + address.host + ":" + std::to_string(address.port);
	case State::Refused:
		return "refused: " + address.why;
	case State::Waiting:
		return "waiting: " + address.why;
	case State::Looking:
		break;
	}
	return "looking";
}

// A registry address names one place or is refused: a host name of several
// addresses is not narrowed to one of them (programs that picked differently
// would each serve a registry of their own), nor one of none to the default.
// A name service that fails for the time being refuses nothing: the name is
// waited for.
TEST(RelaySettings, ARegistryAddressIsTakenOnlyWhenItNamesOnePlace)
{
	// The stand-in resolver's answers.
	const std::map<std::string, std::vector<std::string>> names = {
	    {"studio-registry", {"10.0.0.5"}},
	    {"round-robin", {"10.0.0.5", "10.0.0.6"}},
	};
	// (By value: a name waited for is looked up again after the test.)
	auto resolve = [names](const std::string &name, std::vector<std::string> &addresses)
	{
		if (name == "at-boot")
			return EAI_AGAIN;
		auto found = names.find(name);
		if (found == names.end())
			return EAI_NONAME;
		addresses = found->second;
		return 0;
	};
	const std::string notHostAndPort = "refused: is not a host and port (such as 127.0.0.1:31960)";
	const std::string noPort = "refused: has no port from 1 to 65535";
	struct Case
	{
		std::string text;
		std::string taken; // "known HOST:PORT", "refused: why" or "waiting: why"
	} cases[] = {
	    {"127.0.0.1:31960", "known 127.0.0.1:31960"},
	    {"studio-registry:4000", "known 10.0.0.5:4000"},
	    {"round-robin:4000", "refused: names a host, \"round-robin\", that resolves to several IPv4 addresses "
	                         "(10.0.0.5, 10.0.0.6); give one of them"},
	    {"nowhere:4000", std::string("refused: names a host, \"nowhere\", that resolves to no IPv4 address (") +
	                         gai_strerror(EAI_NONAME) + ")"},
	    {"at-boot:4000", std::string("waiting: the name service failed for now (") + gai_strerror(EAI_AGAIN) + ")"},
	    {"garbage", notHostAndPort},
	    {"127.0.0.1", notHostAndPort},
	    {":31960", notHostAndPort},
	    {"127.0.0.1:", notHostAndPort},
	    {"127.0.0.1:99999", noPort},
	    {"127.0.0.1:0", noPort},
	    {"127.0.0.1:31960x", noPort},
	    {"127.0.0.1:031960", noPort},
	};
	for (const Case &c : cases)
		EXPECT_EQ(described(firstAnswer(c.text, resolve)), c.taken) << c.text;
	// And with this machine's resolver.
	EXPECT_EQ(described(firstAnswer("localhost:31960", zelndi::resolveIPv4)), "known 127.0.0.1:31960");
}

// A name service that fails for the time being, or does not answer within
// the time a lookup has, leaves the name waited for: a lookup every retry,
// never two at once, until one resolves it; an answer that refuses the name
// then is waited past too (the program went on without it). A wait that may
// be stopped ends as soon as it is.
TEST(RelaySettings, ARegistryNameNotResolvedYetIsWaitedFor)
{
	using State = zelndi::RegistryAddress::State;
	// The stand-in name service: each lookup takes the next answer, once the
	// test lets it through.
	struct NameService
	{
		std::mutex mutex;
		std::condition_variable changed;
		std::vector<int> answers; // an EAI_ code, or 0 for 10.0.0.5
		size_t let = 0, asked = 0, atOnce = 0, most = 0;
	};
	auto service = std::make_shared<NameService>();
	auto resolve = [service](const std::string &, std::vector<std::string> &addresses)
	{
		std::unique_lock lock(service->mutex);
		size_t mine = service->asked++;
		service->most = std::max(service->most, ++service->atOnce);
		service->changed.notify_all();
		service->changed.wait(lock, [&] { return service->let > mine; });
		--service->atOnce;
		int error = service->answers[mine];
		if (!error)
			addresses = {"10.0.0.5"};
		return error;
	};
	auto letThrough = [&](int answer)
	{
		std::lock_guard lock(service->mutex);
		service->answers.push_back(answer);
		++service->let;
		service->changed.notify_all();
	};
	zelndi::RegistryName name("studio-registry:4000", resolve, std::chrono::milliseconds(10));

	// A stop asked ends the wait for the first answer at once.
	zelndi::RegistryAddress address = name.read();
	ASSERT_EQ(address.state, State::Looking);
	EXPECT_EQ(name.waitForChange(address, [] { return true; }).state, State::Looking);
	// No answer in time: waited for.
	address = name.waitForChange(address);
	EXPECT_EQ(described(address), "waiting: the name service has not answered within 3 s");
	struct Step
	{
		int answer;
		std::string then;
	} steps[] = {
	    {EAI_NONAME, std::string("waiting: it resolves to no IPv4 address (") + gai_strerror(EAI_NONAME) + ")"},
	    {EAI_AGAIN, std::string("waiting: the name service failed for now (") + gai_strerror(EAI_AGAIN) + ")"},
	    {0, "known 10.0.0.5:4000"},
	};
	for (const Step &step : steps)
	{
		letThrough(step.answer);
		address = name.waitForChange(address);
		EXPECT_EQ(described(address), step.then);
	}
	std::lock_guard lock(service->mutex);
	EXPECT_EQ(service->asked, 3u) << "no lookup once the name is known";
	EXPECT_EQ(service->most, 1u) << "two lookups at once";
}

// How many threads of this process look a registry name up.
size_t lookupThreads()
{
	size_t count = 0;
	if (DIR *tasks = opendir("/proc/self/task"))
	{
		while (dirent *entry = readdir(tasks))
		{
			std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
			std::string name;
			if (entry->d_name[0] != '.' && std::getline(comm, name) && name == "zel.ndi.lookup")
				++count;
		}
		closedir(tasks);
	}
	return count;
}

// A name's lookup thread goes with the name's last holder: waiting between
// lookups it ends at once, in a lookup it ends when the lookup answers, with
// no lookup more. Names made and let go one after another leave none.
TEST(RelaySettings, ANameLetGoIsLookedUpNoMore)
{
	// Those of the names of the tests before, let go, are gone too.
	ASSERT_TRUE(nditest::eventually([] { return lookupThreads() == 0; }, kHangMs)) << lookupThreads() << " left";
	struct NameService
	{
		std::mutex mutex;
		std::condition_variable changed;
		bool hold = false;
		size_t asked = 0;
	};
	struct Case
	{
		const char *what;
		bool inLookup; // let go while a lookup is under way
	} cases[] = {
	    {"between lookups", false},
	    {"in a lookup", true},
	};
	for (const Case &c : cases)
		for (int name = 0; name < 3; ++name)
		{
			SCOPED_TRACE(std::string(c.what) + ", name " + std::to_string(name));
			auto service = std::make_shared<NameService>();
			service->hold = c.inLookup;
			auto resolve = [service](const std::string &, std::vector<std::string> &)
			{
				std::unique_lock lock(service->mutex);
				++service->asked;
				service->changed.notify_all();
				service->changed.wait(lock, [&] { return !service->hold; });
				return EAI_AGAIN;
			};
			// (A retry that never comes in the test: once the name reads as
			// failed for now, its thread waits for the next lookup.)
			auto held = std::make_unique<zelndi::RegistryName>("at-boot-" + std::to_string(name) + ":4000", resolve,
			                                                   std::chrono::hours(1));
			std::unique_lock lock(service->mutex);
			ASSERT_TRUE(service->changed.wait_for(lock, std::chrono::milliseconds(kHangMs),
			                                      [&] { return service->asked == 1; }));
			lock.unlock();
			if (!c.inLookup)
			{
				ASSERT_TRUE(nditest::eventually(
				    [&] { return described(held->read()).find("waiting: the name service failed") == 0; }, kHangMs));
			}
			EXPECT_EQ(lookupThreads(), 1u);
			held.reset();
			lock.lock();
			size_t asked = service->asked;
			service->hold = false;
			service->changed.notify_all();
			lock.unlock();
			EXPECT_TRUE(nditest::eventually([] { return lookupThreads() == 0; }, kHangMs)) << "the thread goes on";
			lock.lock();
			EXPECT_EQ(service->asked, asked) << "looked up after its last holder let go";
		}
}

// The library itself makes no handle on a refused setting, should a program
// not check first: none joins the default registry in its place.
TEST(RelaySettings, ARefusedSettingMakesNoHandle)
{
	nditest::Setting registry("ZEL_NDI_REGISTRY", "127.0.0.1");
	const std::string told = "ZEL_NDI_REGISTRY \"127.0.0.1\" is not a host and port (such as 127.0.0.1:31960)";
	char why[512];
	EXPECT_FALSE(ZelNdi_check_settings(why, sizeof why));
	EXPECT_EQ(why, told);

	zel_test::LogCapture log;
	NDIlib_FindCreate find = {true, nullptr, nullptr};
	NDIlib_Finder finder = NDIlib_find_create_v2(&find);
	NDIlib_SendCreate send = {"refused", nullptr, false, false};
	NDIlib_Sender sender = NDIlib_send_create(&send);
	NDIlib_RecvCreate receive = {
	    {"ANY (refused)", "127.0.0.1:5961"}, NDIlib_ColorFormat_BGRX_BGRA, NDIlib_Bandwidth_highest, false, nullptr};
	NDIlib_Receiver receiver = NDIlib_recv_create_v3(&receive);
	EXPECT_EQ(finder, nullptr);
	EXPECT_EQ(sender, nullptr);
	EXPECT_EQ(receiver, nullptr);
	for (const char *kind : {"finder", "sender", "receiver"})
		EXPECT_EQ(log.count("Error: " + told + "; no NDI " + kind + " is made."), 1u)
		    << testing::PrintToString(log.lines());
	NDIlib_find_destroy(finder);
	NDIlib_send_destroy(sender);
	NDIlib_recv_destroy(receiver);
}

// Every program, as a process of its own, refuses a setting it can't use:
// it says which and why, and ends with a failure status before it makes
// anything (the relay: no control endpoint, no finder, sender or window).
TEST(RelaySettings, EveryProgramRefusesASettingItCannotUse)
{
	Network network;
	ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
	struct Case
	{
		const char *variable;
		std::string value;
		std::string told;
		bool byTheRegistry; // ndi-registry reads this setting too
	} cases[] = {
	    {"ZEL_NDI_REGISTRY", "garbage", "ZEL_NDI_REGISTRY \"garbage\" is not a host and port", true},
	    {"ZEL_NDI_REGISTRY", "127.0.0.1", "ZEL_NDI_REGISTRY \"127.0.0.1\" is not a host and port", true},
	    {"ZEL_NDI_REGISTRY", "127.0.0.1:99999", "ZEL_NDI_REGISTRY \"127.0.0.1:99999\" has no port from 1 to 65535",
	     true},
	    {"ZEL_NDI_REGISTRY", ":31960", "ZEL_NDI_REGISTRY \":31960\" is not a host and port", true},
	    {"ZEL_NDI_BIND_ADDRESS", "192.168.10.300", "ZEL_NDI_BIND_ADDRESS \"192.168.10.300\" is not an IPv4 address",
	     false},
	};
	for (const Case &c : cases)
	{
		std::string setting = std::string(c.variable) + "=" + c.value;
		std::vector<std::string> environment = {setting, "ZEL_NDI_HOST_ID=" + kSourcesHost};
		if (c.variable != std::string("ZEL_NDI_REGISTRY"))
			environment.push_back("ZEL_NDI_REGISTRY=" + network.address);
		struct Program
		{
			std::string name;
			std::unique_ptr<Child> child;
			int failure; // the status it ends with
		};
		std::vector<Program> programs;
		auto start = [&](const std::vector<std::string> &argv, int failure)
		{
			programs.push_back({argv[0].substr(argv[0].rfind('/') + 1),
			                    std::make_unique<Child>(argv, environment, Child::OutputAndLog), failure});
		};
		start({RELAY_NDI_TEST_SOURCE, "--name", "refused"}, 2);
		start({RELAY_NDI_TEST_RECEIVER, "--source", "*"}, 2);
		start({NDI_LIST_SOURCES, "--wait-ms", "0"}, 2);
		if (c.byTheRegistry)
			start({RELAY_NDI_REGISTRY}, 2);
		Relay::Options options;
		options.environment = {setting};
		Relay relay(network, options);

		for (Program &p : programs)
		{
			int status = p.child->wait(kHangMs);
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == p.failure)
			    << setting << ": " << p.name << ": " << p.child->account();
			EXPECT_EQ(p.child->countLines(p.name + ": " + c.told), 1u)
			    << setting << ": " << p.name << ": " << p.child->account();
		}
		int status = relay.child.wait(kHangMs);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
		    << setting << ": the relay: " << relay.child.account();
		EXPECT_EQ(relay.child.countLines("Error: " + c.told), 1u) << setting << ": " << relay.child.account();
		EXPECT_EQ(relay.child.countLines("The composition is not started."), 1u) << relay.child.account();
		EXPECT_EQ(relay.child.countLines("Creating "), 0u) << setting << ": " << relay.child.account();
		struct stat info;
		EXPECT_NE(stat((relay.folder.path + "/control").c_str(), &info), 0)
		    << setting << ": the relay made its control endpoint";
	}
}

// A registry given by a host name is the registry at that name's address:
// sources, relays and tools given "localhost:PORT" meet there, where a
// program given the address itself finds them, and ndi-registry serves a
// name's address.
TEST(RelaySettings, ARegistryHostNameIsResolved)
{
	Network network;
	ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
	// The registry is served at 127.0.0.1:PORT; this process's finder is
	// given that address, every child its name.
	std::string port = network.address.substr(network.address.rfind(':') + 1);
	network.address = "localhost:" + port;

	TestSource source(network, "named");
	ASSERT_TRUE(source.ready()) << source.child.account();
	Relay relay(network);
	ASSERT_TRUE(relay.waitUntilServing(kHangMs)) << relay.child.account();
	const std::string output = kRelayHost + " (" + source.summary() + "_1080)";
	Finder finder;
	EXPECT_TRUE(finder.waitFor(
	    [&](const std::vector<std::string> &names)
	    { return std::count(names.begin(), names.end(), output) == 8 && finder.count(source.fullName()) == 1; },
	    kHangMs))
	    << "seen at 127.0.0.1:" << port << ": " << testing::PrintToString(finder.names()) << "\n"
	    << relay.child.account();

	Child lister({NDI_LIST_SOURCES}, network.environment(kObserverHost));
	std::string listed;
	for (std::string line; lister.readLine(line, kHangMs);)
		listed += line + "\n";
	int status = lister.wait(kHangMs);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lister.account();
	EXPECT_NE(listed.find("\"name\": \"" + source.fullName() + "\""), std::string::npos) << listed;
	EXPECT_NE(listed.find("\"name\": \"" + output + "\""), std::string::npos) << listed;

	uint16_t other = nditest::freePort(12000, 8000, 1);
	Child registry({RELAY_NDI_REGISTRY}, {"ZEL_NDI_REGISTRY=localhost:" + std::to_string(other)});
	EXPECT_TRUE(registry.waitForLine({"serving the NDI registry at 127.0.0.1:" + std::to_string(other)}, kHangMs))
	    << registry.account();
}

// ndi-registry: serves the NDI discovery registry in the foreground, with the
// same code a process uses when it takes the registry over. The address is
// --address or ZEL_NDI_REGISTRY (default 127.0.0.1:31960), read as every
// program reads the setting: an IPv4 address or a host name of one, and a
// port; one that can't be used ends it with status 2, saying why. A host name
// whose lookup does not answer in time, or fails for the time being, is
// waited for (said once): it serves once the name resolves. SIGINT and
// SIGTERM stop it cleanly (its connections closed, exit status 0), also
// while it waits for the name.
#include "ZelNdiRegistry.h"
#include "ZelNdiRegistryName.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

static void usage()
{
	fprintf(stderr, "usage: ndi-registry [--address HOST:PORT]\n");
}

int main(int argc, char **argv)
{
	const char *setting = getenv("ZEL_NDI_REGISTRY");
	std::string address = setting && *setting ? setting : "127.0.0.1:31960";
	std::string givenBy = "ZEL_NDI_REGISTRY";
	for (int i = 1; i < argc; ++i)
	{
		std::string a = argv[i];
		if (a == "--address" && i + 1 < argc)
		{
			address = argv[++i];
			givenBy = "--address";
			continue;
		}
		bool help = a == "--help" || a == "-h";
		if (a == "--address")
			fprintf(stderr, "ndi-registry: --address needs a host and port.\n");
		else if (!help)
			fprintf(stderr, "ndi-registry: unknown argument \"%s\".\n", a.c_str());
		usage();
		return help ? 0 : 2;
	}
	// The stop signals are read from a descriptor the registry's loop (and
	// the wait for a host name) watches, so they never interrupt it halfway.
	sigset_t stopSignals;
	sigemptyset(&stopSignals);
	sigaddset(&stopSignals, SIGINT);
	sigaddset(&stopSignals, SIGTERM);
	int stopFd = -1;
	if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0 ||
	    (stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK)) < 0)
	{
		fprintf(stderr, "ndi-registry: can't watch for SIGINT and SIGTERM: %s\n", strerror(errno));
		return 1;
	}
	auto stopAsked = [stopFd] { return zelndi::waitReadable(stopFd, 0); };
	auto name = zelndi::RegistryName::forText(address);
	zelndi::RegistryAddress found = name->read();
	for (bool told = false; !found.isFinal() && !stopAsked(); found = name->waitForChange(found, stopAsked))
		if (found.state == zelndi::RegistryAddress::State::Waiting && !told)
		{
			fprintf(stderr, "ndi-registry: the name \"%s\" of %s \"%s\" is not resolved yet: %s; waiting for it.\n",
			        found.name.c_str(), givenBy.c_str(), address.c_str(), found.why.c_str());
			told = true;
		}
	if (found.state == zelndi::RegistryAddress::State::Refused)
	{
		fprintf(stderr, "ndi-registry: %s \"%s\" %s.\n", givenBy.c_str(), address.c_str(), found.why.c_str());
		if (givenBy == "--address")
			usage();
		return 2;
	}
	signalfd_siginfo signal;
	if (found.state != zelndi::RegistryAddress::State::Known)
	{
		bool read = ::read(stopFd, &signal, sizeof signal) == static_cast<ssize_t>(sizeof signal);
		printf("stopped before serving the NDI registry: its name \"%s\" was not resolved (%s)\n", found.name.c_str(),
		       read ? strsignal(static_cast<int>(signal.ssi_signo)) : "a stop signal");
		return 0;
	}
	std::string host = found.host;
	uint16_t port = found.port;
	auto listening = [&]
	{
		printf("serving the NDI registry at %s:%u\n", host.c_str(), port);
		fflush(stdout);
	};
	if (!zelndi::runRegistry(host, port, listening, stopFd))
	{
		fprintf(stderr, "ndi-registry: can't serve at %s:%u: %s\n", host.c_str(), port, strerror(errno));
		return 1;
	}
	if (read(stopFd, &signal, sizeof signal) != static_cast<ssize_t>(sizeof signal))
		return 1; // the registry stopped by itself, and said why
	printf("stopped the NDI registry at %s:%u (%s)\n", host.c_str(), port,
	       strsignal(static_cast<int>(signal.ssi_signo)));
	return 0;
}

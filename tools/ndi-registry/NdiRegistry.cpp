// ndi-registry: serves the NDI discovery registry in the foreground, with the
// same code a process uses when it takes the registry over. The address is
// --address or ZEL_NDI_REGISTRY (default 127.0.0.1:31960), read as every
// program reads the setting: an IPv4 address or a host name of one, and a
// port; one that can't be used ends it with status 2, saying why. SIGINT and
// SIGTERM stop it cleanly (its connections closed, exit status 0).
#include "ZelNdiRegistry.h"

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
	std::string host, why;
	uint16_t port;
	if (!zelndi::parseRegistryAddress(address, host, port, why))
	{
		fprintf(stderr, "ndi-registry: %s \"%s\" %s.\n", givenBy.c_str(), address.c_str(), why.c_str());
		if (givenBy == "--address")
			usage();
		return 2;
	}
	// The stop signals are read from a descriptor the registry's loop watches,
	// so they never interrupt it halfway.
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
	signalfd_siginfo signal;
	if (read(stopFd, &signal, sizeof signal) != static_cast<ssize_t>(sizeof signal))
		return 1; // the registry stopped by itself, and said why
	printf("stopped the NDI registry at %s:%u (%s)\n", host.c_str(), port,
	       strsignal(static_cast<int>(signal.ssi_signo)));
	return 0;
}

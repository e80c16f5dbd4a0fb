// ndi-registry: serves the NDI discovery registry in the foreground, with the
// same code a process uses when it takes the registry over. The address is
// --address or ZEL_NDI_REGISTRY (default 127.0.0.1:31960). SIGINT and SIGTERM
// stop it cleanly (its connections closed, exit status 0).
#include "ZelNdiRegistry.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	zelndi::Settings settings = zelndi::readSettings();
	std::string host = settings.registryHost;
	uint16_t port = settings.registryPort;
	for (int i = 1; i < argc; ++i)
	{
		std::string a = argv[i];
		if (a == "--address" && i + 1 < argc && zelndi::parseHostPort(argv[i + 1], host, port))
			++i;
		else
		{
			bool help = a == "--help" || a == "-h";
			if (a == "--address" && i + 1 < argc)
				fprintf(stderr, "ndi-registry: \"%s\" is not an IPv4 address and port (such as 127.0.0.1:31960).\n",
				        argv[i + 1]);
			else if (a == "--address")
				fprintf(stderr, "ndi-registry: --address needs an IPv4 address and port.\n");
			else if (!help)
				fprintf(stderr, "ndi-registry: unknown argument \"%s\".\n", a.c_str());
			fprintf(stderr, "usage: ndi-registry [--address IPV4:PORT]\n");
			return help ? 0 : 2;
		}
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

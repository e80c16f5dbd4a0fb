// ndi-registry: serves the NDI discovery registry in the foreground, with the
// same code a process uses when it takes the registry over. The address is
// --address or ZEL_NDI_REGISTRY (default 127.0.0.1:31960).
#include "ZelNdiRegistry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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
			fprintf(stderr, "usage: ndi-registry [--address IPV4:PORT]\n");
			return a == "--help" || a == "-h" ? 0 : 2;
		}
	}
	auto listening = [&]
	{
		printf("serving the NDI registry at %s:%u\n", host.c_str(), port);
		fflush(stdout);
	};
	if (!zelndi::runRegistry(host, port, listening))
	{
		fprintf(stderr, "ndi-registry: can't serve at %s:%u: %s\n", host.c_str(), port, strerror(errno));
		return 1;
	}
	return 0;
}

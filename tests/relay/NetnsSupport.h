// What the tests that make hosts of network namespaces share: the `ip`
// program, and the kernel's network settings of the calling thread's
// namespace.
#pragma once

#include <unistd.h>

#include <fstream>
#include <string>

namespace netnstest
{

// The `ip` program (iproute2), or "" without one.
inline std::string ipProgram()
{
	for (const char *path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
		if (access(path, X_OK) == 0)
			return path;
	return "";
}

// Sets net.<setting> (as "ipv4/ip_forward") in the network namespace of the
// calling thread; true when it was written.
inline bool setNetSetting(const std::string &setting, const std::string &value)
{
	std::ofstream file("/proc/sys/net/" + setting);
	return static_cast<bool>(file << value << std::flush);
}

} // namespace netnstest

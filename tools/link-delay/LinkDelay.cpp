// link-delay: a slow link made of a TUN device. It opens the named TUN device
// (which the caller has made, brought up and routed to; a name not in use
// gets a new device, gone when the program ends) in the network namespace it
// runs in, reads every packet the kernel hands it, holds each
// for --delay-ms and writes it back into the same device at its due time, in
// the order read. The kernel then routes the packet on as if it had come in
// on the device, so a host whose packets for its neighbours are routed into
// the device sends them the delay later: packets are held, not connections,
// and TCP runs end to end unchanged.
//
// The device takes the stack's large segments whole (offloads on, each packet
// behind a virtio-net header that goes back unchanged with it), as a veth
// link does: a 64 kB TCP segment is one packet held, and one packet for a
// loss rule counting packets on the host's link, not 45.
//
// At most --limit packets are held; beyond that a packet is dropped and
// counted, as a full queue on a real link drops. Lines on standard output:
//   ready: tun0 holds packets for 20 ms          (once the device is open and,
//                                                 if it is up, running)
//   stopped: 1234 packets passed, 0 dropped      (after SIGTERM or SIGINT)
// Bad arguments end it with status 2, a device it can't open with status 1.
#include "NdiTestTool.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

namespace
{

void usage()
{
	fprintf(stderr, "usage: link-delay --device NAME --delay-ms MS [--limit PACKETS]\n"
	                "  holds every packet of the TUN device NAME for MS milliseconds (0..60000), then\n"
	                "  writes it back; at most PACKETS (default 10000) are held, the rest dropped\n");
}

// Nanoseconds on the monotonic clock.
long long now()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000000000LL + t.tv_nsec;
}

struct Packet
{
	long long due;
	std::vector<unsigned char> bytes;
};

// The TUN device called name, opened without packet information and with
// offloads (every read is a virtio-net header and one IP packet, which may be
// a large segment); -1 with errno set where it can't be.
int openTun(const std::string &name)
{
	int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return -1;
	ifreq request{};
	request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
	strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
	if (ioctl(fd, TUNSETIFF, &request) < 0 ||
	    ioctl(fd, TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN) < 0)
	{
		int error = errno;
		close(fd);
		errno = error;
		return -1;
	}
	return fd;
}

// Waits (up to 5 s) until the kernel runs the device, where it is up: the
// kernel turns a TUN device on a short while after it is opened, and drops
// what is sent to it until then.
void waitUntilRunning(const std::string &name)
{
	int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	ifreq request{};
	strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
	for (int k = 0; probe >= 0 && k < 500; ++k)
	{
		if (ioctl(probe, SIOCGIFFLAGS, &request) < 0 || !(request.ifr_flags & IFF_UP) ||
		    (request.ifr_flags & IFF_RUNNING))
			break;
		usleep(10000);
	}
	if (probe >= 0)
		close(probe);
}

} // namespace

int main(int argc, char **argv)
{
	std::string device;
	long delayMs = -1, limit = 10000;
	int status = nditool::readOptions("link-delay", argc, argv, usage,
	                                  [&](const std::string &option, const nditool::OptionValue &value)
	                                  {
		                                  if (option == "--device")
		                                  {
			                                  device = value();
			                                  return !device.empty() && device.size() < IFNAMSIZ;
		                                  }
		                                  if (option == "--delay-ms")
			                                  return nditool::parseInt(value(), 0, 60000, delayMs);
		                                  if (option == "--limit")
			                                  return nditool::parseInt(value(), 1, 1000000, limit);
		                                  return false;
	                                  });
	if (status >= 0)
		return status;
	if (device.empty() || delayMs < 0)
	{
		fprintf(stderr, "link-delay: --device and --delay-ms are needed\n");
		usage();
		return 2;
	}
	int fd = openTun(device);
	if (fd < 0)
	{
		fprintf(stderr, "link-delay: can't open the TUN device %s: %s\n", device.c_str(), strerror(errno));
		return 1;
	}
	// The signals stay blocked but while waiting, so that a stop is seen by
	// the wait and never lost between the check and the wait.
	sigset_t stopSignals, whileWaiting;
	sigemptyset(&stopSignals);
	sigaddset(&stopSignals, SIGTERM);
	sigaddset(&stopSignals, SIGINT);
	sigprocmask(SIG_BLOCK, &stopSignals, &whileWaiting);
	nditool::watchStopSignals();
	waitUntilRunning(device);
	printf("ready: %s holds packets for %ld ms\n", device.c_str(), delayMs);
	fflush(stdout);

	const long long delayNs = delayMs * 1000000LL;
	std::deque<Packet> held;
	// The largest segment and its header, with room to spare.
	std::vector<unsigned char> buffer(256 * 1024);
	long long passed = 0, dropped = 0, failed = 0;
	while (!nditool::stopRequested)
	{
		// Out go the packets that are due.
		long long t = now();
		while (!held.empty() && held.front().due <= t)
		{
			const std::vector<unsigned char> &bytes = held.front().bytes;
			if (write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()))
				++passed;
			else
				++failed;
			held.pop_front();
		}
		// In come those the kernel has, each due the delay from now (a bounded
		// batch, so that a flood can't hold back the due ones).
		for (int batch = 0; batch < 256; ++batch)
		{
			ssize_t n = read(fd, buffer.data(), buffer.size());
			if (n <= 0)
				break;
			if (held.size() >= static_cast<size_t>(limit))
			{
				++dropped;
				continue;
			}
			held.push_back({now() + delayNs, std::vector<unsigned char>(buffer.begin(), buffer.begin() + n)});
		}
		pollfd readable{fd, POLLIN, 0};
		timespec wait{}, *until = nullptr;
		if (!held.empty())
		{
			long long left = std::max(0LL, held.front().due - now());
			wait = {static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
			until = &wait;
		}
		if (ppoll(&readable, 1, until, &whileWaiting) < 0 && errno != EINTR)
		{
			fprintf(stderr, "link-delay: waiting on %s failed: %s\n", device.c_str(), strerror(errno));
			close(fd);
			return 1;
		}
		if (readable.revents & (POLLERR | POLLHUP | POLLNVAL))
		{
			fprintf(stderr, "link-delay: the device %s is gone\n", device.c_str());
			close(fd);
			return 1;
		}
	}
	close(fd);
	printf("stopped: %lld packets passed, %lld dropped (queue full), %lld not written back\n", passed, dropped, failed);
	fflush(stdout);
	return 0;
}

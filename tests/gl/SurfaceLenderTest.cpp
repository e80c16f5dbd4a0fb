// The lender of surfaces to other processes under strain: out of descriptors
// it rests instead of spinning, and serving its callers never holds up the
// offers and withdrawals that the surface pool makes with frames waiting.
//
// The readers here are sockets of this process: the lender serves any caller
// of this user, whichever process it is in.
#include "ZelIoSurface.h"

#include "TestLimits.h"
#include "ZelLog.h"
#include "ZelUnixSocket.h"
#include "../runtime/ChildProcess.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace
{
// A new socket for a reader.
int readerSocket()
{
	return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
}

// Connects a reader's socket where surface `id` of this user is offered;
// false when nobody listens there.
bool connectToLender(int reader, IOSurfaceID id)
{
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	int length = snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "zel-iosurface-%u-%u", (unsigned)geteuid(),
	                      (unsigned)id);
	return connect(reader, reinterpret_cast<sockaddr *>(&address),
	               (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + length)) == 0;
}

// What a reader waiting at the lender was lent: the ID that came with the
// memory, 0 when the connection was closed without any.
IOSurfaceID lentTo(int reader)
{
	pollfd p = {reader, POLLIN, 0};
	if (poll(&p, 1, (int)zel_test::kHangMs) != 1)
		return 0;
	IOSurfaceID id = 0;
	int fd = -1;
	ZelUnixSocket_receiveDescriptor(reader, &id, sizeof id, MSG_DONTWAIT, fd);
	if (fd < 0)
		return 0;
	close(fd);
	return id;
}

// Takes every descriptor this process may still open, down to a limit just
// above those it has; gives them all back when it ends.
class DescriptorTableFilled
{
  public:
	DescriptorTableFilled()
	{
		getrlimit(RLIMIT_NOFILE, &saved);
		int highest = 0;
		if (DIR *fds = opendir("/proc/self/fd"))
		{
			while (dirent *entry = readdir(fds))
				highest = std::max(highest, atoi(entry->d_name));
			closedir(fds);
		}
		rlimit low = saved;
		low.rlim_cur = (rlim_t)highest + 32;
		setrlimit(RLIMIT_NOFILE, &low);
		for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
			taken.push_back(fd);
		full = errno == EMFILE;
	}
	~DescriptorTableFilled()
	{
		for (int fd : taken)
			close(fd);
		setrlimit(RLIMIT_NOFILE, &saved);
	}
	DescriptorTableFilled(const DescriptorTableFilled &) = delete;
	DescriptorTableFilled &operator=(const DescriptorTableFilled &) = delete;
	bool full = false;

  private:
	rlimit saved = {};
	std::vector<int> taken;
};

// Holds the lender's thread in the log: the line saying that a surface could
// not be lent (to a caller that hung up first) waits until released.
class LenderHeldInTheLog
{
  public:
	LenderHeldInTheLog() { ZelLog_setHook(&LenderHeldInTheLog::hook, this); }
	~LenderHeldInTheLog()
	{
		release();
		ZelLog_setHook(nullptr, nullptr);
	}
	LenderHeldInTheLog(const LenderHeldInTheLog &) = delete;
	LenderHeldInTheLog &operator=(const LenderHeldInTheLog &) = delete;

	bool waitUntilHeld()
	{
		std::unique_lock lock(mutex);
		return changed.wait_for(lock, std::chrono::milliseconds(zel_test::kHangMs), [&] { return held; });
	}
	void release()
	{
		std::lock_guard lock(mutex);
		released = true;
		changed.notify_all();
	}

  private:
	static void hook(const char *line, void *context)
	{
		auto *self = static_cast<LenderHeldInTheLog *>(context);
		if (!strstr(line, "Couldn't lend surface"))
			return;
		std::unique_lock lock(self->mutex);
		self->held = true;
		self->changed.notify_all();
		self->changed.wait(lock, [&] { return self->released; });
	}

	std::mutex mutex;
	std::condition_variable changed;
	bool held = false, released = false;
};
} // namespace

// A caller waits while no descriptor is left to accept it with: the lender's
// thread rests between its tries instead of coming back to the caller at once
// (which kept a core busy), and serves it once descriptors are free again.
// Told by what the lender does, not by the processor it uses, which a loaded
// machine would hide: a lender at rest tries again after 50 ms at first, and
// longer after, and wakes twice a try; a spinning one tries many times a
// millisecond of the processor it gets.
TEST(SurfaceLender, OutOfDescriptorsTheLenderRestsAndServesTheReaderAfter)
{
	IOSurfaceRef surface = ZelIoSurface_create(8, 4);
	ASSERT_NE(nullptr, surface);
	ASSERT_TRUE(ZelIoSurface_offer(surface));
	IOSurfaceID id = IOSurfaceGetID(surface);
	int reader = readerSocket();

	ZelIoSurfaceLenderCounts first, last;
	double seconds;
	{
		DescriptorTableFilled filled;
		ASSERT_TRUE(filled.full);
		// Connecting takes no descriptor here; accepting it would.
		ASSERT_TRUE(connectToLender(reader, id));
		ASSERT_TRUE(zeltest::waitUntil([&] { return (first = ZelIoSurface_lenderCounts()).shortAccepts > 0; }))
		    << "the lender never tried to take the caller";
		auto start = Clock::now();
		ASSERT_TRUE(zeltest::waitUntil(
		    [&] { return (last = ZelIoSurface_lenderCounts()).shortAccepts >= first.shortAccepts + 3; }))
		    << "the lender tried to take the caller only once";
		seconds = std::chrono::duration<double>(Clock::now() - start).count();
	}
	// A bound five times looser than the shortest rest still tells a rest from
	// a spin by orders of magnitude.
	double allowed = seconds / 0.010 + 2;
	uint64_t tries = last.shortAccepts - first.shortAccepts, wakeups = last.wakeups - first.wakeups;
	EXPECT_LE(tries, allowed) << "the lender tried " << tries << " times in " << seconds << " s";
	EXPECT_LE(wakeups, 2 * allowed + 2) << "the lender woke " << wakeups << " times in " << seconds << " s";
	EXPECT_EQ(id, lentTo(reader)) << "the reader was not served once descriptors were free";
	close(reader);
	CFRelease(surface);
}

// While the lender's thread is held in the middle of serving a caller (here:
// by the log), offers and withdrawals go on; a withdrawn offer lends nothing
// more, and a surface offered meanwhile is lent as itself, not as the one
// whose socket the held thread was serving.
TEST(SurfaceLender, OffersAndWithdrawalsDoNotWaitOnTheServingOfCallers)
{
	IOSurfaceRef served = ZelIoSurface_create(8, 4);
	ASSERT_NE(nullptr, served);
	ASSERT_TRUE(ZelIoSurface_offer(served));
	IOSurfaceID servedId = IOSurfaceGetID(served);

	LenderHeldInTheLog held;
	{
		// A reader that hangs up before the lender can take it (no descriptor
		// is left to take it with): lending to it fails, and that is logged.
		int gone = readerSocket();
		DescriptorTableFilled filled;
		ASSERT_TRUE(filled.full);
		ASSERT_TRUE(connectToLender(gone, servedId));
		close(gone);
	}
	ASSERT_TRUE(held.waitUntilHeld()) << "the lender did not log the reader that hung up";

	IOSurfaceRef other = ZelIoSurface_create(8, 4);
	ASSERT_NE(nullptr, other);
	auto changes = std::async(std::launch::async,
	                          [&]
	                          {
		                          ZelIoSurface_withdraw(served);
		                          return ZelIoSurface_offer(other);
	                          });
	bool returned = changes.wait_for(std::chrono::milliseconds(zel_test::kHangMs)) == std::future_status::ready;
	EXPECT_TRUE(returned) << "the withdrawal and the offer waited on the serving of a caller";
	if (!returned)
		held.release();
	ASSERT_TRUE(changes.get());
	IOSurfaceID otherId = IOSurfaceGetID(other);
	int reader = readerSocket();
	ASSERT_TRUE(connectToLender(reader, otherId));
	int late = readerSocket();
	bool lateConnected = connectToLender(late, servedId); // the name may still be held
	held.release();

	EXPECT_EQ(otherId, lentTo(reader)) << "the surface offered meanwhile was lent as another";
	if (lateConnected)
	{
		EXPECT_EQ(0u, lentTo(late)) << "a withdrawn surface was lent";
	}
	close(late);
	close(reader);
	CFRelease(other);
	CFRelease(served);
}

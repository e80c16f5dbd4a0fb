// Surfaces lent to other processes.
//
// Another process cannot open such memory by an ID; it is handed over. While a
// surface is offered, this process listens on the abstract Unix socket
// "zel-iosurface-<user>-<ID>" (abstract sockets, too, go with their process).
// A reader connects, and the lender thread answers with one message: the ID
// and the memory's descriptor (SCM_RIGHTS). Anyone may connect to an abstract
// socket, and anyone may bind one first: the lender serves only callers of
// this user, and a reader takes memory only from a lender of this user. Two
// processes can draw the same random ID; the name is what makes an offered ID
// unique, so a surface whose ID another process offers takes a new one before
// its ID is handed out.
#include "ZelIoSurfaceInternal.h"

#include "ZelLog.h"
#include "ZelThread.h"
#include "ZelUnixSocket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace zel::iosurface;

namespace
{
// After an accept that failed for want of descriptors (or memory), the lender
// rests before it tries again, a little longer each time it fails again.
constexpr std::chrono::milliseconds firstRest{50}, longestRest{1000};

// Whether an accept failed for want of descriptors or memory: the caller stays
// pending and the listener readable, so trying again at once only spins.
bool acceptFailureNeedsRest(int error)
{
	return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// The offered surfaces of this process, each on a listening socket of its
// own, and the thread that lends them: it blocks in poll, so it is a thread
// of its own, started with the first offer and stopped and joined at exit.
// When the process runs out of descriptors, the thread rests instead of
// spinning on the caller that keeps a listener readable.
//
// Offers and withdrawals come from the surface pool, under its own mutex and
// with frames waiting, so they never wait on the serving of callers, which
// anyone (of any user) can keep busy by connecting: the thread takes the
// lender's mutex only to see which offers there are, and accepts, checks and
// answers callers without it. What it serves, it holds by a reference, so an
// offer withdrawn meanwhile keeps its listener open (its number is not given
// to another socket under the accept) until the thread lets it go. Whether an
// offer still lends is told under its own lendMutex, which a withdrawal takes
// and the thread holds only around the one send that lends the memory: once
// ZelIoSurface_withdraw returns, nobody gets the memory, and the surface may
// close it. Lock order: mutex, then an offer's lendMutex.
class Lender
{
  public:
	// Listens for readers of surface `id`, whose memory is `memoryFd` (which
	// stays open until the offer is withdrawn). 0, or the errno: EADDRINUSE
	// when another socket (another process's surface) has the name.
	int offer(IOSurfaceID id, int memoryFd, const __IOSurface *surface)
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (stopping)
			return ESHUTDOWN;
		auto found = offers.find(id);
		if (found != offers.end())
			return found->second->surface == surface ? 0 : EADDRINUSE;
		// Withdrawn while the thread still held it, its listener keeps the
		// name: the same surface offered again takes it up again.
		auto old = withdrawn.find(id);
		if (old != withdrawn.end())
		{
			std::shared_ptr<Offer> again = old->second.lock();
			withdrawn.erase(old);
			if (again && again->surface == surface)
			{
				{
					std::lock_guard<std::mutex> lending(again->lendMutex);
					again->memoryFd = memoryFd;
					again->lends = true;
				}
				offers[id] = again;
				wakeUp();
				return 0;
			}
		}
		if (wake < 0 && (wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0)
			return errno;
		int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
		if (listener < 0)
			return errno;
		sockaddr_un address;
		socklen_t length = lendingAddress(id, address);
		if (bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(listener, listenBacklog) != 0)
		{
			int error = errno;
			close(listener);
			return error;
		}
		if (!thread.joinable())
			if (int error = zel_thread_make(thread, "zel.iosurf.lend", [this] { serve(); }))
			{
				// Not offered: nobody would answer its readers. The next
				// offer tries again.
				ZEL_THREAD_NOT_MADE("zel.iosurf.lend", error, "surfaces are not lent to other processes");
				close(listener);
				return error;
			}
		offers[id] = std::make_shared<Offer>(id, listener, memoryFd, surface);
		wakeUp();
		return 0;
	}

	void withdraw(IOSurfaceID id, const __IOSurface *surface)
	{
		std::lock_guard<std::mutex> lock(mutex);
		auto found = offers.find(id);
		if (found == offers.end() || found->second->surface != surface)
			return;
		std::shared_ptr<Offer> offer = std::move(found->second);
		offers.erase(found);
		{
			std::lock_guard<std::mutex> lending(offer->lendMutex);
			offer->lends = false;
		}
		// The thread may hold it still: then its listener lives on a moment.
		withdrawn[id] = offer;
		wakeUp();
	}

	// At exit: no offer is served any more.
	void stop()
	{
		{
			std::lock_guard<std::mutex> lock(mutex);
			stopping = true;
			for (auto &entry : offers)
			{
				std::lock_guard<std::mutex> lending(entry.second->lendMutex);
				entry.second->lends = false;
			}
			offers.clear();
			withdrawn.clear();
			wakeUp();
		}
		if (thread.joinable())
			thread.join();
	}

  private:
	// Readers that may wait at one surface at a time, and as many are served
	// there before the other surfaces' readers get their turn.
	static constexpr int listenBacklog = 8;

	struct Offer
	{
		Offer(IOSurfaceID id, int listener, int memoryFd, const __IOSurface *surface)
		    : id(id), listener(listener), surface(surface), memoryFd(memoryFd)
		{
		}
		~Offer() { close(listener); }
		Offer(const Offer &) = delete;
		Offer &operator=(const Offer &) = delete;

		const IOSurfaceID id;
		const int listener; // closed with the last reference
		const __IOSurface *const surface;
		std::mutex lendMutex;
		int memoryFd;      // under lendMutex; the surface's, open while lends
		bool lends = true; // under lendMutex; false once withdrawn
	};

	void wakeUp()
	{
		if (wake >= 0)
			(void)!eventfd_write(wake, 1);
	}

	void serve()
	{
		std::vector<pollfd> watched;
		std::vector<std::shared_ptr<Offer>> serving;
		// Out of descriptors: no listener is watched until restUntil.
		bool shortOfDescriptors = false;
		auto rest = firstRest;
		std::chrono::steady_clock::time_point restUntil;
		for (;;)
		{
			watched.clear();
			serving.clear(); // listeners withdrawn meanwhile close here
			bool resting = shortOfDescriptors && std::chrono::steady_clock::now() < restUntil;
			{
				std::lock_guard<std::mutex> lock(mutex);
				if (stopping)
					return;
				for (auto it = withdrawn.begin(); it != withdrawn.end();)
					it = it->second.expired() ? withdrawn.erase(it) : std::next(it);
				watched.push_back({wake, POLLIN, 0});
				if (!resting)
					for (auto &entry : offers)
					{
						watched.push_back({entry.second->listener, POLLIN, 0});
						serving.push_back(entry.second);
					}
			}
			int timeout = -1;
			if (resting)
			{
				auto left = restUntil - std::chrono::steady_clock::now();
				timeout = (int)std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count());
			}
			if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR)
			{
				ZEL_LOG("Error: Surfaces can no longer be lent to other processes: poll: %s", strerror(errno));
				return;
			}
			++wakeups;
			eventfd_t ignored;
			(void)!eventfd_read(wake, &ignored);
			int shortage = 0;
			bool accepted = false;
			for (size_t i = 1; i < watched.size(); ++i)
				if (watched[i].revents != 0)
					serveCallers(*serving[i - 1], shortage, accepted);
			if (shortage != 0)
			{
				++shortAccepts;
				// The callers stay pending and the listeners readable: wait
				// before trying again instead of coming straight back.
				if (!shortOfDescriptors)
					ZEL_LOG("Warning: Surfaces can't be lent to other processes for now: accept: %s",
					        strerror(shortage));
				else
					rest = std::min(rest * 2, longestRest);
				shortOfDescriptors = true;
				restUntil = std::chrono::steady_clock::now() + rest;
			}
			else if (accepted && shortOfDescriptors)
			{
				ZEL_LOG("Surfaces are lent to other processes again.");
				shortOfDescriptors = false;
				rest = firstRest;
			}
		}
	}

	// Answers the callers waiting at an offer's socket, up to listenBacklog of
	// them. `shortage` gets the errno of an accept that failed for want of
	// descriptors; `accepted` is set when a caller was taken.
	static void serveCallers(Offer &offer, int &shortage, bool &accepted)
	{
		for (int served = 0; served < listenBacklog; ++served)
		{
			int caller = accept4(offer.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
			if (caller < 0)
			{
				if (acceptFailureNeedsRest(errno))
					shortage = errno;
				return;
			}
			accepted = true;
			std::string why;
			if (ZelUnixSocket_peerIsUser(caller, geteuid(), why))
				lend(caller, offer);
			else if (ZelIsDebugEnabled())
				ZEL_LOG("A process of another user asked for surface %u; it was turned away.", (unsigned)offer.id);
			close(caller);
		}
	}

	// Sends the offer's memory to a caller, unless it was withdrawn (then the
	// caller is closed without it).
	static void lend(int caller, Offer &offer)
	{
		ssize_t sent;
		int error;
		{
			std::lock_guard<std::mutex> lending(offer.lendMutex);
			if (!offer.lends)
				return;
			sent = ZelUnixSocket_sendDescriptor(caller, &offer.id, sizeof offer.id, offer.memoryFd);
			error = errno;
		}
		// Logged without lendMutex: a log that waits holds up no withdrawal.
		if (sent != (ssize_t)sizeof offer.id)
			ZEL_LOG("Error: Couldn't lend surface %u to another process: %s", (unsigned)offer.id,
			        sent < 0 ? strerror(error) : "the message was cut short");
	}

  public:
	std::atomic<uint64_t> wakeups{0}, shortAccepts{0};

  private:
	std::mutex mutex;
	std::unordered_map<IOSurfaceID, std::shared_ptr<Offer>> offers; // under mutex
	// Withdrawn offers the thread may still hold, for an offer again of the
	// same surface; under mutex.
	std::unordered_map<IOSurfaceID, std::weak_ptr<Offer>> withdrawn;
	int wake = -1;         // set under mutex, once
	bool stopping = false; // under mutex
	std::thread thread;
};

// For the process (surfaces freed late in the exit withdraw from it safely).
Lender &lender()
{
	static auto *theLender = new Lender();
	return *theLender;
}

// At exit, the lender thread is stopped and joined.
struct LenderShutdown
{
	~LenderShutdown() { lender().stop(); }
} lenderShutdown;
} // namespace

namespace zel::iosurface
{
int offerToOtherProcesses(IOSurfaceID id, int memoryFd, const __IOSurface *surface)
{
	return lender().offer(id, memoryFd, surface);
}

void withdrawFromOtherProcesses(IOSurfaceID id, const __IOSurface *surface)
{
	lender().withdraw(id, surface);
}
} // namespace zel::iosurface

ZelIoSurfaceLenderCounts ZelIoSurface_lenderCounts(void)
{
	return {lender().wakeups.load(), lender().shortAccepts.load()};
}

// The claim the benchmark's registries take on their ports (NdiTestSupport.h):
// two claims at once, of one process or two, never hold one port; a port
// something listens on is passed over; a claim let go, or whose process
// ended, frees its port.
#include "NdiTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using nditest::PortClaim;

namespace
{

// The range the benchmark's registries claim in.
const int kFirst = 10000, kCount = 2000;

// A listening TCP socket on a loopback port, closed when it goes.
struct Listener
{
	explicit Listener(uint16_t port)
	{
		uint16_t bound;
		fd = zelndi::listenOn("127.0.0.1", port, bound);
	}
	~Listener()
	{
		if (fd >= 0)
			close(fd);
	}
	int fd = -1;
};

} // namespace

TEST(PortClaim, APortIsHeldByOneClaimAtATime)
{
	enum class Holder
	{
		Nobody,
		ClaimHere,        // a claim of this process, still held
		ClaimLetGo,       // a claim of this process, let go
		ClaimOfAnother,   // a claim of another process, still running
		ClaimOfOneKilled, // a claim of another process, killed
		Listener,         // a server listening on the port
	};
	struct Case
	{
		const char *what;
		Holder holder;
		bool claimed;
	} cases[] = {
	    {"a port nobody holds", Holder::Nobody, true},
	    {"a port this process claimed", Holder::ClaimHere, false},
	    {"a port this process claimed and let go", Holder::ClaimLetGo, true},
	    {"a port another process claimed", Holder::ClaimOfAnother, false},
	    {"a port another process claimed and was killed", Holder::ClaimOfOneKilled, true},
	    {"a port a server listens on", Holder::Listener, false},
	};
	for (const Case &c : cases)
	{
		// A port free now, claimed for the row and let go.
		uint16_t port;
		{
			PortClaim free(kFirst, kCount, static_cast<int>(c.holder));
			ASSERT_TRUE(free.held()) << c.what;
			port = free.port();
		}
		std::unique_ptr<PortClaim> here;
		std::unique_ptr<Listener> listener;
		pid_t other = -1;
		if (c.holder == Holder::ClaimHere || c.holder == Holder::ClaimLetGo)
			here = std::make_unique<PortClaim>(port, 1);
		if (c.holder == Holder::ClaimLetGo)
			here.reset();
		if (c.holder == Holder::Listener)
		{
			listener = std::make_unique<Listener>(port);
			ASSERT_GE(listener->fd, 0) << c.what;
		}
		if (c.holder == Holder::ClaimOfAnother || c.holder == Holder::ClaimOfOneKilled)
		{
			int told[2];
			ASSERT_EQ(pipe(told), 0);
			other = fork();
			ASSERT_GE(other, 0);
			if (other == 0)
			{
				PortClaim theirs(port, 1);
				char held = theirs.held() ? 'y' : 'n';
				if (write(told[1], &held, 1) != 1)
					_exit(1);
				pause();
				_exit(0);
			}
			close(told[1]);
			char held = 0;
			ASSERT_EQ(read(told[0], &held, 1), 1) << c.what;
			close(told[0]);
			ASSERT_EQ(held, 'y') << c.what;
			if (c.holder == Holder::ClaimOfOneKilled)
			{
				kill(other, SIGKILL);
				waitpid(other, nullptr, 0);
				other = -1;
			}
		}
		PortClaim claim(port, 1);
		EXPECT_EQ(claim.held(), c.claimed) << c.what;
		if (claim.held())
		{
			EXPECT_EQ(claim.port(), port) << c.what;
		}
		if (other > 0)
		{
			kill(other, SIGKILL);
			waitpid(other, nullptr, 0);
		}
	}
}

// Claims taken together over the benchmark's range hold ports all different.
TEST(PortClaim, ClaimsTakenTogetherHoldDifferentPorts)
{
	std::vector<std::unique_ptr<PortClaim>> claims;
	std::set<uint16_t> ports;
	for (int i = 0; i < 50; ++i)
	{
		claims.push_back(std::make_unique<PortClaim>(kFirst, kCount, 7)); // the same salt every time
		ASSERT_TRUE(claims.back()->held()) << "claim " << i;
		EXPECT_TRUE(ports.insert(claims.back()->port()).second) << "claim " << i << " took " << claims.back()->port();
	}
}

// Senders and receivers against peers that are broken or mean harm. Raw
// loopback sockets write the hostile bytes; the process attacked is a real
// test source whose memory, threads, CPU time and log are watched from here,
// or a receiver of this process facing a fake sender.
#include "NdiTestSupport.h"
#include "ZelNdiLib.h"
#include "ZelNdiNet.h"
#include "ZelNdiWire.h"
#include "ZelTestMain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <sys/resource.h>

using namespace nditest;

namespace
{

double threadCpuSeconds()
{
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

class NdiHostilePeers : public testing::Test
{
  protected:
	// This process joins discovery before any child: it serves the registry.
	static void SetUpTestSuite() { NDIlib_find_destroy(NDIlib_find_create_v2(nullptr)); }
};

TEST_F(NdiHostilePeers, AStrangerGetsNothingFromASenderUntilItGreets)
{
	std::string name = uniqueName("guarded");
	Source source(name);
	ASSERT_FALSE(source.url.empty());
	long before = processStatus(source.child.id(), "VmHWM");
	struct Case
	{
		const char *what;
		std::vector<uint8_t> first;
	};
	for (const Case &c : std::vector<Case>{
	         {"a picture claiming 160 MiB", largestPictureClaim()},
	         {"a tally", zelndi::encodeTally({true, false})},
	         {"a sender's greeting", zelndi::encodeSenderHello({"fake (sender)", "", 0, 0, 0})},
	         {"a registry message", zelndi::encodeRegistry("{\"op\":\"hello\"}")},
	     })
	{
		// Refused at once: while a peer that connected with it and says
		// nothing still waits out its time to greet.
		int silent = rawConnect(source.url), fd = rawConnect(source.url);
		ASSERT_GE(silent, 0);
		ASSERT_GE(fd, 0);
		sendWhatItTakes(fd, c.first);
		EXPECT_TRUE(closedByPeer(fd, kHangMs)) << c.what << " was not refused";
		EXPECT_TRUE(openByPeer(silent)) << c.what << " was not refused at once, only at the greeting's deadline";
		close(fd);
		close(silent);
	}
	EXPECT_LT(processStatus(source.child.id(), "VmHWM") - before, 32 * 1024) << "kB allocated for strangers";
	Receiver good(full(name), source.url);
	EXPECT_TRUE(good.await(NDIlib_FrameType_video, kHangMs)) << "a real receiver was turned away";
}

TEST_F(NdiHostilePeers, AGreetingMustArriveWholeWithinFiveSeconds)
{
	std::string name = uniqueName("patient");
	Source source(name);
	std::vector<uint8_t> hello = zelndi::encodeReceiverHello({"slow", NDIlib_Bandwidth_highest});
	// One peer says nothing, one stops in the middle of the header, and one
	// sends a byte every 400 ms, which would finish long after the deadline.
	int silent = rawConnect(source.url), partial = rawConnect(source.url), trickle = rawConnect(source.url);
	ASSERT_TRUE(silent >= 0 && partial >= 0 && trickle >= 0);
	auto start = Clock::now();
	send(partial, hello.data(), 11, MSG_NOSIGNAL);
	std::atomic<bool> stop{false};
	std::atomic<size_t> trickled{0};
	std::thread trickler(
	    [&]
	    {
		    for (size_t i = 0; i < hello.size() && !stop; ++i)
		    {
			    if (send(trickle, &hello[i], 1, MSG_NOSIGNAL) != 1)
				    return;
			    ++trickled;
			    for (int wait = 0; wait < 8 && !stop; ++wait)
				    std::this_thread::sleep_for(std::chrono::milliseconds(50));
		    }
	    });
	for (auto [fd, what] :
	     {std::pair{silent, "no greeting"}, {partial, "a partial greeting"}, {trickle, "a trickled greeting"}})
	{
		EXPECT_TRUE(closedByPeer(fd, kHangMs)) << what;
		EXPECT_GE(msSince(start), 4500) << what << ": closed before its deadline";
	}
	// The deadline is for the whole greeting, not for each byte of it.
	EXPECT_LT(trickled, hello.size()) << "the trickled greeting was let finish";
	stop = true;
	trickler.join();
	for (int fd : {silent, partial, trickle})
		close(fd);
}

TEST_F(NdiHostilePeers, PeersThatNeverGreetCantCrowdReceiversOutNorRunUpThreads)
{
	std::string name = uniqueName("crowded");
	Source source(name, {}, {}, Child::OutputAndLog);
	pid_t pid = source.child.id();
	long threads = processStatus(pid, "Threads");
	Crowd crowd;
	for (int i = 0; i < 200; ++i)
		crowd.fds.push_back(rawConnect(source.url));
	ASSERT_GE(*std::min_element(crowd.fds.begin(), crowd.fds.end()), 0);
	// A receiver gets in beside them, without waiting for their greetings to
	// be late: those that have waited longest make room.
	Receiver good(full(name), source.url);
	EXPECT_TRUE(good.await(NDIlib_FrameType_statusChange, kHangMs));
	EXPECT_TRUE(source.child.waitForLine({"too many connections wait to greet; closing the connection that has waited "
	                                      "longest"},
	                                     kHangMs));
	// A few connections wait to greet, each on a thread; not 200.
	EXPECT_TRUE(eventually([&] { return processStatus(pid, "Threads") <= threads + 16 + 2 + 4; }, kHangMs))
	    << processStatus(pid, "Threads") << " threads, " << threads << " before";
}

TEST_F(NdiHostilePeers, ASenderOutOfDescriptorsRestsInsteadOfSpinning)
{
	std::string name = uniqueName("starved");
	Source source(name, {}, {}, Child::OutputAndLog);
	ASSERT_FALSE(source.url.empty());
	pid_t pid = source.child.id();
	// Four descriptors left: a crowd that never greets takes them.
	ASSERT_TRUE(limitOpenFiles(pid, static_cast<rlim_t>(openFiles(pid) + 4)));
	Crowd crowd;
	for (int i = 0; i < 40; ++i)
		crowd.fds.push_back(rawConnect(source.url));
	ASSERT_TRUE(source.child.waitForLine({"can't accept connections"}, kHangMs));
	double cpu = processCpuSeconds(pid);
	auto start = Clock::now();
	// The crowd's connections give way one by one; a receiver behind them
	// greets at once and stays.
	Receiver good(full(name), source.url);
	EXPECT_TRUE(good.await(NDIlib_FrameType_video, kHangMs));
	double seconds = static_cast<double>(msSince(start)) / 1000;
	EXPECT_LT((processCpuSeconds(pid) - cpu) / seconds, 0.3) << "of a core while out of descriptors";
	EXPECT_EQ(source.child.countLines("can't accept connections"), 1u) << "the failure is told once";
}

TEST_F(NdiHostilePeers, AReceiverHearsOnlyASendersMessagesAndOnlyInTime)
{
	struct Case
	{
		const char *what;
		std::vector<uint8_t> answer; // in place of the sender's greeting
		bool waitsOutTheDeadline;    // before the receiver connects again
	};
	std::vector<uint8_t> cutShort = zelndi::encodeSenderHello({"fake (sender)", "", 0, 0, 0});
	cutShort.resize(5);
	// The first case waits out the greeting's deadline; the gap it measures
	// is what the others, refused at once, stay under.
	long deadlineGapMs = -1;
	for (const Case &c : std::vector<Case>{
	         {"a greeting cut short", cutShort, true},
	         {"a receiver's message", zelndi::encodeTally({true, true}), false},
	         {"a picture claiming 160 MiB", largestPictureClaim(), false},
	     })
	{
		uint16_t port;
		int listener = zelndi::listenOn("127.0.0.1", 0, port);
		ASSERT_GE(listener, 0);
		std::vector<Clock::time_point> accepted;
		std::thread fake(
		    [&]
		    {
			    for (int round = 0; round < 2 && zelndi::waitReadable(listener, kHangMs); ++round)
			    {
				    int fd = accept(listener, nullptr, nullptr);
				    accepted.push_back(Clock::now());
				    zelndi::Header header;
				    zelndi::FrameBuffer payload;
				    std::string error;
				    zelndi::readFrame(fd, zelndi::Expect(~0u), header, payload, error);
				    sendWhatItTakes(fd, c.answer);
				    closedByPeer(fd, round == 0 ? kHangMs : 0);
				    close(fd);
			    }
		    });
		long rss = processStatus(getpid(), "VmRSS");
		// The receiver's deadline runs from its own connect, which comes
		// before the fake's accept returns (later still on a busy machine):
		// the gap is measured from before the receiver is made.
		auto made = Clock::now();
		{
			Receiver receiver("", "127.0.0.1:" + std::to_string(port));
			fake.join();
			EXPECT_LT(processStatus(getpid(), "VmRSS") - rss, 32 * 1024) << c.what << ": kB allocated";
		}
		close(listener);
		ASSERT_EQ(accepted.size(), 2u) << c.what << ": the receiver did not connect again";
		long gap = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(accepted[1] - made).count());
		if (c.waitsOutTheDeadline)
		{
			EXPECT_GE(gap, 4500) << c.what << ": the receiver didn't wait out the greeting's deadline";
			deadlineGapMs = gap;
		}
		else
		{
			EXPECT_LT(gap, deadlineGapMs) << c.what << ": not refused at once";
		}
	}
}

TEST_F(NdiHostilePeers, ASenderNobodyReceivesDoesNoWorkPerFrame)
{
	NDIlib_SendCreate create = {uniqueName("idle").c_str(), nullptr, false, false};
	NDIlib_Sender sender = NDIlib_send_create(&create);
	ASSERT_NE(sender, nullptr);
	std::vector<uint8_t> pixels;
	NDIlib_VideoFrame frame = bgraFrame(pixels, 1920, 1080, 7);
	std::vector<uint8_t> copy(pixels.size());
	// What one copy of the picture costs this thread, measured here and now.
	double cpu = threadCpuSeconds();
	memcpy(copy.data(), pixels.data(), pixels.size());
	double oneCopy = threadCpuSeconds() - cpu;
	cpu = threadCpuSeconds();
	for (int i = 0; i < 30; ++i)
		NDIlib_send_send_video_v2(sender, &frame);
	double thirtyFrames = threadCpuSeconds() - cpu;
	EXPECT_LT(thirtyFrames, oneCopy) << "30 frames nobody receives cost " << thirtyFrames * 1e3 << " ms, one copy "
	                                 << oneCopy * 1e3 << " ms";
	NDIlib_send_destroy(sender);
}

TEST_F(NdiHostilePeers, ASteadyStreamReusesItsFrameBuffers)
{
	std::string name = uniqueName("steady");
	NDIlib_SendCreate create = {name.c_str(), nullptr, false, false};
	NDIlib_Sender sender = NDIlib_send_create(&create);
	ASSERT_NE(sender, nullptr);
	const NDIlib_Source *source = NDIlib_send_get_source_name(sender);
	Receiver receiver(source->ndiName, source->urlAddress);
	ASSERT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs));
	std::vector<uint8_t> pixels;
	NDIlib_VideoFrame frame = bgraFrame(pixels, 1920, 1080, 7);
	// Frame by frame; after the first few, every buffer is one used before.
	auto oneFrame = [&]
	{
		NDIlib_send_send_video_v2(sender, &frame);
		NDIlib_VideoFrame v;
		if (NDIlib_recv_capture_v2(receiver.receiver, &v, nullptr, nullptr, kHangMs) != NDIlib_FrameType_video)
			return false;
		bool aligned = reinterpret_cast<uintptr_t>(v.data) % 64 == 0;
		NDIlib_recv_free_video_v2(receiver.receiver, &v);
		return aligned;
	};
	for (int i = 0; i < 5; ++i)
		ASSERT_TRUE(oneFrame()) << "frame " << i << " missing or its rows not 64-byte aligned";
	rusage before, after;
	getrusage(RUSAGE_SELF, &before);
	const int frames = 30;
	for (int i = 0; i < frames; ++i)
		ASSERT_TRUE(oneFrame());
	getrusage(RUSAGE_SELF, &after);
	// A fresh 8 MB buffer costs about 2000 page faults where it is first
	// touched: a new buffer per frame on either side would cost 60000 here.
	// A pool may still grow by a buffer now and then while a sender's last
	// reference to a frame and the next frame cross, the more often the
	// busier the machine (three such pictures and a few pages in one loaded
	// run): a tenth of a new buffer per frame on either side.
	const long pagesPerPicture = static_cast<long>(pixels.size()) / sysconf(_SC_PAGESIZE);
	EXPECT_LT(after.ru_minflt - before.ru_minflt, 2 * frames * pagesPerPicture / 10)
	    << "page faults in " << frames << " frames";
	NDIlib_send_destroy(sender);
}

int main(int argc, char **argv)
{
	useOwnRegistry();
	testing::InitGoogleTest(&argc, argv);
	return zel_test::runAllTests();
}

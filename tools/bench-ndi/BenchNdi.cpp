// bench_ndi: what the NDI transport costs per frame over loopback.
//
//   build/main/tools/bench-ndi/bench_ndi [--seconds S] [--streams 1,8] [--sizes 720p,1080p]
//                                        [--paths tcp,shared]
//
// For each picture size, number of streams and path it runs that many sender
// and receiver pairs in this process, sends BGRA pictures at 30 frames per
// second for S seconds (default 3) and prints, per run: the frames per second
// each receiver got, the frames dropped on the way, the latency from send to
// capture (median and 99th percentile), and the CPU time the process spent per
// delivered frame (sender and receiver together: one hop). The paths are TCP
// alone (ZEL_NDI_SHARED_MEMORY=0) and the same-host path through shared
// memory (the default); "shared" counts the streams that really went through
// it.
//
// Beside each run's cost it measures a memcpy of one picture two ways, with
// the ratio to each: "memcpy" copies back to back around buffers larger than
// the caches (the best a copy does); "paced" copies once per frame period on
// a thread of its own while the streams run (what one copy costs under the
// same conditions as the transport's: caches cooled between frames, the same
// load; its CPU time is not counted in the run's). For scale it also measures
// what moving the same picture through a bare loopback TCP connection costs (a
// send and a receive into a reused buffer, nothing else): the floor of any
// transport over TCP. The registry is one of the benchmark's own (a port
// derived from its process id), so a running relay is not disturbed.
#include "ZelNdiLib.h"
#include "ZelNdiNet.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

struct Size
{
	const char *name;
	int width, height;
};

constexpr Size kSizes[] = {{"720p", 1280, 720}, {"1080p", 1920, 1080}};
constexpr int kFramesPerSecond = 30;

int64_t now100ns()
{
	timespec t;
	clock_gettime(CLOCK_REALTIME, &t);
	return static_cast<int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
}

double cpuSeconds()
{
	rusage usage;
	getrusage(RUSAGE_SELF, &usage);
	return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
	       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds()
{
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Rings of the same-host path mapped by this process: two per stream that
// uses it (the sender's and the receiver's).
int ringMappings()
{
	FILE *maps = fopen("/proc/self/maps", "r");
	if (!maps)
		return 0;
	char line[512];
	int rings = 0;
	while (fgets(line, sizeof line, maps))
		rings += strstr(line, "/memfd:zel-ndi-ring") != nullptr;
	fclose(maps);
	return rings;
}

// Seconds per memcpy of `bytes`, copying around a ring of buffers larger than
// the caches, as frames move through memory in the transport.
double memcpySeconds(size_t bytes)
{
	constexpr int kBuffers = 4, kCopies = 40;
	std::vector<std::vector<uint8_t>> ring(kBuffers, std::vector<uint8_t>(bytes));
	for (int i = 0; i < kBuffers; ++i)
		memset(ring[i].data(), i + 1, bytes);
	auto start = Clock::now();
	for (int i = 0; i < kCopies; ++i)
		memcpy(ring[(i + 1) % kBuffers].data(), ring[i % kBuffers].data(), bytes);
	double seconds = std::chrono::duration<double>(Clock::now() - start).count() / kCopies;
	// Keeps the copies from being optimised away.
	volatile uint8_t sink = ring[0][bytes / 2];
	(void)sink;
	return seconds;
}

// CPU seconds per picture of `bytes` sent through a bare loopback TCP
// connection and received into a reused buffer.
double bareTcpSeconds(size_t bytes)
{
	constexpr int kPictures = 30;
	uint16_t port;
	int listener = zelndi::listenOn("127.0.0.1", 0, port);
	int out = zelndi::connectTo("127.0.0.1", port, 1000);
	int in = listener >= 0 ? accept(listener, nullptr, nullptr) : -1;
	double seconds = 0;
	if (out >= 0 && in >= 0)
	{
		std::vector<uint8_t> picture(bytes, 1), received(bytes);
		double before = cpuSeconds();
		std::thread reader(
		    [&]
		    {
			    for (int i = 0; i < kPictures; ++i)
				    for (size_t got = 0; got < bytes;)
				    {
					    ssize_t n = recv(in, received.data() + got, bytes - got, 0);
					    if (n <= 0)
						    return;
					    got += static_cast<size_t>(n);
				    }
		    });
		for (int i = 0; i < kPictures; ++i)
			zelndi::sendAll(out, picture.data(), bytes);
		reader.join();
		seconds = (cpuSeconds() - before) / kPictures;
	}
	for (int fd : {in, out, listener})
		if (fd >= 0)
			close(fd);
	return seconds;
}

struct Result
{
	long sent = 0, delivered = 0, dropped = 0;
	int sharedStreams = 0;
	double seconds = 0, cpu = 0;
	double pacedCopy = 0;          // CPU seconds per copy
	std::vector<double> latencies; // milliseconds
};

bool run(int streams, const Size &size, double seconds, bool shared, Result &result)
{
	setenv("ZEL_NDI_SHARED_MEMORY", shared ? "1" : "0", 1);
	std::vector<NDIlib_Sender> senders;
	std::vector<NDIlib_Receiver> receivers;
	for (int i = 0; i < streams; ++i)
	{
		std::string name = std::string("bench-") + size.name + "-" + std::to_string(i);
		NDIlib_SendCreate create = {name.c_str(), nullptr, false, false};
		senders.push_back(NDIlib_send_create(&create));
		if (!senders.back())
			return false;
		NDIlib_RecvCreate settings = {*NDIlib_send_get_source_name(senders.back()), NDIlib_ColorFormat_BGRX_BGRA,
		                              NDIlib_Bandwidth_highest, false, "bench"};
		receivers.push_back(NDIlib_recv_create_v3(&settings));
		if (!receivers.back())
			return false;
	}
	for (NDIlib_Sender sender : senders)
		if (NDIlib_send_get_no_connections(sender, 5000) != 1)
		{
			fprintf(stderr, "bench_ndi: a receiver did not connect\n");
			return false;
		}
	// The connection's status change comes first; drain it.
	for (NDIlib_Receiver receiver : receivers)
		while (NDIlib_recv_capture_v2(receiver, nullptr, nullptr, nullptr, 0) != NDIlib_FrameType_none)
		{
		}

	std::atomic<bool> sending{true}, receiving{true};
	std::mutex mutex;
	std::vector<std::thread> threads;
	size_t frameBytes = static_cast<size_t>(size.width) * size.height * 4;
	// The paced copies' buffers are ready before the clock starts.
	std::vector<uint8_t> copyFrom(frameBytes, 1), copyTo(frameBytes, 2);
	double pacedThreadCpu = 0;
	double cpuBefore = cpuSeconds();
	auto start = Clock::now();
	threads.emplace_back(
	    [&]
	    {
		    double copying = 0;
		    long copies = 0;
		    auto next = Clock::now();
		    while (sending)
		    {
			    double before = threadCpuSeconds();
			    memcpy(copyTo.data(), copyFrom.data(), frameBytes);
			    copying += threadCpuSeconds() - before;
			    ++copies;
			    next += std::chrono::microseconds(1000000 / kFramesPerSecond);
			    std::this_thread::sleep_until(next);
		    }
		    std::lock_guard lock(mutex);
		    result.pacedCopy = copies ? copying / static_cast<double>(copies) : 0;
		    pacedThreadCpu = threadCpuSeconds();
	    });
	for (int i = 0; i < streams; ++i)
	{
		threads.emplace_back(
		    [&, i]
		    {
			    std::vector<uint8_t> pixels(frameBytes);
			    for (size_t b = 0; b < pixels.size(); ++b)
				    pixels[b] = static_cast<uint8_t>(b * 7 + i);
			    NDIlib_VideoFrame frame = {};
			    frame.xres = size.width;
			    frame.yres = size.height;
			    frame.fourCC = NDIlib_FourCC_BGRA;
			    frame.frameRateN = kFramesPerSecond;
			    frame.frameRateD = 1;
			    frame.frameFormat = NDIlib_FrameFormat_progressive;
			    frame.timecode = NDIlib_synthesizeTimecode;
			    frame.data = pixels.data();
			    frame.lineStride = size.width * 4;
			    long sent = 0;
			    auto next = Clock::now();
			    while (sending)
			    {
				    frame.timestamp = now100ns();
				    NDIlib_send_send_video_v2(senders[i], &frame);
				    ++sent;
				    next += std::chrono::microseconds(1000000 / kFramesPerSecond);
				    std::this_thread::sleep_until(next);
			    }
			    std::lock_guard lock(mutex);
			    result.sent += sent;
		    });
		threads.emplace_back(
		    [&, i]
		    {
			    std::vector<double> latencies;
			    long delivered = 0;
			    for (;;)
			    {
				    NDIlib_VideoFrame v;
				    NDIlib_FrameType type = NDIlib_recv_capture_v2(receivers[i], &v, nullptr, nullptr, 100);
				    if (type == NDIlib_FrameType_video)
				    {
					    latencies.push_back(static_cast<double>(now100ns() - v.timestamp) / 1e4);
					    ++delivered;
					    NDIlib_recv_free_video_v2(receivers[i], &v);
				    }
				    else if (type == NDIlib_FrameType_none && !receiving)
					    break;
			    }
			    NDIlib_RecvPerformance dropped = {};
			    NDIlib_recv_get_performance(receivers[i], nullptr, &dropped);
			    std::lock_guard lock(mutex);
			    result.delivered += delivered;
			    result.dropped += dropped.videoFrames;
			    result.latencies.insert(result.latencies.end(), latencies.begin(), latencies.end());
		    });
	}
	std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
	sending = false;
	result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
	// Frames still on their way arrive; then the receivers stop.
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	receiving = false;
	for (std::thread &t : threads)
		t.join();
	result.cpu = cpuSeconds() - cpuBefore - pacedThreadCpu;
	result.sharedStreams = ringMappings() / 2;
	for (NDIlib_Receiver receiver : receivers)
		NDIlib_recv_destroy(receiver);
	for (NDIlib_Sender sender : senders)
		NDIlib_send_destroy(sender);
	return true;
}

double percentile(std::vector<double> values, double p)
{
	if (values.empty())
		return 0;
	std::sort(values.begin(), values.end());
	size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
	return values[at];
}

std::vector<std::string> split(const std::string &text)
{
	std::vector<std::string> out;
	size_t at = 0;
	while (at <= text.size())
	{
		size_t comma = text.find(',', at);
		if (comma == std::string::npos)
			comma = text.size();
		if (comma > at)
			out.push_back(text.substr(at, comma - at));
		at = comma + 1;
	}
	return out;
}

void usage()
{
	fprintf(stderr, "usage: bench_ndi [--seconds S] [--streams 1,8] [--sizes 720p,1080p] [--paths tcp,shared]\n");
}

} // namespace

int main(int argc, char **argv)
{
	double seconds = 3;
	std::vector<int> streamCounts = {1, 8};
	std::vector<Size> sizes(std::begin(kSizes), std::end(kSizes));
	std::vector<bool> paths = {false, true}; // shared memory or not
	for (int i = 1; i < argc; ++i)
	{
		std::string a = argv[i];
		if (i + 1 >= argc)
		{
			usage();
			return 2;
		}
		std::string value = argv[++i];
		if (a == "--seconds")
		{
			seconds = atof(value.c_str());
			if (!(seconds > 0 && seconds <= 600))
			{
				usage();
				return 2;
			}
		}
		else if (a == "--streams")
		{
			streamCounts.clear();
			for (const std::string &s : split(value))
			{
				int n = atoi(s.c_str());
				if (n < 1 || n > 64)
				{
					usage();
					return 2;
				}
				streamCounts.push_back(n);
			}
		}
		else if (a == "--sizes")
		{
			sizes.clear();
			for (const std::string &s : split(value))
			{
				auto it =
				    std::find_if(std::begin(kSizes), std::end(kSizes), [&](const Size &k) { return s == k.name; });
				if (it == std::end(kSizes))
				{
					usage();
					return 2;
				}
				sizes.push_back(*it);
			}
		}
		else if (a == "--paths")
		{
			paths.clear();
			for (const std::string &s : split(value))
			{
				if (s != "tcp" && s != "shared")
				{
					usage();
					return 2;
				}
				paths.push_back(s == "shared");
			}
		}
		else
		{
			usage();
			return 2;
		}
	}
	if (streamCounts.empty() || sizes.empty() || paths.empty())
	{
		usage();
		return 2;
	}
	// A registry of its own, away from the default port and the tests' ports.
	std::string registry = "127.0.0.1:" + std::to_string(32700 + getpid() % 60);
	setenv("ZEL_NDI_REGISTRY", registry.c_str(), 1);

	printf("NDI transport over loopback: BGRA pictures at %d fps, %.1f s per run, %u cores\n", kFramesPerSecond,
	       seconds, std::thread::hardware_concurrency());
	printf("%-7s %-5s %-6s %6s %8s %5s %9s %7s %9s %9s %10s %9s %6s %9s %6s %9s %6s\n", "streams", "size", "path",
	       "shared", "fps/strm", "sent", "delivered", "dropped", "lat p50", "lat p99", "cpu/frame", "memcpy", "ratio",
	       "paced", "ratio", "bare tcp", "ratio");
	for (const Size &size : sizes)
		for (int streams : streamCounts)
			for (bool shared : paths)
			{
				Result result;
				if (!run(streams, size, seconds, shared, result))
					return 1;
				size_t bytes = static_cast<size_t>(size.width) * size.height * 4;
				double copy = memcpySeconds(bytes), tcp = bareTcpSeconds(bytes);
				double perFrame = result.delivered ? result.cpu / static_cast<double>(result.delivered) : 0;
				auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
				printf("%-7d %-5s %-6s %6d %8.1f %5ld %9ld %7ld %6.2f ms %6.2f ms %7.3f ms %6.3f ms %6.2f %6.3f ms "
				       "%6.2f %6.3f ms %6.2f\n",
				       streams, size.name, shared ? "shared" : "tcp", result.sharedStreams,
				       static_cast<double>(result.delivered) / streams / result.seconds, result.sent, result.delivered,
				       result.dropped, percentile(result.latencies, 0.5), percentile(result.latencies, 0.99),
				       perFrame * 1e3, copy * 1e3, ratio(perFrame, copy), result.pacedCopy * 1e3,
				       ratio(perFrame, result.pacedCopy), tcp * 1e3, ratio(tcp, copy));
				fflush(stdout);
			}
	return 0;
}

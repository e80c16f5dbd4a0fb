// bench-relay: the whole relay under load, between real processes. For each
// format it starts an NDI registry of its own, N test sources (stamped with
// their send time and a sequence number), the relay without a window and N
// test receivers, one on each channel's output; steps channel k to source k
// through the relay's control endpoint; then measures for a while:
//   per channel  frames in and out per second (in: the source's frames in
//                the window, by their sequence numbers; out: what the
//                receiver got), drops (in - out), and the added latency
//                (receive time minus the send time in the frame) at p50 and
//                p99;
//   the relay    CPU time per frame sent (user and system, all threads) and
//                memory: its own (the resident pages less those of its
//                sources' rings, which it maps to read pictures in place:
//                those are its sources' memory), proportional (PSS) and
//                resident, now and at their highest;
//              and allocations per frame sent (a counter preloaded into it);
// and, in the same run, the references: libswscale's bilinear scaling of the
// same picture to 1920x1080 on one thread, and a memcpy of the picture (CPU
// time per frame, median), both out of the cache (each copy between buffers
// not touched since the last round through more memory than the processor's
// last-level cache holds, at least 256 MiB, as the relay's copies of frames
// arriving from other processes are) and in it (the same two buffers again).
//
// Also the relay's wake-ups per frame (its threads going to sleep, each to
// be woken again; beside them the context switches, which also count the
// threads the machine's other work put off the processor) and the sources'
// CPU time per frame they sent.
//
// Goals, one line per format: no drops and p99 under one frame's time for
// every format; the relay's CPU per frame at most a tenth of the scaling
// reference for 720p sources and 0.08 of it for 2160p sources (whose relay
// holds at most 0.6 GiB), and at most one out-of-cache memcpy of the frame
// for 1080p sources at 30 fps (a fit that changes nothing, so nothing need
// be copied). 1080p60 prints its ratios without a CPU goal. With fewer than
// the relay's eight channels, the others are stepped to a source that sends
// one picture and then nothing, so that the relay's CPU time is that of the
// channels measured. A run of a minute or more has a second goals line: the
// relay's anonymous memory in the last fifth of the window within a tenth of
// what it was in the first fifth.
//
//   build/main/tools/bench-relay/bench-relay [--channels N] [--seconds S] [--formats 720p30,1080p30,1080p60,2160p30]
//   [--cores C] [--sources-over-tcp]
//   build/main/tools/bench-relay/bench-relay --soak [--minutes 60] [--restart-minutes 10]
//
// --sources-over-tcp: the sources send over TCP (ZEL_NDI_SHARED_MEMORY=0 on
// their side), as sources on other machines do; the same goals, except that
// an unchanged 1080p picture may cost the kernel's receive copy (a reference
// of its own: the frame received over loopback TCP on one thread) and one
// out-of-cache memcpy more.
//
// Further runs: --fan-out (one source on one channel read once, then on all
// the channels with each output read once and twice: the source's and the
// relay's CPU per frame against the number of receivers on the host, which
// must not make them grow), --overload (the channels at normal load, then the
// same pictures at a rate that asks of the relay, held to a few cores, twice
// the CPU time those cores have: drops, memory, its rise over the overload,
// and latency), --restarts R (one source killed and started again R times:
// the relay's anonymous memory before and after, as a ratio) and --soak (an
// aged relay beside fresh ones in the same run, see runSoak: a connection or
// a channel must not grow dearer with its age).
//
// Not a test: it prints figures and says which goals it reached; it exits 2
// when the run itself could not be made, and 1 when a soak's side failed.
#include "NdiTestPicture.h"
#include "NdiTestSupport.h"
#include "RelayChannels.h"
#include "SoakScore.h"

#include <json-c/json.h>
#include <zmq.h>

extern "C"
{
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sched.h>
#include <thread>
#include <sstream>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using nditest::Child;
using nditest::Clock;
using nditest::msSince;

namespace
{

const char *kSourcesHost = "bench-sources";
const char *kRelayHost = "bench-relay";

struct Format
{
	std::string name;
	long width, height, fps;
	bool goals = true; // whether its run prints the format's goals line
};

const char *reached(bool yes)
{
	return yes ? "reached" : "missed";
}

std::optional<Format> parseFormat(const std::string &text)
{
	if (text == "720p30")
		return Format{text, 1280, 720, 30};
	if (text == "1080p30")
		return Format{text, 1920, 1080, 30};
	if (text == "1080p60")
		return Format{text, 1920, 1080, 60};
	if (text == "2160p30")
		return Format{text, 3840, 2160, 30};
	if (text == "480p30")
		return Format{text, 640, 480, 30};
	return std::nullopt;
}

std::string jsonMember(const std::string &text, const char *name)
{
	json_object *o = json_tokener_parse(text.c_str());
	json_object *member = nullptr;
	std::string out;
	if (o && json_object_object_get_ex(o, name, &member))
		out = json_object_is_type(member, json_type_string)
		          ? json_object_get_string(member)
		          : json_object_to_json_string_ext(member, JSON_C_TO_STRING_PLAIN);
	json_object_put(o);
	return out;
}

// The relay's control endpoint, asked one request at a time.
class Control
{
  public:
	explicit Control(std::string endpoint) : endpoint(std::move(endpoint)), context(zmq_ctx_new()) {}
	~Control() { zmq_ctx_term(context); }
	std::string ask(const char *kind, const std::string &port, const char *form = nullptr)
	{
		json_object *o = json_object_new_object();
		json_object_object_add(o, "request", json_object_new_string(kind));
		json_object_object_add(o, "port", json_object_new_string(port.c_str()));
		if (form)
			json_object_object_add(o, "form", json_object_new_string(form));
		std::string request = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
		json_object_put(o);
		void *socket = zmq_socket(context, ZMQ_REQ);
		int linger = 0, timeout = 5000;
		zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
		zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
		std::string answer;
		if (zmq_connect(socket, endpoint.c_str()) == 0 && zmq_send(socket, request.data(), request.size(), 0) >= 0)
		{
			char buffer[1 << 16];
			int n = zmq_recv(socket, buffer, sizeof buffer, 0);
			if (n > 0)
				answer.assign(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer));
		}
		zmq_close(socket);
		return answer;
	}
	// A port's value in its text form, or "" when there is no answer.
	std::string value(const std::string &port)
	{
		std::string answer = ask("getPortValue", port, "text");
		return jsonMember(answer, "ok") == "true" ? jsonMember(answer, "value") : "";
	}
	bool fire(const std::string &port) { return jsonMember(ask("fireTriggerPort", port), "ok") == "true"; }

  private:
	std::string endpoint;
	void *context;
};

double percentile(std::vector<double> values, double p)
{
	if (values.empty())
		return 0;
	size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
	std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
	return values[at];
}

double threadCpuSeconds()
{
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// libswscale's bilinear scaling of one BGRA picture to 1920x1080 on one
// thread: CPU seconds per frame, the median of some runs.
double swscaleSecondsPerFrame(long width, long height)
{
	const int outWidth = 1920, outHeight = 1080;
	SwsContext *context = sws_getContext(static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_BGRA, outWidth,
	                                     outHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
	if (!context)
		return 0;
	std::vector<uint8_t> in(static_cast<size_t>(width * height * 4)),
	    out(static_cast<size_t>(outWidth * outHeight * 4));
	for (size_t i = 0; i < in.size(); ++i)
		in[i] = static_cast<uint8_t>(i * 7 + i / 4093);
	const uint8_t *source[4] = {in.data()};
	int sourceStride[4] = {static_cast<int>(width * 4)};
	uint8_t *destination[4] = {out.data()};
	int destinationStride[4] = {outWidth * 4};
	std::vector<double> times;
	for (int i = 0; i < 31; ++i)
	{
		double start = threadCpuSeconds();
		sws_scale(context, source, sourceStride, 0, static_cast<int>(height), destination, destinationStride);
		if (i > 0)
			times.push_back(threadCpuSeconds() - start);
	}
	sws_freeContext(context);
	return percentile(times, 0.5);
}

// An NDI registry of the run's own (a separate program, as on a studio
// network); its address goes to `address`. NULL when none could be started.
std::unique_ptr<Child> startRegistry(int runIndex, std::string &address)
{
	for (int attempt = 0; attempt < 20; ++attempt)
	{
		// Ports 10000..11999, below the kernel's ephemeral range and away
		// from the tests' ports; claimed until the registry listens, so
		// that two benchmarks at once never take the same one.
		nditest::PortClaim claim(10000, 2000, runIndex * 101 + attempt);
		if (!claim.held())
			break;
		address = "127.0.0.1:" + std::to_string(claim.port());
		auto child = std::make_unique<Child>(std::vector<std::string>{BENCH_NDI_REGISTRY, "--address", address},
		                                     std::vector<std::string>{}, Child::OutputAndLog);
		if (child->waitForLine({"serving the NDI registry"}, 10000))
			return child;
	}
	fprintf(stderr, "bench-relay: couldn't start an NDI registry\n");
	return nullptr;
}

// A memcpy of one BGRA picture on one thread: CPU seconds per frame, the
// median of some runs (the buffers written once first, so no page is new).
// In the cache: the same two buffers every time.
double memcpyInCacheSecondsPerFrame(long width, long height)
{
	std::vector<uint8_t> in(static_cast<size_t>(width * height * 4), 1), out(in.size(), 2);
	std::vector<double> times;
	for (int i = 0; i < 31; ++i)
	{
		double start = threadCpuSeconds();
		memcpy(out.data(), in.data(), in.size());
		if (i > 0)
			times.push_back(threadCpuSeconds() - start);
		in[static_cast<size_t>(i)] = out[static_cast<size_t>(i) + 1]; // keeps the copy
	}
	return percentile(times, 0.5);
}

// Bytes a reference must go through to be out of the cache: twice the
// last-level cache the processor reports, at least 256 MiB, at most 2 GiB.
size_t outOfCacheBytes()
{
	long cache = 0;
	for (int level : {_SC_LEVEL4_CACHE_SIZE, _SC_LEVEL3_CACHE_SIZE, _SC_LEVEL2_CACHE_SIZE})
		if (cache <= 0)
			cache = sysconf(level);
	size_t bytes = 2 * static_cast<size_t>(std::max(cache, 0L));
	return std::clamp<size_t>(bytes, size_t(256) << 20, size_t(2048) << 20);
}

// Out of the cache: the picture copied from one frame-sized slot of a pool
// that holds outOfCacheBytes() to the next, round after round, so that each
// copy reads and writes memory the cache has let go since the last round
// (the first round, which maps the pages, is not timed).
double memcpyOutOfCacheSecondsPerFrame(long width, long height)
{
	size_t frame = static_cast<size_t>(width * height * 4);
	size_t slots = std::max<size_t>(4, outOfCacheBytes() / frame);
	std::vector<uint8_t> pool(slots * frame, 1);
	std::vector<double> times;
	size_t copies = std::max<size_t>(31, 2 * slots);
	for (size_t i = 0; i < copies; ++i)
	{
		uint8_t *from = pool.data() + (i % slots) * frame, *to = pool.data() + ((i + 1) % slots) * frame;
		double start = threadCpuSeconds();
		memcpy(to, from, frame);
		if (i >= slots)
			times.push_back(threadCpuSeconds() - start);
	}
	return percentile(times, 0.5);
}

// The kernel's receive copy: one BGRA picture received over TCP on the
// loopback interface into a buffer of its own, the receiving thread's CPU
// seconds per frame, the median of some (the sender on a thread of its own).
// 0 when no connection could be made.
double tcpReceiveSecondsPerFrame(long width, long height)
{
	size_t frame = static_cast<size_t>(width * height * 4);
	int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof address;
	if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
	    listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
	{
		if (listener >= 0)
			close(listener);
		return 0;
	}
	const int frames = 31;
	std::thread sender(
	    [&]
	    {
		    int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		    if (out >= 0 && connect(out, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
		    {
			    std::vector<uint8_t> picture(frame, 3);
			    for (int i = 0; i < frames; ++i)
				    for (size_t sent = 0; sent < frame;)
				    {
					    ssize_t n = send(out, picture.data() + sent, frame - sent, MSG_NOSIGNAL);
					    if (n <= 0)
						    break;
					    sent += static_cast<size_t>(n);
				    }
		    }
		    if (out >= 0)
			    close(out);
	    });
	int in = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
	std::vector<uint8_t> picture(frame, 1);
	std::vector<double> times;
	for (int i = 0; in >= 0 && i < frames; ++i)
	{
		double start = threadCpuSeconds();
		size_t got = 0;
		while (got < frame)
		{
			ssize_t n = recv(in, picture.data() + got, frame - got, 0);
			if (n <= 0)
				break;
			got += static_cast<size_t>(n);
		}
		if (got < frame)
			break;
		if (i > 0)
			times.push_back(threadCpuSeconds() - start);
	}
	if (in >= 0)
		close(in);
	close(listener);
	sender.join();
	return percentile(times, 0.5);
}

// The relay's allocation counter: a file of one 64-bit count that the
// preloaded library (BENCH_ALLOCATION_LIBRARY) adds to and this process maps.
class AllocationCounter
{
  public:
	explicit AllocationCounter(const std::string &path) : path(path)
	{
		int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		if (fd < 0)
			return;
		if (ftruncate(fd, sizeof(uint64_t)) == 0)
		{
			void *page = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
			if (page != MAP_FAILED)
				counter = static_cast<std::atomic<uint64_t> *>(page);
		}
		close(fd);
	}
	~AllocationCounter()
	{
		if (counter)
			munmap(counter, sizeof(uint64_t));
		unlink(path.c_str());
	}
	std::vector<std::string> environment() const
	{
		if (!counter)
			return {};
		return {"LD_PRELOAD=" BENCH_ALLOCATION_LIBRARY, "BENCH_ALLOCATION_COUNTER=" + path};
	}
	uint64_t value() const { return counter ? counter->load() : 0; }
	bool works() const { return counter && counter->load() > 0; }

  private:
	std::string path;
	std::atomic<uint64_t> *counter = nullptr;
};

// The relay's memory as /proc tells it: resident (RSS), proportional (PSS:
// each shared page divided among the processes that map it), and its own:
// the resident pages less those of rings in shared memory that other
// processes made and it only reads (its sources' rings, mapped read-only:
// their pages are their makers' whether the relay reads them or not). Its
// own memory is what the relay costs the machine: its anonymous memory, its
// files' pages and the rings it made itself for its receivers. In KiB; -1
// when the process can't be read.
struct Memory
{
	long residentKb = -1, proportionalKb = -1, ownKb = -1;
};

Memory memoryOf(pid_t pid)
{
	Memory m;
	FILE *f = fopen(("/proc/" + std::to_string(pid) + "/smaps").c_str(), "r");
	if (!f)
		return m;
	char line[512];
	long resident = 0, proportional = 0, othersRings = 0;
	bool othersRing = false;
	while (fgets(line, sizeof line, f))
	{
		unsigned long from, to;
		char permissions[8];
		if (sscanf(line, "%lx-%lx %7s", &from, &to, permissions) == 3)
		{
			othersRing = strstr(line, "/memfd:zel-ndi-ring") && strcmp(permissions, "r--s") == 0;
			continue;
		}
		long kb;
		if (sscanf(line, "Rss: %ld kB", &kb) == 1)
		{
			resident += kb;
			if (othersRing)
				othersRings += kb;
		}
		else if (sscanf(line, "Pss: %ld kB", &kb) == 1)
			proportional += kb;
	}
	fclose(f);
	m.residentKb = resident;
	m.proportionalKb = proportional;
	m.ownKb = resident - othersRings;
	return m;
}

// Reads what test receivers printed so far, so that none waits for its
// pipe: each line of a received frame goes to `frame` with the receiver's
// index.
void readFrames(std::vector<std::unique_ptr<Child>> &receivers,
                const std::function<void(size_t, const std::string &)> &frame)
{
	for (size_t k = 0; k < receivers.size(); ++k)
	{
		std::string line;
		while (receivers[k]->readLine(line, 1))
		{
			receivers[k]->lines.clear();
			if (line.find("\"event\":\"frame\"") != std::string::npos)
				frame(k, line);
		}
	}
}

// The source's frames from the last one a receiver got (sequence number
// `last`, -1 for none) to this one: sequence numbers of 16 bits.
long framesSince(long last, long sequence)
{
	return last < 0 ? 1 : (sequence - last + 65536) % 65536;
}

struct ChannelFigures
{
	long received = 0;
	long firstSequence = -1, lastSequence = -1;
	long sourceFrames = 0; // the source's frames from the first to the last received, by sequence
	std::vector<double> latenciesMs;
};

struct Options
{
	int channels = 8;
	long seconds = 10;
	std::vector<Format> formats;
	int cores = 0;               // the relay held to this many cores (0: all)
	int sources = 0;             // sources, channel k on source k % sources (0: one per channel)
	int readers = 1;             // receivers on each channel's output
	bool sourcesOverTcp = false; // the sources send every picture over TCP
};

// What a run measured that the overload and fan-out summaries compare.
struct RunFigures
{
	long peakKb = 0;
	double p99Ms = 0;
	double seconds = 0, cpuSeconds = 0; // the window, and the relay's CPU time in it
	long sourceFrames = 0, received = 0, drops = 0;
	double cpuPerFrameMs = 0;
	std::vector<double> stretchP99Ms; // latency p99 of each 10 s
	double sourceCpuPerFrameMs = 0;
	double earlyAnonymousKb = 0, lateAnonymousKb = 0; // see AnonymousMemory
};

// The relay's anonymous memory over the measured window, read once a second:
// the median of the first fifth and of the last fifth, and the highest. Its
// pools and queues are bounded and let unused buffers go, so a long run must
// end where it began: a rise is memory that something keeps gathering.
struct AnonymousMemory
{
	std::vector<long> readingsKb;
	double fifthKb(bool last) const
	{
		size_t n = std::max<size_t>(1, readingsKb.size() / 5);
		auto from = last ? readingsKb.end() - static_cast<long>(n) : readingsKb.begin();
		return percentile(std::vector<double>(from, from + static_cast<long>(n)), 0.5);
	}
	// Whether the last fifth's median is within a tenth of the first's.
	static bool flat(double earlyKb, double lateKb) { return lateKb <= earlyKb * 1.1; }
	// Prints the figures, with a goals line for a run long enough to tell.
	void print(const char *run, long seconds) const
	{
		if (readingsKb.size() < 10)
			return;
		double early = fifthKb(false), late = fifthKb(true);
		printf("memory   anonymous %.0f MiB in the first fifth of the window, %.0f MiB in the last (medians), "
		       "highest %ld MiB: %+.0f MiB, %.3f times\n",
		       early / 1024, late / 1024, *std::max_element(readingsKb.begin(), readingsKb.end()) / 1024,
		       (late - early) / 1024, late / early);
		if (seconds >= 60)
			printf("goals    %s: anonymous memory at the end within a tenth of the start's: %s\n", run,
			       reached(flat(early, late)));
	}
};

// The relay's system calls, its threads' sleeps (a thread that waits and is
// woken again: a wake-up) and its context switches (the sleeps and the
// threads put off the processor, as other work on a busy machine does) over
// a window, counted by perf where it can count them.
class KernelCounts
{
  public:
	KernelCounts(pid_t pid, long seconds, const std::string &file) : file(file)
	{
		if (access("/usr/bin/perf", X_OK) != 0)
			return;
		// A switch away from a thread in an interruptible or uninterruptible
		// sleep (prev_state's two low bits) is a sleep.
		counter = std::make_unique<Child>(
		    std::vector<std::string>{"/usr/bin/perf", "stat", "-x,", "-o", file, "-e", "raw_syscalls:sys_enter", "-e",
		                             "sched:sched_switch", "--filter", "prev_state & 3", "-e", "context-switches", "-p",
		                             std::to_string(pid), "--", "sleep", std::to_string(seconds)},
		    std::vector<std::string>{}, Child::OutputAndLog);
	}
	~KernelCounts() { unlink(file.c_str()); }
	// Waits for the count; false when there is none.
	bool read(double &syscalls, double &sleeps, double &switches)
	{
		if (!counter)
			return false;
		counter->wait(30000);
		FILE *f = fopen(file.c_str(), "r");
		if (!f)
			return false;
		char line[512];
		int found = 0;
		while (fgets(line, sizeof line, f))
		{
			double value;
			if (sscanf(line, "%lf,", &value) != 1)
				continue;
			if (strstr(line, "raw_syscalls:sys_enter"))
				syscalls = value, found |= 1;
			else if (strstr(line, "sched:sched_switch"))
				sleeps = value, found |= 2;
			else if (strstr(line, "context-switches"))
				switches = value, found |= 4;
		}
		fclose(f);
		return found == 7;
	}

  private:
	std::string file;
	std::unique_ptr<Child> counter;
};

// Starts the relay on the first `cores` processors only (all for 0): the
// child inherits this process's affinity, which is put back after.
std::unique_ptr<Child> startRelay(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                                  int cores)
{
	cpu_set_t all, few;
	bool held = cores > 0 && sched_getaffinity(0, sizeof all, &all) == 0;
	if (held)
	{
		CPU_ZERO(&few);
		for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
			if (CPU_ISSET(cpu, &all))
				CPU_SET(cpu, &few), ++taken;
		sched_setaffinity(0, sizeof few, &few);
	}
	auto relay = std::make_unique<Child>(argv, environment, Child::OutputAndLog);
	if (held)
		sched_setaffinity(0, sizeof all, &all);
	return relay;
}

// One format's run; false when it couldn't be set up.
bool run(const Options &options, const Format &format, const std::string &folder, int runIndex,
         RunFigures *out = nullptr)
{
	const int sourceCount = options.sources ? options.sources : options.channels;
	printf("\n== %d channels of %ldx%ld at %ld fps, %ld s measured (relay without a window%s)%s%s\n", options.channels,
	       format.width, format.height, format.fps, options.seconds,
	       options.cores ? (", on " + std::to_string(options.cores) + (options.cores == 1 ? " core" : " cores")).c_str()
	                     : "",
	       sourceCount != options.channels
	           ? (", " + std::to_string(sourceCount) + (sourceCount == 1 ? " source" : " sources")).c_str()
	           : "",
	       options.readers != 1 ? (", each output read by " + std::to_string(options.readers) + " receivers").c_str()
	                            : "");
	if (options.sourcesOverTcp)
		printf("   the sources send over TCP (ZEL_NDI_SHARED_MEMORY=0 on their side)\n");
	fflush(stdout);
	std::string address;
	std::unique_ptr<Child> registry = startRegistry(runIndex, address);
	if (!registry)
		return false;
	auto environment = [&](const char *host) {
		return std::vector<std::string>{"ZEL_NDI_REGISTRY=" + address, "ZEL_NDI_HOST_ID=" + std::string(host)};
	};

	std::vector<std::unique_ptr<Child>> sources;
	std::vector<std::string> names;
	std::vector<std::string> sourceEnvironment = environment(kSourcesHost);
	if (options.sourcesOverTcp)
		sourceEnvironment.push_back("ZEL_NDI_SHARED_MEMORY=0");
	for (int i = 0; i < sourceCount; ++i)
	{
		names.push_back("bench-" + format.name + "-" + std::to_string(i + 1));
		sources.push_back(std::make_unique<Child>(
		    std::vector<std::string>{BENCH_NDI_TEST_SOURCE, "--name", names.back(), "--pattern", "split", "--stamp",
		                             "--width", std::to_string(format.width), "--height", std::to_string(format.height),
		                             "--fps", std::to_string(format.fps)},
		    sourceEnvironment));
		if (!sources.back()->waitForLine({"\"event\":\"ready\""}, 10000))
		{
			fprintf(stderr, "bench-relay: test source %d didn't start\n", i + 1);
			return false;
		}
	}
	// The relay's channels past the first N are stepped to a source that
	// sends one picture and then nothing (named to come last in the list),
	// so that the relay's work is that of the N channels measured.
	const int relayChannels = static_cast<int>(relaytest::channels().size());
	const bool idle = options.channels < relayChannels;
	if (idle)
	{
		sources.push_back(std::make_unique<Child>(
		    std::vector<std::string>{BENCH_NDI_TEST_SOURCE, "--name", "bench-" + format.name + "-idle", "--pattern",
		                             "split", "--width", std::to_string(format.width), "--height",
		                             std::to_string(format.height), "--frames", "1"},
		    sourceEnvironment));
		if (!sources.back()->waitForLine({"\"event\":\"ready\""}, 10000))
		{
			fprintf(stderr, "bench-relay: the idle test source didn't start\n");
			return false;
		}
	}
	const int listed = sourceCount + (idle ? 1 : 0);

	std::string control = "ipc://" + folder + "/control-" + std::to_string(runIndex);
	std::vector<std::string> relayEnvironment = environment(kRelayHost);
	relayEnvironment.push_back("DISPLAY=");
	AllocationCounter allocations(folder + "/allocations-" + std::to_string(runIndex));
	for (const std::string &variable : allocations.environment())
		relayEnvironment.push_back(variable);
	std::unique_ptr<Child> relayChild =
	    startRelay({BENCH_RELAY_PROGRAM, "--zel-control", control}, relayEnvironment, options.cores);
	Child &relay = *relayChild;
	Control ask(control);
	if (!nditest::eventually(
	        [&] {
		        return relaytest::sourceNames(ask.value("ListNDISources:sourcesChanged")).size() ==
		               static_cast<size_t>(listed);
	        },
	        60000))
	{
		fprintf(stderr, "bench-relay: the relay never listed the %d sources\n", listed);
		return false;
	}
	// Channel k on the list's item k % sources + 1, its output read by
	// `readers` receivers (receiver k * readers + r); the channels past the
	// first N on the idle source.
	std::vector<std::string> list = relaytest::sourceNames(ask.value("ListNDISources:sourcesChanged"));
	auto itemOf = [&](int k) { return k < options.channels ? k % sourceCount : sourceCount; };
	for (int k = 0; k < relayChannels; ++k)
		for (int press = 0; press < itemOf(k); ++press)
			ask.fire(std::string(relaytest::channels()[static_cast<size_t>(k)].button) + ":pressed");
	for (int k = options.channels; k < relayChannels; ++k)
	{
		std::string counter = std::string(relaytest::channels()[static_cast<size_t>(k)].counter) + ":count";
		if (!nditest::eventually([&] { return ask.value(counter) == std::to_string(itemOf(k) + 1); }, 30000))
		{
			fprintf(stderr, "bench-relay: channel %d never reached the idle source\n", k + 1);
			return false;
		}
	}
	std::vector<std::unique_ptr<Child>> receivers;
	for (int k = 0; k < options.channels; ++k)
	{
		int item = k % sourceCount;
		std::string counter = std::string(relaytest::channels()[static_cast<size_t>(k)].counter) + ":count";
		if (!nditest::eventually([&] { return ask.value(counter) == std::to_string(item + 1); }, 30000))
		{
			fprintf(stderr, "bench-relay: channel %d never reached source %d\n", k + 1, item + 1);
			return false;
		}
		// The channel's own output: its sender's name.
		std::string output;
		std::string sender = std::string(relaytest::channels()[static_cast<size_t>(k)].sender) + ":sourceName";
		nditest::eventually(
		    [&]
		    {
			    output = jsonMember("{\"v\":" + ask.value(sender) + "}", "v");
			    return output.find(list[static_cast<size_t>(item)]) != std::string::npos;
		    },
		    30000);
		// Channels on one source share their output's name: the k-th of them
		// (by address) is taken for the k-th channel on that source.
		std::string pattern = std::string(kRelayHost) + " (" + output + ")";
		std::string nth = std::to_string(k / sourceCount + 1);
		for (int r = 0; r < options.readers; ++r)
			receivers.push_back(
			    std::make_unique<Child>(std::vector<std::string>{BENCH_NDI_TEST_RECEIVER, "--source", pattern, "--nth",
			                                                     nth, "--report", "--frames", "1000000", "--timeout-ms",
			                                                     std::to_string((options.seconds + 600) * 1000)},
			                            environment("bench-receivers")));
	}
	// Warm-up: every output flowing, then a few seconds more.
	for (size_t k = 0; k < receivers.size(); ++k)
		if (!receivers[k]->waitForLine({"\"event\":\"frame\""}, 60000))
		{
			fprintf(stderr, "bench-relay: no frame from channel %zu\n", k / static_cast<size_t>(options.readers) + 1);
			return false;
		}
	// Added latencies by stretch of 10 s, the relay's highest resident size, and
	// its resident size at the start of every minute (a long run shows whether
	// it stays flat).
	std::vector<std::vector<double>> stretches;
	struct Resident
	{
		long totalKb, anonymousKb, sharedKb;
	};
	std::vector<Resident> minutes;
	AnonymousMemory anonymous;
	// The highest of the relay's own and proportional memory, read every
	// half second (smaps takes a while to read).
	Memory highest;
	auto lastMemoryReading = Clock::now() - std::chrono::seconds(1);
	auto drain = [&](long ms, std::vector<ChannelFigures> *figures)
	{
		auto start = Clock::now();
		while (msSince(start) < ms)
		{
			// The relay's log, read so that it never waits for the pipe.
			std::string logLine;
			while (relay.readLine(logLine, 1))
				relay.lines.clear();
			if (figures)
			{
				long residentKb = nditest::processStatus(relay.id(), "VmRSS");
				if (msSince(lastMemoryReading) >= 500)
				{
					Memory now = memoryOf(relay.id());
					highest.ownKb = std::max(highest.ownKb, now.ownKb);
					highest.proportionalKb = std::max(highest.proportionalKb, now.proportionalKb);
					lastMemoryReading = Clock::now();
				}
				if (static_cast<size_t>(msSince(start) / 60000) >= minutes.size())
					minutes.push_back({residentKb, nditest::processStatus(relay.id(), "RssAnon"),
					                   nditest::processStatus(relay.id(), "RssShmem")});
				if (static_cast<size_t>(msSince(start) / 1000) >= anonymous.readingsKb.size())
					anonymous.readingsKb.push_back(nditest::processStatus(relay.id(), "RssAnon"));
			}
			readFrames(receivers,
			           [&](size_t k, const std::string &line)
			           {
				           if (!figures)
					           return;
				           ChannelFigures &f = (*figures)[k];
				           ++f.received;
				           std::string age = jsonMember(line, "ageUs"), sequence = jsonMember(line, "sequence");
				           if (!sequence.empty())
				           {
					           long s = std::stol(sequence);
					           f.sourceFrames += framesSince(f.lastSequence, s);
					           if (f.firstSequence < 0)
						           f.firstSequence = s;
					           f.lastSequence = s;
				           }
				           if (!age.empty())
				           {
					           f.latenciesMs.push_back(std::stod(age) / 1000);
					           size_t stretch = static_cast<size_t>(msSince(start) / 10000);
					           stretches.resize(std::max(stretches.size(), stretch + 1));
					           stretches[stretch].push_back(f.latenciesMs.back());
				           }
			           });
		}
	};
	drain(3000, nullptr);

	std::vector<ChannelFigures> figures(receivers.size());
	auto sourcesCpu = [&]
	{
		double total = 0;
		for (auto &source : sources)
			total += nditest::processCpuSeconds(source->id());
		return total;
	};
	double cpuBefore = nditest::processCpuSeconds(relay.id()), sourcesCpuBefore = sourcesCpu();
	KernelCounts kernel(relay.id(), options.seconds, folder + "/kernel-" + std::to_string(runIndex));
	uint64_t allocationsBefore = allocations.value();
	auto start = Clock::now();
	drain(options.seconds * 1000, &figures);
	double seconds = static_cast<double>(msSince(start)) / 1000;
	double cpu = nditest::processCpuSeconds(relay.id()) - cpuBefore;
	double sourceCpu = sourcesCpu() - sourcesCpuBefore;
	double syscalls = 0, sleeps = 0, switches = 0;
	bool counted = kernel.read(syscalls, sleeps, switches);
	uint64_t allocationCount = allocations.value() - allocationsBefore;
	// The relay's memory at the window's end, before the references are
	// timed (the relay goes on meanwhile).
	long rssKb = nditest::processStatus(relay.id(), "VmRSS"), peakKb = nditest::processStatus(relay.id(), "VmHWM");
	Memory memory = memoryOf(relay.id());
	highest.ownKb = std::max(highest.ownKb, memory.ownKb);
	highest.proportionalKb = std::max(highest.proportionalKb, memory.proportionalKb);

	printf("channel  in/s    out/s   drops  latency p50  p99 (ms)\n");
	// Frames sent: those of each channel's first reader (the others read
	// the same frames again).
	long totalOut = 0, totalDrops = 0, framesSent = 0;
	std::vector<double> all;
	for (size_t k = 0; k < figures.size(); ++k)
	{
		ChannelFigures &f = figures[k];
		long drops = std::max(0L, f.sourceFrames - f.received);
		totalOut += f.received, totalDrops += drops;
		if (k % static_cast<size_t>(options.readers) == 0)
			framesSent += f.received;
		all.insert(all.end(), f.latenciesMs.begin(), f.latenciesMs.end());
		std::string name = std::to_string(k / static_cast<size_t>(options.readers) + 1);
		if (options.readers > 1)
			name += "." + std::to_string(k % static_cast<size_t>(options.readers) + 1);
		printf("%-8s %-7.1f %-7.1f %-6ld %-12.1f %.1f\n", name.c_str(), static_cast<double>(f.sourceFrames) / seconds,
		       static_cast<double>(f.received) / seconds, drops, percentile(f.latenciesMs, 0.5),
		       percentile(f.latenciesMs, 0.99));
	}
	double p99 = percentile(all, 0.99), frameMs = 1000.0 / static_cast<double>(format.fps);
	double cpuPerFrameMs = framesSent ? cpu * 1000 / static_cast<double>(framesSent) : 0;
	double sourceFramesSent = static_cast<double>(sourceCount * format.fps) * seconds;
	double sourceCpuPerFrameMs = sourceFramesSent > 0 ? sourceCpu * 1000 / sourceFramesSent : 0;
	double referenceMs = swscaleSecondsPerFrame(format.width, format.height) * 1000;
	double copyMs = memcpyOutOfCacheSecondsPerFrame(format.width, format.height) * 1000;
	double cachedCopyMs = memcpyInCacheSecondsPerFrame(format.width, format.height) * 1000;
	double receiveMs = options.sourcesOverTcp ? tcpReceiveSecondsPerFrame(format.width, format.height) * 1000 : 0;
	double ratio = referenceMs > 0 ? cpuPerFrameMs / referenceMs : 0;
	double copies = copyMs > 0 ? cpuPerFrameMs / copyMs : 0;
	printf("all      drops %ld, latency p50 %.1f ms, p99 %.1f ms\n", totalDrops, percentile(all, 0.5), p99);
	printf("relay    CPU %.2f s over %.1f s (%.0f%% of one core), %.2f ms per frame sent\n", cpu, seconds,
	       cpu / seconds * 100, cpuPerFrameMs);
	printf("relay    memory: its own %ld MiB (peak %ld), proportional %ld MiB (peak %ld), resident %ld MiB (peak %ld; "
	       "with the pages of its sources' rings it reads)\n",
	       memory.ownKb / 1024, highest.ownKb / 1024, memory.proportionalKb / 1024, highest.proportionalKb / 1024,
	       rssKb / 1024, peakKb / 1024);
	if (counted && framesSent)
		printf("relay    %.1f system calls and %.1f wake-ups (threads gone to sleep; %.1f context switches) per "
		       "frame sent\n",
		       syscalls / static_cast<double>(framesSent), sleeps / static_cast<double>(framesSent),
		       switches / static_cast<double>(framesSent));
	else
		printf("relay    system calls and wake-ups not counted (perf can't count them here)\n");
	printf("sources  CPU %.2f s, %.3f ms per frame they sent (%d %s)\n", sourceCpu, sourceCpuPerFrameMs, sourceCount,
	       options.sourcesOverTcp ? "over TCP" : "through shared memory where they can");
	if (allocations.works())
		printf("relay    %.1f allocations per frame sent (%llu in the window)\n",
		       framesSent ? static_cast<double>(allocationCount) / static_cast<double>(framesSent) : 0.0,
		       static_cast<unsigned long long>(allocationCount));
	else
		printf("relay    allocations not counted (the counter could not be preloaded)\n");
	printf("reference libswscale bilinear %ldx%ld -> 1920x1080 BGRA, one thread: %.2f ms CPU per frame; memcpy of "
	       "the frame: %.2f ms out of the cache (%zu MiB gone through), %.2f ms in it\n",
	       format.width, format.height, referenceMs, copyMs, outOfCacheBytes() >> 20, cachedCopyMs);
	if (options.sourcesOverTcp)
		printf("reference the frame received over loopback TCP, one thread: %.2f ms CPU per frame\n", receiveMs);
	printf("ratio    relay CPU per frame / reference = %.3f; / out-of-cache memcpy = %.1f memcpys\n", ratio, copies);
	std::string cpuGoal;
	char figure[256];
	if (format.height == 720)
	{
		snprintf(figure, sizeof figure, "; CPU per frame at most 0.10 of the reference (%.3f): %s", ratio,
		         reached(ratio <= 0.1));
		cpuGoal = figure;
	}
	else if (format.height == 1080 && format.fps == 30 && options.sourcesOverTcp)
	{
		// The kernel's receive copy, and one more for the picture sent on.
		double mostMs = receiveMs + copyMs;
		snprintf(figure, sizeof figure,
		         "; CPU per frame at most the kernel's receive copy and one out-of-cache memcpy (%.2f ms against "
		         "%.2f): %s",
		         cpuPerFrameMs, mostMs, reached(receiveMs > 0 && cpuPerFrameMs <= mostMs));
		cpuGoal = figure;
	}
	else if (format.height == 1080 && format.fps == 30)
	{
		snprintf(figure, sizeof figure, "; CPU per frame at most 1 out-of-cache memcpy of the frame (%.2f): %s", copies,
		         reached(copies <= 1));
		cpuGoal = figure;
	}
	else if (format.height == 2160)
	{
		const long mostKb = 6L * 1024 * 1024 / 10;
		snprintf(figure, sizeof figure,
		         "; CPU per frame at most 0.08 of the reference (%.3f): %s; its own memory at most 0.6 GiB (peak "
		         "%.2f): %s",
		         ratio, reached(ratio <= 0.08), static_cast<double>(highest.ownKb) / 1024 / 1024,
		         reached(highest.ownKb <= mostKb));
		cpuGoal = figure;
	}
	else
		cpuGoal = "; CPU per frame " + std::to_string(ratio).substr(0, 5) + " of the reference (no goal)";
	if (format.goals)
		printf("goals    %s%s: no drops: %s; p99 under one frame (%.1f ms): %s%s\n", format.name.c_str(),
		       options.sourcesOverTcp ? " (sources over TCP)" : "", reached(totalDrops == 0), frameMs,
		       reached(p99 < frameMs), cpuGoal.c_str());
	if (stretches.size() > 1)
	{
		printf("latency p99 by 10 s, in frames of the source:");
		for (const std::vector<double> &stretch : stretches)
			printf(" %.2f", percentile(stretch, 0.99) * static_cast<double>(format.fps) / 1000);
		printf("\n");
	}
	if (minutes.size() > 1)
	{
		// The shared part is the rings' slots as they are first written: it
		// grows to the most slots a receiver ever held at once, never beyond
		// the rings' size.
		long anonymousKb = nditest::processStatus(relay.id(), "RssAnon");
		long sharedKb = nditest::processStatus(relay.id(), "RssShmem");
		printf("memory   resident at each minute, MiB (anonymous + shared):");
		for (const Resident &r : minutes)
			printf(" %ld+%ld", r.anonymousKb / 1024, r.sharedKb / 1024);
		printf("\nmemory   at the end %ld+%ld MiB: anonymous %.3f of the first minute's, all %.3f\n",
		       anonymousKb / 1024, sharedKb / 1024,
		       static_cast<double>(anonymousKb) / static_cast<double>(minutes.front().anonymousKb),
		       static_cast<double>(rssKb) / static_cast<double>(minutes.front().totalKb));
	}
	if (format.goals)
		anonymous.print(format.name.c_str(), options.seconds);
	fflush(stdout);
	if (out)
	{
		*out = {highest.ownKb, p99, seconds, cpu, 0, totalOut, totalDrops, cpuPerFrameMs, {}, sourceCpuPerFrameMs};
		if (anonymous.readingsKb.size() >= 10)
		{
			out->earlyAnonymousKb = anonymous.fifthKb(false);
			out->lateAnonymousKb = anonymous.fifthKb(true);
		}
		for (const ChannelFigures &f : figures)
			out->sourceFrames += f.sourceFrames;
		for (const std::vector<double> &stretch : stretches)
			out->stretchP99Ms.push_back(percentile(stretch, 0.99));
	}

	kill(relay.id(), SIGTERM);
	relay.wait(10000);
	return true;
}

// Restarts: one source (640x360 at 30 fps) that every channel follows, killed
// and started again `restarts` times: down 0.2 to 1 s, then streaming 0.5 to
// 1.5 s once every channel has taken it again. The relay's anonymous memory
// after the first few restarts and after the last few (medians of five
// readings, each with the source down), as a ratio; its threads and
// descriptors, which must not grow either.
bool runRestarts(int restarts, const std::string &folder)
{
	printf("\n== one source restarted %d times, every channel following it (relay without a window)\n", restarts);
	fflush(stdout);
	std::string address;
	std::unique_ptr<Child> registry = startRegistry(99, address);
	if (!registry)
		return false;
	auto environment = [&](const char *host) {
		return std::vector<std::string>{"ZEL_NDI_REGISTRY=" + address, "ZEL_NDI_HOST_ID=" + std::string(host)};
	};
	std::string control = "ipc://" + folder + "/control-restarts";
	std::vector<std::string> relayEnvironment = environment(kRelayHost);
	relayEnvironment.push_back("DISPLAY=");
	Child relay({BENCH_RELAY_PROGRAM, "--zel-control", control}, relayEnvironment, Child::OutputAndLog);
	Control ask(control);
	std::deque<std::string> relayLog; // the last lines, told when something fails
	auto drainRelay = [&]
	{
		std::string line;
		while (relay.readLine(line, 1))
		{
			relay.lines.clear();
			relayLog.push_back(line);
			if (relayLog.size() > 40)
				relayLog.pop_front();
		}
	};
	std::mt19937 random(static_cast<unsigned>(getpid()));
	auto pause = [&](long fromMs, long toMs)
	{
		auto start = Clock::now();
		long ms = fromMs + static_cast<long>(random() % static_cast<unsigned>(toMs - fromMs));
		while (msSince(start) < ms)
		{
			drainRelay();
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
	};
	std::vector<long> anonymousKb; // after each restart, the source down
	int baseThreads = 0, baseFiles = 0;
	std::vector<long> backMs;
	for (int restart = 1; restart <= restarts; ++restart)
	{
		Child source({BENCH_NDI_TEST_SOURCE, "--name", "restarted", "--pattern", "split", "--width", "640", "--height",
		              "360", "--fps", "30"},
		             environment(kSourcesHost));
		std::string ready;
		if (!source.waitForLine({"\"event\":\"ready\""}, 10000, &ready))
		{
			fprintf(stderr, "bench-relay: the source didn't start (restart %d)\n", restart);
			return false;
		}
		std::string url = jsonMember(ready, "url");
		std::string output = std::string(kSourcesHost) + " (restarted) (" + url + ")_1080";
		auto started = Clock::now();
		bool back = nditest::eventually(
		    [&]
		    {
			    drainRelay();
			    for (const relaytest::Channel &c : relaytest::channels())
				    if (jsonMember("{\"v\":" + ask.value(std::string(c.sender) + ":sourceName") + "}", "v") != output)
					    return false;
			    return true;
		    },
		    30000);
		if (!back)
		{
			fprintf(stderr, "bench-relay: not every channel took the source again (restart %d):\n", restart);
			for (const relaytest::Channel &c : relaytest::channels())
				fprintf(stderr, "  %s is %s\n", c.sender, ask.value(std::string(c.sender) + ":sourceName").c_str());
			fprintf(stderr, "the relay's list: %s\nthe relay's last lines:\n",
			        ask.value("ListNDISources:sourcesChanged").c_str());
			for (const std::string &line : relayLog)
				fprintf(stderr, "  %s\n", line.c_str());
			return false;
		}
		backMs.push_back(msSince(started));
		pause(500, 1500);
		source.stop(SIGKILL);
		pause(200, 1000);
		anonymousKb.push_back(nditest::processStatus(relay.id(), "RssAnon"));
		if (restart == 5)
		{
			baseThreads = static_cast<int>(nditest::processStatus(relay.id(), "Threads"));
			baseFiles = nditest::openFiles(relay.id());
		}
		if (restart % 25 == 0 || restart == restarts)
		{
			printf("restart %-4d anonymous memory %ld MiB, %ld threads, %d descriptors\n", restart,
			       nditest::processStatus(relay.id(), "RssAnon") / 1024, nditest::processStatus(relay.id(), "Threads"),
			       nditest::openFiles(relay.id()));
			fflush(stdout);
		}
	}
	std::vector<double> back(backMs.begin(), backMs.end());
	printf("channels back after a restart: median %.0f ms, p95 %.0f ms\n", percentile(back, 0.5),
	       percentile(back, 0.95));
	// The median of five readings: after restarts 3 to 7, and after the last five.
	auto median = [&](size_t from)
	{ return percentile(std::vector<double>(anonymousKb.begin() + from, anonymousKb.begin() + from + 5), 0.5); };
	if (restarts >= 12)
	{
		double baseKb = median(2), endKb = median(anonymousKb.size() - 5), ratio = endKb / baseKb;
		printf("anonymous memory after restarts 3-7: %.0f MiB, after the last five: %.0f MiB (medians); ratio %.3f, "
		       "%+.1f KiB per restart; threads %d -> %ld, descriptors %d -> %d\n",
		       baseKb / 1024, endKb / 1024, ratio, (endKb - baseKb) / (restarts - 7), baseThreads,
		       nditest::processStatus(relay.id(), "Threads"), baseFiles, nditest::openFiles(relay.id()));
		printf("goal     within 5%% of where it was after the first few restarts: %s\n",
		       ratio <= 1.05 ? "reached" : "missed");
	}
	fflush(stdout);
	kill(relay.id(), SIGTERM);
	relay.wait(10000);
	return true;
}

// Overload: the channels at normal load first (the format at its own rate,
// the relay on every core), which gives the relay's CPU per frame; then the
// same pictures at the rate that asks of the relay twice the CPU time of the
// cores it is now held to (1 unless --cores says otherwise; at least twice
// the format's rate, at most 240 fps). More frames arrive than the relay can
// take, so it must drop some, and it must drop only frames: its highest
// resident size at most twice that of the normal load, and its added latency
// (p99 of every 10 s) under two frames of the source however long the
// overload lasts. Whether the overload was real is told by the relay's CPU
// use, as a share of its cores, and its drops.
bool runOverload(Options options, const Format &format, const std::string &folder)
{
	int cores = options.cores ? options.cores : 1;
	RunFigures normal, overloaded;
	options.cores = 0;
	Format normalFormat = format;
	normalFormat.goals = false;
	if (!run(options, normalFormat, folder, 0, &normal))
		return false;
	const double demand = 2; // the CPU time asked for, in the cores' time
	const long highestRate = 240;
	double wanted = normal.cpuPerFrameMs > 0 ? demand * cores * 1000 / (options.channels * normal.cpuPerFrameMs) : 0;
	long fps = std::clamp(static_cast<long>(std::ceil(wanted)), 2 * format.fps, highestRate);
	Format fast{format.name.substr(0, format.name.find('p') + 1) + std::to_string(fps), format.width, format.height,
	            fps, false};
	options.cores = cores;
	if (!run(options, fast, folder, 1, &overloaded))
		return false;
	double offered = normal.cpuPerFrameMs * options.channels * static_cast<double>(fps) / 1000 / cores;
	double used = overloaded.seconds > 0 ? overloaded.cpuSeconds / overloaded.seconds / cores : 0;
	double dropShare = overloaded.sourceFrames > 0
	                       ? static_cast<double>(overloaded.drops) / static_cast<double>(overloaded.sourceFrames)
	                       : 0;
	double memoryRatio = static_cast<double>(overloaded.peakKb) / static_cast<double>(std::max(1L, normal.peakKb));
	double frameMs = 1000.0 / static_cast<double>(fps);
	double worstStretchFrames = 0;
	for (double p99 : overloaded.stretchP99Ms)
		worstStretchFrames = std::max(worstStretchFrames, p99 / frameMs);
	printf("\noverload %d channels of %s on %d core%s: %.1f times the CPU time the cores have asked for (at the "
	       "normal load's %.2f ms per frame); the relay used %.2f of its cores\n",
	       options.channels, fast.name.c_str(), cores, cores == 1 ? "" : "s", offered, normal.cpuPerFrameMs, used);
	printf("overload drops %ld of %ld frames (%.1f%%), %.1f frames sent per second; its own memory at most %ld MiB "
	       "against %ld MiB at normal load: ratio %.2f; added latency p99 %.1f ms = %.2f frames, the worst 10 s %.2f "
	       "frames\n",
	       overloaded.drops, overloaded.sourceFrames, dropShare * 100,
	       static_cast<double>(overloaded.received) / std::max(overloaded.seconds, 1e-9), overloaded.peakKb / 1024,
	       normal.peakKb / 1024, memoryRatio, overloaded.p99Ms, overloaded.p99Ms / frameMs, worstStretchFrames);
	// Frames queue wherever the relay falls behind: what they leave behind
	// must not gather while the overload lasts.
	bool anonymousKnown = overloaded.earlyAnonymousKb > 0;
	if (anonymousKnown)
		printf("overload anonymous memory %.0f MiB in the first fifth of the overload, %.0f MiB in the last (medians): "
		       "%+.0f MiB\n",
		       overloaded.earlyAnonymousKb / 1024, overloaded.lateAnonymousKb / 1024,
		       (overloaded.lateAnonymousKb - overloaded.earlyAnonymousKb) / 1024);
	printf("goals    overloaded (the relay at 0.9 of its cores or more, and dropping): %s; memory at most twice the "
	       "normal load's: %s; anonymous memory at the end within a tenth of the start's: %s; p99 under two frames "
	       "in every 10 s: %s\n",
	       reached(used >= 0.9 && overloaded.drops > 0), reached(memoryRatio <= 2),
	       anonymousKnown ? reached(AnonymousMemory::flat(overloaded.earlyAnonymousKb, overloaded.lateAnonymousKb))
	                      : "not measured (a window under 10 s)",
	       reached(worstStretchFrames < 2));
	fflush(stdout);
	return true;
}

// Fan-out: a source for each channel (each source read by one of the relay's
// channels); then one source on every channel, each output read by one
// receiver and then by two. The sources' CPU per frame they send against
// their receivers on this host (1, then all the channels), and the relay's
// CPU per frame it sends against the receivers of each output (1, then 2):
// neither may grow (within a tenth, the noise of a shared machine).
bool runFanOut(Options options, const Format &format, const std::string &folder)
{
	struct Point
	{
		int sources, readers;
		RunFigures figures;
	};
	std::vector<Point> points = {{options.channels, 1, {}}, {1, 1, {}}, {1, 2, {}}};
	Format quiet = format;
	quiet.goals = false;
	int index = 10;
	for (Point &point : points)
	{
		Options o = options;
		o.readers = point.readers;
		o.sources = point.sources;
		if (!run(o, quiet, folder, index++, &point.figures))
			return false;
	}
	printf("\nfan-out  %s, %d channels: receivers of each source (the relay's channels) and of each output; CPU per "
	       "frame sent by a source, by the relay\n",
	       format.name.c_str(), options.channels);
	for (const Point &point : points)
		printf("fan-out  %d per source, %d per output: source %.3f ms, relay %.3f ms\n",
		       options.channels / point.sources, point.readers, point.figures.sourceCpuPerFrameMs,
		       point.figures.cpuPerFrameMs);
	double sourceGrowth = points[1].figures.sourceCpuPerFrameMs / std::max(points[0].figures.sourceCpuPerFrameMs, 1e-9);
	double relayGrowth = points[2].figures.cpuPerFrameMs / std::max(points[1].figures.cpuPerFrameMs, 1e-9);
	printf("goals    fan-out %s: the source's CPU per frame with %d receivers against 1 (%.2f) at most 1.1: %s; the "
	       "relay's with 2 receivers per output against 1 (%.2f) at most 1.1: %s\n",
	       format.name.c_str(), options.channels, sourceGrowth, reached(sourceGrowth <= 1.1), relayGrowth,
	       reached(relayGrowth <= 1.1));
	fflush(stdout);
	return true;
}

// A soak (--soak): an aged relay beside fresh ones in the same run, so that
// the machine's load, which moves a relay's cost more than its age does,
// falls on all of them alike. Sides A, B and C each have an NDI registry of
// their own, a source for each channel, the relay without a window and a
// test receiver on each output. A runs for the whole soak; B and C are
// stopped and started anew every few minutes, out of step, all of each: its
// sources as well as its relay and receivers, since a source's connections
// to a relay age with the relay. Each minute, for each side: the relay's CPU
// time per frame sent, the frames its receivers missed per thousand its
// sources sent (the sources' own counts against the pictures that came, as
// SoakScore.h counts them), and the sources' CPU time per frame; then the
// same by ten minutes, with A over B and C together. Losses are compared as
// shares of ten minutes' frames, not per minute: a loaded machine loses
// frames in stalls of a second or so, which fall on every side at once or on
// one alone, and a minute holds too few of them for a ratio. Goal: in the
// last ten minutes, A at most 1.05 times the fresh relays, in CPU per frame
// and in frames missed; beside it, A over B and C in the first ten minutes,
// when all three were young, which is a bias between the sides and not age.
// A side that fails (a process ended, a channel silent, a CPU time unread:
// SoakScore.h) ends the soak, which says so and exits with status 1.

// Reads a child's lines until one holds the fragment, calling `meanwhile`
// while none comes (the other side's pipes are read there); false after
// timeoutMs.
bool waitForLine(Child &child, const char *fragment, long timeoutMs, const std::function<void()> &meanwhile,
                 std::string *found = nullptr)
{
	auto start = Clock::now();
	std::string line;
	while (msSince(start) < timeoutMs)
	{
		if (!child.readLine(line, 20))
		{
			meanwhile();
			continue;
		}
		child.lines.clear();
		if (line.find(fragment) == std::string::npos)
			continue;
		if (found)
			*found = line;
		return true;
	}
	return false;
}

// Whether a child has ended (and waits to be reaped).
bool hasEnded(pid_t pid)
{
	std::optional<nditest::ProcessStat> stat = nditest::readProcessStat(pid);
	return !stat || !stat->running();
}

// A whole number member of a JSON line, or nothing.
std::optional<long> numberMember(const std::string &line, const char *name)
{
	std::string text = jsonMember(line, name);
	char *end = nullptr;
	long value = strtol(text.c_str(), &end, 10);
	if (text.empty() || *end)
		return std::nullopt;
	return value;
}

// One side of a soak: its registry, sources, relay and receivers, and what
// they did since the last minute ended.
class SoakSide
{
  public:
	SoakSide(std::string label, const Format &format, int channels, long minutes, const std::string &folder, int salt)
	    : label(std::move(label)), format(format), channelCount(channels), receiverMs((minutes + 10) * 60000),
	      folder(folder), salt(salt)
	{
	}
	~SoakSide()
	{
		stop([] {});
	}

	// Starts every process of the side, steps channel k to source k and
	// waits until every output flows, then three seconds more, which are not
	// counted; `meanwhile` is called while it waits. False (told) when the
	// side could not be set up.
	bool start(const std::function<void()> &meanwhile)
	{
		std::string address;
		++starts;
		registry = startRegistry(salt + 7 * starts, address);
		if (!registry)
			return false;
		auto environment = [&](const char *host) {
			return std::vector<std::string>{"ZEL_NDI_REGISTRY=" + address, "ZEL_NDI_HOST_ID=" + std::string(host)};
		};
		std::vector<std::string> sourceNames;
		for (int i = 0; i < channelCount; ++i)
		{
			sources.push_back(std::make_unique<Child>(
			    std::vector<std::string>{
			        BENCH_NDI_TEST_SOURCE, "--name", "bench-" + format.name + "-" + label + std::to_string(i + 1),
			        "--pattern", "split", "--stamp", "--width", std::to_string(format.width), "--height",
			        std::to_string(format.height), "--fps", std::to_string(format.fps), "--report-every", "500"},
			    environment(kSourcesHost)));
			std::string ready;
			if (!waitForLine(*sources.back(), "\"event\":\"ready\"", 30000, meanwhile, &ready))
				return failed("test source " + std::to_string(i + 1) + " didn't start");
			sourceNames.push_back(jsonMember(ready, "name"));
		}
		counts.assign(static_cast<size_t>(channelCount), {});
		channelOfSource.assign(static_cast<size_t>(channelCount), -1);
		std::string control = "ipc://" + folder + "/control-" + label + std::to_string(starts);
		std::vector<std::string> relayEnvironment = environment(kRelayHost);
		relayEnvironment.push_back("DISPLAY=");
		relay = std::make_unique<Child>(std::vector<std::string>{BENCH_RELAY_PROGRAM, "--zel-control", control},
		                                relayEnvironment, Child::OutputAndLog);
		Control ask(control);
		auto waitFor = [&](const std::function<bool()> &condition)
		{
			return nditest::eventually(
			    [&]
			    {
				    meanwhile();
				    readRelayLog();
				    return condition();
			    },
			    60000);
		};
		if (!waitFor(
		        [&]
		        {
			        return relaytest::sourceNames(ask.value("ListNDISources:sourcesChanged")).size() ==
			               static_cast<size_t>(channelCount);
		        }))
			return failed("the relay never listed its sources");
		std::vector<std::string> list = relaytest::sourceNames(ask.value("ListNDISources:sourcesChanged"));
		for (int k = 0; k < channelCount; ++k)
		{
			const relaytest::Channel &channel = relaytest::channels()[static_cast<size_t>(k)];
			auto source = std::find(sourceNames.begin(), sourceNames.end(), list[static_cast<size_t>(k)]);
			if (source == sourceNames.end())
				return failed("the relay lists " + list[static_cast<size_t>(k)] + ", not one of its sources");
			channelOfSource[static_cast<size_t>(source - sourceNames.begin())] = k;
			for (int press = 0; press < k; ++press)
				ask.fire(std::string(channel.button) + ":pressed");
			std::string counter = std::string(channel.counter) + ":count", output;
			if (!waitFor([&] { return ask.value(counter) == std::to_string(k + 1); }) ||
			    !waitFor(
			        [&]
			        {
				        output =
				            jsonMember("{\"v\":" + ask.value(std::string(channel.sender) + ":sourceName") + "}", "v");
				        return output.find(list[static_cast<size_t>(k)]) != std::string::npos;
			        }))
				return failed("channel " + std::to_string(k + 1) + " never took its source");
			receivers.push_back(std::make_unique<Child>(
			    std::vector<std::string>{BENCH_NDI_TEST_RECEIVER, "--source",
			                             std::string(kRelayHost) + " (" + output + ")", "--report", "--frames",
			                             "1000000", "--timeout-ms", std::to_string(receiverMs)},
			    environment("bench-receivers")));
		}
		for (size_t k = 0; k < receivers.size(); ++k)
			if (!waitForLine(*receivers[k], "\"event\":\"frame\"", 60000,
			                 [&]
			                 {
				                 meanwhile();
				                 readRelayLog();
			                 }))
				return failed("no frame from channel " + std::to_string(k + 1));
		auto warm = Clock::now();
		while (msSince(warm) < 3000)
		{
			meanwhile();
			read();
		}
		channels.assign(receivers.size(), {});
		// Every source has told its progress by now (twice a second): the
		// pictures sent so far are not counted.
		int64_t nowUs = static_cast<int64_t>(ndipicture::monotonicMicroseconds());
		for (size_t k = 0; k < counts.size(); ++k)
			if (!counts[k].begin(nowUs))
				return failed("the source of channel " + std::to_string(k + 1) + " never told what it sent");
		relayMark = nditest::readProcessStat(relay->id());
		sourceMarks.clear();
		for (const auto &source : sources)
			sourceMarks.push_back(nditest::readProcessStat(source->id()));
		measuredSince = lastCheck = Clock::now();
		measuring = true;
		return true;
	}

	// Every process of the side stopped, what it did until then counted.
	void stop(const std::function<void()> &meanwhile)
	{
		if (measuring)
		{
			takeCpu();
			takeFrames();
		}
		measuring = false;
		receivers.clear();
		if (relay && relay->id() > 0)
		{
			// A relay stopped by a signal takes the SIGTERM once it goes on.
			kill(relay->id(), SIGTERM);
			kill(relay->id(), SIGCONT);
			nditest::eventually(
			    [&]
			    {
				    meanwhile();
				    readRelayLog();
				    return hasEnded(relay->id());
			    },
			    30000);
			relay->wait(10000);
		}
		relay.reset();
		sources.clear();
		registry.reset();
	}

	// Reads every pipe, counting the frames that came and the pictures the
	// sources sent; once a second, looks for what went wrong (faults()).
	void read()
	{
		readRelayLog();
		for (size_t i = 0; i < sources.size(); ++i)
			for (std::string line; sources[i]->readLine(line, 1);)
			{
				sources[i]->lines.clear();
				std::optional<long> frames = numberMember(line, "frames"), atUs = numberMember(line, "atUs");
				if (line.find("\"event\":\"progress\"") != std::string::npos && frames && atUs &&
				    channelOfSource[i] >= 0)
					counts[static_cast<size_t>(channelOfSource[i])].sent(*frames, *atUs);
			}
		readFrames(receivers,
		           [&](size_t k, const std::string &line)
		           {
			           std::optional<long> sequence = numberMember(line, "sequence"), atUs = numberMember(line, "atUs");
			           if (sequence && atUs)
				           counts[k].came(static_cast<uint32_t>(*sequence), *atUs);
			           if (!measuring)
				           return;
			           Channel &c = channels[k];
			           ++current.framesSent;
			           std::string dropped = jsonMember(line, "droppedHere"), age = jsonMember(line, "ageUs");
			           if (!age.empty())
				           current.latenciesMs.push_back(std::stod(age) / 1000);
			           if (!dropped.empty())
			           {
				           long d = std::stol(dropped);
				           if (c.droppedHere >= 0)
					           current.droppedHere += d - c.droppedHere;
				           c.droppedHere = d;
			           }
		           });
		if (measuring && faultLines.empty() && msSince(lastCheck) >= 1000)
		{
			lastCheck = Clock::now();
			faultLines = soakFaults(processes({}), counts, static_cast<int64_t>(ndipicture::monotonicMicroseconds()));
		}
	}

	// The minute's figures; the next minute starts. A CPU time that could
	// not be read is a fault.
	SoakFigures endMinute()
	{
		if (measuring)
		{
			std::vector<std::string> unread = takeCpu();
			takeFrames();
			if (faultLines.empty())
				faultLines =
				    soakFaults(processes(unread), counts, static_cast<int64_t>(ndipicture::monotonicMicroseconds()));
		}
		SoakFigures minute = current;
		current = {};
		return minute;
	}

	// What went wrong with the side, a line each; none while all is well.
	const std::vector<std::string> &faults() const { return faultLines; }

	// How the relay ended or what it does (its state as /proc tells it:
	// T is stopped by a signal), with its last lines. One that has ended is
	// reaped first: its threads may still be going when its main one is a
	// zombie.
	std::string relayAccount()
	{
		if (!relay)
			return "it was not started\n";
		std::optional<nditest::ProcessStat> stat = nditest::readProcessStat(relay->id());
		if (!stat || !stat->running())
			relay->wait(10000);
		return (stat && stat->running() ? "state " + std::string(1, stat->state) + ", " : "") + relay->account();
	}

	// The relay's memory, threads and descriptors, as "anonymous+shared MiB,
	// threads, descriptors".
	std::string relayState() const
	{
		if (!relay || relay->id() <= 0)
			return "-";
		pid_t pid = relay->id();
		char text[96];
		snprintf(text, sizeof text, "%ld+%ld MiB, %ld thr, %d fds", nditest::processStatus(pid, "RssAnon") / 1024,
		         nditest::processStatus(pid, "RssShmem") / 1024, nditest::processStatus(pid, "Threads"),
		         nditest::openFiles(pid));
		return text;
	}

	pid_t relayId() const { return relay ? relay->id() : -1; }

  private:
	struct Channel
	{
		long droppedHere = -1;
	};

	bool failed(const std::string &why)
	{
		fprintf(stderr, "bench-relay: side %s: %s\n", label.c_str(), why.c_str());
		if (relay)
			fprintf(stderr, "the relay: %s", relay->account().c_str());
		return false;
	}
	// Every process of the side as it is now; those named in `cpuUnread`
	// had a CPU time that could not be read.
	std::vector<SoakProcess> processes(const std::vector<std::string> &cpuUnread) const
	{
		std::vector<SoakProcess> all;
		auto add = [&](const std::string &name, const std::unique_ptr<Child> &child)
		{
			bool read = std::find(cpuUnread.begin(), cpuUnread.end(), name) == cpuUnread.end();
			all.push_back({name, nditest::readProcessStat(child ? child->id() : -1), read});
		};
		add("the registry", registry);
		add("the relay", relay);
		for (size_t i = 0; i < sources.size(); ++i)
			add("source " + std::to_string(i + 1), sources[i]);
		for (size_t k = 0; k < receivers.size(); ++k)
			add("receiver " + std::to_string(k + 1), receivers[k]);
		return all;
	}
	// The relay's and the sources' CPU time since the last mark, and the
	// time measured, go to the current minute; the names of the processes
	// whose CPU time could not be read are returned, and the minute's CPU
	// time is not known whole.
	std::vector<std::string> takeCpu()
	{
		std::vector<std::string> unread;
		std::optional<nditest::ProcessStat> relayNow = nditest::readProcessStat(relay->id());
		if (std::optional<double> cpu = soakCpuSeconds(relayMark, relayNow))
			current.relayCpu += *cpu;
		else
			unread.push_back("the relay");
		relayMark = relayNow;
		for (size_t i = 0; i < sources.size(); ++i)
		{
			std::optional<nditest::ProcessStat> now = nditest::readProcessStat(sources[i]->id());
			if (std::optional<double> cpu = soakCpuSeconds(sourceMarks[i], now))
				current.sourcesCpu += *cpu;
			else
				unread.push_back("source " + std::to_string(i + 1));
			sourceMarks[i] = now;
		}
		current.cpuKnown = current.cpuKnown && unread.empty();
		current.seconds += static_cast<double>(msSince(measuredSince)) / 1000;
		measuredSince = Clock::now();
		return unread;
	}
	// The pictures due until a grace ago, and those of them that came, go to
	// the current minute.
	void takeFrames()
	{
		int64_t untilUs = static_cast<int64_t>(ndipicture::monotonicMicroseconds()) - kSoakGraceUs;
		for (SoakChannelCount &count : counts)
			current.add(count.close(untilUs));
	}
	// The relay's log, read so that it never waits for the pipe (its last
	// lines kept for a failure's account); its warnings and errors while it
	// is measured, apart from its drop summaries, are printed with the
	// side's name.
	void readRelayLog()
	{
		std::string line;
		while (relay && relay->readLine(line, 1))
		{
			if (relay->lines.size() > 40)
				relay->lines.erase(relay->lines.begin(), relay->lines.end() - 20);
			if (measuring &&
			    (line.find("Warning: ") != std::string::npos || line.find("Error: ") != std::string::npos) &&
			    line.find("Warning: Dropped ") == std::string::npos)
				printf("%s log    %s\n", label.c_str(), line.c_str());
		}
	}

	const std::string label;
	const Format format;
	const int channelCount;
	const long receiverMs; // how long a receiver may wait for frames
	const std::string folder;
	const int salt;
	int starts = 0;
	std::unique_ptr<Child> registry, relay;
	std::vector<std::unique_ptr<Child>> sources, receivers;
	std::vector<Channel> channels;
	std::vector<SoakChannelCount> counts; // channel k's pictures
	std::vector<int> channelOfSource;     // the channel source i feeds
	bool measuring = false;
	SoakFigures current;
	std::optional<nditest::ProcessStat> relayMark;
	std::vector<std::optional<nditest::ProcessStat>> sourceMarks;
	Clock::time_point measuredSince, lastCheck;
	std::vector<std::string> faultLines;
};

// The soak: side A for the whole of `minutes`, the fresh sides B and C
// started anew every `lifeMinutes`, C half a life after B, so that one of
// them is always well into its life while the other has just begun. Each
// minute and each ten minutes, every side's figures and A over the fresh
// ones together (their frames and CPU times added, so each counts by the
// frames it sent), with B over C beside it: how far two fresh relays differ
// in the same minutes, the noise the ratio carries. Returns 0 when the soak
// ran (whatever its goals), 1 when a side failed (told), 2 when a side could
// not be set up.
int runSoak(const Format &format, long minutes, long lifeMinutes, const std::string &folder)
{
	const int channels = static_cast<int>(relaytest::channels().size());
	const long offset = lifeMinutes / 2, block = 10;
	printf("\n== soak: %d channels of %ldx%ld at %ld fps for %ld minutes; relay A for the whole soak, relays B "
	       "and C (with their sources and receivers) started anew every %ld minutes, C %ld minutes after B\n",
	       channels, format.width, format.height, format.fps, minutes, lifeMinutes, offset);
	fflush(stdout);
	SoakSide aged("A", format, channels, minutes, folder, 200), fresh("B", format, channels, minutes, folder, 300),
	    other("C", format, channels, minutes, folder, 400);
	SoakSide *sides[] = {&aged, &fresh, &other};
	const char *labels[] = {"A", "B", "C"};
	// While one side is (re)started, the others are read.
	auto readAllBut = [&](const SoakSide *busy)
	{
		return [&sides, busy]
		{
			for (SoakSide *side : sides)
				if (side != busy)
					side->read();
		};
	};
	// A side that failed ends the soak, each of its faults told.
	long minute = 0;
	auto failedSide = [&]() -> bool
	{
		for (size_t i = 0; i < 3; ++i)
		{
			if (sides[i]->faults().empty())
				continue;
			for (const std::string &fault : sides[i]->faults())
				printf("failed   side %s in minute %ld: %s\n", labels[i], minute, fault.c_str());
			fflush(stdout);
			fprintf(stderr, "bench-relay: the soak failed: side %s in minute %ld: %s\nrelay %s: %s", labels[i], minute,
			        sides[i]->faults().front().c_str(), labels[i], sides[i]->relayAccount().c_str());
			return true;
		}
		return false;
	};
	for (SoakSide *side : sides)
		if (!side->start(readAllBut(side)))
			return 2;
	printf("soak     relay A is process %d, relay B %d, relay C %d\n", aged.relayId(), fresh.relayId(),
	       other.relayId());
	printf("minute   relay CPU per frame sent, A B C (ms) | frames missed per 1000, A B C | A over B and C: CPU, "
	       "missed\n");
	fflush(stdout);
	for (SoakSide *side : sides)
		side->endMinute();
	if (failedSide())
		return 1;
	auto cpuText = [](const SoakFigures &f)
	{
		char text[32];
		snprintf(text, sizeof text, "%.3f", f.cpuPerFrameMs());
		return f.cpuKnown ? std::string(text) : std::string("-");
	};
	auto ratioText = [](std::optional<double> ratio, int digits)
	{
		char text[32];
		snprintf(text, sizeof text, "%.*f", digits, ratio.value_or(0));
		return ratio ? std::string(text) : std::string("-");
	};
	std::vector<SoakBlock> minutesMeasured;
	auto start = Clock::now();
	for (minute = 1; minute <= minutes; ++minute)
	{
		for (SoakSide *side : {&fresh, &other})
		{
			long since = minute - 1 - (side == &other ? offset : 0);
			if (since <= 0 || since % lifeMinutes != 0)
				continue;
			side->stop(readAllBut(side));
			if (!side->start(readAllBut(side)))
				return 2;
			printf("soak     relay %s started anew: process %d\n", side == &fresh ? "B" : "C", side->relayId());
			if (failedSide())
				return 1;
		}
		while (msSince(start) < minute * 60000)
		{
			for (SoakSide *side : sides)
				side->read();
			if (failedSide())
				return 1;
		}
		minutesMeasured.push_back({aged.endMinute(), fresh.endMinute(), other.endMinute()});
		const SoakBlock &m = minutesMeasured.back();
		SoakGoals ratios = soakGoals(m, m);
		printf("%-8ld %s %s %s | %.2f %.2f %.2f | %s, %s\n", minute, cpuText(m.a).c_str(), cpuText(m.b).c_str(),
		       cpuText(m.c).c_str(), m.a.missedPerThousand(), m.b.missedPerThousand(), m.c.missedPerThousand(),
		       ratioText(ratios.cpuLast, 3).c_str(), ratioText(ratios.missedLast, 2).c_str());
		if (minute % block == 0 || minute == minutes)
			printf("soak     relay A %s; B %s; C %s\n", aged.relayState().c_str(), fresh.relayState().c_str(),
			       other.relayState().c_str());
		fflush(stdout);
		if (failedSide())
			return 1;
	}
	printf("soak     by ten minutes: minutes | relay CPU per frame sent, A, B, C; A over B and C, B over C | frames "
	       "missed per 1000 (of them dropped by the receivers), A, B, C; A over B and C, B over C | added latency "
	       "p50, A, B, C | the sources' CPU per frame, A over B and C\n");
	std::vector<SoakBlock> blocks;
	for (long first = 1; first <= minutes; first += block)
	{
		SoakBlock sum;
		long last = std::min(minutes, first + block - 1);
		for (long m = first; m <= last; ++m)
		{
			const SoakBlock &one = minutesMeasured[static_cast<size_t>(m - 1)];
			sum.a.add(one.a), sum.b.add(one.b), sum.c.add(one.c);
		}
		blocks.push_back(sum);
		const SoakFigures &x = sum.a, &y = sum.b, &z = sum.c;
		SoakFigures both = y;
		both.add(z);
		SoakGoals ratios = soakGoals(sum, sum);
		auto droppedHere = [](const SoakFigures &f) {
			return f.sourceFrames ? 1000 * static_cast<double>(f.droppedHere) / static_cast<double>(f.sourceFrames) : 0;
		};
		printf("soak     %ld-%ld | %s, %s, %s ms; %s, %.3f | %.2f (%.2f), %.2f (%.2f), %.2f (%.2f); %s, %.2f | "
		       "%.1f, %.1f, %.1f ms | %.3f\n",
		       first, last, cpuText(x).c_str(), cpuText(y).c_str(), cpuText(z).c_str(),
		       ratioText(ratios.cpuLast, 3).c_str(), soakRatio(y.cpuPerFrameMs(), z.cpuPerFrameMs()),
		       x.missedPerThousand(), droppedHere(x), y.missedPerThousand(), droppedHere(y), z.missedPerThousand(),
		       droppedHere(z), ratioText(ratios.missedLast, 2).c_str(),
		       soakRatio(y.missedPerThousand(), z.missedPerThousand()), percentile(x.latenciesMs, 0.5),
		       percentile(y.latenciesMs, 0.5), percentile(z.latenciesMs, 0.5),
		       soakRatio(x.sourcesCpuPerFrameMs(), both.sourcesCpuPerFrameMs()));
	}
	// The first block's ratios beside the last's: all three relays were young
	// in the first, so what A differs by there is a bias between the sides,
	// which the last block carries too.
	SoakGoals goals = soakGoals(blocks.front(), blocks.back());
	long lastFirst = std::min(minutes, block), firstLast = (static_cast<long>(blocks.size()) - 1) * block + 1;
	printf("soak     A over B and C in minutes 1-%ld (all three young) and %ld-%ld: CPU per frame %s and %s; frames "
	       "missed %s and %s\n",
	       lastFirst, firstLast, minutes, ratioText(goals.cpuFirst, 3).c_str(), ratioText(goals.cpuLast, 3).c_str(),
	       ratioText(goals.missedFirst, 2).c_str(), ratioText(goals.missedLast, 2).c_str());
	auto verdict = [](std::optional<double> ratio, bool reachedIt)
	{ return ratio ? reached(reachedIt) : "not judged"; };
	printf("goals    soak: in the last ten minutes, relay A's CPU per frame at most 1.05 times the fresh relays' "
	       "(%s; %s in the first ten minutes): %s; its share of frames missed at most 1.05 times theirs (%s; %s in "
	       "the first): %s\n",
	       ratioText(goals.cpuLast, 3).c_str(), ratioText(goals.cpuFirst, 3).c_str(),
	       verdict(goals.cpuLast, goals.cpuReached), ratioText(goals.missedLast, 2).c_str(),
	       ratioText(goals.missedFirst, 2).c_str(), verdict(goals.missedLast, goals.missedReached));
	fflush(stdout);
	return 0;
}

void usage()
{
	fprintf(stderr, "usage: bench-relay [--channels N] [--seconds S] [--formats 720p30,1080p30,1080p60,2160p30]\n"
	                "       [--cores C] [--sources-over-tcp]\n"
	                "       bench-relay --fan-out [--channels N] [--seconds S] [--formats F]\n"
	                "       bench-relay --overload [--cores C] [--channels N] [--seconds S] [--formats F]\n"
	                "       bench-relay --restarts R\n"
	                "       bench-relay --soak [--minutes M] [--restart-minutes R] [--formats F]\n"
	                "N from 1 to 8 (default 8), S from 1 to 3600 (default 10); formats 480p30, 720p30, 1080p30, "
	                "1080p60, 2160p30 (default all but 480p30);\n--cores C holds the relay to C processors.\n"
	                "--sources-over-tcp: the sources keep their pictures on TCP, as on other machines.\n"
	                "--fan-out: one source, on one channel, then on all N with each output read once and twice\n"
	                "(default formats 720p30,1080p30).\n"
	                "--overload: the first format (default 720p30) on every processor, then the same pictures at the\n"
	                "rate that asks twice the CPU time of C processors (default 1), the relay held to those.\n"
	                "--restarts: one source killed and started again R times (12 to 1000) under the relay's eight\n"
	                "channels, and the relay's memory after the first few and the last few.\n"
	                "--soak: three relays side by side for M minutes (1 to 240, default 60; format default\n"
	                "720p30), each with sources and receivers of its own: A for the whole soak, B and C started\n"
	                "anew every R minutes (1 to M, default 10), C half of R after B; each minute and each ten\n"
	                "minutes, their CPU per frame and the frames lost, A over B and C.\n");
}

// A whole decimal number from `low` to `high`, or nothing.
std::optional<long> numberIn(const char *text, long low, long high)
{
	char *end = nullptr;
	errno = 0;
	long value = strtol(text, &end, 10);
	if (errno || end == text || *end || value < low || value > high)
		return std::nullopt;
	return value;
}

} // namespace

int main(int argc, char **argv)
{
	Options options;
	std::string formats;
	long restarts = 0, minutes = 0, lifeMinutes = 0;
	bool overload = false, fanOut = false, soak = false;
	for (int i = 1; i < argc; ++i)
	{
		std::string a = argv[i];
		if (a == "--help" || a == "-h")
		{
			usage();
			return 0;
		}
		if (a == "--overload")
		{
			overload = true;
			continue;
		}
		if (a == "--fan-out")
		{
			fanOut = true;
			continue;
		}
		if (a == "--sources-over-tcp")
		{
			options.sourcesOverTcp = true;
			continue;
		}
		if (a == "--soak")
		{
			soak = true;
			continue;
		}
		// The options that take a value.
		static const std::set<std::string> valued = {"--channels", "--seconds", "--formats",        "--cores",
		                                             "--restarts", "--minutes", "--restart-minutes"};
		if (!valued.count(a) || i + 1 >= argc)
		{
			fprintf(stderr, valued.count(a) ? "bench-relay: %s needs a value\n" : "bench-relay: unknown option %s\n",
			        a.c_str());
			usage();
			return 2;
		}
		const char *value = argv[++i];
		std::optional<long> number;
		if (a == "--channels" && (number = numberIn(value, 1, 8)))
			options.channels = static_cast<int>(*number);
		else if (a == "--seconds" && (number = numberIn(value, 1, 3600)))
			options.seconds = *number;
		else if (a == "--formats")
			formats = value;
		else if (a == "--cores" && (number = numberIn(value, 1, CPU_SETSIZE)))
			options.cores = static_cast<int>(*number);
		else if (a == "--restarts" && (number = numberIn(value, 12, 1000)))
			restarts = *number;
		else if (a == "--minutes" && (number = numberIn(value, 1, 240)))
			minutes = *number;
		else if (a == "--restart-minutes" && (number = numberIn(value, 1, 240)))
			lifeMinutes = *number;
		else
		{
			fprintf(stderr, "bench-relay: can't take %s %s\n", a.c_str(), value);
			usage();
			return 2;
		}
	}
	if ((minutes || lifeMinutes) && !soak)
	{
		fprintf(stderr, "bench-relay: --minutes and --restart-minutes go with --soak\n");
		usage();
		return 2;
	}
	minutes = minutes ? minutes : 60;
	lifeMinutes = lifeMinutes ? lifeMinutes : std::min(10L, minutes);
	if (soak && lifeMinutes > minutes)
	{
		fprintf(stderr, "bench-relay: --restart-minutes %ld is longer than the soak\n", lifeMinutes);
		usage();
		return 2;
	}
	if (formats.empty())
		formats = overload || soak ? "720p30" : fanOut ? "720p30,1080p30" : "720p30,1080p30,1080p60,2160p30";
	std::stringstream list(formats);
	for (std::string name; std::getline(list, name, ',');)
	{
		std::optional<Format> format = parseFormat(name);
		if (!format)
		{
			fprintf(stderr, "bench-relay: no format %s\n", name.c_str());
			usage();
			return 2;
		}
		options.formats.push_back(*format);
	}
	// The working folder, under $TMPDIR: the relays' control sockets are in
	// it, whose paths the kernel holds to 107 bytes.
	const char *tmp = getenv("TMPDIR");
	std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-relay.XXXXXX";
	const size_t mostPath = sizeof(sockaddr_un::sun_path) - 1 - strlen("/control-restarts");
	if (pattern.size() > mostPath)
	{
		fprintf(stderr, "bench-relay: the working folder %s is too long for a socket's path (at most %zu bytes)\n",
		        pattern.c_str(), mostPath);
		return 2;
	}
	if (!mkdtemp(pattern.data()))
	{
		fprintf(stderr, "bench-relay: can't make the working folder %s: %s\n", pattern.c_str(), strerror(errno));
		return 2;
	}
	std::string folder = pattern;
	// The test process's own finder is not needed; children get their
	// settings from the environment given to each.
	int status = 0;
	if (soak)
		status = runSoak(options.formats.front(), minutes, lifeMinutes, folder);
	else if (restarts)
		status = runRestarts(static_cast<int>(restarts), folder) ? 0 : 2;
	else if (overload)
		status = runOverload(options, options.formats.front(), folder) ? 0 : 2;
	else if (fanOut)
	{
		for (const Format &format : options.formats)
			if (!runFanOut(options, format, folder))
				status = 2;
	}
	else
		for (size_t i = 0; i < options.formats.size(); ++i)
			if (!run(options, options.formats[i], folder, static_cast<int>(i)))
				status = 2;
	std::system(("rm -rf '" + folder + "'").c_str());
	return status;
}

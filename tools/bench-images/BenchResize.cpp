// The relay's resize, per frame: a received BGRA frame made into an image,
// resized to 1920x1080 "fit" and its BGRA bytes made ready to send, on the
// CPU road (the frame's own bytes scaled on the CPU) and on the GPU road (the
// frame's texture rendered, the result read back); and, in the same run, the
// references: libswscale's bilinear BGRA scaling of the same frames on one
// thread and on every core, and a memcpy of a 1080p frame.
//
// The CPU road makes no texture: images made from buffers get theirs only
// when GL work needs them. ResizeCpuRoadWithTextures is the same frame with
// both images' textures made, which every frame paid when buffer images were
// uploaded as they were made: the two rows are the relay's frame after and
// before. ResizeIntoRows is the scaling alone: a frame's image resized into
// rows the caller holds, top row first at a stride of their own, as into a
// slot of memory the picture is sent from (the goal for 1280x720 is 0.8 ms,
// twice what writing the 1080p picture and reading the 720p one take at the
// memory's speed), from a frame in the cache and from frames out of it (as
// in the relay, where each frame was just written by another process).
// RelayChannels runs the path on 8 channels at once, each
// on its own thread, with and without the textures (the uploads of all
// channels share the one GL lock); its time is that of a round of one frame
// per channel.
//
// Each row has the counters "x_swscale_1t" (its median time per frame, or per
// round, over libswscale's on one thread for the same frame; the goal for the
// CPU road is 0.2 or less) and "x_memcpy_1080p" (over a memcpy of a 1080p
// frame; the goal for the pass-through is 2 or less). The memcpy rows of the
// images benchmark are the memcpy reference in the table.
//
//   build/main/tools/bench-images/bench_images --benchmark_filter='Resize|Relay|Swscale|Memcpy'
#include "ZelImageResize.h"

#include "ZelDispatch.h"
#include "ZelHeap.h"

#include <benchmark/benchmark.h>

extern "C"
{
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace
{
const long outputWidth = 1920, outputHeight = 1080;

std::vector<unsigned char> frame(long width, long height)
{
	std::vector<unsigned char> bytes((size_t)width * height * 4);
	for (long y = 0; y < height; ++y)
		for (long x = 0; x < width; ++x)
		{
			unsigned char *p = &bytes[((size_t)y * width + x) * 4];
			p[0] = (unsigned char)(x * 255 / width);
			p[1] = (unsigned char)(y * 255 / height);
			p[2] = (unsigned char)((x + y) * 3);
			p[3] = 255;
		}
	return bytes;
}

// libswscale's bilinear scaling of BGRA frames.
class Swscale
{
  public:
	Swscale(long width, long height, int threads)
	{
		context = sws_alloc_context();
		av_opt_set_int(context, "srcw", width, 0);
		av_opt_set_int(context, "srch", height, 0);
		av_opt_set_int(context, "src_format", AV_PIX_FMT_BGRA, 0);
		av_opt_set_int(context, "dstw", outputWidth, 0);
		av_opt_set_int(context, "dsth", outputHeight, 0);
		av_opt_set_int(context, "dst_format", AV_PIX_FMT_BGRA, 0);
		av_opt_set_int(context, "sws_flags", SWS_BILINEAR, 0);
		av_opt_set_int(context, "threads", threads, 0);
		if (sws_init_context(context, nullptr, nullptr) < 0)
		{
			sws_freeContext(context);
			context = nullptr;
		}
		source = av_frame_alloc();
		source->width = (int)width;
		source->height = (int)height;
		source->format = AV_PIX_FMT_BGRA;
		av_frame_get_buffer(source, 0);
		std::vector<unsigned char> pixels = frame(width, height);
		for (long y = 0; y < height; ++y)
			memcpy(source->data[0] + y * source->linesize[0], &pixels[(size_t)y * width * 4], (size_t)width * 4);
		destination = av_frame_alloc();
		destination->width = outputWidth;
		destination->height = outputHeight;
		destination->format = AV_PIX_FMT_BGRA;
		av_frame_get_buffer(destination, 0);
	}
	~Swscale()
	{
		av_frame_free(&source);
		av_frame_free(&destination);
		sws_freeContext(context);
	}
	bool scale() { return context && sws_scale_frame(context, destination, source) >= 0; }

  private:
	SwsContext *context = nullptr;
	AVFrame *source = nullptr;
	AVFrame *destination = nullptr;
};

double median(std::vector<double> times)
{
	if (times.empty())
		return 0;
	std::nth_element(times.begin(), times.begin() + (long)times.size() / 2, times.end());
	return times[times.size() / 2];
}

template <typename Work> double timed(Work work)
{
	auto start = std::chrono::steady_clock::now();
	work();
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds per run of `work`: the median of timed runs (a busy machine makes
// some runs much slower; the median keeps the comparison fair).
template <typename Work> double secondsPerRun(Work work)
{
	work();
	std::vector<double> times;
	for (int i = 0; i < 31; ++i)
		times.push_back(timed(work));
	return median(times);
}

// The references, measured once per run of the benchmark program.
double memcpySeconds()
{
	static double seconds = []
	{
		std::vector<unsigned char> a((size_t)outputWidth * outputHeight * 4, 1), b(a.size());
		return secondsPerRun(
		    [&]
		    {
			    memcpy(b.data(), a.data(), a.size());
			    benchmark::DoNotOptimize(b.data());
		    });
	}();
	return seconds;
}

double swscaleSeconds(long width, long height)
{
	static std::map<long, double> measured;
	auto found = measured.find(width * 100000 + height);
	if (found != measured.end())
		return found->second;
	Swscale scaler(width, height, 1);
	double seconds = secondsPerRun([&] { scaler.scale(); });
	measured[width * 100000 + height] = seconds;
	return seconds;
}

// Runs the benchmark's loop and adds its median time per frame, as frames
// per second and as multiples of the references (none where it does not
// apply).
template <typename Frame> void timeFrames(benchmark::State &state, double swscaleReference, Frame frame)
{
	std::vector<double> times;
	for (auto _ : state)
		times.push_back(timed(frame));
	double seconds = median(times);
	state.counters["frames/s"] = seconds > 0 ? 1 / seconds : 0;
	if (swscaleReference > 0)
		state.counters["x_swscale_1t"] = seconds / swscaleReference;
	state.counters["x_memcpy_1080p"] = seconds / memcpySeconds();
}

ZelImage upload(const std::vector<unsigned char> &pixels, long width, long height)
{
	return ZelImage_makeFromBuffer(pixels.data(), GL_BGRA, (unsigned long)width, (unsigned long)height,
	                               ZelImageColorDepth_8, [](void *) {});
}

enum class Road
{
	Cpu,             // the frame's own bytes scaled, the result keeping its bytes
	CpuWithTextures, // the same, both images' textures made as well
	Gpu,             // the frame's texture alone rendered, the result read back
};

// One frame of the relay: made into an image, resized to 1920x1080 "fit" and
// its BGRA bytes made ready to send; false when that failed.
bool relayFrame(const std::vector<unsigned char> &pixels, long width, long height, ZelImageResize resize, Road road)
{
	ZelImage image = upload(pixels, width, height);
	ZelImage_retain(image);
	// The texture alone has no CPU copy, as a rendered image.
	ZelImage source = road == Road::Gpu ? ZelImage_make(ZelImage_getGlTextureName(image), image->glInternalFormat,
	                                                    image->pixelsWide, image->pixelsHigh)
	                                    : image;
	ZelImage_retain(source);
	ZelImage resized = ZelImageResize_resize(source, resize, ZelSizingMode_Fit, outputWidth, outputHeight);
	ZelImage_retain(resized);
	bool made = true;
	if (road == Road::CpuWithTextures)
		made = ZelImage_getGlTextureName(image) && ZelImage_getGlTextureName(resized);
	const unsigned char *bytes = ZelImage_getBuffer(resized, GL_BGRA);
	benchmark::DoNotOptimize(bytes);
	ZelImage_release(resized);
	ZelImage_release(source);
	ZelImage_release(image);
	return made && bytes;
}

void resizeFrames(benchmark::State &state, Road road)
{
	long width = state.range(0), height = state.range(1);
	std::vector<unsigned char> pixels = frame(width, height);
	ZelImageResize resize = ZelImageResize_make();
	ZelRetain(resize);
	double reference = width == outputWidth ? 0 : swscaleSeconds(width, height);
	timeFrames(state, reference,
	           [&]
	           {
		           if (!relayFrame(pixels, width, height, resize, road))
			           state.SkipWithError("no pixels");
	           });
	ZelRelease(resize);
}

void ResizeCpuRoad(benchmark::State &state)
{
	resizeFrames(state, Road::Cpu);
}

void ResizeCpuRoadWithTextures(benchmark::State &state)
{
	resizeFrames(state, Road::CpuWithTextures);
}

// Arguments: width and height of the frame, and 1 for frames out of the
// cache; the output rows are 1920x1080 BGRA, 64-byte aligned, a few pixels
// longer than the picture's. Out of the cache, each frame is the next of
// copies of it that fill 256 MiB, so that its rows come from memory, as
// those of a frame another process has just written do in the relay.
void ResizeIntoRows(benchmark::State &state)
{
	long width = state.range(0), height = state.range(1);
	std::vector<unsigned char> pixels = frame(width, height);
	size_t copies = state.range(2) ? std::max<size_t>(2, (size_t(256) << 20) / pixels.size()) : 1;
	std::vector<unsigned char> pool(pixels.size() * copies);
	std::vector<ZelImage> images;
	for (size_t i = 0; i < copies; ++i)
	{
		memcpy(&pool[i * pixels.size()], pixels.data(), pixels.size());
		images.push_back(ZelImage_makeFromBuffer(&pool[i * pixels.size()], GL_BGRA, (unsigned long)width,
		                                         (unsigned long)height, ZelImageColorDepth_8, [](void *) {}));
		ZelImage_retain(images.back());
	}
	ZelImageResize resize = ZelImageResize_make();
	ZelRetain(resize);
	const ptrdiff_t stride = (outputWidth + 16) * 4;
	auto *rows = (unsigned char *)aligned_alloc(64, (size_t)stride * outputHeight);
	memset(rows, 0, (size_t)stride * outputHeight);
	size_t next = 0;
	timeFrames(state, swscaleSeconds(width, height),
	           [&]
	           {
		           ZelImage image = images[next++ % copies];
		           if (!ZelImageResize_resizeIntoRows(image, resize, ZelSizingMode_Fit, outputWidth, outputHeight,
		                                              rows + stride * (outputHeight - 1), -stride, nullptr, nullptr))
			           state.SkipWithError("not resized");
		           benchmark::ClobberMemory();
	           });
	free(rows);
	ZelRelease(resize);
	for (ZelImage image : images)
		ZelImage_release(image);
}

void ResizeGpuRoad(benchmark::State &state)
{
	resizeFrames(state, Road::Gpu);
}

// Channels relaying at once, each on a serial queue of its own as the nodes
// of a channel run: a round gives each channel one frame (`frame` is given
// the channel's number) and ends when every channel has sent it.
class Channels
{
  public:
	Channels(int count, std::function<bool(int)> frame) : frame(std::move(frame)), group(dispatch_group_create())
	{
		for (int i = 0; i < count; ++i)
			queues.push_back(dispatch_queue_create("org.zel.bench.channel", DISPATCH_QUEUE_SERIAL));
	}
	~Channels()
	{
		for (dispatch_queue_t queue : queues)
			dispatch_release(queue);
		dispatch_release(group);
	}
	Channels(const Channels &) = delete;
	Channels &operator=(const Channels &) = delete;

	// False when a channel's frame failed.
	bool round()
	{
		std::atomic<bool> failed{false};
		for (size_t i = 0; i < queues.size(); ++i)
			dispatch_group_async(group, queues[i],
			                     [&, i]
			                     {
				                     if (!frame((int)i))
					                     failed = true;
			                     });
		dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
		return !failed;
	}

  private:
	std::function<bool(int)> frame;
	dispatch_group_t group;
	std::vector<dispatch_queue_t> queues;
};

// Arguments: width, height, channels, and 1 to make both images' textures.
void RelayChannels(benchmark::State &state)
{
	long width = state.range(0), height = state.range(1);
	Road road = state.range(3) ? Road::CpuWithTextures : Road::Cpu;
	std::vector<unsigned char> pixels = frame(width, height);
	// A resize object for each channel, as each channel has its resize node:
	// one object serves one caller at a time.
	std::vector<ZelImageResize> resizes((size_t)state.range(2));
	for (ZelImageResize &resize : resizes)
		ZelRetain(resize = ZelImageResize_make());
	{
		Channels channels((int)state.range(2), [&](int channel)
		                  { return relayFrame(pixels, width, height, resizes[(size_t)channel], road); });
		// Untimed: the first round starts the queues' threads and makes each
		// channel's plan, and on a busy machine took longer than the minimum
		// time, which then timed that one round alone.
		channels.round();
		timeFrames(state, swscaleSeconds(width, height),
		           [&]
		           {
			           if (!channels.round())
				           state.SkipWithError("no pixels");
		           });
	}
	for (ZelImageResize resize : resizes)
		ZelRelease(resize);
	state.counters["channels"] = (double)state.range(2);
}

// A frame that already has the output's size: the resize node hands the
// image on as it is, so a frame costs its making (no texture) and its read.
void ResizeNodePassThrough(benchmark::State &state)
{
	long width = state.range(0), height = state.range(1);
	std::vector<unsigned char> pixels = frame(width, height);
	timeFrames(state, 0,
	           [&]
	           {
		           ZelImage image = upload(pixels, width, height);
		           ZelImage_retain(image);
		           benchmark::DoNotOptimize(ZelImage_getBuffer(image, GL_BGRA));
		           ZelImage_release(image);
	           });
}

void ReferenceSwscaleBilinear(benchmark::State &state)
{
	long width = state.range(0), height = state.range(1);
	int threads = (int)state.range(2);
	if (threads == 0)
		threads = (int)std::max(1u, std::thread::hardware_concurrency());
	Swscale scaler(width, height, threads);
	timeFrames(state, swscaleSeconds(width, height),
	           [&]
	           {
		           if (!scaler.scale())
			           state.SkipWithError("libswscale failed");
	           });
	state.counters["threads"] = threads;
}
} // namespace

BENCHMARK(ResizeCpuRoad)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ResizeIntoRows)
    ->Args({1280, 720, 0})
    ->Args({3840, 2160, 0})
    ->Args({1280, 720, 1})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ResizeCpuRoadWithTextures)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(RelayChannels)
    ->Args({1280, 720, 8, 0})
    ->Args({1280, 720, 8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ResizeGpuRoad)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ResizeNodePassThrough)->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReferenceSwscaleBilinear)
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 0})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

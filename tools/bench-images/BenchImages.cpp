// Upload and read-back of BGRA video frames, timed per frame: the work a
// received frame costs when its texture is needed (upload) and a rendered
// frame costs to be sent (read-back), next to a memcpy of the same frame
// measured in the same run.
//
//   build/main/tools/bench-images/bench_images [--benchmark_min_time=1]
//
// After the usual table it prints each case's time per frame as a multiple
// of the memcpy of a frame of its size. ReadBackIntoFreshPages is the
// read-back as it was before buffers were recycled: every frame read into
// pages fresh from the system.
#include "BenchTiming.h"
#include "ZelGlContext.h"
#include "ZelGlPool.h"
#include "ZelImage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace
{
std::vector<unsigned char> frame(long width, long height)
{
	std::vector<unsigned char> bytes((size_t)width * height * 4);
	for (size_t i = 0; i < bytes.size(); ++i)
		bytes[i] = (unsigned char)(i * 31 + i / 4096);
	return bytes;
}

void perFrame(benchmark::State &state, long width, long height)
{
	state.SetBytesProcessed((int64_t)state.iterations() * width * height * 4);
	bench::countFrames(state);
}

// The frame's pixels as an image; the pixels stay the caller's. New, unowned.
ZelImage imageOf(std::vector<unsigned char> &pixels, long width, long height)
{
	return ZelImage_makeFromBuffer(pixels.data(), GL_BGRA, (unsigned long)width, (unsigned long)height,
	                               ZelImageColorDepth_8, [](void *) {});
}

// A frame of the case's size (its two arguments) as an image held while the
// case runs; `image` is NULL (and the case skipped) when it can't be made.
struct SourceImage
{
	explicit SourceImage(benchmark::State &state)
	    : width(state.range(0)), height(state.range(1)), pixels(frame(width, height)),
	      image(imageOf(pixels, width, height))
	{
		if (!image)
			state.SkipWithError("no image");
		else
			ZelImage_retain(image);
	}
	~SourceImage()
	{
		if (image)
			ZelImage_release(image);
	}
	SourceImage(const SourceImage &) = delete;
	SourceImage &operator=(const SourceImage &) = delete;

	long width, height;
	std::vector<unsigned char> pixels;
	ZelImage image;
};

// A frame made into an image, as the receiver does for every frame, and its
// texture made (as GL work that draws it would); the texture goes back to the
// pool when the image goes.
void Upload(benchmark::State &state)
{
	long width = state.range(0), height = state.range(1);
	std::vector<unsigned char> pixels = frame(width, height);
	for (auto _ : state)
	{
		ZelImage image = imageOf(pixels, width, height);
		if (!image)
		{
			state.SkipWithError("no image");
			break;
		}
		ZelImage_retain(image);
		if (!ZelImage_getGlTextureName(image))
			state.SkipWithError("no texture");
		ZelImage_release(image);
	}
	perFrame(state, width, height);
}

// The pixels of a rendered image read back as BGRA, as the sender does for
// every frame (a new image each time: nothing is cached).
void ReadBack(benchmark::State &state)
{
	SourceImage held(state);
	if (!held.image)
		return;
	ZelImage source = held.image;
	long width = held.width, height = held.height;
	for (auto _ : state)
	{
		ZelImage image = ZelImage_make(ZelImage_getGlTextureName(source), source->glInternalFormat, source->pixelsWide,
		                               source->pixelsHigh);
		ZelImage_retain(image);
		const unsigned char *read = ZelImage_getBuffer(image, GL_BGRA);
		if (!read)
		{
			state.SkipWithError("read-back failed");
			ZelImage_release(image);
			break;
		}
		benchmark::DoNotOptimize(read[0]);
		ZelImage_release(image);
	}
	perFrame(state, width, height);
}

// The reference: one frame copied between two buffers that are already mapped.
void Memcpy(benchmark::State &state)
{
	long width = state.range(0), height = state.range(1);
	std::vector<unsigned char> from = frame(width, height), to(from.size(), 1);
	for (auto _ : state)
	{
		memcpy(to.data(), from.data(), from.size());
		benchmark::ClobberMemory();
	}
	perFrame(state, width, height);
}

// The texture read into pages fresh from the system every frame, then given
// back: what every read-back cost before its buffers were recycled.
void ReadBackIntoFreshPages(benchmark::State &state)
{
	SourceImage held(state);
	if (!held.image)
		return;
	ZelImage source = held.image;
	long width = held.width, height = held.height;
	size_t size = held.pixels.size();
	for (auto _ : state)
	{
		void *pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (pages == MAP_FAILED)
		{
			state.SkipWithError("no memory");
			break;
		}
		ZelGlContext_perform(
		    [&](CGLContextObj)
		    {
			    glGetTextureSubImage(ZelImage_getGlTextureName(source), 0, 0, 0, 0, (GLsizei)width, (GLsizei)height, 1,
			                         GL_BGRA, GL_UNSIGNED_BYTE, (GLsizei)size, pages);
		    });
		benchmark::DoNotOptimize(((unsigned char *)pages)[0]);
		munmap(pages, size);
	}
	perFrame(state, width, height);
}

// A frame made into an image and read back in its own format: the buffer it
// was made from answers, and no texture is made.
void MakeAndReadOwnFormat(benchmark::State &state)
{
	long width = state.range(0), height = state.range(1);
	std::vector<unsigned char> pixels = frame(width, height);
	for (auto _ : state)
	{
		ZelImage image = imageOf(pixels, width, height);
		ZelImage_retain(image);
		benchmark::DoNotOptimize(ZelImage_getBuffer(image, GL_BGRA));
		ZelImage_release(image);
	}
	perFrame(state, width, height);
}
} // namespace

BENCHMARK(Memcpy)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Upload)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadBack)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadBackIntoFreshPages)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MakeAndReadOwnFormat)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

namespace
{
// The console table, then each case's time per frame as a multiple of the
// memcpy of a frame of its size.
class RatioReporter : public bench::TimingReporter
{
  public:
	// "Case/W/H/real_time" -> time per frame as a multiple of "Memcpy/W/H/real_time".
	void printComparison() const
	{
		printf("\nPer frame, as a multiple of a memcpy of the same frame (measured in this run):\n");
		for (const auto &[name, time] : seconds)
		{
			size_t slash = name.find('/');
			if (slash == std::string::npos || name.compare(0, slash, "Memcpy") == 0)
				continue;
			auto reference = seconds.find("Memcpy" + name.substr(slash));
			if (reference == seconds.end() || reference->second <= 0)
				continue;
			printf("  %-45s %8.3f ms  %6.2f x memcpy (%.3f ms)\n", name.c_str(), time * 1e3, time / reference->second,
			       reference->second * 1e3);
		}
	}
};
} // namespace

int main(int argc, char **argv)
{
	RatioReporter reporter;
	return bench::runBenchmarks(argc, argv, reporter);
}

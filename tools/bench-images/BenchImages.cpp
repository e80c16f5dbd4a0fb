// Upload and read-back of BGRA video frames, timed per frame: the work every
// received frame (upload) and every sent frame (read-back) costs.
#include "ZelGlPool.h"
#include "ZelImage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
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
	state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// A frame made into an image, as the receiver does for every frame; the
// texture goes back to the pool when the image goes.
void Upload(benchmark::State &state)
{
	long width = state.range(0), height = state.range(1);
	std::vector<unsigned char> pixels = frame(width, height);
	for (auto _ : state)
	{
		ZelImage image = ZelImage_makeFromBuffer(pixels.data(), GL_BGRA, (unsigned long)width, (unsigned long)height,
		                                         ZelImageColorDepth_8, [](void *) {});
		if (!image)
		{
			state.SkipWithError("no image");
			break;
		}
		ZelImage_retain(image);
		ZelImage_release(image);
	}
	perFrame(state, width, height);
}

// The pixels of a rendered image read back as BGRA, as the sender does for
// every frame (a new image each time: nothing is cached).
void ReadBack(benchmark::State &state)
{
	long width = state.range(0), height = state.range(1);
	std::vector<unsigned char> pixels = frame(width, height);
	ZelImage source = ZelImage_makeFromBuffer(pixels.data(), GL_BGRA, (unsigned long)width, (unsigned long)height,
	                                          ZelImageColorDepth_8, [](void *) {});
	if (!source)
	{
		state.SkipWithError("no image");
		return;
	}
	ZelImage_retain(source);
	for (auto _ : state)
	{
		ZelImage image =
		    ZelImage_make(source->glTextureName, source->glInternalFormat, source->pixelsWide, source->pixelsHigh);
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
	ZelImage_release(source);
	perFrame(state, width, height);
}

// A frame uploaded and read back in its own format: the cached buffer answers.
void UploadAndReadOwnFormat(benchmark::State &state)
{
	long width = state.range(0), height = state.range(1);
	std::vector<unsigned char> pixels = frame(width, height);
	for (auto _ : state)
	{
		ZelImage image = ZelImage_makeFromBuffer(pixels.data(), GL_BGRA, (unsigned long)width, (unsigned long)height,
		                                         ZelImageColorDepth_8, [](void *) {});
		ZelImage_retain(image);
		benchmark::DoNotOptimize(ZelImage_getBuffer(image, GL_BGRA));
		ZelImage_release(image);
	}
	perFrame(state, width, height);
}
} // namespace

BENCHMARK(Upload)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadBack)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(UploadAndReadOwnFormat)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

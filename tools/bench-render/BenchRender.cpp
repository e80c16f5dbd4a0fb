// One frame of a scene like the relay's window, rendered into a pooled
// surface as the window does (1024x768, 8 bits per channel, 4 samples, no
// depth): eight rounded buttons stacked between the top and the bottom, each
// with its label, next to a memcpy of a frame of that size and a render of an
// empty scene measured in the same run.
//
//   build/main/tools/bench-render/bench_render [--benchmark_min_time=1]
//
// Cases: the labels served from the text-image cache (WarmCache: what every
// frame of a steady window costs), the cache emptied before each frame
// (ColdCache: every label laid out, rendered and uploaded again), a new root
// of the same scene each frame (NewRoot: the upload pass on top of a warm
// frame), and the empty scene (EmptyFrame: clear, resolve and flush alone).
// After the usual table it prints each case's time per frame as a multiple of
// the memcpy and of the empty frame.
#include "BenchTiming.h"
#include "ZelHeap.h"
#include "ZelImageText.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelLog.h"
#include "ZelSceneRenderer.h"
#include "ZelSceneText.h"
#include "ZelShader.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
const unsigned int width = 1024, height = 768;
const int samples = 4;

// The eight buttons, as the relay's window stacks them; new, unowned.
ZelSceneObject relayWindow()
{
	const float aspect = (float)width / height;
	const float top = 1 / aspect, rowHeight = 2 / aspect / 8;
	ZelList_ZelSceneObject buttons = ZelListCreate_ZelSceneObject();
	for (int i = 0; i < 8; ++i)
	{
		float y = top - rowHeight * (i + 0.5f);
		float w = 1.6f, h = rowHeight * 0.8f;
		// The rounded-rectangle shader fills half its quad.
		ZelShader shape = ZelShader_makeUnlitRoundedRectangleShader(ZelColor{0.2f, 0.25f, 0.35f, 1}, 1, 0.5, w / h);
		ZelSceneObject background =
		    ZelSceneObject_makeQuad(shape, ZelPoint3d{0, y, 0}, ZelPoint3d{0, 0, 0}, w * 2, h * 2);
		std::string label = "NDI-HOST-" + std::to_string(i + 1) + " (Camera " + std::to_string(i + 1) + ")_1080";
		ZelFont font = ZelFont_make(ZelText_make("Avenir-Medium"), 24, false, ZelColor{1, 1, 1, 1},
		                            ZelHorizontalAlignment_Center, 1, 1);
		ZelSceneObject text =
		    ZelSceneText_make(ZelText_make(label.c_str()), font, true, INFINITY, ZelAnchor_makeCentered());
		ZelSceneObject_setTransform(
		    text, ZelTransform_makeEuler(ZelPoint3d{0, y, 0}, ZelPoint3d{0, 0, 0}, ZelPoint3d{1, 1, 1}));
		ZelList_ZelSceneObject parts = ZelListCreate_ZelSceneObject();
		ZelListAppendValue_ZelSceneObject(parts, background);
		ZelListAppendValue_ZelSceneObject(parts, text);
		ZelListAppendValue_ZelSceneObject(buttons, ZelSceneObject_makeGroup(parts, ZelTransform_makeIdentity()));
	}
	return ZelSceneObject_makeGroup(buttons, ZelTransform_makeIdentity());
}

// A scene held with a renderer of the window's size that has it as its root.
struct Window
{
	explicit Window(ZelSceneObject scene) : root(scene), renderer(ZelSceneRenderer_make(1))
	{
		ZelSceneObject_retain(root);
		ZelRetain(renderer);
		ZelSceneRenderer_regenerateProjectionMatrix(renderer, width, height);
		ZelSceneRenderer_setRootSceneObject(renderer, root);
	}
	~Window()
	{
		ZelRelease(renderer);
		ZelSceneObject_release(root);
	}
	ZelSceneObject root;
	ZelSceneRenderer renderer;
};

bool renderFrame(benchmark::State &state, ZelSceneRenderer renderer)
{
	ZelIoSurfaceHandle surface = ZelSceneRenderer_renderToIOSurface(renderer, ZelImageColorDepth_8, samples, false);
	if (!surface)
	{
		state.SkipWithError("no surface");
		return false;
	}
	// The window's layer reads the pixels: make them reach the surface.
	benchmark::DoNotOptimize(IOSurfaceGetBaseAddress(ZelIoSurfacePool_getIOSurfaceRef(surface)));
	ZelIoSurfacePool_disuse(surface, false);
	return true;
}

void Memcpy(benchmark::State &state)
{
	std::vector<unsigned char> from((size_t)width * height * 4, 7), to(from.size());
	for (auto _ : state)
	{
		memcpy(to.data(), from.data(), from.size());
		benchmark::DoNotOptimize(to.data());
		benchmark::ClobberMemory();
	}
	bench::countFrames(state);
}

void EmptyFrame(benchmark::State &state)
{
	Window window(ZelSceneObject_makeGroup(ZelListCreate_ZelSceneObject(), ZelTransform_makeIdentity()));
	for (auto _ : state)
		if (!renderFrame(state, window.renderer))
			break;
	bench::countFrames(state);
}

void WarmCache(benchmark::State &state)
{
	Window window(relayWindow());
	renderFrame(state, window.renderer); // uploads and fills the cache
	for (auto _ : state)
		if (!renderFrame(state, window.renderer))
			break;
	bench::countFrames(state);
}

void ColdCache(benchmark::State &state)
{
	Window window(relayWindow());
	renderFrame(state, window.renderer);
	// The cache's clock is stopped; each frame starts two seconds later, so
	// every label has been dropped.
	ZelLog_useManualClock(true);
	for (auto _ : state)
	{
		state.PauseTiming();
		ZelLog_advanceClock(2);
		ZelImageTextCache_cleanup(nullptr);
		state.ResumeTiming();
		if (!renderFrame(state, window.renderer))
			break;
	}
	ZelLog_useManualClock(false);
	bench::countFrames(state);
}

void NewRoot(benchmark::State &state)
{
	Window window(relayWindow());
	renderFrame(state, window.renderer);
	for (auto _ : state)
	{
		ZelSceneRenderer_setRootSceneObject(window.renderer, window.root);
		if (!renderFrame(state, window.renderer))
			break;
	}
	bench::countFrames(state);
}

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EmptyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WarmCache)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ColdCache)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NewRoot)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console table, then each case per frame against the references.
class FrameReporter : public bench::TimingReporter
{
  public:
	void printComparison() const
	{
		auto memcpyTime = timeOf("Memcpy"), emptyTime = timeOf("EmptyFrame");
		if (memcpyTime == seconds.end() || emptyTime == seconds.end())
			return;
		printf("\nOne %ux%u frame with %d samples, as multiples of the references measured in this run\n"
		       "(memcpy of the frame %.3f ms, empty scene %.3f ms):\n",
		       width, height, samples, memcpyTime->second * 1e3, emptyTime->second * 1e3);
		for (const char *name : {"EmptyFrame", "WarmCache", "ColdCache", "NewRoot"})
		{
			auto time = timeOf(name);
			if (time != seconds.end())
				printf("  %-12s %8.3f ms  %7.2f x memcpy  %6.2f x empty frame\n", name, time->second * 1e3,
				       time->second / memcpyTime->second, time->second / emptyTime->second);
		}
	}

  private:
	// The cases take no arguments: each is known by its name and time type.
	std::map<std::string, double>::const_iterator timeOf(const std::string &name) const
	{
		return seconds.find(name + "/real_time");
	}
};
} // namespace

int main(int argc, char **argv)
{
	FrameReporter reporter;
	return bench::runBenchmarks(argc, argv, reporter);
}

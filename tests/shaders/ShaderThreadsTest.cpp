// Shaders and filters used from several threads at once, and the CPU resize
// on the smallest and oddest sizes (run under AddressSanitizer and
// ThreadSanitizer too).
#include "ZelImageResize.h"

#include "ZelImageRenderer.h"

#include "ZelHeap.h"

#include "ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Two stress tests. The first lets a setter thread change one shared shader while three workers
// render it and resize images, each through a resize object of its own; the workers only count
// failures, which the main thread checks after every join. The second resizes the same pattern
// from a buffer image and from its copy, and compares the two results.
TEST(ShaderThreads, RendersAndSettersOnSeveralThreads)
{
	HeldShader shared(ZelShader_makeUnlitColorShader(ZelColor_makeWithRGBA(1, 0, 0, 1)));
	std::atomic<bool> stop{false};
	std::atomic<int> failures{0};
	// One thread keeps changing the shared shader's values.
	std::thread setter(
	    [&]
	    {
		    for (int i = 0; !stop; ++i)
		    {
			    // Only green alternates between 0 and 1. Red stays 1, so a render must read back
			    // red 255 whichever value it meets.
			    ZelShader_setUniform_ZelColor(shared, "color", ZelColor_makeWithRGBA(1, (float)(i % 2), 0, 1));
			    ZelShader_setUniform_ZelImage(shared, "unused", Held(solidImage(1, 1, {1, 1, 1, 255})));
		    }
	    });
	std::vector<std::thread> workers;
	for (int t = 0; t < 3; ++t)
		workers.emplace_back(
		    [&, t]
		    {
			    ZelImageResize resize = ZelImageResize_make();
			    ZelRetain(resize);
			    for (int r = 0; r < 8; ++r)
			    {
				    Held drawn(ZelImageRenderer_render(shared, 4 + (unsigned long)t, 3, ZelImageColorDepth_8));
				    // Widths run from 9 to 16 over the eight rounds, so the last source is already
				    // as wide as the 16 x 16 target.
				    Held source(makeImage(bgraPattern(9 + (unsigned long)r, 5), GL_BGRA, 9 + (unsigned long)r, 5));
				    Held cpu(ZelImageResize_resize(source, resize, ZelSizingMode_Fit, 16, 16));
				    Held gpu(ZelImageResize_resize(drawn, resize, ZelSizingMode_Fill, 7, 7));
				    std::vector<int> red = pixelAt(drawn, 0, 0);
				    // The size test comes before red[2] because pixelAt returns an empty vector
				    // when there are no pixels to read.
				    if (!cpu.image || !gpu.image || red.size() != 4 || red[2] != 255)
					    ++failures;
			    }
			    ZelRelease(resize);
		    });
	for (std::thread &w : workers)
		w.join();
	// Set only once the workers are done, so the setter competes with them throughout; joining it
	// before this would wait forever.
	stop = true;
	setter.join();
	EXPECT_EQ(0, failures);
}

TEST(ShaderThreads, TheCpuResizeStaysWithinItsBuffersAtEverySize)
{
	ZelImageResize resize = ZelImageResize_make();
	ZelRetain(resize);
	const unsigned long sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 3}, {5, 4}, {33, 17}};
	const int64_t targets[][2] = {{1, 1}, {3, 3}, {64, 36}, {17, 50}, {2, 1}};
	for (const auto &from : sizes)
	{
		Held cpu(makeImage(bgraPattern(from[0], from[1]), GL_BGRA, from[0], from[1]));
		Held gpu(ZelImage_makeCopy(cpu, false, 0, 0, false));
		for (const auto &to : targets)
			for (ZelSizingMode mode :
			     {ZelSizingMode_Stretch, ZelSizingMode_Fit, ZelSizingMode_Fill, ZelSizingMode_Proportional})
			{
				SCOPED_TRACE(std::to_string(from[0]) + "x" + std::to_string(from[1]) + " to " + std::to_string(to[0]) +
				             "x" + std::to_string(to[1]) + " mode " + std::to_string(mode));
				Held a(ZelImageResize_resize(cpu, resize, mode, to[0], to[1]));
				Held b(ZelImageResize_resize(gpu, resize, mode, to[0], to[1]));
				ASSERT_TRUE(a.image && b.image);
				ASSERT_EQ(b->pixelsWide, a->pixelsWide);
				ASSERT_EQ(b->pixelsHigh, a->pixelsHigh);
				// The transparent margins agree but where an edge of the picture
				// falls on pixel centres (GL decides those lines by rounding).
				const unsigned char *pa = ZelImage_getBuffer(a, GL_BGRA), *pb = ZelImage_getBuffer(b, GL_BGRA);
				ASSERT_TRUE(pa && pb);
				unsigned long differing = 0, pixels = a->pixelsWide * a->pixelsHigh;
				// Counts the pixels whose alpha is zero in just one of the two results.
				for (unsigned long i = 0; i < pixels; ++i)
					differing += (pa[i * 4 + 3] == 0) != (pb[i * 4 + 3] == 0);
				// A 64 x 36 result, for example, may differ in at most 100 of its 2304 pixels.
				EXPECT_LE(differing, a->pixelsWide + a->pixelsHigh);
			}
	}
	ZelRelease(resize);
}

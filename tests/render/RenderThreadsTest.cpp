// One scene renderer driven from many threads at once: roots set, sizes
// changed and frames rendered concurrently (run under AddressSanitizer and
// ThreadSanitizer too).
#include "ZelSceneRendererInternal.h"

#include "ZelSceneText.h"

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace zel_render_test;

// Three threads keep replacing the root while three others resize, rename the camera and render to
// surfaces and images, all on one renderer without a lock here. Render threads only count failures
// in a shared atomic, which the main thread checks after joining them all.
TEST(RenderThreads, RootsSetAndFramesRenderedFromManyThreads)
{
	Renderer renderer;
	// A render before a size is set gives nothing, which would count as a failure.
	ZelSceneRenderer_regenerateProjectionMatrix(renderer, 64, 48);
	std::atomic<int> failures{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 3; ++t)
		threads.emplace_back(
		    [&, t]
		    {
			    for (int i = 0; i < 15; ++i)
			    {
				    ZelFont font =
				        ZelFont_make(nullptr, 12, false, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Center, 1, 1);
				    std::string label = "Source " + std::to_string((t + i) % 4);
				    ZelSceneObject root = group({coloredQuad(ZelColor{1, 0, 0, 0.5f}, -0.3f, 0, 0, 0.5f),
				                                 ZelSceneText_make(ZelText_make(label.c_str()), font, false, INFINITY,
				                                                   ZelAnchor_makeCentered())});
				    // The root is handed over unowned, so another thread's call may free it from
				    // here on; don't touch it afterwards.
				    ZelSceneRenderer_setRootSceneObject(renderer, root);
			    }
		    });
	for (int t = 0; t < 3; ++t)
		threads.emplace_back(
		    [&, t]
		    {
			    for (int i = 0; i < 10; ++i)
			    {
				    // Only thread 0 resizes, at i = 0, 3, 6 and 9, giving widths 64, 67, 70 and
				    // 73.
				    if (t == 0 && i % 3 == 0)
					    ZelSceneRenderer_regenerateProjectionMatrix(renderer, 64 + i, 48);
				    if (t == 1)
					    ZelSceneRenderer_setCameraName(renderer, ZelText_make(i % 2 ? "camera" : ""), i % 2);
				    ZelIoSurfaceHandle surface =
				        ZelSceneRenderer_renderToIOSurface(renderer, ZelImageColorDepth_8, t == 2 ? 4 : 0, t == 1);
				    if (!surface)
					    ++failures;
				    else
				    {
					    // The surface has the size the frame was drawn at.
					    unsigned int width = ZelIoSurfacePool_getWidth(surface);
					    // Another thread may resize between renders, so any width in the range
					    // passes, while the height stays 48.
					    if (width < 64 || width > 73 || ZelIoSurfacePool_getHeight(surface) != 48)
						    ++failures;
					    ZelIoSurfacePool_disuse(surface, false);
				    }
				    ZelImage image = nullptr;
				    ZelSceneRenderer_renderToImage(renderer, &image, ZelImageColorDepth_8, 0, nullptr, false);
				    if (!image)
					    ++failures;
				    ZelImage_retain(image);
				    ZelImage_release(image);
			    }
		    });
	for (auto &thread : threads)
		thread.join();
	EXPECT_EQ(0, failures.load());
}

// Images made, read back, compared, given their textures and freed on several
// threads at once (run under AddressSanitizer and ThreadSanitizer too).
#include "ZelGlPool.h"
#include "ZelImage.h"

#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

// No image passes from one thread to another here; the threads meet only in shared state behind
// the calls. Failures go into an atomic count that is checked after all workers have joined.
TEST(ImageThreads, MadeReadAndFreedOnSeveralThreads)
{
	constexpr int threads = 4, rounds = 12;
	std::atomic<int> failures{0};
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; ++t)
		workers.emplace_back(
		    [&, t]
		    {
			    for (int r = 0; r < rounds; ++r)
			    {
				    unsigned long width = 8 + (unsigned long)t, height = 4 + (unsigned long)(r % 3);
				    std::vector<unsigned char> pixels = bgraPattern(width, height);
				    ZelImage a = makeImage(pixels, GL_BGRA, width, height);
				    // Rows of width * 4 + 3 bytes don't end on a pixel boundary: at width 8 a row
				    // takes 35 bytes, 32 of pixels and 3 left at zero. The comparison with a must
				    // come out equal in spite of them.
				    std::vector<unsigned char> padded((width * 4 + 3) * height);
				    for (unsigned long y = 0; y < height; ++y)
					    memcpy(&padded[y * (width * 4 + 3)], &pixels[y * width * 4], width * 4);
				    ZelImage b = makeImage(padded, GL_BGRA, width, height, width * 4 + 3); // repacked
				    if (!a || !b)
				    {
					    ++failures;
					    continue;
				    }
				    // A made image has no reference yet. These retains are what the two releases
				    // at the end of the round undo.
				    ZelImage_retain(a);
				    ZelImage_retain(b);
				    const unsigned char *rgba = ZelImage_getBuffer(a, GL_RGBA);
				    if (!rgba || rgba[2] != pixels[0] || !ZelImage_areEqual(a, b))
					    ++failures;
				    json_object *js = ZelImage_getJson(a);
				    // The JSON refers to the live image, so reading it back has to give the same
				    // pointer, while a is still retained.
				    if (ZelImage_makeFromJson(js) != a)
					    ++failures;
				    json_object_put(js);
				    ZelImage_release(b);
				    ZelImage_release(a);
			    }
		    });
	for (auto &w : workers)
		w.join();
	EXPECT_EQ(0, failures.load());
}

TEST(ImageThreads, OneReadPerFormatWhenThreadsAskAtOnce)
{
	Held image(makeImage(bgraPattern(16, 16), GL_BGRA, 16, 16));
	ASSERT_NE(nullptr, image.image);
	// One slot per thread, sized before the threads start, so they can write without a lock.
	std::vector<const unsigned char *> seen(6, nullptr);
	std::vector<std::thread> readers;
	for (int t = 0; t < 6; ++t)
		readers.emplace_back([&, t] { seen[t] = ZelImage_getBuffer(image, GL_RGB); });
	for (auto &r : readers)
		r.join();
	// Six null results would also collapse to one value in the set, so null is ruled out first.
	ASSERT_NE(nullptr, seen[0]);
	EXPECT_EQ(1u, std::set<const unsigned char *>(seen.begin(), seen.end()).size());
}

TEST(ImageThreads, ThreadsThatNeedABufferImagesTextureAtOnceGetOneTexture)
{
	constexpr int threads = 8, images = 12;
	for (int n = 0; n < images; ++n)
	{
		SCOPED_TRACE(n);
		// A size of its own, so the texture is a new one, booked once.
		unsigned long width = 40 + (unsigned long)n, height = 3;
		Held image(makeImage(bgraPattern(width, height), GL_BGRA, width, height));
		ASSERT_NE(nullptr, image.image);
		// Taken before a thread asks for the texture, so the difference is what the texture adds:
		// 40 * 3 * 4 = 480 bytes for the first image.
		long long bytesBefore = ZelGlPool_getVRAMAllocated();
		std::atomic<int> waiting{threads};
		std::vector<GLuint> seen(threads, 0);
		std::vector<std::thread> workers;
		for (int t = 0; t < threads; ++t)
			workers.emplace_back(
			    [&, t]
			    {
				    // Each thread counts itself in and spins until all eight have, so that the
				    // calls below overlap.
				    --waiting;
				    while (waiting.load() > 0)
					    std::this_thread::yield();
				    // Each road that needs the texture, side by side.
				    if (t % 3 == 1)
				    {
					    EXPECT_NE(nullptr, ZelImage_getBuffer(image, GL_RGB));
				    }
				    else if (t % 3 == 2)
				    {
					    EXPECT_EQ(ZelImageWrapMode_ClampEdge, ZelImage_getWrapMode(image));
				    }
				    seen[t] = ZelImage_getGlTextureName(image);
			    });
		for (auto &w : workers)
			w.join();
		EXPECT_NE(0u, seen[0]);
		EXPECT_EQ(1u, std::set<GLuint>(seen.begin(), seen.end()).size());
		EXPECT_EQ(1, ZelGlTexture_getRetainCount(seen[0]));
		EXPECT_EQ((long long)(width * height * 4), ZelGlPool_getVRAMAllocated() - bytesBefore);
	}
}

TEST(ImageThreads, SurfacesTakenAndGivenBackOnSeveralThreads)
{
	std::atomic<int> failures{0};
	std::vector<std::thread> workers;
	for (int t = 0; t < 3; ++t)
		workers.emplace_back(
		    [&]
		    {
			    for (int r = 0; r < 8; ++r)
			    {
				    ZelIoSurfaceHandle handle = nullptr;
				    ZelGlContext_perform(
				        [&](CGLContextObj cgl)
				        {
					        GLuint texture = 0;
					        handle = ZelIoSurfacePool_use(cgl, 16, 8, &texture);
				        });
				    if (!handle || ZelIoSurfacePool_getId(handle) == 0)
				    {
					    ++failures;
					    continue;
				    }
				    // The surface ref is taken from the handle, so this comes before the handle is
				    // given back.
				    ZelIoSurfacePool_signal(ZelIoSurfacePool_getIOSurfaceRef(handle));
				    ZelIoSurfacePool_disuse(handle, false);
			    }
		    });
	for (auto &w : workers)
		w.join();
	EXPECT_EQ(0, failures.load());
}

// The text-image cache used from several threads at once while its entries are
// being dropped (run under AddressSanitizer and ThreadSanitizer too).
#include "ZelImageText.h"

#include "ZelHeap.h"
#include "ZelLog.h"

#include "TextTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace zel_text_test;

// Four workers keep asking for the same few images while a fifth thread ages and drops the
// entries. Problems are counted in an atomic, and the main thread checks the total once, after all
// threads are joined.
TEST(TextThreads, ImagesHandedOutStayValidWhileTheCacheDropsEntries)
{
	ZelLog_useManualClock(true);
	std::atomic<bool> stop{false};
	std::atomic<int> failures{0};
	// Drops everything older than a second, over and over.
	std::thread evictor(
	    [&]
	    {
		    while (!stop)
		    {
			    // Two passes move the manual clock by 1.2 seconds, so an entry left alone for two
			    // passes is already over a second old.
			    ZelLog_advanceClock(0.6);
			    ZelImageTextCache_cleanup(nullptr);
			    std::this_thread::yield();
		    }
	    });
	std::vector<std::thread> workers;
	for (int t = 0; t < 4; ++t)
		workers.emplace_back(
		    [&, t]
		    {
			    // Sizes 18 and 19 with five texts make ten pairs, and two workers share each size,
			    // so they compete for the same entries.
			    Font font("Avenir-Medium", 18 + t % 2);
			    for (int round = 0; round < 40; ++round)
			    {
				    std::string text = "Source " + std::to_string(round % 5);
				    ZelPoint2d corners[4];
				    ZelImage image = ZelImage_makeText(text.c_str(), font, 1, 1, 0, INFINITY, corners);
				    if (!image || ZelHeap_getRetainCount(image) < 1 || image->pixelsWide < 3 || corners[1].x <= 0)
					    ++failures;
				    if (round % 8 == 0 && !ZelImage_getBuffer(image, GL_RGBA))
					    ++failures;
				    ZelRelease(image);
				    if (ZelImage_getTextRectangle(text.c_str(), font, false, 1, 1, 0, INFINITY).size.x <= 0)
					    ++failures;
				    Data data(ZelImage_getTextImageData(text.c_str(), true, 1, 1, 0, font));
				    if (!data || data->lineCount != 1)
					    ++failures;
			    }
		    });
	for (auto &w : workers)
		w.join();
	// The evictor stops after the workers, so entries can be dropped during all their rounds, and
	// it is joined before the manual clock is turned off.
	stop = true;
	evictor.join();
	ZelLog_useManualClock(false);
	EXPECT_EQ(0, failures.load());
}

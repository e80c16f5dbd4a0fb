// Helpers of the NDI node tests: a recording fake for the trigger functions,
// owned texts and lists, in-process test senders with exact pictures, and the
// test source program as a child.
#pragma once

#include "NdiTestSupport.h"

#include "ZelAudioSamples.h"
#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelList_ZelAudioSamples.h"
#include "ZelList_ZelNdiSource.h"
#include "ZelList_ZelText.h"
#include "ZelLog.h"
#include "ZelNdiLib.h"
#include "ZelNdiSource.h"
#include "ZelText.h"
#include "ZelTree.h"
#include "ZelVideoFrame.h"

#include "ZelTestMain.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <string>
#include <vector>

namespace ndinodes
{

using nditest::eventually;
using nditest::kHangMs;

// A text that lives until the end of the test program (retained once).
inline ZelText text(const char *s)
{
	ZelText t = ZelText_make(s);
	ZelText_retain(t);
	return t;
}

// A list of texts that lives until the end of the test program.
inline ZelList_ZelText textList(const std::vector<std::string> &items)
{
	ZelList_ZelText list = ZelListCreate_ZelText();
	for (const std::string &item : items)
		ZelListAppendValue_ZelText(list, ZelText_make(item.c_str()));
	ZelList_ZelText_retain(list);
	return list;
}

// A source that lives until the end of the test program.
inline ZelNdiSource source(const char *name, const char *address, ZelInteger port)
{
	ZelNdiSource s = {name ? ZelText_make(name) : nullptr, address ? ZelText_make(address) : nullptr, port};
	ZelNdiSource_retain(s);
	return s;
}

// Two more back-offs of a refused handle, with debug lines on: true once
// each retry has logged its `creation` lines (`perTry` of them), refused or
// not, and the clock is past it.
inline bool retriedInDebugLines(zel_test::LogCapture &log, const std::string &creation, size_t perTry)
{
	ZelSetDebugEnabled(true);
	bool retried = true;
	for (size_t tries = 2; retried && tries <= 3; ++tries)
	{
		ZelLog_advanceClock(4.5);
		retried = eventually([&] { return log.count(creation) == perTry * tries; }, kHangMs);
	}
	ZelSetDebugEnabled(false);
	return retried;
}

inline std::string summaryOf(ZelNdiSource s)
{
	return zel_test::takeMalloc(ZelNdiSource_getSummary(s));
}

// What the trigger functions of the node classes were called with, in order.
// Each recorded value holds the reference the trigger entry would hold.
struct Recorder
{
	std::mutex mutex;
	std::vector<std::vector<std::string>> sourceLists; // each list as source summaries
	// The last kKeptFrames frames; recordedFrames counts every one since clear.
	static constexpr size_t kKeptFrames = 64;
	std::vector<ZelVideoFrame> frames;
	size_t recordedFrames = 0;
	std::vector<std::string> receiverMetadata, senderMetadata, urls;
	std::vector<bool> tallyProgram, tallyPreview;
	std::vector<int64_t> connections;
	int started = 0, spunOff = 0;

	void clear()
	{
		std::lock_guard<std::mutex> lock(mutex);
		for (ZelVideoFrame &frame : frames)
			ZelVideoFrame_release(frame);
		sourceLists.clear();
		frames.clear();
		recordedFrames = 0;
		receiverMetadata.clear();
		senderMetadata.clear();
		urls.clear();
		tallyProgram.clear();
		tallyPreview.clear();
		connections.clear();
		started = spunOff = 0;
	}

	template <typename T> T read(T Recorder::*field)
	{
		std::lock_guard<std::mutex> lock(mutex);
		return this->*field;
	}
	// Frames recorded since clear, also those no longer kept.
	size_t frameCount()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return recordedFrames;
	}
	// The last recorded frame, retained for the caller (image NULL when none).
	ZelVideoFrame lastFrame()
	{
		std::lock_guard<std::mutex> lock(mutex);
		ZelVideoFrame frame = frames.empty() ? ZelVideoFrame_make(nullptr, 0, 0) : frames.back();
		ZelVideoFrame_retain(frame);
		return frame;
	}
};

inline Recorder &recorder()
{
	static Recorder r;
	return r;
}

inline std::string treeXml(ZelTree tree)
{
	ZelText xml = ZelTree_serializeAsXml(tree, false);
	ZelText_retain(xml);
	std::string s = xml ? xml : "";
	ZelText_release(xml);
	return s;
}

// The recording trigger functions. Like the trigger entries, they retain what
// they keep and release it once done with it.
inline void recordSources(ZelList_ZelNdiSource list)
{
	ZelList_ZelNdiSource_retain(list);
	std::vector<std::string> summaries;
	for (uint64_t i = 1; i <= ZelListGetCount_ZelNdiSource(list); ++i)
		summaries.push_back(summaryOf(ZelListGetValue_ZelNdiSource(list, i)));
	ZelList_ZelNdiSource_release(list);
	std::lock_guard<std::mutex> lock(recorder().mutex);
	recorder().sourceLists.push_back(summaries);
}
inline void recordFrame(ZelVideoFrame frame)
{
	ZelVideoFrame_retain(frame);
	std::lock_guard<std::mutex> lock(recorder().mutex);
	recorder().frames.push_back(frame);
	++recorder().recordedFrames;
	// Keep the memory of a long stream bounded.
	if (recorder().frames.size() > Recorder::kKeptFrames)
	{
		ZelVideoFrame_release(recorder().frames.front());
		recorder().frames.erase(recorder().frames.begin());
	}
}
inline void recordTree(std::vector<std::string> Recorder::*into, ZelTree tree)
{
	ZelTree_retain(tree);
	std::string xml = treeXml(tree);
	ZelTree_release(tree);
	std::lock_guard<std::mutex> lock(recorder().mutex);
	(recorder().*into).push_back(xml);
}
inline void recordReceiverMetadata(ZelTree tree)
{
	recordTree(&Recorder::receiverMetadata, tree);
}
inline void recordSenderMetadata(ZelTree tree)
{
	recordTree(&Recorder::senderMetadata, tree);
}
inline void recordUrl(ZelText url)
{
	ZelText_retain(url);
	std::string s = url ? url : "(null)";
	ZelText_release(url);
	std::lock_guard<std::mutex> lock(recorder().mutex);
	recorder().urls.push_back(s);
}
inline void recordTallyProgram(uint64_t onProgram)
{
	std::lock_guard<std::mutex> lock(recorder().mutex);
	recorder().tallyProgram.push_back(onProgram != 0);
}
inline void recordTallyPreview(uint64_t onPreview)
{
	std::lock_guard<std::mutex> lock(recorder().mutex);
	recorder().tallyPreview.push_back(onPreview != 0);
}
inline void recordConnections(int64_t count)
{
	std::lock_guard<std::mutex> lock(recorder().mutex);
	recorder().connections.push_back(count);
}

// A sender announced straight to the test's registry, as a program of any
// version announces one, at an address where nothing listens: `members` is
// what its announcement holds beyond the name, address, groups and host (as
// ,"relay":true), nothing for a program of a version that says no more.
// Withdrawn when it goes. The registry must be served (a finder or sender of
// this process made, ZelNdi_find_wait_for_registry).
struct AnnouncedSender
{
	AnnouncedSender(const std::string &host, const std::string &name, const std::string &members = "")
	    : host(host), name(name), fd(nditest::rawConnect("127.0.0.1:" + std::to_string(nditest::registryPort())))
	{
		std::string announce = "{\"op\":\"announce\",\"id\":1,\"name\":\"" + name + "\",\"url\":\"" + kUrl +
		                       "\",\"groups\":[\"public\"],\"host\":\"" + host + "\"" + members + "}";
		EXPECT_TRUE(fd >= 0 && zelndi::sendAll(fd, zelndi::encodeRegistry(announce))) << "announcing " << name;
	}
	~AnnouncedSender()
	{
		if (fd >= 0)
			close(fd);
	}
	AnnouncedSender(const AnnouncedSender &) = delete;
	AnnouncedSender &operator=(const AnnouncedSender &) = delete;
	std::string fullName() const { return host + " (" + name + ")"; }
	std::string summary() const { return fullName() + " (" + kUrl + ")"; }

	static constexpr const char *kUrl = "127.0.0.1:9";
	std::string host, name;
	int fd;
};

// An in-process sender of our transport.
struct TestSender
{
	explicit TestSender(const std::string &name, const char *groups = nullptr)
	{
		NDIlib_SendCreate create = {name.c_str(), groups, false, false};
		sender = NDIlib_send_create(&create);
	}
	~TestSender() { NDIlib_send_destroy(sender); }
	TestSender(const TestSender &) = delete;
	TestSender &operator=(const TestSender &) = delete;
	const NDIlib_Source *record() const { return NDIlib_send_get_source_name(sender); }
	std::string fullName() const { return record()->ndiName; }
	std::string url() const { return record()->urlAddress; }
	// The sender as a fully given source (no lookup needed).
	ZelNdiSource asSource() const
	{
		ZelNdiSource s = ZelNdiSource_makeFromNLS(record());
		ZelNdiSource_retain(s);
		return s;
	}
	NDIlib_Sender sender;
};

// A BGRA picture, top row first, the top half one colour and the bottom half
// another (colours as B, G, R), in rows `stride` bytes apart.
struct SplitPicture
{
	SplitPicture(int width, int height, uint32_t top, uint32_t bottom, int padding = 0)
	    : width(width), height(height), stride(width * 4 + padding), bytes((size_t)stride * height, 0xEE)
	{
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < width; ++x)
			{
				uint32_t c = y < height / 2 ? top : bottom;
				uint8_t *p = &bytes[(size_t)y * stride + (size_t)x * 4];
				p[0] = (uint8_t)c, p[1] = (uint8_t)(c >> 8), p[2] = (uint8_t)(c >> 16), p[3] = 255;
			}
	}
	// A frame of the picture: top-down (positive stride) or stored bottom-up
	// and walked from its last row (negative stride).
	NDIlib_VideoFrame frame(bool negativeStride = false, uint32_t fourCC = NDIlib_FourCC_BGRA, int rateN = 30,
	                        int rateD = 1)
	{
		if (negativeStride && !flipped)
		{
			std::vector<uint8_t> upsideDown(bytes.size());
			for (int y = 0; y < height; ++y)
				memcpy(&upsideDown[(size_t)(height - 1 - y) * stride], &bytes[(size_t)y * stride], (size_t)stride);
			bytes.swap(upsideDown);
			flipped = true;
		}
		NDIlib_VideoFrame f = {};
		f.xres = width;
		f.yres = height;
		f.fourCC = fourCC;
		f.frameRateN = rateN;
		f.frameRateD = rateD;
		f.frameFormat = NDIlib_FrameFormat_progressive;
		f.timecode = NDIlib_synthesizeTimecode;
		f.data = negativeStride ? bytes.data() + (size_t)(height - 1) * stride : bytes.data();
		f.lineStride = negativeStride ? -stride : stride;
		return f;
	}
	int width, height, stride;
	std::vector<uint8_t> bytes;
	bool flipped = false;
};

// A new image of the picture (bottom row first, as images hold it), retained
// for the caller.
inline ZelImage splitImage(int width, int height, uint32_t top, uint32_t bottom)
{
	SplitPicture picture(width, height, top, bottom);
	size_t rowBytes = (size_t)width * 4;
	auto *pixels = static_cast<unsigned char *>(malloc(rowBytes * height));
	for (int y = 0; y < height; ++y)
		memcpy(pixels + (size_t)(height - 1 - y) * rowBytes, &picture.bytes[(size_t)y * picture.stride], rowBytes);
	ZelImage image = ZelImage_makeFromBuffer(pixels, GL_BGRA, (unsigned long)width, (unsigned long)height,
	                                         ZelImageColorDepth_8, [](void *b) { free(b); });
	ZelImage_retain(image);
	return image;
}

// Colours as 0xRRGGBB.
constexpr uint32_t red = 0xFF0000, blue = 0x0000FF, green = 0x00FF00;

// The pixel (x, y from the top) of a BGRA read-back whose rows run bottom up,
// as 0xRRGGBB.
inline uint32_t pixelAt(const unsigned char *bottomUp, int width, int height, int x, int y)
{
	const unsigned char *p = bottomUp + ((size_t)(height - 1 - y) * width + x) * 4;
	return (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

} // namespace ndinodes

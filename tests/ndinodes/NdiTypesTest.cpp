// The NDI source, video frame and audio sample types, their lists, and the
// conversions between sources and the transport's source records.
#include "NdiNodesTestSupport.h"

#include "ZelTextHtml.h"

#include <gtest/gtest.h>

using namespace ndinodes;
using zel_test::takeMalloc;

namespace
{

// Checks the value types from the outside by sending them through their text, JSON and transport
// forms and comparing what comes back. Most tests are tables: a row gives an input and the
// expected forms, the value is made and retained, its forms are compared, and it is parsed or
// converted again to show that nothing was lost on the way. Retain counts are the other subject:
// lists and frames hold the texts, images and buffers put into them, so the tests count the holds
// before and after a container is released. Failure messages carry the row's input, since rows
// share their assertions.
std::string jsonOf(ZelNdiSource s)
{
	return takeMalloc(ZelNdiSource_getString(s));
}

} // namespace

TEST(NdiSource, FormsOfEachKindOfSource)
{
	struct Case
	{
		const char *json;
		const char *summary, *shortSummary, *jsonBack;
		// Not the same as having a non-null name: the row with only an empty name keeps that name
		// in its JSON, yet counts as unpopulated. With an address beside the empty name the source
		// is populated.
		bool populated;
	} cases[] = {
	    {"{}", "First available public source", "First", "{\"port\":0}", false},
	    {"null", "First available public source", "First", "{\"port\":0}", false},
	    {"{\"name\":\"CAM\"}", "CAM", "CAM", "{\"name\":\"CAM\",\"port\":0}", true},
	    {"{\"ipAddress\":\"10.0.0.2\",\"port\":5961}", "10.0.0.2:5961", "10.0.0.2:5961",
	     "{\"ipAddress\":\"10.0.0.2\",\"port\":5961}", true},
	    {"{\"name\":\"CAM\",\"ipAddress\":\"10.0.0.2\",\"port\":5961}", "CAM (10.0.0.2:5961)", "CAM",
	     "{\"name\":\"CAM\",\"ipAddress\":\"10.0.0.2\",\"port\":5961}", true},
	    // An empty name is a given name.
	    {"{\"name\":\"\",\"ipAddress\":\"10.0.0.2\",\"port\":5961}", " (10.0.0.2:5961)", "",
	     "{\"name\":\"\",\"ipAddress\":\"10.0.0.2\",\"port\":5961}", true},
	    {"{\"name\":\"\"}", "", "", "{\"name\":\"\",\"port\":0}", false},
	    // Mark-up in a name is escaped in the HTML summary.
	    {"{\"name\":\"A & <B>\"}", "A &amp; &lt;B&gt;", "A & <B>", "{\"name\":\"A & <B>\",\"port\":0}", true},
	};
	for (const Case &c : cases)
	{
		// The new source is retained before its forms are read and released at the end of the row,
		// so its texts stay valid through every comparison.
		ZelNdiSource s = ZelNdiSource_makeFromString(c.json);
		ZelNdiSource_retain(s);
		EXPECT_EQ(c.summary, summaryOf(s)) << c.json;
		EXPECT_EQ(c.shortSummary, takeMalloc(ZelNdiSource_getShortSummary(s))) << c.json;
		EXPECT_EQ(c.jsonBack, jsonOf(s)) << c.json;
		EXPECT_EQ(c.populated, ZelNdiSource_isPopulated(s)) << c.json;
		// Parses the expected JSON, not the original input, so equality shows that the written
		// form is enough to rebuild the source. For "{}" and "null" this means {"port":0} has to
		// equal the empty source.
		ZelNdiSource back = ZelNdiSource_makeFromString(c.jsonBack);
		ZelNdiSource_retain(back);
		EXPECT_TRUE(ZelNdiSource_areEqual(s, back)) << c.json;
		ZelNdiSource_release(back);
		ZelNdiSource_release(s);
	}
}

TEST(NdiSource, NamesWithMarkUpSurviveTheSummaryItsPlainTextIsMadeFrom)
{
	// The name "&amp; literally" is the hard one: its ampersand has to be escaped again to
	// "&amp;amp;", so that taking the mark-up out once gives "&amp;" back. Left unescaped, it
	// would come out as a bare "&".
	for (const char *name : {"R&D <studio>", "a < b & c > d", "&amp; literally", "plain"})
	{
		ZelNdiSource s = source(name, "10.0.0.2", 5961);
		ZelText summary = ZelText_make(takeMalloc(ZelNdiSource_getSummary(s)).c_str());
		ZelText_retain(summary);
		ZelText plain = ZelText_removeHtml(summary);
		ZelText_retain(plain);
		EXPECT_STREQ((std::string(name) + " (10.0.0.2:5961)").c_str(), plain) << name;
		ZelText_release(plain);
		ZelText_release(summary);
	}
}

TEST(NdiSource, OrderAndEquality)
{
	// The sources differ in one respect at a time where possible: a2 differs from a by port alone,
	// and same has texts made separately from a's, so equality has to compare contents rather than
	// pointers.
	ZelNdiSource a = source("A", "10.0.0.2", 1), a2 = source("A", "10.0.0.2", 2), b = source("B", nullptr, 0),
	             noName = source(nullptr, "10.0.0.1", 0), same = source("A", "10.0.0.2", 1);
	EXPECT_TRUE(ZelNdiSource_areEqual(a, same));
	EXPECT_FALSE(ZelNdiSource_areEqual(a, a2));
	EXPECT_FALSE(ZelNdiSource_isLessThan(a, same));
	EXPECT_TRUE(ZelNdiSource_isLessThan(a, a2));
	// The name decides before the port: a2 has port 2 and b has port 0, yet "A" comes before "B".
	EXPECT_TRUE(ZelNdiSource_isLessThan(a2, b));
	// A source with a name sorts before one without.
	EXPECT_TRUE(ZelNdiSource_isLessThan(b, noName));
	EXPECT_FALSE(ZelNdiSource_isLessThan(noName, b));
}

TEST(NdiSource, FromAndToTheTransportsRecord)
{
	struct Case
	{
		// The port is what follows the last colon, so "fe80::1:5961" gives the address "fe80::1"
		// and port 5961 even without brackets. Brackets, where given, are not part of the address.
		const char *ndiName, *url;
		const char *name, *address; // NULL: the empty source
		ZelInteger port;
	} cases[] = {
	    {"HOST (CAM)", "192.168.1.5:5961", "HOST (CAM)", "192.168.1.5", 5961},
	    {"HOST (CAM)", "192.168.1.5", nullptr, nullptr, 0},
	    {nullptr, "192.168.1.5:5961", "", "192.168.1.5", 5961},
	    {"X", "[fe80::1]:5961", "X", "fe80::1", 5961},
	    {"X", "fe80::1:5961", "X", "fe80::1", 5961},
	    {"X", "host:0", "X", "host", 0},
	    {"X", "host:65535", "X", "host", 65535},
	    // Ports that are no ports make no source.
	    {"X", "host:65536", nullptr, nullptr, 0},
	    {"X", "host:", nullptr, nullptr, 0},
	    {"X", "host:59a", nullptr, nullptr, 0},
	    {"X", "host:-1", nullptr, nullptr, 0},
	    {"X", "host:0000000000005961", nullptr, nullptr, 0},
	    {"X", nullptr, nullptr, nullptr, 0},
	};
	for (const Case &c : cases)
	{
		NDIlib_Source record = {c.ndiName, c.url};
		ZelNdiSource s = ZelNdiSource_makeFromNLS(&record);
		ZelNdiSource_retain(s);
		// A std::string can't be built from a null pointer, so a null field is spelled out in the
		// row's label.
		std::string row = std::string(c.ndiName ? c.ndiName : "NULL") + " " + (c.url ? c.url : "NULL");
		// A null expected name marks a row that makes no source. The row whose record has no
		// ndiName expects "" instead, which is not null, so it takes the other branch and is also
		// converted back.
		if (!c.name)
			EXPECT_FALSE(ZelNdiSource_isPopulated(s) || s.name || s.ipAddress || s.port) << row;
		else
		{
			EXPECT_STREQ(c.name, s.name) << row;
			EXPECT_STREQ(c.address, s.ipAddress) << row;
			EXPECT_EQ(c.port, s.port) << row;
			// Back to a record and again to a source: the same source.
			NDIlib_Source *again = ZelNdiSource_toNLS(s);
			ZelNdiSource round = ZelNdiSource_makeFromNLS(again);
			ZelNdiSource_retain(round);
			EXPECT_TRUE(ZelNdiSource_areEqual(s, round)) << row << " -> " << again->urlAddress;
			ZelNdiSource_release(round);
			// Freed only now because the failure message above still reads the record's
			// urlAddress.
			ZelNdiSource_freeNLS(again);
		}
		ZelNdiSource_release(s);
	}
	EXPECT_FALSE(ZelNdiSource_isPopulated(ZelNdiSource_makeFromNLS(nullptr)));

	// Null fields turn into real strings in the record, "" and ":0", so whoever reads it gets no
	// null pointers from an empty source.
	NDIlib_Source *empty = ZelNdiSource_toNLS({nullptr, nullptr, 0});
	EXPECT_STREQ("", empty->ndiName);
	EXPECT_STREQ(":0", empty->urlAddress);
	ZelNdiSource_freeNLS(empty);
}

TEST(NdiSource, AListHoldsItsSourcesTextsAndDropsThemWhenFreed)
{
	ZelText name = text("CAM"), address = text("10.0.0.2");
	ZelList_ZelNdiSource list = ZelListCreate_ZelNdiSource();
	ZelList_ZelNdiSource_retain(list);
	ZelListAppendValue_ZelNdiSource(list, {name, address, 5961});
	ZelListAppendValue_ZelNdiSource(list, {name, nullptr, 0});
	// One hold is the test's own and the list adds one for each entry that uses the text: 1 + 2
	// for the name, 1 + 1 for the address, which the second entry lacks.
	EXPECT_EQ(3, ZelHeap_getRetainCount(name));
	EXPECT_EQ(2, ZelHeap_getRetainCount(address));
	EXPECT_EQ("List containing 2 items: <ul><li>CAM (10.0.0.2:5961)</li><li>CAM</li></ul>",
	          takeMalloc(ZelList_ZelNdiSource_getSummary(list)));
	// List positions count from 1, so this is the first source appended.
	ZelNdiSource first = ZelListGetValue_ZelNdiSource(list, 1);
	EXPECT_EQ(name, first.name); // borrowed, not copied
	ZelList_ZelNdiSource_release(list);
	EXPECT_EQ(1, ZelHeap_getRetainCount(name));
	EXPECT_EQ(1, ZelHeap_getRetainCount(address));
	// Reading from a null list gives the empty source.
	EXPECT_FALSE(ZelNdiSource_isPopulated(ZelListGetValue_ZelNdiSource(nullptr, 1)));
}

TEST(VideoFrame, FormsWithoutAnImage)
{
	ZelVideoFrame frame = ZelVideoFrame_makeFromString("{}");
	EXPECT_EQ(nullptr, frame.image);
	EXPECT_EQ(0, frame.timestamp);
	EXPECT_EQ(0, frame.duration);
	for (char c : frame.reserved)
		EXPECT_EQ(0, c);
	EXPECT_EQ("No image<br />Timestamp: <tt>0.000</tt> seconds<br />Frame duration: <tt>0.000</tt> seconds",
	          takeMalloc(ZelVideoFrame_getSummary(frame)));

	ZelVideoFrame timed = ZelVideoFrame_makeFromString("{\"timestamp\":1.5,\"duration\":0.5}");
	EXPECT_EQ(1.5, timed.timestamp);
	EXPECT_EQ(0.5, timed.duration);
	EXPECT_EQ("{\"image\":null,\"timestamp\":1.5,\"duration\":0.5}", takeMalloc(ZelVideoFrame_getString(timed)));
}

TEST(VideoFrame, EqualWithinTheRealsToleranceYetOrderedByTimestamp)
{
	// b is 0.000005 s after a, inside the tolerance, and c is 0.1 s after it, outside. So a and b
	// are equal and a is still less than b: code that sorts or searches frames can't take "equal"
	// to mean "neither is less".
	ZelVideoFrame a = ZelVideoFrame_make(nullptr, 1.0, 0.04), b = ZelVideoFrame_make(nullptr, 1.000005, 0.04),
	              c = ZelVideoFrame_make(nullptr, 1.1, 0.04);
	EXPECT_TRUE(ZelVideoFrame_areEqual(a, b));
	EXPECT_TRUE(ZelVideoFrame_isLessThan(a, b));
	EXPECT_FALSE(ZelVideoFrame_isLessThan(b, a));
	EXPECT_FALSE(ZelVideoFrame_areEqual(a, c));
	EXPECT_FALSE(ZelVideoFrame_isLessThan(a, a));
}

TEST(VideoFrame, HoldsItsImageAndReadsItBackFromJson)
{
	std::vector<unsigned char> pixels(2 * 2 * 4, 0x80);
	// The image takes this buffer over and gives it to the callback when it is done with it, so it
	// must come from malloc to match the callback's free. The vector's own memory would not do.
	void *copy = malloc(pixels.size());
	memcpy(copy, pixels.data(), pixels.size());
	ZelImage image = ZelImage_makeFromBuffer(copy, GL_BGRA, 2, 2, ZelImageColorDepth_8, [](void *b) { free(b); });
	ASSERT_NE(nullptr, image);
	ZelVideoFrame frame = ZelVideoFrame_make(image, 2, 0.5);
	ZelVideoFrame_retain(frame);
	// Making the frame adds no hold on the image; retaining the frame does. The count of 1 is
	// therefore the frame's alone.
	EXPECT_EQ(1, ZelHeap_getRetainCount(image));

	ZelVideoFrame back = ZelVideoFrame_makeFromString(takeMalloc(ZelVideoFrame_getString(frame)).c_str());
	// The very same image, not an equal one: the frame's ordinary JSON refers to an image living
	// in this process. It can be read back only while something holds that image, here the
	// retained frame.
	EXPECT_EQ(image, back.image);
	EXPECT_TRUE(ZelVideoFrame_areEqual(frame, back));
	EXPECT_EQ(0, takeMalloc(ZelVideoFrame_getSummary(frame)).find("<div>2×2 pixels"));

	// Another process reads the image from a shared surface.
	json_object *shared = ZelVideoFrame_getInterprocessJson(frame);
	// Both objects are borrowed from the outer JSON object and are gone once it is put, so they
	// are used only before that.
	json_object *sharedImage = nullptr, *timestamp = nullptr;
	ASSERT_TRUE(json_object_object_get_ex(shared, "image", &sharedImage));
	EXPECT_TRUE(json_object_object_get_ex(sharedImage, "ioSurface", nullptr));
	ASSERT_TRUE(json_object_object_get_ex(shared, "timestamp", &timestamp));
	EXPECT_EQ(2.0, json_object_get_double(timestamp));
	ZelImage readBack = ZelImage_makeFromInterprocessJson(sharedImage, 0, 0);
	ASSERT_NE(nullptr, readBack);
	ZelImage_retain(readBack);
	// Compared by content, unlike the image read from the ordinary JSON above, which had to be the
	// same pointer.
	EXPECT_TRUE(ZelImage_areEqual(image, readBack));
	ZelImage_release(readBack);
	json_object_put(shared);
	EXPECT_EQ("{\"image\":null,\"timestamp\":0.0,\"duration\":0.0}",
	          takeMalloc(ZelVideoFrame_getInterprocessString(ZelVideoFrame_make(nullptr, 0, 0))));
	ZelVideoFrame_release(frame);
	// The frame had the only lasting hold, so releasing it must end the image as well. A hold
	// leaked by one of the conversions above would show here.
	EXPECT_FALSE(ZelImage_isLive(image));
}

TEST(AudioSamples, FormsAndSilence)
{
	struct Case
	{
		const char *json;
		ZelInteger count;
		double rate;
		const char *summary;
		// Means silent, not without samples: values of 0.00009 on either side of zero still count
		// as silence, while a single 0.0001 does not.
		bool empty;
	} cases[] = {
	    {"{\"samples\":[0.5,-0.25],\"samplesPerSecond\":44100}", 2, 44100, "2 samples @ 44.1 kHz", false},
	    {"{\"samples\":[0.5]}", 1, 0, "1 samples @ 0 kHz", false},
	    {"{\"samples\":[]}", 0, 0, "0 samples @ 0 kHz", true},
	    {"{}", 0, 0, "0 samples @ 0 kHz", true},
	    {"null", 0, 0, "0 samples @ 0 kHz", true},
	    {"{\"samples\":[0.00009,-0.00009],\"samplesPerSecond\":48000}", 2, 48000, "2 samples @ 48 kHz", true},
	    {"{\"samples\":[0,0.0001]}", 2, 0, "2 samples @ 0 kHz", false},
	};
	for (const Case &c : cases)
	{
		ZelAudioSamples s = ZelAudioSamples_makeFromString(c.json);
		ZelAudioSamples_retain(s);
		EXPECT_EQ(c.count, s.sampleCount) << c.json;
		// No samples means a null buffer, not an allocated one of length zero.
		EXPECT_EQ(c.count > 0, s.samples != nullptr) << c.json;
		EXPECT_EQ(c.rate, s.samplesPerSecond) << c.json;
		EXPECT_EQ(c.summary, takeMalloc(ZelAudioSamples_getSummary(s))) << c.json;
		EXPECT_EQ(c.empty, ZelAudioSamples_isEmpty(s)) << c.json;
		// Not the opposite of empty: the row with two very quiet samples is both populated and
		// empty.
		EXPECT_EQ(c.count > 0, ZelAudioSamples_isPopulated(s)) << c.json;
		ZelAudioSamples back = ZelAudioSamples_makeFromString(takeMalloc(ZelAudioSamples_getString(s)).c_str());
		ZelAudioSamples_retain(back);
		EXPECT_EQ(s.sampleCount, back.sampleCount) << c.json;
		// The samples are compared exactly, so the JSON has to carry enough digits to give back
		// the same values.
		for (ZelInteger i = 0; i < s.sampleCount; ++i)
			EXPECT_EQ(s.samples[i], back.samples[i]) << c.json;
		ZelAudioSamples_release(back);
		ZelAudioSamples_release(s);
	}
	// A whole rate is written as a real: 44100 goes in and 44100.0 comes out.
	EXPECT_EQ("{\"samples\":[0.5,-0.25],\"samplesPerSecond\":44100.0}",
	          takeMalloc(ZelAudioSamples_getString(
	              ZelAudioSamples_makeFromString("{\"samples\":[0.5,-0.25],\"samplesPerSecond\":44100}"))));
	EXPECT_EQ(512, ZelAudioSamples_bufferSize);
	EXPECT_EQ(48000, ZelAudioSamples_sampleRate);
	// Zero, a negative count and one far too large to allocate all give a null buffer, which
	// callers can test for.
	EXPECT_EQ(nullptr, ZelAudioSamples_alloc(0).samples);
	EXPECT_EQ(nullptr, ZelAudioSamples_alloc(-3).samples);
	EXPECT_EQ(nullptr, ZelAudioSamples_alloc(INT64_MAX).samples);
}

TEST(AudioSamples, AListHoldsEachBuffer)
{
	ZelAudioSamples a = ZelAudioSamples_alloc(4);
	ZelAudioSamples_retain(a);
	ZelList_ZelAudioSamples list = ZelListCreate_ZelAudioSamples();
	ZelList_ZelAudioSamples_retain(list);
	ZelListAppendValue_ZelAudioSamples(list, a);
	// An entry without a buffer still takes a place in the list, though there is nothing to hold
	// for it: the count of entries becomes 2 and the first buffer's holds are unchanged.
	ZelListAppendValue_ZelAudioSamples(list, ZelAudioSamples{0, nullptr, 0});
	EXPECT_EQ(2, ZelHeap_getRetainCount(a.samples));
	EXPECT_EQ(2u, ZelListGetCount_ZelAudioSamples(list));
	// The raw array counts from 0, unlike the list's own positions. The pointer is the one put in,
	// so the list shares the samples instead of copying them.
	EXPECT_EQ(a.samples, ZelListGetData_ZelAudioSamples(list)[0].samples);
	ZelList_ZelAudioSamples_release(list);
	EXPECT_EQ(1, ZelHeap_getRetainCount(a.samples));
	ZelAudioSamples_release(a);
}

// Lists of images: counted through the heap, ordered with NULL images last,
// NULL images as JSON null entries.
#include "ZelHeap.h"
#include "ZelList_ZelImage.h"
#include "ZelList_ZelMultisample.h"

#include <gtest/gtest.h>

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Builds small bitmaps filled with one byte value and follows their reference counts as lists
// store, sort, export, copy and drop them. The first test keeps a reference of its own on both
// images, so a count above 1 belongs to a list and the images outlive the lists. The second test
// takes the allowed multisample values through copy, sort and release to show that sorting loses
// none of them.
ZelImage image(unsigned long wide, unsigned long high)
{
	size_t bytes = wide * high * 4;
	unsigned char *pixels = static_cast<unsigned char *>(malloc(bytes));
	memset(pixels, 0x80, bytes);
	ZelImage made =
	    ZelImage_makeFromBuffer(pixels, GL_BGRA, wide, high, ZelImageColorDepth_8, [](void *buffer) { free(buffer); });
	// The deleter serves a made image. When no image comes back, the pixels still belong to this
	// function and must be freed here.
	if (!made)
		free(pixels);
	return made;
}

} // namespace

TEST(ListImages, HeldOnceEachSortedBeforeNullAndNullAsJsonNull)
{
	ZelImage wide = image(4, 1), narrow = image(2, 1);
	ASSERT_NE(wide, nullptr);
	ASSERT_NE(narrow, nullptr);
	ZelRetain(wide);
	ZelRetain(narrow);

	ZelList_ZelImage list = ZelListCreate_ZelImage();
	ZelList_ZelImage_retain(list);
	for (ZelImage i : {ZelImage(nullptr), wide, ZelImage(nullptr), narrow})
		ZelListAppendValue_ZelImage(list, i);
	// 2 is the test's own reference plus the one taken by the list.
	EXPECT_EQ(ZelHeap_getRetainCount(wide), 2);
	EXPECT_EQ(ZelHeap_getRetainCount(narrow), 2);

	ZelListSort_ZelImage(list);
	// List positions start at 1. The image 2 pixels wide sorts before the one 4 wide, and both
	// NULLs move behind them.
	EXPECT_EQ(ZelListGetValue_ZelImage(list, 1), narrow);
	EXPECT_EQ(ZelListGetValue_ZelImage(list, 2), wide);
	EXPECT_EQ(ZelListGetValue_ZelImage(list, 3), nullptr);
	EXPECT_EQ(ZelListGetValue_ZelImage(list, 4), nullptr);
	EXPECT_EQ(ZelHeap_getRetainCount(wide), 2);

	json_object *json = ZelList_ZelImage_getJson(list);
	// The length must be checked first: json-c returns NULL both for a JSON null entry and for an
	// index past the end.
	ASSERT_EQ(json_object_array_length(json), 4u);
	EXPECT_NE(json_object_array_get_idx(json, 0), nullptr);
	EXPECT_EQ(json_object_array_get_idx(json, 3), nullptr);
	json_object_put(json);

	ZelList_ZelImage copy = ZelListCopy_ZelImage(list);
	ZelList_ZelImage_retain(copy);
	EXPECT_TRUE(ZelList_ZelImage_areEqual(list, copy));
	// Three holders: the test, the list and its copy.
	EXPECT_EQ(ZelHeap_getRetainCount(narrow), 3);
	ZelList_ZelImage_release(copy);
	ZelListRemoveAll_ZelImage(list);
	EXPECT_EQ(ZelHeap_getRetainCount(wide), 1);
	EXPECT_EQ(ZelHeap_getRetainCount(narrow), 1);
	ZelList_ZelImage_release(list);
	ZelRelease(wide);
	ZelRelease(narrow);
}

TEST(ListImages, ImageEnumerationListsHoldTheirAllowedValues)
{
	ZelList_ZelMultisample samples = ZelMultisample_getAllowedValues();
	ZelList_ZelMultisample_retain(samples);
	EXPECT_GT(ZelListGetCount_ZelMultisample(samples), 1u);
	ZelList_ZelMultisample sorted = ZelListCopy_ZelMultisample(samples);
	ZelList_ZelMultisample_retain(sorted);
	ZelListSort_ZelMultisample(sorted);
	EXPECT_EQ(ZelListGetCount_ZelMultisample(sorted), ZelListGetCount_ZelMultisample(samples));
	ZelList_ZelMultisample_release(sorted);
	ZelList_ZelMultisample_release(samples);
}

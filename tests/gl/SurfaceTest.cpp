// Shared surfaces carry rendered pixels to images in this process and in
// another one.
#include "ZelGlPool.h"
#include "ZelImage.h"
#include "ZelIoSurface.h"

#include "ZelTestSupport.h"
#include "ImageTestSupport.h"
#include "TestLimits.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>

extern char **environ;

using zel_test::LogCapture;

namespace
{
// A pooled surface whose texture holds the test pattern.
ZelIoSurfaceHandle patternSurface(unsigned short width, unsigned short height)
{
	std::vector<unsigned char> pattern = bgraPattern(width, height);
	ZelIoSurfaceHandle handle = nullptr;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    GLuint texture = 0;
		    handle = ZelIoSurfacePool_use(cgl, width, height, &texture);
		    if (!handle)
			    return;
		    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
		    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pattern.data());
		    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
	    });
	return handle;
}

std::string interprocessJson(IOSurfaceID id, int width, int height)
{
	return "{\"ioSurface\":" + std::to_string(id) + ",\"pixelsWide\":" + std::to_string(width) +
	       ",\"pixelsHigh\":" + std::to_string(height) + ",\"scaleFactor\":1.5}";
}

// The ID of a pattern surface given back to the pool as sent to a reader.
IOSurfaceID sentPatternSurface(unsigned short width, unsigned short height)
{
	ZelIoSurfaceHandle handle = patternSurface(width, height);
	if (!handle)
		return 0;
	IOSurfaceID id = ZelIoSurfacePool_getId(handle);
	ZelIoSurfacePool_disuse(handle, true);
	return id;
}
} // namespace

TEST(Surface, IsReadIntoAnImageWithTheSamePixels)
{
	IOSurfaceID id = sentPatternSurface(20, 10);
	ASSERT_NE(0u, id);
	{
		Held image(ZelImage_makeFromString(interprocessJson(id, 20, 10).c_str()));
		ASSERT_NE(nullptr, image.image);
		EXPECT_EQ(20ul, image->pixelsWide);
		EXPECT_EQ(1.5f, image->scaleFactor);
		const unsigned char *pixels = ZelImage_getBuffer(image, GL_BGRA);
		ASSERT_NE(nullptr, pixels);
		EXPECT_EQ(bgraPattern(20, 10), std::vector<unsigned char>(pixels, pixels + 800));
	}
	{
		// At another size: scaled from the whole surface, not cropped.
		json_object *js = json_tokener_parse(interprocessJson(sentPatternSurface(20, 10), 20, 10).c_str());
		Held half(ZelImage_makeFromJsonWithDimensions(js, 10, 5));
		json_object_put(js);
		ASSERT_NE(nullptr, half.image);
		EXPECT_EQ(10ul, half->pixelsWide);
		EXPECT_EQ(5ul, half->pixelsHigh);
		const unsigned char *pixels = ZelImage_getBuffer(half, GL_BGRA);
		ASSERT_NE(nullptr, pixels);
		const unsigned char *last = pixels + (4 * 10 + 9) * 4; // top right: x about 19, y about 9
		EXPECT_NEAR(18.5, last[0], 1.0);
		EXPECT_NEAR(8.5, last[1], 1.0);
	}

	LogCapture log;
	EXPECT_EQ(nullptr, ZelImage_makeFromString(interprocessJson(12345, 4, 4).c_str()));
	EXPECT_TRUE(
	    log.hasMessageFollowedBy("Error: IOSurfaceLookup(12345) failed.", "Surface 12345 is gone or never was"));
	EXPECT_EQ(nullptr, ZelImage_makeFromString("{\"ioSurface\":\"/dev/shm/x\",\"pixelsWide\":4,\"pixelsHigh\":4}"));
}

TEST(Surface, IsReadBySecondProcessThroughItsId)
{
	// The reader may start late on a busy machine: the surface waits for it
	// as long as the tests wait for anything, and the test holds it.
	ZelIoSurfacePool_setSentTimeout(zel_test::kHangMs / 1000.0);
	ZelIoSurfaceHandle handle = patternSurface(33, 17);
	ASSERT_NE(nullptr, handle);
	IOSurfaceID id = ZelIoSurfacePool_getId(handle);
	IOSurfaceRef surface = ZelIoSurfacePool_getIOSurfaceRef(handle);
	CFRetain(surface);
	struct Restore
	{
		IOSurfaceRef surface;
		~Restore()
		{
			CFRelease(surface);
			ZelIoSurfacePool_setSentTimeout(5);
		}
	} restore{surface};
	ZelIoSurfacePool_disuse(handle, true);
	EXPECT_TRUE(ZelIoSurface_isAwaitingSignal(surface));

	std::string idText = std::to_string(id);
	const char *argv[] = {ZEL_SURFACE_READER, idText.c_str(), "33", "17", nullptr};
	pid_t pid = 0;
	ASSERT_EQ(0, posix_spawn(&pid, ZEL_SURFACE_READER, nullptr, nullptr, const_cast<char **>(argv), environ));
	int status = 0;
	ASSERT_EQ(pid, waitpid(pid, &status, 0));
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(0, WEXITSTATUS(status));
	// The reader signalled: the surface is free for the pool again.
	EXPECT_FALSE(ZelIoSurface_isAwaitingSignal(surface));
}

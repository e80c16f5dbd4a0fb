// A second process reading a shared surface by its ID: checks that it holds
// the test pattern (each pixel x, y, x + y, 255 in BGRA) through the surface's
// memory and through an image made from the interprocess JSON, then signals
// the surface. Usage: gl_surface_reader ID WIDTH HEIGHT. Exit status 0 when
// both match.
#include "ZelGlPool.h"
#include "ZelImage.h"
#include "ZelIoSurface.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
bool matches(const unsigned char *pixels, unsigned long width, unsigned long height, unsigned long bytesPerRow,
             const char *what)
{
	for (unsigned long y = 0; y < height; ++y)
		for (unsigned long x = 0; x < width; ++x)
		{
			const unsigned char *p = pixels + y * bytesPerRow + x * 4;
			if (p[0] != (unsigned char)x || p[1] != (unsigned char)y || p[2] != (unsigned char)(x + y) || p[3] != 255)
			{
				fprintf(stderr, "%s: pixel (%lu,%lu) is %d,%d,%d,%d\n", what, x, y, p[0], p[1], p[2], p[3]);
				return false;
			}
		}
	return true;
}
} // namespace

int main(int argc, char **argv)
{
	if (argc != 4)
	{
		fprintf(stderr, "usage: %s ID WIDTH HEIGHT\n", argv[0]);
		return 2;
	}
	auto id = (IOSurfaceID)strtoul(argv[1], nullptr, 10);
	unsigned long width = strtoul(argv[2], nullptr, 10), height = strtoul(argv[3], nullptr, 10);

	IOSurfaceRef surface = IOSurfaceLookup(id);
	if (!surface)
	{
		fprintf(stderr, "no surface %u\n", id);
		return 1;
	}
	bool memoryOk = IOSurfaceGetWidth(surface) == width && IOSurfaceGetHeight(surface) == height &&
	                matches(static_cast<const unsigned char *>(IOSurfaceGetBaseAddress(surface)), width, height,
	                        IOSurfaceGetBytesPerRow(surface), "memory");

	std::string json = "{\"ioSurface\":" + std::to_string(id) + ",\"pixelsWide\":" + std::to_string(width) +
	                   ",\"pixelsHigh\":" + std::to_string(height) + ",\"scaleFactor\":2.0}";
	ZelImage image = ZelImage_makeFromString(json.c_str());
	bool imageOk = false;
	if (image)
	{
		ZelImage_retain(image);
		const unsigned char *pixels = ZelImage_getBuffer(image, GL_BGRA);
		imageOk = pixels && image->scaleFactor == 2.f && matches(pixels, width, height, width * 4, "image");
		ZelImage_release(image);
	}
	else
		fprintf(stderr, "no image from %s\n", json.c_str());

	ZelIoSurfacePool_signal(surface);
	CFRelease(surface);
	return memoryOk && imageOk ? 0 : 1;
}

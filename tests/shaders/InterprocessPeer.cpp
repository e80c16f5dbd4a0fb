// The other process of the interprocess image tests.
//
//   shader_interprocess_peer send WIDTH HEIGHT
//     makes a test pattern image (pixel x, y: BGRA x, y, x + y, 255) with scale
//     factor 2, prints its interprocess JSON on one line and keeps its surface
//     until a line arrives on standard input.
//   shader_interprocess_peer receive JSON WIDTH HEIGHT
//     reads the image the JSON names and checks that it is that pattern with
//     scale factor 2. Exit status 0 when it is.
#include "ZelImage.h"

#include "ImageTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
	if (argc == 4 && strcmp(argv[1], "send") == 0)
	{
		unsigned long width = strtoul(argv[2], nullptr, 10), height = strtoul(argv[3], nullptr, 10);
		ZelImage image = makeImage(bgraPattern(width, height), GL_BGRA, width, height);
		if (!image)
			return 1;
		image->scaleFactor = 2;
		ZelImage_retain(image);
		char *json = ZelImage_getInterprocessString(image);
		printf("%s\n", json);
		fflush(stdout);
		free(json);
		std::string line;
		std::getline(std::cin, line);
		ZelImage_release(image);
		return 0;
	}
	if (argc == 5 && strcmp(argv[1], "receive") == 0)
	{
		unsigned long width = strtoul(argv[3], nullptr, 10), height = strtoul(argv[4], nullptr, 10);
		ZelImage image = ZelImage_makeFromString(argv[2]);
		if (!image)
		{
			fprintf(stderr, "no image from %s\n", argv[2]);
			return 1;
		}
		ZelImage_retain(image);
		const unsigned char *pixels = ZelImage_getBuffer(image, GL_BGRA);
		bool same = pixels && image->pixelsWide == width && image->pixelsHigh == height && image->scaleFactor == 2.f &&
		            memcmp(pixels, bgraPattern(width, height).data(), width * height * 4) == 0;
		if (!same)
			fprintf(stderr, "the image is not the pattern\n");
		ZelImage_release(image);
		return same ? 0 : 1;
	}
	fprintf(stderr, "usage: %s send WIDTH HEIGHT | receive JSON WIDTH HEIGHT\n", argv[0]);
	return 2;
}

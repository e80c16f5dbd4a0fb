// Making test images from byte patterns.
#pragma once

#include "ZelImage.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

// How many buffers given to images have been freed.
inline std::atomic<int> &freedBuffers()
{
	static std::atomic<int> count{0};
	return count;
}

// A malloc'ed copy of the bytes, freed (and counted) by the image.
inline ZelImage makeImage(const std::vector<unsigned char> &bytes, GLuint format, unsigned long width,
                          unsigned long height, unsigned long bytesPerRow = 0,
                          ZelImageColorDepth depth = ZelImageColorDepth_8, void **given = nullptr)
{
	void *copy = malloc(bytes.size() ? bytes.size() : 1);
	memcpy(copy, bytes.data(), bytes.size());
	if (given)
		*given = copy;
	ZelImage image = ZelImage_makeFromBufferWithStride(copy, format, width, height, bytesPerRow, depth,
	                                                   [](void *b)
	                                                   {
		                                                   ++freedBuffers();
		                                                   free(b);
	                                                   });
	if (!image)
		free(copy);
	return image;
}

// width x height BGRA pixels, each (x, y, x + y, alpha).
inline std::vector<unsigned char> bgraPattern(unsigned long width, unsigned long height, unsigned char alpha = 255)
{
	std::vector<unsigned char> bytes;
	bytes.reserve(width * height * 4);
	for (unsigned long y = 0; y < height; ++y)
		for (unsigned long x = 0; x < width; ++x)
		{
			bytes.push_back((unsigned char)x);
			bytes.push_back((unsigned char)y);
			bytes.push_back((unsigned char)(x + y));
			bytes.push_back(alpha);
		}
	return bytes;
}

inline std::vector<unsigned char> solid(unsigned long pixels, std::vector<unsigned char> pixel)
{
	std::vector<unsigned char> bytes;
	for (unsigned long i = 0; i < pixels; ++i)
		bytes.insert(bytes.end(), pixel.begin(), pixel.end());
	return bytes;
}

// Retains on construction, releases at the end of the scope.
struct Held
{
	explicit Held(ZelImage image) : image(image) { ZelImage_retain(image); }
	~Held() { ZelImage_release(image); }
	Held(const Held &) = delete;
	Held &operator=(const Held &) = delete;
	ZelImage image;
	operator ZelImage() const { return image; }
	ZelImage operator->() const { return image; }
};

// Fonts, layout records and text images held for the length of a test.
#pragma once

#include "ZelApp.h"
#include "ZelHeap.h"
#include "ZelImageText.h"

#include <cmath>
#include <utility>

namespace zel_text_test
{
// A font whose name is referenced while it lives.
struct Font
{
	explicit Font(const char *name = nullptr, double pointSize = 24, ZelColor color = {1, 1, 1, 1},
	              ZelHorizontalAlignment alignment = ZelHorizontalAlignment_Center, double characterSpacing = 1,
	              double lineSpacing = 1, bool underline = false)
	    : font(ZelFont_make(name ? ZelText_make(name) : nullptr, pointSize, underline, color, alignment,
	                        characterSpacing, lineSpacing))
	{
		ZelFont_retain(font);
	}
	~Font() { ZelFont_release(font); }
	Font(const Font &) = delete;
	Font &operator=(const Font &) = delete;
	operator ZelFont() const { return font; }
	ZelFont font;
};

// A layout record, referenced while it lives (NULL allowed).
struct Data
{
	explicit Data(ZelImageTextData data) : data(data) { ZelRetain(data); }
	~Data() { ZelRelease(data); }
	Data(const Data &) = delete;
	Data &operator=(const Data &) = delete;
	explicit operator bool() const { return data != nullptr; }
	ZelImageTextData operator->() const { return data; }
	ZelImageTextData data;
};

// A text image from the cache, with the reference it was handed out with.
struct TextImage
{
	TextImage(ZelText text, ZelFont font, float backingScale, float verticalScale, float rotation, float wrapWidth,
	          ZelPoint2d *corners = nullptr)
	    : image(ZelImage_makeText(text, font, backingScale, verticalScale, rotation, wrapWidth, corners))
	{
	}
	~TextImage() { ZelRelease(image); }
	TextImage(TextImage &&other) noexcept : image(std::exchange(other.image, nullptr)) {}
	TextImage(const TextImage &) = delete;
	TextImage &operator=(const TextImage &) = delete;
	explicit operator bool() const { return image != nullptr; }
	ZelImage operator->() const { return image; }
	ZelImage image;
};

// Scene units of a length in pixels at a backing scale.
inline double sceneUnits(double pixels, double backingScale)
{
	return pixels * 2 / (backingScale * ZelGraphicsWindowDefaultWidth);
}
} // namespace zel_text_test

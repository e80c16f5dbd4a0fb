// Image colour mapping: each pixel's brightness picks a colour from a list
// spread evenly from dark to bright, mixed with the pixel by an amount.
#pragma once

#include "ZelImage.h"
#include "ZelList_ZelColor.h"
#include "ZelReal.h"

extern "C"
{
	// A new image (unowned) of the image's size and colour depth. A NULL image,
	// a NULL list and an empty list give the image itself.
	ZelImage ZelImage_mapColors(ZelImage image, ZelList_ZelColor colors, ZelReal amount);
}

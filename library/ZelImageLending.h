// Memory lent to the maker of an image by the node its images go to, so that
// the maker writes the pixels where they are sent from: a sender lends a slot
// of the shared memory its receivers read, and the resize writes the scaled
// picture into it, once.
//
// A maker (the resize node) has an outlet and makes each image through it
// (ZelImageOutlet::make): in rows a taker lent, when one has offered to lend
// for that size, else in a buffer of the pixel buffer pool. A taker (the send
// node) that gets an image offers its lender to the outlet the image came from
// (ZelImageOutlet_offer); the maker asks it for the images that follow. An
// image is found by its outlet only while it lives, and a taker is asked only
// while the outlet holds its offer (the last one made); a lender that has no
// memory for a size says so, and the pool serves.
#pragma once

#include "ZelImage.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

// Rows lent for an image of a size: the bottom row at bottomRow, each next
// row up bytesPerRow bytes on (negative for memory held top row first). The
// image made on them owns `buffer` and gives it to freeBlock when it is freed.
struct ZelImageLentRows
{
	void *buffer = nullptr;
	unsigned char *bottomRow = nullptr;
	ptrdiff_t bytesPerRow = 0;
	ZelImageFreeBufferBlock freeBlock;
};

// Fills `rows` for an 8-bit BGRA image of width x height; false when it has
// none to lend (then `rows` is left as it was). Called on the maker's thread.
using ZelImageLender = std::function<bool(unsigned long width, unsigned long height, ZelImageLentRows &rows)>;

class ZelImageOutlet : public std::enable_shared_from_this<ZelImageOutlet>
{
  public:
	// Makes a new image (unowned) of width x height 8-bit BGRA pixels whose
	// rows `write` fills (bottom row first at bottomRow, bytesPerRow apart),
	// in rows lent by the taker that offered last or in a pooled buffer.
	// `write` returns the size it made (at most the one asked for; 0 when it
	// failed, and then no image is made: NULL). The outlet notes the image
	// as its own for as long as it lives.
	using Write = std::function<bool(unsigned char *bottomRow, ptrdiff_t bytesPerRow, unsigned long &madeWidth,
	                                 unsigned long &madeHeight)>;
	ZelImage make(unsigned long width, unsigned long height, const Write &write);

	// A taker's offer to lend (an empty lender withdraws every offer).
	void offer(ZelImageLender lender);

  private:
	std::mutex mutex;
	std::shared_ptr<ZelImageLender> lender; // under mutex
};

// The outlet the image was made through, while the image lives; NULL for any
// other image.
std::shared_ptr<ZelImageOutlet> ZelImageOutlet_of(ZelImage image);

// The mark-up removal's header stands alone: a user of ZelText_removeHtml gets
// no libxml2 declarations with it (the error handler has a header of its own).
#include "ZelTextHtml.h"

#if defined(__XML_ERROR_H__) || defined(__XML_VERSION_H__) || defined(__XML_TREE_H__)
#error "ZelTextHtml.h brings libxml2's headers into its users"
#endif

#include "ZelHeap.h"

#include <gtest/gtest.h>

TEST(TextHtmlHeader, RemovesMarkUpWithoutLibxml2Declarations)
{
	ZelText plain = ZelText_removeHtml("<b>bold</b> &amp; plain");
	ZelRetain(plain);
	EXPECT_STREQ(plain, "bold & plain");
	ZelRelease(plain);
}

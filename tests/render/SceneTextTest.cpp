// Scene text objects: the anchor kept in the quad, and the offset that puts
// a turned text at its anchor.
#include "ZelSceneText.h"

#include "ZelMesh.h"

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zel_render_test;

namespace
{
ZelFont font()
{
	return ZelFont_make(nullptr, 24, false, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Center, 1, 1);
}

ZelPoint2d firstVertex(ZelSceneObject object)
{
	float *positions = nullptr;
	ZelMesh_getCPUBuffers(ZelSceneObject_getMesh(object), nullptr, &positions, nullptr, nullptr, nullptr, nullptr,
	                      nullptr);
	return ZelPoint2d_make(positions[0], positions[1]);
}
} // namespace

TEST(SceneText, EveryAnchorComesBackFromItsQuad)
{
	for (ZelAnchor anchor : {0, 1, 2, 4, 5, 6, 8, 9, 10})
	{
		Held text(ZelSceneText_make(ZelText_make("anchored"), font(), true, INFINITY, anchor));
		EXPECT_EQ(ZelSceneObjectSubType_Text, ZelSceneObject_getType(text));
		EXPECT_EQ(anchor, ZelSceneText_getAnchor(text));
	}
	Held rightBottom(ZelSceneText_make(ZelText_make("x"), font(), false, INFINITY, 10));
	EXPECT_EQ(-1, firstVertex(rightBottom).x);
	EXPECT_EQ(0, firstVertex(rightBottom).y);
	// A horizontal part of 3 names no alignment: stored and read as centre.
	Held odd(ZelSceneText_make(ZelText_make("x"), font(), false, INFINITY, 3 + 4 * 2));
	EXPECT_EQ(1 + 4 * 2, ZelSceneText_getAnchor(odd));
	// Without a quad: centred, and no offset.
	Held bare(ZelSceneObject_makeText(ZelText_make("x"), font(), false, INFINITY));
	EXPECT_EQ(5, ZelSceneText_getAnchor(bare));
	EXPECT_EQ(0, ZelSceneText_getAnchorOffset(bare, 1024, 1, 1, 0.5f, INFINITY).x);
}

TEST(SceneText, TheAnchorOffsetPlacesATurnedText)
{
	for (ZelAnchor anchor : {0, 1, 2, 4, 5, 6, 8, 9, 10})
	{
		Held text(ZelSceneText_make(ZelText_make("Offset text"), font(), false, INFINITY, anchor));
		// Unturned, the image is placed at the anchor as it is.
		ZelPoint2d straight = ZelSceneText_getAnchorOffset(text, 1024, 1, 1, 0, INFINITY);
		EXPECT_NEAR(0, straight.x, 1e-6) << anchor;
		EXPECT_NEAR(0, straight.y, 1e-6) << anchor;
		// Turned, it moves; the wrap width changes nothing.
		ZelPoint2d turned = ZelSceneText_getAnchorOffset(text, 1024, 1, 1, 0.5f, INFINITY);
		ZelPoint2d wrapped = ZelSceneText_getAnchorOffset(text, 1024, 1, 1, 0.5f, 0.01f);
		EXPECT_EQ(turned.x, wrapped.x) << anchor;
		EXPECT_EQ(turned.y, wrapped.y) << anchor;
		if (anchor == 5)
		{
			EXPECT_EQ(0, turned.x);
			EXPECT_EQ(0, turned.y);
		}
		else
			EXPECT_GT(fabsf(turned.x) + fabsf(turned.y), 0.001f) << anchor;
		// Twice the screen: half the scene units.
		ZelPoint2d wide = ZelSceneText_getAnchorOffset(text, 2048, 1, 1, 0.5f, INFINITY);
		EXPECT_NEAR(turned.x / 2, wide.x, 1e-6) << anchor;
	}
	Held empty(ZelSceneText_make(ZelText_make(""), font(), false, INFINITY, 0));
	EXPECT_EQ(0, ZelSceneText_getAnchorOffset(empty, 1024, 1, 1, 0.5f, INFINITY).x);
}

// Layers: what the makers build, the recursive bounding rectangle, anchoring
// a fresh layer, shadows, child lists and the JSON forms. GL (for the shadow's
// images) runs on Mesa's software renderer: no display.
#include "LayerTestSupport.h"
#include "ZelApp.h"
#include "ZelImage.h"
#include "ZelSceneText.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using layer_test::childNames;
using layer_test::Held;
using layer_test::realUniform;
using layer_test::text;
using zel_test::takeMalloc;

namespace
{
const ZelColor red = {1, 0, 0, 1};
// An absolute tolerance. The coordinates compared are around 1 or smaller, so it absorbs float
// rounding without hiding a misplaced layer.
const float tolerance = 1e-5f;

// Compares the centre and the size, not the edges, so callers turn edge positions into a centre
// first. The four checks are all non-fatal: a wrong rectangle reports each wrong value, labelled
// with `what`.
void expectRect(ZelRectangle r, float x, float y, float w, float h, const std::string &what)
{
	EXPECT_NEAR(r.center.x, x, tolerance) << what;
	EXPECT_NEAR(r.center.y, y, tolerance) << what;
	EXPECT_NEAR(r.size.x, w, tolerance) << what;
	EXPECT_NEAR(r.size.y, h, tolerance) << what;
}

// Measures in a 1024 x 768 viewport at a backing scale of 1. Content that keeps its pixel size
// depends on these numbers, so tests of such content call ZelLayer_getBoundingRectangle with their
// own viewport.
ZelRectangle bounds(ZelLayer layer)
{
	return ZelLayer_getBoundingRectangle(layer, 1024, 768, 1);
}

// A 40 x 20 image of opaque white pixels.
ZelImage whiteImage()
{
	// The block must come from malloc because the image is given `free` as its release function
	// and takes the block over. Four bytes a pixel, all 255, make white with full alpha.
	auto *pixels = static_cast<unsigned char *>(malloc(40 * 20 * 4));
	memset(pixels, 255, 40 * 20 * 4);
	return ZelImage_makeFromBuffer(pixels, GL_RGBA, 40, 20, ZelImageColorDepth_8, free);
}
} // namespace

// Runs the same placement, 0.4 x 0.2 at (0.1, 0.2) turned by 30 degrees, through each maker in the
// table. Ovals and rounded rectangles differ: their quad is twice the size and the shader's object
// scale of 0.5 brings the shape back, 0.8 * 0.5 = 0.4.
TEST(Layer, QuadMakersScaleTheUnitQuadAndNameTheLayer)
{
	struct Case
	{
		const char *what;
		ZelLayer layer;
		float scaleX, scaleY, objectScale;
	};
	// The layers are made while the table is initialised and nobody owns them yet. The loop below
	// takes each one into a Held.
	const Case cases[] = {
	    {"colour", ZelLayer_makeColor(text("c"), red, {0.1f, 0.2f}, 30, 0.4, 0.2), 0.4f, 0.2f, 1},
	    {"oval", ZelLayer_makeOval(text("o"), red, {0.1f, 0.2f}, 30, 0.4, 0.2, 1), 0.8f, 0.4f, 0.5f},
	    {"rounded rectangle", ZelLayer_makeRoundedRectangle(text("r"), red, {0.1f, 0.2f}, 30, 0.4, 0.2, 1, 0.5), 0.8f,
	     0.4f, 0.5f},
	    {"checkmark", ZelLayer_makeCheckmark(text("k"), red, red, 0.01, {0.1f, 0.2f}, 30, 0.4, 0.2), 0.4f, 0.2f, 1},
	    {"linear gradient",
	     ZelLayer_makeLinearGradient(text("l"), nullptr, {-1, 0}, {1, 0}, {0.1f, 0.2f}, 30, 0.4, 0.2, 0), 0.4f, 0.2f,
	     1},
	    {"radial gradient", ZelLayer_makeRadialGradient(text("g"), nullptr, {0, 0}, 1, {0.1f, 0.2f}, 30, 0.4, 0.2, 0),
	     0.4f, 0.2f, 1},
	};
	for (const Case &c : cases)
	{
		// This is the only reference on the layer, so it is gone at the end of the pass and the
		// table's pointer must not be used after that.
		Held<ZelLayer> layer(c.layer);
		ZelTransform t = ZelSceneObject_getTransform(layer);
		EXPECT_NEAR(t.translation.x, 0.1f, tolerance) << c.what;
		EXPECT_NEAR(t.translation.y, 0.2f, tolerance) << c.what;
		// The makers take degrees while the Euler angle is in radians: 30 degrees reads back as
		// about 0.5236.
		EXPECT_NEAR(ZelTransform_getEuler(t).z, 30 * M_PI / 180, 1e-5) << c.what;
		EXPECT_NEAR(t.scale.x, c.scaleX, tolerance) << c.what;
		EXPECT_NEAR(t.scale.y, c.scaleY, tolerance) << c.what;
		// Exact comparison works here because 0.5 and 1 have exact float values.
		EXPECT_EQ(ZelSceneObject_getShader(layer)->objectScale, c.objectScale) << c.what;
		// A fresh layer has the id 0 until ZelLayer_setId gives it another.
		EXPECT_EQ(ZelSceneObject_getId(layer), 0u) << c.what;
		EXPECT_TRUE(ZelSceneObject_getName(layer)) << c.what;
		// A quad answers NULL instead of an empty list, so callers have to check before they
		// count.
		EXPECT_EQ(ZelLayer_getChildLayers(layer), nullptr) << c.what;
	}
	// The rounded rectangle's shader gets width / height as its aspect.
	Held<ZelLayer> rounded(ZelLayer_makeRoundedRectangle(text("r"), red, {0, 0}, 0, 0.4, 0.2, 1, 0.5));
	// 0.4 / 0.2 = 2. A missing uniform would come back from realUniform as NaN, which equals
	// nothing and so fails here too.
	EXPECT_DOUBLE_EQ(realUniform(rounded, "aspect"), 2.0);
}

// One 40 x 20 image, held by the test, serves all the layers, so the expected proportions are 2 to
// 1 wherever the maker derives a side from the image.
TEST(Layer, ImageMakersFollowTheImagesAspectAndRefuseNoImage)
{
	Held<ZelImage> image(whiteImage());
	// With the horizontal orientation the 0.5 is the width, and the height follows from the image:
	// 0.5 * 20 / 40 = 0.25.
	Held<ZelLayer> wide(ZelLayer_make(text("w"), image, {0, 0}, 0, 0.5, ZelOrientation_Horizontal, 1));
	EXPECT_NEAR(ZelSceneObject_getTransform(wide).scale.x, 0.5f, tolerance);
	EXPECT_NEAR(ZelSceneObject_getTransform(wide).scale.y, 0.25f, tolerance);
	// With the vertical orientation the same 0.5 is the height, so the width becomes 0.5 * 40 / 20
	// = 1.
	Held<ZelLayer> high(ZelLayer_make(text("h"), image, {0, 0}, 0, 0.5, ZelOrientation_Vertical, 1));
	EXPECT_NEAR(ZelSceneObject_getTransform(high).scale.x, 1.0f, tolerance);

	// Centred at the translation, turned by the rotation in degrees, scaled
	// by the 2D scale.
	Held<ZelLayer> placed(
	    ZelLayer_makeWithTransform(text("t"), image, ZelTransform2d_make({0.3f, -0.1f}, M_PI / 2, {0.2f, 0.7f}), 1));
	ZelTransform t = ZelSceneObject_getTransform(placed);
	EXPECT_NEAR(t.translation.x, 0.3f, tolerance);
	// The angle given to ZelTransform2d_make, pi / 2, comes back unchanged as the Euler angle, so
	// nothing converts it on the way.
	EXPECT_NEAR(ZelTransform_getEuler(t).z, M_PI / 2, 1e-5);
	// Both scales are taken as given, 0.2 x 0.7, and the image's 2 to 1 aspect plays no part.
	EXPECT_NEAR(t.scale.x, 0.2f, tolerance);
	EXPECT_NEAR(t.scale.y, 0.7f, tolerance);

	Held<ZelLayer> real(ZelLayer_makeRealSize(text("r"), image, {0, 0}, 1, true));
	EXPECT_TRUE(ZelSceneObject_isRealSize(real));
	EXPECT_TRUE(ZelSceneObject_shouldPreservePhysicalSize(real));

	// Without an image each of these makers returns NULL and not an empty layer, with or without a
	// name, so a caller can tell a failed layer from one with nothing in it.
	EXPECT_EQ(ZelLayer_make(text("n"), nullptr, {0, 0}, 0, 1, ZelOrientation_Horizontal, 1), nullptr);
	EXPECT_EQ(ZelLayer_makeWithTransform(nullptr, nullptr, ZelTransform2d_makeIdentity(), 1), nullptr);
	EXPECT_EQ(ZelLayer_makeRealSize(nullptr, nullptr, {0, 0}, 1, false), nullptr);
	EXPECT_EQ(ZelLayer_makeWithShadow(nullptr, nullptr, {0, 0}, 0, 1, 1, red, 2, 0, 0.1), nullptr);
	EXPECT_EQ(ZelLayer_makeRealSizeWithShadow(nullptr, nullptr, {0, 0}, 1, false, red, 2, 0, 0.1), nullptr);
}

TEST(Layer, ShadowLiesUnderTheImageOffsetInLayerWidths)
{
	Held<ZelImage> image(whiteImage());
	Held<ZelLayer> group(
	    ZelLayer_makeWithShadow(text("Photo"), image, {0.2f, 0.1f}, 0, 0.5, 1, {0, 0, 0, 0.5f}, 3, 90, 0.1));
	// The shadow comes first because children are drawn in list order and the image has to cover
	// it. It has no name, which childNames shows as \"\". The check is fatal since the next lines
	// read both elements.
	ASSERT_EQ(childNames(group), (std::vector<std::string>{"", "Photo"}));
	// List positions start at 1. Both layers are borrowed from the group and live only as long as
	// it does.
	ZelLayer shadow = ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(group), 1);
	ZelLayer photo = ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(group), 2);
	ZelPoint3d photoAt = ZelSceneObject_getTranslation(photo), shadowAt = ZelSceneObject_getTranslation(shadow);
	EXPECT_NEAR(photoAt.x, 0.2f, tolerance);
	EXPECT_NEAR(photoAt.y, 0.1f, tolerance);
	// 0.1 layer widths of 0.5 straight up.
	EXPECT_NEAR(shadowAt.x, 0.2f, tolerance);
	// The angle of 90 points up and the distance counts in widths of the image layer: 0.1 + 0.1 *
	// 0.5 = 0.15. The x stays at 0.2.
	EXPECT_NEAR(shadowAt.y, 0.15f, tolerance);
	// The blurred image is larger; the shadow keeps the image's pixel scale.
	ZelImage blurred = ZelShader_getUniform_ZelImage(ZelSceneObject_getShader(shadow), "texture");
	// Fatal, because the next lines read the image's fields.
	ASSERT_TRUE(blurred);
	EXPECT_GT(blurred->pixelsWide, 40u);
	// The 40 image pixels fill 0.5 units, so each blurred pixel must be 0.5 / 40 units as well. A
	// blurred image 60 pixels wide, for example, would need a scale of 0.75.
	EXPECT_NEAR(ZelSceneObject_getTransform(shadow).scale.x, 0.5 * blurred->pixelsWide / 40.0, 1e-5);

	// A real-size shadow has no width to measure its distance in.
	Held<ZelLayer> real(ZelLayer_makeRealSizeWithShadow(text("R"), image, {0.2f, 0.1f}, 1, false, red, 3, 90, 0.1));
	ZelLayer realShadow = ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(real), 1);
	EXPECT_TRUE(ZelSceneObject_isRealSize(realShadow));
	// The distance is dropped, so the shadow sits at the image's own y of 0.1.
	EXPECT_NEAR(ZelSceneObject_getTranslation(realShadow).y, 0.1f, tolerance);
}

TEST(Layer, BoundingRectangleMeasuresTheVisibleShapesOfTheTree)
{
	Held<ZelLayer> color(ZelLayer_makeColor(nullptr, red, {0.1f, 0.2f}, 0, 0.5, 0.25));
	expectRect(bounds(color), 0.1f, 0.2f, 0.5f, 0.25f, "colour");
	Held<ZelLayer> oval(ZelLayer_makeOval(nullptr, red, {0.1f, 0.2f}, 0, 0.5, 0.25, 1));
	expectRect(bounds(oval), 0.1f, 0.2f, 0.5f, 0.25f, "oval (quad twice as big, object scale 0.5)");
	// A quarter turn swaps the sides: the rectangle is parallel to the axes and encloses the
	// turned quad.
	Held<ZelLayer> turned(ZelLayer_makeColor(nullptr, red, {0, 0}, 90, 0.5, 0.25));
	expectRect(bounds(turned), 0, 0, 0.25f, 0.5f, "turned by 90 degrees");

	// A group made from a NULL list counts as a group without children.
	Held<ZelLayer> empty(ZelLayer_makeGroup(nullptr, ZelTransform2d_makeIdentity()));
	ZelRectangle none = bounds(empty);
	// The NaN centre with a size of zero is the mark of \"nothing to measure\". Code that uses the
	// centre has to test for it, as a size of zero alone does not tell where the rectangle lies.
	EXPECT_TRUE(std::isnan(none.center.x));
	EXPECT_TRUE(std::isnan(none.center.y));
	EXPECT_EQ(none.size.x, 0);
	EXPECT_EQ(none.size.y, 0);
	// The temporary Held lasts until the end of the whole expression, so the layer is still alive
	// while it is measured.
	EXPECT_TRUE(std::isnan(bounds(Held<ZelLayer>(ZelLayer_makeEmpty())).center.x));

	// The union of two quads, then moved and scaled by the group, with an
	// empty child that adds nothing.
	Held<ZelLayer> group(
	    ZelLayer_makeGroup3(ZelLayer_makeColor(nullptr, red, {-0.5f, 0}, 0, 0.2, 0.2), ZelLayer_makeEmpty(),
	                        ZelLayer_makeRoundedRectangle(nullptr, red, {0.5f, 0.1f}, 0, 0.2, 0.4, 1, 0.5),
	                        ZelTransform2d_make({0.1f, 0.1f}, 0, {2, 2})));
	// Inside the group the quads reach from x -0.6 to 0.6 and from y -0.1 to 0.3, a 1.2 x 0.4 box
	// centred at (0, 0.1). Doubling and moving by 0.1 puts the centre at (0.1, 0.3) and makes the
	// size 2.4 x 0.8.
	expectRect(bounds(group), 0.1f + 2 * 0.0f, 0.1f + 2 * 0.1f, 2 * 1.2f, 2 * 0.4f, "group of two quads");
}

// The rendering's width spans two scene units, from -1 to 1, so 40 of 1000 pixels are 40 * 2 /
// 1000 = 0.08 units.
TEST(Layer, RealSizeImagesMeasureTheirPixels)
{
	// A 40 x 20 image at (0.1, 0.2) in a rendering 1000 pixels wide is 0.08 x
	// 0.04 scene units, and twice that when it keeps its physical size at a
	// backing scale of 2. The bounds and the hit test measure the same quad;
	// the group around it moves it by 0.05.
	Held<ZelImage> image(whiteImage());
	const struct
	{
		// Matters only when the backing scale is not 1: each image pixel then covers that many
		// rendering pixels, so a scale of 2 gives 80 * 2 / 1000 = 0.16.
		bool preservePhysicalSize;
		float backingScaleFactor;
		float width, height;
	} cases[] = {
	    {false, 1, 0.08f, 0.04f},
	    {false, 2, 0.08f, 0.04f},
	    {true, 1, 0.08f, 0.04f},
	    {true, 2, 0.16f, 0.08f},
	};
	for (const auto &c : cases)
	{
		std::string what = std::string(c.preservePhysicalSize ? "physical size" : "pixel size") + " at scale " +
		                   std::to_string(c.backingScaleFactor);
		ZelLayer layer = ZelLayer_makeRealSize(text("R"), image, {0.1f, 0.2f}, 1, c.preservePhysicalSize);
		// The hit tests below look the layer up by this id.
		ZelLayer_setId(layer, 7);
		// From here on the root's child list keeps the layer alive, so `layer` is used only while
		// `root` is in scope.
		Held<ZelLayer> root(
		    ZelLayer_makeGroup2(layer, ZelLayer_makeEmpty(), ZelTransform2d_make({0.05f, 0}, 0, {1, 1})));
		// Measured from the layer itself, so the group's 0.05 is not in the result; the quad below
		// is found through the root and lies at 0.15.
		expectRect(ZelLayer_getBoundingRectangle(layer, 1000, 500, c.backingScaleFactor), 0.1f, 0.2f, c.width, c.height,
		           what + ": bounds");
		Held<ZelRenderedLayers> rl(ZelRenderedLayers_make(root, 1000, 500, c.backingScaleFactor, nullptr));
		ZelRectangle quad;
		ASSERT_TRUE(ZelRenderedLayers_getRect(rl, root, &quad)) << what;
		expectRect(quad, 0.15f, 0.2f, c.width, c.height, what + ": quad");
		// The two points lie 0.001 to either side of the right edge. With a width of 0.08 the edge
		// is at 0.19, so 0.189 hits and 0.191 misses.
		EXPECT_TRUE(ZelRenderedLayers_isPointInLayerId(rl, 7, {0.15f + c.width / 2 - 0.001f, 0.2f})) << what;
		EXPECT_FALSE(ZelRenderedLayers_isPointInLayerId(rl, 7, {0.15f + c.width / 2 + 0.001f, 0.2f})) << what;
	}
}

TEST(Layer, BoundingRectangleOfTextsByTheirAnchors)
{
	layer_test::LabelFont font;
	const float infinity = std::numeric_limits<float>::infinity();
	Held<ZelRenderedLayers> unit(ZelRenderedLayers_makeEmpty());
	// The reference size for the whole test. The infinite width keeps the text on one line, and
	// the empty record has no dimensions, so the default width is used.
	ZelPoint2d size = ZelRenderedLayers_getTextSize(unit, text("Hello"), font, true, true, 1, 0, infinity);
	// Stops the test when the text measures as nothing; otherwise the comparisons below would
	// match zero against zero.
	ASSERT_GT(size.x, 0.02f);
	auto placed = [&](ZelAnchor anchor, bool scaleWithScene)
	{
		ZelLayer t = ZelSceneText_make(text("Hello"), font, scaleWithScene, infinity, anchor);
		ZelSceneObject_translate(t, ZelPoint3d_make(0.1f, 0.2f, 0));
		return t;
	};
	// The anchor 5 is the centred one: the translation is the middle of the text.
	Held<ZelLayer> centred(placed(5, true));
	expectRect(bounds(centred), 0.1f, 0.2f, size.x, size.y, "centred text");
	Held<ZelLayer> left(placed(ZelAnchor_make(ZelHorizontalAlignment_Left, ZelVerticalAlignment_Center), true));
	// Here the translation is the middle of the left edge, so the centre lies half a text width
	// further right.
	expectRect(bounds(left), 0.1f + size.x / 2, 0.2f, size.x, size.y, "text by its left edge");
	// Text that keeps its pixel size is measured against the viewport; with
	// no viewport, against the default width, at its translation.
	Held<ZelLayer> fixed(placed(5, false));
	// The pixels stay the same while the scene units per pixel halve, so both sides come out at
	// half the reference size.
	expectRect(ZelLayer_getBoundingRectangle(fixed, 2048, 1536, 1), 0.1f, 0.2f, size.x / 2, size.y / 2,
	           "pixel-sized text in a viewport twice the default width");
	expectRect(ZelLayer_getBoundingRectangle(fixed, 0, 0, 1), 0.1f, 0.2f, size.x, size.y, "no viewport");
}

TEST(Layer, SetAnchorPutsTheAnchorPointWhereTheLayerWas)
{
	// The centred anchor: the very same layer, unchanged.
	Held<ZelLayer> centred(ZelLayer_makeColor(text("Box"), red, {0.3f, 0.2f}, 0, 0.4, 0.2));
	// Returns the layer it was given, with no group around it, so the result may be the argument
	// itself and a caller must not count on a new layer.
	EXPECT_EQ(ZelLayer_setAnchor(centred, ZelAnchor_makeCentered(), 1024, 768, 1), centred.value);
	EXPECT_STREQ(ZelSceneObject_getName(centred), "Box");

	struct Case
	{
		ZelHorizontalAlignment h;
		ZelVerticalAlignment v;
		float left, top; // where the box's edges end up
	};
	// A 0.4 x 0.2 box at (0.3, 0.2): each anchor's point lands on (0.3, 0.2).
	const Case cases[] = {
	    {ZelHorizontalAlignment_Left, ZelVerticalAlignment_Top, 0.3f, 0.2f},
	    {ZelHorizontalAlignment_Right, ZelVerticalAlignment_Bottom, -0.1f, 0.4f},
	    {ZelHorizontalAlignment_Center, ZelVerticalAlignment_Top, 0.1f, 0.2f},
	    {ZelHorizontalAlignment_Left, ZelVerticalAlignment_Center, 0.3f, 0.3f},
	};
	// In each pass the box keeps its size and only moves. For left and top its centre goes from
	// (0.3, 0.2) to (0.5, 0.1).
	for (const Case &c : cases)
	{
		ZelLayer box = ZelLayer_makeColor(text("Box"), red, {0.3f, 0.2f}, 0, 0.4, 0.2);
		// The box has no owner of its own. The new group's child list holds it, and this Held
		// holds the group.
		Held<ZelLayer> group(ZelLayer_setAnchor(box, ZelAnchor_make(c.h, c.v), 1024, 768, 1));
		std::string what = "anchor " + std::to_string(ZelAnchor_make(c.h, c.v));
		ASSERT_NE(group.value, box) << what;
		EXPECT_STREQ(ZelSceneObject_getName(group), "Box") << what;
		// The group takes over the name and the child gets a suffix, so a search for \"Box\" finds
		// the anchored group and not the quad inside it.
		EXPECT_EQ(childNames(group), (std::vector<std::string>{"Box (Child)"})) << what;
		EXPECT_EQ(ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(group), 1), box) << what;
		// Turns the expected edges into a centre: half the width to the right of the left edge,
		// half the height below the top one, as y grows upwards.
		expectRect(bounds(group), c.left + 0.2f, c.top - 0.1f, 0.4f, 0.2f, what);
	}

	// Rotation and scale stay with the group; a group's contents are anchored
	// by their bounds.
	Held<ZelLayer> turned(ZelLayer_setAnchor(ZelLayer_makeColor(text("T"), red, {0, 0}, 90, 0.4, 0.2),
	                                         ZelAnchor_make(ZelHorizontalAlignment_Left, ZelVerticalAlignment_Top),
	                                         1024, 768, 1));
	EXPECT_NEAR(ZelTransform_getEuler(ZelSceneObject_getTransform(turned)).z, M_PI / 2, 1e-5);
	// The two quads cover x 0 to 0.6 inside their group, so their centre is 0.3 there and 0.1
	// after the group's own move of -0.2.
	Held<ZelLayer> pair(ZelLayer_setAnchor(ZelLayer_makeGroup2(ZelLayer_makeColor(nullptr, red, {0.1f, 0}, 0, 0.2, 0.2),
	                                                           ZelLayer_makeColor(nullptr, red, {0.5f, 0}, 0, 0.2, 0.2),
	                                                           ZelTransform2d_make({-0.2f, 0.1f}, 0, {1, 1})),
	                                       ZelAnchor_make(ZelHorizontalAlignment_Left, ZelVerticalAlignment_Bottom),
	                                       1024, 768, 1));
	// Its left-bottom corner lands where the centre of its contents was,
	// (-0.2 + 0.3, 0.1).
	expectRect(bounds(pair), 0.1f + 0.3f, 0.1f + 0.1f, 0.6f, 0.2f, "group anchored left-bottom");
}

TEST(Layer, ChildLayersAndIds)
{
	// The plain pointers stay valid because the group's list holds both layers until the end of
	// the test.
	ZelLayer a = ZelLayer_makeColor(text("a"), red, {0, 0}, 0, 1, 1);
	ZelLayer b = ZelLayer_makeColor(text("b"), red, {0, 0}, 0, 1, 1);
	Held<ZelLayer> group(ZelLayer_makeGroup2(a, b, ZelTransform2d_makeIdentity()));
	EXPECT_EQ(ZelSceneObject_getName(group), nullptr);
	// A new list, owned by the caller, which holds its own reference on each child.
	Held<ZelList_ZelLayer> children(ZelLayer_getChildLayers(group));
	ASSERT_EQ(ZelListGetCount_ZelLayer(children), 2u);
	EXPECT_EQ(ZelListGetValue_ZelLayer(children, 1), a);
	EXPECT_EQ(ZelListGetValue_ZelLayer(children, 2), b);
	EXPECT_EQ(ZelHeap_getRetainCount(a), 2); // the group's list and this one

	// A group without children has none to give, as a quad has none.
	EXPECT_EQ(ZelLayer_getChildLayers(Held<ZelLayer>(ZelLayer_makeGroup(nullptr, ZelTransform2d_makeIdentity()))),
	          nullptr);
	EXPECT_EQ(ZelLayer_getChildLayers(nullptr), nullptr);

	ZelLayer_setId(group, 42);
	EXPECT_EQ(ZelLayer_getId(group), 42u);
	// The same 0 as for a layer that never got an id, so 0 cannot be used to tell the two apart.
	EXPECT_EQ(ZelLayer_getId(nullptr), 0u);
	ZelLayer_setId(nullptr, 7); // ignored
	EXPECT_FALSE(ZelLayer_isPopulated(nullptr));
	EXPECT_FALSE(ZelLayer_isPopulated(Held<ZelLayer>(ZelLayer_makeEmpty())));
	EXPECT_TRUE(ZelLayer_isPopulated(group));
}

TEST(Layer, TextFormsAreTheSceneObjects)
{
	Held<ZelLayer> group(ZelLayer_makeGroup2(ZelLayer_makeColor(text("a"), red, {0.1f, 0}, 0, 1, 1),
	                                         ZelLayer_makeOval(text("b"), red, {0, 0}, 0, 1, 1, 1),
	                                         ZelTransform2d_makeIdentity()));
	std::string json = takeMalloc(ZelLayer_getString(group));
	// Both functions must give the same text, byte for byte, not just equivalent JSON.
	EXPECT_EQ(json, takeMalloc(ZelSceneObject_getString(group)));
	Held<ZelLayer> back(ZelLayer_makeFromString(json.c_str()));
	EXPECT_EQ(childNames(back), (std::vector<std::string>{"a", "b"}));
	EXPECT_EQ(takeMalloc(ZelLayer_getSummary(group)), takeMalloc(ZelSceneObject_getSummary(group)));
	// NULL and malformed text both give NULL, unlike ZelRenderedLayers_makeFromString, which
	// answers NULL with an empty record.
	EXPECT_EQ(ZelLayer_makeFromString(nullptr), nullptr);
	EXPECT_EQ(ZelLayer_makeFromString("not json"), nullptr);
}

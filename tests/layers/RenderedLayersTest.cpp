// Rendered layers: the record's fields and references, the update from a
// newer record and the window, hit tests, quads and transforms, text sizes,
// events in a layer, the JSON form and the summary.
#include "LayerTestSupport.h"
#include "ZelApp.h"
#include "ZelDispatch.h"
#include "ZelInteraction.h"
#include "ZelSceneText.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using layer_test::Held;
using layer_test::StandInWindow;
using layer_test::text;
using zel_test::takeMalloc;

namespace
{
const ZelColor red = {1, 0, 0, 1};
// Stands for a broken coordinate or scale. It compares unequal to everything, itself included, so
// the checks below use std::isnan.
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// Makes one interaction per point, all with the same type and pressed state. The list has no owner
// yet: the caller puts it in a Held or hands it to a record.
ZelList_ZelInteraction interactionsAt(std::initializer_list<ZelPoint2d> points,
                                      ZelInteractionType type = ZelInteractionType_Move, bool pressed = false)
{
	ZelList_ZelInteraction list = ZelListCreate_ZelInteraction();
	for (ZelPoint2d p : points)
	{
		ZelInteraction i = ZelInteraction_make();
		i.position = p;
		i.type = type;
		i.isPressed = pressed;
		ZelListAppendValue_ZelInteraction(list, i);
	}
	return list;
}

// Whether points hit the layer with the id 7 (see rootWith).
struct HitCase
{
	const char *what;
	// Borrowed: the Held in the test must outlive the call that reads the case.
	ZelRenderedLayers rl;
	float x, y;
	bool hit;
};

// The id 7 is fixed here, so each record in the cases has to come from a tree in which that id was
// set. A failed case does not stop the ones after it.
void expectHits(std::initializer_list<HitCase> cases)
{
	for (const HitCase &c : cases)
		EXPECT_EQ(ZelRenderedLayers_isPointInLayerId(c.rl, 7, ZelPoint2d_make(c.x, c.y)), c.hit) << c.what;
}

// A record of a 1000 x 500 rendering whose root is `root`.
ZelRenderedLayers renderingOf(ZelLayer root)
{
	// Twice as wide as high, so the visible area runs from -1 to 1 in x and, since units are
	// measured by the width, from -0.5 to 0.5 in y. The record is returned without an owner.
	return ZelRenderedLayers_make(root, 1000, 500, 1, nullptr);
}

// A root group holding `layer` with the id 7.
ZelLayer rootWith(ZelLayer layer)
{
	// The id is set on the layer passed in, not on the new root. The second small square, up at
	// the left, makes sure that the search picks the right child and does not just take whatever
	// the tree holds.
	ZelLayer_setId(layer, 7);
	return ZelLayer_makeGroup2(layer, ZelLayer_makeColor(text("elsewhere"), red, {-0.9f, 0.4f}, 0, 0.05, 0.05),
	                           ZelTransform2d_makeIdentity());
}
} // namespace

TEST(RenderedLayersRecord, EmptyRecordAndSetters)
{
	Held<ZelRenderedLayers> rl(ZelRenderedLayers_makeEmpty());
	// Recognisable values that must survive: when the record has no dimensions the getter returns
	// false and leaves its outputs alone.
	uint64_t wide = 11, high = 12;
	float scale = 13;
	EXPECT_FALSE(ZelRenderedLayers_getRenderingDimensions(rl, &wide, &high, &scale));
	EXPECT_EQ(wide, 11u);
	EXPECT_EQ(high, 12u);
	EXPECT_EQ(scale, 13);
	// Any pointer that is not NULL will do here; it is only a starting value for the output and is
	// never followed.
	ZelWindowReference window = &wide;
	EXPECT_FALSE(ZelRenderedLayers_getWindow(rl, &window));
	EXPECT_EQ(ZelRenderedLayers_getRootSceneObject(rl), nullptr);
	EXPECT_EQ(ZelRenderedLayers_getInteractions(rl), nullptr);
	// The scale reads as 1 even while the dimensions are unknown, so code that multiplies by it
	// needs no special case.
	EXPECT_EQ(rl->backingScaleFactor, 1);

	// Setting what the record already holds keeps it held once.
	Held<ZelLayer> root(ZelLayer_makeEmpty());
	Held<ZelList_ZelInteraction> list(ZelListCreate_ZelInteraction());
	StandInWindow stand(800, 600, 2);
	// The second pass sets the very same values again, which must leave one reference from the
	// record and not two.
	for (int i = 0; i < 2; ++i)
	{
		ZelRenderedLayers_setRootSceneObject(rl, root);
		ZelRenderedLayers_setInteractions(rl, list);
		ZelRenderedLayers_setWindow(rl, stand.handle);
	}
	EXPECT_EQ(ZelHeap_getRetainCount(root), 2);
	EXPECT_EQ(ZelHeap_getRetainCount(list), 2);
	EXPECT_EQ(ZelHeap_getRetainCount(stand.handle), 2);

	ZelRenderedLayers_setRenderingDimensions(rl, 640, 480, 2);
	ASSERT_TRUE(ZelRenderedLayers_getRenderingDimensions(rl, &wide, &high, &scale));
	EXPECT_EQ(wide, 640u);
	EXPECT_EQ(high, 480u);
	EXPECT_EQ(scale, 2);
	ASSERT_TRUE(ZelRenderedLayers_getWindow(rl, &window));
	EXPECT_EQ(window, stand.handle);
}

TEST(RenderedLayersRecord, WindowChangedAndTheLastReleaseDropsEachReferenceOnce)
{
	// Both windows have the same size and scale, so only their handles can tell them apart.
	StandInWindow one(800, 600, 1), two(800, 600, 1);
	Held<ZelRenderedLayers> none(ZelRenderedLayers_makeEmpty());
	Held<ZelRenderedLayers> withOne(ZelRenderedLayers_makeWithWindow(nullptr, 1, 1, 1, one.handle, nullptr));
	Held<ZelRenderedLayers> withTwo(ZelRenderedLayers_makeWithWindow(nullptr, 1, 1, 1, two.handle, nullptr));
	// Arguments are the current record and the newer one. A newer record without a window says
	// nothing about the window, so going from one to none is no change.
	EXPECT_FALSE(ZelRenderedLayers_windowChanged(withOne, none));
	EXPECT_FALSE(ZelRenderedLayers_windowChanged(none, none));
	EXPECT_TRUE(ZelRenderedLayers_windowChanged(none, withOne));
	EXPECT_TRUE(ZelRenderedLayers_windowChanged(withOne, withTwo));
	EXPECT_FALSE(ZelRenderedLayers_windowChanged(withOne, withOne));

	Held<ZelLayer> root(ZelLayer_makeEmpty());
	Held<ZelList_ZelInteraction> list(ZelListCreate_ZelInteraction());
	// Kept as a plain pointer, without a Held, so that the test itself decides when the last
	// reference goes.
	ZelRenderedLayers rl = ZelRenderedLayers_makeWithWindow(root, 10, 10, 1, one.handle, list);
	ZelRenderedLayers_retain(rl);
	EXPECT_EQ(ZelHeap_getRetainCount(root), 2);
	EXPECT_EQ(ZelHeap_getRetainCount(list), 2);
	EXPECT_EQ(ZelHeap_getRetainCount(one.handle), 3); // the stand-in, withOne and rl
	// Gives up the only reference on the record, which must release its root, list and window once
	// each. A second release would take the counts below the ones expected here.
	ZelRenderedLayers_release(rl);
	EXPECT_EQ(ZelHeap_getRetainCount(root), 1);
	EXPECT_EQ(ZelHeap_getRetainCount(list), 1);
	EXPECT_EQ(ZelHeap_getRetainCount(one.handle), 2);
}

TEST(RenderedLayersRecord, UpdateTakesTheNewerRecordAndTheWindowsSize)
{
	StandInWindow window(1280, 720, 2);
	Held<ZelRenderedLayers> mine(ZelRenderedLayers_makeEmpty());
	Held<ZelLayer> root(ZelLayer_makeEmpty());
	Held<ZelList_ZelInteraction> list(interactionsAt({{0, 0}}));
	// Starts as true so that the first update has to write false; an update that left the output
	// alone would be noticed.
	bool changed = true;

	// Without a window nothing is measured.
	ZelRenderedLayers_update(mine, Held<ZelRenderedLayers>(ZelRenderedLayers_make(root, 5, 5, 1, list)), &changed);
	EXPECT_FALSE(changed);
	// The newer record's 5 x 5 is not copied. Dimensions come from the window alone, and there is
	// none yet.
	EXPECT_FALSE(mine->hasRenderingDimensions);
	EXPECT_EQ(ZelRenderedLayers_getRootSceneObject(mine), root.value);
	EXPECT_EQ(ZelRenderedLayers_getInteractions(mine), list.value);

	// The first window: its size is taken and reported.
	Held<ZelRenderedLayers> report(ZelRenderedLayers_makeEmpty());
	// This report carries a window and nothing else: no root, no interactions and no dimensions.
	ZelRenderedLayers_setWindow(report, window.handle);
	ZelRenderedLayers_update(mine, report, &changed);
	EXPECT_TRUE(changed);
	// The size and scale are the ones that StandInWindow::getContentSize gives out.
	EXPECT_EQ(mine->pixelsWide, 1280u);
	EXPECT_EQ(mine->pixelsHigh, 720u);
	EXPECT_EQ(mine->backingScaleFactor, 2);
	// A report without a root keeps the root; its (missing) interactions
	// replace the old ones.
	EXPECT_EQ(ZelRenderedLayers_getRootSceneObject(mine), root.value);
	EXPECT_EQ(ZelRenderedLayers_getInteractions(mine), nullptr);

	// Nothing changed: no report; then each value alone.
	ZelRenderedLayers_update(mine, report, &changed);
	// The window's values equal the stored ones now, so the flag is written back to false.
	EXPECT_FALSE(changed);
	// One pixel in one direction is enough for a change. The update asks the window each time, so
	// the new value needs no new report.
	window.high = 721;
	ZelRenderedLayers_update(mine, report, &changed);
	EXPECT_TRUE(changed);
	window.scale = 1;
	// With a NULL newer record the window already held is still measured, and the scale going from
	// 2 to 1 is reported.
	ZelRenderedLayers_update(mine, nullptr, &changed);
	EXPECT_TRUE(changed);
	// Replaces a valid scale, so this first update would report a change in any case; the second
	// one below shows what the NaN itself does.
	window.scale = notANumber;
	ZelRenderedLayers_update(mine, report, &changed);
	EXPECT_TRUE(changed);
	ZelRenderedLayers_update(mine, report, &changed);
	EXPECT_TRUE(changed) << "a NaN scale never equals the one stored";
}

TEST(RenderedLayersHitTest, PointsOnAndAroundALayer)
{
	// A 4 x 0.5 bar spans the whole width and more; an oval 0.4 wide; a
	// 0.5 x 0.5 square whose triangles share the diagonal from (0.25, -0.25)
	// to (-0.25, 0.25). (Sizes in halves and quarters keep the edge points
	// exact.)
	Held<ZelLayer> bar(ZelLayer_makeColor(text("bar"), red, {0, 0}, 0, 4, 0.5));
	// The root's Held is a temporary that ends with this statement. The tree lives on because the
	// record holds its root.
	Held<ZelRenderedLayers> rl(renderingOf(Held<ZelLayer>(rootWith(bar))));
	// Visibly 0.4 wide on a quad 0.8 wide. Points between 0.2 and 0.4 from the centre tell whether
	// the hit test goes by the shape's size or by the quad's.
	Held<ZelLayer> oval(ZelLayer_makeOval(text("oval"), red, {0, 0}, 0, 0.4, 0.4, 1));
	Held<ZelRenderedLayers> ovalRl(renderingOf(Held<ZelLayer>(rootWith(oval))));
	Held<ZelLayer> square(ZelLayer_makeColor(text("square"), red, {0, 0}, 0, 0.5, 0.5));
	Held<ZelRenderedLayers> squareRl(renderingOf(Held<ZelLayer>(rootWith(square))));

	// Two limits apply: the point must be in the rendering and on the layer. The bar reaches from
	// -2 to 2, so at x = 1.0001 only the first can refuse. Edges count as inside for both, and a
	// point on the diagonal must not slip between the two triangles.
	expectHits({
	    {"x = 1 is on the rendering's edge", rl, 1, 0, true},
	    {"x = 1.0001 is outside the rendering, though on the bar", rl, 1.0001f, 0, false},
	    {"x = -1.0001 likewise", rl, -1.0001f, 0, false},
	    {"the bar's top edge", rl, 0.375f, 0.25f, true},
	    {"just above the bar", rl, 0.375f, 0.2501f, false},
	    {"on the shared diagonal", squareRl, 0.125f, -0.125f, true},
	    {"the square's corner", squareRl, 0.25f, -0.25f, true},
	    {"the square's edge", squareRl, -0.25f, 0.0625f, true},
	    {"beside the square", squareRl, 0.2501f, 0, false},
	    {"an oval 0.4 wide, 0.19 from its centre", ovalRl, 0.19f, 0, true},
	    {"an oval 0.4 wide, 0.21 from its centre (its quad is 0.8 wide)", ovalRl, 0.21f, 0, false},
	    {"not a number", rl, notANumber, 0, false},
	});

	// y at exactly high / wide passes the bounds.
	Held<ZelLayer> tall(ZelLayer_makeColor(text("tall"), red, {0, 0}, 0, 0.2, 2));
	// The layer reaches from y -1 to 1, so only the rendering's limit of 500 / 1000 = 0.5 can
	// decide these two points.
	Held<ZelRenderedLayers> tallRl(renderingOf(Held<ZelLayer>(rootWith(tall))));
	EXPECT_TRUE(ZelRenderedLayers_isPointInLayerId(tallRl, 7, ZelPoint2d_make(0, 0.5f)));
	EXPECT_FALSE(ZelRenderedLayers_isPointInLayerId(tallRl, 7, ZelPoint2d_make(0, 0.5001f)));

	// By name too; an id or name not in the tree, or no root, finds nothing.
	EXPECT_TRUE(ZelRenderedLayers_isPointInLayer(rl, text("bar"), ZelPoint2d_make(0, 0)));
	// The layer exists but lies at (-0.9, 0.4), so a name that is found is not enough for a hit.
	EXPECT_FALSE(ZelRenderedLayers_isPointInLayer(rl, text("elsewhere"), ZelPoint2d_make(0, 0)));
	EXPECT_FALSE(ZelRenderedLayers_isPointInLayer(rl, text("nothing"), ZelPoint2d_make(0, 0)));
	EXPECT_FALSE(ZelRenderedLayers_isPointInLayerId(rl, 8, ZelPoint2d_make(0, 0)));
	Held<ZelRenderedLayers> rootless(ZelRenderedLayers_makeEmpty());
	// Asked with 0, the id of layers that were never given one, so the missing root alone has to
	// produce the false.
	EXPECT_FALSE(ZelRenderedLayers_isPointInLayerId(rootless, 0, ZelPoint2d_make(0, 0)));
}

TEST(RenderedLayersHitTest, AGroupIsHitThroughItsChildrenUnderItsTransform)
{
	// Two squares at x = -0.3 and 0.3, the group moved up by 0.2 and doubled.
	Held<ZelLayer> group(ZelLayer_makeGroup2(ZelLayer_makeColor(nullptr, red, {-0.15f, 0}, 0, 0.1, 0.1),
	                                         ZelLayer_makeColor(nullptr, red, {0.15f, 0}, 0, 0.1, 0.1),
	                                         ZelTransform2d_make({0, 0.2f}, 0, {2, 2})));
	Held<ZelRenderedLayers> rl(renderingOf(Held<ZelLayer>(rootWith(group))));
	// The centre of the left square: -0.15 * 2 = -0.3, and 0 * 2 + 0.2 = 0.2.
	EXPECT_TRUE(ZelRenderedLayers_isPointInLayerId(rl, 7, ZelPoint2d_make(-0.3f, 0.2f)));
	// Just inside the right square's upper corner. Doubled, that square covers x 0.2 to 0.4 and y
	// 0.1 to 0.3.
	EXPECT_TRUE(ZelRenderedLayers_isPointInLayerId(rl, 7, ZelPoint2d_make(0.39f, 0.29f)));
	// The gap between the squares. It lies within the group's bounding rectangle, so a group must
	// not be tested by its bounds.
	EXPECT_FALSE(ZelRenderedLayers_isPointInLayerId(rl, 7, ZelPoint2d_make(0, 0.2f)));
	// Where the left square would be without the group's transform.
	EXPECT_FALSE(ZelRenderedLayers_isPointInLayerId(rl, 7, ZelPoint2d_make(-0.15f, 0)));

	// The root's own transform applies to the layers under it.
	Held<ZelLayer> movedRoot(
	    ZelLayer_makeGroup2(group, ZelLayer_makeEmpty(), ZelTransform2d_make({0.5f, 0}, 0, {1, 1})));
	// The same group, still with the id 7, now sits in a second tree. Its place depends on the
	// record that is asked, as the walk starts at that record's root.
	Held<ZelRenderedLayers> moved(renderingOf(movedRoot));
	// The left square again, moved along by the root: -0.3 + 0.5 = 0.2.
	EXPECT_TRUE(ZelRenderedLayers_isPointInLayerId(moved, 7, ZelPoint2d_make(0.2f, 0.2f)));
	EXPECT_FALSE(ZelRenderedLayers_isPointInLayerId(moved, 7, ZelPoint2d_make(-0.3f, 0.2f)));
}

// Where layers overlap, the point is on the one drawn last: depth first, a
// group before its children, children in list order.
TEST(RenderedLayersHitTest, WhereLayersOverlapThePointIsOnTheOneDrawnLast)
{
	// 7: a group of a wide square (x -0.3..0.1) and a small one on it at
	// x -0.25; 8: a square at x -0.1..0.3, y -0.2..0.2; 9: a group moved up
	// by 0.2 holding a square at (0.2, 0) 0.1 wide, so at y 0.15..0.25 over
	// 8's top edge; and an empty element, which is skipped.
	ZelLayer wide = ZelLayer_makeGroup2(ZelLayer_makeColor(nullptr, red, {-0.1f, 0}, 0, 0.4, 0.4),
	                                    ZelLayer_makeColor(nullptr, red, {-0.25f, 0}, 0, 0.05, 0.05),
	                                    ZelTransform2d_makeIdentity());
	// The id is on the group and its squares have none, so a hit on either square has to count for
	// the group.
	ZelLayer_setId(wide, 7);
	ZelLayer middle = ZelLayer_makeColor(nullptr, red, {0.1f, 0}, 0, 0.4, 0.4);
	ZelLayer_setId(middle, 8);
	ZelLayer raised = ZelLayer_makeGroup2(ZelLayer_makeColor(nullptr, red, {0.2f, 0}, 0, 0.1, 0.1),
	                                      ZelLayer_makeEmpty(), ZelTransform2d_make({0, 0.2f}, 0, {1, 1}));
	ZelLayer_setId(raised, 9);
	// An explicit list fixes the drawing order and allows a NULL element between the layers.
	ZelList_ZelLayer layers = ZelListCreate_ZelLayer();
	// The cast is needed because a braced list in a range-based for must have elements of a single
	// type, and a bare nullptr has its own.
	for (ZelLayer layer : {wide, static_cast<ZelLayer>(nullptr), middle, raised})
		ZelListAppendValue_ZelLayer(layers, layer);
	Held<ZelRenderedLayers> rl(renderingOf(Held<ZelLayer>(ZelLayer_makeGroup(layers, ZelTransform2d_makeIdentity()))));

	struct Case
	{
		const char *what;
		float x, y;
		// Each point is checked against all three ids, so a point must belong to this layer and to
		// neither of the others.
		uint64_t onTop; // 0: none
	} cases[] = {
	    {"on 7 alone", -0.2f, 0, 7},
	    {"on 7's small square, drawn over 7's own wide one", -0.25f, 0, 7},
	    {"where 8 covers 7", 0, 0, 8},
	    {"on 8 alone", 0.2f, -0.1f, 8},
	    {"where 9's square, moved with its group, covers 8", 0.2f, 0.17f, 9},
	    {"above 8, on 9 alone", 0.2f, 0.23f, 9},
	    {"on nothing", 0.6f, 0, 0},
	    {"outside the rendering", 1.5f, 0, 0},
	};
	for (const Case &c : cases)
		for (uint64_t id : {7, 8, 9})
		{
			ZelPoint2d point = ZelPoint2d_make(c.x, c.y);
			// Comparing with `id == c.onTop` covers both answers in one line. At (0, 0) the layer
			// 8 must say yes while 7, which lies there as well but is drawn earlier, must say no.
			EXPECT_EQ(ZelRenderedLayers_isPointOnTopOfLayerId(rl, id, point), id == c.onTop)
			    << c.what << ", layer " << id;
			// Being on top implies being hit.
			if (id == c.onTop)
			{
				// The reverse does not hold: at (0, 0) the layer 7 is hit without being on top.
				EXPECT_TRUE(ZelRenderedLayers_isPointInLayerId(rl, id, point)) << c.what;
			}
		}
	EXPECT_FALSE(ZelRenderedLayers_isPointOnTopOfLayerId(rl, 10, ZelPoint2d_make(0, 0))) << "no such layer";
	Held<ZelRenderedLayers> rootless(ZelRenderedLayers_makeEmpty());
	// As in the plain hit test, the id 0 must not match when there is no root.
	EXPECT_FALSE(ZelRenderedLayers_isPointOnTopOfLayerId(rootless, 0, ZelPoint2d_make(0, 0)));
}

TEST(RenderedLayersHitTest, TextsAreHitWhereTheirTextIs)
{
	layer_test::LabelFont font;
	const float infinity = std::numeric_limits<float>::infinity();
	// No root is needed for measuring; the record only supplies the rendering's dimensions.
	Held<ZelRenderedLayers> probe(renderingOf(nullptr));
	ZelPoint2d size = ZelRenderedLayers_getTextSize(probe, text("Hello"), font, true, true, 1, 0, infinity);
	// With an empty size all the points below would fall together at the origin and the test would
	// say nothing.
	ASSERT_GT(size.x, 0.02f);
	float w = size.x, h = size.y;

	// Centred, so the text reaches half its width to either side of the origin.
	Held<ZelLayer> centred(ZelSceneText_make(text("Hello"), font, true, infinity, 5));
	Held<ZelRenderedLayers> rl(renderingOf(Held<ZelLayer>(rootWith(centred))));
	Held<ZelLayer> left(ZelSceneText_make(text("Hello"), font, true, infinity,
	                                      ZelAnchor_make(ZelHorizontalAlignment_Left, ZelVerticalAlignment_Center)));
	Held<ZelRenderedLayers> leftRl(renderingOf(Held<ZelLayer>(rootWith(left))));
	// The points sit 5 percent of the text's width to either side of its ends. For a text 0.2
	// wide, the centred one ends at 0.1, so 0.09 hits and 0.11 misses; by its left edge it runs
	// from 0 to 0.2.
	expectHits({
	    {"the centre of a centred text", rl, 0, 0, true},
	    {"inside its right end", rl, 0.45f * w, 0, true},
	    {"beyond its right end", rl, 0.55f * w, 0, false},
	    {"above it", rl, 0, 0.55f * h, false},
	    {"the middle of a text by its left edge", leftRl, 0.5f * w, 0, true},
	    {"inside its right end", leftRl, 0.95f * w, 0, true},
	    {"beyond its right end", leftRl, 1.05f * w, 0, false},
	    {"left of its left edge", leftRl, -0.05f * w, 0, false},
	});
}

TEST(RenderedLayersGeometry, QuadsBoundsAndBoxes)
{
	ZelPoint2d diamond[4] = {{0, -1}, {1, 0}, {-1, 0}, {0, 1}};
	// The smallest and largest coordinates run from -1 to 1 on both axes, which gives a size of 2
	// around the centre 0.
	ZelRectangle box = ZelRenderedLayers_getBoundingBox(diamond);
	EXPECT_EQ(box.center.x, 0);
	EXPECT_EQ(box.size.x, 2);
	EXPECT_EQ(box.size.y, 2);
	// A single NaN among the eight coordinates must spoil the whole box. Four NaN values are
	// easier to notice than a box that looks right in one direction.
	ZelPoint2d broken[4] = {{0, 0}, {1, 0}, {0, notANumber}, {1, 1}};
	box = ZelRenderedLayers_getBoundingBox(broken);
	for (float v : {box.center.x, box.center.y, box.size.x, box.size.y})
		EXPECT_TRUE(std::isnan(v));
	// The point is inside the square that the three good corners suggest, yet a quad with a NaN
	// corner is never hit.
	EXPECT_FALSE(ZelRenderedLayers_isPointInQuad(broken, ZelPoint2d_make(0.5f, 0.5f)));

	// A rounded rectangle 0.4 x 0.2 turned by 90 degrees inside a group at
	// (0.5, 0): its quad is its visible shape.
	Held<ZelLayer> rounded(ZelLayer_makeRoundedRectangle(text("r"), red, {0, 0}, 90, 0.4, 0.2, 1, 0.5));
	Held<ZelLayer> root(ZelLayer_makeGroup2(rounded, ZelLayer_makeEmpty(), ZelTransform2d_make({0.5f, 0}, 0, {1, 1})));
	Held<ZelRenderedLayers> rl(renderingOf(root));
	ZelRectangle rect;
	ASSERT_TRUE(ZelRenderedLayers_getRect(rl, root, &rect));
	EXPECT_NEAR(rect.center.x, 0.5f, 1e-5);
	// The quarter turn makes the 0.4 x 0.2 shape 0.2 wide and 0.4 high. The doubled quad of a
	// rounded rectangle would have given 0.4 x 0.8.
	EXPECT_NEAR(rect.size.x, 0.2f, 1e-5);
	EXPECT_NEAR(rect.size.y, 0.4f, 1e-5);
	Held<ZelLayer> emptyGroup(ZelLayer_makeGroup(nullptr, ZelTransform2d_makeIdentity()));
	// Nothing to measure gives false, so the rectangle may be read only after a true.
	EXPECT_FALSE(ZelRenderedLayers_getRect(rl, emptyGroup, &rect));

	// findLayer fills this list with the groups above the layer. The transform calls below need it
	// together with the layer found, because the layer alone does not know its parents.
	Held<ZelList_ZelSceneObject> ancestors(ZelListCreate_ZelSceneObject());
	ZelSceneObject found = nullptr;
	ASSERT_TRUE(ZelRenderedLayers_findLayer(rl, text("r"), ancestors, &found));
	EXPECT_EQ(found, rounded.value);
	ZelPoint2d center;
	ZelPoint3d corners[4];
	// With false the corners keep their identity through the turn. The first is the layer's own
	// bottom left, (-0.2, -0.1); a quarter turn takes it to (0.1, -0.2), and the group's 0.5 puts
	// it at (0.6, -0.2).
	ASSERT_TRUE(ZelRenderedLayers_getTransformedLayer(rl, ancestors, found, &center, corners, false));
	EXPECT_NEAR(center.x, 0.5f, 1e-5);
	EXPECT_NEAR(corners[0].x, 0.6f, 1e-5); // bottom-left turned to the right
	EXPECT_NEAR(corners[0].y, -0.2f, 1e-5);
	// With true the corners are those of the box around the turned quad, sorted anew: the first is
	// the bottom left of the box, 0.5 - 0.1 = 0.4, and the last its top right.
	ASSERT_TRUE(ZelRenderedLayers_getTransformedLayer(rl, ancestors, found, &center, corners, true));
	EXPECT_NEAR(corners[0].x, 0.4f, 1e-5);
	EXPECT_NEAR(corners[3].y, 0.2f, 1e-5);
	// A group has no quad of its own.
	EXPECT_FALSE(ZelRenderedLayers_getTransformedLayer(rl, nullptr, root, &center, corners, false));
	// On failure the corners are overwritten with NaN, so values from the call before cannot be
	// taken for a result.
	EXPECT_TRUE(std::isnan(corners[0].x));
}

TEST(RenderedLayersGeometry, InverseTransformUndoesTheTransform)
{
	// A translated layer inside a group that is turned, scaled evenly and
	// moved, inside the root.
	Held<ZelLayer> layer(ZelLayer_makeOval(text("o"), red, {0.1f, -0.05f}, 0, 0.2, 0.2, 1));
	ZelLayer_setId(layer, 7);
	Held<ZelLayer> group(
	    ZelLayer_makeGroup2(layer, ZelLayer_makeEmpty(), ZelTransform2d_make({0.3f, 0.1f}, 0.7, {1.5f, 1.5f})));
	Held<ZelLayer> root(ZelLayer_makeGroup2(group, ZelLayer_makeEmpty(), ZelTransform2d_make({-0.2f, 0}, 0, {1, 1})));
	Held<ZelRenderedLayers> rl(renderingOf(root));
	Held<ZelList_ZelSceneObject> ancestors(ZelListCreate_ZelSceneObject());
	ZelSceneObject found = nullptr;
	ASSERT_TRUE(ZelRenderedLayers_findLayerId(rl, 7, ancestors, &found));
	// The root and the group, without the layer itself.
	ASSERT_EQ(ZelListGetCount_ZelSceneObject(ancestors), 2u);

	// Two of the points lie outside the layer's quad: the transform applies to the plane as a
	// whole and is not limited to the shape.
	for (ZelPoint2d p : {ZelPoint2d{0, 0}, ZelPoint2d{0.3f, -0.7f}, ZelPoint2d{-1, 2}})
	{
		ZelPoint2d there, back;
		ASSERT_TRUE(ZelRenderedLayers_getTransformedPoint(rl, ancestors, found, p, &there));
		// Needs the same ancestors and the same layer as the call above, or it would undo a
		// different chain of transforms.
		ASSERT_TRUE(ZelRenderedLayers_getInverseTransformedPoint(rl, ancestors, found, there, &back));
		// Wider than the tolerance used elsewhere, since the rounding of a transform and of its
		// inverse add up.
		EXPECT_NEAR(back.x, p.x, 1e-4);
		EXPECT_NEAR(back.y, p.y, 1e-4);
	}
	// The layer's centre, in its own units (0, 0), lands where the walk puts
	// it; in its parent's units it is its translation.
	ZelPoint2d origin;
	ASSERT_TRUE(ZelRenderedLayers_getTransformedPoint(rl, ancestors, found, ZelPoint2d_make(0, 0), &origin));
	ZelPoint2d inParent;
	// Stops one step earlier than the call in the loop: it undoes the root and the group but not
	// the layer's own transform. That is why the layer's centre comes back as its translation and
	// not as (0, 0).
	ASSERT_TRUE(ZelRenderedLayers_getInverseTransformedPointLayer(rl, 7, origin, &inParent));
	EXPECT_NEAR(inParent.x, 0.1f, 1e-4);
	EXPECT_NEAR(inParent.y, -0.05f, 1e-4);
	// An id that is not in the tree gives false.
	EXPECT_FALSE(ZelRenderedLayers_getInverseTransformedPointLayer(rl, 99, origin, &inParent));
	// Without a shader there is no point to transform.
	EXPECT_FALSE(ZelRenderedLayers_getTransformedPoint(rl, nullptr, group, ZelPoint2d_make(0, 0), &origin));
}

TEST(RenderedLayersGeometry, TextSizeInSceneUnits)
{
	Held<ZelRenderedLayers> none(ZelRenderedLayers_makeEmpty());
	layer_test::LabelFont font;
	const float infinity = std::numeric_limits<float>::infinity();
	// A text that keeps its pixel size cannot be converted to scene units without a rendering
	// width, so the answer is zero and not a guess by the default width.
	ZelPoint2d fixed = ZelRenderedLayers_getTextSize(none, text("Label"), font, false, true, 1, 0, infinity);
	EXPECT_EQ(fixed.x, 0);
	EXPECT_EQ(fixed.y, 0);

	// Scaling with the scene: measured against the default width; a longer
	// text is wider, a doubled backing scale changes nothing in scene units.
	ZelPoint2d shortText = ZelRenderedLayers_getTextSize(none, text("Label"), font, true, true, 1, 0, infinity);
	ZelPoint2d longText = ZelRenderedLayers_getTextSize(none, text("Label Label"), font, true, true, 1, 0, infinity);
	EXPECT_GT(shortText.x, 0);
	EXPECT_GT(longText.x, shortText.x);
	// Both texts stay on one line because the width is unlimited, so only their widths may differ.
	EXPECT_NEAR(longText.y, shortText.y, 1e-6);
	Held<ZelRenderedLayers> retina(ZelRenderedLayers_make(nullptr, 2048, 1536, 2, nullptr));
	// 2048 pixels at a scale of 2 are as wide as 1024 at a scale of 1. The tolerance of 0.01 asks
	// only for rough agreement.
	ZelPoint2d sharp = ZelRenderedLayers_getTextSize(retina, text("Label"), font, true, true, 1, 0, infinity);
	EXPECT_NEAR(sharp.x, shortText.x, 0.01);

	// Not scaling: measured against the rendering's width.
	Held<ZelRenderedLayers> small(ZelRenderedLayers_make(nullptr, 512, 384, 1, nullptr));
	ZelPoint2d inSmall = ZelRenderedLayers_getTextSize(small, text("Label"), font, false, true, 1, 0, infinity);
	// The same pixels fill a larger share of a narrower rendering: at half the default width the
	// text is twice as wide in scene units.
	EXPECT_NEAR(inSmall.x, shortText.x * ZelGraphicsWindowDefaultWidth / 512, 1e-5);
	// Nothing to measure is nothing wide and nothing high.
	ZelPoint2d empty = ZelRenderedLayers_getTextSize(small, text(""), font, true, true, 1, 0, infinity);
	EXPECT_EQ(empty.x, 0);
	EXPECT_EQ(empty.y, 0);
}

TEST(RenderedLayersGeometry, EventsInALayer)
{
	Held<ZelLayer> square(ZelLayer_makeColor(text("square"), red, {0, 0}, 0, 0.2, 0.2));
	Held<ZelRenderedLayers> rl(renderingOf(Held<ZelLayer>(rootWith(square))));
	// All four start as true, so the call has to write each of them even though the record has no
	// interactions.
	bool any = true, pressed = true, release = true, click = true;
	ZelRenderedLayers_getEventsInLayer(rl, 7, &any, &pressed, &release, &click);
	EXPECT_FALSE(any || pressed || release || click);

	// One release beside the square, which reaches only to 0.1, and one at its centre. Only the
	// second may count.
	ZelList_ZelInteraction list = interactionsAt({{0.5f, 0}, {0, 0}}, ZelInteractionType_Release);
	ZelInteraction pressedOutside = ZelInteraction_make();
	// A click with the button down, but outside the layer: the position must filter this one out
	// although its type and state would match.
	pressedOutside.isPressed = true;
	pressedOutside.position = ZelPoint2d_make(0.5f, 0);
	pressedOutside.type = ZelInteractionType_Click;
	ZelListAppendValue_ZelInteraction(list, pressedOutside);
	// The record takes its reference here, so the list needs no Held.
	ZelRenderedLayers_setInteractions(rl, list);
	ZelRenderedLayers_getEventsInLayer(rl, 7, &any, &pressed, &release, &click);
	EXPECT_TRUE(any);
	// The only pressed interaction and the only click are at x = 0.5, so both flags turn false
	// while the release at the centre sets the other two.
	EXPECT_FALSE(pressed);
	EXPECT_TRUE(release);
	EXPECT_FALSE(click);
}

TEST(RenderedLayersForms, JsonInKeyOrderAndBack)
{
	Held<ZelRenderedLayers> empty(ZelRenderedLayers_makeEmpty());
	// Unknown dimensions leave out the scale as well, although the field itself holds 1.
	EXPECT_EQ(takeMalloc(ZelRenderedLayers_getString(empty)), "{}");

	Held<ZelLayer> root(ZelLayer_makeColor(text("c"), red, {0, 0}, 0, 1, 1));
	ZelInteraction i = ZelInteraction_make();
	Held<ZelList_ZelInteraction> list(ZelListCreate_ZelInteraction());
	ZelListAppendValue_ZelInteraction(list, i);
	Held<ZelRenderedLayers> full(ZelRenderedLayers_make(root, 800, 600, 2, list));
	// The caller owns this object and gives it back with json_object_put below.
	json_object *js = ZelRenderedLayers_getJson(full);
	std::vector<std::string> keys;
	// The json-c macro declares `key` and `value` itself and goes through the keys in the order
	// they were added, which is the order being checked.
	json_object_object_foreach(js, key, value)
	{
		(void)value;
		keys.push_back(key);
	}
	EXPECT_EQ(keys, (std::vector<std::string>{"rootSceneObject", "pixelsWide", "pixelsHigh", "backingScaleFactor",
	                                          "interactions"}));
	// Flag 0 asks for the plain form without extra spaces. The characters belong to `js`, so they
	// are copied into a std::string before the object is released.
	std::string textForm = json_object_to_json_string_ext(js, 0);
	json_object_put(js);
	Held<ZelRenderedLayers> back(ZelRenderedLayers_makeFromString(textForm.c_str()));
	// Comparing the text again covers all the keys at once, including the root layer's own JSON.
	EXPECT_EQ(takeMalloc(ZelRenderedLayers_getString(back)), textForm);
	EXPECT_EQ(back->pixelsWide, 800u);
	EXPECT_EQ(back->backingScaleFactor, 2);
	EXPECT_EQ(ZelListGetCount_ZelInteraction(ZelRenderedLayers_getInteractions(back)), 1u);

	struct Case
	{
		const char *json;
		bool known;
		float scale;
	};
	// Dimensions are known only when both are present and not 0, and a missing scale is 1. JSON
	// that is no object, or no text at all, gives an empty record and not NULL.
	const Case cases[] = {
	    {"{\"pixelsWide\":800}", false, 1},
	    {"{\"pixelsWide\":800,\"pixelsHigh\":0}", false, 1},
	    {"{\"pixelsWide\":800,\"pixelsHigh\":600}", true, 1},
	    {"{\"pixelsWide\":800,\"pixelsHigh\":600,\"backingScaleFactor\":2}", true, 2},
	    {"[1,2]", false, 1},
	    {"null", false, 1},
	    {nullptr, false, 1},
	};
	for (const Case &c : cases)
	{
		Held<ZelRenderedLayers> rl(ZelRenderedLayers_makeFromString(c.json));
		// Fatal, because the next lines read the record's fields.
		ASSERT_TRUE(rl.value) << (c.json ? c.json : "NULL");
		EXPECT_EQ(rl->hasRenderingDimensions, c.known) << (c.json ? c.json : "NULL");
		EXPECT_EQ(rl->backingScaleFactor, c.scale) << (c.json ? c.json : "NULL");
		EXPECT_FALSE(rl->hasWindow);
	}

	// A negative size is no size: refused with a warning, left unknown.
	zel_test::LogCapture log;
	Held<ZelRenderedLayers> negative(ZelRenderedLayers_makeFromString("{\"pixelsWide\":-800,\"pixelsHigh\":600}"));
	EXPECT_FALSE(negative->hasRenderingDimensions);
	EXPECT_TRUE(log.contains("Warning: "));

	// "window" present means a window is set, even one that reads as none.
	Held<ZelRenderedLayers> gone(ZelRenderedLayers_makeFromString("{\"window\":{\"pointer\":12345}}"));
	// hasWindow and window are separate facts: the key was there, but 12345 names no live window,
	// so the pointer is NULL. Code that uses the window has to check the pointer too.
	EXPECT_TRUE(gone->hasWindow);
	EXPECT_EQ(gone->window, nullptr);
	// The key is written back with null, so reading this text again should still tell \"set to
	// none\" from \"not mentioned\".
	EXPECT_EQ(takeMalloc(ZelRenderedLayers_getString(gone)), "{\"window\":null}");
}

TEST(RenderedLayersForms, Summary)
{
	StandInWindow window(800, 600, 1);
	Held<ZelRenderedLayers> empty(ZelRenderedLayers_makeEmpty());
	EXPECT_EQ(takeMalloc(ZelRenderedLayers_getSummary(empty)), "");
	Held<ZelLayer> root(ZelLayer_makeColor(text("c"), red, {0, 0}, 0, 1, 1));
	// The record's scale of 1.5 differs from the window's 1 on purpose: the summary below has to
	// show the record's.
	Held<ZelRenderedLayers> rl(ZelRenderedLayers_makeWithWindow(root, 800, 600, 1.5f, window.handle, nullptr));
	// The title is asked from the live window, the size and scale come from the record, and the
	// root's own summary is placed inside a paragraph of its own.
	EXPECT_EQ(takeMalloc(ZelRenderedLayers_getSummary(rl)), "<p>Title: “Stand-in”</p><p>Size: 800×600 @ 1.5x</p><p>" +
	                                                            takeMalloc(ZelSceneObject_getSummary(root)) + "</p>");
}

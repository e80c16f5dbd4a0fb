// The button node fed scripted window reports: when it fires "pressed", when
// it sends a new layer, and what it keeps. Each report holds the root the
// window last drew (the button's latest layer) and the interactions of one
// pointer step, as the render-window node sends them.
#include "LayerTestSupport.h"
#include "ZelInteraction.h"
#include "ZelTestSupport.h"
#include "ZelUiTheme.h"
#include "ZelUiThemeButtonRounded.h"
#include "zel.ui.make.button.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using layer_test::child;
using layer_test::colorUniform;
using layer_test::Held;
using layer_test::StandInWindow;
using layer_test::text;

namespace
{
// What the trigger functions received.
std::vector<ZelLayer> sentLayers; // each retained, as the composition does
// The callbacks are plain functions with no context argument, so what they receive lands in
// globals that SetUp resets.
int pressedCount = 0;

// The reference taken here keeps older layers alive after the node has moved on to a newer one.
// Tests compare them later, and TearDown gives the references back.
void updatedLayer(ZelLayer layer)
{
	ZelLayer_retain(layer);
	sentLayers.push_back(layer);
}

void pressed(void)
{
	++pressedCount;
}

constexpr ZelInteractionType None = ZelInteractionType_None, Move = ZelInteractionType_Move,
                             Press = ZelInteractionType_Press, Release = ZelInteractionType_Release,
                             Click = ZelInteractionType_Click, DragStart = ZelInteractionType_DragStart,
                             Drag = ZelInteractionType_Drag, DragFinish = ZelInteractionType_DragFinish,
                             Canceled = ZelInteractionType_Canceled;

// The default button at (0, 0) is 0.26 x 0.09: (0, 0) is on it, (0.5, 0.3)
// is not.
const ZelPoint2d on = {0, 0}, off = {0.5f, 0.3f};

struct Pointer
{
	ZelInteractionType type;
	ZelPoint2d position;
};

// One event and what it must cause. A bool is enough for the layer because the check allows
// exactly one new layer or none per event, however many interactions the report holds.
struct Step
{
	std::vector<Pointer> pointers; // one report's interactions (none: no list)
	bool layerSent;
	int pressedFired;
	// Equals the default label of event(), so a step that names no label does not cause a redraw
	// through its label.
	const char *label = "Action Button";
};

// The steps run in order on one instance. A pending press, the hover state and the last label
// carry over, so a step's expectation holds only after the steps before it.
struct Script
{
	const char *what;
	std::vector<Step> steps;
};

// Owns one button instance per test and plays the window's part: report() builds what the window
// would send, event() feeds it to the node, and the two callbacks record the result.
class ButtonNode : public ::testing::Test
{
  protected:
	// Also called by hand between scripts, so it resets the globals as well as making a new
	// instance.
	void SetUp() override
	{
		sentLayers.clear();
		pressedCount = 0;
		instance = zel_ui_make_button__nodeInstanceInit();
		ZelRetain(instance);
	}
	// Fini needs a live instance to empty, so it runs before the release that may free it. The
	// recorded layers go last, and the list is cleared so that a second run cannot release them
	// twice.
	void TearDown() override
	{
		zel_ui_make_button__nodeInstanceFini(&instance);
		ZelRelease(instance);
		for (ZelLayer layer : sentLayers)
			ZelLayer_release(layer);
		sentLayers.clear();
	}

	// A window report: the root last drawn (the latest layer sent) and the
	// interactions of the step.
	ZelRenderedLayers report(const std::vector<Pointer> &pointers)
	{
		ZelRenderedLayers rl = ZelRenderedLayers_makeEmpty();
		ZelRenderedLayers_setWindow(rl, window.handle);
		// Before the first layer there is no root. Afterwards the newest layer is put in a group
		// with an empty one, so the button lies inside the root and is not the root itself.
		if (!sentLayers.empty())
			ZelRenderedLayers_setRootSceneObject(
			    rl, ZelLayer_makeGroup2(sentLayers.back(), ZelLayer_makeEmpty(), ZelTransform2d_makeIdentity()));
		if (!pointers.empty())
		{
			ZelList_ZelInteraction list = ZelListCreate_ZelInteraction();
			for (const Pointer &p : pointers)
			{
				ZelInteraction interaction = ZelInteraction_make();
				interaction.type = p.type;
				interaction.position = p.position;
				// The flag is true while the button is held down: Press, DragStart and Drag. A
				// Release, Click, DragFinish or Canceled reports it as already up.
				interaction.isPressed = p.type == Press || p.type == DragStart || p.type == Drag;
				ZelListAppendValue_ZelInteraction(list, interaction);
			}
			ZelRenderedLayers_setInteractions(rl, list);
		}
		return rl;
	}

	// The defaults describe a button centred on the origin with no theme, so a test passes only
	// the inputs it varies. The instance goes in by address, as the node's interface asks.
	void event(ZelRenderedLayers windowValue, const char *label = "Action Button", ZelPoint2d position = {0, 0},
	           ZelAnchor anchor = 5, ZelUiTheme theme = nullptr)
	{
		Held<ZelText> labelText(text(label));
		zel_ui_make_button__nodeInstanceEvent(&instance, windowValue, labelText, anchor, position, theme, updatedLayer,
		                                      pressed);
	}

	StandInWindow window{1024, 768, 1};
	ZelUiMakeButtonInstance *instance = nullptr;
};
} // namespace

// Checks after every step how many layers were sent and how often "pressed" fired, both as
// differences from the counts before the step.
TEST_F(ButtonNode, FiresAndRedrawsOnlyAsThePointerSays)
{
	// Layers and presses are independent. In "press outside, release on the button" the release
	// sends a layer because the pointer is now over the button, yet nothing fires because the
	// press began elsewhere. In "press and release in one report" two interactions give one layer
	// and one press.
	const Script scripts[] = {
	    {"first event at rest; the same again sends nothing", {{{}, true, 0}, {{}, false, 0}}},
	    {"press and release on the button", {{{}, true, 0}, {{{Press, on}}, true, 0}, {{{Release, on}}, true, 1}}},
	    {"press on the button, release outside",
	     {{{}, true, 0}, {{{Press, on}}, true, 0}, {{{Release, off}}, true, 0}}},
	    {"press outside, release on the button",
	     {{{}, true, 0}, {{{Press, off}}, false, 0}, {{{Release, on}}, true, 0}}},
	    {"a quick press and release reported as a click",
	     {{{}, true, 0}, {{{Press, on}}, true, 0}, {{{Click, on}}, true, 1}}},
	    {"a drag that starts and finishes on the button",
	     {{{}, true, 0}, {{{DragStart, on}}, true, 0}, {{{Drag, on}}, false, 0}, {{{DragFinish, on}}, true, 1}}},
	    {"a drag that leaves the button and finishes outside",
	     {{{}, true, 0}, {{{DragStart, on}}, true, 0}, {{{Drag, off}}, true, 0}, {{{DragFinish, off}}, true, 0}}},
	    {"a cancel clears the pending press",
	     {{{}, true, 0}, {{{Press, on}}, true, 0}, {{{Canceled, on}}, true, 0}, {{{Release, on}}, false, 0}}},
	    {"the same release again fires nothing",
	     {{{}, true, 0}, {{{Press, on}}, true, 0}, {{{Release, on}}, true, 1}, {{{Release, on}}, false, 0}}},
	    {"press and release in one report",
	     {{{}, true, 0}, {{{Press, on}, {Release, on}}, true, 1}, {{{None, on}}, false, 0}}},
	    {"hover, then leave within one report",
	     {{{}, true, 0}, {{{Move, on}}, true, 0}, {{{Move, on}, {Move, off}}, true, 0}, {{{Move, off}}, false, 0}}},
	    {"a new label redraws; the same label does not",
	     {{{}, true, 0}, {{}, true, 0, "Source 1"}, {{}, false, 0, "Source 1"}}},
	    {"the label changes while a press is pending",
	     {{{}, true, 0},
	      {{{Press, on}}, true, 0},
	      {{{Press, on}}, true, 0, "Source 2"},
	      {{{Release, on}}, true, 1, "Source 2"}}},
	};
	for (const Script &script : scripts)
	{
		// The framework has already run SetUp, so the first pass replaces an unused instance, and
		// the last script's instance is left to the framework's TearDown. Without a fresh instance
		// a pending press or hover would carry over into the next script.
		TearDown();
		SetUp();
		for (size_t i = 0; i < script.steps.size(); ++i)
		{
			const Step &step = script.steps[i];
			size_t layersBefore = sentLayers.size();
			int pressedBefore = pressedCount;
			// The temporary holder keeps the report alive until the event returns and then gives
			// it up.
			event(Held<ZelRenderedLayers>(report(step.pointers)), step.label);
			std::string where = std::string(script.what) + ", step " + std::to_string(i + 1);
			EXPECT_EQ(sentLayers.size() - layersBefore, step.layerSent ? 1u : 0u) << where;
			EXPECT_EQ(pressedCount - pressedBefore, step.pressedFired) << where;
		}
	}
}

// The four events go through rest, hover, press and a release outside, and each changes the look,
// so each sends a layer. The id must stay the same through all of them and be non-zero.
TEST_F(ButtonNode, LayersCarryTheNodesIdAndTheState)
{
	event(Held<ZelRenderedLayers>(report({})));
	event(Held<ZelRenderedLayers>(report({{Move, on}})));
	event(Held<ZelRenderedLayers>(report({{Press, on}})));
	event(Held<ZelRenderedLayers>(report({{Release, off}})));
	// Stops the test here on a wrong count, since the lines below index the list up to 3.
	ASSERT_EQ(sentLayers.size(), 4u);
	uint64_t id = ZelLayer_getId(sentLayers[0]);
	EXPECT_NE(id, 0u);
	for (ZelLayer layer : sentLayers)
		EXPECT_EQ(ZelLayer_getId(layer), id);
	// Rest, hovered, pressed and rest again. Green alone tells them apart: 0.4, 0.42, 0.5, 0.4.
	const ZelColor expected[] = {
	    {0.4f, 0.4f, 0.4f, 1}, {0.4f, 0.42f, 0.44f, 1}, {0.4f, 0.5f, 0.6f, 1}, {0.4f, 0.4f, 0.4f, 1}};
	for (size_t i = 0; i < 4; ++i)
	{
		// Red is 0.4 in all four states, so only green and blue are compared.
		ZelColor c = colorUniform(child(sentLayers[i], "Button Background"), "color");
		EXPECT_NEAR(c.g, expected[i].g, 1e-5) << "layer " << i;
		EXPECT_NEAR(c.b, expected[i].b, 1e-5) << "layer " << i;
	}

	// Another button has an id of its own.
	ZelUiMakeButtonInstance *other = zel_ui_make_button__nodeInstanceInit();
	ZelRetain(other);
	// A null window and a null label are still drawable, so this sends the fifth layer, at index
	// 4.
	zel_ui_make_button__nodeInstanceEvent(&other, nullptr, nullptr, 5, ZelPoint2d_make(0, 0), nullptr, updatedLayer,
	                                      pressed);
	ASSERT_EQ(sentLayers.size(), 5u);
	EXPECT_NE(ZelLayer_getId(sentLayers[4]), id);
	zel_ui_make_button__nodeInstanceFini(&other);
	ZelRelease(other);
}

// Each input is changed on its own while the others stay as they were, so a new layer can be put
// down to that one input.
TEST_F(ButtonNode, InputsRedrawAndMoveTheHitArea)
{
	event(Held<ZelRenderedLayers>(report({})));
	ASSERT_EQ(sentLayers.size(), 1u);

	// A new position moves the button: the old place is no longer on it.
	event(Held<ZelRenderedLayers>(report({})), "Action Button", ZelPoint2d_make(0.5f, 0.3f));
	ASSERT_EQ(sentLayers.size(), 2u);
	// With the button centred on (0.5, 0.3) the two named points swap roles: "on" at the origin is
	// 0.5 away from the centre, beyond the half width of 0.13, and "off" is the centre itself.
	event(Held<ZelRenderedLayers>(report({{Press, on}})), "Action Button", ZelPoint2d_make(0.5f, 0.3f));
	event(Held<ZelRenderedLayers>(report({{Release, on}})), "Action Button", ZelPoint2d_make(0.5f, 0.3f));
	EXPECT_EQ(pressedCount, 0);
	event(Held<ZelRenderedLayers>(report({{Press, off}})), "Action Button", ZelPoint2d_make(0.5f, 0.3f));
	event(Held<ZelRenderedLayers>(report({{Release, off}})), "Action Button", ZelPoint2d_make(0.5f, 0.3f));
	EXPECT_EQ(pressedCount, 1);

	// An anchor and a theme redraw; a theme equal to the one held does not.
	size_t before = sentLayers.size();
	ZelAnchor leftTop = ZelAnchor_make(ZelHorizontalAlignment_Left, ZelVerticalAlignment_Top);
	event(Held<ZelRenderedLayers>(report({})), "Action Button", ZelPoint2d_make(0.5f, 0.3f), leftTop);
	EXPECT_EQ(sentLayers.size(), before + 1);
	// Two separate theme objects with the same contents. Passing the second after the first must
	// not redraw, which shows that themes are compared by value and not by address.
	Held<ZelUiTheme> theme(ZelUiTheme_makeFromString("{\"type\":\"ZelUiThemeButtonRounded\",\"minimumWidth\":0.5}"));
	Held<ZelUiTheme> same(ZelUiTheme_makeFromString("{\"type\":\"ZelUiThemeButtonRounded\",\"minimumWidth\":0.5}"));
	event(Held<ZelRenderedLayers>(report({})), "Action Button", ZelPoint2d_make(0.5f, 0.3f), leftTop, theme);
	EXPECT_EQ(sentLayers.size(), before + 2);
	event(Held<ZelRenderedLayers>(report({})), "Action Button", ZelPoint2d_make(0.5f, 0.3f), leftTop, same);
	EXPECT_EQ(sentLayers.size(), before + 2);
	// The minimum width of 0.5 plus a border of 0.005 on each side.
	EXPECT_NEAR(layer_test::visibleSize(child(sentLayers.back(), "Button Border")).x, 0.51f, 1e-6);

	// A theme of another kind draws with the default button theme.
	Held<ZelUiTheme> toggle(ZelUiTheme_makeFromString("{\"type\":\"ZelUiThemeToggleRounded\"}"));
	event(Held<ZelRenderedLayers>(report({})), "Action Button", ZelPoint2d_make(0.5f, 0.3f), leftTop, toggle);
	EXPECT_EQ(sentLayers.size(), before + 3);
	// The first layer was drawn with no theme and the same label, so equal border widths show that
	// the 0.5 minimum of the earlier theme is gone.
	EXPECT_NEAR(layer_test::visibleSize(child(sentLayers.back(), "Button Border")).x,
	            layer_test::visibleSize(child(sentLayers.front(), "Button Border")).x, 1e-6);

	// The window's size changing alone does not redraw.
	window.wide = 1600;
	// The toggle theme is passed again unchanged, which leaves the window's width as the only
	// difference from the event before.
	event(Held<ZelRenderedLayers>(report({})), "Action Button", ZelPoint2d_make(0.5f, 0.3f), leftTop, toggle);
	EXPECT_EQ(sentLayers.size(), before + 3);
}

// Two buttons whose layers overlap (as the layout's buttons do in a wide
// window), both fed every report, whose root draws the upper one first and
// the lower one over it: the pointer is over the one drawn last alone, so a
// click in the overlap fires one button and one button looks hovered.
TEST_F(ButtonNode, WhereButtonsOverlapThePointerIsOverTheOneDrawnLast)
{
	// The buttons are 0.09 high: the upper spans y -0.015..0.075, the lower
	// -0.075..0.015.
	const ZelPoint2d overlap = {0, 0}, upperAlone = {0, 0.05f}, lowerAlone = {0, -0.05f};
	// One button under test with the newest layer it sent and the presses credited to it. The
	// layer pointer is borrowed: sentLayers holds the reference until TearDown.
	struct Button
	{
		ZelPoint2d position;
		ZelUiMakeButtonInstance *instance = nullptr;
		ZelLayer layer = nullptr; // the latest sent
		int fired = 0;
	} buttons[] = {{{0, 0.03f}}, {{0, -0.03f}}}; // upper, lower
	Button &upper = buttons[0], &lower = buttons[1];

	// One report to both buttons, the root drawn from their latest layers.
	auto send = [&](std::vector<Pointer> pointers)
	{
		Held<ZelRenderedLayers> rl(report(pointers));
		// Replaces the root set by report(), which knows just one layer. The lower button is
		// second in the group and therefore drawn over the upper one.
		if (upper.layer && lower.layer)
			ZelRenderedLayers_setRootSceneObject(
			    rl, ZelLayer_makeGroup2(upper.layer, lower.layer, ZelTransform2d_makeIdentity()));
		for (Button &b : buttons)
		{
			size_t layersBefore = sentLayers.size();
			int pressedBefore = pressedCount;
			Held<ZelText> label(text("Action Button"));
			zel_ui_make_button__nodeInstanceEvent(&b.instance, rl, label, 5, b.position, nullptr, updatedLayer,
			                                      pressed);
			// Both buttons share the same callbacks, so the counts taken around each call tell
			// which button sent a layer or fired.
			if (sentLayers.size() > layersBefore)
				b.layer = sentLayers.back();
			b.fired += pressedCount - pressedBefore;
		}
	};
	// Green is 0.4 at rest, 0.42 hovered and 0.5 pressed, so a limit of 0.41 counts a pressed
	// button as hovered too.
	auto hovered = [](const Button &b) { return colorUniform(child(b.layer, "Button Background"), "color").g > 0.41f; };

	// Expected states are those after the last report. In the final case neither button fires: the
	// upper one had the press but is covered at the release point, and the lower one never saw a
	// press.
	struct Case
	{
		const char *what;
		std::vector<std::vector<Pointer>> reports;
		bool upperHovered, lowerHovered;
		int upperFired, lowerFired;
	} cases[] = {
	    {"hover in the overlap", {{{Move, overlap}}}, false, true, 0, 0},
	    {"a click in the overlap", {{{Press, overlap}}, {{Release, overlap}}}, false, true, 0, 1},
	    {"a quick click in the overlap", {{{Press, overlap}}, {{Click, overlap}}}, false, true, 0, 1},
	    {"a click on the upper one's uncovered part",
	     {{{Press, upperAlone}}, {{Release, upperAlone}}},
	     true,
	     false,
	     1,
	     0},
	    {"a click on the lower one alone", {{{Press, lowerAlone}}, {{Release, lowerAlone}}}, false, true, 0, 1},
	    {"a press on the lower one, released in the overlap",
	     {{{Press, lowerAlone}}, {{Release, overlap}}},
	     false,
	     true,
	     0,
	     1},
	    {"a press on the upper one, released in the overlap",
	     {{{Press, upperAlone}}, {{Release, overlap}}},
	     false,
	     true,
	     0,
	     0},
	};
	for (const Case &c : cases)
	{
		for (Button &b : buttons)
		{
			// Keeps the position and resets the layer, the instance and the count to their
			// defaults.
			b = Button{b.position};
			b.instance = zel_ui_make_button__nodeInstanceInit();
			ZelRetain(b.instance);
		}
		// On the first report neither button has a layer yet. The second is the first one whose
		// root holds both.
		send({});
		send({});
		for (const std::vector<Pointer> &pointers : c.reports)
			send(pointers);
		ASSERT_TRUE(upper.layer && lower.layer) << c.what;
		EXPECT_EQ(hovered(upper), c.upperHovered) << c.what;
		EXPECT_EQ(hovered(lower), c.lowerHovered) << c.what;
		EXPECT_EQ(upper.fired, c.upperFired) << c.what;
		EXPECT_EQ(lower.fired, c.lowerFired) << c.what;
		for (Button &b : buttons)
		{
			// Done per case, because the fixture's TearDown knows only its own instance.
			zel_ui_make_button__nodeInstanceFini(&b.instance);
			ZelRelease(b.instance);
		}
	}
}

TEST_F(ButtonNode, WithoutAWindowItDrawsButIsNeverPressed)
{
	// Six events give two layers: one for the first label and one for "Source A". Repeating a
	// label, or going from no record to an empty one, does not redraw.
	for (const char *label : {"Action Button", "Action Button", "Source A"})
	{
		event(nullptr, label);
		event(Held<ZelRenderedLayers>(ZelRenderedLayers_makeEmpty()), label);
	}
	EXPECT_EQ(sentLayers.size(), 2u);
	EXPECT_EQ(pressedCount, 0);
}

// An event that draws nothing must not count as done. The same zero-sized input is given twice,
// and then the default theme has to produce a first layer.
TEST_F(ButtonNode, AZeroSizedButtonSendsNothingAndKeepsItsState)
{
	ZelFont font = ZelFont_make(nullptr, 24, false, {1, 1, 1, 1}, ZelHorizontalAlignment_Center, 1, 1);
	ZelColor c = {1, 1, 1, 1};
	// Minimum width, minimum height and border thickness are all 0, and with an empty label
	// nothing else gives the button a size.
	Held<ZelUiTheme> zero(
	    ZelUiTheme_makeButtonRounded(0, 0, font, 5, ZelPoint2d_make(0, 0), c, c, c, c, c, c, c, c, c, 0, 0.5));
	Held<ZelText> empty(text(""));
	zel_ui_make_button__nodeInstanceEvent(&instance, nullptr, empty, 5, ZelPoint2d_make(0, 0), zero, updatedLayer,
	                                      pressed);
	EXPECT_TRUE(sentLayers.empty());
	// Still its first event: the next drawable one is sent.
	zel_ui_make_button__nodeInstanceEvent(&instance, nullptr, empty, 5, ZelPoint2d_make(0, 0), zero, updatedLayer,
	                                      pressed);
	EXPECT_TRUE(sentLayers.empty());
	event(nullptr, "");
	EXPECT_EQ(sentLayers.size(), 1u);
}

// Compares retain counts before and after fini, so a reference the instance forgets to drop, or
// drops twice, shows up as a wrong number.
TEST_F(ButtonNode, FiniReleasesWhatTheInstanceHolds)
{
	Held<ZelText> label(text("Kept"));
	Held<ZelUiTheme> theme(ZelUiTheme_makeFromString("{\"type\":\"ZelUiThemeButtonRounded\"}"));
	zel_ui_make_button__nodeInstanceEvent(&instance, nullptr, label, 5, ZelPoint2d_make(0, 0), theme, updatedLayer,
	                                      pressed);
	// The label is also held by the text of the layer sent.
	int labelCount = ZelHeap_getRetainCount(label);
	// One reference belongs to the holder above and one to the instance; the layer sent holds
	// none.
	EXPECT_EQ(ZelHeap_getRetainCount(theme), 2);
	zel_ui_make_button__nodeInstanceFini(&instance);
	// Down by one only: the recorded layer is still alive and keeps its own reference to the
	// label.
	EXPECT_EQ(ZelHeap_getRetainCount(label), labelCount - 1);
	EXPECT_EQ(ZelHeap_getRetainCount(theme), 1);
	zel_ui_make_button__nodeInstanceFini(&instance); // a second fini finds nothing left to release
}

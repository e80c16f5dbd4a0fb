// UI themes: the registry and JSON forms, equality and order within and
// across classes, the theme a widget draws with, and the rounded themes'
// drawings (button, slider, toggle, text field) measured in scene units.
#include "LayerTestSupport.h"
#include "ZelList_ZelUiTheme.h"
#include "ZelSceneText.h"
#include "ZelTestSupport.h"
#include "ZelUiTheme.h"
#include "ZelUiThemeButtonRounded.h"
#include "ZelUiThemeSliderRounded.h"
#include "ZelUiThemeTextFieldRounded.h"
#include "ZelUiThemeToggleRounded.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using layer_test::child;
using layer_test::childNames;
using layer_test::colorUniform;
using layer_test::Held;
using layer_test::realUniform;
using layer_test::text;
using layer_test::visibleSize;
using zel_test::takeMalloc;

namespace
{
// The classes that can be made by name from JSON. The round-trip test runs over this list, so a
// class added here is covered by it.
const char *const concreteClasses[] = {"ZelUiThemeButtonRounded", "ZelUiThemeTextFieldRounded",
                                       "ZelUiThemeToggleRounded", "ZelUiThemeSliderRounded", "ZelUiThemeGroup"};

// Returns a theme that nobody owns yet (retain count 0), or NULL when the text describes no theme.
// Callers put it in a holder or retain it themselves.
ZelUiTheme themeOf(const std::string &json)
{
	return ZelUiTheme_makeFromString(json.c_str());
}

// JSON with nothing but the type, so all other fields take the class's defaults.
ZelUiTheme defaultTheme(const std::string &className)
{
	return themeOf("{\"type\":\"" + className + "\"}");
}

// Lists the keys in the order the theme wrote them, since json-c keeps insertion order. The tests
// use this to fix the written field order.
std::vector<std::string> keysOf(ZelUiTheme theme)
{
	std::vector<std::string> keys;
	json_object *js = ZelUiTheme_getJson(theme);
	json_object_object_foreach(js, key, value)
	{
		(void)value;
		keys.push_back(key);
	}
	// Frees the JSON object together with its key strings, which is why the keys were copied into
	// the vector first.
	json_object_put(js);
	return keys;
}

// A rendered-layers record of a 1024 x 768 window at backing scale 1.
ZelRenderedLayers window()
{
	return ZelRenderedLayers_make(nullptr, 1024, 768, 1, nullptr);
}

// Compares the four components separately, so a failure names the one that is off. The tolerance
// of 1e-5 absorbs float rounding.
void expectColor(ZelColor actual, ZelColor expected, const std::string &what)
{
	EXPECT_NEAR(actual.r, expected.r, 1e-5) << what;
	EXPECT_NEAR(actual.g, expected.g, 1e-5) << what;
	EXPECT_NEAR(actual.b, expected.b, 1e-5) << what;
	EXPECT_NEAR(actual.a, expected.a, 1e-5) << what;
}

// The translation is relative to the parent layer, so a child's value does not include where the
// whole widget was placed.
ZelPoint3d at(ZelLayer layer)
{
	return ZelSceneObject_getTranslation(layer);
}

const float infinity = std::numeric_limits<float>::infinity();
} // namespace

// Writes each default theme to JSON and reads it back. The result must be equal as a theme and
// give the same string again, and then the written keys, the rejected inputs and the NULL cases
// are checked.
TEST(UiTheme, EveryClassRebuildsFromItsJson)
{
	for (const char *name : concreteClasses)
	{
		Held<ZelUiTheme> theme(defaultTheme(name));
		ASSERT_TRUE(theme.value) << name;
		// The type is the concrete class name, the same string that the JSON carries.
		EXPECT_EQ(ZelUiThemeBase::object(theme)->getType(), name);
		std::string json = takeMalloc(ZelUiTheme_getString(theme));
		Held<ZelUiTheme> back(themeOf(json));
		EXPECT_TRUE(ZelUiTheme_areEqual(theme, back)) << json;
		// Equality allows a small tolerance, so the strings are compared as well to catch a field
		// that changes slightly on the way.
		EXPECT_EQ(takeMalloc(ZelUiTheme_getString(back)), json);
		EXPECT_EQ(keysOf(theme).front(), "type") << name;
	}
	Held<ZelUiTheme> button(defaultTheme("ZelUiThemeButtonRounded"));
	// The full list fixes names and order: a renamed or moved field would change the JSON that
	// other code reads. The longer classes are checked by key count and a few positions.
	EXPECT_EQ(keysOf(button), (std::vector<std::string>{
	                              "type", "minimumWidth", "minimumHeight", "labelFont", "labelPosition", "labelPadding",
	                              "labelColor", "labelColorHovered", "labelColorPressed", "backgroundColor",
	                              "backgroundColorHovered", "backgroundColorPressed", "borderColor",
	                              "borderColorHovered", "borderColorPressed", "borderThickness", "cornerRoundness"}));
	EXPECT_EQ(keysOf(Held<ZelUiTheme>(defaultTheme("ZelUiThemeTextFieldRounded"))).size(), 17u);
	EXPECT_EQ(keysOf(Held<ZelUiTheme>(defaultTheme("ZelUiThemeToggleRounded"))).size(), 26u);
	std::vector<std::string> slider = keysOf(Held<ZelUiTheme>(defaultTheme("ZelUiThemeSliderRounded")));
	// Guards the two index checks below, the last of which reads position 25 of 26.
	ASSERT_EQ(slider.size(), 26u);
	EXPECT_EQ(slider[4], "handleWidth");
	EXPECT_EQ(slider[25], "marginBetweenTrackAndLabel");
	// A group without a list writes null for its elements and not an empty array.
	EXPECT_EQ(takeMalloc(ZelUiTheme_getString(Held<ZelUiTheme>(defaultTheme("ZelUiThemeGroup")))),
	          "{\"type\":\"ZelUiThemeGroup\",\"elements\":null}");

	// Only the concrete classes are registered; anything else is no theme.
	for (const char *json : {"{\"type\":\"ZelUiThemeButton\"}", "{\"type\":\"ZelUiThemeBase\"}", "{\"type\":7}",
	                         "{\"minimumWidth\":1}", "[]", "null", "not json"})
		EXPECT_EQ(themeOf(json), nullptr) << json;
	// No JSON gives no theme and no theme gives no JSON, but the string form of no theme is the
	// text "null".
	EXPECT_EQ(ZelUiTheme_makeFromJson(nullptr), nullptr);
	EXPECT_EQ(ZelUiTheme_getJson(nullptr), nullptr);
	EXPECT_EQ(takeMalloc(ZelUiTheme_getString(nullptr)), "null");
}

TEST(UiTheme, SummariesAndOwnership)
{
	const std::pair<const char *, const char *> summaries[] = {
	    {"ZelUiThemeButtonRounded", "Action Button Theme (Rounded)"},
	    {"ZelUiThemeTextFieldRounded", "Text Field Theme (Rounded)"},
	    {"ZelUiThemeToggleRounded", "Toggle Button Theme (Rounded)"},
	    {"ZelUiThemeSliderRounded", "Slider Theme (Rounded)"},
	    {"ZelUiThemeGroup", "Widget Theme Group"},
	};
	// The holder releases the theme at the end of each statement, after the summary text has been
	// taken over.
	for (auto [name, summary] : summaries)
		EXPECT_EQ(takeMalloc(ZelUiTheme_getSummary(Held<ZelUiTheme>(defaultTheme(name)))), summary) << name;
	EXPECT_EQ(takeMalloc(ZelUiTheme_getSummary(nullptr)), "No theme");

	// A theme starts unowned and holds its font's name; the last release
	// frees both, and a default name that the JSON replaces is not left
	// behind.
	uint64_t before = ZelHeap_getRegisteredCount();
	ZelUiTheme theme = themeOf("{\"type\":\"ZelUiThemeButtonRounded\",\"labelFont\":{\"fontName\":\"Lato\"}}");
	EXPECT_EQ(ZelHeap_getRetainCount(theme), 0);
	// The cast to the concrete class is valid because the JSON above names that type. The name is
	// borrowed from the theme's font field, not retained.
	ZelText name =
	    static_cast<const ZelUiThemeButtonRounded *>(ZelUiThemeBase::object(theme))->fields.labelFont.fontName;
	EXPECT_STREQ(name, "Lato");
	// The theme's font is the single owner of the name, so the name goes when the theme does.
	EXPECT_EQ(ZelHeap_getRetainCount(name), 1);
	// The count goes from 0 to 1 and back to 0, which frees the theme. The number of registered
	// heap objects must then be what it was before the theme was made.
	ZelUiTheme_retain(theme);
	ZelUiTheme_release(theme);
	EXPECT_EQ(ZelHeap_getRegisteredCount(), before);
}

// Tells apart a field that is missing, one that is null and one that is partly given.
TEST(UiTheme, FieldsReadWholeWithTheirTypesReaders)
{
	// A missing field keeps its default (handleWidth 0.06), but one given as null reads as 0, and
	// an unknown key is ignored.
	Held<ZelUiTheme> slider(themeOf("{\"type\":\"ZelUiThemeSliderRounded\",\"trackDepth\":null,\"unknown\":5}"));
	auto *s = static_cast<const ZelUiThemeSliderRounded *>(ZelUiThemeBase::object(slider));
	EXPECT_EQ(s->fields.trackDepth, 0);
	EXPECT_EQ(s->fields.handleWidth, 0.06);
	// The shortest track follows the track depth, so a depth of 0 gives 0, where the default theme
	// gives 0.015.
	EXPECT_DOUBLE_EQ(s->minimumTrackLength(), 0);

	// A nested object that is present is read whole and is not merged with the theme's default for
	// that field. The font here gives just its size, so its name is NULL and not the default
	// "Avenir-Medium".
	Held<ZelUiTheme> toggle(themeOf("{\"type\":\"ZelUiThemeToggleRounded\",\"labelColor\":{\"r\":1},"
	                                "\"labelFont\":{\"pointSize\":30}}"));
	auto *t = static_cast<const ZelUiThemeToggleRounded *>(ZelUiThemeBase::object(toggle));
	// Components left out of a colour read as 0, except alpha, which reads as 1.
	expectColor(t->fields.labelColor, {1, 0, 0, 1}, "a colour object with only r");
	EXPECT_EQ(t->fields.labelFont.fontName, nullptr);
	EXPECT_EQ(t->fields.labelFont.pointSize, 30);
	EXPECT_EQ(t->fields.labelFont.alignment, ZelHorizontalAlignment_Left);
	expectColor(t->fields.labelFont.color, {1, 1, 1, 1}, "font colour");
	EXPECT_EQ(t->fields.labelFont.characterSpacing, 1);

	// The factory of a NULL JSON gives every default.
	ZelSerializable *defaults = ZelUiThemeToggleRounded::makeFromJson(nullptr);
	ZelRetain(defaults);
	EXPECT_EQ(static_cast<ZelUiThemeToggleRounded *>(defaults)->fields.marginBetweenCheckboxAndLabel, 0.025);
	EXPECT_STREQ(static_cast<ZelUiThemeToggleRounded *>(defaults)->fields.labelFont.fontName, "Avenir-Medium");
	ZelRelease(defaults);
}

// Checks equality and order together, since they must agree: equal themes are not less than each
// other, and of two different ones exactly one is less.
TEST(UiTheme, EqualityAndOrder)
{
	Held<ZelUiTheme> button(defaultTheme("ZelUiThemeButtonRounded"));
	Held<ZelUiTheme> textField(defaultTheme("ZelUiThemeTextFieldRounded"));
	Held<ZelUiTheme> toggle(defaultTheme("ZelUiThemeToggleRounded"));
	Held<ZelUiTheme> group(defaultTheme("ZelUiThemeGroup"));
	// Across classes: never equal, ordered by class name.
	struct Pair
	{
		ZelUiTheme less, greater;
	};
	// The order is alphabetical by class name: Button, Group, TextField, Toggle. TextField comes
	// before Toggle because "e" sorts before "o".
	for (Pair p : {Pair{button, textField}, Pair{button, toggle}, Pair{button, group}, Pair{group, textField}})
	{
		EXPECT_FALSE(ZelUiTheme_areEqual(p.less, p.greater));
		EXPECT_FALSE(ZelUiTheme_areEqual(p.greater, p.less));
		EXPECT_TRUE(ZelUiTheme_isLessThan(p.less, p.greater));
		EXPECT_FALSE(ZelUiTheme_isLessThan(p.greater, p.less));
	}
	// No theme: equal only to itself, after every theme.
	EXPECT_TRUE(ZelUiTheme_areEqual(nullptr, nullptr));
	EXPECT_FALSE(ZelUiTheme_areEqual(button, nullptr));
	EXPECT_TRUE(ZelUiTheme_isLessThan(button, nullptr));
	EXPECT_FALSE(ZelUiTheme_isLessThan(nullptr, button));
	// No theme is not less than itself, which a strict order needs.
	EXPECT_FALSE(ZelUiTheme_isLessThan(nullptr, nullptr));

	// Within a class: field by field, within the values' tolerance.
	Held<ZelUiTheme> slider(defaultTheme("ZelUiThemeSliderRounded"));
	// 0.060005 differs from the default 0.06 by 0.000005 and counts as equal, while 0.061 below
	// differs by 0.001 and does not.
	Held<ZelUiTheme> almost(themeOf("{\"type\":\"ZelUiThemeSliderRounded\",\"handleWidth\":0.060005}"));
	Held<ZelUiTheme> wider(themeOf("{\"type\":\"ZelUiThemeSliderRounded\",\"handleWidth\":0.061}"));
	// The label colour is lower than the default but the handle is wider. The theme still sorts
	// first, because the label colour is compared before the handle width.
	Held<ZelUiTheme> widerButThinner(
	    themeOf("{\"type\":\"ZelUiThemeSliderRounded\",\"handleWidth\":0.061,\"labelColor\":[0.1,0.1,0.1,0.1]}"));
	EXPECT_TRUE(ZelUiTheme_areEqual(slider, almost));
	EXPECT_FALSE(ZelUiTheme_areEqual(slider, wider));
	EXPECT_TRUE(ZelUiTheme_isLessThan(slider, wider));
	EXPECT_FALSE(ZelUiTheme_isLessThan(wider, slider));
	// An earlier field decides first.
	EXPECT_TRUE(ZelUiTheme_isLessThan(widerButThinner, slider));

	// Groups compare their lists; two groups without one are equal.
	EXPECT_TRUE(ZelUiTheme_areEqual(group, Held<ZelUiTheme>(defaultTheme("ZelUiThemeGroup"))));
	Held<ZelList_ZelUiTheme> list(ZelListCreate_ZelUiTheme());
	ZelListAppendValue_ZelUiTheme(list, button);
	// The group is built from a list here and from a string on the next line, so the comparison
	// also covers writing and reading nested themes.
	Held<ZelUiTheme> withButton(ZelUiTheme_makeGroup(list));
	Held<ZelUiTheme> fromJson(themeOf(takeMalloc(ZelUiTheme_getString(withButton))));
	EXPECT_TRUE(ZelUiTheme_areEqual(withButton, fromJson));
	// A list with one theme is not equal to having no list.
	EXPECT_FALSE(ZelUiTheme_areEqual(withButton, group));
}

// Covers both results of the lookup: a theme borrowed from the one passed in, or a new default
// that the caller has to take over.
TEST(UiTheme, GetSpecificTheme)
{
	// No theme: a new default, freed by the caller's retain and release.
	uint64_t before = ZelHeap_getRegisteredCount();
	ZelUiTheme made = ZelUiTheme_getSpecificTheme(nullptr, "ZelUiThemeButton");
	ASSERT_TRUE(made);
	// The caller asks for a kind of widget, "ZelUiThemeButton", and gets a concrete class that can
	// draw it.
	EXPECT_EQ(ZelUiThemeBase::object(made)->getType(), "ZelUiThemeButtonRounded");
	// The temporary theme is freed at the end of this statement, so it does not disturb the heap
	// count checked below.
	EXPECT_TRUE(ZelUiTheme_areEqual(made, Held<ZelUiTheme>(defaultTheme("ZelUiThemeButtonRounded"))));
	ZelUiTheme_retain(made);
	ZelUiTheme_release(made);
	EXPECT_EQ(ZelHeap_getRegisteredCount(), before);

	Held<ZelUiTheme> toggle(defaultTheme("ZelUiThemeToggleRounded"));
	// The width of 0.5 makes this theme differ from the second one, although the check itself
	// compares addresses.
	Held<ZelUiTheme> first(themeOf("{\"type\":\"ZelUiThemeButtonRounded\",\"minimumWidth\":0.5}"));
	Held<ZelUiTheme> second(defaultTheme("ZelUiThemeButtonRounded"));
	Held<ZelList_ZelUiTheme> list(ZelListCreate_ZelUiTheme());
	// The search has to step over an empty entry and a toggle before it meets a button. The cast
	// gives the list of values one common type.
	for (ZelUiTheme t : {(ZelUiTheme) nullptr, toggle.value, first.value, second.value})
		ZelListAppendValue_ZelUiTheme(list, t);
	Held<ZelUiTheme> group(ZelUiTheme_makeGroup(list));
	Held<ZelList_ZelUiTheme> nesting(ZelListCreate_ZelUiTheme());
	// A group whose only element is another group, for the one-level case below.
	ZelListAppendValue_ZelUiTheme(nesting, group);
	Held<ZelUiTheme> nested(ZelUiTheme_makeGroup(nesting));

	// Exactly one of the last two fields is set: the borrowed theme or the class of the new
	// default.
	struct Case
	{
		const char *what;
		ZelUiTheme theme;
		const char *kind;
		ZelUiTheme borrowed;     // the theme expected back, or NULL for a new default
		const char *defaultType; // the new default's class
	};
	const Case cases[] = {
	    {"a theme of the kind is itself", second, "ZelUiThemeButton", second, nullptr},
	    {"a group gives its first of the kind", group, "ZelUiThemeButton", first, nullptr},
	    {"a group gives its toggle", group, "ZelUiThemeToggle", toggle, nullptr},
	    {"a group without one gives a default", group, "ZelUiThemeSlider", nullptr, "ZelUiThemeSliderRounded"},
	    {"another kind gives a default", second, "ZelUiThemeToggle", nullptr, "ZelUiThemeToggleRounded"},
	    {"groups are searched one level deep", nested, "ZelUiThemeButton", nullptr, "ZelUiThemeButtonRounded"},
	    {"the text field's default", nullptr, "ZelUiThemeTextField", nullptr, "ZelUiThemeTextFieldRounded"},
	};
	for (const Case &c : cases)
	{
		Held<ZelUiTheme> got(ZelUiTheme_getSpecificTheme(c.theme, c.kind));
		ASSERT_TRUE(got.value) << c.what;
		// A borrowed theme must be the same object, so addresses are compared. A new default can
		// only be recognised by its class.
		if (c.borrowed)
			EXPECT_EQ(got.value, c.borrowed) << c.what;
		else
		{
			EXPECT_EQ(ZelUiThemeBase::object(got)->getType(), c.defaultType) << c.what;
			// The single reference is the holder's, so the lookup returned an unowned theme and
			// kept none for itself.
			EXPECT_EQ(ZelHeap_getRetainCount(got), 1) << c.what;
		}
	}
	// A kind with no default class gives NULL, so a caller cannot count on a theme for an
	// arbitrary name.
	EXPECT_EQ(ZelUiTheme_getSpecificTheme(nullptr, "ZelUiThemeWheel"), nullptr);
}

// Renders the button directly, without the node, and checks sizes, roundness and colours in scene
// units. The last two arguments of render are hovered and pressed.
TEST(UiThemeButton, DefaultGeometryWithoutALabel)
{
	Held<ZelRenderedLayers> rl(window());
	Held<ZelUiTheme> theme(ZelUiTheme_getSpecificTheme(nullptr, "ZelUiThemeButton"));
	auto *button = static_cast<const ZelUiThemeButtonRounded *>(ZelUiThemeBase::object(theme));
	Held<ZelLayer> layer(button->render(rl, nullptr, ZelPoint2d_make(0, 0), ZelAnchor_makeCentered(), false, false));
	// The order is the drawing order: the border lies behind and the smaller background covers its
	// middle.
	ASSERT_EQ(childNames(layer), (std::vector<std::string>{"Button Border", "Button Background"}));
	ZelLayer border = child(layer, "Button Border"), background = child(layer, "Button Background");
	// The background is the minimum size, 0.25 x 0.08, and the border adds 0.005 on each side,
	// which gives 0.26 x 0.09.
	EXPECT_NEAR(visibleSize(border).x, 0.26, 1e-6);
	EXPECT_NEAR(visibleSize(border).y, 0.09, 1e-6);
	EXPECT_NEAR(visibleSize(background).x, 0.25, 1e-6);
	EXPECT_NEAR(visibleSize(background).y, 0.08, 1e-6);
	EXPECT_NEAR(realUniform(border, "roundness"), 0.5, 1e-6);
	// Inner and outer corners share a centre. The border's radius is 0.5 x 0.045 = 0.0225; less
	// the thickness of 0.005 that leaves 0.0175, which is 0.4375 of the background's half height
	// of 0.04.
	EXPECT_NEAR(realUniform(background, "roundness"), 0.4375, 1e-6);
	expectColor(colorUniform(background, "color"), {0.4f, 0.4f, 0.4f, 1}, "background at rest");
	expectColor(colorUniform(border, "color"), {0.46f, 0.46f, 0.46f, 1}, "border at rest");

	// An empty text draws the same; the layers carry no id.
	Held<ZelLayer> empty(button->render(rl, text(""), ZelPoint2d_make(0, 0), ZelAnchor_makeCentered(), false, false));
	EXPECT_EQ(childNames(empty).size(), 2u);
	EXPECT_EQ(ZelLayer_getId(empty), 0u);

	// A theme of nothing but zeros has no size: nothing is drawn.
	ZelFont font = ZelFont_make(nullptr, 24, false, {1, 1, 1, 1}, ZelHorizontalAlignment_Center, 1, 1);
	ZelColor c = {1, 1, 1, 1};
	// Zero minimum size and zero border thickness with no label. The corner roundness of 0.5 adds
	// no size of its own.
	Held<ZelUiTheme> zero(
	    ZelUiTheme_makeButtonRounded(0, 0, font, 5, ZelPoint2d_make(0, 0), c, c, c, c, c, c, c, c, c, 0, 0.5));
	auto *zeroButton = static_cast<const ZelUiThemeButtonRounded *>(ZelUiThemeBase::object(zero));
	// NULL rather than an empty layer, so callers have to check the result before using it.
	EXPECT_EQ(zeroButton->render(rl, nullptr, ZelPoint2d_make(0, 0), 5, false, false), nullptr);
}

// Covers how the label affects the width, which state colour wins, and where the parts lie for a
// given anchor and label position.
TEST(UiThemeButton, LabelStatesAndPlacement)
{
	Held<ZelRenderedLayers> rl(window());
	Held<ZelUiTheme> theme(ZelUiTheme_getSpecificTheme(nullptr, "ZelUiThemeButton"));
	auto *button = static_cast<const ZelUiThemeButtonRounded *>(ZelUiThemeBase::object(theme));
	auto widthOf = [&](const char *label)
	{
		Held<ZelLayer> layer(button->render(rl, text(label), ZelPoint2d_make(0, 0), 5, false, false));
		return visibleSize(child(layer, "Button Border")).x;
	};
	// A short label keeps the minimum width; longer labels widen the button.
	EXPECT_NEAR(widthOf("A"), 0.26, 1e-6);
	float actionButton = widthOf("Action Button");
	float longer = widthOf("Action Button, Action Button");
	float longest = widthOf("Action Button, Action Button, Action Button");
	// The tolerance allows for a label that fits in the minimum width, where the result is 0.26
	// again.
	EXPECT_GE(actionButton, 0.26f - 1e-6f);
	EXPECT_GT(longer, actionButton);
	EXPECT_GT(longest, longer);
	ZelPoint2d measured = ZelRenderedLayers_getTextSize(rl, text("Action Button, Action Button"),
	                                                    button->fields.labelFont, true, true, 1, 0, infinity);
	// The border's width is the measured text plus 0.06 of padding and 0.01 for the border on both
	// sides.
	EXPECT_NEAR(longer, measured.x + 0.06 + 0.01, 1e-5);

	// The label comes last, tinted by the state's label colour; pressed wins.
	Held<ZelLayer> resting(button->render(rl, text("Action Button"), ZelPoint2d_make(0, 0), 5, false, false));
	ASSERT_EQ(childNames(resting).size(), 3u);
	// List positions start at 1, so 3 is the last of the three children.
	ZelLayer label = ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(resting), 3);
	EXPECT_EQ(ZelSceneObject_getType(label), ZelSceneObjectSubType_Text);
	expectColor(ZelSceneObject_getTextFont(label).color, {1, 1, 1, 0.7f}, "label at rest");
	// Hovered and pressed are both set, and the pressed colours are the ones drawn.
	Held<ZelLayer> both(button->render(rl, text("Action Button"), ZelPoint2d_make(0, 0), 5, true, true));
	expectColor(colorUniform(child(both, "Button Background"), "color"), {0.4f, 0.5f, 0.6f, 1}, "pressed");
	expectColor(colorUniform(child(both, "Button Border"), "color"), {0.46f, 0.55f, 0.64f, 1}, "pressed border");
	Held<ZelLayer> hovered(button->render(rl, text("Action Button"), ZelPoint2d_make(0, 0), 5, true, false));
	expectColor(colorUniform(child(hovered, "Button Background"), "color"), {0.4f, 0.42f, 0.44f, 1}, "hovered");

	// Anchored at its bottom-right corner.
	Held<ZelLayer> corner(button->render(rl, nullptr, ZelPoint2d_make(0.5f, -0.5f),
	                                     ZelAnchor_make(ZelHorizontalAlignment_Right, ZelVerticalAlignment_Bottom),
	                                     false, false));
	// The layer itself sits at the given position and its children are shifted inside it. For a
	// bottom-right anchor the centre moves by half of 0.26 to the left and half of 0.09 up, giving
	// -0.13 and 0.045.
	EXPECT_NEAR(at(corner).x, 0.5f, 1e-6);
	EXPECT_NEAR(at(corner).y, -0.5f, 1e-6);
	for (const char *name : {"Button Border", "Button Background"})
	{
		EXPECT_NEAR(at(child(corner, name)).x, -0.13f, 1e-6) << name;
		EXPECT_NEAR(at(child(corner, name)).y, 0.045f, 1e-6) << name;
	}

	// A label placed at the left keeps its vertical centre.
	Held<ZelUiTheme> leftLabel(themeOf("{\"type\":\"ZelUiThemeButtonRounded\",\"labelPosition\":"
	                                   "{\"horizontalAlignment\":\"left\",\"verticalAlignment\":\"center\"}}"));
	auto *left = static_cast<const ZelUiThemeButtonRounded *>(ZelUiThemeBase::object(leftLabel));
	Held<ZelLayer> leftLayer(left->render(rl, text("A"), ZelPoint2d_make(0, 0), 5, false, false));
	ZelLayer leftText = ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(leftLayer), 3);
	// This is -0.115, which is 0.015 to the right of the border's left edge at -0.13.
	EXPECT_NEAR(at(leftText).x, -(0.26f - 0.03f) / 2, 1e-6);
	EXPECT_NEAR(at(leftText).y, 0, 1e-6);
}

// Checks the slider's figures for several progress values, then both orientations, the label's
// colour, a record without a size, and the test for a point on the handle.
TEST(UiThemeSlider, TrackAndHandleFigures)
{
	Held<ZelRenderedLayers> rl(window());
	Held<ZelUiTheme> theme(ZelUiTheme_getSpecificTheme(nullptr, "ZelUiThemeSlider"));
	auto *slider = static_cast<const ZelUiThemeSliderRounded *>(ZelUiThemeBase::object(theme));
	EXPECT_NEAR(slider->minimumTrackLength(), 0.015, 1e-12);
	// The handle's centre travels the track length less the minimum length: 0.5 - 0.015 = 0.485.
	EXPECT_NEAR(slider->handleMovementLength(0.5), 0.485, 1e-12);

	// The handle lies at (progress - 0.5) x 0.485. The track is filled up to the handle's centre:
	// 0.0075 + progress x 0.485, divided by the track's 0.5. The border adds its own 0.005 at the
	// start and divides by 0.51.
	struct Case
	{
		double progress;
		float handleX;
		double fill, borderFill;
	};
	// A progress of 2 is not limited to the track: the handle goes on to 1.5 x 0.485 = 0.7275, and
	// the fill passes 1.
	const Case cases[] = {
	    {0, -0.2425f, 0.015, 0.0125 / 0.51},
	    {0.5, 0, 0.5, 0.5},
	    {1, 0.2425f, 0.985, (0.005 + 0.985 * 0.5) / 0.51},
	    {2, 0.7275f, (0.0075 + 2 * 0.485) / 0.5, (0.005 + 0.0075 + 2 * 0.485) / 0.51},
	};
	for (const Case &c : cases)
	{
		std::string what = "progress " + std::to_string(c.progress);
		Held<ZelLayer> layer(slider->render(rl, text("Volume"), 0.5, c.progress, ZelPoint2d_make(0, 0), 5,
		                                    ZelOrientation_Horizontal, false, false));
		// The nameless last child is the label. Its position, 6, is used to fetch it further down.
		ASSERT_EQ(childNames(layer), (std::vector<std::string>{"Slider Track Border", "Slider Track", "Spacer",
		                                                       "Slider Handle Border", "Slider Handle", ""}))
		    << what;
		EXPECT_NEAR(at(child(layer, "Slider Handle")).x, c.handleX, 1e-6) << what;
		EXPECT_NEAR(at(child(layer, "Slider Handle Border")).x, c.handleX, 1e-6) << what;
		EXPECT_NEAR(realUniform(child(layer, "Slider Track"), "progress"), c.fill, 1e-6) << what;
		EXPECT_NEAR(realUniform(child(layer, "Slider Track Border"), "progress"), c.borderFill, 1e-6) << what;
	}

	Held<ZelLayer> horizontal(slider->render(rl, text("Volume"), 0.5, 0.5, ZelPoint2d_make(0, 0), 5,
	                                         ZelOrientation_Horizontal, false, false));
	ZelLayer label = ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(horizontal), 6);
	EXPECT_NEAR(at(label).y, -0.0425f, 1e-6);
	// The handle's travel of 0.485 plus the handle with its border, 0.07. The height is that same
	// 0.07 plus 0.01 on the label's side, which is why the spacer's centre lies 0.005 below the
	// track's.
	EXPECT_NEAR(visibleSize(child(horizontal, "Spacer")).x, 0.555f, 1e-6);
	EXPECT_NEAR(visibleSize(child(horizontal, "Spacer")).y, 0.08f, 1e-6);
	EXPECT_NEAR(at(child(horizontal, "Spacer")).y, -0.005f, 1e-6);
	EXPECT_NEAR(visibleSize(child(horizontal, "Slider Track")).x, 0.5f, 1e-6);
	EXPECT_NEAR(visibleSize(child(horizontal, "Slider Track")).y, 0.015f, 1e-6);

	Held<ZelLayer> vertical(
	    slider->render(rl, text("Volume"), 0.5, 1, ZelPoint2d_make(0, 0), 5, ZelOrientation_Vertical, false, false));
	label = ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(vertical), 6);
	// The slider with its handle reaches 0.555 / 2 = 0.2775 below the centre, and the label starts
	// 0.0075 further down. In the horizontal case the same 0.0075 follows a reach of 0.035.
	EXPECT_NEAR(at(label).y, -0.285f, 1e-6);
	EXPECT_NEAR(at(label).x, 0, 1e-6);
	EXPECT_NEAR(visibleSize(child(vertical, "Spacer")).x, 0.07f, 1e-6);
	EXPECT_NEAR(visibleSize(child(vertical, "Spacer")).y, 0.565f, 1e-6);
	// A vertical slider fills upwards, so full progress puts the handle at the top, with y
	// positive.
	EXPECT_NEAR(at(child(vertical, "Slider Handle")).y, 0.2425f, 1e-6);
	EXPECT_NEAR(at(child(vertical, "Slider Handle")).x, 0, 1e-6);
	EXPECT_EQ(layer_test::uniform(child(vertical, "Slider Track"), "isHorizontal")->value.boolean, 0u);
	EXPECT_EQ(layer_test::uniform(child(horizontal, "Slider Track"), "isHorizontal")->value.boolean, 1u);

	// Roundness of the track inside its border, and the handle's colours.
	Held<ZelUiTheme> half(themeOf("{\"type\":\"ZelUiThemeSliderRounded\",\"trackCornerRoundness\":0.5}"));
	auto *halfSlider = static_cast<const ZelUiThemeSliderRounded *>(ZelUiThemeBase::object(half));
	Held<ZelLayer> rounded(
	    halfSlider->render(rl, nullptr, 0.5, 0.5, ZelPoint2d_make(0, 0), 5, ZelOrientation_Horizontal, true, true));
	EXPECT_EQ(childNames(rounded).size(), 5u) << "no label";
	// The border is 0.025 deep, so its corner radius is 0.5 x 0.0125 = 0.00625. Less the thickness
	// of 0.005 that leaves 0.00125, one sixth of the track's half depth of 0.0075. With full
	// roundness both are full, hence the 1 below.
	EXPECT_NEAR(realUniform(child(rounded, "Slider Track"), "roundness"), 1.0 / 6, 1e-6);
	EXPECT_NEAR(realUniform(child(horizontal, "Slider Track"), "roundness"), 1, 1e-6);
	// Hovered and pressed are both set here. The handle takes its pressed colour while the track
	// takes its hovered one.
	expectColor(colorUniform(child(rounded, "Slider Handle"), "color"), {0.4f, 0.6f, 0.8f, 1}, "pressed handle");
	expectColor(colorUniform(child(rounded, "Slider Track"), "activeColor"), {0.4f, 0.52f, 0.64f, 1}, "hovered track");

	// The label's colour is the font's colour times the label colour of the
	// state, component by component.
	Held<ZelUiTheme> redFont(themeOf("{\"type\":\"ZelUiThemeSliderRounded\",\"labelFont\":{\"fontName\":"
	                                 "\"Avenir-Medium\",\"pointSize\":24,\"color\":{\"r\":1,\"g\":0,\"b\":0,\"a\":1},"
	                                 "\"alignment\":\"center\",\"characterSpacing\":1,\"lineSpacing\":1}}"));
	auto *redSlider = static_cast<const ZelUiThemeSliderRounded *>(ZelUiThemeBase::object(redFont));
	for (bool hover : {false, true})
	{
		Held<ZelLayer> labelled(redSlider->render(rl, text("Volume"), 0.5, 0.5, ZelPoint2d_make(0, 0), 5,
		                                          ZelOrientation_Horizontal, hover, false));
		ZelLayer redLabel = ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(labelled), 6);
		expectColor(ZelSceneObject_getTextFont(redLabel).color, {0.7f, 0, 0, hover ? 0.8f : 0.7f},
		            hover ? "red label hovered" : "red label");
	}

	// Without a rendering size there is no slider.
	Held<ZelRenderedLayers> unsized(ZelRenderedLayers_makeEmpty());
	EXPECT_EQ(slider->render(unsized, text("Volume"), 0.5, 0.5, ZelPoint2d_make(0, 0), 5, ZelOrientation_Horizontal,
	                         false, false),
	          nullptr);

	// The handle's box includes its border and its edges; it is measured from
	// the position as the track's centre.
	ZelPoint2d origin = ZelPoint2d_make(0, 0), moved = ZelPoint2d_make(0.1f, 0.1f);
	// At half progress the handle is at the origin. Its half width is 0.03 plus 0.005 of border,
	// so 0.035 is still inside and 0.036 is not.
	EXPECT_TRUE(slider->isPointInsideSliderHandle(rl, 0.5, 0.5, origin, 5, ZelOrientation_Horizontal,
	                                              ZelPoint2d_make(0.035f, 0)));
	EXPECT_FALSE(slider->isPointInsideSliderHandle(rl, 0.5, 0.5, origin, 5, ZelOrientation_Horizontal,
	                                               ZelPoint2d_make(0.036f, 0)));
	// At full progress the handle's centre is 0.2425 above the position, so that point hits. The
	// position itself, as the next check shows, is too far from the handle.
	EXPECT_TRUE(slider->isPointInsideSliderHandle(rl, 0.5, 1, moved, 5, ZelOrientation_Vertical,
	                                              ZelPoint2d_make(0.1f, 0.1f + 0.2425f)));
	EXPECT_FALSE(
	    slider->isPointInsideSliderHandle(rl, 0.5, 1, moved, 5, ZelOrientation_Vertical, ZelPoint2d_make(0.1f, 0.1f)));
}

// The last three arguments of render are hovered, pressed and toggled. Checks which parts are
// drawn, where they lie, and which colour wins when several states hold.
TEST(UiThemeToggle, ChildrenAndColoursByState)
{
	Held<ZelRenderedLayers> rl(window());
	Held<ZelUiTheme> theme(ZelUiTheme_getSpecificTheme(nullptr, "ZelUiThemeToggle"));
	auto *toggle = static_cast<const ZelUiThemeToggleRounded *>(ZelUiThemeBase::object(theme));

	Held<ZelLayer> off(toggle->render(rl, text("Loop"), ZelPoint2d_make(0, 0), 5, false, false, false));
	// The toggle is wrapped in one nameless child that holds the parts, so the checks below first
	// step into that child.
	ASSERT_EQ(childNames(off), (std::vector<std::string>{""}));
	ZelLayer widget = ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(off), 1);
	EXPECT_EQ(childNames(widget), (std::vector<std::string>{"Spacer", "Checkbox Border", "Checkbox Background", ""}));
	Held<ZelLayer> on(toggle->render(rl, text("Loop"), ZelPoint2d_make(0, 0), 5, false, false, true));
	ZelLayer onWidget = ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(on), 1);
	// The checkmark exists only while toggled and comes before the label, which moves the label
	// from position 4 to 5.
	EXPECT_EQ(childNames(onWidget),
	          (std::vector<std::string>{"Spacer", "Checkbox Border", "Checkbox Background", "Checkmark", ""}));
	Held<ZelLayer> unlabeled(toggle->render(rl, nullptr, ZelPoint2d_make(0, 0), 5, false, false, false));
	EXPECT_EQ(childNames(ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(unlabeled), 1)).size(), 3u);

	// Centred on the position: moved left by half the label and the margin.
	float labelWidth =
	    ZelRenderedLayers_getTextSize(rl, text("Loop"), toggle->fields.labelFont, true, true, 1, 0, infinity).x;
	Held<ZelLayer> placed(toggle->render(rl, text("Loop"), ZelPoint2d_make(0.2f, 0.1f), 5, false, false, false));
	ZelLayer placedWidget = ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(placed), 1);
	// The label and its margin of 0.025 hang to the right of the checkbox. Moving the widget left
	// by half of their width centres the whole on the given position.
	EXPECT_NEAR(at(placedWidget).x, 0.2f - (labelWidth + 0.025f) / 2, 1e-5);
	EXPECT_NEAR(at(placedWidget).y, 0.1f, 1e-6);

	// With all three states set, the box and the checkmark take their pressed colours.
	Held<ZelLayer> pressedOn(toggle->render(rl, text("Loop"), ZelPoint2d_make(0, 0), 5, true, true, true));
	ZelLayer pressedWidget = ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(pressedOn), 1);
	expectColor(colorUniform(child(pressedWidget, "Checkbox Background"), "color"), {0.4f, 0.5f, 0.6f, 1},
	            "pressed box");
	expectColor(colorUniform(child(pressedWidget, "Checkmark"), "lineColor"), {0, 0, 0, 1}, "pressed checkmark");
	Held<ZelLayer> hoveredOn(toggle->render(rl, text("Loop"), ZelPoint2d_make(0, 0), 5, true, false, true));
	ZelLayer hoveredWidget = ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(hoveredOn), 1);
	expectColor(colorUniform(child(hoveredWidget, "Checkbox Background"), "color"), {0.4f, 0.62f, 0.84f, 1},
	            "toggled and hovered box");
	expectColor(colorUniform(child(hoveredWidget, "Checkmark"), "color"), {1, 1, 1, 1}, "hovered checkmark");

	// The label takes the label colour of the state (a colour of its own per
	// state here; the font is white): pressed before toggled and hovered,
	// toggled before hovered.
	Held<ZelUiTheme> tinted(themeOf("{\"type\":\"ZelUiThemeToggleRounded\",\"labelColor\":[1,1,1,0.1],"
	                                "\"labelColorHovered\":[1,1,1,0.2],\"labelColorPressed\":[1,1,1,0.3],"
	                                "\"labelColorToggled\":[1,1,1,0.4],\"labelColorToggledAndHovered\":[1,1,1,0.5]}"));
	auto *tintedToggle = static_cast<const ZelUiThemeToggleRounded *>(ZelUiThemeBase::object(tinted));
	const struct
	{
		bool hovered, pressed, toggled;
		float alpha;
	} labelStates[] = {
	    {false, false, false, 0.1f}, {true, false, false, 0.2f}, {false, true, false, 0.3f},
	    {true, true, true, 0.3f},    {false, false, true, 0.4f}, {true, false, true, 0.5f},
	};
	for (const auto &c : labelStates)
	{
		std::string what = std::string("label, hovered ") + (c.hovered ? "yes" : "no") + ", pressed " +
		                   (c.pressed ? "yes" : "no") + ", toggled " + (c.toggled ? "yes" : "no");
		Held<ZelLayer> drawn(
		    tintedToggle->render(rl, text("Loop"), ZelPoint2d_make(0, 0), 5, c.hovered, c.pressed, c.toggled));
		ZelList_ZelSceneObject parts =
		    ZelSceneObject_getChildObjects(ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(drawn), 1));
		// The label is the last part, and since positions start at 1 the count is also its
		// position. This works with and without the checkmark.
		ZelLayer drawnLabel = ZelListGetValue_ZelSceneObject(parts, ZelListGetCount_ZelSceneObject(parts));
		ASSERT_EQ(ZelSceneObject_getType(drawnLabel), ZelSceneObjectSubType_Text) << what;
		expectColor(ZelSceneObject_getTextFont(drawnLabel).color, {1, 1, 1, c.alpha}, what);
	}

	Held<ZelRenderedLayers> unsized(ZelRenderedLayers_makeEmpty());
	EXPECT_EQ(toggle->render(unsized, text("Loop"), ZelPoint2d_make(0, 0), 5, false, false, false), nullptr);
}

// Draws the field from plain values, with no window record, and checks the parts for each mix of
// text, placeholder, cursor and selection.
TEST(UiThemeTextField, ShownTextCursorAndSelection)
{
	Held<ZelUiTheme> theme(ZelUiTheme_getSpecificTheme(nullptr, "ZelUiThemeTextField"));
	auto *field = static_cast<const ZelUiThemeTextFieldRounded *>(ZelUiThemeBase::object(theme));
	ZelPoint2d screen = ZelPoint2d_make(1024, 768);
	// Fixes the field at the origin, 0.3 wide and not hovered. A null value or placeholder is
	// passed on as no text at all, which differs from an empty one.
	auto render = [&](const char *value, const char *placeholder, bool active, int cursor, int from, int to,
	                  int lines = 1, ZelImageTextData *layout = nullptr)
	{
		return field->render(screen, 1, value ? text(value) : nullptr, placeholder ? text(placeholder) : nullptr, lines,
		                     cursor, from, to, ZelPoint2d_make(0, 0), 0.3, 5, false, active, layout);
	};

	// The placeholder, dimmed to a quarter of the text colour's alpha; its
	// layout is handed back.
	ZelImageTextData layout = nullptr;
	Held<ZelLayer> placeholder(render("", "Name", false, 0, 0, 0, 1, &layout));
	// Takes over the layout that render handed back, so that it is released at the end of the
	// test.
	Held<ZelImageTextData> heldLayout(layout);
	EXPECT_TRUE(layout);
	// While the field is inactive there is no cursor, and a child named "NULL" stands in its
	// place.
	EXPECT_EQ(childNames(placeholder),
	          (std::vector<std::string>{"Text Field Border", "Text Field Background", "Text", "NULL"}));
	// The text colour's alpha is 0.7, and a quarter of that is 0.175.
	expectColor(ZelSceneObject_getTextFont(child(placeholder, "Text")).color, {0, 0, 0, 0.175f}, "placeholder");

	// Active and empty: nothing shown, the cursor alone.
	layout = reinterpret_cast<ZelImageTextData>(&screen);
	Held<ZelLayer> activeEmpty(render("", "Name", true, 0, 0, 0, 1, &layout));
	// The variable held a made-up address before the call, so NULL here proves that render clears
	// it when no text is laid out.
	EXPECT_EQ(layout, nullptr);
	EXPECT_EQ(childNames(activeEmpty),
	          (std::vector<std::string>{"Text Field Border", "Text Field Background", "NULL", "Text Cursor"}));

	// Nothing to show at all: the box alone, whatever the state.
	for (bool active : {false, true})
	{
		EXPECT_EQ(childNames(Held<ZelLayer>(render(nullptr, "", active, 0, 0, 0))),
		          (std::vector<std::string>{"Text Field Border", "Text Field Background"}));
	}

	// Selections: one highlight per line touched, the ends in any order and
	// limited to the text.
	struct Case
	{
		int cursor, from, to;
		size_t highlights;
	};
	// Ends outside the text are limited to 0..5. So 4..99 becomes 4..5 and has one highlight,
	// -3..2 becomes 0..2, and -7..-2 and 99..7 shrink to nothing and have none.
	const Case cases[] = {
	    {1, 1, 3, 1}, {1, 3, 1, 1}, {2, 2, 2, 0}, {5, 4, 99, 1}, {-5, -3, 2, 1}, {-1, -7, -2, 0}, {9, 99, 7, 0},
	};
	for (const Case &c : cases)
	{
		std::string what = "cursor " + std::to_string(c.cursor) + ", selection " + std::to_string(c.from) + ".." +
		                   std::to_string(c.to);
		Held<ZelLayer> layer(render("Hello", nullptr, true, c.cursor, c.from, c.to));
		std::vector<std::string> names = childNames(layer);
		// Border, background, text and cursor are always there in these cases, and the highlights
		// come on top of those four.
		ASSERT_EQ(names.size(), 4 + c.highlights) << what;
		if (c.highlights)
		{
			// A highlight comes right after the background and before the text, so the characters
			// are drawn over it.
			EXPECT_EQ(names[2], "Text Highlight 0") << what;
		}
		EXPECT_EQ(names.back(), "Text Cursor") << what;
	}
	// The highlight covers the characters from the smaller end on.
	Held<ZelLayer> one(render("Hello", nullptr, true, 0, 1, 3));
	Held<ZelLayer> same(render("Hello", nullptr, true, 0, 3, 1));
	// Swapped ends, 1..3 and 3..1, must start at the same place.
	EXPECT_NEAR(at(child(one, "Text Highlight 0")).x, at(child(same, "Text Highlight 0")).x, 1e-6);
	EXPECT_GT(visibleSize(child(one, "Text Highlight 0")).x, 0.01f);
	// The cursor moves right with its index.
	Held<ZelLayer> early(render("Hello", nullptr, true, 1, 0, 0));
	Held<ZelLayer> late(render("Hello", nullptr, true, 4, 0, 0));
	EXPECT_GT(at(child(late, "Text Cursor")).x, at(child(early, "Text Cursor")).x);

	// The border's roundness is shared out over the lines.
	EXPECT_NEAR(realUniform(child(Held<ZelLayer>(render("Hello", nullptr, false, 0, 0, 0, 1)), "Text Field Border"),
	                        "roundness"),
	            0.5, 1e-6);
	// With two lines the field is about twice as tall, and half the roundness, 0.25, keeps the
	// corners from growing with it.
	EXPECT_NEAR(realUniform(child(Held<ZelLayer>(render("Hello", nullptr, false, 0, 0, 0, 2)), "Text Field Border"),
	                        "roundness"),
	            0.25, 1e-6);

	// The default text anchor, left-top: the text's top-left corner lies a
	// full padding (0.02, 0.01) inside the border's top-left corner, wherever
	// the field itself is anchored.
	for (ZelAnchor fieldAnchor :
	     {ZelAnchor_makeCentered(), ZelAnchor_make(ZelHorizontalAlignment_Right, ZelVerticalAlignment_Bottom)})
	{
		Held<ZelLayer> placed(field->render(screen, 1, text("Hello"), nullptr, 1, 0, 0, 0, ZelPoint2d_make(0.1f, -0.2f),
		                                    0.3, fieldAnchor, false, false, nullptr));
		ZelLayer border = child(placed, "Text Field Border"), shown = child(placed, "Text");
		ASSERT_TRUE(shown);
		EXPECT_EQ(ZelSceneText_getAnchor(shown), ZelAnchor_make(ZelHorizontalAlignment_Left, ZelVerticalAlignment_Top));
		std::string what = "field anchor " + std::to_string(fieldAnchor);
		// The border's centre less half its width is its left edge. On the next line half the
		// height is added for the top edge, since y grows upwards, and the padding is taken off.
		EXPECT_NEAR(at(shown).x, at(border).x - visibleSize(border).x / 2 + 0.02f, 1e-6) << what;
		EXPECT_NEAR(at(shown).y, at(border).y + visibleSize(border).y / 2 - 0.01f, 1e-6) << what;
	}

	// Active wins over hovered.
	Held<ZelLayer> both(field->render(screen, 1, text("Hello"), nullptr, 1, 0, 0, 0, ZelPoint2d_make(0, 0), 0.3, 5,
	                                  true, true, nullptr));
	// Hovered and active are both passed as true; the full blue belongs to the active border.
	expectColor(colorUniform(child(both, "Text Field Border"), "color"), {0.46f, 0.48f, 1, 1}, "active border");
}

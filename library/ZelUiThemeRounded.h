// What the four rounded theme classes share, written once over each class's
// table of fields: reading from JSON (a missing key gives the field's
// default, a present one, even null, is read whole by its type's reader),
// writing JSON ("type", then every field in order), equality and order field
// by field, and holding the font's name text.
//
// A rounded class declares a plain Fields struct, a table of its fields in
// order, a `defaults()` that fills a Fields with new values (a new font name
// text each time), its class name and its summary, and derives from
//     ZelUiThemeRounded<Self, Kind, Fields, table>
// which implements slots 0 to 5 and the factory the class registers.
#pragma once

#include "ZelUiTheme.h"

#include "ZelAnchor.h"
#include "ZelColor.h"
#include "ZelFont.h"
#include "ZelHeap.h"
#include "ZelPoint2d.h"
#include "ZelReal.h"
#include "ZelTypeCommon.h"

#include <tuple>
#include <utility>

// One field: its JSON key and its member.
template <class Fields, class T> struct ZelUiThemeField
{
	const char *key;
	T Fields::*member;
};

// The value type functions of a field's type.
template <class T> struct ZelUiThemeFieldType;

#define ZEL_UI_THEME_FIELD_TYPE(CType, Type)                                                                           \
	template <> struct ZelUiThemeFieldType<CType>                                                                      \
	{                                                                                                                  \
		static CType read(json_object *js) { return Type##_makeFromJson(js); }                                         \
		static json_object *write(CType value) { return Type##_getJson(value); }                                       \
		static bool areEqual(CType a, CType b) { return Type##_areEqual(a, b); }                                       \
		static bool isLessThan(CType a, CType b) { return Type##_isLessThan(a, b); }                                   \
	};
ZEL_UI_THEME_FIELD_TYPE(double, ZelReal)
// ZelAnchor is the only 64-bit integer type among the themes' fields.
ZEL_UI_THEME_FIELD_TYPE(int64_t, ZelAnchor)
ZEL_UI_THEME_FIELD_TYPE(ZelPoint2d, ZelPoint2d)
ZEL_UI_THEME_FIELD_TYPE(ZelColor, ZelColor)
ZEL_UI_THEME_FIELD_TYPE(ZelFont, ZelFont)
#undef ZEL_UI_THEME_FIELD_TYPE

// Calls f(field) for each field of the table, in order.
template <class Table, class F> inline void ZelUiTheme_forEachField(const Table &table, F &&f)
{
	std::apply([&](const auto &...field) { (f(field), ...); }, table);
}

// The font name a field holds, or NULL for a field of another type.
template <class T> inline ZelText ZelUiTheme_fontName(const T &)
{
	return nullptr;
}
inline ZelText ZelUiTheme_fontName(const ZelFont &font)
{
	return font.fontName;
}

// Runs a closure when the enclosing block ends, on every way out of it.
template <class F> class ZelDeferCleanup
{
  public:
	explicit ZelDeferCleanup(F f) : f(std::move(f)) {}
	~ZelDeferCleanup() { f(); }
	ZelDeferCleanup(const ZelDeferCleanup &) = delete;
	ZelDeferCleanup &operator=(const ZelDeferCleanup &) = delete;

  private:
	F f;
};

// Frees an unowned heap value that is not handed on (NULL allowed).
inline void ZelUiTheme_discard(const void *heapValue)
{
	ZelRetain(heapValue);
	ZelRelease(heapValue);
}

// The rounded themes' default font: "Avenir-Medium" (a new name text), 24
// points, not underlined, opaque white, spacings 1.
inline ZelFont ZelUiTheme_makeDefaultFont(ZelHorizontalAlignment alignment)
{
	return ZelFont_make(ZelText_make("Avenir-Medium"), 24, false, ZelColor_makeWithRGBA(1, 1, 1, 1), alignment, 1, 1);
}

// The font with its colour multiplied component by component (alpha too) by
// `factor`; the name is shared, not retained.
inline ZelFont ZelUiTheme_tintFont(ZelFont font, ZelColor factor)
{
	font.color = ZelColor_makeWithRGBA(font.color.r * factor.r, font.color.g * factor.g, font.color.b * factor.b,
	                                   font.color.a * factor.a);
	return font;
}

// Where a box of this size is moved so that the anchor's point of it lands on
// its origin: +width/2 for left, -width/2 for right; -height/2 for top,
// +height/2 for bottom (y grows upwards); 0 for centred parts.
inline ZelPoint2d ZelUiTheme_anchorOffset(ZelAnchor anchor, double width, double height)
{
	double x = 0, y = 0;
	ZelHorizontalAlignment horizontal = ZelAnchor_getHorizontal(anchor);
	ZelVerticalAlignment vertical = ZelAnchor_getVertical(anchor);
	if (horizontal == ZelHorizontalAlignment_Left)
		x = width / 2;
	else if (horizontal == ZelHorizontalAlignment_Right)
		x = -width / 2;
	if (vertical == ZelVerticalAlignment_Top)
		y = -height / 2;
	else if (vertical == ZelVerticalAlignment_Bottom)
		y = height / 2;
	return ZelPoint2d_make(x, y);
}

// The roundness of a box inset by `border` on every side of a box of height
// `extent` and roundness `roundness`, so that both boxes' corners share their
// centres: ((extent - 2 border) - extent (1 - roundness)) / (extent - 2 border).
inline double ZelUiTheme_innerRoundness(double extent, double border, double roundness)
{
	return ((extent - 2 * border) - extent * (1 - roundness)) / (extent - 2 * border);
}

// A part's colour in the control's state: pressed (or active) wins over
// hovered, hovered over at rest.
inline ZelColor ZelUiTheme_stateColor(bool pressed, bool hovered, ZelColor atRest, ZelColor whenHovered,
                                      ZelColor whenPressed)
{
	return pressed ? whenPressed : hovered ? whenHovered : atRest;
}

// Where content placed by the anchor sits in a span of width by height, from
// the span's centre: -width/2 for left, +width/2 for right; -height/2 for
// bottom, +height/2 for top (y grows upwards); 0 for centred parts. A value
// outside the enumerations counts as right (top).
inline ZelPoint3d ZelUiTheme_alignedShift(ZelAnchor anchor, float width, float height)
{
	ZelPoint3d shift = ZelPoint3d_make(0, 0, 0);
	ZelHorizontalAlignment horizontal = ZelAnchor_getHorizontal(anchor);
	ZelVerticalAlignment vertical = ZelAnchor_getVertical(anchor);
	if (horizontal != ZelHorizontalAlignment_Center)
		shift.x = horizontal == ZelHorizontalAlignment_Left ? -width / 2 : width / 2;
	if (vertical != ZelVerticalAlignment_Center)
		shift.y = vertical == ZelVerticalAlignment_Bottom ? -height / 2 : height / 2;
	return shift;
}

// A control's frame centred on the origin: "<what> Border", width by height
// with the given corner roundness, and "<what> Background" inset by the border
// thickness on every side, its corners sharing the border's centres. Both new
// and unowned.
struct ZelUiThemeFrame
{
	ZelLayer background;
	ZelLayer border;
};
inline ZelUiThemeFrame ZelUiTheme_makeFrame(const char *what, ZelColor backgroundColor, ZelColor borderColor,
                                            float width, float height, double borderThickness, double roundness)
{
	float b = float(borderThickness);
	std::string name(what);
	ZelLayer background = ZelLayer_makeRoundedRectangle(ZelText_make((name + " Background").c_str()), backgroundColor,
	                                                    ZelPoint2d_make(0, 0), 0, width - 2 * b, height - 2 * b, 1,
	                                                    ZelUiTheme_innerRoundness(height, borderThickness, roundness));
	ZelLayer border = ZelLayer_makeRoundedRectangle(ZelText_make((name + " Border").c_str()), borderColor,
	                                                ZelPoint2d_make(0, 0), 0, width, height, 1, roundness);
	return {background, border};
}

template <class Self, class Kind, class Fields, const auto &table> class ZelUiThemeRounded : public Kind
{
  public:
	// Copies every field and retains the font names.
	explicit ZelUiThemeRounded(const Fields &values) : fields(values)
	{
		ZelUiTheme_forEachField(table,
		                        [&](const auto &field) { ZelRetain(ZelUiTheme_fontName(fields.*field.member)); });
	}
	~ZelUiThemeRounded() override
	{
		ZelUiTheme_forEachField(table,
		                        [&](const auto &field) { ZelRelease(ZelUiTheme_fontName(fields.*field.member)); });
	}

	// The registered factory: a new, unowned theme. A missing key keeps the
	// default; a default font name that the JSON replaces is freed.
	static ZelSerializable *makeFromJson(json_object *js)
	{
		Fields values = Self::defaults();
		ZelUiTheme_forEachField(table,
		                        [&](const auto &field)
		                        {
			                        json_object *member = nullptr;
			                        if (!js || !json_object_object_get_ex(js, field.key, &member))
				                        return;
			                        auto &value = values.*field.member;
			                        using T = std::remove_reference_t<decltype(value)>;
			                        ZelText replacedName = ZelUiTheme_fontName(value);
			                        value = ZelUiThemeFieldType<T>::read(member);
			                        ZelUiTheme_discard(replacedName);
		                        });
		return new Self(values);
	}

	json_object *getJson() override
	{
		json_object *js = ZelSerializable::getJson();
		ZelUiTheme_forEachField(table,
		                        [&](const auto &field)
		                        {
			                        const auto &value = fields.*field.member;
			                        using T = std::remove_cv_t<std::remove_reference_t<decltype(value)>>;
			                        json_object_object_add(js, field.key, ZelUiThemeFieldType<T>::write(value));
		                        });
		return js;
	}

	char *getSummary() override { return ZelType_copySummary(Self::summary); }

	bool operator==(const ZelSerializable &that) override
	{
		auto *other = dynamic_cast<const Self *>(&that);
		if (!other)
			return false;
		bool equal = true;
		ZelUiTheme_forEachField(table,
		                        [&](const auto &field)
		                        {
			                        using T = std::remove_cv_t<std::remove_reference_t<decltype(fields.*field.member)>>;
			                        equal = equal && ZelUiThemeFieldType<T>::areEqual(fields.*field.member,
			                                                                          other->fields.*field.member);
		                        });
		return equal;
	}

	bool operator<(const ZelSerializable &that) override
	{
		auto *other = dynamic_cast<const Self *>(&that);
		if (!other)
			return this->isClassNameLessThan(that);
		int decided = 0; // -1 less, 1 greater, 0 tied so far
		ZelUiTheme_forEachField(table,
		                        [&](const auto &field)
		                        {
			                        if (decided)
				                        return;
			                        using T = std::remove_cv_t<std::remove_reference_t<decltype(fields.*field.member)>>;
			                        const auto &mine = fields.*field.member;
			                        const auto &theirs = other->fields.*field.member;
			                        if (ZelUiThemeFieldType<T>::isLessThan(mine, theirs))
				                        decided = -1;
			                        else if (ZelUiThemeFieldType<T>::isLessThan(theirs, mine))
				                        decided = 1;
		                        });
		return decided < 0;
	}

	// The class's factory under its class name.
	static void registerClass() { ZelSerializable::registerSubclass(Self::type, &Self::makeFromJson); }

	const Fields fields;
};

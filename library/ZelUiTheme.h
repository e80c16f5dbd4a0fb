// ZelUiTheme: how a UI widget looks (fonts, colours, sizes, paddings, corner
// shapes) and how it draws itself as layers. The handle points at an object of
// the theme class family below, built on ZelSerializable; NULL is a legal
// value meaning "no theme".
//
//     ZelSerializable
//       ZelUiThemeBase
//         ZelUiThemeButton     -> ZelUiThemeButtonRounded     (ZelUiThemeButtonRounded.h)
//         ZelUiThemeToggle     -> ZelUiThemeToggleRounded     (ZelUiThemeToggleRounded.h)
//         ZelUiThemeSlider     -> ZelUiThemeSliderRounded     (ZelUiThemeSliderRounded.h)
//         ZelUiThemeTextField  -> ZelUiThemeTextFieldRounded  (ZelUiThemeTextFieldRounded.h)
//         ZelUiThemeGroup      (a list of themes of any kinds, ZelUiThemeGroup.h)
//
// A theme's JSON is an object whose "type" names its concrete class, followed
// by the class's own keys in field order; any theme rebuilds from it. The five
// concrete classes register their factories under their class names when the
// program loads, and again, once, before the first reading of a theme here
// (the function-local guard in ZelUiTheme.cpp), so no reading can come too
// early whatever the order of static initialisation or what the linker kept.
//
// Themes are immutable after construction and live by reference count: a new
// theme is registered with the heap and unowned; ZelUiTheme_retain and
// ZelUiTheme_release count it. Any thread may use a theme.
//
// A widget asks ZelUiTheme_getSpecificTheme for the theme of its kind and
// calls that theme's render operation; a missing theme of the kind is replaced
// by the kind's default rounded theme.
#pragma once

#include "ZelAnchor.h"
#include "ZelImageTextData.h"
#include "ZelLayer.h"
#include "ZelList.h"
#include "ZelPoint2d.h"
#include "ZelRenderedLayers.h"
#include "ZelSerializable.h"
#include "ZelText.h"

#include <json-c/json.h>

#include <string>

typedef const struct ZelUiTheme_struct *ZelUiTheme;
ZEL_LIST_HANDLE(ZelUiTheme)

extern "C"
{
	extern const char ZelUiTheme__moduleDetails[];

	// The theme the JSON's "type" names, made from the whole object (new,
	// unowned); NULL for NULL, for no "type" and for a name that is not a
	// registered theme class.
	ZelUiTheme ZelUiTheme_makeFromJson(json_object *js);
	// The theme's JSON, owned by the caller; NULL (JSON null) for no theme.
	json_object *ZelUiTheme_getJson(ZelUiTheme theme);
	// Newly allocated; "No theme" for NULL. The caller frees it.
	char *ZelUiTheme_getSummary(ZelUiTheme theme);
	ZelUiTheme ZelUiTheme_makeFromString(const char *text);
	// The plain JSON text, "null" for no theme; the caller frees it.
	char *ZelUiTheme_getString(ZelUiTheme theme);
	// Two themes: the first's equality with the second; else true only when
	// both are NULL.
	bool ZelUiTheme_areEqual(ZelUiTheme a, ZelUiTheme b);
	// Two themes: the first's order against the second (same class: field by
	// field; different classes: by class name as bytes); else true only for a
	// theme before no theme.
	bool ZelUiTheme_isLessThan(ZelUiTheme a, ZelUiTheme b);
	void ZelUiTheme_retain(ZelUiTheme theme);
	void ZelUiTheme_release(ZelUiTheme theme);

	// The theme a widget of `kind` (a class name prefix such as
	// "ZelUiThemeButton") draws with: the theme itself when its class name
	// begins with `kind`; for a group, its first element of that kind; else a
	// new default theme of the kind's rounded class (NULL when there is none).
	// A result equal to `theme` or one of its elements is borrowed, a default
	// theme new and unowned: retain the result while using it and release it
	// afterwards, which frees a default and leaves a borrowed theme alone.
	ZelUiTheme ZelUiTheme_getSpecificTheme(ZelUiTheme theme, const char *kind);

	// A new group over the list (retained by the group; NULL allowed), unowned.
	ZelUiTheme ZelUiTheme_makeGroup(ZelList_ZelUiTheme elements);
}

// The abstract base of every theme class.
class ZelUiThemeBase : public ZelSerializable
{
  public:
	// The handle of a theme object and back (the same address).
	static ZelUiTheme handle(const ZelUiThemeBase *theme) { return reinterpret_cast<ZelUiTheme>(theme); }
	static ZelUiThemeBase *object(ZelUiTheme theme)
	{
		return const_cast<ZelUiThemeBase *>(reinterpret_cast<const ZelUiThemeBase *>(theme));
	}
	// Whether the class name begins with `kind` (a shorter name does not).
	bool isOfKind(const std::string &kind) const;
	// The theme of `kind` this theme holds for widgets (borrowed), or NULL:
	// a group answers with one of its elements, a single theme with none.
	virtual ZelUiTheme findElement(const std::string &kind) const
	{
		(void)kind;
		return nullptr;
	}

  protected:
	// The order of two objects of different classes: their class names
	// compared as bytes, a prefix first.
	bool isClassNameLessThan(const ZelSerializable &that) const;
};

// A button: a label in a box, at rest, hovered or pressed.
class ZelUiThemeButton : public ZelUiThemeBase
{
  public:
	// The button as a new, unowned layer (NULL when it has no size). The
	// rendered layers serve to measure the label; nothing is retained.
	virtual ZelLayer render(ZelRenderedLayers renderedLayers, ZelText label, ZelPoint2d position, ZelAnchor anchor,
	                        bool hovered, bool pressed) const = 0;
};

// A toggle: a checkbox and its label, on or off.
class ZelUiThemeToggle : public ZelUiThemeBase
{
  public:
	// The toggle as a new, unowned layer, or NULL when the rendered layers
	// hold no rendering size.
	virtual ZelLayer render(ZelRenderedLayers renderedLayers, ZelText label, ZelPoint2d position, ZelAnchor anchor,
	                        bool hovered, bool pressed, bool toggled) const = 0;
};

// A slider: a track with a handle at a progress along it, and a label.
class ZelUiThemeSlider : public ZelUiThemeBase
{
  public:
	// The shortest track that leaves the handle room to move.
	virtual double minimumTrackLength() const = 0;
	// The slider as a new, unowned layer, or NULL when the rendered layers
	// hold no rendering size.
	virtual ZelLayer render(ZelRenderedLayers renderedLayers, ZelText label, double trackLength, double progress,
	                        ZelPoint2d position, ZelAnchor anchor, ZelOrientation orientation, bool hovered,
	                        bool pressed) const = 0;
	// How far the handle's centre travels from progress 0 to progress 1.
	virtual double handleMovementLength(double trackLength) const = 0;
	// Whether `point` (scene units) lies on the handle (its border included).
	virtual bool isPointInsideSliderHandle(ZelRenderedLayers renderedLayers, double trackLength, double progress,
	                                       ZelPoint2d position, ZelAnchor anchor, ZelOrientation orientation,
	                                       ZelPoint2d point) const = 0;
};

// A text field: a box holding a text or a placeholder, with a cursor and a
// selection while active.
class ZelUiThemeTextField : public ZelUiThemeBase
{
  public:
	// The field as a new, unowned layer (never NULL). `screenSize` is in
	// pixels; indices count UTF-16 units from 0. The layout of the shown text
	// goes to *outTextData (new, unowned), NULL when nothing is shown.
	virtual ZelLayer render(ZelPoint2d screenSize, double backingScaleFactor, ZelText text, ZelText placeholder,
	                        int lineCount, int cursorIndex, int selectionStart, int selectionEnd, ZelPoint2d position,
	                        double width, ZelAnchor anchor, bool hovered, bool active,
	                        ZelImageTextData *outTextData) const = 0;
};

// Registers the five concrete theme classes with ZelSerializable, once per
// process (later calls only return). Every reading of a theme calls it first.
// It lives with the classes (ZelUiThemeClasses.cpp), which all build on this
// header.
void ZelUiTheme_registerClasses(void);

// Node class zel.ui.make.button, "Make Action Button": turns a label, a
// position, an anchor and a theme into a button layer, watches the pointer
// interactions of the window the layer was drawn in, and fires "pressed" when
// a press that began on the button is released on it.
//
// A layer is sent ("updatedLayer") only on the first event and when the
// label, anchor, position, theme, hover or press changed: a window report
// that brings nothing new (such as the one that follows the drawing of this
// very layer) sends nothing, so the button and the window do not feed each
// other for ever.
#pragma once

#include "ZelAnchor.h"
#include "ZelLayer.h"
#include "ZelPoint2d.h"
#include "ZelRenderedLayers.h"
#include "ZelText.h"
#include "ZelUiTheme.h"

typedef struct ZelUiMakeButtonInstance ZelUiMakeButtonInstance;

extern "C"
{
	extern const char zel_ui_make_button__moduleDetails[];

	// The trigger functions of ports 6 ("updatedLayer") and 7 ("pressed").
	// Each is called synchronously inside the event; the composition retains
	// what it keeps.
	typedef void (*zel_ui_make_button_updatedLayer)(ZelLayer layer);
	typedef void (*zel_ui_make_button_pressed)(void);

	// A new record registered with the heap, not retained: first event to
	// come, an empty rendered-layers record of its own (retained), a fresh
	// layer id, no label, anchor left-top, position (0, 0), no theme, neither
	// hovered nor pressed. Never NULL.
	ZelUiMakeButtonInstance *zel_ui_make_button__nodeInstanceInit(void);
	// One event: `window` to `theme` are the current values of input ports 1
	// to 5 (borrowed), passed whatever port received the event. A NULL theme
	// draws with the default rounded button theme.
	void zel_ui_make_button__nodeInstanceEvent(ZelUiMakeButtonInstance **instance, ZelRenderedLayers window,
	                                           ZelText label, ZelAnchor anchor, ZelPoint2d position, ZelUiTheme theme,
	                                           zel_ui_make_button_updatedLayer updatedLayer,
	                                           zel_ui_make_button_pressed pressed);
	// Releases the rendered layers, label and theme; the record stays the
	// composition's to release.
	void zel_ui_make_button__nodeInstanceFini(ZelUiMakeButtonInstance **instance);
}

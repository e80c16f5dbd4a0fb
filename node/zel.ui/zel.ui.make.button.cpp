#include "zel.ui.make.button.h"

#include "ZelHeap.h"
#include "ZelHeld.h"
#include "ZelInteraction.h"
#include "ZelList_ZelInteraction.h"
#include "ZelSceneObject.h"
#include "ZelTypeCommon.h"

#include <cstdlib>

ZEL_MODULE_DETAILS(zel_ui_make_button, "{"
                                       "\"title\":\"Make Action Button\","
                                       "\"keywords\":[\"gui\",\"user interface\",\"interact\",\"widget\",\"control\","
                                       "\"on\",\"turn\",\"enable\",\"push\",\"command\"],"
                                       "\"version\":\"1.0.0\","
                                       "\"dependencies\":[\"ZelRenderedLayers\",\"ZelUiTheme\",\"ZelLayer\","
                                       "\"ZelInteraction\"]"
                                       "}")

struct ZelUiMakeButtonInstance
{
	bool firstEvent;                  // until the first layer has been sent
	ZelRenderedLayers renderedLayers; // retained: the window's last rendering and interactions
	uint64_t layerId;                 // stamped on every layer sent
	ZelText label;                    // retained: as last rendered
	ZelAnchor anchor;
	ZelPoint2d position;
	ZelUiTheme theme; // retained: the theme input itself
	bool hovered;     // the pointer was over the button at the last rendering
	bool pressed;     // a press that began on the button is pending
};

ZelUiMakeButtonInstance *zel_ui_make_button__nodeInstanceInit(void)
{
	auto *instance = static_cast<ZelUiMakeButtonInstance *>(calloc(1, sizeof(ZelUiMakeButtonInstance)));
	ZelRegister(instance, free);
	instance->firstEvent = true;
	instance->renderedLayers = ZelRenderedLayers_makeEmpty();
	ZelRenderedLayers_retain(instance->renderedLayers);
	instance->layerId = ZelSceneObject_getNextId();
	return instance;
}

namespace
{
// Stores a counted input when it differs; true when it did.
template <class T>
bool storeIfChanged(T &stored, T input, bool (*areEqual)(T, T), void (*retain)(T), void (*release)(T))
{
	if (areEqual(stored, input))
		return false;
	retain(input);
	release(stored);
	stored = input;
	return true;
}

// One interaction over the window as the button sees it: hovered when it is
// on the button; a press or drag start on the button begins a press; a
// release, click or drag finish ends it, and fires "pressed" when it is on the
// button; a cancel ends it without firing. "On the button" means on the part
// that shows: where a layer drawn later covers the button (buttons overlap in
// a wide window), the pointer is on that layer alone, so one click steps one
// channel and one button looks hovered.
void followPointer(ZelUiMakeButtonInstance *button, ZelInteraction interaction, bool *hovered, bool *isPressed,
                   zel_ui_make_button_pressed pressed)
{
	bool inside =
	    ZelRenderedLayers_isPointOnTopOfLayerId(button->renderedLayers, button->layerId, interaction.position);
	*hovered = inside;
	switch (interaction.type)
	{
	case ZelInteractionType_Press:
	case ZelInteractionType_DragStart:
		*isPressed = *isPressed || inside;
		break;
	case ZelInteractionType_Release:
	case ZelInteractionType_Click:
	case ZelInteractionType_DragFinish:
		if (*isPressed && inside && pressed)
			pressed();
		*isPressed = false;
		break;
	case ZelInteractionType_Canceled:
		*isPressed = false;
		break;
	default:
		break;
	}
}
} // namespace

void zel_ui_make_button__nodeInstanceEvent(ZelUiMakeButtonInstance **instanceSlot, ZelRenderedLayers window,
                                           ZelText label, ZelAnchor anchor, ZelPoint2d position, ZelUiTheme theme,
                                           zel_ui_make_button_updatedLayer updatedLayer,
                                           zel_ui_make_button_pressed pressed)
{
	ZelUiMakeButtonInstance *button = instanceSlot ? *instanceSlot : nullptr;
	if (!button)
		return;

	bool dimensionsChanged = false; // a new size alone does not redraw the button
	ZelRenderedLayers_update(button->renderedLayers, window, &dimensionsChanged);

	bool inputsChanged = storeIfChanged(button->label, label, ZelText_areEqual, ZelText_retain, ZelText_release);
	if (!ZelAnchor_areEqual(button->anchor, anchor))
	{
		button->anchor = anchor;
		inputsChanged = true;
	}
	if (!ZelPoint2d_areEqual(button->position, position))
	{
		button->position = position;
		inputsChanged = true;
	}
	inputsChanged |= storeIfChanged(button->theme, theme, ZelUiTheme_areEqual, ZelUiTheme_retain, ZelUiTheme_release);

	bool hovered = button->hovered, isPressed = button->pressed;
	ZelListForeach_ZelInteraction(ZelRenderedLayers_getInteractions(button->renderedLayers),
	                              [&](ZelInteraction interaction)
	                              {
		                              followPointer(button, interaction, &hovered, &isPressed, pressed);
		                              return true;
	                              });

	if (!button->firstEvent && !inputsChanged && hovered == button->hovered && isPressed == button->pressed)
		return;

	// Looked up only for a rendering: without a button theme in the input, the lookup makes a default one.
	ZelHeld<ZelUiTheme> buttonTheme(ZelUiTheme_getSpecificTheme(theme, "ZelUiThemeButton"));
	auto *drawer = dynamic_cast<const ZelUiThemeButton *>(ZelUiThemeBase::object(buttonTheme.get()));
	ZelLayer layer =
	    drawer ? drawer->render(button->renderedLayers, label, position, anchor, hovered, isPressed) : nullptr;
	if (!layer)
		return;
	button->firstEvent = false;
	button->hovered = hovered;
	button->pressed = isPressed;
	ZelLayer_setId(layer, button->layerId);
	if (updatedLayer)
		updatedLayer(layer);
	else
		ZelHeld<ZelLayer>::drop(layer);
}

void zel_ui_make_button__nodeInstanceFini(ZelUiMakeButtonInstance **instanceSlot)
{
	ZelUiMakeButtonInstance *button = instanceSlot ? *instanceSlot : nullptr;
	if (!button)
		return;
	ZelRenderedLayers_release(button->renderedLayers);
	ZelText_release(button->label);
	ZelUiTheme_release(button->theme);
	button->renderedLayers = nullptr;
	button->label = nullptr;
	button->theme = nullptr;
}

// The window as a destination for dragged files: each drag of file URIs over
// it becomes a drag event (position in scene units, the files as normalised
// URLs in the drag's order) fired to the functions of the four sets:
// entered, moved to, completed, exited. Without functions, and for drags
// that carry no files, the window refuses the drag and nothing fires.
#include "ZelGraphicsWindow.h"

#include "ZelList_ZelUrl.h"
#include "ZelWindowCoordinates.h"

void ZelGraphicsWindow::addDragCallbacks(ZelWindowReferenceDragCallback entered,
                                         ZelWindowReferenceDragCallback movedTo,
                                         ZelWindowReferenceDragCallback completed,
                                         ZelWindowReferenceDragCallback exited)
{
	dragEntered->addTrigger(entered);
	dragMovedTo->addTrigger(movedTo);
	dragCompleted->addTrigger(completed);
	dragExited->addTrigger(exited);
}

void ZelGraphicsWindow::removeDragCallbacks(ZelWindowReferenceDragCallback entered,
                                            ZelWindowReferenceDragCallback movedTo,
                                            ZelWindowReferenceDragCallback completed,
                                            ZelWindowReferenceDragCallback exited)
{
	dragEntered->removeTrigger(entered);
	dragMovedTo->removeTrigger(movedTo);
	dragCompleted->removeTrigger(completed);
	dragExited->removeTrigger(exited);
}

bool ZelGraphicsWindow::nativeWindowDrag(DragPhase phase, double x, double y, const std::vector<std::string> &uris)
{
	// The four sets are filled together: the entered set stands for all.
	if (!dragEntered || dragEntered->size() == 0 || uris.empty())
		return false;
	ZelList_ZelUrl list = ZelListCreate_ZelUrl();
	for (const std::string &uri : uris)
	{
		ZelText text = ZelText_make(uri.c_str());
		ZelRetain(text);
		ZelListAppendValue_ZelUrl(list, ZelUrl_normalize(text, 0));
		ZelRelease(text);
	}
	ZelDragEvent event = ZelDragEvent_make(ZelMouse_convertWindowToZelCoordinates(this, nullptr, x, y), list);
	ZelGraphicsWindowDragTriggerSet *set = phase == DragEntered   ? dragEntered
	                                       : phase == DragMoved   ? dragMovedTo
	                                       : phase == DragDropped ? dragCompleted
	                                                              : dragExited;
	set->fire(event);
	return true;
}

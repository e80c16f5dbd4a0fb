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

namespace
{
// The file path a file URI names (percent escapes decoded), or the URI itself
// when it names no local file, as the URL normaliser takes file paths.
std::string pathOfUri(const std::string &uri)
{
	const std::string scheme = "file://";
	if (uri.compare(0, scheme.size(), scheme) != 0)
		return uri;
	size_t slash = uri.find('/', scheme.size());
	std::string host = uri.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
	if (slash == std::string::npos || !(host.empty() || host == "localhost"))
		return uri;
	std::string path;
	for (size_t i = slash; i < uri.size(); ++i)
	{
		auto hex = [](char c) { return isdigit((unsigned char)c) ? c - '0' : (tolower((unsigned char)c) - 'a' + 10); };
		if (uri[i] == '%' && i + 2 < uri.size() && isxdigit((unsigned char)uri[i + 1]) &&
		    isxdigit((unsigned char)uri[i + 2]))
		{
			path += (char)(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
			i += 2;
		}
		else
			path += uri[i];
	}
	// A decoded NUL would cut the path short: such a URI stays as it is.
	return path.find('\0') == std::string::npos ? path : uri;
}
} // namespace

bool ZelGraphicsWindow::nativeWindowDrag(DragPhase phase, double x, double y, const std::vector<std::string> &uris)
{
	// The four sets are filled together: the entered set stands for all.
	if (!dragEntered || dragEntered->size() == 0 || uris.empty())
		return false;
	ZelList_ZelUrl list = ZelListCreate_ZelUrl();
	for (const std::string &uri : uris)
	{
		ZelText text = ZelText_make(pathOfUri(uri).c_str());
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

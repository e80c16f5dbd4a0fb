// The window as a destination for dragged files: each drag of file URIs over
// it becomes a drag event (position in scene units, the files as normalised
// URLs in the drag's order) fired to the functions of the four sets:
// entered, moved to, completed, exited. Only local files are taken (other
// URIs of the list, such as web links, are left out). Without functions,
// and for drags that carry no files, the window refuses the drag and
// nothing fires.
#include "ZelGraphicsWindow.h"

#include "ZelList_ZelUrl.h"
#include "ZelRules.h"
#include "ZelTypeCommon.h"
#include "ZelWindowCoordinates.h"

#include <optional>

ZEL_MODULE_DETAILS(ZelGraphicsWindowDrag, "{\"title\":\"ZelGraphicsWindowDrag\","
                                          "\"dependencies\":[\"ZelDragEvent\",\"ZelList_ZelUrl\",\"ZelMouse\"]}")

void ZelGraphicsWindow::addDragCallbacks(ZelWindowReferenceDragCallback entered, ZelWindowReferenceDragCallback movedTo,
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
// The path of the local file a file URI names (percent escapes decoded), as
// the URL normaliser takes file paths; nothing for any other URI.
std::optional<std::string> pathOfUri(const std::string &uri)
{
	const std::string scheme = "file://";
	if (uri.compare(0, scheme.size(), scheme) != 0)
		return std::nullopt;
	size_t slash = uri.find('/', scheme.size());
	std::string host =
	    uri.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
	if (slash == std::string::npos || !(host.empty() || host == "localhost"))
		return std::nullopt;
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
	// A decoded NUL would cut the path short: such a URI names no file.
	if (path.find('\0') != std::string::npos)
		return std::nullopt;
	return path;
}
} // namespace

bool ZelGraphicsWindow::nativeWindowDrag(DragPhase phase, double x, double y, const std::vector<std::string> &uris)
{
	ZEL_ASSERT_MAIN_THREAD();
	// The four sets are filled together: the entered set stands for all.
	if (!dragEntered || dragEntered->size() == 0)
		return false;
	std::vector<std::string> paths;
	for (const std::string &uri : uris)
		if (std::optional<std::string> path = pathOfUri(uri))
			paths.push_back(*path);
	if (paths.empty())
		return false;
	ZelList_ZelUrl list = ZelListCreate_ZelUrl();
	for (const std::string &path : paths)
	{
		ZelText text = ZelText_make(path.c_str());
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

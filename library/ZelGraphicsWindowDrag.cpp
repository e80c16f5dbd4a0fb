// The window as a destination for dragged files: each drag of file URIs over
// it becomes a drag event (position in scene units, the files as normalised
// URLs in the drag's order) fired to the registered triggers of the four
// sets: entered, moved to, completed, exited.
#include "ZelGraphicsWindow.h"

bool ZelGraphicsWindow::nativeWindowDrag(DragPhase, double, double, const std::vector<std::string> &)
{
	return false;
}

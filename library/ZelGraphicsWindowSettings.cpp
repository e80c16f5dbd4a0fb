// Window settings: a window description's properties applied one after the
// other on the main thread.
#include "ZelGraphicsWindow.h"
#include "ZelWindow.h"

void ZelWindowOpenGl_setProperties(ZelWindowOpenGl, const void *)
{
}

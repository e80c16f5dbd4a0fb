// Stand-in for the video frames' interprocess text form until the video frame
// module has it: the frame's text form.
#include "ZelVideoFrame.h"

extern "C" char *ZelVideoFrame_getInterprocessString(ZelVideoFrame frame)
{
	return ZelVideoFrame_getString(frame);
}

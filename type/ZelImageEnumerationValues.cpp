// The allowed values of the colour depth, image wrap mode and multisample
// types, as lists (kept apart so that code using the types alone does not
// need the list modules).
#include "ZelList_ZelImageColorDepth.h"
#include "ZelList_ZelImageWrapMode.h"
#include "ZelList_ZelMultisample.h"

extern "C" ZelList_ZelImageColorDepth ZelImageColorDepth_getAllowedValues(void)
{
	ZelList_ZelImageColorDepth list = ZelListCreate_ZelImageColorDepth();
	for (ZelImageColorDepth v : {ZelImageColorDepth_8, ZelImageColorDepth_16, ZelImageColorDepth_32})
		ZelListAppendValue_ZelImageColorDepth(list, v);
	return list;
}

extern "C" ZelList_ZelImageWrapMode ZelImageWrapMode_getAllowedValues(void)
{
	ZelList_ZelImageWrapMode list = ZelListCreate_ZelImageWrapMode();
	for (ZelImageWrapMode v :
	     {ZelImageWrapMode_None, ZelImageWrapMode_ClampEdge, ZelImageWrapMode_Repeat, ZelImageWrapMode_MirroredRepeat})
		ZelListAppendValue_ZelImageWrapMode(list, v);
	return list;
}

extern "C" ZelList_ZelMultisample ZelMultisample_getAllowedValues(void)
{
	ZelList_ZelMultisample list = ZelListCreate_ZelMultisample();
	for (ZelMultisample v : {ZelMultisample_Off, ZelMultisample_2, ZelMultisample_4, ZelMultisample_8})
		ZelListAppendValue_ZelMultisample(list, v);
	return list;
}

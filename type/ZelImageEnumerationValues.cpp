// The allowed values of the colour depth, image wrap mode and multisample
// types, as lists (kept apart so that code using the types alone does not
// need the list modules).
#include "ZelImageColorDepth.h"
#include "ZelImageWrapMode.h"
#include "ZelMultisample.h"

#include <cstdint>

extern "C" {
ZelList_ZelImageColorDepth ZelListCreate_ZelImageColorDepth(void);
void ZelListAppendValue_ZelImageColorDepth(ZelList_ZelImageColorDepth list, ZelImageColorDepth value);
ZelList_ZelImageWrapMode ZelListCreate_ZelImageWrapMode(void);
void ZelListAppendValue_ZelImageWrapMode(ZelList_ZelImageWrapMode list, ZelImageWrapMode value);
ZelList_ZelMultisample ZelListCreate_ZelMultisample(void);
void ZelListAppendValue_ZelMultisample(ZelList_ZelMultisample list, ZelMultisample value);
}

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
	for (ZelImageWrapMode v : {ZelImageWrapMode_None, ZelImageWrapMode_ClampEdge, ZelImageWrapMode_Repeat,
	                           ZelImageWrapMode_MirroredRepeat})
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

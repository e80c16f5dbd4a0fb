// Stand-in for the images' interprocess text form until the image module has
// it: the image's text form.
#include "ZelImage.h"

extern "C" char *ZelImage_getInterprocessString(ZelImage image)
{
	return ZelImage_getString(image);
}

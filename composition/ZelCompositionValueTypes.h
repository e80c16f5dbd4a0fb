// Every value type that flows through the composition's ports, by the header
// of its own module.
#pragma once

#include "ZelAnchor.h"
#include "ZelAudioSamples.h"
#include "ZelBoolean.h"
#include "ZelEnumerations.h"
#include "ZelImage.h"
#include "ZelInteger.h"
#include "ZelLayer.h"
#include "ZelList_ZelAudioSamples.h"
#include "ZelList_ZelLayer.h"
#include "ZelList_ZelNdiSource.h"
#include "ZelList_ZelPoint2d.h"
#include "ZelList_ZelText.h"
#include "ZelMultisample.h"
#include "ZelNdiSource.h"
#include "ZelPoint2d.h"
#include "ZelReal.h"
#include "ZelRenderedLayers.h"
#include "ZelText.h"
#include "ZelTree.h"
#include "ZelUiTheme.h"
#include "ZelVideoFrame.h"
#include "ZelWindowDescription.h"


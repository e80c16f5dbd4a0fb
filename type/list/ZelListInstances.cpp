// Every list module: one line per element type. The counting mode says how a
// list holds its elements (heap: ZelRetain/ZelRelease on the element;
// functions: the type's _retain/_release; none: not counted); the comparable
// types add sorting and comparison, two types the interprocess forms. See
// ZelListTemplate.h.
//
// Element types of other areas get their line (and a ZelList_<T>.h header) in
// a file of their area's own here in type/list, as the graphics types do in
// ZelListInstancesGraphics.cpp, so that programs using only these lists do
// not link them. Their lines, as the lists must hold those elements:
//   ZEL_LIST_INSTANCE(ZelAudioSamples, functions)
//   ZEL_LIST_INSTANCE(ZelNdiSource, functions) ZEL_LIST_COMPARABLE(ZelNdiSource)
//   ZEL_LIST_INSTANCE(ZelUiTheme, functions) ZEL_LIST_COMPARABLE(ZelUiTheme)
#include "ZelListTemplate.h"

#include "ZelList_ZelAnchor.h"
#include "ZelList_ZelBoolean.h"
#include "ZelList_ZelColor.h"
#include "ZelList_ZelCoordinateUnit.h"
#include "ZelList_ZelCurve.h"
#include "ZelList_ZelCurveEasing.h"
#include "ZelList_ZelHorizontalAlignment.h"
#include "ZelList_ZelInteger.h"
#include "ZelList_ZelLoopType.h"
#include "ZelList_ZelPoint2d.h"
#include "ZelList_ZelPoint3d.h"
#include "ZelList_ZelPoint4d.h"
#include "ZelList_ZelReal.h"
#include "ZelList_ZelSizingMode.h"
#include "ZelList_ZelText.h"
#include "ZelList_ZelTextCase.h"
#include "ZelList_ZelTime.h"
#include "ZelList_ZelTimeUnit.h"
#include "ZelList_ZelTree.h"
#include "ZelList_ZelUrl.h"
#include "ZelList_ZelUuid.h"
#include "ZelList_ZelVerticalAlignment.h"
#include "ZelList_ZelWrapMode.h"

// clang-format off
ZEL_LIST_INSTANCE(ZelAnchor, none) ZEL_LIST_COMPARABLE(ZelAnchor)
ZEL_LIST_INSTANCE(ZelBoolean, none) ZEL_LIST_COMPARABLE(ZelBoolean)
ZEL_LIST_INSTANCE(ZelColor, none) ZEL_LIST_COMPARABLE(ZelColor)
ZEL_LIST_INSTANCE(ZelCoordinateUnit, none) ZEL_LIST_COMPARABLE(ZelCoordinateUnit)
ZEL_LIST_INSTANCE(ZelCurve, none)
ZEL_LIST_INSTANCE(ZelCurveEasing, none)
ZEL_LIST_INSTANCE(ZelHorizontalAlignment, none) ZEL_LIST_COMPARABLE(ZelHorizontalAlignment)
ZEL_LIST_INSTANCE(ZelInteger, none) ZEL_LIST_COMPARABLE(ZelInteger)
ZEL_LIST_INSTANCE(ZelLoopType, none)
ZEL_LIST_INSTANCE(ZelPoint2d, none) ZEL_LIST_COMPARABLE(ZelPoint2d)
ZEL_LIST_INSTANCE(ZelPoint3d, none) ZEL_LIST_COMPARABLE(ZelPoint3d)
ZEL_LIST_INSTANCE(ZelPoint4d, none) ZEL_LIST_COMPARABLE(ZelPoint4d)
ZEL_LIST_INSTANCE(ZelReal, none) ZEL_LIST_COMPARABLE(ZelReal)
ZEL_LIST_INSTANCE(ZelSizingMode, none)
ZEL_LIST_INSTANCE(ZelText, heap) ZEL_LIST_COMPARABLE(ZelText)
ZEL_LIST_INSTANCE(ZelTextCase, none)
ZEL_LIST_INSTANCE(ZelTime, none) ZEL_LIST_COMPARABLE(ZelTime)
ZEL_LIST_INSTANCE(ZelTimeUnit, none) ZEL_LIST_COMPARABLE(ZelTimeUnit)
ZEL_LIST_INSTANCE(ZelTree, functions) ZEL_LIST_INTERPROCESS(ZelTree)
ZEL_LIST_INSTANCE(ZelUrl, functions) ZEL_LIST_COMPARABLE(ZelUrl)
ZEL_LIST_INSTANCE(ZelUuid, none)
ZEL_LIST_INSTANCE(ZelVerticalAlignment, none) ZEL_LIST_COMPARABLE(ZelVerticalAlignment)
ZEL_LIST_INSTANCE(ZelWrapMode, none)
    // clang-format on

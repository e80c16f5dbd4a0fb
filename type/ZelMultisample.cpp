// Multisample: samples per pixel of a render.
#include "ZelMultisample.h"

#include "ZelEnumerationTable.h"

ZEL_MODULE_DETAILS(ZelMultisample, "{\"title\":\"Multisample\","
                                   "\"description\":\"The number of samples per pixel of a render.\","
                                   "\"keywords\":[\"antialiasing\",\"msaa\",\"samples\",\"smooth\"],"
                                   "\"version\":\"1.0.0\"}")

namespace
{
// The JSON names are the sample counts; every other value is off.
const char *const ZelMultisampleLabels[] = {"Off", "2x", "4x", "8x"};
// A value is not its position: 4 samples stand at position 2. Labels, values and names must
// therefore list the same settings in the same order.
const uint32_t ZelMultisampleValues[] = {ZelMultisample_Off, ZelMultisample_2, ZelMultisample_4, ZelMultisample_8};
// The assertion below compares the number of names with the number of values only. The labels are
// not counted, so a new setting needs its label added by hand.
ZEL_ENUMERATION_TABLE_WITH_VALUES(ZelMultisample, ZelMultisampleValues, ZelMultisample_Off, "off", "Off", "off", "2",
                                  "4", "8")
static_assert(sizeof(ZelMultisampleValues) / sizeof(ZelMultisampleValues[0]) ==
                  sizeof(ZelMultisampleNames) / sizeof(ZelMultisampleNames[0]),
              "every name has a value");
} // namespace

ZEL_ENUMERATION_DEFINE_FORMS(ZelMultisample)
ZEL_ENUMERATION_DEFINE_ORDER(ZelMultisample)

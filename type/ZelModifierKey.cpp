// The modifier key enumeration, from one table, and the event-flag test.
#include "ZelModifierKey.h"

#include "ZelEnumerationTable.h"
#include "ZelList_ZelModifierKey.h"

ZEL_MODULE_DETAILS(ZelModifierKey, "{\"title\":\"Modifier Key\","
                                   "\"keywords\":[],"
                                   "\"version\":\"1.0.0\","
                                   "\"dependencies\":[\"ZelList_ZelModifierKey\"]}")

namespace
{
// The values have gaps, so they need their own table. Values, labels and the names given to the
// macro match by position; a new key needs an entry at the same place in each.
const uint32_t ZelModifierKeyValues[] = {ZelModifierKey_None,   ZelModifierKey_Shift,   ZelModifierKey_Control,
                                         ZelModifierKey_Option, ZelModifierKey_Command, ZelModifierKey_Any};
const char *const ZelModifierKeyLabels[] = {"None", "Shift", "Control", "Option", "Command", "Any"};
ZEL_ENUMERATION_TABLE_WITH_VALUES(ZelModifierKey, ZelModifierKeyValues, ZelModifierKey_Any, "", "", "none", "shift",
                                  "control", "option", "command", "any")
} // namespace

ZEL_ENUMERATION_DEFINE_FORMS(ZelModifierKey)

ZelList_ZelModifierKey ZelModifierKey_getAllowedValues(void)
{
	// The list is written out because its order is the reverse of the table's.
	ZelList_ZelModifierKey values = ZelListCreate_ZelModifierKey();
	for (ZelModifierKey key : {ZelModifierKey_Any, ZelModifierKey_Command, ZelModifierKey_Option,
	                           ZelModifierKey_Control, ZelModifierKey_Shift, ZelModifierKey_None})
		ZelListAppendValue_ZelModifierKey(values, key);
	return values;
}

bool ZelModifierKey_doMacEventFlagsMatch(uint64_t flags, ZelModifierKey modifierKey)
{
	// The mask is 0x1e0000. Caps Lock alone (0x10000) leaves 0 and matches None; with Shift
	// (0x30000) it leaves 0x20000 and does not.
	const uint64_t keyBits =
	    ZelModifierKey_ShiftFlag | ZelModifierKey_ControlFlag | ZelModifierKey_OptionFlag | ZelModifierKey_CommandFlag;
	switch (modifierKey)
	{
	case ZelModifierKey_None:
		return (flags & keyBits) == 0;
	case ZelModifierKey_Shift:
		// The conversion to bool turns a nonzero bit into true, so flags of 0x60000 match Shift
		// and Control alike.
		return flags & ZelModifierKey_ShiftFlag;
	case ZelModifierKey_Control:
		return flags & ZelModifierKey_ControlFlag;
	case ZelModifierKey_Option:
		return flags & ZelModifierKey_OptionFlag;
	case ZelModifierKey_Command:
		return flags & ZelModifierKey_CommandFlag;
	case ZelModifierKey_Any:
		return true;
	}
	// Reached by values outside the six. A combination such as 6 (Shift and Control) is not taken
	// apart, so it matches nothing.
	return false;
}

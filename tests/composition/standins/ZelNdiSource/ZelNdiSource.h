// Stand-in for the NDI source type until the real type lands: the record of
// the real one (name, host, port), its text forms and counting.
#pragma once

#include "StandInType.h"
#include "ZelInteger.h"
#include "ZelText.h"

typedef struct
{
	ZelText name;       // NULL when not given
	ZelText ipAddress;  // NULL when not given
	ZelInteger port;    // 0 when not given
} ZelNdiSource;

// JSON {"name": ..., "ipAddress": ..., "port": ...}, missing keys giving the
// empty source; the summary is the name, or "First available public source"
// for a source without one.
ZEL_STANDIN_TYPE_FUNCTIONS(ZelNdiSource)

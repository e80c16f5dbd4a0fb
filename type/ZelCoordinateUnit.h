// The ZelCoordinateUnit enumeration (declared with the other plain enumerations).
#pragma once

#include "ZelEnumerations.h"

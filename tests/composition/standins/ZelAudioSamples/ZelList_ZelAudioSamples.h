// Stand-in for the list of audio samples until the real type lands.
#pragma once

#include "ZelAudioSamples.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelAudioSamples)

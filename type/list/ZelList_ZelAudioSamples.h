// Lists of audio channels (counted through ZelAudioSamples_retain and
// ZelAudioSamples_release: each element keeps its samples buffer). Not
// comparable.
#pragma once

#include "ZelAudioSamples.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelAudioSamples)

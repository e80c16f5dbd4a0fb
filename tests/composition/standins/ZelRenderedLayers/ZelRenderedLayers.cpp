/*
 * Instantiates the shared JSON-backed handle functions for rendered layers.
 */
#include "ZelRenderedLayers.h"

ZEL_STANDIN_HANDLE_DEFINE(ZelRenderedLayers, "No rendered layers")

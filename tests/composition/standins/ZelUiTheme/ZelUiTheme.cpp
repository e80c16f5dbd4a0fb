/*
 * Instantiates the shared JSON-backed handle functions for themes.
 */
#include "ZelUiTheme.h"

ZEL_STANDIN_HANDLE_DEFINE(ZelUiTheme, "No theme")

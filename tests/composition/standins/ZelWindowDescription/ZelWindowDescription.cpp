#include "ZelWindowDescription.h"

ZEL_STANDIN_HANDLE_DEFINE(ZelWindowDescription, "No window description")

#include "diag/xlate_hooks.h"

// Constant-initialised, so every member is null before any room is installed.
XlateHooks g_xlate_hooks = {};

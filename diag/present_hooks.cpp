#include "diag/present_hooks.h"

// Constant-initialised, so every member is null before any room is installed.
PresentHooks g_present_hooks = {};

extern "C" {
uint32_t g_present_slow_count = 0;
int g_present_vsync_disabled = 0;
}

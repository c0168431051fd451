// The savestate room's table, empty until its installer fills it, and the flags it writes for the machine.
#include "diag/netplay_hooks.h"

constinit NetplayHooks g_netplay_hooks = {};

extern "C" {
uint32_t g_boot_state_cpu_timing_restored = 0;
}

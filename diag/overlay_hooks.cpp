/*
 * Holds the overlay hook table and shared state, all starting null or zero.
 */
#include "diag/overlay_hooks.h"

extern "C" {

uint32_t g_call_unit_depth = 0;
void (*g_overlay_flush_pending_cycles)(void) = nullptr;
int g_psx_cps_mode = 0;
int g_shadow_mmio_watch = 0;
uint64_t g_shadow_mmio_hits = 0;

}  // extern "C"

OverlayHooks g_overlay_hooks = {};

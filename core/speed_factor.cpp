// Guest CPU speed factor: charges are scaled by a Q16 reciprocal; 0x10000 is factor 1.
#include "core/core_internal.h"

extern "C" {

uint32_t g_psx_gcs_recip_q16 = 0x10000;
uint32_t g_psx_gcs_frac = 0;

}  // extern "C"

extern "C" {

// The speed factor has no gates to evaluate yet.
void psx_guest_cycle_scale_vblank(void) {}

}  // extern "C"

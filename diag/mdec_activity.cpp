#include "diag/mdec_activity.h"

#include "psx_runtime.h"

extern "C" {

int64_t mdec_last_color_decode_cycle = -1000;

bool mdec_recently_active(uint32_t frames) {
    // Also read by the freeze watchdog thread: both values are single aligned 64-bit words.
    const uint64_t last = uint64_t(mdec_last_color_decode_cycle);
    const uint64_t now = psx_cycle_count;
    if (last > now) return false;  // never (-1000) or in the future
    return now - last <= uint64_t(frames) * 338688u + 169344u;
}

}  // extern "C"

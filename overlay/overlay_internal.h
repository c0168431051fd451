// State shared by the files of the overlay pipeline.
#pragma once

#include <cstdint>

extern "C" {

// The interrupt policy of native overlay code: what the check wrappers skip.
struct OverlayIrqPolicy {
    bool suppress = false;
    uint32_t ratelimit = 0;  // with suppression: every Nth check goes on (0: none)
    uint32_t callcount = 0;
    uint32_t budget_cycles = 0;  // 0: no budget
    uint64_t last_check_cycle = ~0ull;
    bool cdrom_only = false;   // suppress when only the CD-ROM interrupt is pending and enabled
    bool defer_cdrom = false;  // checks deliver everything but the CD-ROM interrupt
    bool post_pump = false;    // a check after every native call returns
    uint64_t suppressed = 0;
};

struct OverlayCheckCounters {
    uint64_t skip_unit = 0, skip_supp = 0, skip_none = 0, skip_sr = 0, skip_deliv = 0, enter = 0;
};

extern int g_native_bad_entry;

OverlayIrqPolicy* overlay_irq_policy(void);
// Whether the innermost running overlay function holds this guest address (segment and range).
int overlay_active_covers(uint32_t address);
// The table's precision-geometry hooks follow the runtime's switch: null while nothing listens.
void overlay_pgxp_hooks_refresh(void);
// Tests: the policy, counters and bad-entry record back to their start values.
void overlay_callbacks_reset_for_test(void);

}  // extern "C"

extern "C" {
// The host's monotonic millisecond tick, or the clock a test installed.
uint64_t overlay_tick_ms(void);
}

// Dirty-RAM dispatch: the interpreter's entry for code without usable native code. The interpreter itself is
// not part of this build yet, so every target is declined and the dispatch loop reports it as unknown; the
// state that the rest of the core reads and resets lives here already.
#include <cstring>

#include "core/core_internal.h"

extern "C" {

int g_dirty_interp_active = 0;
int g_exec_phase = 0;
uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_dirty_resume_site = 0;
uint32_t g_insn_log_frozen = 0;

uint32_t g_dirty_ram_exec_page_bitmap[kCodePageWords];
uint32_t g_dirty_ram_exec_pc_bitmap[kPsxRamCapacity / 4 / 32];
uint32_t g_dirty_ram_dispatch_pc_bitmap[kPsxRamCapacity / 4 / 32];
uint32_t g_dirty_ram_dispatch_seg_bitmap[3][kPsxRamCapacity / 4 / 32];

}  // extern "C"

namespace {
int (*s_test_dispatch)(CPUState*, uint32_t, uint32_t) = nullptr;
}

extern "C" {

int dirty_ram_dispatch(CPUState* ctx, uint32_t target, uint32_t stop_pc) {
    if (!s_test_dispatch) return 0;
    const int saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    const int ran = s_test_dispatch(ctx, target, stop_pc);
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return ran;
}

void dirty_ram_install_test_dispatch(int (*fn)(CPUState*, uint32_t, uint32_t)) { s_test_dispatch = fn; }

int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }
int psx_exec_phase(void) { return g_exec_phase; }

void dirty_ram_clear_exec_caches(void) {
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
}

// The interpreter keeps no pending load and no interrupt state yet.
void dirty_ram_ld_delay_discard(void) {}
void dirty_ram_irq_ambient_resync_after_restore(void) {}

}  // extern "C"

// Post-load probe: after a savestate load, one line per presented frame for 300 frames on stderr, with the
// stretches in which the GPU received no commands and the guest addresses seen during them.
#include <cstdio>

#include "cpu/exceptions.h"
#include "disc/cdrom.h"
#include "diag/diag_state.h"
#include "diag/overlay_hooks.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "present/present_internal.h"
#include "timing/timing.h"

namespace {

// Steps still to run. 0 means the probe is off, and post_load_probe_step then returns at once.
int s_post_load_probe_left = 0;
int s_post_load_probe_i = 0;
uint64_t s_post_load_probe_gp0_tot = 0;
// Readings from the previous step, or from arming before the first step. Each step subtracts them
// and stores the new ones, so the printed figures cover one step.
uint64_t s_base_gp0 = 0, s_base_cycles = 0, s_base_counter = 0;
uint64_t s_post_load_probe_skip_tot = 0, s_post_load_probe_swap_tot = 0, s_post_load_probe_dirty_tot = 0;
// Length in steps of the current run without GPU commands.
int s_post_load_probe_stall_run = 0;

// Six counters read together, differenced against the previous step's reading.
struct Six {
    uint64_t v[6];
};
Six s_base_chk{}, s_base_ci{};
uint64_t s_base_idle_n = 0, s_base_idle_cyc = 0;

Six read_check_path() {
    Six r{};
    psx_interrupt_check_path_diag(&r.v[0], &r.v[1], &r.v[2], &r.v[3], &r.v[4], &r.v[5]);
    return r;
}

Six read_ci_skips() {
    Six r{};
    // Without the overlay hook the six values stay 0, and so do their differences.
    if (g_overlay_hooks.get_ci_skip_diag)
        g_overlay_hooks.get_ci_skip_diag(&r.v[0], &r.v[1], &r.v[2], &r.v[3], &r.v[4], &r.v[5]);
    return r;
}

// Returns the change since the last reading and moves the base forward, so it must be called once
// per step for each set. The subtraction is unsigned and stays right across a wrap.
Six delta(Six& base, const Six& now) {
    Six d{};
    for (int k = 0; k < 6; ++k) d.v[k] = now.v[k] - base.v[k];
    base = now;
    return d;
}
int s_post_load_probe_in_stall = 0;

// Counts how often up to eight distinct addresses were seen. Once the table is full, new addresses
// are dropped while the known ones go on counting. A value-initialised list is empty.
struct PcList {
    uint32_t pc[8];
    uint32_t hits[8];
    int used;
    void add(uint32_t addr) {
        // Address 0 stands for nothing known and takes no slot.
        if (!addr) return;
        for (int i = 0; i < used; ++i)
            if (pc[i] == addr) {
                // The count stops at its largest value instead of wrapping to 0.
                if (hits[i] != 0xFFFFFFFFu) ++hits[i];
                return;
            }
        if (used < 8) pc[used] = addr, hits[used] = 1, ++used;
    }
    void dump(const char* kind, const char* label) const {
        if (!used) return;
        std::fprintf(stderr, "post_load_probe %s (%s):", kind, label);
        for (int i = 0; i < used; ++i) std::fprintf(stderr, " 0x%08X\xC3\x97%u", pc[i], hits[i]);
        std::fprintf(stderr, "\n");
    }
};
PcList s_stall_pc{}, s_live_pc{};

unsigned long long ull(uint64_t v) { return (unsigned long long)v; }
int call_unit_depth() { return g_overlay_hooks.call_unit_depth ? g_overlay_hooks.call_unit_depth() : 0; }

}  // namespace

extern "C" {

// Starts a run of 300 steps, or restarts one in progress. All bases are read here so that the
// first step reports what happened since the load and not since start-up.
void post_load_probe_arm(void) {
    s_post_load_probe_left = 300;
    s_post_load_probe_i = 0;
    s_base_gp0 = gpu_get_gp0_count();
    s_base_cycles = psx_get_cycle_count();
    s_base_counter = present_clock_counter();
    s_base_chk = read_check_path();
    s_base_ci = read_ci_skips();
    s_base_idle_n = g_idle_skip_count;
    s_base_idle_cyc = g_idle_skip_cycles;
    s_post_load_probe_gp0_tot = 0;
    s_post_load_probe_skip_tot = s_post_load_probe_swap_tot = s_post_load_probe_dirty_tot = 0;
    // Clears the renderer's present counters, so the first take in the step starts from this point
    // too.
    gl_renderer_present_probe_reset();
    s_post_load_probe_stall_run = s_post_load_probe_in_stall = 0;
    s_stall_pc = PcList{};
    s_live_pc = PcList{};
    std::fprintf(stderr,
                 "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

// Stopping only zeroes the countdown. The other state may stay stale because arming sets it again.
void post_load_probe_disarm(void) { s_post_load_probe_left = 0; }

void post_load_probe_stall_pc_dump(const char* label) { s_stall_pc.dump("stall_pcs", label); }
void post_load_probe_live_pc_dump(const char* label) { s_live_pc.dump("live_pcs", label); }

// Runs one step: it takes the counters and their differences, updates the stall record, prints a
// line when one is due, and sums up after the last step. The stall test rests on the GP0
// difference, so the differences must come first.
void post_load_probe_step(int turbo, int reached) {
    if (s_post_load_probe_left <= 0) return;
    --s_post_load_probe_left;
    const int i = ++s_post_load_probe_i;
    uint64_t skip = 0, swap = 0, marks = 0;
    int32_t force = 0;
    gl_renderer_present_probe_take(&skip, &swap, &marks, &force);
    // The totals are added up on every step, also on those that print no line, for the closing
    // summary.
    s_post_load_probe_skip_tot += skip;
    s_post_load_probe_swap_tot += swap;
    s_post_load_probe_dirty_tot += marks;
    const uint64_t gp0 = gpu_get_gp0_count();
    const uint64_t gp0_delta = gp0 - s_base_gp0;
    s_base_gp0 = gp0;
    s_post_load_probe_gp0_tot += gp0_delta;
    const uint64_t cycles = psx_get_cycle_count();
    const uint64_t cyc_delta = cycles - s_base_cycles;
    s_base_cycles = cycles;
    const uint64_t counter = present_clock_counter(), freq = present_clock_frequency();
    // The clock's ticks become milliseconds: 16667 ticks at 1000000 per second are 16.67 ms. A
    // frequency of 0 gives 0 instead of a division by zero.
    const double host_ms = freq ? double(counter - s_base_counter) * 1000.0 / double(freq) : 0.0;
    s_base_counter = counter;
    const Six chk = delta(s_base_chk, read_check_path());
    const Six ci = delta(s_base_ci, read_ci_skips());
    const uint64_t idle_n = g_idle_skip_count - s_base_idle_n, idle_cyc = g_idle_skip_cycles - s_base_idle_cyc;
    s_base_idle_n = g_idle_skip_count;
    s_base_idle_cyc = g_idle_skip_cycles;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // A display with no width or height has no rectangle to ask about and counts as unchanged.
    const int rect_dirty = info.width && info.height
                               ? gl_renderer_present_rect_dirty(int(info.display_x), int(info.display_y),
                                                                int(info.width), int(info.height))
                               : 0;
    CdromDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    CPUState* ctx = debug_cpu_ptr;
    // Register 31 is the MIPS return address. Without a CPU state both values read 0, which the
    // address lists ignore.
    const uint32_t live = ctx ? ctx->pc : 0, ra = ctx ? ctx->gpr[31] : 0;
    const uint32_t func = g_debug_current_func_addr;
    // Counters this build does not keep (the dispatch advance, the compiled interrupt addresses) read 0.
    const uint32_t irq = 0, resume = 0;
    // No GP0 command since the last step means the GPU is stalled. Since irq and resume are 0, the
    // stall list gains the current function's address and the live list the program counter.
    if (gp0_delta == 0) {
        ++s_post_load_probe_stall_run;
        s_post_load_probe_in_stall = 1;
        s_stall_pc.add(irq ? irq : resume);
        s_stall_pc.add(func);
        s_live_pc.add(live);
    } else if (s_post_load_probe_in_stall) {
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     i, s_post_load_probe_stall_run, irq, resume, func, live, ra, 0, 0);
        post_load_probe_stall_pc_dump("end");
        post_load_probe_live_pc_dump("end");
        s_post_load_probe_in_stall = s_post_load_probe_stall_run = 0;
        s_stall_pc = PcList{};
        s_live_pc = PcList{};
    }
    // A line is printed for each stalled step, for the first 32, for every 15th and for the last.
    // With commands arriving, step 40 is silent and step 45 prints.
    if (!(gp0_delta != 0 && i > 32 && i % 15 != 0 && s_post_load_probe_left > 0)) {
        const uint32_t sr = ctx ? ctx->cop0[12] : 0, cause = ctx ? ctx->cop0[13] : 0;
        // The arguments follow the format strictly in order and type, so a new field needs both
        // changed at the same place. Literal zeros keep the places of fields that have no reading
        // here.
        std::fprintf(stderr,
                     "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
                     "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
                     "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d "
                     "rdly=%d xa=%d wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) "
                     "tcb=0x%08X gp9f8=%d gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d "
                     "im2=%d cause=0x%08X cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu "
                     "irq=%llu) ci(unit=%llu supp=%llu none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu "
                     "max=%u svc=%llu) idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
                     i, live, ra, irq, resume, func, 0u, g_idle_skip_last_pc, call_unit_depth(), 0, turbo, reached,
                     (unsigned long long)swap, (unsigned long long)skip, (unsigned long long)marks, int(force),
                     rect_dirty, unsigned(info.width), unsigned(info.height), unsigned(info.display_x),
                     unsigned(info.display_y), info.disabled ? 1 : 0, info.depth24 ? 1 : 0,
                     (unsigned long long)gp0_delta, cd.pending_active, unsigned(cd.pending_cmd), cd.pending_delay,
                     cd.reading, cd.read_delay, cdrom_xa_stream_active(), cdrom_savestate_cd_wait_active(),
                     cdrom_savestate_boost_vblanks_remaining(), 0, 0, 0u, 0u, 0ull, 0ull, 0ull, 0u, 0, 0, 0ull, 0ull,
                     0ull, 0ull, sr, int(sr & 1), int((sr >> 10) & 1), cause, (unsigned long long)cyc_delta, host_ms,
                     ull(chk.v[0]), ull(chk.v[1]), ull(chk.v[2]), ull(chk.v[3]), ull(chk.v[4]), ull(chk.v[5]),
                     ull(ci.v[0]), ull(ci.v[1]), ull(ci.v[2]), ull(ci.v[3]), ull(ci.v[4]), ull(ci.v[5]), 0ull, 0ull, 0u,
                     0ull, ull(idle_n), ull(idle_cyc), 0ull, 0ull);
    }
    if (s_post_load_probe_left == 0) {
        // A stall that outlasts the probe never reaches the report above, so its addresses are
        // written here before the summary.
        if (s_post_load_probe_in_stall) {
            post_load_probe_stall_pc_dump("done-still-stalled");
            post_load_probe_live_pc_dump("done-still-stalled");
        }
        std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n", i,
                     ull(s_post_load_probe_swap_tot), ull(s_post_load_probe_skip_tot), ull(s_post_load_probe_dirty_tot),
                     ull(s_post_load_probe_gp0_tot));
    }
}

}  // extern "C"

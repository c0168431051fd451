// The exact forward of idle polling loops. A loop that only reads memory nothing but a device event can change
// (the kernel's wait for an event record, a wait for a flag an interrupt handler sets), or device registers the
// bus answers without a service until that event (GPUSTAT in a frame wait, the interrupt lines), and branches
// back runs the
// same iteration again and again until the devices are next serviced: the same registers, the same load
// scoreboard, the same cycles, one quiet interrupt check. Such iterations are made at once here, as many whole
// ones as end before the service deadline, leaving registers, memory, the clock, the devices and the check's
// counters exactly as running them one by one leaves them. Unlike idle skip this changes nothing the guest or a
// lockstep comparison can see, so it is always on; the iteration that reaches the deadline runs normally.
#include <cstring>

#include "timing/timing_internal.h"

extern "C" {

int g_idle_forward_enabled = 1;
uint64_t g_idle_forward_count = 0;
uint64_t g_idle_forward_cycles = 0;
uint64_t g_idle_forward_reads = 0;
PsxQuietReads g_psx_quiet_reads = {0, 0};
PsxQuietReadHooks g_psx_quiet_read_hooks = {nullptr, nullptr};

}  // extern "C"

namespace {

// The most block starts one iteration may take; a candidate head not seen again within them is given up.
constexpr uint32_t kMaxLoopBlocks = 64;

// Switches under which an iteration is not a pure function of the state at its start, or something outside
// looks at every instruction, every read or every charge.
constexpr uint32_t kRefusingSwitches = PSX_SW_SCALED | PSX_SW_REPLAY | PSX_SW_CONSERVATIVE | PSX_SW_IN_SERVICE |
                                       PSX_SW_LOCAL_ACC | PSX_SW_LOCKSTEP | PSX_SW_SHARDS | PSX_SW_READ_WATCH |
                                       PSX_SW_DMA_RUNNING | PSX_SW_HOOKS | PSX_SW_SLICE | PSX_SW_FROZEN |
                                       PSX_SW_IDLE_SKIP | PSX_SW_IN_EXCEPTION | PSX_SW_DEFER_SWITCH;

inline uint64_t clock_now() { return PSX_RELAXED_LOAD(psx_cycle_count); }

// What one observation at a block start saw.
struct Observation {
    CPUState ctx;
    uint64_t cycle, insns, stores, mmio, synced, deadline, quiet, gpustat;
    uint64_t entries, none, sr;
    uint32_t maintenance, switches, i_stat, i_mask, changes;
    uint32_t stop;   // the interpreter's stop address then
    uint64_t steps;  // the caller's count then

    void take(const CPUState* c, uint32_t stop_pc = 0, uint64_t steps_now = 0) {
        ctx = *c;
        stop = stop_pc;
        steps = steps_now;
        cycle = clock_now();
        insns = g_dirty_ram_insns_run;
        stores = g_guest_store_count;
        mmio = g_mmio_access_count;
        quiet = g_psx_quiet_reads.reads;
        gpustat = g_psx_quiet_reads.gpustat;
        changes = g_psx_device_changes;
        synced = s_devices_synced_cycle;
        deadline = psx_next_service_cycle;
        entries = g_psx_irq_quick.path_entry;
        none = g_psx_irq_quick.path_fast_none;
        sr = g_psx_irq_quick.path_fast_sr;
        maintenance = g_psx_irq_quick.fast_maintenance;
        switches = g_psx_switches;
        i_stat = g_irq.i_stat;
        i_mask = g_irq.i_mask;
    }
};

// One iteration's cost: cycles, instructions counted, quiet checks made, blocks started and the register reads
// answered without a service (GPUSTAT's among them).
struct Cost {
    uint64_t cycles = 0, insns = 0, reads = 0, gpustat = 0, steps = 0;
    uint32_t checks = 0, blocks = 0;
    bool operator==(const Cost& o) const {
        return cycles == o.cycles && insns == o.insns && checks == o.checks && blocks == o.blocks && reads == o.reads &&
               gpustat == o.gpustat && steps == o.steps;
    }
};

// The candidate loop head and what was seen there last.
struct Watch {
    uint32_t head = 0;
    uint32_t blocks = 0;   // block starts since the last observation at the head
    uint32_t unclean = 0;  // observations in a row at the head after code that did not run clean
    Cost last_cost;        // the last clean iteration's (cycles 0: none)
    Observation last;
};
Watch s_watch;      // the interpreter's block starts
Watch s_folded;     // generated code's loop heads
Watch s_ram_watch;  // the block starts of RAM code the dirty-RAM dispatch runs

// Whether the code since the observation `o` ran clean: it stored nothing, touched no device register but by
// reads the bus answered without a service and with no effect but their counts, the devices were not serviced, no
// switch or interrupt line moved, every safe-point check gave the quiet answer of nothing pending, and the context
// (registers, coprocessor state, load scoreboard, stall stamps) came back exactly as it was. Code that does so runs the
// same way again from here, whatever the clock says, until the service deadline; *cost is what it took.
bool clean_since(const Observation& o, const CPUState* ctx, Cost* cost) {
    const PsxIrqQuick& q = g_psx_irq_quick;
    const uint64_t reads = g_psx_quiet_reads.reads - o.quiet;
    if (g_guest_store_count != o.stores || g_mmio_access_count - o.mmio != reads ||
        s_devices_synced_cycle != o.synced || psx_next_service_cycle != o.deadline || g_psx_switches != o.switches ||
        g_irq.i_stat != o.i_stat || g_irq.i_mask != o.i_mask || g_psx_device_changes != o.changes)
        return false;
    const uint64_t checks = q.path_entry - o.entries;
    if (checks == 0 || checks > kMaxLoopBlocks || q.path_fast_none - o.none != checks || q.path_fast_sr != o.sr ||
        uint32_t(q.fast_maintenance - o.maintenance) != checks)
        return false;
    // The check's maintenance pass runs the host's polls (the debugger, netplay), which may change the guest.
    if ((q.fast_maintenance & ~0x3FFFu) != (o.maintenance & ~0x3FFFu)) return false;
    if (clock_now() <= o.cycle || std::memcmp(ctx, &o.ctx, sizeof *ctx) != 0) return false;
    cost->cycles = clock_now() - o.cycle;
    cost->insns = g_dirty_ram_insns_run - o.insns;
    cost->checks = uint32_t(checks);
    cost->reads = reads;
    cost->gpustat = g_psx_quiet_reads.gpustat - o.gpustat;
    return true;
}

// Whole iterations that end, with their quiet checks, before anything but the loop itself could happen: the
// devices' service deadline, the check's periodic maintenance, the caller's step budget.
uint64_t iterations_before_deadline(const Cost& c, uint64_t budget) {
    const PsxIrqQuick& q = g_psx_irq_quick;
    if (g_psx_cyc_batch || g_psx_cyc_local_acc || psx_in_device_service || g_psx_guest_time_frozen) return 0;
    if (q.in_exception || q.defer_switch_pending || g_idle_skip_enabled != 0) return 0;
    if ((g_irq.i_stat & g_irq.i_mask) != 0) return 0;
    const uint64_t now = clock_now(), deadline = psx_next_service_cycle;
    if (deadline <= now) return 0;
    uint64_t n = (deadline - 1 - now) / c.cycles;
    // The check that makes the maintenance pass (its counter reaching a multiple of 0x4000) runs itself.
    const uint64_t before_maintenance = (0x4000u - ((q.fast_maintenance + 1u) & 0x3FFFu)) & 0x3FFFu;
    if (n > before_maintenance / c.checks) n = before_maintenance / c.checks;
    // Register reads stay answered so (the same values, no service) only while the bus says they do.
    if (c.reads) {
        const auto left = g_psx_quiet_read_hooks.iterations_left;
        const uint64_t room = left ? left(c.reads, c.gpustat) : 0;
        if (n > room) n = room;
    }
    return n < budget ? n : budget;
}

// Makes n iterations as running them would: the clock, the instructions counted and the quiet checks.
void forward(uint64_t n, const Cost& c) {
    PSX_RELAXED_STORE(psx_cycle_count, clock_now() + n * c.cycles);
    g_dirty_ram_insns_run += n * c.insns;
    if (c.reads) {
        g_mmio_access_count += n * c.reads;
        g_idle_forward_reads += n * c.reads;
        g_psx_quiet_reads.reads += n * c.reads;
        g_psx_quiet_reads.gpustat += n * c.gpustat;
        if (c.gpustat) g_psx_quiet_read_hooks.gpustat_made(n * c.gpustat);
    }
    PsxIrqQuick& q = g_psx_irq_quick;
    q.path_entry += n * c.checks;
    q.path_fast_none += n * c.checks;
    q.fast_maintenance += uint32_t(n * c.checks);
    ++g_idle_forward_count;
    g_idle_forward_cycles += n * c.cycles;
}

// At a block start ctx->pc: whether the watched head has come back after two clean iterations alike in a row
// (*cost then the iteration's), and otherwise the watch moved on. `steps` is the caller's own count, if it keeps one.
// The caller, after forwarding or not, takes the next observation at the head itself.
bool steady_at_head(Watch& w, CPUState* ctx, uint32_t stop_pc, uint64_t steps, Cost* cost) {
    const uint32_t pc = ctx->pc;
    if (pc != w.head) {
        // Not the head: after too many blocks without it, this block start becomes the candidate.
        if (++w.blocks > kMaxLoopBlocks) {
            w.head = pc;
            w.blocks = 0;
            w.unclean = 0;
            w.last_cost = Cost{};
            w.last.take(ctx, stop_pc, steps);
        }
        return false;
    }
    cost->blocks = w.blocks + 1;
    w.blocks = 0;
    const bool usable = g_idle_forward_enabled && !(g_psx_switches & kRefusingSwitches) && pc != 0 &&
                        ((pc ^ stop_pc) & 0x1FFFFFFFu) != 0;
    // Run to the same stop: the iterations seen did not meet it (the run would have ended there).
    const bool clean = usable && w.last.stop == stop_pc && clean_since(w.last, ctx, cost);
    if (clean) cost->steps = steps - w.last.steps;
    // Two clean iterations alike in a row: every one after them is alike too until something outside the loop
    // moves (the service deadline, an interrupt, a store, a register access that needed the devices).
    const bool steady = clean && *cost == w.last_cost;
    w.last_cost = clean ? *cost : Cost{};
    // A head that keeps coming back after code that does other things is no idle loop's: a block start after the
    // next kMaxLoopBlocks is watched instead (so that a busy loop costs an observation only now and then). (A
    // loop's iteration that the deadline cuts is unclean once.)
    w.unclean = clean ? 0 : w.unclean + 1;
    if (w.unclean > 2) {
        w.head = 0;
        w.blocks = 0;
        return false;
    }
    if (!steady) w.last.take(ctx, stop_pc, steps);
    return steady;
}

}  // namespace

extern "C" {

uint64_t psx_idle_forward_block(CPUState* ctx, uint32_t stop_pc, uint64_t max_steps) {
    // Steps are counted as instructions (a branch's slot counted with it too): never fewer than were made.
    Cost cost;
    if (!steady_at_head(s_watch, ctx, stop_pc, 0, &cost)) return 0;
    uint64_t steps = 0;
    const uint64_t room = cost.insns ? max_steps / cost.insns : 0;
    const uint64_t n = iterations_before_deadline(cost, room > 0 ? room - 1 : 0);
    if (n) {
        forward(n, cost);
        steps = n * cost.insns;
    }
    // The next observation compares with the state forwarded to: one more clean iteration from there.
    s_watch.last.take(ctx, stop_pc);
    return steps;
}

uint64_t psx_idle_forward_ram(CPUState* ctx, uint32_t stop_pc, uint64_t steps, uint64_t guard) {
    Cost cost;
    if (!steady_at_head(s_ram_watch, ctx, stop_pc, steps, &cost)) return 0;
    // The run's own count: below its guard, and short of the next multiple of 4096, where the run makes the
    // debugger's poll at a transfer.
    const uint64_t next_poll = (steps | 4095u) + 1, bound = guard < next_poll ? guard : next_poll;
    const uint64_t room = bound > steps ? (bound - steps - 1) / cost.steps : 0;
    const uint64_t n = iterations_before_deadline(cost, room);
    if (n) forward(n, cost);
    s_ram_watch.last.take(ctx, stop_pc, steps + n * cost.steps);
    return n * cost.steps;
}

void psx_idle_forward_folded(const CPUState* ctx, const PsxLocalTiming* t, uint32_t head) {
    // The folded copy charges in fast mode and makes the plain quiet check, and nothing but a call or a service
    // (neither comes before the deadline) changes that. Its registers live in locals the generator has shown to
    // come out the same every iteration; the context and the counters show the rest, and the clock its cost.
    constexpr uint32_t kFolded = PSX_LT_FAST | PSX_LT_QUICK | PSX_LT_IRQ_PLAIN;
    Watch& w = s_folded;
    Cost cost;
    cost.blocks = 1;
    const bool usable = g_idle_forward_enabled && (t->mode & (kFolded | PSX_LT_HOOKS)) == kFolded && t->cycles == 0 &&
                        !(g_psx_switches & kRefusingSwitches) &&
                        !(ctx->cop0[PSX_COP0_CAUSE] & ctx->cop0[PSX_COP0_SR] & 0x300u);
    const bool clean = usable && w.head == head && clean_since(w.last, ctx, &cost) && cost.checks == 1;
    const bool steady = clean && cost == w.last_cost;
    w.last_cost = clean ? cost : Cost{};
    w.head = head;
    if (steady) {
        const uint64_t n = iterations_before_deadline(cost, UINT64_MAX);
        if (n) forward(n, cost);
    }
    w.last.take(ctx);
}

}  // extern "C"

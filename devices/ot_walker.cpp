// GPU ordering-table walker (DMA channel 2, linked-list mode) and the guest time its drawing costs, the CPU hold
// that keeps the starting store inside the walk (for up to a frame) while guest time advances, its statistics,
// and the ordering-table clear of channel 6.
#include <chrono>
#include <cstring>

#include "devices/dma_internal.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "diag/guest_bus_port.h"
#include "diag/mod_hooks.h"
#include "gpu/gpu_timeline.h"
#include "gpu/wide_hooks.h"
#include "timing/timing.h"

namespace {

// A walk's drawing beyond the free allowance (kFreeDrawPixels) costs guest time, each word's share before the
// next step.
constexpr uint32_t kMaxBusyCycles = 0x01000000;  // one word's share; a single primitive never comes near it

// The one walk of channel 2. Its counters outlive the end of a walk, since walk_end clears just
// the running state; a new start, a cancel or a reset wipes them.
GpuListWalker s_gpu_linked_list;
uint64_t s_walk_drawn = 0;  // pixels of drawing started by the words of the current walk
uint64_t s_walk_paid = 0;   // of the pixels beyond the free part, those already paid for in guest time
DmaGpuOtStats s_ot_stats;
uint64_t s_gpu_ot_start_cycle = 0;
// CHCR reads since the current walk began; copied into the cancel record if the guest stops the
// walk.
uint32_t s_gpu_ot_polls_this_walk = 0;
// Indexed by masking the hold count, so the size must remain a power of two.
DmaHoldRecord s_hold_ring[kDmaHoldRingSize];
DmaHoldTotals s_hold_stats;

// ---- the operations the DMA installs ----
// Their context is the copy of the bus's table the walk's caller took, so a walk reads no global per word.
uint32_t gpu_ll_resolve_address(void* bus, uint32_t address) {
    return guest_bus_gpu_dma_resolve(*static_cast<const GuestBusPort*>(bus), address);
}
uint32_t gpu_ll_read_word(void* bus, uint32_t address) {
    return guest_bus_read_word(*static_cast<const GuestBusPort*>(bus), address);
}
// Passes the header on before its count and link are acted upon, for empty slots as well.
void gpu_ll_observe_header(void*, uint32_t node, uint32_t header) {
    g_gpu_wide_hooks.gpu_ws_validate_linked_list_header(node, header);
}
// Also called with a count of 0 for empty slots. Returning true lets the node's words be read and
// sent to GP0.
bool gpu_ll_begin_node(void*, uint32_t node, uint32_t count) {
    g_gpu_wide_hooks.gpu_ws_validate_linked_list_node(node, count);
    dma_ports().gpu_set_gp0_linked_list_node(node, count);
    return true;
}
void gpu_ll_emit_word(void*, uint32_t address, uint32_t word) {
    // The drawing caused by this word is the growth of the work counter across the GP0 write, so
    // the counter has to be read before it. The source address is likewise set before the word it
    // describes.
    const uint64_t before = dma_gpu_draw_work();
    dma_ports().gpu_set_gp0_source(address);
    dma_ports().gpu_write_gp0(word);
    s_walk_drawn += dma_gpu_draw_work() - before;
}
// Charges the pixels beyond the free part that are not yet paid. Suppose 1000 are free and a cycle
// draws 2: after 1501 pixels, 501 are due, giving 250 cycles and 500 paid; the odd pixel stays due
// for a later word.
uint32_t gpu_ll_busy_cycles(void*) {
    // Also keeps the unsigned subtraction below from wrapping.
    if (s_walk_drawn <= kFreeDrawPixels + s_walk_paid) return 0;
    uint64_t cycles = (s_walk_drawn - kFreeDrawPixels - s_walk_paid) / kDrawPixelsPerCycle;
    if (cycles > kMaxBusyCycles) cycles = kMaxBusyCycles;
    // Adds what was charged after the cap, not what was due, so pixels above the cap remain owed
    // and are charged with following words.
    s_walk_paid += cycles * kDrawPixelsPerCycle;
    return uint32_t(cycles);
}

// The order must match the fields of GpuListWalkerOps. The completion entry is the one with C
// linkage, declared in the header.
const GpuListWalkerOps gpu_ll_ops = {gpu_ll_resolve_address, gpu_ll_read_word, gpu_ll_observe_header, gpu_ll_begin_node,
                                     gpu_ll_emit_word,       gpu_ll_complete,  gpu_ll_busy_cycles};

// Without a resolver, addresses are used as they are.
inline uint32_t resolve(const GpuListWalkerOps* ops, void* ctx, uint32_t a) {
    return ops->resolve_address ? ops->resolve_address(ctx, a) : a;
}

// The walk is marked inactive before the completion callback runs, while node, visited and steps
// are left in place because gpu_ll_complete reads them.
void walk_end(GpuListWalker* w, const GpuListWalkerOps* ops, void* ctx, bool abort) {
    if (abort) w->error = 1;
    w->active = 0;
    w->phase = 0;
    w->wait = 0;
    if (ops->complete) ops->complete(ctx, w->error != 0);
}

// One step of the current phase; the pending wait has elapsed.
void walk_step(GpuListWalker* w, const GpuListWalkerOps* ops, void* ctx) {
    switch (w->phase) {
    case 1: {
        // Checked before the header is read, so a table that loops back on itself ends as an error
        // after limit nodes.
        if (w->visited >= w->limit) return walk_end(w, ops, ctx, true);
        w->node = resolve(ops, ctx, w->node);
        const uint32_t h = ops->read_word(ctx, w->node);
        if (ops->observe_header) ops->observe_header(ctx, w->node, h);
        // The top byte is the number of words, the rest the link: 0x04012340 means four words,
        // next node 0x012340.
        w->count = h >> 24;
        w->next = h & 0xFFFFFFu;
        w->index = 0;
        ++w->visited;
        ++w->steps;
        if (w->count > 0) {
            w->phase = 2;
            w->emit = 1;
            // No wait, so phase 2 runs in the same cycle as the header read. A node of two words
            // without busy time therefore takes three cycles from its header to the next one.
            w->wait = 0;
            return;
        }
        // Starts at -1, so the first empty slot has rank 0; nodes with words leave it unchanged.
        ++w->rank;  // an empty ordering-table slot
        w->emit = ops->begin_node ? ops->begin_node(ctx, w->node, 0) : 1;
        // The raw link is compared with the end marker before it is resolved, since resolving may
        // change the address. The phase stays 1, so an empty slot costs one cycle.
        if (w->next == 0xFFFFFFu) return walk_end(w, ops, ctx, false);
        w->node = resolve(ops, ctx, w->next);
        w->wait = 1;
        return;
    }
    case 2:
        // When begin_node refuses, the words are neither read nor emitted, yet phase 3 still steps
        // over each of them at one cycle apiece.
        w->emit = ops->begin_node ? ops->begin_node(ctx, w->node, w->count) : 1;
        w->phase = 3;
        w->wait = 1;
        return;
    case 3: {
        // The words follow the header directly, and each address is resolved separately.
        const uint32_t a = resolve(ops, ctx, w->node + 4 + 4 * w->index);
        if (w->emit) {
            const uint32_t word = ops->read_word(ctx, a);
            if (ops->emit_word) ops->emit_word(ctx, a, word);
        }
        ++w->index;
        ++w->steps;
        // One cycle for the word plus the GPU's busy time. After the last word of the list
        // walk_end clears this wait, so completion happens in the same step.
        w->wait = 1 + (w->emit && ops->gpu_busy_cycles ? ops->gpu_busy_cycles(ctx) : 0);
        if (w->index >= w->count) {
            if (w->next == 0xFFFFFFu) return walk_end(w, ops, ctx, false);
            w->phase = 1;
            w->node = resolve(ops, ctx, w->next);
        }
        return;
    }
    // An unknown phase ends the walk with the error flag rather than leaving it active without
    // progress.
    default: return walk_end(w, ops, ctx, true);
    }
}

uint64_t walk_cycles() { return psx_get_cycle_count() - s_gpu_ot_start_cycle; }

// Must run while the walker still holds its counters: the cancel path calls it before clearing
// them, and completion calls it after walk_end, which keeps them.
void note_walk_size() {
    const GpuListWalker& w = s_gpu_linked_list;
    s_ot_stats.last_nodes = w.visited;
    s_ot_stats.last_steps = w.steps;
    s_ot_stats.last_cycles = walk_cycles();
    if (w.visited > s_ot_stats.max_nodes) s_ot_stats.max_nodes = w.visited;
    if (w.steps > s_ot_stats.max_steps) s_ot_stats.max_steps = w.steps;
    if (s_ot_stats.last_cycles > s_ot_stats.max_cycles) s_ot_stats.max_cycles = s_ot_stats.last_cycles;
}

// Being active is not enough: a walk pauses when the channel loses its busy bit or is disabled,
// and keeps its position.
bool walk_may_run() { return s_gpu_linked_list.active && (dma_channel(2).chcr & kChcrBusy) && dma_channel_enabled(2); }

// The store that started the walk returns when the walk is over: guest time advances by the walk's cost, one
// walker event at a time, and every device is serviced on the way. A walk that needs more than a frame of guest
// time (a looping table, or one that floods the GPU) lets the store return after one frame and goes on in
// device time, so no register value stalls the guest, or the host, for longer.
void cpu_hold() {
    // The loop below services the devices itself, so it must not start from inside such a pass;
    // during replay or with guest time frozen it does not advance time either. The walk then stays
    // active for dma_gpu_walk_step.
    if (psx_in_device_service || g_ls_replay_active || g_psx_guest_time_frozen) return;
    const uint64_t start_cycle = psx_get_cycle_count();
    const auto host_start = std::chrono::steady_clock::now();
    const uint32_t steps_start = s_gpu_linked_list.steps;
    uint32_t iterations = 0;
    while (walk_may_run()) {
        // This function does not step the walker itself; it advances time and relies on the device
        // service to do so, hence the comparison of step counts below.
        const uint32_t steps_before = s_gpu_linked_list.steps;
        uint32_t w = dma_gpu_ll_cycles_to_event(&s_gpu_linked_list);
        // Cycles the CPU has batched but not yet added to the clock are taken over here and the
        // batch is emptied, so they are counted once. If adding them to w would overflow 32 bits,
        // they are added separately.
        if (const uint32_t b = g_psx_cyc_batch) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            if (w + b < w)
                psx_cyc_add_closed_batch(b);
            else
                w += b;
        }
        if (g_event_step_conservative || g_ls_replay_active) {
            psx_advance_cycles_slow(w);
        } else {
            psx_cycle_count += w;
            if (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
        }
        // Called even if no service was due, so the walker receives the cycles just added before
        // its progress is checked.
        psx_devices_service_to_now();
        ++iterations;
        // An active walk that made no step would keep this loop turning for no gain, for example
        // when a single word's busy time is still running.
        if (s_gpu_linked_list.active && s_gpu_linked_list.steps == steps_before) break;
        if (psx_get_cycle_count() - start_cycle >= g_psx_vblank_cycles) break;  // the rest in device time
    }
    const uint64_t cycles = psx_get_cycle_count() - start_cycle;
    const uint64_t us = uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - host_start).count());
    const uint32_t steps = s_gpu_linked_list.steps - steps_start;
    const bool in_exception = psx_get_in_exception() != 0;
    // The count before the increment is both sequence number and slot, so hold 4096 overwrites
    // slot 0. A record is written even if the loop never ran.
    DmaHoldRecord& r = s_hold_ring[s_hold_stats.holds & (kDmaHoldRingSize - 1)];
    r.sequence = s_hold_stats.holds;
    r.start_cycle = start_cycle;
    // Clamped to 32 bits for the record; the totals below add the full value.
    r.cycles = cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cycles);
    r.steps = steps;
    r.iterations = iterations;
    r.host_us = us > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(us);
    r.frame = uint32_t(s_frame_count);
    r.store_pc = g_debug_last_store_pc;
    r.madr = dma_channel(2).madr;
    r.in_exception = in_exception;
    r.still_active = s_gpu_linked_list.active;
    ++s_hold_stats.holds;
    s_hold_stats.cycles += cycles;
    s_hold_stats.host_us += us;
    s_hold_stats.steps += steps;
    s_hold_stats.iterations += iterations;
    // Holds inside an exception are a subset: they are already part of the general totals.
    if (in_exception) {
        ++s_hold_stats.exception_holds;
        s_hold_stats.exception_cycles += cycles;
        s_hold_stats.exception_host_us += us;
    }
}

}  // namespace

// ---- shared inside the DMA unit ----

GpuListWalker& dma_gpu_walker(void) { return s_gpu_linked_list; }

// Drops a running walk without calling its completion, and clears the hold ring with the
// statistics.
void dma_walker_reset(void) {
    s_gpu_linked_list = {};
    s_walk_drawn = s_walk_paid = 0;
    s_ot_stats = {};
    s_gpu_ot_start_cycle = 0;
    s_gpu_ot_polls_this_walk = 0;
    std::memset(s_hold_ring, 0, sizeof s_hold_ring);
    s_hold_stats = {};
}

void dma_gpu_walk_begin(uint32_t chcr) {
    // A second start leaves the running walk and its position alone and is merely counted; the
    // store is still held below.
    if (s_gpu_linked_list.active) {
        ++s_ot_stats.starts_during_walk;
    } else {
        const uint32_t a = guest_bus_gpu_dma_resolve(dma_channel(2).madr);
        g_gpu_wide_hooks.gpu_ws_begin_linked_list();
        // The prepass gets the resolved start address before the walker has read a single header.
        g_gpu_wide_hooks.gpu_ws_prepass_linked_list(a);
        dma_gpu_ll_start(&s_gpu_linked_list, a, kGpuListNodeLimit);
        // Each walk gets the free drawing allowance afresh.
        s_walk_drawn = s_walk_paid = 0;
        gpu_timeline_note(4, a, 0);
        event_ring_record_aux(EVR_DMA_SCHED, 2, chcr);
        ++s_ot_stats.walks_started;
        s_gpu_ot_start_cycle = psx_get_cycle_count();
        s_gpu_ot_polls_this_walk = 0;
    }
    if (g_psx_render_pass_active) {
        // During a render pass the list is run to its end at once, with no guest time passing; the
        // hold that follows then finds nothing left to wait for.
        GuestBusPort bus = g_guest_bus_port;
        while (s_gpu_linked_list.active) dma_gpu_ll_advance(&s_gpu_linked_list, 0xFFFFFFFFu, &gpu_ll_ops, &bus);
    }
    cpu_hold();
}

void dma_gpu_walk_allowance(uint64_t* drawn, uint64_t* paid) {
    *drawn = s_walk_drawn;
    *paid = s_walk_paid;
}

// The two counts belong together: paid is measured against drawn, so restoring one alone would
// charge the rest of the walk wrongly.
void dma_gpu_walk_restored(uint64_t drawn, uint64_t paid) {
    s_walk_drawn = drawn;
    s_walk_paid = paid;
}

void dma_gpu_walk_step(uint32_t cycles) {
    if (!walk_may_run()) return;
    // The current channel is put back afterwards, because this step can run while another channel
    // is the current one.
    const int saved_ch = g_dma_cur_ch;
    g_dma_cur_ch = 2;
    g_dma_cur_madr = s_gpu_linked_list.node;
    // One copy serves the whole advance and is passed on as the context of the callbacks.
    GuestBusPort bus = g_guest_bus_port;
    dma_gpu_ll_advance(&s_gpu_linked_list, cycles, &gpu_ll_ops, &bus);
    g_dma_cur_ch = saved_ch;
}

void dma_gpu_walk_cancel_by_guest(uint32_t chcr) {
    if (!s_gpu_linked_list.active) return;
    // Size and record are taken first, because dma_gpu_ll_cancel zeroes the walker. The completion
    // callback is not called, so a cancelled walk does not count as completed.
    note_walk_size();
    // The last eight cancels are kept; the index runs on and is masked.
    DmaGpuCancelRecord& c = s_ot_stats.cancels[s_ot_stats.cancel_index & 7];
    c.store_pc = g_debug_last_store_pc;
    c.chcr = chcr;
    c.nodes = s_gpu_linked_list.visited;
    c.steps = s_gpu_linked_list.steps;
    c.cycles = s_ot_stats.last_cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(s_ot_stats.last_cycles);
    c.chcr_reads = s_gpu_ot_polls_this_walk;
    ++s_ot_stats.cancel_index;
    ++s_ot_stats.walks_cancelled;
    g_gpu_wide_hooks.gpu_ws_end_linked_list();
    dma_gpu_ll_cancel(&s_gpu_linked_list);
}

void dma_gpu_note_chcr_read(void) {
    ++s_ot_stats.chcr_reads;
    if (s_gpu_linked_list.active) {
        ++s_ot_stats.chcr_reads_during_walk;
        ++s_gpu_ot_polls_this_walk;
    }
}

void dma_ot_clear(void) {
    const DmaChannel& c = dma_channel(6);
    uint32_t n = c.bcr & 0xFFFFu;
    // A count of 0 means 65536 entries.
    if (n == 0) n = 0x10000;
    uint32_t a = c.madr & g_psx_ram_mask & 0x7FFFFFu;
    const GuestBusPort bus = g_guest_bus_port;
    // Links each entry to the one 4 bytes below, and starts at 1 because the last entry gets the
    // end marker instead. From 0x1000 with n = 4: 0x1000 holds 0xFFC, 0xFFC holds 0xFF8, 0xFF8
    // holds 0xFF4, and 0xFF4 holds 0xFFFFFF.
    for (uint32_t i = 1; i < n; ++i) {
        g_dma_cur_madr = a & 0x7FFFFCu;
        // The stored link keeps 24 bits while the write address wraps within RAM: the entry at
        // address 0 holds 0xFFFFFC, and the next write goes to the top of RAM.
        guest_bus_write_word(bus, a & 0x7FFFFCu, (a - 4) & 0xFFFFFCu);
        a = (a - 4) & g_psx_ram_mask & 0x7FFFFCu;
    }
    g_dma_cur_madr = a & ~3u;
    guest_bus_write_word(bus, a & ~3u, 0xFFFFFFu);  // the end marker
}

extern "C" {

void dma_gpu_ll_start(GpuListWalker* w, uint32_t start_address, uint32_t node_limit) {
    *w = {};
    w->active = 1;
    w->phase = 1;
    w->start = w->node = start_address;
    // The first header is read one cycle after the start, not during it.
    w->wait = 1;
    w->limit = node_limit;
    w->rank = -1;
}

void dma_gpu_ll_cancel(GpuListWalker* w) { *w = {}; }

// An idle walker reports the largest value, meaning no event. An active one never reports 0, so a
// caller that advances by the result always moves forward.
uint32_t dma_gpu_ll_cycles_to_event(const GpuListWalker* w) {
    if (!w->active) return 0xFFFFFFFFu;
    return w->wait ? w->wait : 1;
}

void dma_gpu_ll_advance(GpuListWalker* w, uint32_t cycles, const GpuListWalkerOps* ops, void* ctx) {
    if (!ops || !ops->read_word || cycles == 0 || !w->active) return;
    // Too few cycles for the next step: the wait shrinks and the rest is left for a later call.
    if (cycles < w->wait) {
        w->wait -= cycles;
        return;
    }
    cycles -= w->wait;
    w->wait = 0;
    // One call can run many steps. With a wait of 1 and 2 cycles given, the first step uses one;
    // if it sets a wait of 1, that is used up too and a second step runs. Steps without a wait
    // follow at once.
    for (;;) {
        walk_step(w, ops, ctx);
        if (!w->active) return;
        if (w->wait > cycles) {
            w->wait -= cycles;
            return;
        }
        cycles -= w->wait;
        w->wait = 0;
    }
}

void gpu_ll_complete(void*, bool aborted) {
    ++s_ot_stats.walks_completed;
    note_walk_size();
    gpu_timeline_note(5, s_gpu_linked_list.visited, s_gpu_linked_list.steps);
    // An aborted walk leaves the address of the node it stopped at, a finished one the end marker.
    // This and the statistics are set before the transfer is reported complete.
    dma_channel(2).madr = aborted ? s_gpu_linked_list.node : 0xFFFFFFu;
    g_gpu_wide_hooks.gpu_ws_end_linked_list();
    dma_complete_transfer(2);
}

void dma_debug_get_gpu_ot_stats(DmaGpuOtStats* out) {
    if (!out) return;
    *out = s_ot_stats;
    // Filled in from the live walker, since the stored statistics do not track it.
    out->walk_active = s_gpu_linked_list.active;
    out->initiator_pc = dma_channel_initiator_pc(2);
}

void dma_debug_get_gpu_hold(DmaHoldTotals* totals, const DmaHoldRecord** ring) {
    if (totals) *totals = s_hold_stats;
    // Hands out the live ring, not a copy, so later holds overwrite its entries; the hold count in
    // the totals tells which slot is newest.
    if (ring) *ring = s_hold_ring;
}

}  // extern "C"

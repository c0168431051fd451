// Interrupt delivery and stalls: the core's ring of exception contexts, its per-source exception counters, the
// ring of writes to the watched word at 0x00079D44 and the one-line freeze check. All of them only read.
#include <cstdio>

#include "cpu/dirty_ram.h"
#include "cpu/exceptions.h"
#include "cpu/precise_slice.h"
#include "cpu/traps.h"
#include "cpu/watch_state.h"
#include "debug/debug_cmd_internal.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "sio/sio.h"
#include "timing/timing.h"

// Formats snapshots of interrupt, exception and serial state that the emulation core keeps in
// globals and behind getters. The two ring commands read the sequence counter once, step back by
// the number of records wanted and walk forward, so entries come out oldest first. The statistics
// command fills a stack buffer piece by piece, and the freeze check first collects values through
// getters, then appends groups of fields to one JSON object. The handlers hold no state of their
// own and can be called in any order.
void cmd_irqctx_ring(int id, const char* line) {
    // A value of -1 marks a bound as absent. Both bounds are inclusive, so frame_lo 100 with
    // frame_hi 100 selects exactly frame 100.
    const long frame_lo = debug_field_long(line, "frame_lo", -1), frame_hi = debug_field_long(line, "frame_hi", -1);
    const long count = debug_clamp_count(debug_field_long(line, "count", 128), long(kIrqContextRingSize));
    const uint64_t total = g_irqctx_seq;
    // Taking the smaller value keeps total - n from wrapping: with total 5 and the default count
    // of 128, n is 5 and the walk starts at sequence 0.
    uint64_t n = uint64_t(count) < total ? uint64_t(count) : total;
    if (n > kIrqContextRingSize) n = kIrqContextRingSize;
    // The budget allots 480 bytes per record, so n = 128 gives 61440. The loop starts no new
    // record once the text reaches it, which means emitted can be lower than n.
    const size_t budget = size_t(n) * 480;
    DebugText text(budget + 512);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    int emitted = 0;
    for (uint64_t seq = total - n; seq < total && text.length < budget; ++seq) {
        const IrqContextRecord* r = psx_irqctx_get(seq);
        // A sequence number without a record is passed over and not counted in emitted.
        if (!r) continue;
        // The frame test runs after the newest n records have been chosen. It narrows that window
        // and does not search further back, so finding an old frame needs a larger count.
        if ((frame_lo >= 0 && r->frame < uint64_t(frame_lo)) || (frame_hi >= 0 && r->frame > uint64_t(frame_hi)))
            continue;
        // The comma depends on emitted, not on seq, because skipped records would otherwise leave
        // a leading comma. Some JSON keys differ from the field names: take_pc is
        // resume_candidate, exit_reason is escape_reason, redirects is restore_escapes, and the
        // _saved values come from the _entry fields.
        text.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
                 "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
                 "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
                 "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
                 "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\","
                 "\"pump_site\":%u,\"exit_cycle\":%llu}",
                 emitted ? "," : "", (unsigned long long)r->seq, (unsigned long long)r->cycle_entry, r->frame,
                 r->vblank_pending, r->word_79d44, r->cdrom_dma_active, int32_t(r->dma_depth), r->sr, r->i_stat,
                 r->i_mask, r->resume_candidate, r->epc, r->exit_pc, r->escape_reason, r->same_thread, r->restored,
                 r->v0_exit, r->v0_entry, r->v1_exit, r->v1_entry, r->ra_exit, r->ra_entry, r->restore_escapes,
                 r->sp_entry, r->resume_site, (unsigned long long)r->cycle_exit);
        ++emitted;
    }
    text.add("],\"emitted\":%d}", emitted);
    text.send();
}

void cmd_irq_exc_stats(int id, const char*) {
    // The position of each name is the index into both per-source arrays. The first eleven follow
    // the bit order of the PlayStation interrupt status register, from vblank at bit 0 to lightpen
    // at bit 10, so the order must not change.
    static const char* const kNames[12] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                           "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
    char buf[2048];
    // snprintf returns the length it wanted to write, so n serves as the offset for the next
    // piece.
    size_t n = size_t(std::snprintf(buf, sizeof buf,
                                    "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,"
                                    "\"exits\":%llu,\"exc_cycles\":%llu,\"src\":{",
                                    id, (unsigned long long)psx_get_cycle_count(), (unsigned long long)s_frame_count,
                                    (unsigned long long)g_irqctx_seq, (unsigned long long)g_exc_exits_total,
                                    (unsigned long long)g_exc_cycles_total));
    // Testing n before each write keeps sizeof buf - n from wrapping. With all counters at 20
    // digits the reply is still under 1100 bytes, well inside the 2048.
    for (int i = 0; i < 12 && n < sizeof buf; ++i)
        n +=
            size_t(std::snprintf(buf + n, sizeof buf - n, "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kNames[i],
                                 (unsigned long long)g_exc_src_deliveries[i], (unsigned long long)g_exc_src_cycles[i]));
    // Closes both the src object and the reply.
    if (n < sizeof buf) std::snprintf(buf + n, sizeof buf - n, "}}");
    debug_server_send_line(buf);
}

void cmd_d44_ring(int id, const char*) {
    DebugText text(8192);
    if (!text.data) return send_error(id, "oom");
    const uint64_t total = g_d44_seq;
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    const uint64_t n = total < 32 ? total : 32;
    // A record takes at most about 202 bytes, so one started just below 7936 still fits in 8192
    // together with the closing brackets.
    for (uint64_t seq = total - n; seq < total && text.length < 7936; ++seq) {
        // The mask wraps the sequence into 32 slots: with total 40 the walk covers 8 to 39, and
        // sequence 32 lands in slot 0.
        const StoreWatchEntry& r = g_d44_ring[seq & 0x1Fu];
        // No record is skipped here, so comparing seq with the starting value is enough to place
        // the commas.
        text.add("%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                 "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                 seq == total - n ? "" : ",", (unsigned long long)r.seq, r.frame, r.old_value, r.new_value, r.store_pc,
                 r.dma_depth, r.dma_channel, r.dma_madr, r.dma_bcr);
    }
    text.add("]}");
    text.send();
}

void cmd_freeze_check(int id, const char* line) {
    // The window is clamped and echoed in the reply; it does not alter what is collected.
    const long window = debug_clamp_count(debug_field_long(line, "window", 256), 65536);
    uint64_t checks = 0, cooldown = 0, entries = 0, reentry = 0;
    uint32_t dispatches = 0;
    int in_exception = 0;
    psx_get_freeze_diag(&checks, &dispatches, &in_exception, &cooldown, &entries, &reentry);
    int sio_pending = 0, sio_countdown = 0, card_active = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);
    void* irq_ring = nullptr;
    int32_t irq_index = 0;
    // Only the returned total goes into the reply; the ring pointer and index are there to satisfy
    // the call.
    const uint32_t sio_irq_total = sio_get_irq_ring(&irq_ring, &irq_index);
    // The set of fields is fixed, so one constant size is used with no length checks between the
    // groups. New fields count against these 8192 bytes.
    DebugText text(8192);
    if (!text.data) return send_error(id, "oom");
    // Each group ends with a comma because the next one continues the same object, so the groups
    // cannot be dropped or reordered without checking the joins.
    text.add("{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
             "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
             "\"exception_reentry_blocks\":%llu,",
             id, g_debug_current_func_addr, g_debug_last_store_pc, (unsigned long long)checks, dispatches, in_exception,
             int(cooldown), (unsigned long long)entries, (unsigned long long)reentry);
    // Sending i_stat next to i_mask shows whether a request is held back: a bit set in i_stat but
    // clear in i_mask is pending yet masked.
    text.add("\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
             "\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",",
             sio_pending, sio_countdown, unsigned(sio_stat), unsigned(sio_ctrl), card_active, g_irq.i_stat,
             g_irq.i_mask);
    // reach_dirty and reach_traps are printed as decimal numbers, but reach_async is a 32-bit hex
    // value.
    text.add("\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
             "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\",",
             g_async_rfe_resume_pc, g_dirty_safe_resume_pc, (unsigned long long)g_async_rfe_set_count,
             (unsigned long long)g_async_rfe_fire_count, (unsigned long long)g_sentinel_reach_dirty,
             (unsigned long long)g_sentinel_reach_traps, g_sentinel_reach_async);
    text.add("\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,"
             "\"dirty_ram_guard_yields\":%llu,",
             (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
             (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields);
    text.add("\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
             "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
             "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,",
             (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken, g_slice_last_block,
             g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed, g_slice_last_istat,
             g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable);
    text.add("\"fn_entry_total\":%llu,\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,"
             "\"mc_read_done\":%d,\"tx_writes\":%d,",
             0ull, sio_irq_total, sio_get_seq(), sio_get_mc_max_state(), int(sio_get_mc_abort_count()),
             int(sio_get_mc_read_done()), sio_get_tx_writes());
    // Only the cycle count, frame count and window carry live values here. The pause, step,
    // run_to, client and recent_ fields are constant zeros, so a client cannot learn the pause
    // state from them.
    text.add("\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":%d,\"step_count\":%d,\"run_to\":%u,"
             "\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x%08X\",\"recent_func_max\":\"0x%08X\","
             "\"recent_total\":%u,",
             (unsigned long long)psx_get_cycle_count(), (unsigned long long)s_frame_count, 0, 0, 0u, 0, int(window), 0u,
             0u, 0u);
    text.add("\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
             "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",",
             (unsigned long long)g_pczero_count, g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe,
             g_pczero_dirty_safe);
    // This group leaves the hist array open, and the next add closes it empty along with the
    // object.
    text.add("\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,"
             "\"hist\":[",
             (unsigned long long)g_nestgate_depth, (unsigned long long)g_nestgate_rfepend,
             (unsigned long long)g_nestgate_escreason, (unsigned long long)g_nestgate_iec);
    text.add("]}");
    text.send();
}

// Diagnostic rings of the core and the devices (GPU DMA holds, stack-pointer domains, the dispatch tail), the
// server's own cycle watch and program-counter probes, the MMIO, read and GP1 traces that nothing records yet,
// the capture freeze frame, and the MDEC and FMV state.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cpu/exceptions.h"
#include "cpu/fntrace.h"
#include "cpu/trace_rings.h"
#include "debug/debug_cmd_internal.h"
#include "debug/debug_startup.h"
#include "devices/mdec.h"
#include "devices/ot_walker.h"
#include "diag/diag_state.h"
#include "disc/cdrom.h"
#include "mods/mod_api_setters.h"
#include "sio/sio.h"

namespace {

// n = min(count, total, ring size): the window of a counted ring dump (count below 2 is 1).
uint64_t ring_window(const char* line, long fallback, uint64_t total, uint64_t size) {
    // The clamp's upper bound is so high that total and ring size normally decide. Asking for 256
    // when 100 were recorded into a ring of 64 gives 64. The result never exceeds total, so
    // callers can start at total - n without wrapping.
    const uint64_t count = uint64_t(debug_clamp_count(debug_field_long(line, "count", fallback), 0x7FFFFFFF));
    uint64_t n = count < total ? count : total;
    return n < size ? n : size;
}

// Shared reply for the three trace dumps. The outcome depends on whether the ring has memory:
// without it the caller's message goes back as an error, otherwise an entry list with zero totals.
void empty_trace_dump(int id, const char* line, const DebugTraceRing& ring, const char* missing, bool has_addr,
                      long most, size_t fallback_bytes) {
    if (!ring.memory) return send_error(id, missing);
    uint32_t ignored = 0;
    if (has_addr) debug_field_hex(line, "addr", &ignored);
    for (const char* key : {"frame_lo", "frame_hi", "newest"}) debug_field_long(line, key, 0);
    bool present = false;
    const long count = debug_clamp_count(debug_field_long(line, "count", 1, &present), most);
    // The reply is always the empty form, so its buffer is sized to it rather than to the count asked for.
    (void)count;
    (void)fallback_bytes;
    DebugText text(256);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, 0ull, 0u);
    text.add("],\"emitted\":%u}", 0u);
    text.send();
}

}  // namespace

// Dumps the newest GPU DMA holds, oldest first, with optional frame bounds. The bounds filter the
// chosen window, so they narrow the result and do not reach back for older matches.
void cmd_dma_hold_ring(int id, const char* line) {
    DmaHoldTotals totals{};
    const DmaHoldRecord* ring = nullptr;
    dma_debug_get_gpu_hold(&totals, &ring);
    const long frame_lo = debug_field_long(line, "frame_lo", -1), frame_hi = debug_field_long(line, "frame_hi", -1);
    const uint64_t total = totals.holds;
    const uint64_t n = ring_window(line, 256, total, kDmaHoldRingSize);
    // Allows 260 bytes per entry; the 256 added to the buffer below carry the header and the
    // closing text.
    const size_t budget = size_t(n) * 260;
    DebugText text(budget + 256);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    int emitted = 0;
    // A null ring gives an empty list while total is still reported. The length test ends the dump
    // early when the text has used up its budget, and emitted then shows how many entries went
    // out.
    for (uint64_t i = total - n; ring && i < total && text.length + 4 < budget; ++i) {
        // Sequence numbers keep counting and the mask folds them into the ring, which needs a
        // power-of-two size. In a ring of 256, sequence 300 would sit in slot 44.
        const DmaHoldRecord& r = ring[i & (kDmaHoldRingSize - 1)];
        // Each bound is inclusive and ignored when negative, which is also its default, so either
        // end can be left open.
        if ((frame_lo >= 0 && r.frame < uint64_t(frame_lo)) || (frame_hi >= 0 && r.frame > uint64_t(frame_hi)))
            continue;
        // Some keys differ from the fields behind them: words carries steps, steps carries
        // iterations, and kick_pc carries store_pc. Match arguments by position here, not by name.
        text.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
                 "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
                 emitted ? "," : "", (unsigned long long)r.sequence, (unsigned long long)r.start_cycle, r.frame,
                 r.cycles, r.steps, r.iterations, r.host_us, r.store_pc, r.madr, unsigned(r.in_exception),
                 unsigned(r.still_active));
        // Also decides the comma, because filtering can skip the first entries of the window.
        ++emitted;
    }
    text.add("],\"emitted\":%d}", emitted);
    text.send();
}

void cmd_sp_ring(int id, const char* line) {
    // Read once, so the window, the loop and the reported total all use the same count.
    const uint64_t total = g_spdom_seq;
    const uint64_t n = ring_window(line, 64, total, kSpDomainRingSize);
    const size_t budget = size_t(n) * 200;
    DebugText text(budget + 256);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    // No entry is filtered here, so the first index alone marks where the comma is left out. The
    // sequence printed comes from the stored record, which lets a reader check it against the
    // expected position.
    for (uint64_t i = total - n; i < total && text.length < budget; ++i) {
        const SpDomainEntry& r = g_spdom_ring[i & (kSpDomainRingSize - 1)];
        text.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                 "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                 i == total - n ? "" : ",", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame, r.prev_sp,
                 r.new_sp, r.target, r.ra, r.tcb);
    }
    text.add("]}");
    text.send();
}

void cmd_disp_ring(int id, const char* line) {
    const uint64_t total = g_disp_tail_seq;
    const uint64_t n = ring_window(line, 64, total, kDispTailSize);
    const size_t budget = size_t(n) * 130;
    DebugText text(budget + 256);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    // With 64 entries the budget is 8320 bytes, the loop stops at 8376 and the buffer holds 8576,
    // which leaves 200 for the last entry and the closing text.
    for (uint64_t i = total - n; i < total && text.length < budget + 56; ++i) {
        const DispatchRingEntry& r = g_disp_tail[i & (kDispTailSize - 1)];
        // The printed sequence is the loop index, the running count before masking, and not a
        // value read from the entry.
        text.add("%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                 i == total - n ? "" : ",", (unsigned long long)i, (unsigned long long)r.cycle, r.target, r.ra, r.sp);
    }
    text.add("]}");
    text.send();
}

// Arms the cycle watch on one program counter, with an optional end address that turns it into a
// region. The reply is built from the watch after arming, so it shows the addresses as they were
// stored.
void cmd_cyc_watch(int id, const char* line) {
    DebugCycleWatch& watch = debug_cycle_watch();
    char text[64];
    if (!json_get_str(line, "pc", text, sizeof text)) return send_error(id, "cyc_watch requires pc");
    // The address is hexadecimal with or without a prefix: 0x80010000 and 80010000 give the same
    // value. Text with no hex digits converts to 0.
    const char* digits = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? text + 2 : text;
    const uint32_t pc = uint32_t(std::strtoul(digits, nullptr, 16));
    // Stays 0 when the request has no end. The reply calls the watch a region when the stored
    // physical end is nonzero.
    uint32_t end = 0;
    debug_field_hex(line, "end", &end);
    const long n = debug_clamp_count(debug_field_long(line, "n", 16), long(kDebugCycleWatchRing));
    debug_state_arm_cycle_watch(pc, end, uint32_t(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                          id, watch.anchor_raw, watch.anchor_phys, watch.end_raw, watch.end_phys,
                          watch.end_phys ? 1 : 0, watch.max_hits);
}

// Sends the reply in pieces, header, entries and closing, so its size is not tied to a single
// buffer. The pieces form one JSON object, so nothing else may be sent between them.
void cmd_cyc_watch_dump(int id, const char*) {
    DebugCycleWatch& watch = debug_cycle_watch();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
        "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
        id, watch.anchor_raw, watch.anchor_phys, watch.end_raw, watch.end_phys, watch.end_phys ? 1 : 0,
        watch.armed ? 1 : 0, watch.max_hits, watch.hits);
    // Bounded by the ring size as well as the hit count, so a count beyond the ring cannot read
    // past its end.
    for (uint32_t i = 0; i < watch.hits && i < kDebugCycleWatchRing; ++i) {
        const DebugCycleWatchHit& h = watch.ring[i];
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", h.hit, h.pc,
                              (unsigned long long)h.cycles);
    }
    debug_server_send_line("]}");
}

// Disarms the watch and wipes its addresses, region state and recorded hits. The max_hits value is
// left as it was, so a dump after a clear still reports the old limit.
void cmd_cyc_watch_clear(int id, const char*) {
    DebugCycleWatch& watch = debug_cycle_watch();
    watch.armed = 0;
    watch.hits = 0;
    watch.anchor_raw = watch.anchor_phys = watch.end_raw = watch.end_phys = 0;
    watch.in_region = 0;
    watch.region_start = 0;
    std::memset(watch.ring, 0, sizeof(DebugCycleWatchHit) * kDebugCycleWatchRing);
    send_ok(id);
}

// Rebuilds the probe list from a preset, an explicit list or both, and arms it if at least one
// address results. Earlier probes are dropped even when the new request turns out to be empty.
void cmd_pc_probe_arm(int id, const char* line) {
    pc_probe_reset();
    // Disarmed while the list is being rebuilt; arming waits until the count is known to be
    // nonzero.
    pc_probe_set_armed(false, 0);
    const long sample_max = debug_clamp_count(debug_field_long(line, "n", 32), 64);
    const long set = debug_field_long(line, "qz_intro", 0);
    // Values 2 to 5 pick their own preset and 0 picks none. Everything else, 1 and negative
    // numbers included, takes the default preset.
    switch (set) {
    case 0: break;
    case 2: pc_probe_arm_qz_intro_ot_defaults(); break;
    case 3: pc_probe_arm_qz_intro_wood_defaults(); break;
    case 4: pc_probe_arm_qz_intro_depth_defaults(); break;
    case 5: pc_probe_arm_qz_intro_wood_dl_defaults(); break;
    default: pc_probe_arm_qz_intro_defaults(); break;
    }
    char pcs[512];
    // Handled after the preset so that one request can give both, and the count check below covers
    // the two together.
    if (json_get_str(line, "pcs", pcs, sizeof pcs)) pc_probe_parse_list(pcs);
    // Catches a request with neither source as well as a pcs text that yields no address. The
    // reset leaves a clean, disarmed state before the error goes out.
    if (pc_probe_count() == 0) {
        pc_probe_reset();
        pc_probe_set_armed(false, 0);
        return send_error(id, "pc_probe_arm needs pcs=... and/or qz_intro=1..5");
    }
    pc_probe_set_armed(true, int(sample_max));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"qz_intro\":%d}", id,
                          pc_probe_count(), unsigned(sample_max), int(set));
}

void cmd_pc_probe_dump(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,"
                          "\"slots\":[",
                          id, pc_probe_armed() ? 1 : 0, pc_probe_count(), unsigned(pc_probe_sample_max()), 0u);
    for (int i = 0; i < pc_probe_count(); ++i)
        debug_server_send_fmt(
            "%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
            "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\","
            "\"last_depth\":\"0x%08X\",\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\","
            "\"last_frame\":%u}",
            i ? "," : "", pc_probe_address(i), 0ull, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u);
    debug_server_send_line("],\"samples\":[");
    debug_server_send_line("]}");
}

void cmd_pc_probe_clear(int id, const char*) {
    pc_probe_reset();
    pc_probe_set_armed(false, 0);
    send_ok(id);
}

void cmd_mmio_dump(int id, const char* line) {
    empty_trace_dump(id, line, debug_traces().mmio_trace, "mmio trace not initialized", true, 262144,
                     (32u << 20) + 256);
}

void cmd_rtrace_dump(int id, const char* line) {
    empty_trace_dump(id, line, debug_traces().mmio_rtrace, "rtrace not initialized", true, 262144, (32u << 20) + 256);
}

// Unlike the other two dumps, this one takes no addr field, and it allows a larger count.
void cmd_gp1_dump(int id, const char* line) {
    empty_trace_dump(id, line, debug_traces().gp1_trace, "gp1 trace not initialized", false, 524288, (2u << 20) + 256);
}

void cmd_mmio_clear(int id, const char*) {
    debug_trace_ring_reset(&debug_traces().mmio_trace);
    send_ok(id);
}

// Resets the trace ring alone. The ranges armed by cmd_rtrace_arm are kept beside the ring and
// stay in force, with their slots still taken.
void cmd_rtrace_clear(int id, const char*) {
    debug_trace_ring_reset(&debug_traces().mmio_rtrace);
    send_ok(id);
}

// Sets or queries the freeze frame. Without a frame, or with a negative one, the stored value is
// left alone and the reply just reports it.
void cmd_capture_freeze(int id, const char* line) {
    DebugTraces& traces = debug_traces();
    bool present = false;
    const long frame = debug_field_long(line, "frame", -1, &present);
    if (present && frame >= 0) traces.capture_freeze_frame = uint32_t(frame);
    const uint32_t current = uint32_t(s_frame_count);
    // Subtracting 1 in unsigned arithmetic folds two tests into one. A freeze frame of 100 gives
    // 99, so frozen is 0 at frame 99 and 1 from frame 100 on. A freeze frame of 0 wraps to
    // 0xFFFFFFFF, which no frame exceeds, so 0 means off.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                          traces.capture_freeze_frame, current, traces.capture_freeze_frame - 1u < current ? 1 : 0);
}

void cmd_rtrace_arm(int id, const char* line) {
    DebugTraces& traces = debug_traces();
    // Checked before a slot is taken, since the count is used directly as the index into the fixed
    // range array.
    if (traces.mmio_rtrace_range_count >= kDebugRtraceRanges) return send_error(id, "max ranges reached");
    uint32_t lo = 0, hi = 0;
    // Both ends are parsed before the count goes up, so a request that lacks one does not use up a
    // slot.
    if (!debug_field_hex(line, "lo", &lo)) return send_error(id, "missing lo");
    if (!debug_field_hex(line, "hi", &hi)) return send_error(id, "missing hi");
    const int slot = traces.mmio_rtrace_range_count++;
    // The mask drops the top three bits, which select the MIPS segment, so mirrors of an address
    // compare equal: 0xBF801810 becomes 0x1F801810. The reply shows the masked bounds.
    traces.mmio_rtrace_ranges[slot] = {lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          traces.mmio_rtrace_ranges[slot].lo, traces.mmio_rtrace_ranges[slot].hi);
}

void cmd_rtrace_ranges(int id, const char*) {
    DebugTraces& traces = debug_traces();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, traces.mmio_rtrace_range_count);
    // The slots printed are the array positions that cmd_rtrace_arm returned, in the order in
    // which they were armed.
    for (int i = 0; i < traces.mmio_rtrace_range_count; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, traces.mmio_rtrace_ranges[i].lo,
                              traces.mmio_rtrace_ranges[i].hi);
    }
    debug_server_send_line("]}");
}

void cmd_rtrace_stats(int id, const char*) {
    // The capacity is a literal equal to the count limit that cmd_rtrace_dump passes; the two need
    // to change together.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
        "\"ranges\":%d}",
        id, 0ull, 262144, 0ull, 0ull, debug_traces().mmio_rtrace_range_count);
}

void cmd_mdec_state(int id, const char*) {
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    // Several keys are named differently from the fields that supply them: input_count comes from
    // received, input_full from spare, decode_stop_reason from result, and dma_out_words from
    // output_reads. The order of the arguments is what ties them together.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
        "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
        "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
        "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%llu}",
        id, m.command, m.expected, m.received, m.output_length, m.output_position, unsigned(m.depth),
        unsigned(m.is_signed), unsigned(m.bit15), unsigned(m.busy), unsigned(m.spare),
        unsigned(m.data_in_request_enable), unsigned(m.data_out_request_enable), m.last_status, m.macroblocks, m.blocks,
        m.result, m.consumed, m.decode_input, m.dma_input_words, m.output_reads, m.reads_past_end,
        (unsigned long long)mdec_debug_get_event_total());
}

void cmd_mdec_trace(int id, const char* line) {
    const uint64_t total = mdec_debug_get_event_total();
    char bound[32];
    // The bounds are read as text so that they can span 64 bits. Base 0 accepts decimal, 0x for
    // hexadecimal and a leading 0 for octal. Without seq_lo the window starts 256 before the end,
    // or at 0 when fewer events exist.
    uint64_t seq_lo = json_get_str(line, "seq_lo", bound, sizeof bound) ? std::strtoull(bound, nullptr, 0)
                                                                        : (total < 256 ? 0 : total - 256);
    uint64_t seq_hi = json_get_str(line, "seq_hi", bound, sizeof bound) ? std::strtoull(bound, nullptr, 0) : total;
    if (seq_hi > total) seq_hi = total;
    // The oldest sequence still counted as held, for a window of 4096: a total of 5000 gives 904,
    // and a lower seq_lo is raised to it. The reply carries the adjusted bounds.
    const uint64_t oldest = total < 4096 ? 0 : total - 4096;
    if (seq_lo < oldest) seq_lo = oldest;
    debug_clamp_count(debug_field_long(line, "count", 256), 4096);
    // The MDEC's event source holds no events in this system, so nothing is copied.
    DebugText text(256);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
             (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)seq_lo,
             (unsigned long long)seq_hi);
    text.add("],\"emitted\":%u}", 0u);
    text.send();
}

void cmd_mdec_trace_clear(int id, const char*) {
    mdec_debug_clear();
    send_ok(id);
}

void cmd_fmv_state(int id, const char*) {
    // Starting values for the configuration call, which receives their addresses. An auto_skip of
    // -1 differs from both off and on.
    int auto_skip = -1, total_table = 0, movie_id = 0, no_xa_hold = 0;
    const char* path = nullptr;
    debug_get_fmv_config(&auto_skip, &total_table, &movie_id, &no_xa_hold, &path);
    char escaped[1024];
    // A null path is reported as the text (null), so the key keeps a string value. The path is
    // escaped because backslashes in it would otherwise break the JSON.
    json_escape_string(escaped, sizeof escaped, path ? path : "(null)");
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    // Combines the skip configuration with live counters from the MDEC, the CD-ROM and the pad, so
    // one request shows whether a movie is decoding and streaming. The table and movie values are
    // printed as 32-bit hex, and the pad is masked to 16 bits to fit its four digits.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
        "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
        "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
        "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
        id, escaped, auto_skip, no_xa_hold, uint32_t(total_table), uint32_t(movie_id), mdec_get_decode_count(),
        m.macroblocks, m.output_reads, cdrom_xa_stream_active(), (unsigned long long)cdrom_get_dataready_fires(),
        (unsigned long long)g_cdrom_deliver_count, unsigned(sio_get_pad_buttons() & 0xFFFFu));
}

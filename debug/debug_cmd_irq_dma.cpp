// Interrupts, video timing, device deadlines, root counters and the DMA controller with its records. All of them
// only read, except dma_trace_clear.
#include <cstdio>
#include <cstring>

#include "bus/bus.h"
#include "debug/debug_cmd_internal.h"
#include "devices/dma.h"
#include "devices/timers.h"
#include "diag/diag_state.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "sio/sio.h"
#include "timing/timing.h"

namespace {

// The record keeps its kind as a character code. A code outside the three cases, such as 0, prints
// as "unknown", so the reply's string field is filled whatever the record holds.
const char* dma_kind_text(uint32_t kind) {
    switch (kind) {
    case 'W': return "write";
    case 'S': return "start";
    case 'C': return "complete";
    default: return "unknown";
    }
}

}  // namespace

// The status register is split into the bits that decide whether an interrupt gets through. For
// example 0x00400401 gives IEc 1 (bit 0), IM2 1 (bit 10) and BEV 1 (bit 22). "pending" is i_stat
// and i_mask combined, so a raised but masked source shows in i_stat only.
void cmd_irq_state(int id, const char*) {
    const CPUState* cpu = __atomic_load_n(&debug_cpu_ptr, __ATOMIC_ACQUIRE);
    // Register 12 of coprocessor 0 is the status register. With no CPU state published it is taken
    // as 0, so the controller values still go out and the three flags read 0.
    const uint32_t sr = cpu ? cpu->cop0[12] : 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
        "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
        id, g_irq.i_stat, g_irq.i_mask, g_irq.i_stat & g_irq.i_mask, sr, int(sr & 1u), int((sr >> 10) & 1u),
        int((sr >> 22) & 1u), dma_get_dpcr(), dma_get_dicr());
}

// The reply holds counts and the current video timing, and nothing is divided here. A client that
// wants a rate has to ask twice and compare the two replies.
void cmd_vblank_rate(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
        "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,"
        "\"hblank_cycles\":%u,\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
        id, (unsigned long long)g_vblank_raise_count, (unsigned long long)g_vblank_deliver_count,
        (unsigned long long)g_pollhack_vblank_count, int(gpu::g_doff_min_last), int(gpu::g_doff_max_last),
        uint32_t(gpu::g_doff_cnt_last), psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles,
        g_psx_hblank_cycles, g_psx_lines_per_frame, uint32_t(psx_video_timing_generation()));
}

void cmd_cycles_to_next_event(int id, const char*) {
    // The mask is copied once so that the four device deadlines and the i_mask in the reply rest
    // on the same value. cycles_to_next_event() takes no mask, so its result does not come from
    // this copy.
    const uint32_t mask = g_irq.i_mask;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
        "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
        id, g_irq.i_stat, mask, cycles_to_next_event(), timers_cycles_to_irq(mask), cdrom_cycles_to_irq(mask),
        dma_cycles_to_irq(mask), sio_cycles_to_irq(mask));
}

// One snapshot call fills all five arrays before any text is made, so formatting works on local
// copies and not on the live counters.
void cmd_timers_state(int id, const char*) {
    uint16_t values[3], targets[3];
    uint32_t modes[3], lines[3], fractions[3];
    timers_get_snapshot(values, modes, targets, lines, fractions);
    char text[1024];
    size_t n = size_t(std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"timers\":[", id));
    // snprintf returns the length it wanted to write, which can exceed the space left. Testing n
    // against the buffer size before each further write keeps "sizeof text - n" from wrapping to a
    // huge unsigned number.
    for (int ch = 0; ch < 3 && n < sizeof text; ++ch)
        n += size_t(std::snprintf(text + n, sizeof text - n,
                                  "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,"
                                  "\"frac\":%u}",
                                  ch ? "," : "", ch, unsigned(values[ch]), modes[ch], unsigned(targets[ch]),
                                  int(lines[ch]), fractions[ch]));
    if (n < sizeof text) std::snprintf(text + n, sizeof text - n, "]}");
    debug_server_send_line(text);
}

// Gathers the controller registers, the seven channels, the GPU list-walk statistics and the
// latest cancelled walks into one reply. Both state structures are zeroed before they are filled.
void cmd_dma_state(int id, const char*) {
    // The entry loops stop adding once 3904 of the 4096 bytes are used. The remaining 192 bytes
    // are room for an entry begun just under the limit and for the closing brackets.
    constexpr size_t kLimit = 3904;
    DmaDebugState state{};
    dma_debug_get_state(&state);
    DmaGpuOtStats ot{};
    dma_debug_get_gpu_ot_stats(&ot);
    DebugText text(4096);
    if (!text.data) return send_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, state.dpcr,
             state.dicr);
    for (int ch = 0; ch < 7 && text.length < kLimit; ++ch) {
        // Some reply names differ from the field names: "active" is busy, "remaining_words" is
        // progress_a and "cycles_accum" is progress_b. A change to either side has to keep this
        // pairing for clients.
        const DmaDebugChannel& c = state.channels[ch];
        text.add("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                 "\"remaining_words\":%u,\"cycles_accum\":%u}",
                 ch ? "," : "", ch, c.madr, c.bcr, c.chcr, c.busy, c.progress_a, c.progress_b);
    }
    text.add("]");
    // Here "words_last" and "words_max" are filled from last_steps and max_steps, and "active"
    // tells whether a walk is under way.
    text.add(",\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
             "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
             "\"cycles_max\":%llu,\"active\":%u}",
             (unsigned long long)ot.walks_started, (unsigned long long)ot.starts_during_walk,
             (unsigned long long)ot.walks_completed, (unsigned long long)ot.walks_cancelled, ot.last_nodes,
             ot.max_nodes, ot.last_steps, ot.max_steps, (unsigned long long)ot.last_cycles,
             (unsigned long long)ot.max_cycles, unsigned(ot.walk_active));
    text.add(",\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,"
             "\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
             (unsigned long long)ot.chcr_reads, (unsigned long long)ot.chcr_reads_during_walk, ot.cancel_index,
             ot.initiator_pc);
    // cancel_index is a running count, not a slot number. It is copied once so that the start and
    // the end of the loop below agree.
    const uint32_t count = ot.cancel_index;
    const uint32_t shown = count < 8 ? count : 8;
    // Prints up to eight of the latest cancels, oldest first. With a count of 11 the numbers run
    // from 3 to 10, which the mask turns into slots 3 to 7 and then 0 to 2. The second counter i
    // exists for the comma, because number need not start at 0.
    for (uint32_t number = count - shown, i = 0; number < count && text.length < kLimit; ++number, ++i) {
        const DmaGpuCancelRecord& r = ot.cancels[number & 7u];
        text.add("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
                 i ? "," : "", r.store_pc, r.chcr, r.nodes, r.steps, r.cycles, r.chcr_reads);
    }
    text.add("]");
    text.add("}");
    text.send();
}

// Sends the newest "count" trace entries, oldest of them first. Entries are addressed by their
// running sequence number, and the slot is derived from it.
void cmd_dma_trace_dump(int id, const char* line) {
    const long count = debug_clamp_count(debug_field_long(line, "count", 256), long(kDmaTraceSize));
    // Each entry is given 512 bytes. The loop stops at budget - 256 and the buffer has 256 more,
    // so an entry begun just under the limit still has 512 bytes for itself and the tail. The
    // subtraction is unsigned, so count must be at least 1 here.
    const size_t budget = size_t(count) * 512;
    DebugText text(budget + 256);
    if (!text.data) return send_error(id, "oom");
    const DmaTraceEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_trace(&ring);
    // After the ring has filled, new entries replace the earliest ones, so the first sequence
    // still held is total minus the ring size. Before that it is 0.
    const uint64_t oldest = total >= kDmaTraceSize ? total - kDmaTraceSize : 0;
    // Asking for more entries than were recorded starts at 0 instead of wrapping below it.
    const uint64_t wanted = total >= uint64_t(count) ? total - uint64_t(count) : 0;
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
             (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t seq = wanted > oldest ? wanted : oldest; ring && seq < total && text.length < budget - 256; ++seq) {
        // Masking with the size minus one picks the right slot only while kDmaTraceSize is a power
        // of two.
        const DmaTraceEntry& e = ring[seq & (kDmaTraceSize - 1)];
        // A slot whose stored number is not the expected one holds some other entry and is
        // skipped. "emitted" can therefore be lower than the requested count.
        if (e.sequence != seq) continue;
        text.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\","
                 "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                 "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                 "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                 emitted ? "," : "", (unsigned long long)e.sequence, e.frame, dma_kind_text(e.kind),
                 uint32_t(e.channel), e.words, e.madr, e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after,
                 e.istat_before, e.istat_after, e.function, e.store_pc);
        ++emitted;
    }
    text.add("],\"emitted\":%d}", emitted);
    text.send();
}

void cmd_dma_trace_clear(int id, const char*) {
    dma_debug_clear_trace();
    send_ok(id);
}

// Lists CD-ROM transfers, optionally limited to a range of start frames. The walk normally begins
// at the oldest record held, while a nonzero "newest" begins it "count" records before the end. A
// negative or absent frame bound means no bound on that side.
void cmd_dma_cdrom_history(int id, const char* line) {
    constexpr size_t kRecordBudget = 1152;
    const long count = debug_clamp_count(debug_field_long(line, "count", 256), long(kDmaCdromHistorySize));
    const long frame_lo = debug_field_long(line, "frame_lo", -1);
    const long frame_hi = debug_field_long(line, "frame_hi", -1);
    const bool newest = debug_field_long(line, "newest", 0) != 0;
    const size_t budget = size_t(count) * kRecordBudget;
    DebugText text(budget + 256);
    if (!text.data) return send_error(id, "oom");
    const DmaCdromHistoryRecord* ring = nullptr;
    const uint64_t total = dma_debug_get_cdrom_history(&ring);
    const uint64_t oldest = total >= kDmaCdromHistorySize ? total - kDmaCdromHistorySize : 0;
    uint64_t start = oldest;
    // The test against total comes first because it keeps the unsigned subtraction from wrapping.
    // The second test stops the start from moving before the oldest record held. With total 100,
    // count 10 and oldest 0 the walk starts at 90. This happens before the frame filter, so
    // "newest" with a frame range may print fewer than ten.
    if (newest && uint64_t(count) < total && oldest < total - uint64_t(count)) start = total - uint64_t(count);
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
             (unsigned long long)oldest);
    int emitted = 0;
    // The 896 bytes held back here and the 256 extra in the buffer add up to 1152, one full record
    // budget, for the last record and the closing text.
    for (uint64_t seq = start; ring && seq < total && emitted < count && text.length < budget - 896; ++seq) {
        const DmaCdromHistoryRecord& r = ring[seq & (kDmaCdromHistorySize - 1)];
        if (r.sequence != seq) continue;
        // The filter looks at the frame a transfer started in, so one that began before frame_lo
        // and ended inside the range is left out. Both sides are widened to signed 64 bits to
        // compare the unsigned frame with the signed bound.
        if (frame_lo >= 0 && int64_t(r.frame_start) < int64_t(frame_lo)) continue;
        if (frame_hi >= 0 && int64_t(r.frame_start) > int64_t(frame_hi)) continue;
        text.add("%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
                 "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
                 "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\","
                 "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                 "\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,"
                 "\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,\"completed\":%u,"
                 "\"first_words\":",
                 emitted ? "," : "", (unsigned long long)r.sequence, r.frame_start, r.frame_end, r.address_start,
                 r.address_end, r.expected_words, r.delivered_words, r.bcr, r.chcr, r.dpcr, r.dicr_start, r.dicr_end,
                 r.istat_start, r.istat_end, r.function, r.store_pc, r.cd_lba, int32_t(r.cd_sector_size_start),
                 int32_t(r.cd_sector_pos_start), int32_t(r.cd_sector_pos_end), r.cd_mode,
                 unsigned(r.cd_sector_available_start), unsigned(r.cd_sector_available_end), unsigned(r.completed));
        // The counts come from the record; they are held to the arrays so that a stray count never reads past.
        const unsigned first_count = r.first_count < 16 ? r.first_count : 16;
        const unsigned last_count = r.last_count < 16 ? r.last_count : 16;
        // The helper works on the raw buffer and is given the address of the length, because the
        // add calls after it must continue behind the array.
        append_word_array(text.data, text.capacity, &text.length, r.first_words, first_count);
        text.add(",\"last_words\":");
        append_word_array(text.data, text.capacity, &text.length, r.last_words, last_count);
        text.add("}");
        ++emitted;
    }
    text.add("],\"emitted\":%d}", emitted);
    text.send();
}

// Reports the totals of the GPU holds. The ring pointer is taken only because the same call hands
// out both. In the reply "words" carries totals.steps, while "steps" carries totals.iterations.
void cmd_dma_hold_stats(int id, const char*) {
    DmaHoldTotals totals{};
    const DmaHoldRecord* ring = nullptr;
    dma_debug_get_gpu_hold(&totals, &ring);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,"
        "\"words\":%llu,\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}",
        id, (unsigned long long)s_frame_count, (unsigned long long)totals.holds, (unsigned long long)totals.cycles,
        (unsigned long long)totals.host_us, (unsigned long long)totals.steps, (unsigned long long)totals.iterations,
        (unsigned long long)totals.exception_holds, (unsigned long long)totals.exception_cycles,
        (unsigned long long)totals.exception_host_us);
}

// Sends its reply in pieces: the head, each entry, the commas between them and the closing. No
// buffer has to be sized for the whole list, but every piece must go out in this order to form
// valid JSON.
void cmd_imask_trace(int id, const char* line) {
    const long count = debug_field_long(line, "count", 64);
    const bool only_b7c = debug_field_long(line, "only_b7c", 0) != 0;
    int next = 0, total = 0;
    const ImaskTraceEntry* ring = memory_get_imask_trace(&next, &total);
    long n = 0;
    // Without a ring or entries n stays 0, so the loop below does not touch the pointer and the
    // list is empty. Otherwise n is held between 1 and the smaller of total and the ring size.
    if (ring && total > 0) {
        n = count < long(total) ? count : long(total);
        if (n < 1) n = 1;
        if (n > kImaskTraceSize) n = kImaskTraceSize;
    }
    // "count" is the number of slots looked at, fixed before the filter runs. With only_b7c set,
    // fewer entries than that may follow.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
        int(memory_get_imask_bit7_set_count()), int(memory_get_imask_bit7_clear_count()), total, int(n));
    // The next index is reduced into the ring first, so that a stray value can never index outside it.
    const long first = ((long(next) % kImaskTraceSize) - n + 2L * kImaskTraceSize) % kImaskTraceSize;
    int printed = 0;
    // Goes from the oldest chosen slot up to the one just before the next index. With next 5 and n
    // 8 it begins three slots before the end of the ring, wraps and finishes at slot 4.
    for (long i = 0; i < n; ++i) {
        const ImaskTraceEntry& e = ring[(first + i) % kImaskTraceSize];
        if (only_b7c && !e.serial_cleared) continue;
        // The counter rises only for entries that pass the filter, so skipped ones leave no stray
        // comma, even when the first slots are all skipped.
        if (printed++) debug_server_send_line(",");
        debug_server_send_fmt(
            "{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,"
            "\"b7c\":%d,\"exc\":%d}",
            e.old_mask, e.new_mask, e.function, e.store_pc, int(e.width), int(e.serial_set), int(e.serial_cleared),
            int(e.in_exception));
    }
    debug_server_send_line("]}\n");
}

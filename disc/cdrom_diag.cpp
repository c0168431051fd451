// What the controller records about itself for diagnosing loading stalls and lost interrupts: the event
// trace, the command and sector histories, per-sector timing records with their statistics, read bursts,
// the delay probes and the debug copies. Nothing here changes the controller's behaviour.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag_state.h"
#include "disc/cdrom_internal.h"
#include "platform/env.h"
#include "timing/timing.h"

namespace cdrom {

namespace {

struct ProbeTotals {
    uint64_t count, cycles;
};

struct Diagnostics {
    CdromTraceRecord trace[kCdromTraceSize];
    uint64_t trace_seq;
    CdromCommandRecord commands[kCdromCommandHistorySize];
    uint64_t command_seq;
    CdromSectorRecord sectors[kCdromSectorHistorySize];
    uint64_t sector_seq;
    CdromTimingRecord timing[kCdromTimingSize];
    uint64_t timing_total;
    uint64_t timing_reset_seq, timing_reset_cycle, timing_stream_starts;
    int64_t timing_pending_seq, timing_irq_seq, timing_current_seq;
    CdromBurst bursts[kCdromBurstSize];
    uint32_t burst_count;
    ProbeTotals probes[5];
};

Diagnostics s_diag;
int s_bisect = -1;

uint64_t host_ms() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

int32_t pending_delay() { return g_regs.pending.active ? int32_t(rel_cycles(g_regs.pending.due)) : 0; }

// The timing record of sequence n when its slot still holds it.
CdromTimingRecord* timing_slot(int64_t n) {
    if (n < 0) return nullptr;
    CdromTimingRecord& r = s_diag.timing[uint64_t(n) % kCdromTimingSize];
    return r.seq == uint64_t(n) && uint64_t(n) < s_diag.timing_total ? &r : nullptr;
}

}  // namespace

void diag_reset() {
    std::memset(s_diag.trace, 0, sizeof s_diag.trace);
    s_diag.trace_seq = 0;
    std::memset(s_diag.commands, 0, sizeof s_diag.commands);
    s_diag.command_seq = 0;
    std::memset(s_diag.sectors, 0, sizeof s_diag.sectors);
    s_diag.sector_seq = 0;
    s_diag.timing_pending_seq = s_diag.timing_irq_seq = s_diag.timing_current_seq = -1;
}

void trace(uint8_t kind, uint32_t addr, uint32_t val, uint8_t w) {
    CdromTraceRecord& r = s_diag.trace[s_diag.trace_seq % kCdromTraceSize];
    const SectorSlot& slot = g_stream.ring[g_stream.ring_read];
    r.seq = s_diag.trace_seq++;
    r.addr = addr;
    r.val = val;
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
    r.frame = frame_counter();
    r.i_stat = psx_irq_get_stat();
    r.kind = kind;
    r.w = w;
    r.index = g_regs.index;
    r.stat = g_regs.stat;
    r.irq_enable = g_regs.irq_enable;
    r.irq_flag = g_regs.irq_flag;
    r.param_count = uint8_t(g_regs.param_count);
    r.response_read = uint8_t(g_regs.response_read);
    r.response_count = uint8_t(g_regs.response_count);
    r.sector_available = slot_has_unread(g_stream.ring_read) ? 1 : 0;
    r.request = g_regs.request;
    r.mode = g_regs.mode;
    r.pending_cmd = g_regs.pending.cmd;
    r.pending_active = uint8_t(g_regs.pending.active);
    r.reading = uint8_t(g_stream.reading);
    r.read_cmd = g_stream.read_cmd;
    r.sector_pos = slot.pos;
    r.sector_size = slot.size;
    r.pending_delay = pending_delay();
    r.read_delay = g_stream.read_delay;
}

void command_record(uint8_t kind, uint8_t cmd, const uint8_t* params, int count) {
    CdromCommandRecord& r = s_diag.commands[s_diag.command_seq % kCdromCommandHistorySize];
    std::memset(&r, 0, sizeof r);
    r.seq = s_diag.command_seq++;
    r.cycle = now();
    r.frame = frame_counter();
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
    r.i_stat = psx_irq_get_stat();
    r.kind = kind;
    r.cmd = cmd;
    r.param_count = uint8_t(count < 0 ? 0 : (count > 16 ? 16 : count));
    if (params) std::memcpy(r.params, params, r.param_count);
    r.stat = g_regs.stat;
    r.request = g_regs.request;
    r.irq_enable = g_regs.irq_enable;
    r.irq_flag = g_regs.irq_flag;
    r.mode = g_regs.mode;
    r.seek_min = g_cmd.seek_min, r.seek_sec = g_cmd.seek_sec, r.seek_sect = g_cmd.seek_sect;
    r.read_min = uint8_t(g_stream.read_min), r.read_sec = uint8_t(g_stream.read_sec);
    r.read_sect = uint8_t(g_stream.read_sect);
    r.read_cmd = g_stream.read_cmd;
    r.reading = g_stream.reading ? 1 : 0;
    r.pending_cmd = g_regs.pending.cmd;
    r.pending_active = g_regs.pending.active ? 1 : 0;
    r.queued_cmd = g_regs.queued.cmd;
    r.queued = g_regs.queued.queued ? 1 : 0;
    r.response_count = uint8_t(g_regs.response_count > 16 ? 16 : g_regs.response_count);
    std::memcpy(r.response, g_regs.response_fifo, r.response_count);
}

void sector_record(int lba, int size, bool delivered, bool xa_audio, uint8_t skip_reason, const uint8_t* bytes) {
    CdromSectorRecord& r = s_diag.sectors[s_diag.sector_seq % kCdromSectorHistorySize];
    r.seq = s_diag.sector_seq++;
    r.lba = lba;
    r.size = size;
    r.frame = frame_counter();
    r.mode = g_regs.mode;
    r.have_raw = g_stream.last.have_raw;
    r.raw_mode = g_stream.last.raw_mode;
    r.xa_file = g_stream.last.xa_file, r.xa_channel = g_stream.last.xa_channel;
    r.xa_submode = g_stream.last.xa_submode, r.xa_coding = g_stream.last.xa_coding;
    r.data_delivered = delivered ? 1 : 0;
    r.xa_audio_delivered = xa_audio ? 1 : 0;
    r.skip_reason = skip_reason;
    r.bytes_len = 128;
    std::memcpy(r.bytes, bytes, 128);
}

void timing_open(int lba) {
    const uint64_t n = s_diag.timing_total++;
    CdromTimingRecord& r = s_diag.timing[n % kCdromTimingSize];
    r = {};
    r.seq = n;
    r.due = g_stream.timing_next_due ? g_stream.timing_next_due : now();
    r.buffer = now();
    r.frame = frame_counter();
    r.lba = lba;
    s_diag.timing_current_seq = int64_t(n);
}

void timing_flag(uint8_t flags) {
    if (CdromTimingRecord* r = timing_slot(s_diag.timing_current_seq)) {
        r->flags |= flags;
        if (flags & 0x10) {
            r->irq_arm = now();
            s_diag.timing_irq_seq = int64_t(r->seq);
        }
    }
}

void timing_mark_pending() { s_diag.timing_pending_seq = s_diag.timing_current_seq; }

void timing_mark_lost() {
    if (CdromTimingRecord* r = timing_slot(s_diag.timing_pending_seq)) r->flags |= 0x08;
}

void timing_mark_deferred_armed() {
    if (CdromTimingRecord* r = timing_slot(s_diag.timing_pending_seq)) {
        r->flags |= 0x10;
        r->irq_arm = now();
        s_diag.timing_irq_seq = int64_t(r->seq);
    }
    s_diag.timing_pending_seq = -1;
}

void timing_mark_intc_seen() {
    CdromTimingRecord* r = timing_slot(s_diag.timing_irq_seq);
    if (r && !(r->flags & 0x20)) {
        r->flags |= 0x20;
        r->intc = now();
    }
}

void timing_stream_start() { ++s_diag.timing_stream_starts; }

void burst_note() {
    const uint32_t frame = frame_counter();
    const int rate = g_stream.route_active && g_stream.route_active_index >= 0
                         ? g_stream.routes[g_stream.route_active_index].rate
                         : g_stream.instant_max_per_frame;
    const int divisor = g_stream.route_active ? 0 : g_stream.speed_divisor;
    if (s_diag.burst_count > 0) {
        CdromBurst& b = s_diag.bursts[(s_diag.burst_count - 1) % kCdromBurstSize];
        if (uint64_t(b.end_frame) + 30 >= frame) {
            b.end_frame = frame;
            b.end_ms = host_ms();
            ++b.sectors;
            b.rate = rate;
            b.divisor = divisor;
            return;
        }
    }
    CdromBurst& b = s_diag.bursts[s_diag.burst_count++ % kCdromBurstSize];
    b = {frame, frame, host_ms(), host_ms(), 1, rate, divisor};
}

bool recent_burst() {
    if (s_diag.burst_count == 0) return false;
    const CdromBurst& b = s_diag.bursts[(s_diag.burst_count - 1) % kCdromBurstSize];
    return uint64_t(b.end_frame) + 30 >= frame_counter();
}

void probe_add(Probe p, uint64_t cycles) {
    s_diag.probes[p].count += 1;
    s_diag.probes[p].cycles += cycles;
}

void bisect_log_stream_start(int delay) {
    if (s_bisect < 0) {
        s_bisect = platform_env_flag("PSX_RB_CD_BISECT") ? 1 : 0;
    }
    if (!s_bisect) return;
    const int lba = read_position_lba();
    std::fprintf(stderr,
                 "kelvardin: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 (unsigned long long)now(), interrupts_get_cycles_since_vblank(), delay, g_regs.mode,
                 g_stream.speed_divisor, g_stream.read_cmd, lba, g_stream.read_min, g_stream.read_sec,
                 g_stream.read_sect, g_regs.irq_flag, int(rel_cycles(g_regs.irq_present_due)));
    std::fflush(stderr);
}

}  // namespace cdrom

using namespace cdrom;

extern "C" {

// Nothing counts the overwrites yet: all zero.
CdromIrqOverwrites cdrom_debug_irq_overwrites(void) { return CdromIrqOverwrites{}; }

uint64_t cdrom_debug_get_trace(const CdromTraceRecord** ring) {
    if (ring) *ring = s_diag.trace;
    return s_diag.trace_seq;
}

uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** ring) {
    if (ring) *ring = s_diag.commands;
    return s_diag.command_seq;
}

uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** ring) {
    if (ring) *ring = s_diag.sectors;
    return s_diag.sector_seq;
}

void cdrom_debug_clear_trace(void) {
    std::memset(s_diag.trace, 0, sizeof s_diag.trace);
    s_diag.trace_seq = 0;
}

void cdrom_debug_clear_command_history(void) {
    std::memset(s_diag.commands, 0, sizeof s_diag.commands);
    s_diag.command_seq = 0;
}

void cdrom_debug_clear_sector_history(void) {
    std::memset(s_diag.sectors, 0, sizeof s_diag.sectors);
    s_diag.sector_seq = 0;
}

void cdrom_debug_snapshot(CdromDebugSnapshot* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    const SectorSlot& slot = g_stream.ring[g_stream.ring_read];
    out->trace_seq = s_diag.trace_seq;
    out->index = g_regs.index, out->stat = g_regs.stat, out->request = g_regs.request;
    out->irq_enable = g_regs.irq_enable, out->irq_flag = g_regs.irq_flag, out->mode = g_regs.mode;
    out->seek_min = g_cmd.seek_min, out->seek_sec = g_cmd.seek_sec, out->seek_sect = g_cmd.seek_sect;
    out->pending_cmd = g_regs.pending.active ? g_regs.pending.cmd : 0;
    out->queued_cmd = g_regs.queued.cmd;
    out->queued = uint8_t(g_regs.queued.queued);
    out->queued_param_count = uint8_t(g_regs.queued.count);
    out->has_disc = cdrom_has_disc();
    out->param_count = g_regs.param_count;
    out->response_read = g_regs.response_read;
    out->response_count = g_regs.response_count;
    out->sector_pos = slot.pos;
    out->sector_available = slot_has_unread(g_stream.ring_read) ? 1 : 0;
    out->sector_size = slot.size;
    out->reading = g_stream.reading;
    out->read_min = g_stream.read_min, out->read_sec = g_stream.read_sec, out->read_sect = g_stream.read_sect;
    out->read_cmd = g_stream.read_cmd;
    out->filter_file = g_cmd.filter_file, out->filter_channel = g_cmd.filter_channel;
    out->muted = g_cmd.muted ? 1 : 0;
    out->read_delay = g_stream.read_delay;
    out->irq_present_in = int(rel_cycles(g_regs.irq_present_due));
    out->pending_active = g_regs.pending.active;
    out->pending_delay = pending_delay();
    out->pending_phase = g_regs.pending.phase;
    out->speed_divisor = g_stream.speed_divisor;
    out->i_stat = psx_irq_get_stat();
    out->last_sector_lba = g_stream.last.lba;
    out->last_sector_size = g_stream.last.size;
    out->last_sector_frame = g_stream.last.frame;
    out->last_sector_mode = g_stream.last.mode;
    out->last_sector_have_raw = g_stream.last.have_raw;
    out->int1_pended = g_stream.int1_pended;
    out->int1_lost = g_stream.int1_lost;
    out->ring_starved = g_stream.ring_starved;
    out->ring_dropped = g_stream.ring_dropped;
    out->accel_consumer_waits = g_stream.accel_consumer_waits;
    out->accel_consumer_wait_cycles = g_stream.accel_consumer_wait_cycles;
    out->dataready_deferred = g_regs.pending_dataready ? 1 : 0;
}

uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t length, void* buffer, CdromLastSectorInfo* info) {
    if (info) {
        std::memset(info, 0, sizeof *info);
        const SectorSlot& slot = g_stream.ring[g_stream.ring_read];
        info->slot_available = slot_has_unread(g_stream.ring_read) ? 1 : 0;
        info->slot_pos = slot.pos;
        info->slot_size = slot.size;
        info->last_lba = g_stream.last.lba;
        info->last_size = g_stream.last.size;
        info->last_frame = g_stream.last.frame;
        info->last_mode = g_stream.last.mode;
        info->last_have_raw = g_stream.last.have_raw;
    }
    const int size = g_stream.last.size;
    if (!buffer || size <= 0 || offset >= uint32_t(size)) return 0;
    const uint32_t n = length < uint32_t(size) - offset ? length : uint32_t(size) - offset;
    std::memcpy(buffer, g_stream.last.buffer + offset, n);
    return n;
}

void cdrom_timing_reset(void) {
    s_diag.timing_reset_seq = s_diag.timing_total;
    s_diag.timing_stream_starts = 0;
    s_diag.timing_reset_cycle = now();
    std::memset(s_diag.probes, 0, sizeof s_diag.probes);
}

uint64_t cdrom_timing_total(void) { return s_diag.timing_total; }

int cdrom_timing_record(uint64_t n, CdromTimingRecord* out) {
    if (!out || n >= s_diag.timing_total || s_diag.timing_total - n > kCdromTimingSize) return 0;
    const CdromTimingRecord& r = s_diag.timing[n % kCdromTimingSize];
    if (r.seq != n) return 0;
    *out = r;
    return 1;
}

void cdrom_timing_stats_json(char* buffer, int size) {
    if (!buffer || size <= 0) return;
    const uint64_t total = s_diag.timing_total;
    uint64_t first = s_diag.timing_reset_seq;
    if (total - first > kCdromTimingSize) first = total - kCdromTimingSize;
    uint64_t exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
    uint64_t pended = 0, lost = 0, refills = 0, data = 0, min_due = UINT64_MAX, max_buffer = 0;
    for (uint64_t n = first; n < total; ++n) {
        const CdromTimingRecord& r = s_diag.timing[n % kCdromTimingSize];
        if (r.seq != n || !(r.flags & 0x01)) continue;
        ++data;
        if (r.due < min_due) min_due = r.due;
        if (r.buffer > max_buffer) max_buffer = r.buffer;
        if (r.buffer == r.due) {
            ++exact;
            ++bins[0];
        } else if (r.buffer < r.due) {
            ++early;
        } else {
            const uint64_t l = r.buffer - r.due;
            ++late;
            late_sum += l;
            if (l > late_max) late_max = l;
            ++bins[l <= 64 ? 1 : l <= 1024 ? 2 : l <= 5000 ? 3 : 4];
        }
        if (r.flags & 0x10) {
            const uint64_t d = r.irq_arm - r.buffer;
            ++armed, arm_sum += d;
            if (d > arm_max) arm_max = d;
        }
        if (r.flags & 0x20) {
            const uint64_t d = r.intc - r.buffer;
            ++exposed, exp_sum += d;
            if (d > exp_max) exp_max = d;
            if (d > uint64_t(kSectorPeriod)) ++exp_over;
        }
        if (r.flags & 0x04) ++pended;
        if (r.flags & 0x08) ++lost;
        if (r.flags & 0x02) ++refills;
    }
    const uint64_t records = total - s_diag.timing_reset_seq;
    const ProbeTotals* p = s_diag.probes;
    uint64_t latency = 0;
    for (int i = 0; i < 5; ++i) latency += p[i].cycles;
    std::snprintf(
        buffer, size_t(size),
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
        "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
        "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
        (unsigned long long)s_diag.timing_stream_starts, (unsigned long long)records,
        (unsigned long long)(records >= kCdromTimingSize ? records - kCdromTimingSize : 0), (unsigned long long)data,
        (unsigned long long)exact, (unsigned long long)early, (unsigned long long)late,
        (unsigned long long)(late ? late_sum / late : 0), (unsigned long long)late_max, (unsigned long long)bins[0],
        (unsigned long long)bins[1], (unsigned long long)bins[2], (unsigned long long)bins[3],
        (unsigned long long)bins[4], (unsigned long long)armed, (unsigned long long)(armed ? arm_sum / armed : 0),
        (unsigned long long)arm_max, (unsigned long long)exposed, (unsigned long long)(exposed ? exp_sum / exposed : 0),
        (unsigned long long)exp_max, (unsigned long long)exp_over, (unsigned long long)pended, (unsigned long long)lost,
        (unsigned long long)refills, (unsigned long long)(data ? max_buffer - min_due : 0),
        (unsigned long long)(now() - s_diag.timing_reset_cycle), (unsigned long long)p[kProbeReadStart].count,
        (unsigned long long)p[kProbeReadStart].cycles, (unsigned long long)p[kProbePause].count,
        (unsigned long long)p[kProbePause].cycles, (unsigned long long)p[kProbeSeek].count,
        (unsigned long long)p[kProbeSeek].cycles, (unsigned long long)p[kProbeMotor].count,
        (unsigned long long)p[kProbeMotor].cycles, (unsigned long long)p[kProbeStop].count,
        (unsigned long long)p[kProbeStop].cycles, (unsigned long long)latency);
}

void cdrom_warm_route_stats_json(char* buffer, int size) {
    if (!buffer || size <= 0) return;
    const ReadStream& g = g_stream;
    int shown = g.route_active && g.route_active_index >= 0 ? g.route_active_index : (g.routes_count > 0 ? 0 : -1);
    const int arm = shown >= 0 ? g.routes[shown].arm_lba : -1;
    const int entries = shown >= 0 ? g.routes[shown].count : 0;
    const int rate = shown >= 0 ? g.routes[shown].rate : 0;
    std::snprintf(buffer, size_t(size),
                  "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
                  "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,"
                  "\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
                  g.route_configured ? 1 : 0, g.route_enabled ? 1 : 0, g.route_armed ? 1 : 0, g.route_active ? 1 : 0,
                  g.routes_count, g.route_active ? g.route_active_index : -1, arm, entries, g.route_next, rate,
                  (unsigned long long)g.route_matches, (unsigned long long)g.route_mismatches,
                  (unsigned long long)g.route_sectors, (unsigned long long)g.route_consumer_waits,
                  (unsigned long long)g.route_consumer_wait_cycles);
}

int cdrom_get_bursts(CdromBurst* out, int n) {
    if (!out || n <= 0) return 0;
    uint32_t k = s_diag.burst_count < kCdromBurstSize ? s_diag.burst_count : kCdromBurstSize;
    if (uint32_t(n) < k) k = uint32_t(n);
    for (uint32_t i = 0; i < k; ++i) out[i] = s_diag.bursts[(s_diag.burst_count - 1 - i) % kCdromBurstSize];
    return int(k);
}

uint32_t cdrom_get_burst_total(void) { return s_diag.burst_count; }

}  // extern "C"

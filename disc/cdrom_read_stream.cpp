// The data read stream: one sector per sector period into the 8-slot ring, data-ready interrupts (deferred
// while the guest has not acknowledged the last one), port 2 and DMA channel 3 reads of the current slot,
// the speed settings and the warm routes that serve known read sequences faster.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/dma.h"
#include "devices/spu.h"
#include "diag/diag.h"
#include "disc/cdrom_internal.h"
#include "disc/iso_interface.h"
#include "platform/env.h"

namespace cdrom {

// Shared by the command, register and audio code as well as the functions here. ring_write names
// the slot filled last and ring_read the slot the guest drains; they are equal when the guest is
// on the newest sector. read_min, read_sec and read_sect are binary, not BCD, and name the next
// sector to read.
ReadStream g_stream;

namespace {

// NotDelivered means the sector was read but kept out of the ring, as with decoded or filtered XA
// audio. The read position moves on after all three results.
enum class SectorResult { NotDelivered, Delivered, ReadError };

// -1 means the environment has not been asked yet; the first DMA word read settles it, so later
// changes to the variable have no effect.
int s_dma_trace = -1;

bool dma_trace_on() {
    if (s_dma_trace < 0) s_dma_trace = platform_env_flag("PSX_CD_DMA_TRACE") ? 1 : 0;
    return s_dma_trace == 1;
}

// At 33,868,800 cycles a second, 75 sectors a second give 451584 cycles each; double speed halves
// that to 225792.
int sector_period() { return (g_regs.mode & kModeDoubleSpeed) ? kSectorPeriod / 2 : kSectorPeriod; }

// The mode bits count as well as active playback, so a stream set up for XA already runs at
// console speed before its first audio sector is decoded.
bool xa_paced() { return g_audio.xa_active || (g_regs.mode & (kModeXaFilter | kModeXaAdpcm)); }

int active_route_rate() {
    const int i = g_stream.route_active_index;
    return (i >= 0 && i < g_stream.routes_count) ? g_stream.routes[i].rate : 32;
}

// Faster-than-console delays apply to plain data streams only: XA audio always plays at console speed.
int scale_stream_delay(int d) {
    if (xa_paced()) return d;
    if (g_stream.route_active)
        d = kFrameCycles / active_route_rate();
    else if (g_stream.speed_divisor != 0)
        d = d / g_stream.speed_divisor;
    else
        d = kFrameCycles / std::max(g_stream.instant_max_per_frame, 1);
    // The floor keeps high rates from collapsing the delay: 4096 per frame would give 137 cycles
    // and is raised to 500.
    return std::max(d, kMinStreamDelay);
}

// Carries frames into seconds and seconds into minutes, so 0:59:74 is followed by 1:00:00.
void advance_position() {
    if (++g_stream.read_sect >= 75) {
        g_stream.read_sect = 0;
        if (++g_stream.read_sec >= 60) {
            g_stream.read_sec = 0;
            ++g_stream.read_min;
        }
    }
}

// A raised flag does not count while a CD-ROM DMA transfer runs, because the guest is then taking
// data. A deferred data-ready interrupt counts either way.
bool guest_has_not_consumed() {
    return g_regs.pending_dataready || (g_regs.irq_flag != 0 && !dma_cdrom_transfer_active());
}

// A faster-than-console data stream holds its delay for at most one console-speed sector period while the
// guest has not taken the last sector.
bool accelerated_wait() {
    return !xa_paced() && !(g_regs.mode & kModeWholeSector) && g_stream.speed_divisor != 1 &&
           guest_has_not_consumed() && g_stream.accel_block_accum < sector_period();
}

void log_read_error_once(int lba) {
    static bool logged = false;
    if (logged) return;
    logged = true;
    std::fprintf(stderr, "cdrom: sector %d of the disc image cannot be read; the drive reports a read error\n", lba);
}

// Reads one sector, routes it to the XA decoder or the ring, and records it in g_stream.last. It
// raises no interrupt and leaves ring_read alone; sector_time does both according to the result.
// With no disc mounted the sector reads as zeros and is still delivered.
SectorResult read_sector_at(int m, int s, int f) {
    const int lba = msf_to_lba(m, s, f);
    uint8_t raw[2352];
    uint8_t user_copy[2048];
    const uint8_t* user = user_copy;
    bool have_raw = false;
    uint8_t mode_byte = 0, file = 0, channel = 0, submode = 0, coding = 0;
    std::memset(user_copy, 0, sizeof user_copy);
    if (g_regs.disc) {
        // The raw form is tried first because only it carries the header and subheader. After the
        // fallback to user data mode_byte stays 0, so the sector cannot be taken for XA audio.
        if (iso_read_raw_sector(g_regs.disc, lba, raw, sizeof raw)) {
            have_raw = true;
            mode_byte = raw[15];
            // A Mode 1 sector has no subheader: its user data follow the header at once.
            user = raw + (mode_byte == 1 ? 16 : 24);
            if (mode_byte == 2) file = raw[16], channel = raw[17], submode = raw[18], coding = raw[19];
        } else if (!iso_read_sector(g_regs.disc, lba, user_copy, sizeof user_copy)) {
            log_read_error_once(lba);
            return SectorResult::ReadError;
        }
    }

    const bool filter_on = (g_regs.mode & kModeXaFilter) != 0;
    // Both submode bits, audio (0x04) and real-time (0x40), must be set.
    const bool realtime_audio = mode_byte == 2 && (submode & 0x44) == 0x44;
    const bool filter_match = file == g_cmd.filter_file && channel == g_cmd.filter_channel;
    bool decoded = false;
    if (realtime_audio && (g_regs.mode & kModeXaAdpcm) && !g_cmd.muted) {
        const uint32_t id = uint32_t(file) << 16 | uint32_t(channel) << 8 | coding;
        const int rate = (coding >> 2) & 3;
        // Sectors outside the filter, or with a coding the decoder is not given, leave decoded
        // false and are only traced.
        if (filter_on && !filter_match)
            trace('a', 0, id, 0);
        else if ((coding & 0x30) || rate > 1)
            trace('X', 0, id, 0);
        else
            decoded = xa_decode_sector(raw, lba, file, channel, coding);
    }
    // With the filter on, real-time audio stays out of the ring even if it was not decoded. With
    // the filter off, audio that was not decoded, for instance because output is muted, reaches
    // the guest as data.
    const bool delivered = !decoded && !(realtime_audio && filter_on);

    // An end-of-file mark on an audio sector ends the XA stream, unless the filter is on and
    // selects another file or channel. Auto-pause clears reading here, in the middle of a sector
    // time, which is why stream_step tests it again afterwards.
    if ((submode & 0x84) == 0x84 && (!filter_on || filter_match)) {
        g_audio.xa_data_end_pending = 1;
        if (g_regs.mode & kModeAutoPause) stop_reading();
    }

    LastSector& last = g_stream.last;
    if (delivered) {
        // The slot is advanced before it is filled, so the first sector after the ring is emptied
        // lands in slot 1. A full ring does not stop the drive: the oldest slot is overwritten
        // and, if it held unread bytes, counted as dropped.
        const int slot = (g_stream.ring_write + 1) % kRingSlots;
        SectorSlot& r = g_stream.ring[slot];
        if (slot_has_unread(slot)) ++g_stream.ring_dropped;
        std::memset(r.data, 0, sizeof r.data);
        int size;
        if ((g_regs.mode & kModeWholeSector) && have_raw) {
            // Skips the 12 sync bytes: 2352 - 12 = 2340, exactly one slot.
            std::memcpy(r.data, raw + 12, kSlotBytes);
            size = kSlotBytes;
        } else if (g_regs.mode & kModeWholeSector) {
            // Without raw data a header is made up from the BCD position and mode 2. The eight
            // subheader bytes stay zero from the memset and user data start at offset 12, giving
            // 12 + 2048 = 2060 bytes.
            r.data[0] = uint8_t(bcd(m));
            r.data[1] = uint8_t(bcd(s));
            r.data[2] = uint8_t(bcd(f));
            r.data[3] = 0x02;
            std::memcpy(r.data + 12, user, 2048);
            size = 2060;
        } else {
            std::memcpy(r.data, user, 2048);
            size = 2048;
        }
        r.size = size;
        r.pos = 0;
        g_stream.ring_write = slot;
        std::memcpy(last.buffer, r.data, kSlotBytes);
        last.size = size;
        burst_note();
        if (g_stream.route_active) ++g_stream.route_sectors;
    } else {
        std::memset(last.buffer, 0, sizeof last.buffer);
        std::memcpy(last.buffer, user, 2048);
        last.size = 2048;
    }
    last.lba = lba;
    last.frame = frame_counter();
    last.mode = g_regs.mode;
    last.have_raw = have_raw ? 1 : 0;
    last.raw_mode = mode_byte;
    last.xa_file = file, last.xa_channel = channel, last.xa_submode = submode, last.xa_coding = coding;
    // The history record copies this sector's raw flag, mode byte and subheader from the last-sector record.
    sector_record(lba, last.size, delivered, decoded, realtime_audio && !delivered ? 1 : 0, last.buffer);
    trace('S', 0, uint32_t(lba), 0);
    if (!delivered) trace('s', 0, uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(submode) << 8 | coding, 0);
    return delivered ? SectorResult::Delivered : SectorResult::NotDelivered;
}

// The sectors read before the unreadable one were delivered: a data-ready interrupt still deferred for the
// last of them goes out first, and the error follows it.
void fail_read() {
    // Not stop_reading, which would drop the deferred data-ready interrupt. halt_stream leaves the
    // status byte alone, so the read bit is cleared separately.
    halt_stream();
    g_regs.stat &= uint8_t(~kStatRead);
    g_regs.read_error_pending = true;
}

// Handles one sector in one of three ways. With the flag raised and DMA running, the guest is
// moved to the new sector without an interrupt; with the flag raised and no DMA, the interrupt is
// deferred; with the flag clear, it is raised at once.
void sector_time() {
    timing_open(read_position_lba());
    const int m = g_stream.read_min, s = g_stream.read_sec, f = g_stream.read_sect;
    if (g_regs.irq_flag != 0 && dma_cdrom_transfer_active()) {
        const SectorResult r = read_sector_at(m, s, f);
        advance_position();
        if (r == SectorResult::ReadError) return fail_read();
        if (r == SectorResult::Delivered) {
            g_stream.ring_read = g_stream.ring_write;
            timing_flag(0x01 | 0x02);
        }
    } else if (g_regs.irq_flag != 0) {
        const SectorResult r = read_sector_at(m, s, f);
        advance_position();
        if (r == SectorResult::ReadError) return fail_read();
        if (r == SectorResult::Delivered) {
            g_stream.ring_read = g_stream.ring_write;
            // There is room for one deferred interrupt. If the guest has still not received the
            // previous one, this sector replaces it and the older one is counted as lost.
            if (g_regs.pending_dataready) {
                ++g_stream.int1_lost;
                trace('P', 0, uint32_t(g_stream.last.lba), 0);
                timing_mark_lost();
            }
            g_regs.pending_dataready = true;
            // The status is captured now, so the late response reports the drive as it was when
            // the sector arrived.
            g_regs.pending_dataready_stat = g_regs.stat;
            g_regs.pending_dataready_slot = g_stream.ring_write;
            ++g_stream.int1_pended;
            timing_flag(0x01 | 0x04);
            timing_mark_pending();
        }
    } else {
        if (slot_has_unread(g_stream.ring_read)) trace('O', 0, uint32_t(g_stream.ring[g_stream.ring_read].pos), 0);
        const SectorResult r = read_sector_at(m, s, f);
        advance_position();
        if (r == SectorResult::ReadError) return fail_read();
        // The end of XA data takes the place of a data-ready interrupt for this sector, since the
        // flag holds one type at a time. In the two branches above the mark stays set, because the
        // flag is busy.
        if (g_audio.xa_data_end_pending) {
            g_audio.xa_data_end_pending = 0;
            const uint8_t resp[1] = {g_regs.stat};
            respond(kIrqDataEnd, resp, 1);
        } else if (r == SectorResult::Delivered) {
            g_stream.ring_read = g_stream.ring_write;
            const uint8_t resp[1] = {g_regs.stat};
            respond(kIrqDataReady, resp, 1);
            ++g_stream.dataready_fires;
            timing_flag(0x01 | 0x10);
        }
    }
}

}  // namespace

// The mask keeps an out-of-range slot number inside the ring. A size of 0 marks an empty slot
// whatever bytes it still holds.
bool slot_has_unread(int slot) {
    const SectorSlot& s = g_stream.ring[slot & 7];
    return s.size > 0 && s.pos < s.size;
}

int read_position_lba() { return msf_to_lba(g_stream.read_min, g_stream.read_sec, g_stream.read_sect); }

void ring_empty() {
    for (SectorSlot& s : g_stream.ring) s.size = s.pos = 0;
    g_stream.ring_read = g_stream.ring_write = 0;
}

// The game divisor and instant rate survive if non-zero; otherwise they become 1 and 32. Speed
// returns to 1 until cdrom_notify_game_started applies the game divisor again. Warm routes are
// erased, not just disarmed, and must be registered anew.
void stream_reset() {
    const int divisor_keep = 1;
    const int game = g_stream.game_divisor ? g_stream.game_divisor : 1;
    const int instant = g_stream.instant_max_per_frame ? g_stream.instant_max_per_frame : 32;
    g_stream = {};
    g_stream.speed_divisor = divisor_keep;
    g_stream.game_divisor = game;
    g_stream.instant_max_per_frame = instant;
    g_stream.last.lba = -1;
    warm_route_disarm();
    g_stream.route_armed_lba = -1;
}

// Leaves the ring, the read position, the status bits and any deferred interrupt as they are.
void halt_stream() {
    g_stream.reading = 0;
    g_stream.read_cmd = 0;
    g_stream.read_delay = 0;
    g_stream.timing_next_due = 0;
}

void stop_reading() {
    halt_stream();
    g_regs.pending_dataready = false;
    // acknowledge sets a new due time only when this is 0, so a leftover value would make the next
    // deferred interrupt use the old time.
    g_regs.pending_present_due = 0;
}

// Starts reading at the last seek target and uses up the pending setloc. Sectors and interrupts of
// an earlier read are discarded first, so the guest cannot receive them as part of the new one.
void start_read_stream(uint8_t cmd) {
    cdda_stop();
    for (SectorSlot& s : g_stream.ring) s.size = s.pos = 0;
    // Drops the data request: port 2 and DMA give no data until the guest sets bit 7 again.
    g_regs.request &= 0x7F;
    g_stream.ring_read = g_stream.ring_write = 0;
    g_regs.pending_dataready = false;
    g_regs.pending_present_due = 0;
    if (g_regs.mode & kModeXaAdpcm) {
        xa_reset();
        spu_cd_audio_reset();
    }
    g_cmd.setloc_pending = false;
    g_stream.read_min = g_cmd.seek_min;
    g_stream.read_sec = g_cmd.seek_sec;
    g_stream.read_sect = g_cmd.seek_sect;
    g_stream.read_cmd = cmd;
    // The first sector takes two periods, later ones one. At double speed with divisor 1 that is 2
    // * 225792 = 451584 cycles.
    const int delay = g_stream.route_active && !xa_paced()
                          ? std::max(kFrameCycles / active_route_rate(), kMinStreamDelay)
                          : scale_stream_delay(2 * sector_period());
    probe_add(kProbeReadStart, uint64_t(delay));
    timing_stream_start();
    g_stream.read_delay = delay;
    g_stream.timing_next_due = now() + uint64_t(delay);
    g_stream.accel_block_accum = 0;
    g_stream.reading = 1;
    g_regs.stat |= kStatRead;
    event_ring_record_aux(EVR_ENQ, 18, uint32_t(delay));
    bisect_log_stream_start(delay);
}

// Called with the cycles since the last step while reading is set. It handles at most one sector
// per call.
void stream_step(uint32_t elapsed) {
    // An active route waits for the guest without a time limit, and the elapsed cycles are not
    // taken off read_delay.
    if (g_stream.route_active && guest_has_not_consumed()) {
        ++g_stream.route_consumer_waits;
        g_stream.route_consumer_wait_cycles += elapsed;
        return;
    }
    if (accelerated_wait()) {
        g_stream.accel_block_accum = int(std::min<int64_t>(int64_t(g_stream.accel_block_accum) + elapsed, 0x7FFFFFFF));
        ++g_stream.accel_consumer_waits;
        g_stream.accel_consumer_wait_cycles += elapsed;
        return;
    }
    // A restored delay may lie anywhere in its range: count down without passing the type's limit.
    g_stream.read_delay = int(std::max<int64_t>(int64_t(g_stream.read_delay) - elapsed, INT32_MIN));
    if (g_stream.read_delay > 0) return;
    sector_time();
    // A read error or auto-pause may have stopped the stream; setting a new delay would leave a
    // due time on a halted drive.
    if (!g_stream.reading) return;
    g_stream.accel_block_accum = 0;
    const int d = scale_stream_delay(sector_period());
    // read_delay is zero or negative here, so overshoot shortens the next delay: -100 + 451584 =
    // 451484. If the overshoot is a whole delay or more, a full delay starts instead and the
    // missed sectors are not caught up in a burst.
    const int64_t sum = int64_t(g_stream.read_delay) + d;
    g_stream.read_delay = (sum <= 0 || sum > 0x7FFFFFFF) ? d : int(sum);
    g_stream.timing_next_due = now() + uint64_t(g_stream.read_delay);
}

int stream_cycles_to_event(uint32_t* out) {
    if (!g_stream.reading) return 0;
    // A waiting route has no event of its own; it resumes once the guest takes the last sector.
    // *out is not written when the result is 0.
    if (g_stream.route_active && guest_has_not_consumed()) return 0;
    // The accelerated wait ends at an exact cycle too, so that the delay after it starts on time.
    if (accelerated_wait())
        *out = uint32_t(sector_period() - g_stream.accel_block_accum);
    else
        *out = g_stream.read_delay > 0 ? uint32_t(g_stream.read_delay) : 0;
    return 1;
}

// The caller must have checked that an interrupt is deferred and the flag is clear, as respond
// overwrites the flag. Clearing pending_dataready also lets a waiting read error follow once this
// interrupt is acknowledged.
void deliver_deferred_dataready() {
    g_regs.pending_dataready = false;
    g_stream.ring_read = g_regs.pending_dataready_slot & 7;
    const uint8_t resp[1] = {g_regs.pending_dataready_stat};
    respond(kIrqDataReady, resp, 1);
    timing_mark_deferred_armed();
    ++g_stream.dataready_fires;
}

void warm_route_disarm() {
    g_stream.route_armed = false;
    g_stream.route_armed_lba = -1;
    g_stream.route_active = false;
    g_stream.route_active_index = -1;
    g_stream.route_next = 0;
    g_stream.route_last_lba = -1;
}

// Follows the guest's seek targets. With arm address 100 and list 200, 300: 100 arms the route,
// 200 activates it with route_next 1, and 300 moves it to 2. Repeating 300 changes nothing;
// another address that arms no route disarms it and counts a mismatch.
void warm_route_on_setloc(int t) {
    ReadStream& g = g_stream;
    if (!g.route_configured || !g.route_enabled) return;
    // Arm addresses are tested before anything else, so meeting one restarts matching even while a
    // route is active.
    for (int i = 0; i < g.routes_count; ++i)
        if (g.routes[i].arm_lba == t) {
            warm_route_disarm();
            g.route_armed = true;
            g.route_armed_lba = t;
            g.route_last_lba = t;
            return;
        }
    if (g.route_active) {
        if (t == g.route_last_lba) return;
        const int i = g.route_active_index;
        if (i >= 0 && i < g.routes_count && g.route_next < g.routes[i].count && t == g.routes[i].lbas[g.route_next]) {
            g.route_last_lba = t;
            ++g.route_next;
            return;
        }
        warm_route_disarm();
        ++g.route_mismatches;
        return;
    }
    if (g.route_armed) {
        // Routes may share an arm address; the first one whose list begins with this target is
        // chosen.
        for (int i = 0; i < g.routes_count; ++i)
            if (g.routes[i].arm_lba == g.route_armed_lba && g.routes[i].lbas[0] == t) {
                warm_route_disarm();
                g.route_active = true;
                g.route_active_index = i;
                g.route_next = 1;
                g.route_last_lba = t;
                ++g.route_matches;
                return;
            }
        warm_route_disarm();
        ++g.route_mismatches;
    }
}

}  // namespace cdrom

using namespace cdrom;

extern "C" {

// Takes four bytes, lowest first, from the guest's slot. Without a data request, or with fewer
// than four bytes left, it returns 0 and does not move the position.
uint32_t cdrom_dma_read(void) {
    SectorSlot& s = g_stream.ring[g_stream.ring_read];
    if (!(g_regs.request & 0x80) || s.size - s.pos < 4) {
        if (!slot_has_unread(g_stream.ring_read) && g_stream.ring_read != g_stream.ring_write) ++g_stream.ring_starved;
        return 0;
    }
    const uint8_t* p = s.data + s.pos;
    const uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    s.pos += 4;
    if (dma_trace_on()) trace('D', 0, w, 4);
    return w;
}

// Uses the same test as cdrom_dma_read, so a true result means the next read takes a real word.
bool cdrom_dma_ready(void) {
    const SectorSlot& s = g_stream.ring[g_stream.ring_read];
    return (g_regs.request & 0x80) && s.size - s.pos >= 4;
}

// Counts the whole sector, not what is left of it: 2048 bytes give 512 words, 2060 give 515 and
// 2340 give 585. An empty slot is sized by the current mode.
uint32_t cdrom_dma_sector_word_count(void) {
    const SectorSlot& s = g_stream.ring[g_stream.ring_read];
    const int size = s.size ? s.size : ((g_regs.mode & kModeWholeSector) ? kSlotBytes : 2048);
    return uint32_t(size + 3) / 4;
}

// Only stores the value; it takes effect at cdrom_notify_game_started. 0 is kept and selects the
// per-frame rate, while negative values become 1.
void cdrom_set_game_speed(int divisor) { g_stream.game_divisor = divisor < 0 ? 1 : divisor; }
void cdrom_notify_game_started(void) { g_stream.speed_divisor = g_stream.game_divisor; }
// From 1127 up the minimum delay of 500 cycles governs, so higher rates bring no further speed.
void cdrom_set_instant_rate(int rate) { g_stream.instant_max_per_frame = std::clamp(rate, 1, 4096); }
int cdrom_get_instant_rate(void) { return g_stream.instant_max_per_frame; }

// A call with bad arguments, or one made when 16 routes exist, is ignored without notice. A
// successful one also turns routes back on if they were disabled, and drops any match in progress.
void cdrom_register_warm_route(int arm_lba, const int* lbas, int count, int rate) {
    if (g_stream.routes_count >= 16 || count < 1 || count > 64 || arm_lba < 0 || !lbas) return;
    WarmRoute& r = g_stream.routes[g_stream.routes_count++];
    r = {};
    r.arm_lba = arm_lba;
    std::memcpy(r.lbas, lbas, sizeof(int) * size_t(count));
    r.count = count;
    r.rate = std::clamp(rate, 1, 4096);
    g_stream.route_configured = true;
    g_stream.route_enabled = true;
    warm_route_disarm();
}

void cdrom_warm_route_set_enabled(int enabled) {
    if (enabled) {
        g_stream.route_enabled = true;
    } else {
        g_stream.route_enabled = false;
        warm_route_disarm();
    }
}

int cdrom_xa_stream_active(void) { return g_audio.xa_active; }
int cdrom_data_read_active(void) { return g_stream.reading && !g_audio.xa_active; }
// XA playback does not count as loading, even though the drive is reading. Once reading stops, a
// recent burst of sectors still does.
int cdrom_load_in_progress(void) {
    if (g_audio.xa_active) return 0;
    if (g_stream.reading) return 1;
    return recent_burst() ? 1 : 0;
}
uint64_t cdrom_get_dataready_fires(void) { return g_stream.dataready_fires; }

}  // extern "C"

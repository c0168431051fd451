// The controller's savestate section, the post-load boost that shortens drive delays for a few seconds after
// a load, and the disc roster with its swaps (a simulated lid open and close).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/spu.h"
#include "diag/netplay_hooks.h"
#include "disc/cdrom_internal.h"
#include "disc/iso_interface.h"
#include "platform/env.h"

namespace cdrom {

namespace {

// The field list adds up to 255 bytes besides its two kSlotBytes buffers, so with slots of 2340
// bytes the total is 255 + 2 * 2340 = 4935. decode accepts no other size, so this constant must
// follow any change to the list.
constexpr uint32_t kSnapshotBytes = 4935;
// Longest wait, in the cycles that now() counts, that the boost leaves on a delay it caps.
constexpr int kBoostCap = 4096;
// At 60 vblanks a second this is 3 seconds; at 50 it is 3.6.
constexpr int kBoostVblanks = 180;

// Every value of the section, in section order; saving fills it from the live state, loading checks it
// whole before applying it.
struct Image {
    uint8_t index, stat, request, irq_enable, irq_flag;
    int32_t intc_latched;
    // irq_present_rel and pending_rel hold cycles left at the moment of saving, not absolute
    // times, because the cycle counter can stand anywhere when the section is loaded.
    uint32_t irq_generation, intc_latched_generation, irq_present_rel;
    uint8_t param_fifo[16];
    int32_t param_count;
    uint8_t response_fifo[16];
    int32_t response_read, response_count;
    uint8_t slot_data[kSlotBytes];
    // Only the ring slot being read is stored. slot_unread is filled on saving but not used by
    // apply; it still takes its four bytes in the layout.
    int32_t slot_pos, slot_unread, slot_size;
    uint8_t last_buffer[kSlotBytes];
    int32_t last_lba, last_size;
    // Left zero by capture and not read by apply; the 16 bytes hold their place in the layout.
    uint8_t reserved[16];
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw, last_raw_mode, last_xa_file, last_xa_channel, last_xa_submode, last_xa_coding;
    uint8_t seek_min, seek_sec, seek_sect;
    int32_t setloc_lba, setloc_seek_far, reading, read_min, read_sec, read_sect;
    uint8_t mode, read_cmd;
    int32_t read_delay;
    uint8_t filter_file, filter_channel, muted;
    int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending, xa_data_end_pending;
    uint64_t cdda_sectors_played;
    int32_t hist_l0, hist_l1, hist_r0, hist_r1;
    uint8_t xa_file, xa_channel, xa_coding;
    int32_t xa_active, speed_divisor, game_divisor, instant_rate;
    uint8_t pending_cmd;
    int32_t pending_active;
    uint32_t pending_rel;
    int32_t pending_phase;
    uint8_t queued_cmd, queued_params[16];
    int32_t queued_count, queued;
    uint8_t pending_dataready, pending_dataready_stat;
};

// Appends values at p + n. With a null p nothing is stored and only n advances, which is how
// cdrom_snapshot_bytes measures the section.
struct Writer {
    uint8_t* p;
    uint32_t n = 0;
    void bytes(void* v, uint32_t len) {
        if (p) std::memcpy(p + n, v, len);
        n += len;
    }
    template <class T>
    void le(T& v) {
        // Going through uint64_t and shifts makes the bytes little-endian on any host. A negative
        // value keeps its two's complement form: int32_t -2 becomes FE FF FF FF.
        uint64_t x = uint64_t(v);
        for (uint32_t i = 0; i < sizeof(T); ++i)
            if (p) p[n + i] = uint8_t(x >> (8 * i));
        n += sizeof(T);
    }
};

// Mirror of Writer, with the same member names so that fields can drive either one. It does not
// check bounds: the caller must have made sure that p covers the whole section.
struct Reader {
    const uint8_t* p;
    uint32_t n = 0;
    void bytes(void* v, uint32_t len) {
        std::memcpy(v, p + n, len);
        n += len;
    }
    template <class T>
    void le(T& v) {
        uint64_t x = 0;
        for (uint32_t i = 0; i < sizeof(T); ++i) x |= uint64_t(p[n + i]) << (8 * i);
        // The cast to T brings the sign back: FE FF FF FF read into an int32_t gives -2 again.
        v = T(x);
        n += sizeof(T);
    }
};

// The one definition of the section's layout, shared by saving, loading and measuring, so the
// three cannot drift apart. The order of the calls and the width of each member's type are the
// format: swapping two entries or widening a type makes existing savestates unreadable or misread.
template <class IO>
void fields(IO& io, Image& m) {
    io.le(m.index), io.le(m.stat), io.le(m.request), io.le(m.irq_enable), io.le(m.irq_flag);
    io.le(m.intc_latched), io.le(m.irq_generation), io.le(m.intc_latched_generation), io.le(m.irq_present_rel);
    io.bytes(m.param_fifo, 16), io.le(m.param_count);
    io.bytes(m.response_fifo, 16), io.le(m.response_read), io.le(m.response_count);
    io.bytes(m.slot_data, kSlotBytes), io.le(m.slot_pos), io.le(m.slot_unread), io.le(m.slot_size);
    io.bytes(m.last_buffer, kSlotBytes), io.le(m.last_lba), io.le(m.last_size);
    io.bytes(m.reserved, 16), io.le(m.last_frame);
    io.le(m.last_mode), io.le(m.last_have_raw), io.le(m.last_raw_mode), io.le(m.last_xa_file);
    io.le(m.last_xa_channel), io.le(m.last_xa_submode), io.le(m.last_xa_coding);
    io.le(m.seek_min), io.le(m.seek_sec), io.le(m.seek_sect);
    io.le(m.setloc_lba), io.le(m.setloc_seek_far), io.le(m.reading);
    io.le(m.read_min), io.le(m.read_sec), io.le(m.read_sect);
    io.le(m.mode), io.le(m.read_cmd), io.le(m.read_delay);
    io.le(m.filter_file), io.le(m.filter_channel), io.le(m.muted);
    io.le(m.cdda_playing), io.le(m.cdda_track), io.le(m.cdda_lba), io.le(m.cdda_delay);
    io.le(m.cdda_data_end_pending), io.le(m.xa_data_end_pending), io.le(m.cdda_sectors_played);
    io.le(m.hist_l0), io.le(m.hist_l1), io.le(m.hist_r0), io.le(m.hist_r1);
    io.le(m.xa_file), io.le(m.xa_channel), io.le(m.xa_coding), io.le(m.xa_active);
    io.le(m.speed_divisor), io.le(m.game_divisor), io.le(m.instant_rate);
    io.le(m.pending_cmd), io.le(m.pending_active), io.le(m.pending_rel), io.le(m.pending_phase);
    io.le(m.queued_cmd), io.bytes(m.queued_params, 16), io.le(m.queued_count), io.le(m.queued);
    io.le(m.pending_dataready), io.le(m.pending_dataready_stat);
}

// Copies the live state without changing it. Deadlines are turned into distances from now by
// rel_cycles, and apply adds them to its own clock.
Image capture() {
    Image m{};
    // Sectors waiting in other ring slots are not saved; after a load the ring holds this one
    // alone.
    const SectorSlot& slot = g_stream.ring[g_stream.ring_read];
    m.index = g_regs.index, m.stat = g_regs.stat, m.request = g_regs.request;
    m.irq_enable = g_regs.irq_enable, m.irq_flag = g_regs.irq_flag;
    m.intc_latched = g_regs.intc_latched;
    m.irq_generation = g_regs.irq_generation, m.intc_latched_generation = g_regs.intc_latched_generation;
    m.irq_present_rel = rel_cycles(g_regs.irq_present_due);
    std::memcpy(m.param_fifo, g_regs.param_fifo, 16);
    m.param_count = g_regs.param_count;
    std::memcpy(m.response_fifo, g_regs.response_fifo, 16);
    m.response_read = g_regs.response_read, m.response_count = g_regs.response_count;
    std::memcpy(m.slot_data, slot.data, kSlotBytes);
    m.slot_pos = slot.pos, m.slot_unread = slot_has_unread(g_stream.ring_read) ? 1 : 0, m.slot_size = slot.size;
    const LastSector& l = g_stream.last;
    std::memcpy(m.last_buffer, l.buffer, kSlotBytes);
    m.last_lba = l.lba, m.last_size = l.size, m.last_frame = 0;
    m.last_mode = l.mode, m.last_have_raw = l.have_raw, m.last_raw_mode = l.raw_mode;
    m.last_xa_file = l.xa_file, m.last_xa_channel = l.xa_channel;
    m.last_xa_submode = l.xa_submode, m.last_xa_coding = l.xa_coding;
    m.seek_min = g_cmd.seek_min, m.seek_sec = g_cmd.seek_sec, m.seek_sect = g_cmd.seek_sect;
    m.setloc_lba = g_cmd.setloc_lba, m.setloc_seek_far = g_cmd.setloc_seek_far;
    m.reading = g_stream.reading;
    m.read_min = g_stream.read_min, m.read_sec = g_stream.read_sec, m.read_sect = g_stream.read_sect;
    m.mode = g_regs.mode, m.read_cmd = g_stream.read_cmd, m.read_delay = g_stream.read_delay;
    m.filter_file = g_cmd.filter_file, m.filter_channel = g_cmd.filter_channel, m.muted = g_cmd.muted ? 1 : 0;
    const AudioState& a = g_audio;
    m.cdda_playing = a.cdda_playing, m.cdda_track = a.cdda_track, m.cdda_lba = a.cdda_lba;
    m.cdda_delay = a.cdda_delay, m.cdda_data_end_pending = a.cdda_data_end_pending;
    m.xa_data_end_pending = a.xa_data_end_pending, m.cdda_sectors_played = a.cdda_sectors_played;
    m.hist_l0 = a.hist_l[0], m.hist_l1 = a.hist_l[1], m.hist_r0 = a.hist_r[0], m.hist_r1 = a.hist_r[1];
    m.xa_file = a.xa_file, m.xa_channel = a.xa_channel, m.xa_coding = a.xa_coding, m.xa_active = a.xa_active;
    m.speed_divisor = g_stream.speed_divisor, m.game_divisor = g_stream.game_divisor;
    m.instant_rate = g_stream.instant_max_per_frame;
    m.pending_cmd = g_regs.pending.cmd, m.pending_active = g_regs.pending.active;
    // An inactive command's due time means nothing, so a fixed 0 is stored in its place.
    m.pending_rel = g_regs.pending.active ? rel_cycles(g_regs.pending.due) : 0;
    m.pending_phase = g_regs.pending.phase;
    m.queued_cmd = g_regs.queued.cmd;
    std::memcpy(m.queued_params, g_regs.queued.params, 16);
    m.queued_count = g_regs.queued.count, m.queued = g_regs.queued.queued;
    m.pending_dataready = g_regs.pending_dataready ? 1 : 0, m.pending_dataready_stat = g_regs.pending_dataready_stat;
    return m;
}

bool flag(int32_t v) { return v == 0 || v == 1; }
// The int64_t parameters hold any int32_t or uint32_t value unchanged, so no comparison here
// suffers from sign conversion.
bool in(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }
bool sample(int32_t v) { return in(v, -32768, 32767); }

// A savestate is a user file: every count, index and setting must lie where the controller itself keeps it.
bool valid(const Image& m) {
    // The checks on positions depend on one another: response_read may not pass response_count,
    // nor slot_pos slot_size, so a reader resuming there stays inside the data. An lba of -1,
    // which a disc swap stores as "none", passes. Both relative deadlines are held to 31 bits and
    // therefore also fit a signed int.
    return m.index <= 3 && m.irq_enable <= 0x1F && (m.irq_flag & 0xE0) == 0 && flag(m.intc_latched) &&
           in(m.param_count, 0, 16) && in(m.response_count, 0, 16) && in(m.response_read, 0, m.response_count) &&
           in(m.slot_size, 0, kSlotBytes) && in(m.slot_pos, 0, m.slot_size) && in(m.last_size, 0, kSlotBytes) &&
           m.last_lba >= -1 && m.setloc_lba >= -150 - 1 && flag(m.setloc_seek_far) && flag(m.reading) &&
           in(m.read_min, 0, 255) && in(m.read_sec, 0, 255) && in(m.read_sect, 0, 255) &&
           (m.read_cmd == 0 || m.read_cmd == 0x06 || m.read_cmd == 0x1B) && m.muted <= 1 && flag(m.cdda_playing) &&
           in(m.cdda_track, 0, 99) && flag(m.cdda_data_end_pending) && flag(m.xa_data_end_pending) &&
           sample(m.hist_l0) && sample(m.hist_l1) && sample(m.hist_r0) && sample(m.hist_r1) && flag(m.xa_active) &&
           m.speed_divisor >= 0 && m.game_divisor >= 0 && in(m.instant_rate, 1, 4096) && flag(m.pending_active) &&
           flag(m.pending_phase) && in(m.queued_count, 0, 16) && flag(m.queued) && m.pending_dataready <= 1 &&
           m.pending_rel <= 0x7FFFFFFFu && m.irq_present_rel <= 0x7FFFFFFFu;
}

// Overwrites the live state and cannot fail, so m must have passed valid first. State that the
// section lacks is either reset or derived here from values it does hold; otherwise it would
// survive from the session before the load.
void apply(const Image& m) {
    // Read once, so that all restored deadlines share the same origin and keep their distances
    // from one another.
    const uint64_t t = now();
    g_regs.index = m.index, g_regs.stat = m.stat, g_regs.request = m.request;
    g_regs.irq_enable = m.irq_enable, g_regs.irq_flag = m.irq_flag;
    g_regs.intc_latched = m.intc_latched;
    g_regs.irq_generation = m.irq_generation, g_regs.intc_latched_generation = m.intc_latched_generation;
    // A distance of 0 restores as 0 and not as "due now". With 500 cycles left and t at 1000000,
    // the due time becomes 1000500.
    g_regs.irq_present_due = m.irq_present_rel > 0 ? t + m.irq_present_rel : 0;
    std::memcpy(g_regs.param_fifo, m.param_fifo, 16);
    g_regs.param_count = m.param_count;
    std::memcpy(g_regs.response_fifo, m.response_fifo, 16);
    g_regs.response_read = m.response_read, g_regs.response_count = m.response_count;
    // Every slot is emptied before slot 0 is filled, so no sector buffered before the load can be
    // delivered after it. Both ring indices then point at slot 0, whichever slot the data was
    // saved from.
    for (SectorSlot& s : g_stream.ring) s.size = s.pos = 0;
    std::memcpy(g_stream.ring[0].data, m.slot_data, kSlotBytes);
    g_stream.ring[0].pos = m.slot_pos, g_stream.ring[0].size = m.slot_size;
    g_stream.ring_read = g_stream.ring_write = 0;
    LastSector& l = g_stream.last;
    std::memcpy(l.buffer, m.last_buffer, kSlotBytes);
    l.lba = m.last_lba, l.size = m.last_size, l.frame = m.last_frame;
    l.mode = m.last_mode, l.have_raw = m.last_have_raw, l.raw_mode = m.last_raw_mode;
    l.xa_file = m.last_xa_file, l.xa_channel = m.last_xa_channel;
    l.xa_submode = m.last_xa_submode, l.xa_coding = m.last_xa_coding;
    g_cmd.seek_min = m.seek_min, g_cmd.seek_sec = m.seek_sec, g_cmd.seek_sect = m.seek_sect;
    g_cmd.setloc_lba = m.setloc_lba, g_cmd.setloc_seek_far = m.setloc_seek_far;
    g_cmd.setloc_pending = false;
    g_stream.reading = m.reading;
    g_stream.read_min = m.read_min, g_stream.read_sec = m.read_sec, g_stream.read_sect = m.read_sect;
    g_regs.mode = m.mode, g_stream.read_cmd = m.read_cmd, g_stream.read_delay = m.read_delay;
    g_cmd.filter_file = m.filter_file, g_cmd.filter_channel = m.filter_channel, g_cmd.muted = m.muted != 0;
    AudioState& a = g_audio;
    a.cdda_playing = m.cdda_playing, a.cdda_track = m.cdda_track, a.cdda_lba = m.cdda_lba;
    a.cdda_delay = m.cdda_delay, a.cdda_data_end_pending = m.cdda_data_end_pending;
    a.xa_data_end_pending = m.xa_data_end_pending, a.cdda_sectors_played = m.cdda_sectors_played;
    a.hist_l[0] = m.hist_l0, a.hist_l[1] = m.hist_l1, a.hist_r[0] = m.hist_r0, a.hist_r[1] = m.hist_r1;
    a.xa_file = m.xa_file, a.xa_channel = m.xa_channel, a.xa_coding = m.xa_coding, a.xa_active = m.xa_active;
    g_stream.speed_divisor = m.speed_divisor, g_stream.game_divisor = m.game_divisor;
    g_stream.instant_max_per_frame = m.instant_rate;
    g_regs.pending.cmd = m.pending_cmd, g_regs.pending.active = m.pending_active;
    // Unlike irq_present_due, a distance of 0 is kept for an active command: it falls due at t
    // itself.
    g_regs.pending.due = m.pending_active ? t + m.pending_rel : 0;
    g_regs.pending.phase = m.pending_phase;
    g_regs.queued.cmd = m.queued_cmd;
    std::memcpy(g_regs.queued.params, m.queued_params, 16);
    g_regs.queued.count = m.queued_count, g_regs.queued.queued = m.queued;
    g_regs.pending_dataready = m.pending_dataready != 0, g_regs.pending_dataready_stat = m.pending_dataready_stat;
    // The slot number and present time are not in the section. Slot 0 is the one slot that holds
    // data after a load, so it is the one to refer to.
    g_regs.pending_dataready_slot = 0;
    g_regs.pending_present_due = 0;
    // timing_next_due is not stored either: it becomes 0 when no read is running, and a positive
    // read_delay starts counting again from t.
    if (!g_stream.reading)
        g_stream.timing_next_due = 0;
    else if (g_stream.read_delay > 0)
        g_stream.timing_next_due = t + uint64_t(g_stream.read_delay);
    // The lid's progress is not saved but rebuilt from the status byte, and only with a disc
    // mounted. If both bits of 0x11 are set, the lid counts as open and gets a full kLidOpenCycles
    // from the load until it closes; with only the shell bit set, the lid is shut and just the
    // report of that bit is outstanding.
    g_regs.lid = {};
    g_regs.lid_irq_pending = false;
    if (g_regs.disc) {
        if ((g_regs.stat & 0x11) == 0x11) {
            g_regs.lid.open = true;
            g_regs.lid.close_cycle = t + kLidOpenCycles;
            g_regs.lid.shell_bit_to_report = true;
        } else if (g_regs.stat & kStatShellOpen) {
            g_regs.lid.shell_bit_to_report = true;
        }
    }
}

// Reads a section into m; false for a wrong size or any field out of its range.
bool decode(const void* buffer, uint32_t size, Image& m) {
    // Reader trusts its buffer's length, so the exact size has to be established before the first
    // field is read.
    if (!buffer || size != kSnapshotBytes) return false;
    m = {};
    Reader r{static_cast<const uint8_t*>(buffer)};
    fields(r, m);
    // When this is false, m already holds the rejected values and must not be applied.
    return valid(m);
}

// Vblanks left in the boost window; 0 means no boost is running.
int s_boost_vblanks = 0;

// Callers number discs from 1, so disc n lies in paths[n - 1], and a selected of 0 means that no
// entry is chosen. Each path takes at most 1023 characters and its terminator.
struct Roster {
    char paths[8][1024];
    int count;
    int selected;
};
Roster s_roster;

bool probe_on() {
    const char* v = platform_env_string("PSX_POST_LOAD_PROBE");
    return v && v[0] == '1';
}

// Only ever shortens waits: a command due 300000 cycles ahead is pulled in to 4096, while one due
// in 1000 is left alone. It can therefore be called repeatedly without pushing anything back.
void apply_boost_caps(bool log) {
    const uint64_t t = now();
    if (g_regs.pending.active && g_regs.pending.due > t + kBoostCap) {
        if (log)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", g_regs.pending.cmd,
                         int(rel_cycles(g_regs.pending.due)), kBoostCap);
        g_regs.pending.due = t + kBoostCap;
    }
    // Reads are left at their own pace while XA audio is active. The delay and the due time are
    // changed together, so the two keep describing the same moment.
    if (g_stream.reading && !g_audio.xa_active && g_stream.read_delay > kBoostCap) {
        if (log) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", g_stream.read_delay, kBoostCap);
        g_stream.read_delay = kBoostCap;
        g_stream.timing_next_due = t + kBoostCap;
    }
    // A due time of 0, which apply uses for "none", is never above t + kBoostCap and so stays 0.
    if (g_regs.irq_present_due > t + kBoostCap) g_regs.irq_present_due = t + kBoostCap;
}

}  // namespace

}  // namespace cdrom

using namespace cdrom;

extern "C" {

// Runs the real field list over a blank Image with a Writer that only counts, so the result
// follows the layout by itself. It has to equal kSnapshotBytes, or decode would refuse what
// cdrom_snapshot_write produces.
uint32_t cdrom_snapshot_bytes(void) {
    Image m{};
    Writer w{nullptr};
    fields(w, m);
    return w.n;
}

// The buffer must have room for cdrom_snapshot_bytes() bytes; its size is not passed and cannot be
// checked here. A null buffer is ignored.
void cdrom_snapshot_write(void* buffer) {
    if (!buffer) return;
    Image m = capture();
    Writer w{static_cast<uint8_t*>(buffer)};
    fields(w, m);
}

// Lets a caller test a section without touching the controller, for instance before other parts of
// a savestate are applied.
int cdrom_snapshot_validate(const void* buffer, uint32_t size) {
    // Static storage keeps an object of several kilobytes off the stack, at the price that two
    // calls must not overlap.
    static Image m;
    return decode(buffer, size, m) ? 1 : 0;
}

int cdrom_snapshot_read(const void* buffer, uint32_t size) {
    static Image m;
    // Live state changes only after the entire section has been decoded and checked, so a return
    // of 0 leaves the controller as it was.
    if (!decode(buffer, size, m)) return 0;
    apply(m);
    return 1;
}

// Has to come after cdrom_snapshot_read, since apply would overwrite the shortened deadlines. The
// first capping happens at once instead of at the next vblank, and it is the only one that can
// log.
void cdrom_accelerate_after_savestate(void) {
    s_boost_vblanks = kBoostVblanks;
    const bool log = probe_on();
    apply_boost_caps(log);
    if (log)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks, kBoostCap);
}

void cdrom_savestate_boost_vblank(void) {
    if (s_boost_vblanks <= 0) return;
    // Capping again at each vblank also catches delays started since the last one, such as those
    // of commands the game issues after the load.
    apply_boost_caps(false);
    --s_boost_vblanks;
}

// Returns 1 only inside the boost window, while a command is still waiting for its due time or a
// read runs without XA audio.
int cdrom_savestate_cd_wait_active(void) {
    if (s_boost_vblanks <= 0) return 0;
    if (g_regs.pending.active && g_regs.pending.due > now()) return 1;
    return g_stream.reading && !g_audio.xa_active ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining(void) { return s_boost_vblanks; }

// Replaces the roster with copies of at most eight paths. Null and overlong entries are dropped
// and later ones move up: {"a", null, "b"} gives disc 1 "a" and disc 2 "b". A null array or a
// count of 0 or less leaves it empty.
void cdrom_disc_roster_set(const char* const* paths, int count, int selected) {
    s_roster.count = 0;
    s_roster.selected = 0;
    for (int i = 0; paths && i < std::min(count, 8); ++i) {
        if (!paths[i] || std::strlen(paths[i]) > 1023) continue;
        std::snprintf(s_roster.paths[s_roster.count++], 1024, "%s", paths[i]);
    }
    if (selected >= 1 && selected <= s_roster.count) s_roster.selected = selected;
}

int cdrom_disc_roster_count(void) { return s_roster.count; }

// The pointer leads into the roster itself, so its text changes with the next
// cdrom_disc_roster_set. An index outside 1..count gives null.
const char* cdrom_disc_roster_path(int index) {
    return index >= 1 && index <= s_roster.count ? s_roster.paths[index - 1] : nullptr;
}

int cdrom_disc_selected(void) { return s_roster.selected; }

// Returns 1 once the new disc is mounted. An unknown index, an empty path or an image that fails
// to open returns 0 before anything has changed.
int cdrom_disc_select(int index) {
    if (index < 1 || index > s_roster.count || !s_roster.paths[index - 1][0]) return 0;
    char path[1024];
    std::memcpy(path, s_roster.paths[index - 1], sizeof path);
    // The new image is opened before the lid moves, so that one which no longer opens leaves the mounted disc
    // in the drive, still readable, instead of an empty drive.
    PS1::ISOReader* const next = iso_open(path);
    if (!next) return 0;
    open_lid();
    // A failure at this point comes after the lid has opened, so the earlier selection is given up
    // instead of being kept as in the checks above.
    if (!mount_disc(next, path)) {
        s_roster.selected = 0;
        return 0;
    }
    // From here on, whatever still refers to the old disc is cleared: buffered sectors, the data
    // request bit 0x80, the last sector and the seek target. The lba of -1 matches no sector of
    // the new disc, so old data cannot be taken for its contents.
    ring_empty();
    g_regs.request &= 0x7F;
    g_stream.last.lba = -1;
    g_stream.last.size = 0;
    g_cmd.setloc_lba = -1;
    warm_route_disarm();
    s_roster.selected = index;
    // The hook is optional. A roster of one disc reports scope 0, so only sets of two or more tell
    // their discs apart by number.
    if (void (*const scope)(int) = g_netplay_hooks.set_disc_scope) scope(s_roster.count >= 2 ? index : 0);
    trace('M', uint32_t(index), 1, 0);
    return 1;
}

// With an empty drive both counts are 0, and the reader functions are not called.
int cdrom_mounted_sector_count(void) { return g_regs.disc ? iso_sector_count(g_regs.disc) : 0; }
int cdrom_mounted_track_count(void) { return g_regs.disc ? iso_track_count(g_regs.disc) : 0; }

// Moves only the lid; the roster and its selection stay as they are.
void debug_force_cd_reinsert(void) { open_lid(); }

}  // extern "C"

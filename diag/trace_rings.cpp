// Diagnostic trace rings: the parity trace of guest scheduling events, the device trace of raised interrupt
// lines, the store-watch ring of one RAM word, and the guest's console text. Each is a fixed array indexed by a
// masked sequence counter; nothing allocates while recording, and each producer tests one flag when off.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/diag.h"
#include "diag/diag_state.h"
#include "platform/env.h"

extern "C" {

// Counts the notes ever taken; the low five bits pick the slot, so the ring holds the last 32.
uint64_t g_d44_seq = 0;
StoreWatchEntry g_d44_ring[32];

uint32_t g_parity_armed = 0;
bool g_parity_frozen = false;

}  // extern "C"

namespace {

// Parity trace (armed and frozen live in the shared header, for the store path's inline test).
uint64_t s_parity_seq = 0;
ParityTraceRecord s_parity_ring[kParityRingSize];
ParityTraceRecord s_parity_rring[kParityRingSize];
uint64_t s_parity_rseq = 0;
// A watched tcb of 0 records every thread, and a trigger of 0 never freezes the trace.
uint32_t s_watched_tcb = 0, s_trigger = 0, s_epc_off = 0, s_state_off = 0;
int s_watch_count = 0;
// A zero address marks an unused watch. The arrays below hold the last store seen to each watched
// word: its pc, cycle, frame and the tcb current at the time.
uint32_t s_watch[6];
uint32_t s_wpc[6];
uint64_t s_wcycle[6];
uint32_t s_wframe[6];
uint32_t s_wtcb[6];
// The tcb seen by the latest parity_trace_record call. parity_trace_note_write has no way to read
// guest memory, so it credits stores to this one.
uint32_t s_last_current_tcb = 0;

// Device trace.
uint32_t s_device_armed = 0;
uint64_t s_device_seq = 0;
DeviceTraceRecord s_device_ring[kDeviceRingSize];

// Guest TTY.
char s_guest_tty_ring[kGuestTtyRingSize];
uint64_t s_guest_tty_total = 0;
// Room for 256 characters and the terminator.
char s_guest_tty_line[257];
uint32_t s_guest_tty_line_len = 0;
// The boot shell's refusal of a disc, as its ROM prints it: the guest goes on, a window's title shows it.
constexpr char kDiscRefused[] = "boot shell: disc refused";
// A copy apart from the line buffer, since that buffer is reused for the next line while readers
// may still hold the notice.
char s_guest_tty_notice_text[257];
std::atomic<const char*> s_guest_tty_notice{nullptr};

// Copies the newest n records, oldest first, and needs a power-of-two ring size. With total 10, a
// ring of 8 and n 3 it takes sequence numbers 7, 8 and 9 from slots 7, 0 and 1.
template <typename Record>
uint32_t copy_last(const Record* ring, uint32_t ring_size, uint64_t total, Record* out, uint32_t n) {
    if (!out || n == 0) return 0;
    const uint64_t held = total < ring_size ? total : ring_size;
    if (n > held) n = uint32_t(held);
    for (uint32_t i = 0; i < n; ++i) out[i] = ring[(total - n + i) & (ring_size - 1)];
    return n;
}

// Values are read from guest memory at the moment of the record, whereas the writer details were
// gathered earlier by parity_trace_note_write and repeat in each record until another store
// replaces them.
void fill_watch_values(ParityTraceRecord& r, uint32_t (*read)(CPUState*, uint32_t), CPUState* ctx) {
    for (int i = 0; i < 6; ++i) {
        r.watch_value[i] = (i < s_watch_count && s_watch[i]) ? read(ctx, s_watch[i]) : 0;
        r.watch_pc[i] = s_wpc[i];
        r.watch_cycle[i] = s_wcycle[i];
        r.watch_frame[i] = s_wframe[i];
        r.watch_tcb[i] = s_wtcb[i];
    }
}

void clear_writers() {
    std::memset(s_wpc, 0, sizeof s_wpc);
    std::memset(s_wcycle, 0, sizeof s_wcycle);
    std::memset(s_wframe, 0, sizeof s_wframe);
    std::memset(s_wtcb, 0, sizeof s_wtcb);
}

}  // namespace

extern "C" {

// Replaces the filter, trigger and watches and forgets earlier writers, which belonged to the old
// addresses. Records already in the main ring stay, as do the armed and frozen flags.
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_off, uint32_t state_off, const uint32_t* watch,
                         int count) {
    s_watched_tcb = tcb;
    s_trigger = trigger;
    s_epc_off = epc_off;
    s_state_off = state_off;
    s_watch_count = count < 0 ? 0 : (count > 6 ? 6 : count);
    clear_writers();
    for (int i = 0; i < 6; ++i) s_watch[i] = (watch && i < s_watch_count) ? watch[i] : 0;
    s_parity_rseq = 0;
}

// Arming neither clears old records nor lifts a freeze; parity_trace_reset does both.
void parity_trace_arm(int flag) { g_parity_armed = flag != 0; }

// Keeps the configuration and the armed flag, so an armed trace starts recording again at once.
void parity_trace_reset(void) {
    s_parity_seq = 0;
    g_parity_frozen = false;
    std::memset(s_parity_ring, 0, sizeof s_parity_ring);
    std::memset(s_parity_rring, 0, sizeof s_parity_rring);
    s_parity_rseq = 0;
    clear_writers();
    s_last_current_tcb = 0;
}

int parity_trace_is_armed(void) { return int(g_parity_armed); }
int parity_trace_is_frozen(void) { return g_parity_frozen; }
uint64_t parity_trace_total(void) { return s_parity_seq; }

// Names are in the numeric order of the kinds. Kind 6 is set by parity_trace_record itself when
// the trigger fires.
const char* parity_kind_str(uint32_t kind) {
    static const char* const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind < 7 ? kNames[kind] : "?";
}

// Finds the current tcb through guest memory, applies the filter, then fills the next slot. A null
// reader, a disarmed trace or a frozen one leaves everything untouched.
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t arg,
                         uint32_t (*read)(CPUState*, uint32_t), CPUState* ctx) {
    if (!read || !g_parity_armed || g_parity_frozen) return;
    // The guest word at 0x108 points to a block whose first word is the current tcb. While that
    // pointer is still 0 the tcb counts as 0.
    const uint32_t control = read(ctx, 0x108);
    const uint32_t tcb = control ? read(ctx, control) : 0;
    // Set before the filter, so that stores made by a thread that is not being recorded are still
    // credited to it.
    s_last_current_tcb = tcb;
    if (s_watched_tcb && tcb != s_watched_tcb) return;
    ParityTraceRecord& r = s_parity_ring[s_parity_seq & (kParityRingSize - 1)];
    r.seq = s_parity_seq;
    r.frame = uint32_t(s_frame_count);
    r.kind = kind;
    r.cycle = psx_cycle_count_now();
    r.tcb = tcb;
    r.pc = pc;
    r.ra = ra;
    r.sp = sp;
    r.watched_epc = s_watched_tcb ? read(ctx, s_watched_tcb + s_epc_off) : 0;
    r.watched_state = s_watched_tcb ? read(ctx, s_watched_tcb + s_state_off) : 0;
    r.arg = arg;
    fill_watch_values(r, read, ctx);
    ++s_parity_seq;
    // The matching record becomes the last one, and the freeze keeps the history leading up to it
    // from being overwritten. Records dropped by the tcb filter never get this far, so they cannot
    // trigger.
    if (s_trigger && arg == s_trigger) {
        r.kind = 6;
        g_parity_frozen = true;
    }
}

// Expects p as a physical address, since the watched addresses are stripped of their segment bits
// before comparing. A length of 0 counts as one byte.
void parity_trace_note_write(uint32_t p, uint32_t length, uint32_t store_pc) {
    if (!g_parity_armed || g_parity_frozen) return;
    const uint32_t span = length ? length : 1;
    for (int i = 0; i < s_watch_count; ++i) {
        if (!s_watch[i]) continue;
        const uint32_t w = s_watch[i] & 0x1FFFFFFFu;
        // Overlap of the stored bytes with the four-byte watched word. For a word at 0x1000, a
        // halfword stored at 0x1002 hits, while a byte at 0x1004 misses.
        if (p < w + 4 && w < p + span) {
            s_wpc[i] = store_pc;
            s_wcycle[i] = psx_cycle_count_now();
            s_wframe[i] = uint32_t(s_frame_count);
            s_wtcb[i] = s_last_current_tcb;
        }
    }
}

uint32_t parity_trace_get(ParityTraceRecord* out, uint32_t n) {
    return copy_last(s_parity_ring, kParityRingSize, s_parity_seq, out, n);
}

void device_trace_arm(int flag) { s_device_armed = flag != 0; }

void device_trace_reset(void) {
    s_device_seq = 0;
    std::memset(s_device_ring, 0, sizeof s_device_ring);
}

int device_trace_is_armed(void) { return int(s_device_armed); }
uint64_t device_trace_total(void) { return s_device_seq; }

const char* device_source_str(uint32_t source) {
    static const char* const kNames[] = {"vblank", "gpu",  "cdrom", "dma", "timer0", "timer1",
                                         "timer2", "sio0", "sio1",  "spu", "pio"};
    return source < 11 ? kNames[source] : "?";
}

// The sequence number is raised only after the slot is filled; a disarmed trace consumes no
// numbers.
void device_trace_note(uint32_t source, uint32_t detail) {
    if (!s_device_armed) return;
    s_device_ring[s_device_seq & (kDeviceRingSize - 1)] = {s_device_seq, psx_cycle_count_now(), uint32_t(s_frame_count),
                                                           source, detail};
    ++s_device_seq;
}

uint32_t device_trace_get(DeviceTraceRecord* out, uint32_t n) {
    return copy_last(s_device_ring, kDeviceRingSize, s_device_seq, out, n);
}

// Tests no flag itself. The store pc and the DMA fields are taken from globals, so it must be
// called while they still describe the store being noted.
void d44_note(uint32_t old_word, uint32_t new_value) {
    const uint64_t seq = g_d44_seq++;
    g_d44_ring[seq & 31u] = {seq,          new_value,      old_word,      g_debug_last_store_pc,  g_dma_exec_depth,
                             g_dma_cur_ch, g_dma_cur_madr, g_dma_cur_bcr, uint32_t(s_frame_count)};
}

// Feeds two sinks: the raw ring, which keeps each character, and the line buffer, which goes to
// stderr when complete.
void psx_guest_tty_putchar(int c) {
    const char ch = char(c);
    s_guest_tty_ring[s_guest_tty_total & (kGuestTtyRingSize - 1)] = ch;
    ++s_guest_tty_total;
    // A line also ends when a character arrives with 256 already held. That character is not lost:
    // unless it is a line ending, it starts the next line.
    if (ch == '\n' || s_guest_tty_line_len >= 256) {
        s_guest_tty_line[s_guest_tty_line_len] = '\0';
        std::fprintf(stderr, "tty: %s\n", s_guest_tty_line);
        // Only the first refusal is published, and it stands until a reset. The text is copied
        // before the release store, so a thread that loads the pointer with acquire sees the whole
        // line.
        if (!s_guest_tty_notice.load(std::memory_order_acquire) &&
            std::strncmp(s_guest_tty_line, kDiscRefused, sizeof kDiscRefused - 1) == 0) {
            std::memcpy(s_guest_tty_notice_text, s_guest_tty_line, s_guest_tty_line_len + 1);
            s_guest_tty_notice.store(s_guest_tty_notice_text, std::memory_order_release);
        }
        s_guest_tty_line_len = 0;
        if (ch != '\n' && ch != '\r') s_guest_tty_line[s_guest_tty_line_len++] = ch;
        return;
    }
    // Carriage returns are left out of the line but remain in the ring.
    if (ch == '\r') return;
    s_guest_tty_line[s_guest_tty_line_len++] = ch;
}

// Copies the newest characters, oldest first, without a terminator. The count is returned even for
// a null buffer, and total lets a poller work out how much it missed.
uint32_t psx_guest_tty_snapshot(char* buffer, uint32_t length, uint64_t* total) {
    if (total) *total = s_guest_tty_total;
    uint64_t n = length;
    if (n > s_guest_tty_total) n = s_guest_tty_total;
    if (n > kGuestTtyRingSize) n = kGuestTtyRingSize;
    if (buffer && n > 0)
        for (uint64_t i = 0; i < n; ++i)
            buffer[i] = s_guest_tty_ring[(s_guest_tty_total - n + i) & (kGuestTtyRingSize - 1)];
    return uint32_t(n);
}

// The ring bytes stay, but with a total of 0 a snapshot no longer reaches them.
void psx_guest_tty_reset(void) {
    s_guest_tty_total = 0;
    s_guest_tty_line_len = 0;
    s_guest_tty_notice.store(nullptr, std::memory_order_release);
}

const char* psx_guest_tty_notice(void) { return s_guest_tty_notice.load(std::memory_order_acquire); }

}  // extern "C"

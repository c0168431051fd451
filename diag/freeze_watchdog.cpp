// The freeze watchdog. Its thread reads the main thread's counters without locks (torn values are fine for
// diagnostics), keeps a ring of 64 samples, classifies wedges, writes the heartbeat file every pass and, when
// the dump policy allows, a freeze dump with samples of the main thread's native stack.
#include "diag/diag.h"

#include <atomic>
#include <cstring>

#include "diag/crash_format.h"
#include "diag/crash_internal.h"
#include "diag/debug_hooks.h"
#include "diag/diag_state.h"
#include "diag/present_hooks.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/stack_walk.h"

namespace {

constexpr uint32_t kRingSize = 64;
// A sample is compared with the one taken 19 passes earlier, which is at least 1.9 seconds at the
// default interval of 100 ms. It must stay below kRingSize, or the older sample would already be
// overwritten.
constexpr uint32_t kCompareDistance = 19;
// Counted in passes without a wedge: 20 in a row, about two seconds at the default interval. A
// wedge sample in between starts the count again.
constexpr uint32_t kHealthyToEndEpisode = 20;
constexpr int kStackFrames = 128;

// Everything one pass reads: the ring sample plus the values only the files show.
struct WatchValues {
    HeartbeatSample sample;
    uint64_t total_checks;
    uint32_t dispatch_count;
    int in_exception;
    uint64_t cooldown;
    uint64_t exception_entries;
    int sio_irq_pending, sio_irq_countdown, sio_card_active;
    uint32_t i_mask;
    int tx_writes;
    uint64_t dirty_blocks, dirty_gap, dirty_pumps;
    uint32_t t1_target, t1_mode;
    uint32_t bail_top_site, bail_top_key, bail_top_value, bail_top_extra, bail_unique;
    uint64_t bail_top_count;
    uint32_t bail_first_site, bail_first_key, bail_first_frame, bail_first_in_exc;
    uint32_t tw_latched, tw_kind, tw_value, tw_extra, tw_frame, tw_in_exc, tw_sp;
    uint32_t tcp_drops;
};

char s_backend[32] = "psx-runtime";
// Set by freeze_heartbeat_start to the thread that calls it, so that call decides whose stack the
// dumps sample.
PlatformThreadRef s_main_thread{0};
std::atomic<bool> s_start_claimed{false};
std::atomic<bool> s_started{false};
std::atomic<uint32_t> s_interval_ms{100};

HeartbeatSample s_ring[kRingSize];
// The slot the next pass will write. When the ring is full, this is also the oldest sample.
uint32_t s_ring_head = 0;
uint32_t s_ring_count = 0;
std::atomic<int> s_paused{0};
// write_dump takes its kind from here and not from a parameter, so a caller has to store the kind
// before it calls.
std::atomic<uint32_t> s_last_wedge_kind{0};
// Held for the length of one dump. It also protects the dump file buffer, the stack frame array
// and the static buffers inside write_dump, which have no other lock.
std::atomic<int> s_dump_in_progress{0};
std::atomic<uint32_t> s_dump_sequence{0};
std::atomic<bool> s_fatal_dumped{false};
// The process is ending: the watchdog writes no more files, and the end waits for a pass that is writing one,
// so that no temporary file is left behind.
std::atomic<int> s_ending{0};
std::atomic<int> s_pass_writing{0};
// Lets freeze_heartbeat_stop_for_exit notice that it runs inside a pass, where waiting for that
// pass would mean waiting for itself.
thread_local bool t_watchdog_thread = false;
FreezeDumpPolicy s_dump_policy;

char s_heartbeat_text[64 * 1024];
char s_heartbeat_file_buffer[4096];
char s_dump_file_buffer[64 * 1024];
char s_cpu_block[6144];
uintptr_t s_stack_frames[kStackFrames];

// The main thread writes these counters as it runs; the watchdog reads each one whole, without a lock.
template <typename T>
T watch(const T& value) {
    // Relaxed order keeps one value whole but says nothing about two of them together: the frame
    // and the cycle count of one sample may come from slightly different moments.
    return __atomic_load_n(&value, __ATOMIC_RELAXED);
}

// Everything starts at zero and the hooks in g_diag_sources are optional, so a source that is not
// connected shows up as zeros in the files. The same snapshot then feeds the ring, the classifier
// and the files, so they agree with each other within a pass.
WatchValues take_values() {
    WatchValues v{};
    HeartbeatSample& s = v.sample;
    const DiagSources& sources = g_diag_sources;
    s.cyc = psx_cycle_count_now();
    s.frame = watch(s_frame_count);
    s.cur_fn = watch(g_debug_current_func_addr);
    s.store_pc = watch(g_debug_last_store_pc);
    if (sources.freeze_diag)
        sources.freeze_diag(&v.total_checks, &v.dispatch_count, &v.in_exception, &v.cooldown, &v.exception_entries,
                            &s.exc_re);
    DiagDeviceSample devices{};
    if (sources.device_sample) sources.device_sample(&devices);
    v.sio_irq_pending = devices.sio_irq_pending;
    v.sio_irq_countdown = devices.sio_irq_countdown;
    s.sio_stat = devices.sio_stat;
    s.sio_ctrl = devices.sio_ctrl;
    v.sio_card_active = devices.sio_card_active;
    s.mc_max = uint8_t(devices.mc_max_state);
    v.tx_writes = devices.tx_writes;
    s.wall = crash_wall_seconds();
    s.in_exc = uint8_t(v.in_exception ? 1 : 0);
    s.i_stat = sources.irq_stat ? *sources.irq_stat : 0;
    v.i_mask = sources.irq_mask ? *sources.irq_mask : 0;
    s.dirty_insns = watch(g_dirty_ram_insns_run);
    s.gp0_words = devices.gp0_words;
    v.dirty_blocks = watch(g_dirty_ram_blocks_run);
    v.dirty_gap = watch(g_dirty_pump_max_gap_insns);
    v.dirty_pumps = watch(g_dirty_pump_count);
    s.tcp_ms = debug_hook_get_tcp_stall_ms();
    v.tcp_drops = uint32_t(debug_hook_get_tcp_drops());
    v.t1_target = devices.t1_target;
    v.t1_mode = devices.t1_mode;
    s.t1_irq_fired = devices.t1_irq_fired;
    s.t1_count = uint16_t(devices.t1_count);
    if (sources.bail_ledger_top)
        sources.bail_ledger_top(&v.bail_top_site, &v.bail_top_key, &v.bail_top_value, &v.bail_top_extra,
                                &v.bail_top_count, &v.bail_unique);
    if (sources.bail_first_get)
        sources.bail_first_get(&v.bail_first_site, &v.bail_first_key, &v.bail_first_frame, &v.bail_first_in_exc);
    if (sources.ra_tripwire_get)
        sources.ra_tripwire_get(&v.tw_latched, &v.tw_kind, &v.tw_value, &v.tw_extra, &v.tw_frame, &v.tw_in_exc,
                                &v.tw_sp);
    return v;
}

// Appends to a fixed buffer; a piece that does not fit is dropped and the text stays terminated.
struct TextBuffer {
    char* data;
    int size;
    int length;
    bool full;
    __attribute__((format(printf, 2, 3))) void add(const char* format, ...) {
        if (full) return;
        va_list args;
        va_start(args, format);
        const int n = crash_vformat(data + length, size_t(size - length), format, args);
        va_end(args);
        // A result as long as the remaining space means the piece was cut. The text goes back to
        // the end of the last whole piece, and the full flag blocks later pieces, so a short one
        // can't slip in after a gap.
        if (n < 0 || n >= size - length) {
            data[length] = '\0';
            full = true;
            return;
        }
        length += n;
    }
};

void add_ring_sample(TextBuffer& t, const HeartbeatSample& s, bool last) {
    t.add("    {\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,\"cur_fn\":\"0x%08X\","
          "\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"in_exc\":%u,"
          "\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,\"tcp_ms\":%llu}%s\n",
          (long long)s.wall, (unsigned long long)s.frame, (unsigned long long)s.cyc, (unsigned long long)s.exc_re,
          (unsigned long long)s.dirty_insns, s.cur_fn, s.store_pc, s.i_stat, s.sio_stat, s.sio_ctrl, s.in_exc, s.mc_max,
          s.t1_count, (unsigned long long)s.t1_irq_fired, (unsigned long long)s.tcp_ms, last ? "" : ",");
}

// Writes the samples as one JSON array. The last sample is marked so that it gets no comma, which
// JSON would not accept before the closing bracket.
void add_ring(TextBuffer& t, const char* key) {
    t.add("  \"%s\":[\n", key);
    const uint32_t count = s_ring_count;
    // In a full ring the head is the oldest slot: with the head at 10 the order is slots 10 to 63,
    // then 0 to 9.
    const uint32_t oldest = count < kRingSize ? 0 : s_ring_head;
    for (uint32_t i = 0; i < count && !t.full; ++i)
        add_ring_sample(t, s_ring[(oldest + i) % kRingSize], i + 1 == count);
    t.add("  ]");
}

void add_common_header(TextBuffer& t, const WatchValues& v) {
    const HeartbeatSample& s = v.sample;
    t.add("  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  \"psx_cycle_count\":%llu,\n",
          s_backend, (long long)s.wall, (unsigned long long)s.frame, (unsigned long long)s.cyc);
    t.add("  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n", s.cur_fn, s.store_pc);
}

// Builds the whole document in memory first and opens the file only when the text is complete, so
// an overflow costs this pass its file but never produces broken JSON.
void heartbeat_write(const WatchValues& v) {
    TextBuffer t{s_heartbeat_text, int(sizeof s_heartbeat_text), 0, false};
    const HeartbeatSample& s = v.sample;
    t.add("{\n");
    add_common_header(t, v);
    t.add("  \"total_checks\":%llu,\n  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n  "
          "\"post_exception_cooldown\":%d,\n"
          "  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n",
          (unsigned long long)v.total_checks, v.dispatch_count, v.in_exception, int(v.cooldown),
          (unsigned long long)v.exception_entries, (unsigned long long)s.exc_re);
    t.add("  \"sio_irq_pending\":%d,\n  \"sio_irq_countdown\":%d,\n  \"sio_stat\":\"0x%04X\",\n  "
          "\"sio_ctrl\":\"0x%04X\",\n"
          "  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n"
          "  \"tx_writes\":%d,\n",
          v.sio_irq_pending, v.sio_irq_countdown, s.sio_stat, s.sio_ctrl, v.sio_card_active, s.i_stat, v.i_mask,
          int(s.mc_max), v.tx_writes);
    t.add("  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
          "  \"dirty_pump_count\":%llu,\n",
          (unsigned long long)v.dirty_blocks, (unsigned long long)s.dirty_insns, (unsigned long long)v.dirty_gap,
          (unsigned long long)v.dirty_pumps);
    // The mode word is also split into two fields for the reader: 0x0110 gives a clock source of 1
    // (bits 8 and 9) and an on-target flag of 1 (bit 4).
    t.add("  \"t1_count\":%u,\n  \"t1_target\":%u,\n  \"t1_mode\":\"0x%04X\",\n  \"t1_clock_src\":%u,\n"
          "  \"t1_irq_on_target\":%u,\n  \"t1_irq_fired\":%llu,\n",
          s.t1_count, v.t1_target & 0xFFFFu, v.t1_mode & 0xFFFFu, (v.t1_mode >> 8) & 3u, (v.t1_mode >> 4) & 1u,
          (unsigned long long)s.t1_irq_fired);
    // The general field names get their output names here: key is written as the wild pc, value as
    // the site's sp and extra as the guest sp. Changing the order of the hook's arguments would
    // silently swap these.
    t.add("  \"bail_top_site_ra\":\"0x%08X\",\n  \"bail_top_wild_pc\":\"0x%08X\",\n  \"bail_top_site_sp\":\"0x%08X\",\n"
          "  \"bail_top_guest_sp\":\"0x%08X\",\n  \"bail_top_count\":%llu,\n  \"bail_unique_keys\":%u,\n",
          v.bail_top_site, v.bail_top_key, v.bail_top_value, v.bail_top_extra, (unsigned long long)v.bail_top_count,
          v.bail_unique);
    t.add("  \"bail_first_site_ra\":\"0x%08X\",\n  \"bail_first_wild_pc\":\"0x%08X\",\n  \"bail_first_frame\":%u,\n"
          "  \"bail_first_in_exc\":%u,\n",
          v.bail_first_site, v.bail_first_key, v.bail_first_frame, v.bail_first_in_exc);
    // As with the bail fields, the names differ: tw_kind goes out as the site, tw_value as the pc
    // and tw_extra as the previous ra.
    t.add("  \"ra_tw_latched\":%u,\n  \"ra_tw_site\":%u,\n  \"ra_tw_pc\":\"0x%08X\",\n  \"ra_tw_prev_ra\":\"0x%08X\",\n"
          "  \"ra_tw_frame\":%u,\n  \"ra_tw_in_exc\":%u,\n  \"ra_tw_sp\":\"0x%08X\",\n",
          v.tw_latched, v.tw_kind, v.tw_value, v.tw_extra, v.tw_frame, v.tw_in_exc, v.tw_sp);
    // These counters are read while the text is built, not in take_values, so they can be a little
    // newer than the values from the snapshot.
    t.add("  \"vblank_raise_count\":%llu,\n  \"vblank_deliver_count\":%llu,\n  \"vblank_ack_count\":%llu,\n"
          "  \"irq_deliver_count\":%llu,\n",
          (unsigned long long)watch(g_vblank_raise_count), (unsigned long long)watch(g_vblank_deliver_count),
          (unsigned long long)watch(g_vblank_ack_count), (unsigned long long)watch(g_irq_deliver_count));
    t.add("  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n", (unsigned long long)s.tcp_ms, v.tcp_drops);
    t.add("  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n  \"bail_anomaly\":%llu,\n",
          (unsigned long long)watch(g_psx_bail_first), (unsigned long long)watch(g_psx_bail_resolved),
          (unsigned long long)watch(g_psx_bail_flattened), (unsigned long long)watch(g_psx_bail_anomaly));
    // The limit of 2 follows from the dump policy: one successful dump for a hard freeze and one
    // for the other kinds together. It is a literal here and has to change if policy_class gets
    // more classes.
    t.add("  \"automatic_freeze_dumps\":%u,\n  \"failed_freeze_dumps\":%u,\n  \"suppressed_freeze_events\":%u,\n"
          "  \"automatic_freeze_dump_limit\":2,\n",
          s_dump_policy.automatic_dumps, s_dump_policy.failed_dumps, s_dump_policy.suppressed_events);
    // Acquire order makes the text behind the pointer readable once the pointer is seen, provided
    // the writer publishes it with release order.
    const char* fatal = __atomic_load_n(&g_psx_fatal_reason, __ATOMIC_ACQUIRE);
    if (fatal) {
        char escaped[384];
        const size_t n =
            crash_json_escape(escaped, sizeof escaped - 1, fatal, true);  // control characters become blanks
        escaped[n] = '\0';
        t.add("  \"fatal\":\"%s\",\n", escaped);
    } else {
        t.add("  \"fatal\":null,\n");
    }
    add_ring(t, "ring");
    t.add(",\n");
    if (t.full) return;
    const int header = t.length;
    if (header < 1 || header > 65535) return;
    // Formatted into a buffer of its own and then added as one piece, so it is either present as a
    // whole or marks the text as full, which the check below catches.
    hb_format_cpu_scratchpad(s_cpu_block, int(sizeof s_cpu_block));
    t.add("%s\n}\n", s_cpu_block);
    if (t.full) return;

    CrashFile file;
    if (!crash_file_open(&file, "psx_freeze_heartbeat.json", s_heartbeat_file_buffer, sizeof s_heartbeat_file_buffer))
        return;
    crash_file_write(&file, t.data, size_t(t.length));
    crash_file_commit(&file);
}

// One stack array: a compact object per frame, symbols and modules where they are known.
void write_stack_array(CrashFile* f, const uintptr_t* frames, int count) {
    crash_file_puts(f, "[");
    for (int i = 0; i < count; ++i) {
        crash_file_printf(f, "%s{\"depth\":%d,\"addr\":\"0x%016llX\"", i ? "," : "", i, (unsigned long long)frames[i]);
        char symbol[512], module[512];
        uint64_t displacement = 0;
        uintptr_t base = 0;
        const bool known =
            platform_symbolize(frames[i], symbol, sizeof symbol, &displacement, module, sizeof module, &base) != 0;
        if (symbol[0]) {
            // Characters that JSON would need escaped become underscores. The name keeps its
            // length this way and can be changed in place.
            for (char* c = symbol; *c; ++c)
                if (*c == '\\' || *c == '"' || static_cast<unsigned char>(*c) < 0x20) *c = '_';
            symbol[510] = '\0';
            crash_file_printf(f, ",\"symbol\":\"%s\",\"displacement\":%llu", symbol, (unsigned long long)displacement);
        }
        if (known && module[0]) {
            // Escaping can double a character, as with the backslashes of a Windows path: 511 of
            // them become 1022, which still fits.
            char escaped[1100];
            const size_t n = crash_json_escape(escaped, sizeof escaped - 1, module, false);
            escaped[n] = '\0';
            // The offset from the module's base stays the same wherever the module is loaded:
            // address 0x7F0000001234 with base 0x7F0000000000 gives 0x1234.
            crash_file_printf(f, ",\"module\":\"%s\",\"rva\":\"0x%llX\"", escaped,
                              (unsigned long long)(frames[i] - base));
        }
        crash_file_puts(f, "}");
    }
    crash_file_puts(f, "]");
}

// Writes one dump piece by piece: the values, the ring, the trace arrays, the main thread's
// stacks, then the CPU block. Returns 1 only when the file was committed. A busy dump flag, a name
// that does not fit, a failed open, cut text and a failed commit all give 0.
int write_dump(const WatchValues& v) {
    const uint32_t kind = s_last_wedge_kind.load();
    int expected = 0;
    // A second dump does not wait but returns 0 at once. For the watchdog this counts as a failed
    // attempt, which the policy may repeat on a later pass.
    if (!s_dump_in_progress.compare_exchange_strong(expected, 1)) return 0;
    // Keeps the names of two dumps from the same second apart. The number is used up even if the
    // file can't be opened.
    const unsigned sequence = s_dump_sequence.fetch_add(1);
    char path[128];
    CrashFile f;
    bool ok = freeze_dump_format_path(path, sizeof path, s_backend, (long long)v.sample.wall, sequence) &&
              crash_file_open(&f, path, s_dump_file_buffer, sizeof s_dump_file_buffer);
    if (ok) {
        const HeartbeatSample& s = v.sample;
        // The watchdog's own dumps share the heartbeat's text buffer (same thread); the fatal dump may run on any
        // thread while the watchdog writes, so it has a buffer of its own.
        static char fatal_text[64 * 1024];
        char* text = kind == kWedgeFatal ? fatal_text : s_heartbeat_text;
        const int text_size = int(kind == kWedgeFatal ? sizeof fatal_text : sizeof s_heartbeat_text);
        TextBuffer t{text, text_size, 0, false};
        t.add("{\n");
        add_common_header(t, v);
        t.add("  \"total_checks\":%llu,\n  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n  "
              "\"exception_entries\":%llu,\n"
              "  \"exception_reentry_blocks\":%llu,\n  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n"
              "  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n"
              "  \"tx_writes\":%d,\n",
              (unsigned long long)v.total_checks, v.dispatch_count, v.in_exception,
              (unsigned long long)v.exception_entries, (unsigned long long)s.exc_re, s.sio_stat, s.sio_ctrl,
              v.sio_card_active, s.i_stat, v.i_mask, int(s.mc_max), v.tx_writes);
        t.add("  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
              "  \"dirty_pump_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n",
              (unsigned long long)v.dirty_blocks, (unsigned long long)s.dirty_insns, (unsigned long long)v.dirty_gap,
              (unsigned long long)v.dirty_pumps, (unsigned long long)s.tcp_ms, v.tcp_drops);
        t.add(
            "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n  \"bail_anomaly\":%llu,\n",
            (unsigned long long)watch(g_psx_bail_first), (unsigned long long)watch(g_psx_bail_resolved),
            (unsigned long long)watch(g_psx_bail_flattened), (unsigned long long)watch(g_psx_bail_anomaly));
        t.add("  \"present_slow_count\":%u,\n  \"present_vsync_disabled\":%d,\n  \"wedge_kind\":%u,\n"
              "  \"wedge_kind_name\":\"%s\",\n",
              watch(g_present_slow_count), watch(g_present_vsync_disabled), kind, freeze_wedge_kind_name(kind));
        t.add("  \"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,\"thread\":65536,"
              "\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n");
        // The first part goes to the file now because the ring is built in the same text buffer
        // just below and overwrites it.
        crash_file_write(&f, t.data, size_t(t.length));
        ok = !t.full;

        // The ring is read without a lock, as every other watched value.
        TextBuffer ring{text, text_size, 0, false};
        add_ring(ring, "heartbeat_ring");
        crash_file_write(&f, ring.data, size_t(ring.length));
        crash_file_puts(&f, ",\n");
        // The frames the debug server recorded while it runs; its other traces are not kept: empty arrays.
        for (const char* key : {"wtrace_all", "wtrace", "frame_history", "sio_pc_trace", "thread_trace",
                                "restore_trace", "fn_entry", "dirty_block"}) {
            crash_file_puts(&f, "  \"");
            crash_file_puts(&f, key);
            crash_file_puts(&f, "\":");
            if (std::strcmp(key, "frame_history") == 0) {
                // A lambda without captures converts to the plain function pointer that the
                // history writer expects, so the file has to travel through the user pointer.
                auto put = [](void* user, const char* data, size_t length) {
                    crash_file_write(static_cast<CrashFile*>(user), data, length);
                };
                // The same number as the frames entry in the caps object above; the two should
                // change together.
                debug_frame_history_write_json(put, &f, 3600);
            } else {
                crash_file_puts(&f, "[]");
            }
            crash_file_puts(&f, ",\n");
        }

        crash_file_puts(&f, "  \"main_stack\":");
        // A fatal dump can run on the main thread itself, and sampling is meant for a thread other
        // than the caller.
        const bool off_main = !platform_thread_is_current(s_main_thread);
        // In a hard freeze the frame counter stands still, so one stack is taken.
        if (kind == kWedgeHardFreeze && off_main) {
            const int n = platform_thread_sample_stack(s_main_thread, s_stack_frames, kStackFrames, 500);
            write_stack_array(&f, s_stack_frames, n);
        } else {
            crash_file_puts(&f, "[]");
        }
        crash_file_puts(&f, ",\n  \"main_stack_samples\":[");
        if ((kind == kWedgeReentryStorm || kind == kWedgeSlowFrames || kind == kWedgeSpinFreeze) && off_main &&
            s_main_thread.handle != 0) {
            // In these kinds frames still advance, so a single stack would show a chance moment.
            // Eight samples with a 2 ms pause after each show where the thread keeps returning.
            for (int i = 0; i < 8; ++i) {
                const int n = platform_thread_sample_stack(s_main_thread, s_stack_frames, kStackFrames, 500);
                if (i) crash_file_puts(&f, ",");
                write_stack_array(&f, s_stack_frames, n);
                psx_host_sleep_ms(2);
            }
        }
        crash_file_puts(&f, "]\n,\n");
        // Separate from s_cpu_block, since a fatal dump on another thread may format its block
        // while the watchdog formats the heartbeat's.
        static char cpu_block[6144];
        hb_format_cpu_scratchpad(cpu_block, int(sizeof cpu_block));
        crash_file_puts(&f, cpu_block);
        crash_file_puts(&f, "\n}\n");
        // Text that overflowed would leave the JSON incomplete, so such a file is discarded and
        // reported as a failure.
        if (ok)
            ok = crash_file_commit(&f);
        else
            crash_file_discard(&f);
    }
    // Reached on every path that took the flag, including a failed open. An early return added
    // above would block all later dumps.
    s_dump_in_progress.exchange(0);
    return ok ? 1 : 0;
}

// The first pass runs without a delay, so a heartbeat is attempted right after the start. The
// interval is read again before each sleep, so a change takes effect after the sleep already under
// way.
void* heartbeat_thread(void*) {
    t_watchdog_thread = true;
    platform_stack_note_current_thread();
    // An alternate signal stack belongs to one thread, so this thread has to set up its own.
    platform_signal_altstack_for_current_thread();
    for (bool first = true;; first = false) {
        if (!first) psx_host_sleep_ms(s_interval_ms.load());
        freeze_heartbeat_tick();
    }
    return nullptr;
}

// Index into the policy's done and failures arrays: a hard freeze has its own budget, and the
// other kinds share one. An earlier slow_frames dump therefore can't use up the dump of a later
// hard freeze.
uint32_t policy_class(uint32_t kind) { return kind == kWedgeHardFreeze ? 1 : 0; }

}  // namespace

extern "C" {

const char* freeze_wedge_kind_name(uint32_t kind) {
    switch (kind) {
    case kWedgeNone: return "none";
    case kWedgeHardFreeze: return "hard_freeze";
    case kWedgeReentryStorm: return "reentry_storm";
    case kWedgeSlowFrames: return "slow_frames";
    case kWedgeFatal: return "fatal";
    case kWedgeSpinFreeze: return "spin_freeze";
    default: return "unknown";
    }
}

// Compares two samples, the older one first. The order of the tests matters: a storm is recognised
// before slow frames, since a storm can also hold the frame rate down.
uint32_t freeze_classify(const HeartbeatSample* older, const HeartbeatSample* newer) {
    // Also covers a frame counter that went backwards, and keeps df at 1 or more for the division
    // below.
    if (newer->frame <= older->frame) return kWedgeHardFreeze;
    const uint64_t df = newer->frame - older->frame;
    // A counter that went backwards counts as no progress instead of wrapping to a huge
    // difference.
    const uint64_t dr = newer->exc_re > older->exc_re ? newer->exc_re - older->exc_re : 0;
    // Re-entries per frame, rounded down: 2,500,000 over 100 frames is 25,000 and a storm, while
    // exactly 20,000 is not.
    if (dr / df > 20000) return kWedgeReentryStorm;
    if (df < 10) return kWedgeSlowFrames;
    // Frames advance, but the function, the last store, the interpreted instructions and the GP0
    // words are all the same as before. One of them changing is enough to count as healthy.
    if (newer->cur_fn == older->cur_fn && newer->store_pc == older->store_pc &&
        newer->dirty_insns == older->dirty_insns && newer->gp0_words == older->gp0_words) {
        const auto mdec_recently_active = g_diag_sources.mdec_recently_active;
        // Video decoding can keep the guest busy while these four values stand still, so decoder
        // activity within the compared frames clears the suspicion. Without the hook the verdict
        // is a spin freeze.
        return mdec_recently_active && mdec_recently_active(uint32_t(df + 1)) ? kWedgeNone : kWedgeSpinFreeze;
    }
    return kWedgeNone;
}

// Takes one classified sample and returns 1 when a dump should be written now. The caller must
// then report the outcome through freeze_dump_policy_record_result, which closes the pending
// request. A fatal state returns before the policy is touched.
int freeze_dump_policy_observe(FreezeDumpPolicy* p, uint32_t kind, int fatal) {
    if (fatal) return 0;
    if (kind == kWedgeNone) {
        if (p->episode_active && ++p->healthy_streak >= kHealthyToEndEpisode) {
            p->healthy_streak = 0;
            p->episode_kind = 0;
            p->episode_active = 0;
        }
        return 0;
    }
    if (kind != kWedgeHardFreeze && kind != kWedgeReentryStorm && kind != kWedgeSlowFrames && kind != kWedgeSpinFreeze)
        return 0;
    p->healthy_streak = 0;
    if (p->episode_active) {
        // Within an episode only the first change to a hard freeze passes: slow_frames followed by
        // hard_freeze asks for another dump, hard_freeze followed by slow_frames does not.
        if (kind != kWedgeHardFreeze || p->episode_kind == kWedgeHardFreeze) return 0;
        p->episode_kind = kWedgeHardFreeze;  // escalation
    } else {
        p->episode_active = 1;
        p->episode_kind = kind;
    }
    const uint32_t c = policy_class(p->episode_kind);
    // The episode is already marked active here, so a wedge that lasts for many passes adds one
    // suppressed event, not one per pass.
    if (p->done[c]) {
        ++p->suppressed_events;
        return 0;
    }
    p->pending_kind = p->episode_kind;
    return 1;
}

void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int ok) {
    if (p->pending_kind == 0) return;
    const uint32_t c = policy_class(p->pending_kind);
    if (ok) {
        // Success leaves the episode active, so the same wedge does not ask again on the next
        // pass.
        p->done[c] = 1;
        ++p->automatic_dumps;
    } else {
        ++p->failed_dumps;
        // The third failure in a class closes it, so a disk that can't be written does not cause a
        // new attempt on every pass.
        if (++p->failures[c] >= 3) p->done[c] = 1;
        // The episode ends so that the next wedge sample tries again.
        p->episode_active = 0;
        p->episode_kind = 0;
        p->healthy_streak = 0;
    }
    p->pending_kind = 0;
}

// Gives names such as psx_freeze_dump_psx-runtime_1000_3.json. A name that would be cut returns 0,
// since it could lose its sequence number or its ending.
int freeze_dump_format_path(char* buffer, size_t size, const char* backend, long long epoch, unsigned sequence) {
    if (!buffer || !backend || size == 0) return 0;
    const int n = crash_format(buffer, size, "psx_freeze_dump_%s_%lld_%u.json", backend, epoch, sequence);
    return n > 0 && size_t(n) < size ? 1 : 0;
}

// Appends one object with a hex dump of at most 64 bytes and returns the new end position, or the
// old one if the opening part does not fit. The len field shows how many bytes the peek reported,
// which may differ from the length asked for.
int hb_append_ram_peek(char* buffer, int position, int size, uint32_t address, uint32_t length) {
    uint8_t bytes[64];
    const uint32_t n = crash_guest_peek(address, length < sizeof bytes ? length : sizeof bytes, bytes);
    int w = crash_format(buffer + position, size_t(size - position), "{\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"",
                         address, n);
    if (w < 0 || w >= size - position) return position;
    position += w;
    static const char kDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n && position + 2 < size; ++i) {
        buffer[position++] = kDigits[bytes[i] >> 4];
        buffer[position++] = kDigits[bytes[i] & 15];
    }
    if (position + 2 < size) {
        buffer[position++] = '"';
        buffer[position++] = '}';
    }
    buffer[position] = '\0';
    return position;
}

// Formats the members without the outer braces, so both documents can place them last. Without a
// CPU the registers are written as zeros, which keeps the set of keys the same for a reader.
int hb_format_cpu_scratchpad(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    TextBuffer t{buffer, size, 0, false};
    const CPUState* cpu = watch(debug_cpu_ptr);
    // Register 12 of coprocessor 0 is the MIPS status register. Bit 0 is the current interrupt
    // enable and bit 10 the mask bit for the hardware interrupt line, so 0x00000401 prints iec and
    // im2 as 1.
    const uint32_t sr = cpu ? cpu->cop0[12] : 0;
    t.add("  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
          "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
          cpu ? cpu->pc : 0, cpu ? cpu->hi : 0, cpu ? cpu->lo : 0, sr, cpu ? cpu->cop0[13] : 0, cpu ? cpu->cop0[14] : 0,
          sr & 1u, (sr >> 10) & 1u);
    for (int i = 0; i < 32; ++i) t.add("%s\"0x%08X\"", i ? "," : "", cpu ? cpu->gpr[i] : 0);
    t.add("]},\n  \"scratchpad\":\"");
    static const char kDigits[] = "0123456789abcdef";
    const uint8_t* pad = g_diag_sources.scratchpad;
    // Digits go straight into the buffer because a format call per byte would be slow; the bound
    // leaves room for the terminator set after the loop.
    for (uint32_t i = 0; i < kDiagScratchpadSize && t.length + 3 < t.size; ++i) {
        const uint8_t byte = pad ? pad[i] : 0;
        buffer[t.length++] = kDigits[byte >> 4];
        buffer[t.length++] = kDigits[byte & 15];
    }
    buffer[t.length] = '\0';
    t.add("\",\n  \"ram_peeks\":{");
    // By MIPS convention register 31 holds the return address and register 16 is s0.
    const uint32_t ra = cpu ? cpu->gpr[31] : 0, s0 = cpu ? cpu->gpr[16] : 0;
    const uint32_t jal = crash_jal_target(ra);
    const struct {
        const char* name;
        uint32_t address, length;
    } peeks[] = {{"ra", crash_peek_start(ra, 32), 64},
                 {"s0", crash_peek_start(s0, 16), 48},
                 {"jal_target", jal, jal ? 64u : 0u},
                 {"overlay_80165000", 0x80165000u, 64}};
    for (size_t i = 0; i < 4 && !t.full; ++i) {
        t.add("%s\"%s\":", i ? "," : "", peeks[i].name);
        // The helper works on the raw buffer and returns an absolute position, so the length is
        // assigned, not added to.
        t.length = hb_append_ram_peek(buffer, t.length, size, peeks[i].address, peeks[i].length);
    }
    t.add("}");
    return t.length;
}

// One pass: take the values, store them in the ring, classify, perhaps dump, then write the
// heartbeat. The ring and the policy have no lock, so passes must not overlap.
void freeze_heartbeat_tick(void) {
    const WatchValues v = take_values();
    const uint32_t slot = s_ring_head;
    s_ring[slot] = v.sample;
    s_ring_head = (slot + 1) % kRingSize;
    const uint32_t held_before = s_ring_count;
    if (held_before < kRingSize) s_ring_count = held_before + 1;
    // The flag goes up before s_ending is read, while the exit path sets s_ending before it reads
    // this flag. With the default sequentially consistent order at least one side sees the other,
    // so no pass starts writing unnoticed.
    s_pass_writing.store(1);
    if (s_ending.load()) {
        s_pass_writing.store(0);
        return;
    }

    if (s_paused.load()) {
        // Dropping the samples means that after a pause 19 new ones must be held before anything
        // is classified, so the standstill itself is not taken for a freeze.
        s_ring_count = 0;
        s_last_wedge_kind.store(0);
    } else {
        uint32_t kind = kWedgeNone;
        // The count from before this sample tells whether one from 19 passes back exists. Adding
        // kRingSize avoids unsigned wrap: from slot 5 the older one is (5 + 64 - 19) % 64 = 50.
        if (held_before >= kCompareDistance)
            kind = freeze_classify(&s_ring[(slot + kRingSize - kCompareDistance) % kRingSize], &s_ring[slot]);
        // A guest that stopped for good repeats itself by design: that is its end, not a freeze.
        const bool fatal =
            __atomic_load_n(&g_psx_fatal_reason, __ATOMIC_ACQUIRE) != nullptr || psx_guest_stop_line() != nullptr;
        if (freeze_dump_policy_observe(&s_dump_policy, kind, fatal ? 1 : 0)) {
            s_last_wedge_kind.store(kind);
            freeze_dump_policy_record_result(&s_dump_policy, write_dump(v));
        }
    }
    // Runs after the dump, which on this thread uses the same text buffer, and so already reports
    // this pass's dump counts. It is written while paused as well.
    heartbeat_write(v);
    s_pass_writing.store(0);
}

// Once set, s_ending stays set, so later passes return before they touch a file.
void freeze_heartbeat_stop_for_exit(void) {
    s_ending.store(1);
    if (t_watchdog_thread) return;  // the end came from the watchdog's own pass
    // A pass writes two small files at most; the bound only guards against a stuck file system.
    for (int waited = 0; s_pass_writing.load() && waited < 2000; ++waited) psx_host_sleep_ms(1);
}

// Call it from the thread to be watched. The first call wins and later ones change nothing, not
// even the backend name.
void freeze_heartbeat_start(const char* backend) {
    if (s_start_claimed.exchange(true)) return;
    if (backend && backend[0]) {
        std::strncpy(s_backend, backend, sizeof s_backend - 1);
        s_backend[sizeof s_backend - 1] = '\0';
    }
    // The name and the thread reference are plain variables read by the new thread, so they must
    // be in place before it starts.
    s_main_thread = platform_thread_current_ref();
    platform_stack_note_current_thread();
    if (platform_thread_start_detached(heartbeat_thread, nullptr)) s_started.store(true);
}

void freeze_heartbeat_set_paused(int paused) { s_paused.store(paused ? 1 : 0); }

// Bypasses the policy and runs on the calling thread. The flag is taken first, so a second fatal
// error, even one raised during this dump, returns at once.
void freeze_heartbeat_fatal_dump(const char*) {
    if (s_fatal_dumped.exchange(true)) return;
    const WatchValues v = take_values();
    s_last_wedge_kind.store(kWedgeFatal);
    write_dump(v);
}

void freeze_heartbeat_set_interval_for_test(uint32_t milliseconds) {
    // Zero becomes 1 ms, so the loop still sleeps between passes.
    s_interval_ms.store(milliseconds ? milliseconds : 1);
}

// Must not run alongside a pass, since the ring indexes and the policy are plain variables. The
// dump sequence keeps counting and the start claim stays, so a reset neither repeats file names
// nor permits a second thread.
void freeze_heartbeat_reset_for_test(void) {
    s_ending.store(0);
    s_ring_head = 0;
    s_ring_count = 0;
    s_paused.store(0);
    s_last_wedge_kind.store(0);
    s_fatal_dumped.store(false);
    s_dump_policy = FreezeDumpPolicy{};
}

}  // extern "C"

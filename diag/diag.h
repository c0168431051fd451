// Diagnostics of the machine: the fatal halt and the last-run report, the freeze watchdog, the trace
// rings, the event ring, the segment-miss log and data shards. Every other room records into it, so it
// sits lowest.
// Grouped by the file that defines each function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx_runtime.h"

extern "C" {

// ---- diag_state.cpp: what the reports ask of the rooms above ---------------------------------------------------
// The last-run report, the event ring and the freeze watchdog show state of rooms that sit above diag. Those
// rooms fill this table at start-up: the bus in memory_init (the guest memory, the interrupt controller's
// registers and a sample of every device), the cpu in psx_context_init. A null entry reads as a machine that
// has not run yet: zeros, and no JSON part.
constexpr uint32_t kDiagScratchpadSize = 0x400;
// What the freeze watchdog samples from the devices on every pass.
struct DiagDeviceSample {
    int sio_irq_pending, sio_irq_countdown, sio_card_active;
    uint16_t sio_stat, sio_ctrl;
    int mc_max_state;
    int tx_writes;
    uint64_t gp0_words;  // GPU command words so far
    uint32_t t1_count, t1_target, t1_mode;
    uint64_t t1_irq_fired;
};
struct DiagSources {
    // Filled by the bus.
    const uint8_t* scratchpad;  // kDiagScratchpadSize bytes
    const uint32_t* irq_stat;   // the interrupt controller's I_STAT and I_MASK
    const uint32_t* irq_mask;
    void (*freeze_diag)(uint64_t* total_checks, uint32_t* dispatch_count, int* in_exception, uint64_t* cooldown_left,
                        uint64_t* exception_entries, uint64_t* reentry_blocks);
    void (*device_sample)(DiagDeviceSample* out);
    bool (*mdec_recently_active)(uint32_t frames);
    int (*xprobe_json)(char* buffer, int size);
    // Filled by the cpu.
    void (*bail_ledger_top)(uint32_t* site, uint32_t* key, uint32_t* value, uint32_t* extra, uint64_t* count,
                            uint32_t* unique);
    void (*bail_first_get)(uint32_t* site, uint32_t* key, uint32_t* frame, uint32_t* in_exception);
    void (*ra_tripwire_get)(uint32_t* latched, uint32_t* kind, uint32_t* value, uint32_t* extra, uint32_t* frame,
                            uint32_t* in_exception, uint32_t* sp);
    int (*reentry_json)(char* buffer, int size);
};
extern DiagSources g_diag_sources;

// ---- diag_state.cpp: whether the game's own executable has started ------------------------------------------
// The function trace (cpu) sets the flag when the dispatch reaches the game; a savestate restores it.
int fntrace_is_game_started(void);
int fntrace_restore_game_started(int flag);

// ---- segment_miss.cpp: the segment-miss log -------------------------------------------------------------------
struct SegmentMissRecord {
    uint64_t seq;
    uint32_t target, home, ra, sp, frame, kind;
};
uint32_t psx_segment_miss_note(uint32_t target, int (*is_entry)(uint32_t), uint32_t ra, uint32_t sp, uint32_t frame);
void psx_segment_miss_record_kind(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind);
uint32_t psx_segment_miss_home(uint32_t address, int (*is_entry)(uint32_t));
uint64_t psx_segment_miss_total(void);
uint32_t psx_segment_miss_unique(void);
SegmentMissRecord* psx_segment_miss_get(SegmentMissRecord* out, uint32_t index);
const char* psx_segment_miss_kind_name(uint32_t kind);
uint32_t psx_segment_miss_summary(uint32_t* targets, uint32_t* homes, uint64_t* counts, uint32_t* kinds, uint32_t n);
void psx_segment_miss_reset(void);

// ---- trace_rings.cpp: parity trace, device trace, store-watch ring, guest TTY ---------------------------------
struct ParityTraceRecord {
    uint64_t seq;
    uint32_t frame, kind;
    uint64_t cycle;
    uint32_t tcb, pc, ra, sp, watched_epc, watched_state, arg;
    uint32_t watch_value[6], watch_pc[6];
    uint64_t watch_cycle[6];
    uint32_t watch_frame[6], watch_tcb[6];
};
struct DeviceTraceRecord {
    uint64_t seq, cycle;
    uint32_t frame, source, detail;
};
struct StoreWatchEntry {
    uint64_t seq;
    uint32_t new_value, old_value, store_pc;
    int32_t dma_depth, dma_channel;
    uint32_t dma_madr, dma_bcr, frame;
};
constexpr uint32_t kParityRingSize = 131072;
constexpr uint32_t kDeviceRingSize = 1u << 20;
constexpr uint32_t kGuestTtyRingSize = 65536;
extern uint64_t g_d44_seq;
extern StoreWatchEntry g_d44_ring[32];

void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_off, uint32_t state_off, const uint32_t* watch,
                         int count);
void parity_trace_arm(int flag);
void parity_trace_reset(void);
int parity_trace_is_armed(void);
int parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
const char* parity_kind_str(uint32_t kind);
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t arg,
                         uint32_t (*read)(CPUState* ctx, uint32_t address), CPUState* ctx);
void parity_trace_note_write(uint32_t physical, uint32_t length, uint32_t store_pc);
uint32_t parity_trace_get(ParityTraceRecord* out, uint32_t n);
void device_trace_arm(int flag);
void device_trace_reset(void);
int device_trace_is_armed(void);
uint64_t device_trace_total(void);
const char* device_source_str(uint32_t bit);
void device_trace_note(uint32_t source, uint32_t detail);
uint32_t device_trace_get(DeviceTraceRecord* out, uint32_t n);
void d44_note(uint32_t old_word, uint32_t new_value);
void psx_guest_tty_putchar(int c);
uint32_t psx_guest_tty_snapshot(char* buffer, uint32_t length, uint64_t* total);
void psx_guest_tty_reset(void);
// A line of the guest's TTY that a window shows in its title while the guest goes on: the boot shell's
// refusal of a disc ("boot shell: disc refused (REASON)"; its intro then loops as the console's does). Kept
// from the first such line, without its newline; null before one (and after psx_guest_tty_reset). Safe from
// any thread.
const char* psx_guest_tty_notice(void);
// A test's view of the I/O bus: `write` sees every I/O register write (after the register took it), and
// `read`, when it answers true, stands in for a device on the second expansion port (0x1F802000-0x1F803FFF),
// where the bus otherwise floats high. Null removes the tap; a normal run has none.
struct PsxBusTestTap {
    void* user;
    int (*read)(void* user, uint32_t address, int width, uint32_t* value);
    void (*write)(void* user, uint32_t address, uint32_t value, int width);
};
void psx_bus_set_tap_for_test(const PsxBusTestTap* tap);

// trace_rings.cpp
extern uint32_t g_parity_armed;
extern bool g_parity_frozen;

inline bool parity_store_watch_on() { return g_parity_armed && !g_parity_frozen; }

// ---- event_ring.cpp: the always-on interrupt and device-scheduling event ring -----------------------------
enum EventRingKind : uint16_t {
    EVR_IRQ_DELIVER = 1,
    EVR_IRQ_GATE = 2,
    EVR_ISTAT_RAISE = 3,
    EVR_ISTAT_CHANGE = 4,
    EVR_DMA_KICK = 5,
    EVR_DMA_DONE = 6,
    EVR_MODE = 7,
    EVR_DMA_SCHED = 8,
    EVR_ENQ = 9,
    EVR_DEQ = 10,
};
struct EventRingEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t pc, func, ovl, istat, imask, aux;
    uint16_t kind;
    uint8_t mode;
    uint8_t detail;
};
constexpr uint32_t kEventRingSize = 65536;
void event_ring_record_aux(uint16_t kind, uint8_t detail, uint32_t aux);
void event_ring_record(uint16_t kind, uint8_t detail);
void event_ring_clear(void);
int event_ring_dump_file(const char* path);
int event_ring_dump_json(char* buffer, int size, int n);

// ---- fatal.cpp -----------------------------------------------------------------------------------------------------
// The one way a fatal runtime or guest error ends the process, the crash handlers and the last-run report
// "psx_last_run_report.json" that every end of a run that started a guest, and every crash, leaves in the current
// folder.
struct PlatformFaultContext;

// The first fatal reason (fatal halt, fatal signal); null until then. Read by the freeze watchdog.
extern const char* g_psx_fatal_reason;

// Writes the last-run report and a fatal freeze dump, prints the message to stderr and ends the process
// with exit code 1 (exit handlers run; they leave the fatal report in place). A second call only exits.
[[noreturn]] void psx_fatal_halt(const char* message);
// Fuzzing builds: a function run first on every fatal halt (it should not return, e.g. abort so the engine
// reports the input). Null restores the normal halt.
void psx_fatal_halt_set_hook(void (*hook)(const char* message));
// Runs that hook now, if one is set: for callers that write files of their own before they halt, so that a
// hook which ends the run itself (a test program's normal end) leaves none of them behind.
void psx_fatal_halt_offer(const char* message);

// A guest that stopped for good without ending the process (the kernel's boot error, its halt loops, an
// unresolved exception, the unimplemented-call report): the line that said why is kept from the first such stop.
// Such a guest is not frozen, so the watchdog does not report it; the shell ends or labels the run with it.
void psx_guest_stop_note(const char* line);
// The kept line, or null while the guest has not stopped. Safe from any thread.
const char* psx_guest_stop_line(void);
// Test hook: the guest counts as running again.
void psx_guest_stop_reset_for_test(void);

// Builds and writes the last-run report; fault is null except from the fault-signal handler.
void psx_crash_trace_dump(const char* reason, const PlatformFaultContext* fault);
// Names where the coming exit came from; the text must live to the end of the process. Null is ignored.
void psx_crash_trace_set_exit_origin(const char* text);
const char* psx_crash_trace_exit_origin(void);
// Installs the handlers: SIGINT/SIGTERM request a soft exit; SIGABRT, SIGSEGV, SIGBUS, SIGFPE and SIGILL
// write the report and end the process; an exit handler writes the report of a normal exit. Call once, early,
// on the main thread. Returns the result of the exit-handler registration (0 = registered).
int psx_crash_trace_install_handlers(void);
// The run has started a guest. A normal exit leaves its report only after this: a run that ended at start-up
// (no disc, a refused option) has nothing to report and leaves the working folder as it was.
void psx_crash_trace_note_guest_started(void);
// Start-up is running (on) or over (off): while it runs, a SIGINT or SIGTERM that no safe point takes within
// two seconds ends the process then (and the child it waits for), so no step of start-up can hold it.
void psx_crash_trace_set_startup(int on);
// Whether SIGINT or SIGTERM asked the runtime to leave.
int psx_crash_trace_soft_exit_requested(void);
// Called at safe points of the main thread: after SIGINT or SIGTERM it leaves through exit(0), so the normal
// exit handlers (memory cards, game options, the report) run. Returns when no exit was requested.
void psx_crash_trace_soft_exit_poll(void);

// Guest-visible diagnostics the report shows; nothing in this build writes them, so they stay empty.
struct PsxDirtyBlockLogRecord {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, sp, t0, t1, t2, frame;
};
extern uint32_t g_psx_recent_fn[64];
extern uint32_t g_psx_recent_fn_i;
extern uint32_t g_psx_recursion_func;
extern PsxDirtyBlockLogRecord g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;

// ---- freeze_watchdog.cpp -------------------------------------------------------------------------------------------
// The freeze watchdog: a thread that samples the main thread's progress every 100 ms, rewrites the heartbeat
// file "psx_freeze_heartbeat.json", classifies wedges and writes freeze dumps "psx_freeze_dump_*.json".
enum WedgeKind : uint32_t {
    kWedgeNone = 0,
    kWedgeHardFreeze = 1,
    kWedgeReentryStorm = 2,
    kWedgeSlowFrames = 3,
    kWedgeFatal = 4,
    kWedgeSpinFreeze = 5,
};

struct HeartbeatSample {
    uint64_t frame;
    uint64_t cyc;
    uint64_t exc_re;
    uint64_t dirty_insns;
    uint32_t cur_fn;
    uint32_t store_pc;
    uint32_t i_stat;
    uint16_t sio_stat;
    uint16_t sio_ctrl;
    uint8_t in_exc;
    uint8_t mc_max;
    int64_t wall;
    uint64_t tcp_ms;
    uint16_t t1_count;
    uint64_t t1_irq_fired;
    uint64_t gp0_words;  // GPU command words so far: a guest that keeps drawing is not spinning
};

struct FreezeDumpPolicy {
    uint32_t automatic_dumps;
    uint32_t failed_dumps;
    uint32_t suppressed_events;
    uint32_t healthy_streak;
    uint32_t episode_kind;
    uint32_t pending_kind;
    uint32_t failures[2];  // index 1 hard freezes, 0 the other kinds
    uint32_t done[2];
    uint32_t episode_active;
};

// Starts the watchdog once per process on behalf of the calling (main) thread; backend names the dumps (at
// most 31 characters are kept). Later calls do nothing.
void freeze_heartbeat_start(const char* backend);
// Holds wedge classification while menus or pause loops stop the emulation; the heartbeat keeps being written.
void freeze_heartbeat_set_paused(int paused);
// Once per process: a freeze dump of kind "fatal" (called by the fatal paths; safe inside signal handlers).
void freeze_heartbeat_fatal_dump(const char* reason);
// The process is ending (a fatal halt, the normal exit): the watchdog writes no more files, and a pass that is
// writing one is waited for, so none is left half written.
void freeze_heartbeat_stop_for_exit(void);

const char* freeze_wedge_kind_name(uint32_t kind);
// The wedge kind of the newest sample against the one 19 passes older (both in the ring).
uint32_t freeze_classify(const HeartbeatSample* older, const HeartbeatSample* newer);
int freeze_dump_policy_observe(FreezeDumpPolicy* policy, uint32_t kind, int fatal);
void freeze_dump_policy_record_result(FreezeDumpPolicy* policy, int ok);
int freeze_dump_format_path(char* buffer, size_t size, const char* backend, long long epoch, unsigned sequence);
// The cpu block of heartbeat and dump files (cpu, scratchpad and ram_peeks lines); returns the length.
int hb_format_cpu_scratchpad(char* buffer, int size);
int hb_append_ram_peek(char* buffer, int position, int size, uint32_t address, uint32_t length);

// One watchdog pass (sample, classify, maybe dump, rewrite the heartbeat), as the thread runs it every
// interval. Tests drive it directly.
void freeze_heartbeat_tick(void);
// Test hooks: the interval between passes of the thread (default 100 ms), and a reset of the ring, policy,
// wedge state and fatal-dump latch.
void freeze_heartbeat_set_interval_for_test(uint32_t milliseconds);
void freeze_heartbeat_reset_for_test(void);

// ---- data_shards.cpp -----------------------------------------------------------------------------------------------
// Data shards: memoised guest calls, kept in memory and in ".dss" files under the overlay cache.
extern int g_ds_recording;

// Sets the shard folder "<cache_dir>/<game id>/datashards" and creates it (every level). The game id is made
// a safe file-name component first. Nothing happens when an argument is missing.
void ds_init(const char* cache_dir, const char* game_id);
// Copies game_id with every character outside [A-Za-z0-9._-] replaced by '_'; "", "." and ".." become "_".
void ds_sanitize_game_id(const char* game_id, char* out, size_t size);
void ds_set_enabled(int enabled);
void ds_note_read(uint32_t address, uint32_t width);
void ds_note_write(uint32_t address, uint32_t width);
void ds_note_dma_write(void);
void ds_note_thread_switch(void);
// 1 when the call was replayed (pc = ra; the function body must be skipped), else 0 (a capture may be armed).
int psx_datashard_enter(CPUState* ctx, uint32_t key);
void psx_datashard_ret(CPUState* ctx);
int ds_stats_json(char* buffer, int size);
// Test hook: drop every shard, the folder and the statistics; disable.
void ds_reset_for_test(void);

}  // extern "C"

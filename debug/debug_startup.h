// The debug server's start-up: the environment variables that arm diagnostics from the first guest instruction,
// the program-counter probe table, the phase sampler thread and its hot-address tables, the host sampler's
// interface and the trace range-list parser.
#pragma once

#include <cstdint>
#include <string>

// ---- the steps of start-up (called by debug_server_init) ----
// Before the socket: pad type, recorded frame, read watch, probes, cycle watch.
void debug_startup_before_socket(void);
// Once listening: the command side's rings, the function-trace arming and filter, the precise-geometry tracer's
// sources, the extra write-trace ranges.
void debug_startup_after_socket(void);
// The phase sampler thread: started with the server and joined when it stops.
void debug_startup_start_sampler(void);
void debug_startup_stop_sampler(void);

// ---- the environment's values, each checked as start-up reads it ----
struct DebugStartupSettings {
    bool pad_type_set = false;  // PSX_DEBUG_INITIAL_PAD_TYPE accepted
    int32_t pad_type = -1;
    bool record_frame_set = false;  // PSX_RECORD_FRAME
    int64_t record_frame = -1;
    bool read_watch_set = false;  // PSX_READ_WATCH had a comma
    uint32_t read_watch_lo = 0, read_watch_hi = 0;
    bool cycle_watch_set = false;  // PSX_CYC_WATCH (with PSX_CYC_WATCH_N)
    uint32_t cycle_watch_start = 0, cycle_watch_end = 0, cycle_watch_max = 16;
};
// Reads the variables of the steps before the socket and prints their lines (accepted pad type, refusal).
DebugStartupSettings debug_startup_read_settings(void);

// PSX_FN_FILTER's text: true with [lo, hi] when it names a range with hi > lo.
bool debug_startup_parse_fn_filter(const char* text, uint32_t* lo, uint32_t* hi);
// PSX_WTRACE_BOOT_RANGES's text: the number of ranges, or -1 with the refusal's reason in `error`.
int debug_startup_parse_wtrace_boot_ranges(const char* text, std::string* error);
// The number of extra write-trace ranges the environment gave at the last start-up.
int debug_startup_wtrace_env_ranges(void);
// Why the environment's range list was refused at the last start-up (at most 95 characters; empty when it parsed).
const char* debug_startup_wtrace_env_error(void);

// ---- probes ----
constexpr int kPcProbeSlots = 16;
void pc_probe_reset(void);
void pc_probe_parse_list(const char* text);
void pc_probe_arm_qz_intro_defaults(void);
void pc_probe_arm_qz_intro_ot_defaults(void);
void pc_probe_arm_qz_intro_wood_defaults(void);
void pc_probe_arm_qz_intro_depth_defaults(void);
void pc_probe_arm_qz_intro_wood_dl_defaults(void);
int pc_probe_count(void);
bool pc_probe_armed(void);
uint32_t pc_probe_address(int index);
int pc_probe_sample_max(void);
void pc_probe_set_armed(bool armed, int sample_max);

// ---- phase sampler ----
constexpr int kHotSlots = 4096;
// Counts one sample of `address` in a 4,096-slot hot table; after 16 occupied slots the drop count grows.
void phot_add_to(uint32_t* addresses, uint64_t* counts, uint64_t* drops, uint32_t address);
// One sample of the emulation thread's phase at host time `tick_ms` (the sampler thread's step).
void phase_sample(uint64_t tick_ms);
struct PhaseSlot {
    uint64_t second;
    uint32_t total, interp, native, statik, gpu, exc;
};
PhaseSlot phase_slot(int index);
uint64_t phase_samples_all(void);
uint64_t phase_interp_all(void);
// The host clock the sampler stamps its buckets with, in milliseconds.
uint64_t phase_tick_ms(void);
// One hot-address set as the sampler fills it ("native" or "static"): its slots, the set's sample total and
// the samples that found no slot.
struct PhaseHotView {
    const uint32_t* addresses;
    const uint64_t* counts;
    uint64_t total, drops;
};
PhaseHotView phase_hot_view(bool statik);

// ---- host sampler (an interface only: this build takes no host samples) ----
struct HostSample {
    uint64_t address;
    uint32_t frame;
    uint32_t pass;
};
int host_sampler_supported(void);
uint64_t host_sampler_seq(void);
uint64_t host_sampler_image_base(void);
int host_sampler_get(uint64_t seq, HostSample* out);

// ---- range lists ----
struct DebugTraceRange {
    uint32_t lo, hi;
};
// "lo,hi; lo,hi ...": the number of ranges stored, 0 for blank text, -1 for bad text or arguments, -2 when
// there are more ranges than `capacity`.
extern "C" int psx_debug_parse_trace_ranges(const char* text, DebugTraceRange* items, int capacity);

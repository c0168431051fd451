// The freeze watchdog: a thread that samples the main thread's progress every 100 ms, rewrites the heartbeat
// file "psx_freeze_heartbeat.json", classifies wedges and writes freeze dumps "psx_freeze_dump_*.json".
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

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
// Test hook: a copy of the dump policy.
FreezeDumpPolicy freeze_heartbeat_policy_for_test(void);

}  // extern "C"

// The render thread's command ring and the present thread's slot queue: the two hand-offs between threads of
// the OpenGL path. Neither knows OpenGL; the renderer gives them callbacks. The ring has one producer (the
// emulation thread) and one consumer (the render thread); the slot queue has one submitter (the render
// thread) and one presenter (the present thread).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- gl_rth_ring.cpp: command ring, render thread loop, acquisition --------------------------------------------
struct RtRecordHeader {
    uint32_t length;         // header included, a multiple of 16
    uint16_t opcode;         // 0: pad record, or a frame-end marker with flag bit 15
    uint16_t flags;          // bit 0 widescreen tag valid, bit 1 tagged, bits 2-3 backdrop class
    uint32_t payload_bytes;  // as requested
    uint32_t sequence;       // 0 in pad records
};
static_assert(sizeof(RtRecordHeader) == 16, "record header layout");

typedef void (*RtExecFn)(void* user, const RtRecordHeader* header, const void* payload);
typedef int (*RtCtxFn)(void* user, int make_current);
typedef uint64_t (*RtTickFn)(void* user, uint64_t now_ns);

struct RtConfig {
    uint64_t ring_bytes;
    int32_t max_frames;
    RtExecFn exec;
    RtCtxFn ctx;
    void* user;
    RtTickFn tick;  // null: no ticks
};

struct RtStats {
    uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize, frames_ahead_waits,
        ring_full_waits, frames_ahead_wait_ns, ring_full_wait_ns, acquire_wait_ns, render_busy_ns, render_idle_ns,
        high_water;
    int32_t max_frames, running, held;
};

struct RtAcquireEvent {
    uint64_t frame;
    uint64_t wait_ns;
    char reason[40];
};

// Record length of a payload: 16 bytes of header plus the payload rounded up to 16, in 64 bits.
uint64_t rt_record_length(uint64_t payload_bytes);

uint8_t* rt_cmd_begin(uint16_t opcode, uint16_t flags, uint32_t payload_bytes);
void rt_cmd_commit(void);
void rt_frame_end(void);
void rt_drain(void);
int64_t rt_frames_ahead(void);
uint64_t rt_backpressure_events(void);
void rt_get_stats(RtStats* out);
uint64_t rt_render_idle_ns(void);
// Every time the renderer takes (frame costs, waits, idle time, the ledger) is read on one clock: SDL's
// performance counter, or the clock installed here (null restores SDL's), so that a test can drive it.
void rt_set_clock(uint64_t (*counter)(void), uint64_t (*frequency)(void));
// 1 while the clock is SDL's own: GPU timer queries count real nanoseconds, which mean nothing beside another clock.
int rt_clock_is_real(void);
uint64_t rt_clock_ticks(void);
uint64_t rt_now_ns(void);

int rt_start(const RtConfig* config);
void rt_stop(void);
void rt_acquire(const char* reason);
void rt_release(void);
int rt_held(void);
int rt_on_render_thread(void);
int rt_acquire_events(RtAcquireEvent* out, int max);
void rt_tick_at(uint64_t deadline_ns);

// ---- gl_present_thread.cpp: present slots and the present thread -----------------------------------------------
typedef int (*PtCtxFn)(void* user, int make_current);
typedef uint64_t (*PtPresentFn)(void* user, int slot, uint64_t sync);
typedef void (*PtDisposeFn)(void* user, uint64_t sync);

struct PtConfig {
    int32_t slots;
    PtCtxFn ctx;
    PtPresentFn present;
    PtDisposeFn dispose;
    void* user;
};

struct PtStats {
    uint64_t submits, presents, waits, wait_ns, present_ns_total, present_ns_max;
    int32_t slots, queue_high;
};

int pt_start(const PtConfig* config);
void pt_stop(void);
int pt_current(void);
int pt_submit(uint64_t sync, uint64_t* out_prev, uint64_t* out_wait_ns);
void pt_drain_for_test(void);
void pt_get_stats(PtStats* out);
// A slot's state, for diagnostics and tests: 0 free, 1 current, 2 queued, 3 presenting (-1 out of range).
int pt_slot_state_for_test(int slot);

}  // extern "C"

// What the machine, the renderers and the presentation ask of the savestate room: the netplay session and its
// rollback, savestates, the determinism self-check and rewind. The savestate room fills the table at start-up;
// a pointer left null means that part is absent, and every caller then answers as a machine alone would: no
// session, nothing re-simulated, no self-check, no rewind, nothing to poll.
#pragma once

#include <cstdint>

#include "psx_runtime.h"

struct PsxNetPad;  // sio/sio.h

// How far the rewind browser has slid in (v[0]); the renderers draw its image that far.
struct PsxRewindSlide {
    float v[4];
};

struct NetplayHooks {
    // The netplay session.
    int (*active)(void);
    int (*is_resimulating)(void);
    void (*poll_snap)(CPUState* ctx, uint32_t pc);
    // 1 and the pc to resume at when rollback recovers a thread that ran out of code.
    int (*rb_recover_null_pc)(CPUState* ctx, uint32_t* resume_pc);
    uint32_t (*rb_sticky_bb_pc)(void);

    // Savestates.
    void (*savestate_poll)(CPUState* ctx, uint32_t resume_pc);
    // The game-started marker was just set (the kernel jumped to the game's program).
    void (*game_started)(CPUState* ctx);
    // Scope of the slot names after a disc swap: n >= 1 the disc's number, 0 none.
    void (*set_disc_scope)(int n);

    // The determinism self-check.
    int (*selfcheck_enabled)(void);
    int (*selfcheck_poll)(CPUState* ctx, uint32_t pc);
    int (*selfcheck_resim_active)(void);
    int (*selfcheck_input_locked)(void);
    int (*selfcheck_replay_input)(void);
    int (*selfcheck_mash_override)(uint16_t* word);
    void (*selfcheck_note_pad)(uint32_t port, const PsxNetPad* pad);
    void (*selfcheck_finish_frame)(int multitap_missing);
    void (*selfcheck_flush_load)(void);

    // The Start diagnostics of the offline pad sampling: the number the VBlank's lines carry (0 while they are
    // off), taken once per VBlank, then each port's sampled frame.
    uint32_t (*start_diag_frame)(void);
    void (*start_diag_sampled)(uint32_t port, uint32_t frame, const PsxNetPad* pad);

    // Rewind.
    void (*rewind_poll)(CPUState* ctx, uint32_t pc);
    int (*rewind_is_open)(void);
    int (*rewind_title_blocked)(void);
    int (*rewind_toggle)(void);
    void (*rewind_note_frame)(void);
    void (*rewind_present_tick)(uint32_t ms);
    int (*rewind_needs_present)(void);
    int (*rewind_overlay_image)(const uint32_t** pixels, int* width, int* height);
    PsxRewindSlide (*rewind_slide)(void);
};

extern NetplayHooks g_netplay_hooks;

extern "C" {
// Set by a savestate load that restored the CPU's timing state, so the resync after it keeps that state; the
// resync clears it.
extern uint32_t g_boot_state_cpu_timing_restored;
}

// The questions asked most often, each reading its pointer once: null answers "no".
inline int netplay_hooks_active() {
    int (*const f)(void) = g_netplay_hooks.active;
    return f ? f() : 0;
}
inline int netplay_hooks_resimulating() {
    int (*const f)(void) = g_netplay_hooks.is_resimulating;
    return f ? f() : 0;
}
inline int netplay_hooks_selfcheck_enabled() {
    int (*const f)(void) = g_netplay_hooks.selfcheck_enabled;
    return f ? f() : 0;
}
inline int netplay_hooks_selfcheck_resim() {
    int (*const f)(void) = g_netplay_hooks.selfcheck_resim_active;
    return f ? f() : 0;
}

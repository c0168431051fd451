// Load turbo, movie skip, audio gating and fast forward: frames that run faster than real time or hide a
// movie, with the load-transition ring that records every change of the loading state.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bios/bios.h"
#include "bus/bus.h"
#include "devices/audio_output.h"
#include "devices/mdec.h"
#include "diag/audio_trace.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "diag/netplay_hooks.h"
#include "disc/cdrom.h"
#include "platform/env.h"
#include "present/neighbours.h"
#include "present/present_internal.h"
#include "sio/host_input.h"
#include "sio/sio.h"

extern "C" {

uint64_t g_turbo_loads_frames = 0;
int32_t g_turbo_load_release_frames = 6;
int32_t g_turbo_load_wall_multiplier = 0;
int32_t g_fmv_skip_no_xa = 0;
int32_t g_fmv_skip_no_xa_hold = 4;
uint32_t g_fmv_skip_total_table = 0;
uint32_t g_fmv_skip_movie_id = 0;
uint16_t g_fmv_skip_end_total = 0;
int32_t g_turbo_audio_sink_active = 0;
int32_t g_turbo_audio_sink_enabled = 0;
// The sink as the user's configuration has it; each launch starts from it before mods choose.
int32_t g_turbo_audio_sink_config_enabled = 0;
int32_t s_audio_gate = 0;

}  // extern "C"

PresentFrameState s_frame;

namespace {

constexpr int kLoadRunCap = 1048576;
constexpr uint32_t kLoadRingSize = 512;

LoadTransitionRecord s_load_transitions[kLoadRingSize];
std::atomic<uint64_t> s_load_transition_total{0};
int s_prev_read = -1, s_prev_load = -1, s_prev_turbo = -1;

LoadTurboState s_load_turbo;
MovieSkipState s_movie_skip;

int32_t s_turbo_present_skip = 0;
int32_t s_fmv_skip_present_skip = 0;
int32_t s_netplay_depth24_present_skip = 0;
uint32_t s_turbo_skip = 0;
uint8_t s_turbo_was_down = 0;
int32_t s_ff_multiplier = -2;

// Audio gating of the frame body.
uint8_t s_muted = 0;
int32_t s_hangover = 0;
uint8_t s_sink_was_active = 0;

bool resimulating() { return netplay_hooks_selfcheck_resim() != 0; }

}  // namespace

extern "C" {

int load_turbo_update(LoadTurboState* s, int loading, int enabled, int release_frames) {
    if (!enabled) {
        s->load_run = s->release_run = 0;
        return 0;
    }
    if (loading) {
        if (s->load_run >= kLoadRunCap) {
            s->release_run = release_frames;
            return 1;
        }
        const int before = s->load_run++;
        if (before >= 3 || s->release_run > 0) {
            s->release_run = release_frames;
            return 1;
        }
        return 0;
    }
    s->load_run = 0;
    if (s->release_run > 0) {
        --s->release_run;
        return 1;
    }
    return 0;
}

int movie_skip_update(MovieSkipState* s, uint32_t decodes, int xa, int skip_no_xa, int no_xa_hold) {
    const bool fresh = decodes != s->last_decodes;
    s->last_decodes = decodes;
    if (fresh && (xa || skip_no_xa))
        s->hold = xa ? 4 : no_xa_hold;
    else if (s->hold > 0)
        --s->hold;
    return s->hold > 0 && (xa || skip_no_xa);
}

int fast_forward_multiplier_parse(const char* v) {
    if (!v || !*v) return 4;
    if (!std::strcmp(v, "max") || !std::strcmp(v, "MAX") || !std::strcmp(v, "0")) return -1;
    int n = 0;
    for (const char* c = v; *c; ++c) {
        if (*c < '0' || *c > '9' || n > 16) return 4;
        n = n * 10 + (*c - '0');
    }
    return n >= 2 && n <= 16 ? n : 4;
}

int fast_forward_skip_step(uint32_t* counter, int multiplier) {
    const uint32_t mask = (multiplier < 0 || multiplier >= 5) ? 3 : 1;
    *counter = (*counter + 1) & mask;
    return *counter != 0;
}

uint64_t load_transition_total(void) { return s_load_transition_total.load(std::memory_order_acquire); }

int load_transition_get(uint64_t seq, LoadTransitionRecord* out) {
    const uint64_t total = load_transition_total();
    if (seq >= total || total - seq > kLoadRingSize) return 0;
    if (out) *out = s_load_transitions[seq % kLoadRingSize];
    return 1;
}

}  // extern "C"

bool present_load_turbo_step(void) {
    int loading = 0;
    if (fntrace_is_game_started()) loading = cdrom_load_in_progress() || cdrom_savestate_cd_wait_active();
    const bool off = !g_turbo_loads_enabled || netplay_hooks_active() || resimulating();
    const int engaged = load_turbo_update(&s_load_turbo, off ? 0 : loading, off ? 0 : 1, g_turbo_load_release_frames);
    const int recorded_run = off || !loading ? 0 : s_load_turbo.load_run;
    const int turbo = psx_bios_hle_boot_turbo_active() ? 1 : engaged;
    s_frame.turbo = turbo;
    const int reading = cdrom_data_read_active() ? 1 : 0;
    if (reading != s_prev_read || loading != s_prev_load || turbo != s_prev_turbo) {
        const uint64_t total = s_load_transition_total.load(std::memory_order_relaxed);
        LoadTransitionRecord& e = s_load_transitions[total % kLoadRingSize];
        e.frame = uint32_t(s_frame_count);
        e.host_ms = uint32_t(present_clock_ticks_ms());
        e.load_run = uint16_t(recorded_run > 65535 ? 65535 : recorded_run);
        e.reading = uint8_t(reading);
        e.loading = uint8_t(loading ? 1 : 0);
        e.turbo = uint8_t(turbo);
        s_load_transition_total.store(total + 1, std::memory_order_release);
        s_prev_read = reading, s_prev_load = loading, s_prev_turbo = turbo;
    }
    return true;
}

bool present_movie_skip_step(void) {
    s_frame.movie_skip_acting = 0;
    if (!g_auto_skip_fmv || netplay_hooks_active() || resimulating()) return true;
    const int xa = cdrom_xa_stream_active() ? 1 : 0;
    if (!movie_skip_update(&s_movie_skip, mdec_get_decode_count(), xa, g_fmv_skip_no_xa, g_fmv_skip_no_xa_hold))
        return true;
    if (g_fmv_skip_total_table) {
        const uint32_t index = psx_guest_read_byte(g_fmv_skip_movie_id) & 0xFF;
        psx_host_write_half(g_fmv_skip_total_table + 2 * index, g_fmv_skip_end_total);
    } else {
        sio_set_pad_state_slot(0, 0xFFF7);
    }
    s_frame.movie_skip_acting = 1;
    return true;
}

bool present_audio_step(void) {
    if (netplay_hooks_resimulating() || resimulating()) return true;
    audio_trace_note_frame(uint32_t(s_frame_count));
    if (s_frame.movie_skip_acting) {
        // The device side fades out and hands over what the SPU produced; every muted frame re-arms the hangover.
        if (!s_muted) sdl_audio_gate_set(AUDIO_GATE_MUTED);
        s_muted = 1;
        s_audio_gate = 1;
        s_hangover = 8;
        return true;
    }
    if (s_muted && s_hangover > 0) {
        --s_hangover;
        return true;
    }
    if (s_muted) {
        s_muted = 0;
        sdl_audio_gate_set(AUDIO_GATE_AUDIBLE);
        sdl_audio_fadein_left = 1764;
        g_audio_unmute_resync = 1;
    }
    const bool sink = g_turbo_audio_sink_enabled && s_frame.turbo;
    if (sink) {
        if (!s_sink_was_active) sdl_audio_gate_set(AUDIO_GATE_SINK);
        s_audio_gate = 2;
        g_turbo_audio_sink_active = 1;
    } else {
        if (s_sink_was_active) {
            sdl_audio_gate_set(AUDIO_GATE_AUDIBLE);
            sdl_audio_fadein_left = 1764;
            g_audio_unmute_resync = 1;
        }
        g_turbo_audio_sink_active = 0;
        s_audio_gate = 0;
    }
    s_sink_was_active = sink ? 1 : 0;
    sdl_audio_pump(sink);
    return true;
}

bool present_thinning_step(VblankPresentResult* r) {
    s_frame.load_turbo_paced = 0;
    s_frame.fast_forward_held = 0;
    // Manual fast forward: the key counts only while the window has the input focus.
    SDL_Window* win = present_window();
    bool key = false;
    if (!win || (SDL_GetWindowFlags(win) & SDL_WINDOW_INPUT_FOCUS)) {
        uint8_t keys[512];
        psx_keybinds_host_keys(input_keyboard_state(), keys);
        key = host_keymap_down(1, keys, SDL_GetModState());
    }
    const int latched = present_manual_turbo_latched();
    const bool held = key || latched || hotkey_shortcut_down(2, g_hotkey_pad_fast_forward);
    if (s_ff_multiplier == -2)
        s_ff_multiplier = fast_forward_multiplier_parse(platform_env_string("PSX_FAST_FORWARD_SPEED"));
    if (held) {
        s_frame.fast_forward_held = 1;
        s_presentation_fast_forward = 1;
        if (!s_turbo_was_down && !latched) {
            char text[32];
            if (s_ff_multiplier < 0)
                std::snprintf(text, sizeof text, "Fast forward: max");
            else
                std::snprintf(text, sizeof text, "Fast forward: %dx", s_ff_multiplier);
            host_osd_push(text, 900);
        }
        s_turbo_was_down = 1;
        if (s_ff_multiplier >= 2 && g_frame_period_ms > 0.0) {
            present_pacer_wait_timed(g_frame_period_ms / s_ff_multiplier, false);
            latency_ring_mark(1);
        }
        if (fast_forward_skip_step(&s_turbo_skip, s_ff_multiplier)) {
            r->present_skipped = 1;
            return false;
        }
    } else {
        s_turbo_skip = 0;
        s_turbo_was_down = 0;
    }

    if (s_frame.turbo) {
        ++g_turbo_loads_frames;
        if (g_turbo_load_wall_multiplier >= 2 && g_frame_period_ms > 0.0) {
            present_pacer_wait_timed(g_frame_period_ms / g_turbo_load_wall_multiplier, false);
            latency_ring_mark(1);
        }
        s_frame.load_turbo_paced = 1;
        s_turbo_present_skip = (s_turbo_present_skip + 1) % 30;
        if (s_turbo_present_skip != 0) {
            r->present_skipped = 1;
            return false;
        }
    }
    if (s_frame.movie_skip_acting) {
        s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % 30;
        if (s_fmv_skip_present_skip != 0) {
            r->present_skipped = 1;
            return false;
        }
    }
    s_netplay_depth24_present_skip = 0;
    return true;
}

void present_turbo_session_reset(void) {
    s_turbo_present_skip = s_fmv_skip_present_skip = s_netplay_depth24_present_skip = 0;
    s_movie_skip = MovieSkipState{};
    sdl_audio_fadein_left = 0;
}

/*
 * Holds the display side of a netplay session: the local viewport's aspect and crop, the pacing of
 * pictures during rollback catch-up, and timing counters. Clock readings in milliseconds go
 * through ticks() and waits through netplay_glue_wait_ms, so tests can replace both. In the stored
 * times 0 means "nothing yet", which is why a real reading of 0 is kept as 1. For the counters,
 * the end of one admit is the start of the next guest interval.
 */
#include "shell/netplay_glue.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "widescreen/widescreen.h"
#include "platform/env.h"
#include "present/present.h"
#include "savestate/netplay.h"

namespace {

uint32_t (*s_ticks)() = nullptr;
uint32_t ticks() { return s_ticks ? s_ticks() : SDL_GetTicks(); }
void (*s_wait)(uint32_t) = nullptr;

uint64_t s_np_timing_frames = 0, s_np_guest_ticks = 0, s_np_admit_ticks = 0, s_np_last_admit_end = 0;

uint32_t s_catchup_last_present = 0;
// No tick reported yet; the first live catch-up picture is logged unless the tick happens to equal
// this value.
uint32_t s_catchup_last_tick = 0xFFFFFFFFu;
uint32_t s_present_last_ms = 0;
uint32_t s_present_gaps_n = 0;
// Keeps the first 128 gaps; later ones are dropped.
uint32_t s_present_gaps_ms[128];

// -1 until the environment flag has been read; after that the answer is cached as 0 or 1.
int8_t s_timing = -1;
bool present_timing_on() {
    if (s_timing < 0) {
        s_timing = platform_env_flag("PSX_NETPLAY_TIMING") ? 1 : 0;
    }
    return s_timing == 1;
}

// Also turns the adaptive view off, so a caller that wants it must switch it on afterwards.
void fixed_aspect(int num, int den) {
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    g_ws_adaptive_view = 0;
    std::printf("kelvardin: mod selected fixed display aspect %u:%u\n", unsigned(num), unsigned(den));
}

}  // namespace

// 0 is off, 1 is 16:9, 2 is 21:9, 3 is adaptive from 16:9 up to 21:9, and 4 keeps an exact 21:9
// and turns other aspects into 16:9.
int32_t g_netplay_local_viewport_aspect = 0;

void apply_netplay_local_viewport_aspect(bool on) {
    if (!on || g_netplay_local_viewport != 1 || g_netplay_local_viewport_aspect == 0) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port());
    switch (g_netplay_local_viewport_aspect) {
    case 1: fixed_aspect(16, 9); break;
    case 2: fixed_aspect(21, 9); break;
    case 3:
        // Sets the starting aspect first, because fixed_aspect clears the adaptive flag set on the
        // next line.
        fixed_aspect(16, 9);
        g_ws_adaptive_view = 1;
        g_ws_adaptive_max_num = 21;
        g_ws_adaptive_max_den = 9;
        std::printf("kelvardin: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n", 16, 9,
                    21u, 9u);
        break;
    case 4:
        if (int64_t(g_video_aspect_num) * 9 == int64_t(g_video_aspect_den) * 21)
            fixed_aspect(21, 9);
        else
            fixed_aspect(16, 9);
        break;
    default: break;
    }
}

int netplay_replay_catchup_should_live_present(uint32_t frontier_remaining) {
    // Near the frontier, with 24 or fewer remaining, catch-up shows no live pictures.
    if (frontier_remaining <= 24) return 0;
    const uint32_t now = ticks();
    // Allows one picture per 150 ms. If the clock reads earlier than the last picture, the limit
    // is skipped, so it cannot block until the clock catches up.
    if (s_catchup_last_present && s_catchup_last_present <= now && now - s_catchup_last_present < 150) return 0;
    s_catchup_last_present = now ? now : 1;
    const uint32_t sim = psx_netplay_sim_tick();
    if (sim != s_catchup_last_tick) {
        std::fprintf(stderr, "kelvardin: rb catchup frontier_rem=%u sim=%u target=%u present=live\n",
                     frontier_remaining, sim, psx_netplay_rb_episode_target());
        std::fflush(stderr);
        s_catchup_last_tick = sim;
    }
    return 1;
}

int netplay_local_viewport_slot(void) {
    if (g_netplay_local_viewport != 1 || !psx_netplay_active() || !gpu_last_frame_vertical_split_screen()) return -1;
    const int port = psx_netplay_local_port();
    return port == 0 || port == 1 ? port : -1;
}

// Packs one half of each row in place. At width 640, port 1 keeps columns 320 to 639, and row 1
// moves from offset 960 to 320. At an odd width the middle column is lost: 641 gives halves of
// 320, and port 1 starts at 321. The move must allow overlap, since row 0 of port 0 lands on
// itself.
void netplay_crop_to_half(uint32_t* pixels, int* width, int height, int port) {
    const int w = *width;
    const int half = w / 2;
    const int first = port == 0 ? 0 : w - half;
    // Row y's kept columns never lie before row y of the narrower image, so moving rows from the top is safe.
    for (int y = 0; y < height; ++y)
        std::memmove(pixels + size_t(y) * size_t(half), pixels + size_t(y) * size_t(w) + size_t(first),
                     size_t(half) * sizeof(uint32_t));
    *width = half;
}

int crop_present_to_netplay_local_viewport(uint32_t* pixels, int* width, int height) {
    if (!pixels || !width || height <= 0 || *width < 2) return 0;
    const int port = netplay_local_viewport_slot();
    if (port < 0) return 0;
    netplay_crop_to_half(pixels, width, height, port);
    return 1;
}

uint32_t netplay_hold_last_interval_ms(double frame_period_ms) {
    const double v = frame_period_ms + 0.5;
    // Rounds to the nearest millisecond within 8 to 33, so 16.67 gives 17. Written as a negated
    // test so that NaN also ends as 8.
    if (!(v >= 8.0)) return 8;
    if (v >= 33.0) return 33;
    return uint32_t(v);
}

void netplay_record_present_gap(uint32_t now) {
    // The first call only sets the reference time, and a clock that ran backwards adds no gap.
    if (s_present_last_ms && s_present_last_ms <= now && s_present_gaps_n < 128)
        s_present_gaps_ms[s_present_gaps_n++] = now - s_present_last_ms;
    s_present_last_ms = now ? now : 1;
}

void netplay_note_present(void) {
    if (!psx_netplay_active() || !present_timing_on()) return;
    netplay_record_present_gap(ticks());
}

uint32_t netplay_glue_ticks(void) { return ticks(); }

void netplay_glue_wait_ms(uint32_t ms) {
    if (s_wait)
        s_wait(ms);
    else
        SDL_Delay(ms);
}

bool netplay_present_timing_on(void) { return present_timing_on(); }

void netplay_timing_note_guest(uint64_t now_counter) {
    // Counts nothing before the first admit. With an admit from 100 to 130 and a guest note at
    // 200, admit time grows by 30, guest time by 70 and the frame count by one.
    if (s_np_last_admit_end && s_np_last_admit_end <= now_counter) {
        s_np_guest_ticks += now_counter - s_np_last_admit_end;
        ++s_np_timing_frames;
    }
}

void netplay_timing_note_admit(uint64_t entry_counter, uint64_t now_counter) {
    if (now_counter >= entry_counter) s_np_admit_ticks += now_counter - entry_counter;
    s_np_last_admit_end = now_counter;
}

void netplay_glue_set_ticks_for_test(uint32_t (*t)()) { s_ticks = t; }
void netplay_glue_set_wait_for_test(void (*wait)(uint32_t ms)) { s_wait = wait; }
// Clears counters and the cached flag but leaves the replaced clock and wait functions in place;
// passing null to their setters brings SDL's back.
void netplay_glue_reset_for_test() {
    s_catchup_last_present = 0;
    s_catchup_last_tick = 0xFFFFFFFFu;
    s_present_last_ms = 0;
    s_present_gaps_n = 0;
    s_timing = -1;
    s_np_timing_frames = s_np_guest_ticks = s_np_admit_ticks = s_np_last_admit_end = 0;
}
int netplay_present_gap_count(void) { return int(s_present_gaps_n); }

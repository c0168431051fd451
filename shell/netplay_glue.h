// The front end's side of a netplay session: the present path's per-frame answers, the local split-screen view and
// its aspect, live presents while a replay catches up, and the present timing. Without a session the present path's
// answers are "nothing to do".
#pragma once

#include <cstdint>

// The local split-screen view's aspect: 0 none, 1 fixed 16:9, 2 fixed 21:9, 3 adaptive, 4 keep 21:9 or else 16:9.
extern int32_t g_netplay_local_viewport_aspect;

// Sets up the local split-screen view at start-up (on: netplay requested) and after a session started.
void apply_netplay_local_viewport_aspect(bool on);
// 1 when a frame should be presented live while a replay catches up to the frontier.
int netplay_replay_catchup_should_live_present(uint32_t frontier_remaining);
// Crops a presented frame to the local player's half of a vertical split screen; 1 when cropped.
int crop_present_to_netplay_local_viewport(uint32_t* pixels, int* width, int height);
// The local player's half of a vertical split screen (0 or 1), else -1.
int netplay_local_viewport_slot(void);
// Records the interval since the previous present while a session with present timing runs.
void netplay_note_present(void);

// The crop itself: keeps the half of each row that belongs to port (0 the left, 1 the right), rows packed at the
// new width in place.
void netplay_crop_to_half(uint32_t* pixels, int* width, int height, int port);
// How long the last picture is held between re-presents while a session stalls: the frame period rounded, 8..33 ms.
uint32_t netplay_hold_last_interval_ms(double frame_period_ms);
// Appends a present gap unless 128 are stored; now 0 counts as 1.
void netplay_record_present_gap(uint32_t now_ms);

// Test hooks.
void netplay_glue_set_ticks_for_test(uint32_t (*ticks)());
void netplay_glue_reset_for_test();
int netplay_present_gap_count(void);

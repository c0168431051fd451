// The front end's side of a netplay session: the present path's per-frame answers, the local split-screen view and
// its aspect, live presents while a replay catches up, and the present timing. Without a session the present path's
// answers are "nothing to do".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "disc/disc_image.h"

struct GpuDisplayInfo;

// The local split-screen view's aspect: 0 none, 1 fixed 16:9, 2 fixed 21:9, 3 adaptive, 4 keep 21:9 or else 16:9.
extern int32_t g_netplay_local_viewport_aspect;

// Sets up the local split-screen view at start-up (on: netplay requested) and after a session started.
void apply_netplay_local_viewport_aspect(bool on);
// 1 when a frame should be presented live while a replay catches up to the frontier.
int netplay_replay_catchup_should_live_present(uint32_t frontier_remaining);
// Crops a presented frame to the local player's half of a vertical split screen; 1 when cropped. C names: the
// presentation reaches these two without depending on the shell.
extern "C" int crop_present_to_netplay_local_viewport(uint32_t* pixels, int* width, int height);
// The local player's half of a vertical split screen (0 or 1), else -1.
int netplay_local_viewport_slot(void);
// Records the interval since the previous present while a session with present timing runs.
extern "C" void netplay_note_present(void);

// The crop itself: keeps the half of each row that belongs to port (0 the left, 1 the right), rows packed at the
// new width in place.
void netplay_crop_to_half(uint32_t* pixels, int* width, int height, int port);
// How long the last picture is held between re-presents while a session stalls: the frame period rounded, 8..33 ms.
uint32_t netplay_hold_last_interval_ms(double frame_period_ms);
// Appends a present gap unless 128 are stored; now 0 counts as 1.
void netplay_record_present_gap(uint32_t now_ms);

// The glue's clock (SDL milliseconds) and its waits.
uint32_t netplay_glue_ticks(void);
void netplay_glue_wait_ms(uint32_t ms);
// Present timing (PSX_NETPLAY_TIMING, read once): guest time between admissions and time spent in the barrier, in
// performance-counter ticks.
bool netplay_present_timing_on(void);
void netplay_timing_note_guest(uint64_t now_counter);
void netplay_timing_note_admit(uint64_t entry_counter, uint64_t now_counter);

// ---- netplay_session.cpp: a running session -------------------------------------------------------------

// Puts the renderer into the session's CPU-authoritative mode: dual raster under OpenGL, else the software back
// end at scale 1 through the SDL present path.
extern "C" void psx_frontend_netplay_force_sw_gpu(void);
// 1 while the session presents a CPU-authoritative raster through OpenGL's dual mode.
int netplay_gl_dual_quality(void);
// The disc expectation of a session: the default, with the TOC fingerprint the table gives the image's upper-cased
// file stem.
void netplay_set_disc_expectations(const KelvardinV4::NetplayDiscExpect& fallback,
                                   std::vector<std::pair<std::string, std::string>> by_stem);
KelvardinV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path& image);
// Ends the process after a match ended: the reason's sentence, orderly shutdown, exit status 0 for the user's own
// end (Escape, closing the window) and 1 for a failure.
[[noreturn]] void netplay_soft_exit(const char* reason);
bool netplay_reason_is_users_own(const char* reason);
// Ends a game session but keeps the process and the lobby.
void teardown_game_session_keep_lobby(void);
// Shows the last picture again while the session stalls, at most once per 8..33 ms.
void netplay_hold_last_present_tick(void);
// Holds the main thread until the session admits the next tick (or a return to the lobby is asked); returns at
// once without a session. forced_buttons: a button word to hand over instead of the local devices, or -1.
void netplay_barrier_admit(int forced_buttons);
// Headless runs with content negotiation hand over an idle button word instead of the neutral analog pad.
void netplay_set_content_negotiation(bool on);

// Test hooks.
void netplay_glue_set_ticks_for_test(uint32_t (*ticks)());
void netplay_glue_set_wait_for_test(void (*wait)(uint32_t ms));
void netplay_session_reset_for_test(void);
void netplay_glue_reset_for_test();
int netplay_present_gap_count(void);

// The frame body: its steps in order with recording stand-ins, its early ends, and whole frames through the
// real steps, headless and with a window on SDL's dummy video driver, paced by an injected clock.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "devices/audio_output.h"
#include "gpu/gpu.h"
#include "present/present.h"
#include "psx_runtime.h"
#include "test_window.h"

namespace {

std::vector<std::string> g_calls;
std::string g_stop_at;  // the step that answers false

#define RECORD(name)                  \
    bool name(VblankPresentResult*) { \
        g_calls.push_back(#name);     \
        return g_stop_at != #name;    \
    }
RECORD(begin)
RECORD(local_mouse)
RECORD(diagnostics)
RECORD(autocapture)
RECORD(host_input)
RECORD(pads)
RECORD(rumble)
RECORD(latency_begin)
RECORD(load_turbo)
RECORD(movie_skip)
RECORD(audio)
RECORD(publish_fast_forward)
RECORD(frame_hooks)
RECORD(aspect)
RECORD(headless_exit)
RECORD(cadence_and_thinning)
RECORD(wall_pacing)
RECORD(depth24_hold)
RECORD(netplay_hold)
RECORD(present)
#undef RECORD
int g_end_presented = -1;
void end(VblankPresentResult*, int, int presented) {
    g_calls.push_back("end");
    g_end_presented = presented;
}

const PresentFrameSteps kRecorders = {
    begin,         local_mouse,          diagnostics, autocapture,  host_input,           pads,        rumble,
    latency_begin, load_turbo,           movie_skip,  audio,        publish_fast_forward, frame_hooks, aspect,
    headless_exit, cadence_and_thinning, wall_pacing, depth24_hold, netplay_hold,         present,     end,
};

const std::vector<std::string> kOrder = {"begin",       "local_mouse",  "diagnostics",   "autocapture",
                                         "host_input",  "pads",         "rumble",        "latency_begin",
                                         "load_turbo",  "movie_skip",   "audio",         "publish_fast_forward",
                                         "frame_hooks", "aspect",       "headless_exit", "cadence_and_thinning",
                                         "wall_pacing", "depth24_hold", "netplay_hold",  "present"};

TEST(FrameBody, StepsRunInOrderAndAnEarlyEndSkipsTheRest) {
    present_set_frame_steps_for_test(&kRecorders);
    // Each case: the step that ends the body ("" = none); the body then runs the steps up to it and the end.
    const std::vector<std::string> stops = {
        "", "host_input", "headless_exit", "cadence_and_thinning", "wall_pacing", "depth24_hold", "present"};
    for (const std::string& stop : stops) {
        g_calls.clear();
        g_stop_at = stop;
        const uint64_t rings = present_ring_total();
        VblankPresentResult r{};
        sdl_vblank_present_body(&r);
        std::vector<std::string> want;
        for (const std::string& s : kOrder) {
            want.push_back(s);
            if (s == stop) break;
        }
        want.push_back("end");
        EXPECT_EQ(g_calls, want) << "stop at " << (stop.empty() ? "(none)" : stop);
        // The recorders never reach the real present, so every one of these frames is a dropped frame.
        EXPECT_EQ(present_ring_total(), rings);
        EXPECT_EQ(g_end_presented, 0);
    }
    present_set_frame_steps_for_test(nullptr);
    EXPECT_EQ(present_default_frame_steps_for_test()->begin != begin, true);
}

// ---- whole frames through the real steps ----------------------------------------------------------------
struct TestClock {
    uint64_t now = 1000000;
    std::vector<uint32_t> sleeps;
};
TestClock g_tc;
uint64_t tc_counter() { return g_tc.now += 5; }
uint64_t tc_frequency() { return 1000000; }
uint64_t tc_ticks() { return g_tc.now / 1000; }
void tc_sleep(uint32_t ms) {
    g_tc.sleeps.push_back(ms);
    g_tc.now += uint64_t(ms) * 1000;
}
const PresentClock kTestClock = {tc_counter, tc_frequency, tc_ticks, tc_sleep};

int g_drains = 0;
bool g_drain_answer = true;
bool drain() {
    ++g_drains;
    return g_drain_answer;
}
int g_hook_calls = 0;
void hook() { ++g_hook_calls; }
bool g_headless_flag = false;
int g_latch = 0;

class RealFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        gpu_init();
        sdl_audio_start({.buffer_ms = 180}, true);
        mod_register_frame_hook(hook);
    }
    void SetUp() override {
        sync_guest_cadence_to_video_standard();  // the guest standard is followed once; the periods set below stay
        g_tc = TestClock{};
        present_set_clock_for_test(&kTestClock);
        const PresentHostServices host{drain, nullptr, nullptr, nullptr, nullptr, &g_latch, &g_headless_flag};
        present_set_host_services(&host);
        g_drains = 0;
        g_drain_answer = true;
        g_hook_calls = 0;
        present_session_reset();
        s_frame_pacer.deadline = 0;
    }
    void TearDown() override {
        present_set_host_services(nullptr);
        present_set_clock_for_test(nullptr);
        g_headless_flag = false;
        g_latch = 0;
    }
    // A hidden window on the dummy video driver, the display on at 320 x 240.
    void open_window() {
        ASSERT_TRUE(window.open(SDL_WINDOW_HIDDEN));
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(0x08000001u);
    }
    void close_window() { window.close(); }
    TestWindow window;
};

TEST_F(RealFrames, HeadlessPresentsNothingButRunsTheFrame) {
    g_headless_flag = true;
    const uint64_t frames = s_frame_count, rings = present_ring_total();
    for (int i = 0; i < 5; ++i) sdl_vblank_present();
    EXPECT_EQ(s_frame_count, frames + 5);
    EXPECT_EQ(present_ring_total(), rings) << "nothing reached the present step";
    EXPECT_EQ(g_drains, 0) << "headless never drains host events";
    EXPECT_EQ(g_hook_calls, 5) << "mod frame hooks still run";
    // The loading state did not change over these frames: at most the first wrote a load-transition entry.
    const uint64_t transitions = load_transition_total();
    sdl_vblank_present();
    EXPECT_EQ(load_transition_total(), transitions);
    // The headless exit comes before the cadence: no wall-clock wait is taken.
    EXPECT_TRUE(g_tc.sleeps.empty());
    EXPECT_EQ(s_frame_pacer.deadline, 0u);
}

TEST_F(RealFrames, DrainFailureEndsTheFrameUnpresented) {
    g_drain_answer = false;
    const uint64_t rings = present_ring_total();
    sdl_vblank_present();
    EXPECT_EQ(g_drains, 1);
    EXPECT_EQ(present_ring_total(), rings);
}

TEST_F(RealFrames, WindowedFramesArePresentedAndPaced) {
    open_window();
    g_frame_period_ms = 10.0;
    g_guest_frame_period_ms = 10.0;  // keeps the cadence probe on the dummy display from changing the period
    const uint64_t rings = present_ring_total();
    for (int i = 0; i < 4; ++i) sdl_vblank_present();
    EXPECT_EQ(present_ring_total(), rings + 4);
    PresentRingRecord rec{};
    ASSERT_TRUE(present_ring_get(present_ring_total() - 1, &rec));
    EXPECT_EQ(rec.path, PRESENT_PATH_NATIVE43) << "held at 4:3 until the game's executable starts";
    EXPECT_EQ(rec.width, 320);
    // The first wait sets the deadline; each later frame waits for the next 10 ms step and sleeps for it.
    EXPECT_FALSE(g_tc.sleeps.empty());
    EXPECT_GE(g_tc.now, 1000000u + 3 * 10000u);
    EXPECT_EQ(g_drains, 4);
    close_window();
    g_frame_period_ms = g_guest_frame_period_ms = 1000.0 / 59.94;
}

TEST_F(RealFrames, FastForwardPacesAtAFractionAndThinsPresents) {
    open_window();
    g_frame_period_ms = g_guest_frame_period_ms = 12.0;
    g_latch = 1;  // latched fast forward; PSX_FAST_FORWARD_SPEED unset gives 4x
    const uint64_t frames = s_frame_count, rings = present_ring_total();
    const uint64_t start = g_tc.now;
    for (int i = 0; i < 8; ++i) sdl_vblank_present();
    EXPECT_EQ(s_frame_count, frames + 8);
    EXPECT_EQ(present_ring_total(), rings + 4) << "2x to 4x present every second frame";
    EXPECT_EQ(s_presentation_fast_forward, 1);
    // Seven waits of 3 ms after the first: about 21 ms of guest time, not 84.
    EXPECT_GE(g_tc.now - start, 7 * 3000u);
    EXPECT_LT(g_tc.now - start, 7 * 3000u + 3000u);
    close_window();
    g_frame_period_ms = g_guest_frame_period_ms = 1000.0 / 59.94;
}

}  // namespace

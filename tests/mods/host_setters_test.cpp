// The host setters a plug-in calls to take over settings for its game: every accepted and refused request with
// its exact line and what it leaves stored, guest VBlank pacing against vsync, host rumble lasting 8 VBlanks
// after the last request (also under a netplay session), and the host shell handing a plug-in's choices on
// after activation and putting them back before the next one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gpu/renderer.h"
#include "widescreen/widescreen.h"
#include "widescreen/widescreen_internal.h"
#include "mods/mod_api_setters.h"
#include "mods/mod_owned_settings.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "present/present.h"
#include "savestate/netplay.h"
#include "savestate/savestate_install.h"
#include "savestate/savestate_slots.h"
#include "shell/gl_start.h"
#include "shell/game_handover.h"
#include "shell/mod_launch.h"
#include "shell/shell_install.h"
#include "shell/video_settings.h"
#include "sio/host_input.h"
#include "config/game_config.h"

using namespace KelvardinV4;

namespace {

// 1000/59.94 is about 16.6834 ms, one NTSC field. The checks compare stored periods with ==, so
// the reset and the expected value share this one constant; a separately rounded figure would not
// match. It also differs from the 16.6667 ms that a request for 60 stores, so the two can be told
// apart.
constexpr double kNtscPeriod = 1000.0 / 59.94;

// Every setting the setters write, at the values the host shell's reset leaves (renderer and vsync as a user's
// configuration might have them, so a setter that changes them shows).
void reset_settings() {
    // -1 means that no plug-in has chosen a filter. It is kept apart from 0, which is a request in
    // its own right: "filter 0" must store 0, while "filter 3" must leave -1 here and the
    // renderer's filter at 0.
    g_mod_texfilter = -1;
    gr_set_texture_filter(0);
    g_direct_shortcut_allowed = 0;
    // Both slots are cleared, because the rows that expect an idle motor would otherwise see the
    // request of an earlier row as still active.
    g_mod_rumble[0] = g_mod_rumble[1] = ModRumble{};
    psx_rewind_set_title_blocked(0);
    savestate_set_title_blocked(0);
    gpu_ws_set_auto_ui_proportional(0);
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_ws_adaptive_view = 0;
    // 16:9 is a limit that no accepted row stores (they store 0:0 and 21:9), so a refused adaptive
    // request that still wrote its limit would show up in aspect_untouched.
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    g_mod_native_vblank_rate = 0;
    // The guest's period and the presentation period start equal, and pacing() demands that an
    // accepted rate changes both. Were only one reset, a row could pass on the value left by the
    // row before it.
    g_guest_frame_period_ms = g_frame_period_ms = kNtscPeriod;
    g_video_vsync = 1;
    g_video_renderer = 0;
    g_frame_interpolation = 0;
    g_frame_interpolation_fps = 0;
    g_frame_interpolation_blend = 0;
    g_frame_interpolation_source = 0;
    g_auto_skip_fmv = 0;
    psx_mod_bezel_artwork_reset();
    // 0 cannot serve as "not chosen" for these two: "load uncapped" stores 0 and 0 as a real
    // choice. The same goes for the disc divisor, where 0 selects the instant mode.
    g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    // Modes 1 and 2 are the accepted overrides and 0 is refused, so -1 marks a player whose
    // configured mode stands.
    host_input_state().mod_controller_mode_override[0] = host_input_state().mod_controller_mode_override[1] = -1;
    psx_mod_internal_resolution_reset();
}

// One request and all that may be seen of it. The two strings are compared with the whole captured
// output, so an empty string demands silence and an extra line fails the row. For a refused
// request, stored checks that the values from reset_settings are still in place.
struct Case {
    const char* name;
    std::function<int()> call;  // -1 for the setter without a result
    int result;
    const char* out;
    const char* err;
    std::function<bool()> stored;  // what the request leaves in force
};

// Vsync is part of the check because a rate above 60 also switches it off: a refusal of 1001 that
// came too late could leave the period alone and still have changed vsync.
bool pacing_untouched() {
    return !g_mod_native_vblank_rate && g_guest_frame_period_ms == kNtscPeriod && g_video_vsync == 1;
}
// An accepted interpolation request also turns vsync off and moves the renderer to 1, so a refusal
// has to leave those two alone as well as the interpolation values themselves.
bool interpolation_untouched() {
    return !g_frame_interpolation && g_frame_interpolation_fps == 0 && g_video_vsync == 1 && g_video_renderer == 0;
}
// Covers the fixed and the adaptive settings together, since both kinds of request write to the
// same group: a refused fixed aspect must not disturb the adaptive view, nor the other way round.
bool aspect_untouched() {
    return g_video_aspect_num == 4 && g_video_aspect_den == 3 && !g_ws_adaptive_view && g_ws_adaptive_max_num == 16 &&
           g_ws_adaptive_max_den == 9;
}
// Both values are checked because one bad argument must refuse the pair: with (8, 61) the
// multiplier 8 is fine by itself, as "load 1024x60" shows, yet it must not be stored.
bool load_untouched() { return g_mod_load_wall_multiplier == -1 && g_mod_load_release_frames == -1; }
// As with the load settings, the pair stands or falls together: (0, 257) must not leave divisor 0
// behind, which would select the instant mode without a budget.
bool disc_untouched() { return g_mod_disc_speed_divisor == -1 && g_mod_disc_instant_rate == -1; }
// Takes the expected override of both players, so a request that lands in the wrong slot, or in
// both, fails. -1 stands for no override.
bool overrides(int32_t p1, int32_t p2) {
    return host_input_state().mod_controller_mode_override[0] == p1 &&
           host_input_state().mod_controller_mode_override[1] == p2;
}
// The period is compared exactly, so callers pass the quotient itself, such as 1000.0 / 61, and
// not the rounded 16.3934 of the printed line. A period of 0.0 stands for uncapped pacing; the
// separate rate flag tells that from pacing that was never chosen.
bool pacing(double period, int vsync) {
    return g_mod_native_vblank_rate && g_guest_frame_period_ms == period && g_frame_period_ms == period &&
           g_video_vsync == vsync;
}

// The rows sit at the edges of the accepted ranges, for example 59 and 1001 refused next to 60 and
// 1000 accepted, with 0 as a mode of its own where the setter has one. A row may not count on the
// one before it, since the settings are reset between them; a new setter therefore needs its
// globals added to reset_settings too.
const std::vector<Case>& cases() {
    // Built once, on the first call. The texture filter setter returns nothing, so its rows use
    // the comma operator to run it and then yield -1, which the result column repeats.
    static const std::vector<Case> k = {
        {"filter 2", [] { return psx_mod_set_texture_filter(2), -1; }, -1, "", "",
         [] { return g_mod_texfilter == 2 && gr_texture_filter() != 0; }},
        {"filter 0", [] { return psx_mod_set_texture_filter(0), -1; }, -1, "", "", [] { return g_mod_texfilter == 0; }},
        {"filter 3", [] { return psx_mod_set_texture_filter(3), -1; }, -1, "", "",
         [] { return g_mod_texfilter == -1 && gr_texture_filter() == 0; }},

        {"shortcut 3", [] { return psx_mod_allow_direct_shortcut(3); }, 1, "", "",
         [] { return g_direct_shortcut_allowed == 8; }},
        {"shortcut 0", [] { return psx_mod_allow_direct_shortcut(0); }, 1, "", "",
         [] { return g_direct_shortcut_allowed == 1; }},
        {"shortcut 4", [] { return psx_mod_allow_direct_shortcut(4); }, 0, "", "",
         [] { return g_direct_shortcut_allowed == 0; }},

        {"rewind blocked", [] { return psx_mod_set_rewind_blocked(7); }, 1, "", "",
         [] { return psx_rewind_title_blocked() == 1; }},
        {"rewind free", [] { return psx_mod_set_rewind_blocked(0); }, 0, "", "",
         [] { return psx_rewind_title_blocked() == 0; }},
        {"savestate blocked", [] { return psx_mod_set_savestate_blocked(1); }, 1, "", "",
         [] { return savestate_title_blocked() == 1; }},
        {"savestate free", [] { return psx_mod_set_savestate_blocked(0); }, 0, "", "",
         [] { return savestate_title_blocked() == 0; }},

        {"rumble player 1", [] { return psx_mod_set_host_rumble(1, 5, 300); }, 1, "", "",
         [] {
             // Out-of-range strengths are brought into range and not refused: the small motor is
             // only on or off, so 5 becomes 1, and the large one stops at 255, so 300 becomes 255.
             // The stamp has to be the current VBlank count, as the request's age is measured from
             // it. Slot 0 must stay idle.
             const ModRumble& r = g_mod_rumble[1];
             return r.small == 1 && r.large == 255 && r.active == 1 && r.stamp == g_rumble_vblank &&
                    !g_mod_rumble[0].active;
         }},
        {"rumble player 0 off", [] { return psx_mod_set_host_rumble(0, 0, 40); }, 1, "", "",
         [] { return g_mod_rumble[0].small == 0 && g_mod_rumble[0].large == 40 && g_mod_rumble[0].active == 1; }},
        {"rumble player 2", [] { return psx_mod_set_host_rumble(2, 1, 255); }, 0, "", "",
         [] { return !g_mod_rumble[0].active && !g_mod_rumble[1].active; }},

        {"hud proportional", [] { return psx_mod_set_widescreen_hud_size(1); }, 1, "", "",
         [] { return ws::ws_auto_ui_proportional == 1; }},
        {"hud own size", [] { return psx_mod_set_widescreen_hud_size(0); }, 1, "", "",
         [] { return ws::ws_auto_ui_proportional == 0; }},
        {"hud 2", [] { return psx_mod_set_widescreen_hud_size(2); }, 0, "", "",
         [] { return ws::ws_auto_ui_proportional == 0; }},

        {"fixed 4:3", [] { return psx_mod_set_fixed_display_aspect(4, 3); }, 1,
         "kelvardin: mod selected fixed display aspect 4:3\n", "",
         [] { return g_video_aspect_num == 4 && g_video_aspect_den == 3 && !g_ws_adaptive_view; }},
        {"fixed 99:1", [] { return psx_mod_set_fixed_display_aspect(99, 1); }, 1,
         "kelvardin: mod selected fixed display aspect 99:1\n", "",
         [] { return g_video_aspect_num == 99 && g_video_aspect_den == 1; }},
        {"fixed 3:4", [] { return psx_mod_set_fixed_display_aspect(3, 4); }, 0, "",
         "kelvardin: mod rejected invalid display aspect 3:4\n", aspect_untouched},
        {"fixed 100:75", [] { return psx_mod_set_fixed_display_aspect(100, 75); }, 0, "",
         "kelvardin: mod rejected invalid display aspect 100:75\n", aspect_untouched},
        {"fixed 0:0", [] { return psx_mod_set_fixed_display_aspect(0, 0); }, 0, "",
         "kelvardin: mod rejected invalid display aspect 0:0\n", aspect_untouched},

        {"adaptive 0:0", [] { return psx_mod_set_adaptive_display_aspect(0, 0); }, 1,
         "kelvardin: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect limit)\n", "",
         [] { return g_ws_adaptive_view && g_ws_adaptive_max_num == 0 && g_ws_adaptive_max_den == 0; }},
        {"adaptive 21:9", [] { return psx_mod_set_adaptive_display_aspect(21, 9); }, 1,
         "kelvardin: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n", "",
         [] { return g_ws_adaptive_view && g_ws_adaptive_max_num == 21 && g_ws_adaptive_max_den == 9; }},
        {"adaptive 3:4", [] { return psx_mod_set_adaptive_display_aspect(3, 4); }, 0, "",
         "kelvardin: mod rejected invalid adaptive display aspect 3:4\n", aspect_untouched},
        {"adaptive 0:9", [] { return psx_mod_set_adaptive_display_aspect(0, 9); }, 0, "",
         "kelvardin: mod rejected invalid adaptive display aspect 0:9\n", aspect_untouched},

        // 60 keeps the user's vsync, any faster rate (and uncapped) switches it off.
        {"vblank 60", [] { return psx_mod_set_native_vblank_rate(60); }, 1,
         "kelvardin: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n", "",
         [] { return pacing(1000.0 / 60, 1); }},
        {"vblank 61", [] { return psx_mod_set_native_vblank_rate(61); }, 1,
         "kelvardin: mod selected native guest VBlank pacing at 61 FPS (16.3934 ms/frame)\n", "",
         [] { return pacing(1000.0 / 61, 0); }},
        {"vblank 1000", [] { return psx_mod_set_native_vblank_rate(1000); }, 1,
         "kelvardin: mod selected native guest VBlank pacing at 1000 FPS (1.0000 ms/frame)\n", "",
         [] { return pacing(1.0, 0); }},
        {"vblank 0", [] { return psx_mod_set_native_vblank_rate(0); }, 1,
         "kelvardin: mod selected uncapped native guest VBlank pacing\n", "", [] { return pacing(0.0, 0); }},
        {"vblank 59", [] { return psx_mod_set_native_vblank_rate(59); }, 0, "",
         "kelvardin: mod rejected invalid native VBlank rate 59 FPS\n", pacing_untouched},
        {"vblank 1001", [] { return psx_mod_set_native_vblank_rate(1001); }, 0, "",
         "kelvardin: mod rejected invalid native VBlank rate 1001 FPS\n", pacing_untouched},

        {"interpolation 120", [] { return psx_mod_set_frame_interpolation(120); }, 1,
         "kelvardin: mod selected presentation-only temporal blending at 120 presents/s; guest timing remains "
         "stock (no motion vectors)\n",
         "",
         [] {
             // Vsync goes from 1 to 0 and the renderer from 0 to 1, the reverse of what the reset
             // left, so the row proves that the setter wrote both.
             return g_frame_interpolation == 1 && g_frame_interpolation_fps == 120 && g_video_vsync == 0 &&
                    g_video_renderer == 1;
         }},
        {"interpolation 0", [] { return psx_mod_set_frame_interpolation(0); }, 1,
         "kelvardin: mod selected display-refresh presentation-only temporal blending; guest timing remains stock "
         "(no motion vectors)\n",
         "",
         [] {
             // The stored rate is 0 here just as it is after a reset, so only
             // g_frame_interpolation tells blending at the display's refresh rate from no blending
             // at all.
             return g_frame_interpolation == 1 && g_frame_interpolation_fps == 0 && g_video_vsync == 0 &&
                    g_video_renderer == 1;
         }},
        {"interpolation 59", [] { return psx_mod_set_frame_interpolation(59); }, 0, "",
         "kelvardin: mod rejected invalid interpolated frame rate 59 FPS\n", interpolation_untouched},
        {"interpolation 1001", [] { return psx_mod_set_frame_interpolation(1001); }, 0, "",
         "kelvardin: mod rejected invalid interpolated frame rate 1001 FPS\n", interpolation_untouched},

        {"blend 0", [] { return psx_mod_set_frame_interpolation_blend(0); }, 1,
         "kelvardin: frame-interpolation blend = linear crossfade\n", "",
         [] { return g_frame_interpolation_blend == 0; }},
        {"blend 1", [] { return psx_mod_set_frame_interpolation_blend(1); }, 1,
         "kelvardin: frame-interpolation blend = motion-adaptive clarity\n", "",
         [] { return g_frame_interpolation_blend == 1; }},
        {"blend 2", [] { return psx_mod_set_frame_interpolation_blend(2); }, 1,
         "kelvardin: frame-interpolation blend = hold (render passes supply in-between frames)\n", "",
         [] { return g_frame_interpolation_blend == 2; }},
        {"blend 3", [] { return psx_mod_set_frame_interpolation_blend(3); }, 0, "",
         "kelvardin: mod rejected invalid frame-interpolation blend 3\n",
         [] { return g_frame_interpolation_blend == 0; }},

        {"source 0", [] { return psx_mod_set_frame_interpolation_source(0); }, 1,
         "kelvardin: frame-interpolation source = every guest VBlank\n", "",
         [] { return g_frame_interpolation_source == 0; }},
        {"source 1", [] { return psx_mod_set_frame_interpolation_source(1); }, 1,
         "kelvardin: frame-interpolation source = guest frame flips\n", "",
         [] { return g_frame_interpolation_source == 1; }},
        {"source 2", [] { return psx_mod_set_frame_interpolation_source(2); }, 0, "",
         "kelvardin: mod rejected invalid frame-interpolation source 2\n",
         [] { return g_frame_interpolation_source == 0; }},

        {"fmv skip 1", [] { return psx_mod_set_auto_skip_fmv(1); }, 1,
         "kelvardin: mod enabled automatic FMV skipping\n", "", [] { return g_auto_skip_fmv == 1; }},
        {"fmv skip 0", [] { return psx_mod_set_auto_skip_fmv(0); }, 1,
         "kelvardin: mod disabled automatic FMV skipping\n", "", [] { return g_auto_skip_fmv == 0; }},
        {"fmv skip 2", [] { return psx_mod_set_auto_skip_fmv(2); }, 0, "",
         "kelvardin: mod rejected invalid auto-skip-FMV value 2\n", [] { return g_auto_skip_fmv == 0; }},
        {"fmv skip all ones", [] { return psx_mod_set_auto_skip_fmv(0xFFFFFFFFu); }, 0, "",
         "kelvardin: mod rejected invalid auto-skip-FMV value -1\n", [] { return g_auto_skip_fmv == 0; }},

        {"bezel path", [] { return psx_mod_set_bezel_artwork("art/frame 1.png"); }, 1,
         "kelvardin: mod selected bezel artwork art/frame 1.png\n", "",
         [] { return std::string(psx_mod_bezel_artwork()) == "art/frame 1.png" && g_video_renderer == 1; }},
        {"bezel empty", [] { return psx_mod_set_bezel_artwork(""); }, 0, "",
         "kelvardin: mod rejected empty bezel artwork path\n",
         [] { return *psx_mod_bezel_artwork() == 0 && g_video_renderer == 0; }},
        {"bezel null", [] { return psx_mod_set_bezel_artwork(nullptr); }, 0, "",
         "kelvardin: mod rejected empty bezel artwork path\n",
         [] { return *psx_mod_bezel_artwork() == 0 && g_video_renderer == 0; }},

        {"load 1024x60", [] { return psx_mod_set_load_acceleration(1024, 60); }, 1, "", "",
         [] { return g_mod_load_wall_multiplier == 1024 && g_mod_load_release_frames == 60; }},
        {"load uncapped", [] { return psx_mod_set_load_acceleration(0, 0); }, 1, "", "",
         [] { return g_mod_load_wall_multiplier == 0 && g_mod_load_release_frames == 0; }},
        {"load 1025", [] { return psx_mod_set_load_acceleration(1025, 6); }, 0, "",
         "kelvardin: mod rejected load acceleration (multiplier 1025, release frames 6)\n", load_untouched},
        {"load 61 frames", [] { return psx_mod_set_load_acceleration(8, 61); }, 0, "",
         "kelvardin: mod rejected load acceleration (multiplier 8, release frames 61)\n", load_untouched},

        {"disc 2 budget 999", [] { return psx_mod_set_disc_speed(2, 999); }, 1, "", "",
         [] { return g_mod_disc_speed_divisor == 2 && g_mod_disc_instant_rate == -1; }},
        {"disc 1024", [] { return psx_mod_set_disc_speed(1024, 0); }, 1, "", "",
         [] { return g_mod_disc_speed_divisor == 1024 && g_mod_disc_instant_rate == -1; }},
        {"disc instant 1", [] { return psx_mod_set_disc_speed(0, 1); }, 1, "", "",
         [] { return g_mod_disc_speed_divisor == 0 && g_mod_disc_instant_rate == 1; }},
        {"disc instant 256", [] { return psx_mod_set_disc_speed(0, 256); }, 1, "", "",
         [] { return g_mod_disc_speed_divisor == 0 && g_mod_disc_instant_rate == 256; }},
        {"disc instant 0", [] { return psx_mod_set_disc_speed(0, 0); }, 0, "",
         "kelvardin: mod rejected disc speed (divisor 0, instant budget 0)\n", disc_untouched},
        {"disc instant 257", [] { return psx_mod_set_disc_speed(0, 257); }, 0, "",
         "kelvardin: mod rejected disc speed (divisor 0, instant budget 257)\n", disc_untouched},
        {"disc 1025", [] { return psx_mod_set_disc_speed(1025, 4); }, 0, "",
         "kelvardin: mod rejected disc speed (divisor 1025, instant budget 4)\n", disc_untouched},

        {"mode player 0 digital", [] { return psx_mod_set_controller_mode_override(0, 2); }, 1, "", "",
         [] { return overrides(2, -1); }},
        {"mode player 1 analog", [] { return psx_mod_set_controller_mode_override(1, 1); }, 1, "", "",
         [] { return overrides(-1, 1); }},
        {"mode player 2", [] { return psx_mod_set_controller_mode_override(2, 1); }, 0, "",
         "kelvardin: mod rejected controller-mode override (player 2, mode 1)\n", [] { return overrides(-1, -1); }},
        {"mode 0", [] { return psx_mod_set_controller_mode_override(0, 0); }, 0, "",
         "kelvardin: mod rejected controller-mode override (player 0, mode 0)\n", [] { return overrides(-1, -1); }},
        {"mode 3", [] { return psx_mod_set_controller_mode_override(1, 3); }, 0, "",
         "kelvardin: mod rejected controller-mode override (player 1, mode 3)\n", [] { return overrides(-1, -1); }},

        {"resolution 120", [] { return psx_mod_set_internal_resolution(120); }, 1, "", "",
         [] { return psx_mod_internal_resolution_request() == 120; }},
        {"resolution 8192", [] { return psx_mod_set_internal_resolution(8192); }, 1, "", "",
         [] { return psx_mod_internal_resolution_request() == 8192; }},
        {"resolution 0", [] { return psx_mod_set_internal_resolution(0); }, 1, "", "",
         [] { return psx_mod_internal_resolution_request() == 0; }},
        {"resolution 119", [] { return psx_mod_set_internal_resolution(119); }, 0, "", "",
         [] { return psx_mod_internal_resolution_request() == 0; }},
        {"resolution 8193", [] { return psx_mod_set_internal_resolution(8193); }, 0, "", "",
         [] { return psx_mod_internal_resolution_request() == 0; }},
        {"resolution all ones", [] { return psx_mod_set_internal_resolution(0xFFFFFFFFu); }, 0, "", "",
         [] { return psx_mod_internal_resolution_request() == 0; }},
    };
    return k;
}

// The setters write to globals that outlive a test, so the settings are reset on both sides of the
// body: before it for a known start, after it so that other tests in the same program do not
// inherit a choice.
class HostSetters : public ::testing::Test {
protected:
    void SetUp() override {
        // The savestate room answers the setters' questions as it does in the program.
        savestate_install_hooks();
        reset_settings();
    }
    void TearDown() override {
        reset_settings();
        // A netplay script is installed as a bare pointer to an object local to the test body. It
        // is dropped here so that the next test does not run with a pointer to a destroyed object.
        psx_netplay_script_for_test(nullptr);
    }
};

TEST_F(HostSetters, EachRequestGivesItsResultLineAndStoredValue) {
    // The checks inside are EXPECTs, so one failing row does not hide the rows after it; the trace
    // names the row in each failure.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Reset before the capture starts, so that anything printed on the way to the defaults
        // cannot mix with the row's own text.
        reset_settings();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int result = c.call();
        // Redirected stdout is buffered. Flushing while the capture is still on puts the line into
        // this row's text; stderr is unbuffered by default and needs no such step.
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
        EXPECT_TRUE(c.stored());
    }
}

// A refusal keeps what an earlier request chose, not only the defaults.
TEST_F(HostSetters, RefusalKeepsTheEarlierChoice) {
    // The six choices differ from the reset values, so the later checks can tell "kept" from "fell
    // back to the default". 120, for instance, stores a period of about 8.333 ms and turns vsync
    // off.
    ASSERT_EQ(psx_mod_set_native_vblank_rate(120), 1);
    ASSERT_EQ(psx_mod_set_disc_speed(0, 32), 1);
    ASSERT_EQ(psx_mod_set_bezel_artwork("a.png"), 1);
    ASSERT_EQ(psx_mod_allow_direct_shortcut(2), 1);
    ASSERT_EQ(psx_mod_set_controller_mode_override(1, 2), 1);
    ASSERT_EQ(psx_mod_set_internal_resolution(720), 1);
    // Only keeps the refusal lines out of the test log; their wording is checked row by row in the
    // table.
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_vblank_rate(59), 0);
    EXPECT_EQ(psx_mod_set_disc_speed(0, 257), 0);
    EXPECT_EQ(psx_mod_set_bezel_artwork(""), 0);
    EXPECT_EQ(psx_mod_allow_direct_shortcut(9), 0);
    EXPECT_EQ(psx_mod_set_controller_mode_override(1, 0), 0);
    EXPECT_EQ(psx_mod_set_internal_resolution(8193), 0);
    testing::internal::GetCapturedStderr();
    // The 0 is vsync, which the request for 120 switched off. The refused 59 must not bring it
    // back to 1.
    EXPECT_TRUE(pacing(1000.0 / 120, 0));
    EXPECT_EQ(g_mod_disc_speed_divisor, 0);
    EXPECT_EQ(g_mod_disc_instant_rate, 32);
    EXPECT_STREQ(psx_mod_bezel_artwork(), "a.png");
    // The shortcut is stored as a single bit, 1 << n: the accepted 2 gives 4. The refused 9 must
    // neither clear it nor add a bit of its own.
    EXPECT_EQ(g_direct_shortcut_allowed, 4);
    EXPECT_TRUE(overrides(-1, 2));
    EXPECT_EQ(psx_mod_internal_resolution_request(), 720);
    // 0 withdraws the request.
    EXPECT_EQ(psx_mod_set_internal_resolution(0), 1);
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0);
}

// The debug server's view of FMV skipping: the game configuration's values as the shell handed them on, the
// switch a plug-in set, and the configuration file the shell loaded; only the out-pointers given are written.
TEST_F(HostSetters, FmvConfigReportsTheGameConfigurationInUse) {
    // The debug query gets the configuration path through a source that the shell connects, so the
    // hooks have to be in place before the loop below asks for it.
    shell_install_hooks();
    KelvardinV4::RuntimeConfig rt;
    // 0x800A1230 lies above the largest int32_t, so it is held as a negative number. The check
    // further down casts it back to uint32_t to compare the address bits.
    rt.fmv_skip_total_table = int32_t(0x800A1230u);
    rt.fmv_skip_movie_id = 0x000B4560;
    rt.fmv_skip_no_xa_hold = 90;
    video_settings_from_game(rt);
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_mod_set_auto_skip_fmv(1), 1);
    testing::internal::GetCapturedStdout();

    // This local type hides the table's Case within the test.
    struct Case {
        const char* what;
        std::string config;  // as the shell's start-up found it
        // "(null)" is literal text that the query returns when there is no file, not a null
        // pointer, which is why the path is checked for being non-null first.
        const char* reported;
    } cases[] = {
        {"a configuration in use", "/games/kelvardin/game.toml", "/games/kelvardin/game.toml"},
        {"none", "", "(null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        handover_state().config_path = c.config;
        // The start values differ from the expected ones, so an out-pointer that the query left
        // unwritten shows as a failure.
        int auto_skip = -1, table = 0, movie = 0, hold = 0;
        const char* path = nullptr;
        debug_get_fmv_config(&auto_skip, &table, &movie, &hold, &path);
        EXPECT_EQ(auto_skip, 1);
        EXPECT_EQ(uint32_t(table), 0x800A1230u);
        EXPECT_EQ(movie, 0x000B4560);
        EXPECT_EQ(hold, 90);
        ASSERT_NE(path, nullptr);
        EXPECT_STREQ(path, c.reported);
    }
    // Four of the five out-pointers are null here: the query has to skip them and still fill in
    // the one it was given.
    int hold = 0;
    debug_get_fmv_config(nullptr, nullptr, nullptr, &hold, nullptr);
    EXPECT_EQ(hold, 90);

    // Without the shell's record there is no configuration file to name.
    psx_mod_set_config_path_source(nullptr);
    const char* path = nullptr;
    debug_get_fmv_config(nullptr, nullptr, nullptr, nullptr, &path);
    EXPECT_STREQ(path, "(null)");
    // reset_settings does not cover the shell's record or the values taken from the game
    // configuration, so both are put back here, the latter from a default-constructed
    // RuntimeConfig.
    handover_state().config_path.clear();
    video_settings_from_game(KelvardinV4::RuntimeConfig{});
}

// Player 2's motors (as presentation reports them, one line per change) over VBlanks driven by presentation's
// rumble step: on from the request until 8 VBlanks after the last one.
class RumbleOverVblanks : public HostSetters {
protected:
    void SetUp() override {
        HostSetters::SetUp();
        // Has to be set before the first step, because step() learns the motor state only from the
        // trace lines that this variable turns on.
        setenv("PSX_RUMBLE_TRACE", "1", 1);
        step();  // settles both slots' first report
        // Forgets what the settling step reported. If a test then never sees a slot 2 line, step()
        // keeps answering "none" and the comparison fails instead of passing on an old report.
        slot2 = "none";
    }
    // One VBlank; the slot-2 motors after it.
    std::string step() {
        testing::internal::CaptureStdout();
        present_rumble_step();
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string key = "kelvardin rumble: slot=2 ";
        const size_t at = out.find(key);
        // Cuts out the text between the key and " host". With the key of 25 characters at position
        // 0 and "small=255 large=200" after it, " host" starts at 44, and 44 - 0 - 25 gives the 19
        // characters wanted.
        if (at != std::string::npos) slot2 = out.substr(at + key.size(), out.find(" host", at) - at - key.size());
        // A VBlank without a change prints no line, so the last report is returned again. That is
        // what lets the tests expect the same text on several VBlanks in a row.
        return slot2;
    }
    // The trace counts slots from 1, so slot 2 is the player that the setter calls 1.
    std::string slot2;
};

TEST_F(RumbleOverVblanks, RequestFadesEightVblanksAfterTheLastCall) {
    ASSERT_EQ(psx_mod_set_host_rumble(1, 1, 200), 1);
    // The request is made at age 0. Steps 1 to 7 find it younger than 8 VBlanks and keep the
    // motors on; the eighth step ends it. The small motor's stored 1 is reported as full strength,
    // 255.
    for (int v = 1; v <= 7; ++v) EXPECT_EQ(step(), "small=255 large=200") << "VBlank " << v;
    EXPECT_EQ(step(), "small=0 large=0") << "VBlank 8";

    // Renewed at VBlank 4, the request lasts until VBlank 12.
    ASSERT_EQ(psx_mod_set_host_rumble(1, 0, 90), 1);
    for (int v = 1; v <= 4; ++v) EXPECT_EQ(step(), "small=0 large=90") << "VBlank " << v;
    ASSERT_EQ(psx_mod_set_host_rumble(1, 0, 90), 1);
    // The second call restarts the count at VBlank 4, so the motors run through 11 and stop at 4 +
    // 8 = 12. Had the renewal been ignored, they would already have stopped at 8. Its strengths
    // are unchanged, so no new line is due in between.
    for (int v = 5; v <= 11; ++v) EXPECT_EQ(step(), "small=0 large=90") << "VBlank " << v;
    EXPECT_EQ(step(), "small=0 large=0") << "VBlank 12";
}

// Under netplay only the local port's requests count, and they drive the local input player's motors.
struct SeatOne : NetplayScript {
    // Port and input player differ on purpose. With equal numbers the test could not show that
    // requests are filtered by port but stored under the input player.
    int local_port() override { return 1; }
    int input_player() override { return 0; }
};

TEST_F(HostSetters, NetplayRumbleFollowsTheLocalSeat) {
    SeatOne seat;
    psx_netplay_script_for_test(&seat);
    // A request for the remote seat still answers 1, as its player number is valid; it simply
    // moves no motor on this machine.
    EXPECT_EQ(psx_mod_set_host_rumble(0, 1, 100), 1);
    EXPECT_FALSE(g_mod_rumble[0].active || g_mod_rumble[1].active);
    EXPECT_EQ(psx_mod_set_host_rumble(1, 1, 100), 1);
    // The request named player 1, the local port, and arrives in slot 0, the local input player.
    // Slot 1 must stay idle, or the same request would drive two controllers.
    EXPECT_TRUE(g_mod_rumble[0].active);
    EXPECT_EQ(g_mod_rumble[0].large, 100);
    EXPECT_FALSE(g_mod_rumble[1].active);
    // The range check still holds under netplay: 2 is refused with 0, unlike the valid but remote
    // player 0, which answers 1.
    EXPECT_EQ(psx_mod_set_host_rumble(2, 1, 100), 0);
}

// A plug-in's choices made during activation reach the shell's settings; the next launch starts from the
// defaults again before its plug-ins choose.
int g_activations = 0;
// Runs inside activation. The results are ignored because the arguments are all within the
// accepted ranges; the test judges by what reaches the shell's settings.
void choosing_plugin() {
    ++g_activations;
    psx_mod_set_bezel_artwork("frames/wide.png");
    psx_mod_set_native_vblank_rate(120);
    psx_mod_set_disc_speed(4, 0);
    psx_mod_set_controller_mode_override(1, 2);
}

TEST_F(HostSetters, ShellHandsOnActivationChoicesAndResetsThemBeforeTheNext) {
    // Starts from an empty registry, so that a plug-in registered by another test cannot add
    // choices of its own.
    mod_clear_plugins_for_test();
    ASSERT_TRUE(mod_register_activation_plugin("chooser", choosing_plugin));
    RuntimeMods& s = mod_runtime_state();
    s.initialized = true;
    s.plan = ModResolution{};
    s.plan.ok = true;
    // The plan selects the plug-in by the id it was registered under, so the two strings have to
    // stay the same.
    s.plan.plugins = {{"chooser", "pkg", "feature"}};
    // A user's own path, there to show that the plug-in's choice takes its place.
    g_bezel_path = "user.png";
    // Passed in with the configured modes and changed only for a player with an override: the
    // plug-in names player 1 (the second), so p1 stays 1 and p2 becomes 2.
    int p1 = 1, p2 = 1;
    testing::internal::CaptureStdout();
    reset_mod_owned_features_and_activate(false, p1, p2);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_activations, 1);
    EXPECT_NE(out.find("kelvardin: mod selected bezel artwork frames/wide.png\n"), std::string::npos) << out;
    EXPECT_EQ(g_bezel_path, "frames/wide.png");
    EXPECT_EQ(g_mod_disc_speed_divisor, 4);
    EXPECT_EQ(p1, 1) << "player 1 keeps the configured mode";
    EXPECT_EQ(p2, 2) << "player 2 takes the plug-in's mode";

    // The plug-in stays registered but is no longer in the plan, so the second launch makes no
    // choices, and what is read afterwards comes from the reset alone.
    s.plan.plugins.clear();
    reset_mod_owned_features_and_activate(false, p1, p2);
    // The path ends up empty; it does not return to the "user.png" set before the first launch.
    EXPECT_EQ(g_bezel_path, "");
    EXPECT_STREQ(psx_mod_bezel_artwork(), "");
    EXPECT_EQ(g_mod_disc_speed_divisor, -1);
    EXPECT_TRUE(overrides(-1, -1));
    EXPECT_EQ(g_mod_native_vblank_rate, 0);
    // The rate of 120 had switched vsync off, so the reset has to undo this side effect along with
    // the pacing itself.
    EXPECT_EQ(g_video_vsync, 1);
    EXPECT_EQ(g_guest_frame_period_ms, kNtscPeriod);

    // The fixture's TearDown handles settings only. The registry and the runtime's plan are global
    // too, so the test that filled them empties them.
    mod_clear_plugins_for_test();
    s.plan = ModResolution{};
    s.initialized = false;
}

}  // namespace

// The presentation's rules as tables: load turbo, movie skip, fast forward, hotkey claims, internal
// resolution, display aspect and projection, cadence, smoothing, 24-bit scanout and rings.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "gpu/gpu.h"
#include "widescreen/widescreen_internal.h"
#include "present/present.h"

namespace {

// What the projection refresh last handed the widescreen engine, read back from the engine. A stand-in
// configuration (mode -1) before each refresh shows whether the refresh configured it again.
struct WsConfigure {
    // The ratio is read from the engine's own variables, and the mode comes through its debug
    // query.
    int num, den, mode;
};
// Mode -1 differs from the 0, 1 and 2 that a refresh is expected to set, so finding it afterwards
// means the engine was not configured.
void mark_engine_unconfigured() { gpu_ws_configure(1, 1, 0, 0, -1); }
bool engine_configured() { return ws_mode != -1; }
WsConfigure engine_configuration() {
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    return WsConfigure{ws::ws_cfg_num, ws::ws_cfg_den, d.mode};
}

}  // namespace

namespace {

TEST(LoadTurbo, EngagesOnTheFourthLoadingFrameAndReleasesLater) {
    // Each row: loading this frame, expected engaged.
    struct Step {
        int loading, engaged;
    };
    // With a hold of 2, the fourth loading frame (index 3) engages the turbo. Loading ends after
    // index 4, indexes 5 and 6 stay engaged on the hold, and index 7 releases.
    const Step steps[] = {{1, 0}, {1, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 0}, {0, 0}};
    LoadTurboState s{};
    int i = 0;
    for (const Step& st : steps) EXPECT_EQ(load_turbo_update(&s, st.loading, 1, 2), st.engaged) << "frame " << i++;
    // Exactly three loading frames never engage.
    s = LoadTurboState{};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(load_turbo_update(&s, 1, 1, 6), 0);
    // The turbo had not engaged, so the first frame without loading has no release to run out,
    // even with a hold of 6.
    EXPECT_EQ(load_turbo_update(&s, 0, 1, 6), 0);
    // A release still running re-engages at once when loading resumes.
    s = LoadTurboState{0, 3};
    // One loading frame is enough here although the load run starts at 0, because the release run
    // of 3 is not used up yet. It is also refilled to the full hold of 6.
    EXPECT_EQ(load_turbo_update(&s, 1, 1, 6), 1);
    EXPECT_EQ(s.release_run, 6);
    // Disabled clears everything.
    s = LoadTurboState{50, 4};
    // A load run of 50 is far past the threshold, yet the disabled call returns 0 and zeroes both
    // runs. Enabling the turbo again therefore starts counting from nothing.
    EXPECT_EQ(load_turbo_update(&s, 1, 0, 6), 0);
    EXPECT_EQ(s.load_run, 0);
    EXPECT_EQ(s.release_run, 0);
    // The load run is capped and the turbo stays on there.
    s = LoadTurboState{1048576, 0};
    // The run stays at 1048576 instead of growing, so a very long load can neither overflow the
    // counter nor drop the turbo.
    EXPECT_EQ(load_turbo_update(&s, 1, 1, 6), 1);
    EXPECT_EQ(s.load_run, 1048576);
}

TEST(MovieSkip, HoldFollowsDecodesAndXa) {
    struct Step {
        // This is a running total, so a change from the previous frame is what signals a new
        // decode.
        uint32_t decodes;
        int xa, no_xa_switch, acts;
    };
    // A movie with XA audio keeps the skip for 4 frames after its last decode.
    const Step xa_movie[] = {{1, 1, 0, 1}, {2, 1, 0, 1}, {2, 1, 0, 1}, {2, 1, 0, 1}, {2, 1, 0, 1}, {2, 1, 0, 0}};
    MovieSkipState s{};
    int i = 0;
    // The total last changes at index 1, and the hold of 4 counts that frame itself. Indexes 1 to
    // 4 act and index 5 does not.
    for (const Step& st : xa_movie)
        EXPECT_EQ(movie_skip_update(&s, st.decodes, st.xa, st.no_xa_switch, 4), st.acts) << "frame " << i++;
    // Without XA the skip acts only with the switch, holding its own count.
    s = MovieSkipState{};
    // The total goes from 0 to 5, which is a new decode, but with neither XA nor the switch it has
    // no effect.
    EXPECT_EQ(movie_skip_update(&s, 5, 0, 0, 2), 0);
    // With the switch on, the decode seen here starts a hold of 2 that includes this frame. The
    // next call still acts and the one after it does not.
    EXPECT_EQ(movie_skip_update(&s, 6, 0, 1, 2), 1);
    EXPECT_EQ(movie_skip_update(&s, 6, 0, 1, 2), 1);
    EXPECT_EQ(movie_skip_update(&s, 6, 0, 1, 2), 0);
}

// Numbers from 2 to 16 are taken as they are, while "0", "max" and "MAX" give -1. Other text, such
// as "17", "Max" or "3x", falls back to 4. Multipliers 2 to 4 present one frame in two; 5, 16 and
// -1 present one in four.
TEST(FastForward, SpeedAndThinning) {
    struct Case {
        const char* text;
        int multiplier;
        int presented_of_8;  // presents among 8 held frames
    } cases[] = {{nullptr, 4, 4}, {"", 4, 4},    {"3", 3, 4},  {"2", 2, 4},    {"5", 5, 2},
                 {"16", 16, 2},   {"17", 4, 4},  {"1", 4, 4},  {"max", -1, 2}, {"MAX", -1, 2},
                 {"0", -1, 2},    {"Max", 4, 4}, {"3x", 4, 4}, {"00", 4, 4}};
    for (const Case& c : cases) {
        const int m = fast_forward_multiplier_parse(c.text);
        EXPECT_EQ(m, c.multiplier) << (c.text ? c.text : "(unset)");
        uint32_t counter = 0;
        int presented = 0;
        // The step returns nonzero for a frame to skip. Eight frames hold whole cycles of both one
        // in two and one in four, so the count does not depend on which frame of a cycle is shown.
        for (int f = 0; f < 8; ++f) presented += fast_forward_skip_step(&counter, m) ? 0 : 1;
        EXPECT_EQ(presented, c.presented_of_8) << (c.text ? c.text : "(unset)");
    }
}

TEST(HotkeyClaim, OnlyAllowedSingleButtonMasks) {
    struct Case {
        const char* name;
        // A code from 1000 up carries a pad button mask as code minus 1000: 1000 + 0x10 stands for
        // mask 0x10. Lower codes such as 999 belong to the keyboard and claim nothing.
        int32_t codes[4];
        // Bit i permits codes[i], so 0x2 lets the second slot claim its button.
        int32_t allowed;
        // This gates slot 0 in addition to its allowed bit. The other slots in the table are
        // claimed by their bit and a single-button mask.
        int rewind_usable;
        // The claimed masks are joined: 1, 2, 4 and 8 from four permitted slots give 0xF.
        uint32_t want;
    } cases[] = {
        {"one-button menu chord", {0, 1000 + 0x10, 0, 0}, 0x2, 1, 0x10},
        {"two-button chord is never claimed", {0, 1000 + 0x30, 0, 0}, 0x2, 1, 0},
        {"not allowed without Back", {0, 1000 + 0x10, 0, 0}, 0x0, 1, 0},
        {"keyboard-range code", {0, 999, 0, 0}, 0xF, 1, 0},
        {"rewind needs rewind usable", {1000 + 0x4, 0, 0, 0}, 0x1, 0, 0},
        {"rewind usable", {1000 + 0x4, 0, 0, 0}, 0x1, 1, 0x4},
        {"all four", {1001, 1002, 1004, 1008}, 0xF, 1, 0xF},
    };
    for (const Case& c : cases) EXPECT_EQ(present_hotkey_claim(c.codes, c.allowed, c.rewind_usable), c.want) << c.name;
}

TEST(InternalResolution, ParsesSpellings) {
    struct Case {
        const char* text;
        // Besides plain line counts there are two special results: 1 for native and -1 for
        // matching the display. The digit "1" is refused, so native has to be spelled out, and "4"
        // means 4 lines rather than 4K.
        int ok, lines;
    } cases[] = {{"native", 1, 1},      {"NATIVE", 1, 1},   {"Native", 1, 1},  {"native ", 0, 0},  {"4K", 1, 2160},
                 {"1080P", 1, 1080},    {"1080p", 1, 1080}, {"1080", 1, 1080}, {"Display", 1, -1}, {"900", 1, 900},
                 {"900p", 0, 0},        {"4", 1, 4},        {"1", 0, 0},       {"0", 0, 0},        {"8640", 1, 8640},
                 {"8641", 0, 0},        {"08641", 0, 0},    {"02", 1, 2},      {"", 0, 0},         {"-5", 0, 0},
                 {"99999999999", 0, 0}, {"5k", 1, 2880},    {"8K", 1, 4320},   {"720P", 1, 720}};
    for (const Case& c : cases) {
        // The odd starting value shows that a refused spelling leaves the caller's variable
        // untouched.
        int lines = 12345;
        EXPECT_EQ(psx_ir_parse(c.text, &lines), c.ok) << c.text;
        EXPECT_EQ(lines, c.ok ? c.lines : 12345) << c.text;
    }
    // Null text has to be refused before anything is written, since the output pointer is null
    // too.
    EXPECT_EQ(psx_ir_parse(nullptr, nullptr), 0);
}

TEST(InternalResolution, ComputesTheScale) {
    struct Case {
        const char* name;
        // Supersampling is in thousandths and multiplies the request before the division is
        // rounded up. 1080 at 1500 gives 1620 / 240 = 6.75, hence 7; rounding 4.5 up to 5 first
        // would have led to 8. The result is then capped by max_scale, as 4320 / 240 = 18 becomes
        // 4 on software.
        int request, reference, display, max_scale, ss, want;
    } cases[] = {
        {"720p", 720, 240, 0, 32, 1000, 3},
        {"1080p rounds up", 1080, 240, 0, 32, 1000, 5},
        {"1080p with 1.5x", 1080, 240, 0, 32, 1500, 7},
        {"8k on OpenGL", 4320, 240, 0, 32, 1000, 18},
        {"8k on software", 4320, 240, 0, 4, 1000, 4},
        {"match display 1440 px", -1, 240, 1440, 32, 1000, 6},
        {"match display unknown", -1, 240, 0, 32, 1000, 1},
        {"native ignores supersampling", 1, 240, 0, 32, 4000, 1},
        {"the reference itself", 240, 240, 0, 32, 1000, 1},
        {"one above the reference", 241, 240, 0, 32, 1000, 2},
        {"reference 0 counts as 240", 480, 0, 0, 32, 1000, 2},
        {"huge product clamps", 8640, 240, 0, 1000, 4000, 144},
        {"supersampling clamped to 4", 240, 240, 0, 32, 9000, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_resolve_internal_scale_ss(c.request, c.reference, c.display, c.max_scale, c.ss), c.want)
            << c.name;
}

TEST(InternalResolution, ApplyUsesTheEffectiveRequestAndLabels) {
    // A scale of 7 is recognisable as the old value, as none of the requests below leads to it.
    g_video_scale = 7;
    g_video_internal_res = 0;
    g_video_internal_res_env = 0;
    apply_internal_resolution(1080);
    EXPECT_EQ(g_video_scale, 7) << "no request keeps the scale";
    g_video_internal_res = 720;
    g_video_internal_res_env = 1080;
    // 1080 / 240 rounds up to 5, which the cap of renderer 0 lowers to 4. The stored 720 would
    // have given 3, so the result also tells which request was used.
    g_video_renderer = 0;
    apply_internal_resolution(0);
    EXPECT_EQ(g_video_scale, 4) << "the environment wins; software caps at 4";
    g_video_renderer = 1;
    // Zero means the environment makes no request, so the stored 720 applies: 720 / 240 = 3.
    g_video_internal_res_env = 0;
    apply_internal_resolution(0);
    EXPECT_EQ(g_video_scale, 3);
    g_video_internal_res = 0;
    g_video_scale = 1;
    EXPECT_STREQ(psx_ir_label_for(2160), "4K");
    EXPECT_STREQ(psx_ir_label_for(-1), "Match display");
    // 900 is a valid request for the parser but has no label, so callers must be ready for null.
    EXPECT_EQ(psx_ir_label_for(900), nullptr);
    // Each output is optional; the call has to return without writing through a null pointer.
    psx_video_resolution_info(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(DisplayAspect, AdaptiveWindowAspect) {
    struct Case {
        // A window narrower than 4:3, such as 640 x 600, is raised to 4:3. One wider than the
        // limit takes the limit as written, so 2560 x 1080 gives 21:9 and not 7:3. In between the
        // size is reduced: 1002 x 750 divided by 6 is 167:125, while 1001 x 750 still counts as
        // 4:3.
        int w, h, max_num, max_den, num, den;
    } cases[] = {
        {800, 600, 0, 0, 4, 3},     {640, 600, 0, 0, 4, 3},  {1920, 1080, 0, 0, 16, 9},   {2560, 1080, 21, 9, 21, 9},
        {1920, 1080, 21, 9, 16, 9}, {1001, 750, 0, 0, 4, 3}, {1002, 750, 0, 0, 167, 125},
    };
    for (const Case& c : cases) {
        g_ws_adaptive_max_num = c.max_num;
        g_ws_adaptive_max_den = c.max_den;
        int num = 0, den = 0;
        ASSERT_TRUE(present_adaptive_aspect(c.w, c.h, &num, &den));
        EXPECT_EQ(num, c.num) << c.w << "x" << c.h;
        EXPECT_EQ(den, c.den) << c.w << "x" << c.h;
    }
    // The limit is global, so it is cleared here to keep the last row from affecting later tests.
    g_ws_adaptive_max_num = g_ws_adaptive_max_den = 0;
    int n, d;
    EXPECT_FALSE(present_adaptive_aspect(0, 480, &n, &d));
}

// The refresh works on globals and remembers the mode it applied last. The fixture therefore
// starts each test from a running game with no mode applied, and puts 4:3 back afterwards.
class Projection : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this the refresh would take its boot path and hold 4:3 whatever aspect is asked
        // for.
        fntrace_restore_game_started(1);
        g_ws_engaged = 0;
        g_ws_projection_mode = -1;
        mark_engine_unconfigured();
    }
    void TearDown() override {
        g_video_aspect_num = 4, g_video_aspect_den = 3, g_ws_native_wide = 1, g_fov_scale = 1.0;
        fntrace_restore_game_started(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
    }
};

TEST_F(Projection, ModesByAspectAndNativeWide) {
    struct Case {
        int num, den, native_wide, mode;
    } cases[] = {{4, 3, 0, 0}, {4, 3, 1, 0}, {16, 9, 1, 2}, {16, 9, 0, 1}, {21, 9, 0, 1}, {8, 6, 0, 0}};
    for (const Case& c : cases) {
        g_video_aspect_num = c.num, g_video_aspect_den = c.den, g_ws_native_wide = c.native_wide;
        // The first two rows both end in mode 0. Forgetting the last mode makes the refresh
        // configure the engine for the second row as well.
        g_ws_projection_mode = -1;
        mark_engine_unconfigured();
        refresh_widescreen_projection();
        ASSERT_TRUE(engine_configured()) << c.num << ":" << c.den;
        EXPECT_EQ(engine_configuration().mode, c.mode) << c.num << ":" << c.den << " nw " << c.native_wide;
        EXPECT_EQ(g_ws_projection_mode, c.mode);
    }
}

TEST_F(Projection, UnchangedInputsConfigureOnceAndBootHoldsFourThree) {
    g_video_aspect_num = 16, g_video_aspect_den = 9, g_ws_native_wide = 0;
    refresh_widescreen_projection();
    EXPECT_TRUE(engine_configured());
    // Marking changes the engine but not the refresh's own memory of what it applied. The next
    // call sees the same inputs, leaves the engine alone, and the mark survives.
    mark_engine_unconfigured();
    refresh_widescreen_projection();
    EXPECT_FALSE(engine_configured());
    // Before the game's executable starts the engine is held at 4:3 and nothing else is applied.
    fntrace_restore_game_started(0);
    mark_engine_unconfigured();
    g_ws_engaged = 0;
    refresh_widescreen_projection();
    ASSERT_TRUE(engine_configured());
    // The globals still ask for 16:9 at this point, so a 4 here comes from the boot hold.
    EXPECT_EQ(engine_configuration().num, 4);
    EXPECT_EQ(engine_configuration().mode, 0);
    EXPECT_EQ(g_ws_engaged, 1);
}

TEST_F(Projection, DebugAspectAcceptsOnlyFourThreeOrWider) {
    struct Case {
        uint32_t w, h;
        // Both sides must be nonzero, the ratio at least 4:3, and the width below 100: 99:1 passes
        // and 100:1 does not.
        int ok;
    } cases[] = {{5, 4, 0}, {99, 1, 1}, {100, 1, 0}, {0, 3, 0}, {16, 9, 1}, {4, 3, 1}, {3, 100, 0}};
    for (const Case& c : cases) {
        // Starting each row from 4:3 shows that a refused request leaves the aspect as it was.
        g_video_aspect_num = 4, g_video_aspect_den = 3;
        EXPECT_EQ(psx_debug_display_aspect(c.w, c.h, 0), c.ok) << c.w << ":" << c.h;
        if (c.ok) {
            EXPECT_EQ(g_video_aspect_num, int(c.w));
            EXPECT_EQ(g_video_aspect_den, int(c.h));
        } else {
            EXPECT_EQ(g_video_aspect_num, 4);
        }
    }
}

TEST(Osd, VolumeAndImages) {
    struct Case {
        // The sum is clamped to 0 to 100: 98 + 5 = 103 becomes 100, and 3 - 5 = -2 becomes 0.
        int start, step, want;
    } cases[] = {{98, 5, 100}, {3, -5, 0}, {50, 0, 50}, {0, 200, 100}};
    for (const Case& c : cases) {
        host_volume_set(c.start);
        host_volume_adjust(c.step);
        EXPECT_EQ(host_volume_get(), c.want);
    }
    host_volume_set(100);
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
    // The address is a marker that must not be dereferenced. The call returns 0 and replaces it
    // with null, so a caller cannot keep a stale image.
    const uint32_t* px = reinterpret_cast<const uint32_t*>(1);
    int w = 5, h = 6;
    EXPECT_EQ(host_osd_volume_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST(FrontEndHooks, ScanlinesAndNotices) {
    struct Case {
        int on;
        // The rows build on each other. A strength outside 0 to 1, or NaN, keeps the previous one,
        // so 1.5 reads back as 0.25 and -0.1 as 1.0. The on flag is still taken, as the NaN row
        // shows by switching off.
        float strength, want;
    } cases[] = {{1, 0.25f, 0.25f}, {1, 1.5f, 0.25f}, {0, NAN, 0.25f},
                 {1, 1.0f, 1.0f},   {1, -0.1f, 1.0f}, {1, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        psx_video_set_scanlines(c.on, c.strength);
        float s = -1;
        EXPECT_EQ(psx_video_get_scanlines(&s), c.on);
        EXPECT_FLOAT_EQ(s, c.want);
    }
    psx_video_set_scanlines(0, 0.5f);
    // A failed load leaves the input guard alone; a successful one opens it for 90 to 700 ms.
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    // A success that is not a load, and then a load that failed, must both leave the guard at 0.
    psx_frontend_on_savestate_notify(0, 0, 1);
    psx_frontend_on_savestate_notify(1, 9, 0);
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
    psx_frontend_on_savestate_notify(1, 2, 1);
    // Both deadlines are set from the same moment, so their difference is 700 - 90 = 610 whatever
    // the clock reads.
    EXPECT_EQ(g_savestate_input_guard_max_until - g_savestate_input_guard_min_until, 610u);
}

TEST(SdlFit, LetterboxRules) {
    struct Case {
        const char* name;
        int ow, oh, fixed_43, height;
        const char* output_aspect;
        const char* fill;
        // At 4:3 on 1080 lines the width is 1080 * 4 / 3 = 1440, centred at (1920 - 1440) / 2 =
        // 240. For 21:9 the height is 1920 * 9 / 21, cut to 822, with y = 129. A 160-line picture
        // gets 1080 * 160 / 240 = 720 lines, but 224 lines are not shrunk.
        SDL_Rect want;
    } cases[] = {
        {"4:3 pillarboxed on 1080p", 1920, 1080, 1, 240, nullptr, nullptr, {240, 0, 1440, 1080}},
        {"16:9 output aspect fills", 1920, 1080, 1, 240, "16:9", nullptr, {0, 0, 1920, 1080}},
        {"21:9 letterboxed on 16:9", 1920, 1080, 1, 240, "21:9", nullptr, {0, 129, 1920, 822}},
        {"other aspect text ignored", 1920, 1080, 1, 240, "5:4", nullptr, {240, 0, 1440, 1080}},
        {"fill screen", 1920, 1080, 1, 240, nullptr, "1", {0, 0, 1920, 1080}},
        {"fill needs a leading 1", 1920, 1080, 1, 240, nullptr, "yes", {240, 0, 1440, 1080}},
        {"short display keeps its lines", 1920, 1080, 1, 160, nullptr, nullptr, {240, 180, 1440, 720}},
        {"224 lines stay full height here", 1920, 1080, 1, 224, nullptr, nullptr, {240, 0, 1440, 1080}},
        {"tall window letterboxed", 800, 1000, 1, 240, nullptr, nullptr, {0, 200, 800, 600}},
        {"wide aspect when not fixed", 1920, 1080, 0, 240, nullptr, nullptr, {0, 0, 1920, 1080}},
    };
    // This aspect matters for the row with fixed_43 off, where it fills the 1080p window; the
    // fixed rows stay at 4:3 in spite of it.
    g_video_aspect_num = 16, g_video_aspect_den = 9;
    for (const Case& c : cases) {
        // Variables outlive a row, so a null entry has to remove what an earlier row set.
        if (c.output_aspect)
            setenv("PS1_ZORVANE_OUTPUT_ASPECT", c.output_aspect, 1);
        else
            unsetenv("PS1_ZORVANE_OUTPUT_ASPECT");
        if (c.fill)
            setenv("PS1_ZORVANE_FILL_SCREEN", c.fill, 1);
        else
            unsetenv("PS1_ZORVANE_FILL_SCREEN");
        SDL_Rect r{};
        present_sdl_fit_rect(c.ow, c.oh, c.fixed_43, c.height, &r);
        EXPECT_EQ(r.x, c.want.x) << c.name;
        EXPECT_EQ(r.y, c.want.y) << c.name;
        EXPECT_EQ(r.w, c.want.w) << c.name;
        EXPECT_EQ(r.h, c.want.h) << c.name;
    }
    unsetenv("PS1_ZORVANE_OUTPUT_ASPECT");
    unsetenv("PS1_ZORVANE_FILL_SCREEN");
    g_video_aspect_num = 4, g_video_aspect_den = 3;
}

TEST(Smoothing, MixesOnlyANewImageAfterARepeat) {
    g_smooth_60fps = 1;
    const uint32_t A = 0xFF202020u, B = 0xFF404040u, cut = 0xFFFFFFFFu;
    std::vector<uint32_t> img(64);
    // The whole image is refilled before each call because smoothing writes its mix into the
    // caller's buffer. One pixel then stands for the picture.
    auto show = [&](uint32_t v) {
        std::fill(img.begin(), img.end(), v);
        smooth_60_present(img.data(), 8, 8, true);
        return img[0];
    };
    const uint32_t C = 0xFF606060u, D = 0xFF808080u;
    // A new image every frame (full rate) is never mixed.
    EXPECT_EQ(show(A), A);
    EXPECT_EQ(show(B), B);
    EXPECT_EQ(show(C), C);
    // 30 FPS: C C D D shows C C mix(C, D) D.
    EXPECT_EQ(show(C), C);
    // D is new and follows a repeated C, so each colour channel is averaged: (0x60 + 0x80) / 2 =
    // 0x70.
    EXPECT_EQ(show(D), 0xFF707070u);
    // This counts as a repeat of D although the mix was shown last, so the comparison must use the
    // image passed in, not the one displayed.
    EXPECT_EQ(show(D), D);
    // A scene cut after a repeat is shown unmixed.
    EXPECT_EQ(show(0xFF000000u), 0xFF000000u);
    // Repeating black meets the condition for mixing, so the jump to white stays unmixed purely
    // because of its size.
    EXPECT_EQ(show(0xFF000000u), 0xFF000000u);
    EXPECT_EQ(show(cut), cut);
    // Not allowed (or switched off): nothing is touched.
    std::fill(img.begin(), img.end(), A);
    smooth_60_present(img.data(), 8, 8, false);
    EXPECT_EQ(img[0], A);
    g_smooth_60fps = 0;
}

TEST(Rings, WindowsOfEveryRing) {
    // The total runs on for the whole process, so the test measures from where it stands.
    const uint64_t base = present_ring_total();
    // The ring holds 4096 records. One more commit overwrites the oldest, which makes total - 4097
    // unreadable and total - 4096 the oldest record left. The index total itself is not written
    // yet.
    for (int i = 0; i < 4097; ++i) present_ring_commit(3, 320, 240, 320);
    const uint64_t total = present_ring_total();
    EXPECT_EQ(total, base + 4097);
    PresentRingRecord r{};
    EXPECT_EQ(present_ring_get(total, &r), 0);
    EXPECT_EQ(present_ring_get(total - 4097, &r), 0);
    EXPECT_EQ(present_ring_get(total - 4096, &r), 1);
    EXPECT_EQ(r.path, 3);
    EXPECT_EQ(r.present_width, 320);
    struct Thumb {
        // The width is scaled to 120 lines and kept within 1 to 720: 640 * 120 / 480 = 160, 4000 *
        // 120 / 100 = 4800 becomes 720, and 1 x 1000 is raised from 0 to 1. A width of 0 stays 0.
        int w, h, want;
    } thumbs[] = {{320, 240, 160}, {1, 1000, 1}, {4000, 100, 720}, {0, 5, 0}, {640, 480, 160}};
    for (const Thumb& t : thumbs) EXPECT_EQ(present_image_ring_thumb_w(t.w, t.h), t.want);
}

TEST(Rings, ImageRingThumbnails) {
    uint32_t lo = 9, hi = 9;
    int count = 9;
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    // This and the next check need a process in which nothing has been pushed to the image ring.
    // The frames pushed below stay in it after the test.
    EXPECT_EQ(present_image_ring_get_rgb(1, &rgb, &w, &h), 0) << "no present path pushes: the ring starts empty";
    EXPECT_EQ(present_image_ring_span(&lo, &hi, &count), 0);
    EXPECT_EQ(lo, 0u);
    // A 320 x 240 picture, left half red, right half blue: a 160 x 120 thumbnail of averaged 2 x 2 cells.
    std::vector<uint32_t> pic(320 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) pic[y * 320 + x] = x < 160 ? 0xFFFF0000u : 0xFF0000FFu;
    pic[0] = 0xFF000000u;  // one dark pixel in the first cell: red averages to 191
    present_image_ring_push_argb(77, pic.data(), 320, 240, 320);
    ASSERT_EQ(present_image_ring_get_rgb(77, &rgb, &w, &h), 1);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    // Thumbnails keep the top five bits of a channel, so 191 reads back as 184 and full red as
    // 0xF8.
    EXPECT_EQ(rgb[0], 191 & 0xF8);
    EXPECT_EQ(rgb[3 * 1], 0xF8);
    EXPECT_EQ(rgb[3 * 159 + 2], 0xF8);
    EXPECT_EQ(rgb[3 * 159], 0);
    // The returned pixels belong to the caller and are released with free.
    std::free(rgb);
    uint32_t min_seq = 0, max_seq = 0;
    // The macro takes its arguments by reference, so max_seq is compared after the call has filled
    // it in.
    EXPECT_EQ(present_image_ring_sequence_span(&min_seq, &max_seq), max_seq);
    uint32_t frame = 0;
    // A null pixel pointer asks for the size and frame number without handing out a buffer to
    // free.
    ASSERT_EQ(present_image_ring_get_sequence_rgb(max_seq, nullptr, &w, &h, &frame), 1);
    EXPECT_EQ(frame, 77u);
    // Frozen: pushes are ignored.
    present_image_ring_set_frozen(1);
    present_image_ring_push_argb(78, pic.data(), 320, 240, 320);
    EXPECT_EQ(present_image_ring_get_rgb(78, nullptr, nullptr, nullptr), 0);
    present_image_ring_set_frozen(0);
    // A ready thumbnail, flipped: its last row becomes the first.
    std::vector<uint8_t> rgba(4 * 2 * 120, 0);
    // The picture is 2 pixels wide and 120 rows high at 4 bytes a pixel, so this is the red byte
    // of the last row's first pixel.
    rgba[4 * 2 * 119] = 0xFF;
    present_image_ring_push(79, rgba.data(), 2, 8, 1);
    ASSERT_EQ(present_image_ring_get_rgb(79, &rgb, &w, &h), 1);
    EXPECT_EQ(rgb[0], 0xF8);
    std::free(rgb);
    // 721 is one above the widest thumbnail. The push has to be refused before the pixels are
    // read, as the buffer holds rows of just 2.
    present_image_ring_push(80, rgba.data(), 721, 8, 0);
    EXPECT_EQ(present_image_ring_get_rgb(80, nullptr, nullptr, nullptr), 0) << "width out of range";
    // The entries are frames 77 and 79. Frame 78 came while frozen and 80 was refused, so the
    // count of 2 is not the distance from lo to hi.
    EXPECT_EQ(present_image_ring_span(&lo, &hi, &count), 2);
    EXPECT_EQ(lo, 77u);
    EXPECT_EQ(hi, 79u);
}

TEST(Rings, LatencySummaryAndStackProfile) {
    char buf[2048];
    latency_ring_frame_begin();
    latency_ring_mark(1);
    // The call fills buf before the string is built from it, and the returned length leaves out
    // the terminator. A single frame has no earlier one to measure a period from, hence n of 0 and
    // zero times.
    const std::string one(buf, size_t(latency_ring_summary_json(buf, sizeof buf, 1)));
    EXPECT_NE(
        one.find(
            "\"frame_period\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}"),
        std::string::npos)
        << one;
    EXPECT_EQ(one.front(), '{');
    EXPECT_EQ(one.back(), '}');
    const std::string dump(buf, size_t(latency_ring_dump_json(buf, sizeof buf, 1)));
    // Searching backwards from position 0 can match at the start alone, so this tests a prefix.
    EXPECT_EQ(dump.rfind("[{\"f\":", 0), 0u) << dump;
    EXPECT_NE(dump.find("\"input\":0.0"), std::string::npos) << dump;
    // A stage that was not marked in the frame is written as -1.0, which keeps it apart from a
    // real time of 0.0.
    EXPECT_NE(dump.find("\"swap_begin\":-1.0"), std::string::npos) << dump;
    // 128 falls on the stride and enters the history. 129 does not: it shows up as the current
    // reading, while the history still ends with frame 128.
    stack_profile_note(128, 40);
    stack_profile_note(129, 60);
    const std::string s(buf, size_t(stack_profile_json(buf, sizeof buf)));
    EXPECT_EQ(s.rfind("{\"now\":{\"f\":129,\"kb\":60},\"max_kb\":", 0), 0u) << s;
    EXPECT_NE(s.find("\"stride\":128"), std::string::npos);
    EXPECT_NE(s.find("{\"f\":128,\"kb\":40}]}"), std::string::npos) << s;
    // A small buffer is cut, never overrun.
    char tiny[16];
    std::memset(tiny, 'Z', sizeof tiny);
    // A size of 10 leaves room for 9 characters and the terminator, so tiny[10] is the first byte
    // that must keep its Z.
    const int n = stack_profile_json(tiny, 10);
    EXPECT_LE(n, 9);
    EXPECT_EQ(tiny[10], 'Z');
}

}  // namespace

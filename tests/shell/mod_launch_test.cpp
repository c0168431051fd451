// The mods in the program's start-up, in process: the session disc when the plan built a derived one, and the
// reset of every mod-owned setting before the plug-ins activate, with what a test plug-in chooses applied after.
#include <gtest/gtest.h>

#include <string>

#include "mods/mod_owned_settings.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "present/present.h"
#include "savestate/netplay.h"
#include "shell/disc_select.h"
#include "shell/gl_start.h"
#include "shell/mod_launch.h"
#include "shell/video_settings.h"
#include "sio/host_input.h"

using namespace KelvardinV4;

namespace {

// A session disc of a plan with a derived image mounts the private copy and names both.
TEST(ModLaunch, SessionDiscIsThePlansDerivedImageWhenThereIsOne) {
    RuntimeMods& s = mod_runtime_state();
    struct Case {
        std::string derived, mounted, line;
    } cases[] = {{"", "/discs/game.cue", ""},
                 {"/mods/cache/derived/abc.bin", "/mods/cache/derived/abc.bin",
                  "kelvardin: stock disc remains /discs/game.cue; mounting private mod cache "
                  "/mods/cache/derived/abc.bin\n"}};
    for (const Case& c : cases) {
        s.effective_disc_path = c.derived;
        testing::internal::CaptureStdout();
        const std::string mounted = session_disc_path("/discs/game.cue");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(mounted, c.mounted);
    }
    s.effective_disc_path.clear();
}

struct Chosen {
    int32_t load_multiplier = -1, release_frames = -1, p1_mode = -1, p2_mode = -1;
    // What the plug-in found when it ran.
    int32_t seen_multiplier = 0, seen_override = 0, seen_filter = 0;
    bool seen_turbo = true;
};
Chosen g_chosen;

void choosing_plugin() {
    g_chosen.seen_multiplier = g_mod_load_wall_multiplier;
    g_chosen.seen_override = g_mod_controller_mode_override[0];
    g_chosen.seen_filter = g_mod_texfilter;
    g_chosen.seen_turbo = g_turbo_loads_enabled;
    g_mod_load_wall_multiplier = g_chosen.load_multiplier;
    g_mod_load_release_frames = g_chosen.release_frames;
    g_mod_controller_mode_override[0] = g_chosen.p1_mode;
    g_mod_controller_mode_override[1] = g_chosen.p2_mode;
}

class ModLaunchReset : public ::testing::Test {
protected:
    void SetUp() override {
        mod_clear_plugins_for_tests();
        ASSERT_TRUE(mod_register_activation_plugin("chooser", choosing_plugin));
        RuntimeMods& s = mod_runtime_state();
        s.initialized = true;
        s.plan = ModResolution{};
        s.plan.ok = true;
        s.plan.plugins = {{"chooser", "pkg", "feat"}};
    }
    void TearDown() override {
        mod_clear_plugins_for_tests();
        RuntimeMods& s = mod_runtime_state();
        s.initialized = false;
        s.plan = ModResolution{};
        g_turbo_loads_enabled = false;
        g_turbo_load_wall_multiplier = 0;
        g_turbo_load_release_frames = 6;
        g_turbo_audio_sink_enabled = 0;
        g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
        g_mod_controller_mode_override[0] = g_mod_controller_mode_override[1] = -1;
    }

    // What an earlier launch's mods left behind.
    static void dirty() {
        g_mod_load_wall_multiplier = 9;
        g_mod_load_release_frames = 9;
        g_mod_disc_speed_divisor = 4;
        g_mod_disc_instant_rate = 20;
        g_mod_controller_mode_override[0] = g_mod_controller_mode_override[1] = 2;
        g_mod_texfilter = 2;
        g_turbo_loads_enabled = true;
        g_turbo_load_wall_multiplier = 9;
        g_turbo_load_release_frames = 1;
        g_direct_shortcut_allowed = 0xF;
        g_bezel_path = "bezel.png";
        g_frame_interpolation_blend = 2;
        g_frame_interpolation_source = 1;
        g_ws_adaptive_view = 1;
        g_ws_adaptive_max_num = 21;
        g_ws_adaptive_max_den = 9;
    }
};

// The plug-in runs on defaults; what it chose afterwards reaches the pads and the load acceleration, with the
// line that says so.
TEST_F(ModLaunchReset, PluginsChooseOnDefaultsAndTheirChoicesAreApplied) {
    struct Case {
        int32_t multiplier, release, p1, p2;
        int want_p1, want_p2;
        bool turbo;
        int32_t sink;
        const char* line;
    } cases[] = {
        {-1, -1, -1, -1, 1, 1, false, 0, ""},
        {3, 10, 2, -1, 2, 1, true, 1, "kelvardin: mod selected 3x load acceleration (10 release frames)\n"},
        {1, 4, -1, 2, 1, 2, true, 0, "kelvardin: mod selected 1x load acceleration (4 release frames)\n"},
        {0, 8, 1, 1, 1, 1, true, 0, "kelvardin: mod selected uncapped load acceleration (8 release frames)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.multiplier);
        g_chosen = Chosen{c.multiplier, c.release, c.p1, c.p2};
        dirty();
        int p1 = 1, p2 = 1;
        testing::internal::CaptureStdout();
        reset_mod_owned_features_and_activate(false, p1, p2);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(g_chosen.seen_multiplier, -1);
        EXPECT_EQ(g_chosen.seen_override, -1);
        EXPECT_EQ(g_chosen.seen_filter, -1);
        EXPECT_FALSE(g_chosen.seen_turbo);
        EXPECT_EQ(p1, c.want_p1);
        EXPECT_EQ(p2, c.want_p2);
        EXPECT_EQ(g_turbo_loads_enabled, c.turbo);
        EXPECT_EQ(g_turbo_load_wall_multiplier, c.turbo ? c.multiplier : 0);
        EXPECT_EQ(g_turbo_load_release_frames, c.turbo ? c.release : 6);
        EXPECT_EQ(g_turbo_audio_sink_enabled, c.sink);
        // Values no plug-in of this launch set stay at their defaults.
        EXPECT_EQ(g_mod_disc_speed_divisor, -1);
        EXPECT_EQ(g_mod_disc_instant_rate, -1);
        EXPECT_EQ(g_direct_shortcut_allowed, 0);
        EXPECT_EQ(g_bezel_path, "");
        EXPECT_EQ(g_frame_interpolation_blend, 0);
        EXPECT_EQ(g_frame_interpolation_source, 0);
        EXPECT_EQ(g_ws_adaptive_view, 0);
        EXPECT_EQ(g_ws_adaptive_max_num, 16);
        EXPECT_EQ(g_ws_adaptive_max_den, 9);
    }
}

}  // namespace

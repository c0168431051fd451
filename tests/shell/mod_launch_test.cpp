// The mods in the program's start-up, in process: the session disc when the plan built a derived one, and the
// reset of every mod-owned setting before the plug-ins activate, with what a test plug-in chooses applied after.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mods/mod_netplay.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_owned_settings.h"
#include "mods/mod_session_hooks.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "present/present.h"
#include "savestate/netplay.h"
#include "shell/disc_select.h"
#include "shell/gl_start.h"
#include "shell/mod_launch.h"
#include "shell/netplay_start.h"
#include "timing/timing.h"
#include "shell/video_settings.h"
#include "sio/host_input.h"

using namespace KelvardinV4;

namespace {

// A session disc of a plan with a derived image mounts the private copy and names both.
TEST(ModLaunch, SessionDiscIsThePlansDerivedImageWhenThereIsOne) {
    // The runtime state is shared by the whole process; session_disc_path takes the derived image
    // from it and only the stock disc as an argument.
    RuntimeMods& s = mod_runtime_state();
    struct Case {
        std::string derived, mounted, line;
    } cases[] = {{"", "/discs/game.cue", ""},
                 {"/mods/cache/derived/abc.bin", "/mods/cache/derived/abc.bin",
                  "kelvardin: stock disc remains /discs/game.cue; mounting private mod cache "
                  "/mods/cache/derived/abc.bin\n"}};
    for (const Case& c : cases) {
        // An empty path means that the plan built no image: the stock disc comes back and nothing
        // is printed.
        s.effective_disc_path = c.derived;
        testing::internal::CaptureStdout();
        const std::string mounted = session_disc_path("/discs/game.cue");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(mounted, c.mounted);
    }
    // Left set, the path would send later callers in this process to an image that does not exist.
    s.effective_disc_path.clear();
}

// The first four fields are what the plug-in will choose, with -1 for no choice. The seen fields
// start at values that differ from the expected defaults (0 against -1, true against false), so a
// plug-in that never ran cannot pass.
struct Chosen {
    int32_t load_multiplier = -1, release_frames = -1, p1_mode = -1, p2_mode = -1;
    // What the plug-in found when it ran.
    int32_t seen_multiplier = 0, seen_override = 0, seen_filter = 0;
    bool seen_turbo = true;
};
// The plug-in takes no arguments, so its orders and its findings travel through this global.
Chosen g_chosen;

// Everything is read before anything is written; the other way round it would report its own
// choices instead of what the reset left for it.
void choosing_plugin() {
    g_chosen.seen_multiplier = g_mod_load_wall_multiplier;
    g_chosen.seen_override = host_input_state().mod_controller_mode_override[0];
    g_chosen.seen_filter = g_mod_texfilter;
    g_chosen.seen_turbo = g_turbo_loads_enabled;
    g_mod_load_wall_multiplier = g_chosen.load_multiplier;
    g_mod_load_release_frames = g_chosen.release_frames;
    host_input_state().mod_controller_mode_override[0] = g_chosen.p1_mode;
    host_input_state().mod_controller_mode_override[1] = g_chosen.p2_mode;
}

// Registers one plug-in and writes a finished plan by hand, so activation can be tested without
// resolving real packages. The settings involved are globals, so they are put back after each
// test.
class ModLaunchReset : public ::testing::Test {
protected:
    void SetUp() override {
        // Plug-ins left from other tests would be registered beside this one, so the list is
        // emptied before registering.
        mod_clear_plugins_for_test();
        ASSERT_TRUE(mod_register_activation_plugin("chooser", choosing_plugin));
        RuntimeMods& s = mod_runtime_state();
        s.initialized = true;
        s.plan = ModResolution{};
        // The plan is marked as good by hand, since nothing resolved it.
        s.plan.ok = true;
        // The first name has to equal the registered one, as that is how the plan's entry finds
        // choosing_plugin.
        s.plan.plugins = {{"chooser", "pkg", "feat"}};
    }
    void TearDown() override {
        mod_clear_plugins_for_test();
        RuntimeMods& s = mod_runtime_state();
        s.initialized = false;
        s.plan = ModResolution{};
        g_turbo_loads_enabled = false;
        g_turbo_load_wall_multiplier = 0;
        // Six release frames is the normal value, the same one the test expects when no plug-in
        // asks for load acceleration.
        g_turbo_load_release_frames = 6;
        g_turbo_audio_sink_enabled = 0;
        g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
        host_input_state().mod_controller_mode_override[0] = host_input_state().mod_controller_mode_override[1] = -1;
    }

    // What an earlier launch's mods left behind.
    static void dirty() {
        // Each value here differs from the default checked later, so a setting that the reset
        // forgets shows up. A new mod-owned setting needs a line here and a check in the test.
        g_mod_load_wall_multiplier = 9;
        g_mod_load_release_frames = 9;
        g_mod_disc_speed_divisor = 4;
        g_mod_disc_instant_rate = 20;
        host_input_state().mod_controller_mode_override[0] = host_input_state().mod_controller_mode_override[1] = 2;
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
    // In the second row multiplier 3 turns acceleration on with 10 release frames and the audio
    // sink; mode 2 replaces the first pad's 1, while -1 leaves the second pad alone. Multiplier 0
    // is a real choice, meaning uncapped, so only -1 keeps acceleration off. The sink stays off
    // for both 1 and 0.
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
        // Done for every row, because the previous pass has already cleaned these values and its
        // choices would otherwise be the only leftovers.
        dirty();
        // Both pads begin in mode 1 and are passed to be changed in place; an override of -1 must
        // leave them so.
        int p1 = 1, p2 = 1;
        testing::internal::CaptureStdout();
        reset_mod_owned_features_and_activate(false, p1, p2);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        // These four were recorded while the plug-in ran. They prove that the reset came before
        // activation and not merely before the return.
        EXPECT_EQ(g_chosen.seen_multiplier, -1);
        EXPECT_EQ(g_chosen.seen_override, -1);
        EXPECT_EQ(g_chosen.seen_filter, -1);
        EXPECT_FALSE(g_chosen.seen_turbo);
        EXPECT_EQ(p1, c.want_p1);
        EXPECT_EQ(p2, c.want_p2);
        EXPECT_EQ(g_turbo_loads_enabled, c.turbo);
        // With no choice made the multiplier must be 0 and the release count 6, not the 9 and 1
        // left by dirty().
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
        // The adaptive limit goes back to 16:9 from the 21:9 set before, so this default is not
        // zero like its neighbours.
        EXPECT_EQ(g_ws_adaptive_max_num, 16);
        EXPECT_EQ(g_ws_adaptive_max_den, 9);
    }
}

// ---- netplay ----

PsxLobbyMatchCaps valid_offer(int32_t num, int32_t den, int32_t packages, const char* fp) {
    // Value initialisation zeroes whatever is not set below, so an offer differs from another only
    // in the arguments.
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    caps.aspect_num = num;
    caps.aspect_den = den;
    caps.package_count = packages;
    // snprintf cuts text that is too long and still terminates it, so the fixed-size field stays a
    // proper string.
    std::snprintf(caps.offer_fp, sizeof caps.offer_fp, "%s", fp);
    std::snprintf(caps.packages[0].id, sizeof caps.packages[0].id, "p");
    return caps;
}

// Gives each netplay test an uninitialised mod runtime and no title profile, and undoes the
// process-wide choices afterwards.
class ModLaunchNetplay : public ::testing::Test {
protected:
    void SetUp() override {
        // The mod runtime reaches the lobby record through this hook, so it must be set before a
        // test commits anything. The records that the tests install are then the ones it sees.
        g_mod_session_hooks.lobby_match_caps = psx_lobby_match_caps;
        mod_runtime_state().initialized = false;
        psx_mod_netplay_profile_forget_for_test();
    }
    void TearDown() override {
        psx_lobby_match_caps_for_test(nullptr);
        // A negotiation switch left on would make the next commit take another path.
        choose_netplay_content_negotiation(false);
        mod_runtime_set_session_plan_fp("");
        psx_guest_cycle_scale_set(1);
        psx_mod_netplay_profile_forget_for_test();
    }
};

// game.toml's switch, or a title profile with a settings package, turns negotiation on.
TEST_F(ModLaunchNetplay, NegotiationFromTheGameConfigOrTheProfilesSettings) {
    choose_netplay_content_negotiation(true);
    EXPECT_TRUE(mod_runtime_netplay_content_negotiation());
    choose_netplay_content_negotiation(false);
    EXPECT_FALSE(mod_runtime_netplay_content_negotiation());
    // The profile is registered by pointer, and static storage keeps it valid even after the test
    // body ends.
    static PSXModNetplayProfile profile{};
    profile.simulation_plugin = "t.sim";
    profile.version = "1";
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    // The choice is made again after registering so that the profile is there to be considered.
    choose_netplay_content_negotiation(false);
    EXPECT_FALSE(mod_runtime_netplay_content_negotiation()) << "a profile without settings negotiates nothing";
    // The first profile is forgotten so that the one with a settings package is registered on its
    // own.
    psx_mod_netplay_profile_forget_for_test();
    // This static is first initialised when control arrives here, so the copy already holds the
    // plug-in name and version set above.
    static PSXModNetplayProfile settings = profile;
    settings.settings_package = "t.settings";
    settings.settings_feature = "net";
    ASSERT_EQ(psx_mod_register_netplay_profile(&settings), 1);
    choose_netplay_content_negotiation(false);
    // The argument is still false: the settings package alone turns negotiation on, so the game's
    // switch can add negotiation but not forbid it.
    EXPECT_TRUE(mod_runtime_netplay_content_negotiation());
}

// The commit a netplay run takes, seen through the one that fails: the lobby commit refuses an offer without a
// fingerprint before it reads anything else.
TEST_F(ModLaunchNetplay, TheShellChoosesItsCommitByNegotiationAndTheLobbyRecord) {
    const PsxLobbyMatchCaps no_fp = valid_offer(4, 3, 1, "");
    // The copy differs from the other record only in its valid flag, so a different outcome can
    // come from nothing else.
    PsxLobbyMatchCaps invalid = no_fp;
    invalid.valid = 0;
    struct Case {
        const char* name;
        bool negotiation;
        const PsxLobbyMatchCaps* caps;
        bool ok;
        std::string err;
    };
    // Only negotiation together with a valid record reaches the commit that demands a fingerprint.
    // The other two rows succeed without output, which shows that the missing fingerprint was not
    // looked at.
    const Case cases[] = {
        {"negotiation with a valid record: the lobby commit", true, &no_fp, false,
         "kelvardin: cannot apply netplay mods: Netplay mod plan is missing its fingerprint.\n"},
        {"negotiation without a valid record: the direct commit", true, &invalid, true, ""},
        {"no negotiation: the own-view commit, whatever the record", false, &no_fp, true, ""},
    };
    for (const Case& c : cases) {
        choose_netplay_content_negotiation(c.negotiation);
        psx_lobby_match_caps_for_test(c.caps);
        testing::internal::CaptureStderr();
        EXPECT_EQ(commit_mods_for_disc("/discs/game.cue", true), c.ok) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
    }
}

// With a title profile the aspect comes from the host's offer (this machine's own without one), falling back to
// 4:3 when the profile does not allow it; the profile commit runs and its failure is reported.
TEST_F(ModLaunchNetplay, AProfileSessionTakesItsAspectFromTheHost) {
    static PSXModNetplayProfile profile{};
    profile.simulation_plugin = "t.missing";
    profile.version = "1";
    // Mask 3 has bits 0 and 1 set, allowing mode 0 for 4:3 and mode 1 for 16:9. Mode 2, which is
    // 21:9, is outside it.
    profile.aspect_mask = 3;
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    const int32_t own_num = g_video_aspect_num, own_den = g_video_aspect_den;
    struct Case {
        int32_t num, den;
        bool valid;
        int own_num, own_den;
        int mode;
    };
    // The proportion counts and not the numbers, so 32:18 gives mode 1 like 16:9. A valid offer of
    // 0:0 gives 4:3 even though this machine has 16:9; only an invalid record brings in the
    // machine's own aspect, as the last row shows.
    const Case cases[] = {
        {16, 9, true, 4, 3, 1}, {32, 18, true, 4, 3, 1}, {21, 9, true, 4, 3, 0},   // 21:9 not allowed: 4:3
        {4, 3, true, 16, 9, 0}, {0, 0, true, 16, 9, 0},  {4, 3, false, 16, 9, 1},  // no offer: this machine's
    };
    for (const Case& c : cases) {
        PsxLobbyMatchCaps caps = valid_offer(c.num, c.den, 0, "");
        caps.valid = c.valid ? 1 : 0;
        psx_lobby_match_caps_for_test(&caps);
        // The local aspect is chosen to differ from the offered one, so the resulting mode tells
        // which of the two was used.
        g_video_aspect_num = c.own_num;
        g_video_aspect_den = c.own_den;
        // Starting from mode 1 means that an expected 0 has to be set by the commit and cannot be
        // left over from the row before.
        ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
        testing::internal::CaptureStderr();
        // The runtime is not initialised: the profile commit refuses with its sentence.
        EXPECT_FALSE(commit_mods_for_disc("/discs/game.cue", true));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "kelvardin: cannot clear mods for netplay: Title netplay simulation plugin is not registered\n");
        // The aspect is settled before the profile commit fails, so it can be checked although the
        // call returned false.
        EXPECT_EQ(psx_mod_netplay_aspect(), c.mode) << c.num << ":" << c.den << " valid " << c.valid;
    }
    g_video_aspect_num = own_num;
    g_video_aspect_den = own_den;
    const PsxLobbyMatchCaps wide = valid_offer(21, 9, 0, "");
    // Asked directly, the function gives 2 for 21:9 although the mask excludes it. The fallback to
    // 4:3 is therefore not part of this conversion.
    EXPECT_EQ(netplay_profile_aspect_for(&wide), 2u);
}

// The start configuration's content fingerprint: the session plan fingerprint only with negotiation, for a LAN
// session or without a valid lobby record; a guest cycle scale is folded into its last eight digits.
TEST_F(ModLaunchNetplay, TheContentFingerprintOfTheStartConfiguration) {
    // 56 letters and 8 digits make 64 characters, with a tail that makes the folding easy to
    // follow.
    const std::string session = std::string(56, 'a').append("0000000f");
    const PsxLobbyMatchCaps valid = valid_offer(4, 3, 1, "x");
    struct Case {
        const char* name;
        bool negotiation;
        int32_t transport;
        const PsxLobbyMatchCaps* caps;
        uint32_t scale;
        std::string fingerprint, out;
    };
    const std::string scale_line = "kelvardin: netplay requires guest_cycle_scale 3 on every peer\n";
    // With scale 3 the tail 0000000f becomes 0000000c, which is 0xf xor 3, and the 56 characters
    // before it stay. In the last row there is no fingerprint to fold into, so it remains empty,
    // yet the requirement is still printed. Scale 1 changes nothing and prints nothing.
    const Case cases[] = {
        {"no negotiation", false, 2, nullptr, 1, "", ""},
        {"negotiation, LAN", true, 2, &valid, 1, session, ""},
        {"negotiation, no valid record", true, 1, nullptr, 1, session, ""},
        {"negotiation, a lobby session", true, 1, &valid, 1, "", ""},
        {"a guest cycle scale", true, 2, nullptr, 3, std::string(56, 'a').append("0000000c"), scale_line},
        {"a scale without a fingerprint", false, 2, nullptr, 3, "", scale_line},
    };
    mod_runtime_set_session_plan_fp(session);
    for (const Case& c : cases) {
        choose_netplay_content_negotiation(c.negotiation);
        // A null record stands for no lobby at all, which counts the same as one that is not
        // valid.
        psx_lobby_match_caps_for_test(c.caps);
        psx_guest_cycle_scale_set(c.scale);
        PsxNetplayConfig cfg;
        psx_netplay_config_defaults(&cfg);
        // The field is filled with letters and no terminator, so the function has to write a
        // complete string itself, including the empty one. A call that left the field alone would
        // not go unnoticed.
        std::memset(cfg.content_fingerprint, 'z', sizeof cfg.content_fingerprint);
        cfg.transport = c.transport;
        testing::internal::CaptureStdout();
        write_netplay_content_fingerprint(cfg);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.name;
        EXPECT_EQ(std::string(cfg.content_fingerprint), c.fingerprint) << c.name;
        psx_guest_cycle_scale_set(1);
    }
}

}  // namespace

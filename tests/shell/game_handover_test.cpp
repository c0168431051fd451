// Game configuration discovery and hand-over: which game.toml is used, the lines the hand-over prints and
// the values it keeps.
#include <gtest/gtest.h>

#include "bus/bus.h"
#include "config/game_config.h"
#include "gl/gl_renderer.h"
#include "widescreen/widescreen_internal.h"
#include "shell/disc_select.h"
#include "present/present.h"
#include "shell/game_handover.h"
#include "shell/runtime_files.h"
#include "shell/video_settings.h"
#include "shell_test_support.h"
#include "sio/host_input.h"
#include "sio/sio.h"

namespace fs = std::filesystem;

namespace {

// The text stops while the [game] table is still open, so lines appended directly after it become
// further [game] keys.
const char* kGame = "[game]\n"
                    "name = \"Test Game\"\n"
                    "id = \"SLUS-00001\"\n"
                    "exe = \"MAIN.EXE\"\n"
                    "load_address = \"0x80010000\"\n"
                    "entry_pc = \"0x80010100\"\n"
                    "text_size = \"0x5800\"\n"
                    "stack_base = \"0x801FFF00\"\n";

// Result of one hand-over: the values it keeps and what it printed. Its other effects land in
// globals, which the tests read directly and have to put back themselves.
struct Handed {
    KeptGameValues kept;
    std::string out, err;
};

// extra goes into [game]; sections after the blocks every game.toml needs.
Handed hand_over(const TempFolder& t, const std::string& extra, const std::string& sections = "") {
    write_text(t / "licenses" / "kelvardin-LICENSE", "licence\n");
    // The order matters: extra must come before the [recompiler] header, or its keys would belong
    // to that table. A second call on the same folder replaces game.toml, so a setting left out of
    // the new text is truly absent from the file.
    write_text(t / "game.toml", std::string(kGame) + extra + "\n[recompiler]\nseeds = \"seeds.txt\"\n" + sections);
    const KelvardinV4::GameConfig config = KelvardinV4::load_game_config(t / "game.toml");
    Handed h;
    // Capture starts after the file is loaded, so out and err hold the hand-over's own output and
    // nothing the loader prints.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    game_config_handover(config, h.kept);
    h.out = testing::internal::GetCapturedStdout();
    h.err = testing::internal::GetCapturedStderr();
    return h;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(GameDiscovery, GameOptionAndRuntimeFileSearch) {
    TempFolder t;
    write_text(t / "root" / "game.toml", "x");
    write_text(t / "root" / "build" / "other.toml", "x");
    // Puts the executable in build, one level below the folder with game.toml. The search
    // therefore has to climb one step for game.toml, while other.toml lies right beside the
    // executable.
    runtime_files_set_module_path_for_test((t / "root" / "build" / "zorvane-port").c_str());
    struct Case {
        std::optional<std::string> arg;
        std::optional<fs::path> expected;
    } cases[] = {
        {std::nullopt, t / "root" / "game.toml"},             // nearest upward from the executable
        {"other.toml", t / "root" / "build" / "other.toml"},  // a relative --game found beside it
        {"missing.toml", fs::path("missing.toml")},           // kept as given; the loader reports it
        {(t / "absent.toml").string(), t / "absent.toml"},    // absolute: unchanged
    };
    for (const Case& c : cases) {
        EXPECT_EQ(discover_game_config(c.arg, exe_dir_from_argv("x")), c.expected) << c.arg.value_or("(none)");
        // Discovery also records its result in the shared hand-over state; the path kept there
        // must agree with the one returned, even for a file that does not exist.
        EXPECT_EQ(handover_state().config_path, c.expected ? c.expected->string() : "");
    }
    runtime_files_set_module_path_for_test((t / "empty" / "zorvane-port").c_str());
    // No game.toml anywhere up from an empty folder (the test's temporary root holds none).
    if (find_upward(t / "empty", "game.toml").empty()) {
        // With no option and nothing found the result is empty, unlike a named but missing file,
        // which is returned as given.
        EXPECT_EQ(discover_game_config(std::nullopt, exe_dir_from_argv("x")), std::nullopt);
    }
    // The module path is global and the temporary folder goes away with this test, so it must not
    // stay set for later ones.
    runtime_files_set_module_path_for_test(nullptr);
}

TEST(GameHandover, KeptValuesAndTheLoadedLine) {
    TempFolder t;
    const Handed h = hand_over(t, "players = 4\n");
    EXPECT_EQ(h.kept.name, "Test Game");
    EXPECT_EQ(h.kept.id, "SLUS-00001");
    // Four players in the file still give two offline pads, while one player further down gives
    // one: the pad count is limited separately from the players value.
    EXPECT_EQ(host_input_state().offline_pad_count, 2);
    // The file does not mention this setting, so the value seen here is the default.
    EXPECT_TRUE(h.kept.bios_hle);
    EXPECT_EQ(handover_state().picker_game_name, "Test Game");
    EXPECT_TRUE(
        has(h.out, "kelvardin: loaded game config " + handover_state().config_path + " (Test Game, SLUS-00001)\n"));
    // The game's text ends at 0x15800; its start is not above 0x10000, so the low bound stays.
    EXPECT_EQ(g_overlay_region_floor, 0x15800u);
    // The load address 0x80010000 counts as 0x10000 here, without its segment bits; adding the
    // text size 0x5800 gives 0x15800.
    EXPECT_TRUE(has(h.out, "kelvardin: overlay_region_floor = 0x15800 (game text end), text_image_lo = 0x"));
    EXPECT_EQ(hand_over(t, "players = 1\n").kept.players, 1);
    EXPECT_EQ(host_input_state().offline_pad_count, 1);
}

// A deprecated key is reported for being present, even when it is set to false. For idle_skip the
// environment wins in both directions: "2" turns off what the file enables, and "1" turns it on
// when the file says nothing.
TEST(GameHandover, DeprecatedTurboKeysAndIdleSkip) {
    struct Case {
        std::string runtime;
        const char* idle_env;
        std::string line;
    } cases[] = {
        {"turbo_loads = false\n", nullptr, "kelvardin: game.toml [runtime] turbo_loads is DEPRECATED"},
        {"turbo_loads = true\noffer_turbo_loads = true\n", nullptr,
         "kelvardin: game.toml [runtime] turbo_loads / offer_turbo_loads is DEPRECATED"},
        {"idle_skip = true\n", nullptr, "kelvardin: idle_skip enabled\n"},
        {"idle_skip = true\n", "2", "kelvardin: idle_skip disabled (environment override)\n"},
        {"", "1", "kelvardin: idle_skip enabled (environment override)\n"},
    };
    for (const Case& c : cases) {
        TempFolder t;
        // Has to exist before the hand-over and outlive it, because the variable is consulted
        // while the hand-over runs.
        ScopedEnv e("PSX_IDLE_SKIP", c.idle_env);
        const Handed h = hand_over(t, "", "\n[runtime]\n" + c.runtime);
        // Both streams are joined, so the test fixes the wording of a message but not the stream
        // it is printed on.
        EXPECT_TRUE(has(h.out + h.err, c.line)) << c.runtime << "\n" << h.out << h.err;
    }
    // The last case leaves idle skipping on in a global; switch it off for the tests that follow.
    g_idle_skip_enabled = 0;
}

TEST(GameHandover, DiscSerialsByUpperCaseStem) {
    TempFolder t;
    hand_over(t, "discs = [\"a/Disc1.cue\", \"b/DISC1.bin\", \"Disc2.cue\"]\n"
                 "disc_serials = [\"SLUS-1\", \"SLUS-2\", \"\"]\n");
    // Three discs leave one entry: Disc1.cue and DISC1.bin share the key DISC1, and the empty
    // serial of Disc2 is not stored.
    EXPECT_EQ(g_disc_serials.size(), 1u);
    EXPECT_EQ(g_disc_serials["DISC1"], "SLUS-2");  // the later disc with the same key wins
    // expected_serial_for_disc answers differently once this table has entries, so they must not
    // leak into other tests.
    g_disc_serials.clear();
}

// A pad button is stored as 1000 plus a bit for the button: south is bit 0, giving 1001, dpleft is
// bit 13 and misc6 bit 25. A button name that is not known must leave the binding untouched and be
// reported.
TEST(GameHandover, DirectPadShortcut) {
    struct Case {
        const char* shortcut;
        const char* button;
        int* target;
        int expected;  // -1: reported and left unbound
    } cases[] = {
        {"fast_forward", "south", &g_hotkey_pad_fast_forward, 1001},
        {"rewind", "dpleft", &g_hotkey_pad_rewind, 1000 + (1 << 13)},
        {"save_state_menu", "misc6", &g_hotkey_pad_save_state_menu, 1000 + (1 << 25)},
        {"fast_forward", "no_such_button", &g_hotkey_pad_fast_forward, -1},
    };
    for (const Case& c : cases) {
        TempFolder t;
        *c.target = 7;
        // The target was just set to 7, which matches none of the expected codes. A binding that
        // was made and one that was ignored can therefore be told apart.
        const std::string err = hand_over(t, "",
                                          std::string("\n[controller]\ndirect_shortcut = \"") + c.shortcut +
                                              "\"\ndirect_shortcut_button = \"" + c.button + "\"\n")
                                    .err;
        if (c.expected < 0) {
            EXPECT_EQ(*c.target, 7) << c.shortcut << " " << c.button;
            EXPECT_TRUE(has(err, std::string("kelvardin: [controller] direct_shortcut '") + c.shortcut +
                                     "' / button '" + c.button + "' not recognised; ignored\n"))
                << err;
        } else {
            EXPECT_EQ(*c.target, c.expected) << c.shortcut << " " << c.button;
        }
    }
}

// The [controller] pad switches reach the serial port and the input set-up at the hand-over; a game that
// says nothing leaves the multitap switch as it was but always sets the legacy configuration mode.
TEST(GameHandover, ControllerSwitchesReachTheSerialPort) {
    struct Case {
        const char* controller;
        bool legacy, multitap_analog;
        int32_t anti_deadzone;
    } cases[] = {
        {"", false, true, 0},
        {"[controller]\nlegacy_pad_config = true\nmultitap_analog = false\nanti_deadzone = 900\n", true, false, 900},
        {"[controller]\nmultitap_port = 2\n", false, false, 900},  // kept from the case before
    };
    // Starting values for the first case, whose empty table must leave them alone. The cases then
    // run in order on shared state: the third expects the false and the 900 that the second one
    // stored.
    sio_set_multitap_analog(true);
    host_input_state().anti_deadzone = 0;
    for (const Case& c : cases) {
        TempFolder t;
        // Start from the opposite of the expected mode, so the check passes only if the hand-over
        // really writes it, including false for a file that does not mention it.
        sio_set_legacy_cfg(!c.legacy);
        hand_over(t, "", c.controller);
        EXPECT_EQ(sio_get_legacy_cfg(), c.legacy) << c.controller;
        EXPECT_EQ(sio_get_multitap_analog(), c.multitap_analog) << c.controller;
        EXPECT_EQ(host_input_state().anti_deadzone, c.anti_deadzone) << c.controller;
    }
    // These switches outlive the test; set them back to the values the test began with or expects
    // by default.
    sio_set_legacy_cfg(false);
    sio_set_multitap_analog(true);
    host_input_state().anti_deadzone = 0;
}

TEST(GameHandover, WidescreenSwitchesReachTheEngine) {
    TempFolder t;
    // The widescreen state is global, so it is reset before the hand-over; otherwise a value left
    // by an earlier test could pass for one taken from this file.
    gpu_ws_reset_for_test();
    const Handed h =
        hand_over(t, "",
                  "[widescreen]\n"
                  "sprite_anchor_addr = \"0x800A0000\"\nhud_sprt_squash = true\n"
                  "auto_ui_squash = true\nauto_ui_anchor = \"in_place\"\nauto_ui_size = \"proportional\"\n"
                  "full_2d = true\ngte_game_mode = true\nprecise_nclip = true\n"
                  "gameplay_state_addr = \"0x800B0000\"\ngameplay_state_values = [\"0x3\", \"0x9\"]\n"
                  "native_wide = true\nnw_hud_corners = true\n"
                  "nw_left_hud_packet_lo = \"0x80100000\"\nnw_left_hud_packet_hi = \"0x80100400\"\n"
                  "nw_backdrop = true\nclear_reveal = true\nnw_flat_backdrop = true\n"
                  "nw_phase_backdrop = true\nnw_textured_edges = true\nnw_textured_edge_scale = 150\n"
                  "[widescreen.cull]\nguard_pixels = 9\nactivation_guard_pixels = 12\n"
                  "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
                  "local_viewport_width_sites = [\"0x80012340\"]\n"
                  "local_viewport_state_addr = \"0x800B0004\"\nlocal_viewport_state_values = [\"0x1\"]\n");
    // The anchor address keeps its 0x80000000 segment bits, while the HUD packet bounds checked
    // below are stored without them. Code that compares against either has to use the matching
    // form.
    EXPECT_EQ(g_ws_anchor_addr, 0x800A0000u);
    EXPECT_EQ(g_ws_hud_sprt, 1);
    EXPECT_EQ(handover_state().auto_ui_proportional, 1);
    EXPECT_EQ(g_ws_native_wide, 1);
    EXPECT_EQ(ws::ws_auto_ui_squash, 1);
    EXPECT_EQ(ws::ws_auto_ui_in_place, 1);
    EXPECT_EQ(ws::ws_auto_ui_proportional, 1);
    EXPECT_EQ(ws::ws_full_2d, 1);
    EXPECT_EQ(ws::ws_gte_game_mode_cfg, 1);
    EXPECT_EQ(ws_clear_reveal, 1);
    EXPECT_EQ(ws::ws_nw_hud_corners, 1);
    EXPECT_EQ(ws::ws_nw_left_hud_packet_lo, 0x00100000u);
    EXPECT_EQ(ws::ws_nw_left_hud_packet_hi, 0x00100400u);
    EXPECT_EQ(ws::ws_nw_backdrop, 1);
    EXPECT_EQ(gpu_ws_nw_flat_backdrop_enabled(), 1);
    EXPECT_EQ(ws::ws_nw_phase_backdrop, 1);
    EXPECT_EQ(ws::ws_nw_textured_edges, 1);
    EXPECT_EQ(g_ws_tex_edge_pct, 150);
    EXPECT_EQ(ws::ws_local_viewport_native, 0);  // the projection renderer
    // The site was configured as 0x80012340 and is asked for as 0x00012340: the lookup must treat
    // both forms as the same place.
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x00012340u), 1);
    // The gate: gameplay while the word holds 3 or 9.
    psx_write_word(0x000B0000u, 9);
    // The gate looks at the word in guest memory when it is asked, so the writes between these
    // checks change its answer without another hand-over. The file gives 0x800B0000; the write to
    // 0x000B0000 reaches the same word.
    EXPECT_TRUE(ws::gameplay_gate_matches());
    psx_write_word(0x000B0000u, 4);
    EXPECT_FALSE(ws::gameplay_gate_matches());
    psx_write_word(0x000B0004u, 1);
    EXPECT_TRUE(ws::local_viewport_gate_matches());
    // The guards add to the native-wide margin.
    gpu_ws_configure(16, 9, 0, 0, 2);
    // The general margin grows by guard_pixels, 9. The activation margin adds its own 12 on top of
    // that rather than replacing it, 21 in total.
    EXPECT_EQ(psx_ws_x_margin(), ws_nw_configured_offset() + 9);
    EXPECT_EQ(psx_ws_activation_margin(), ws_nw_configured_offset() + 9 + 12);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 1);
    // Put the shared engine state back, with precise_nclip switched off by its own call, so later
    // tests do not inherit this file's switches.
    gpu_ws_reset_for_test();
    gpu_ws_set_precise_nclip(0);
}

TEST(GameHandover, BackgroundStreamingLayoutReachesTheEngine) {
    TempFolder t;
    gpu_ws_reset_for_test();
    hand_over(t, "",
              "[widescreen.bg2d]\nlayer_base = \"0x80090000\"\nring_base = \"0x800A0000\"\n"
              "map_size_addr = \"0x800C0000\"\nlayer_stride_addr = \"0x80080000\"\nring_cols = 32\n"
              "layer_count = 2\nlayer_struct_stride = 96\npacket_cap = 1500\ncount_site = \"0x80012000\"\n");
    // Each number in the file differs from the others, so a value that lands in the wrong global
    // is caught.
    EXPECT_EQ(g_bg2d_layer_base, 0x80090000u);
    EXPECT_EQ(g_bg2d_ring_base, 0x800A0000u);
    EXPECT_EQ(g_bg2d_map_size_addr, 0x800C0000u);
    EXPECT_EQ(g_bg2d_layer_stride_addr, 0x80080000u);
    EXPECT_EQ(g_bg2d_ring_cols, 32u);
    EXPECT_EQ(g_bg2d_layer_count, 2u);
    EXPECT_EQ(g_bg2d_layer_struct_stride, 96u);
    EXPECT_EQ(g_bg2d_packet_cap, 1500u);
    // Without the table the engine keeps the loader's defaults, the layout it starts with.
    hand_over(t, "", "");
    // The second hand-over must overwrite 0x800A0000 and 32 from the first, so a missing table
    // puts the defaults back instead of keeping the previous layout.
    EXPECT_EQ(g_bg2d_ring_base, 0x800A21B8u);
    EXPECT_EQ(g_bg2d_ring_cols, 64u);
    gpu_ws_reset_for_test();
}

TEST(GameHandover, DetectionSwitchesImmediatesAndBackdropSitesReachTheEngine) {
    TempFolder t;
    gpu_ws_reset_for_test();
    // The low 16 bits of slti and sltiu are the constant compared with: 0x0100 is 256 and 0x00F0
    // is 240, the two sizes the file below lists. The second pair uses 320 and 224, which that
    // file leaves out, so it must not be recognised.
    const uint32_t custom_cull[] = {0x29020100u, 0x290300F0u};   // slti 256, slti 240
    const uint32_t default_cull[] = {0x29020140u, 0x2C0300E0u};  // slti 320, sltiu 224
    hand_over(t, "",
              "[widescreen.cull]\nauto_screen_x = true\nauto_backdrop = true\nscreen_w_imms = [\"0x100\"]\n"
              "screen_h_imms = [\"0xF0\"]\n"
              "[widescreen.backdrop]\nx_sites = [\"0x80013000\", \"0x80013010\"]\n"
              "[widescreen.dome]\ncall_sites = [\"0x80014000\"]\n");
    // One hand-over feeds several parts of the engine: the detection switch, the flag that makes
    // the interpreter ask about sites, the screen size constants and the backdrop sites. They are
    // checked one after another here.
    EXPECT_EQ(psx_ws_auto_cull_on(), 1);
    EXPECT_EQ(g_psx_ws_interp_sites_live, 1);
    EXPECT_EQ(psx_ws_func_has_screen_cull(custom_cull, 2), 1);
    EXPECT_EQ(psx_ws_func_has_screen_cull(default_cull, 2), 0);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x00013010u), 1);
    // The file alone is not enough for the preload check: the display has to be configured as
    // well. It is not configured again later, so the preload's change to 0 comes from the second
    // file.
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(psx_ws_backdrop_preload(), 1);  // auto_backdrop on, native-wide
    // Both immediate lists empty and no backdrop sites: the engine keeps what it has; the switches follow the file.
    hand_over(t, "", "[widescreen.cull]\nscreen_w_imms = []\nscreen_h_imms = []\n");
    // Switches and lists follow different rules. The absent switches go back to off, whereas the
    // constants and backdrop sites from the first hand-over still answer, so a caller must not
    // expect an empty list to clear them.
    EXPECT_EQ(psx_ws_auto_cull_on(), 0);
    EXPECT_EQ(psx_ws_backdrop_preload(), 0);
    EXPECT_EQ(psx_ws_func_has_screen_cull(custom_cull, 2), 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80013000u), 1);
    // Only the width list given: the heights stay.
    hand_over(t, "", "[widescreen.cull]\nscreen_w_imms = [\"0x140\"]\nscreen_h_imms = []\n");
    // Mixes the new width with the old height: 0x140 is 320 from this last file and 0xF0 is 240
    // from the first one. The match shows that the two lists are replaced independently.
    const uint32_t mixed[] = {0x29020140u, 0x290300F0u};  // slti 320, slti 240
    EXPECT_EQ(psx_ws_func_has_screen_cull(mixed, 2), 1);
    gpu_ws_reset_for_test();
}

TEST(GameHandover, AspectConeSitesReachTheEngine) {
    TempFolder t;
    gpu_ws_reset_for_test();
    // The first site's word is an slti with its limit inside, 0x02D4 or 724. The second is a
    // register compare, slt, which has no room for a constant, and its entry gives the same 724 as
    // cosine_threshold.
    hand_over(t, "",
              "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80100000\"\nobject_type_offset = 8\n"
              "object_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\n"
              "queue_count_addrs = [\"0x80100010\", \"0x80100012\", \"0x80100014\"]\n"
              "queue_capacities = [20, 20, 20]\nqueue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n"
              "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80012000\"\nexpected = \"0x290202D4\"\n"
              "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80012010\"\nexpected = "
              "\"0x0109102A\"\ncosine_threshold = 724\nqueue_guard = false\n");
    EXPECT_EQ(ws_aspect_cone_site_count(), 2);
    EXPECT_EQ(g_psx_ws_interp_sites_live, 1);
    // Starts zeroed, so the address read back must have been filled in by the call. The site is
    // looked up without segment bits, yet reported with the full address from the file.
    GpuWsAspectConeSiteDebug d{};
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x00012010u, &d), 1);
    EXPECT_EQ(d.address, 0x80012010u);
    hand_over(t, "", "");
    // Unlike the backdrop sites, cone sites do not survive a file without their table: the count
    // returns to 0 and, with no sites left, so does the interpreter's flag.
    EXPECT_EQ(ws_aspect_cone_site_count(), 0);
    EXPECT_EQ(g_psx_ws_interp_sites_live, 0);
    gpu_ws_reset_for_test();
}

TEST(GameHandover, CullSiteTablesReachTheEngine) {
    TempFolder t;
    gpu_ws_reset_for_test();
    // Fills several site tables at once with a different address for each, so an entry filed in
    // the wrong table fails its lookup below.
    hand_over(t, "",
              "[widescreen]\n"
              "[[widescreen.signed_x_bound]]\naddress = \"0x80012000\"\nexpected = \"0x24040140\"\n"
              "[widescreen.cull]\nslti_sites = [\"0x80012010\"]\nbltz_sites = [\"0x80012014\"]\n"
              "clip_edge_x_load_sites = [\"0x80012018\"]\nscreen_w_imms = [\"0x100\"]\n"
              "[[widescreen.cull.keep]]\naddress = \"0x80012020\"\nexpected = \"0x2A08000C\"\nresult = 1\n"
              "[[widescreen.cull.angle]]\naddress = \"0x80012024\"\nexpected = \"0x24040200\"\n");
    EXPECT_EQ(g_psx_ws_interp_sites_live, 1);
    // This lookup takes the instruction word as well as the address. The word must be the one
    // given as expected in the file, here an addiu that loads 0x140, or 320.
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x80012000u, 0x24040140u), 1);
    EXPECT_EQ(psx_ws_is_cull_slti_site(0x00012010u), 1);
    EXPECT_EQ(psx_ws_is_cull_bltz_site(0x80012014u), 1);
    EXPECT_EQ(psx_ws_is_cull_clip_edge_x_load_site(0x80012018u), 1);
    EXPECT_EQ(psx_ws_clip_edge_width(), 256);  // no clip_edge_width: the first screen width immediate
    // The entry's result is 1, while the value handed in is 0, so the returned 1 comes from the
    // site and not from the argument. This lookup and the next accept null for their last
    // argument.
    EXPECT_EQ(psx_ws_cull_keep_site(0x80012020u, 0x2A08000Cu, 0, nullptr), 1);
    EXPECT_EQ(psx_ws_angle_site(0x80012024u, 0x24040200u, nullptr), 1);
    // With the screen width immediates emptied the clip edge is 320 wide; an explicit width wins.
    hand_over(t, "", "[widescreen.cull]\nscreen_w_imms = []\nclip_edge_x_load_sites = [\"0x80012018\"]\n");
    // The width is chosen in order: an explicit clip_edge_width, then the first screen width
    // constant, then 320. The three files in this test give 256, 320 and 300.
    EXPECT_EQ(psx_ws_clip_edge_width(), 320);
    hand_over(t, "", "[widescreen.cull]\nclip_edge_width = 300\nclip_edge_x_load_sites = [\"0x80012018\"]\n");
    EXPECT_EQ(psx_ws_clip_edge_width(), 300);
    // A game.toml without sites leaves the interpreter's site questions off.
    hand_over(t, "", "");
    // The flag has to fall again as well as rise, or a game without sites would keep the setting
    // of the game configured before it.
    EXPECT_EQ(g_psx_ws_interp_sites_live, 0);
    gpu_ws_reset_for_test();
}

// The full mirror switches OpenGL's wide fast path off, its default on. Arm sites alone reach no runtime table,
// yet they are code the overlay compiler must treat differently: the code-generation hash changes.
TEST(GameHandover, FullMirrorAndArmSitesEdges) {
    TempFolder t;
    gpu_ws_reset_for_test();
    hand_over(t, "", "[widescreen]\nnw_full_mirror = true\n");
    EXPECT_EQ(gl_renderer_get_wide_fast(), 0);
    hand_over(t, "", "");
    // The setting follows the file in both directions: without the mirror the fast path comes back
    // on, rather than staying off from the previous hand-over.
    EXPECT_EQ(gl_renderer_get_wide_fast(), 1);

    hand_over(t, "", "[widescreen.cull]\na1_sites = [\"0x80012010\"]\n");
    // Reads whichever game.toml is on disk at the moment of the call. Each hash must therefore be
    // taken before the next hand-over replaces the file, or both would describe the same
    // configuration.
    auto codegen_hash = [&t] {
        return KelvardinV4::overlay_codegen_config_hash(KelvardinV4::load_game_config(t / "game.toml"));
    };
    const uint32_t with_sites = codegen_hash();
    EXPECT_EQ(g_psx_ws_interp_sites_live, 0);
    // Runs the same question through five lookups of the same signature; an a1 site must be
    // unknown to each of them.
    for (int (*lookup)(uint32_t) : {psx_ws_is_cull_bias_site, psx_ws_is_cull_slti_site, psx_ws_is_cull_range_site,
                                    psx_ws_is_cull_bltz_site, psx_ws_is_cull_bgez_site})
        EXPECT_EQ(lookup(0x80012010u), 0);
    hand_over(t, "", "");
    const uint32_t without = codegen_hash();
    // Both hashes come from the same folder and the same base text, so the a1_sites table is the
    // one thing that can make them differ.
    EXPECT_NE(with_sites, without);
    gpu_ws_reset_for_test();
}

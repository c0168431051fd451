// Widescreen guest scenes in this process. ws_nclip culls triangles by the sign of NCLIP, two of them with
// vertices the GTE clamps at the screen's right limit; ws_split reads its player's view width at a labelled
// site; ws_world draws the native-wide world. Each runs in the interpreter as the shell would run it: the game's
// configuration handed over first, the aspect applied once the game runs.
#include "ws_guest_machine.h"

#include "gpu/renderer.h"
#include "tests/gpu/widescreen_test_util.h"
#include "tests/guest/gpu_scenes.h"
#include "tests/guest/ws_scenes.h"

using namespace wsguest;

namespace {

// ---- ws_nclip: the back-face test re-decided at the native-wide NCLIP sites -------------------------------------

class WsNclip : public GuestScene {
protected:
    struct Outcome {
        std::vector<int> culled;
        uint64_t rescues;
    };
    struct Setup {
        int mode;       // 0 plain 4:3, 2 native-wide 16:9
        bool precise;   // game.toml's precise_nclip
        bool sites;     // the two branches listed as NCLIP sites (the plug-in's call)
        bool previous;  // the second one marked as testing the NCLIP before the last
    };

    Outcome run(const Setup& s) {
        boot("ws_nclip");
        hand_over(std::string("native_wide = true\n") + (s.precise ? "precise_nclip = true\n" : ""));
        const uint32_t at[] = {sym("site_nclip"), sym("site_nclip_previous")};
        const uint32_t words[] = {word(at[0]), word(at[1])};
        if (s.sites) {
            EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(at, words, 2), 1);
            if (s.previous) {
                EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(at[1], words[1]), 1);
            }
        }
        if (s.mode == 2) apply_aspect(16, 9, 2);
        call("ws_nclip_frame");
        Outcome o{{}, gpu_ws_native_wide_nclip_rescues()};
        for (int i = 0; i < WS_NCLIP_RESULTS; ++i) o.culled.push_back(int(word(sym("ws_nclip_culled") + 4 * i)));
        return o;
    }
};

TEST_F(WsNclip, ClampedTrianglesFollowTheirTrueWindingAtTheSites) {
    // The outcomes in the program's order: the two plain triangles, the two clamped ones, the earlier result.
    struct Case {
        const char* what;
        Setup setup;
        std::vector<int> culled;
        uint64_t rescues;
    } cases[] = {
        {"4:3", {0, true, true, true}, {0, 1, 1, 0, 1}, 0},
        {"native-wide", {2, true, true, true}, {0, 1, 0, 1, 0}, 3},
        {"native-wide, precise NCLIP off", {2, false, true, true}, {0, 1, 1, 0, 1}, 0},
        {"native-wide, no sites", {2, true, false, false}, {0, 1, 1, 0, 1}, 0},
        // Not marked: the earlier result is not the last NCLIP's, so the game's own outcome stands.
        {"native-wide, earlier result unmarked", {2, true, true, false}, {0, 1, 0, 1, 1}, 2},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.setup);
        EXPECT_EQ(o.culled, c.culled) << c.what;
        EXPECT_EQ(o.rescues, c.rescues) << c.what;
        TearDown();
    }
}

// ---- ws_split: the view width a projection-mode split screen reads ---------------------------------------------

class WsSplitWidth : public GuestScene {
protected:
    // The widths the game reads in `frames` frames, a VBlank after each.
    std::vector<int> widths(int frames) {
        std::vector<int> out;
        for (int f = 0; f < frames; ++f) {
            call("ws_split_frame");
            out.push_back(int(word(sym("ws_split_view_w"))));
            gpu_vblank_tick();
        }
        return out;
    }
};

TEST_F(WsSplitWidth, TheSiteReadsTheWidenedHalfOnceBothHalvesAreSeen) {
    struct Case {
        const char* what;
        bool site;   // game.toml lists the load
        bool local;  // the match turned the local viewport on
        int mode;
        std::vector<int> widths;
    } cases[] = {
        // 160 x 4 / 3 rounded up; the first frame's halves count from its VBlank on.
        {"projection 16:9", true, true, 1, {160, 214, 214}}, {"local viewport off", true, false, 1, {160, 160, 160}},
        {"no site", false, true, 1, {160, 160, 160}},        {"4:3", true, true, 0, {160, 160, 160}},
        {"native-wide", true, true, 2, {160, 160, 160}},
    };
    for (const Case& c : cases) {
        boot("ws_split");
        char site[80];
        std::snprintf(site, sizeof site, "local_viewport_width_sites = [\"0x%08X\"]\n", sym("site_split_view_w"));
        hand_over(std::string("native_wide = false\n[netplay]\nlocal_viewport = \"vertical_split\"\n"
                              "local_viewport_renderer = \"projection\"\n") +
                  (c.site ? site : ""));
        wstest::display_320();  // as the program's start-up sets it
        if (c.local) gpu_ws_set_netplay_local_viewport(1, 0);
        apply_aspect(c.mode ? 16 : 4, c.mode ? 9 : 3, c.mode);
        EXPECT_EQ(widths(3), c.widths) << c.what;
        TearDown();
    }
}

// ---- ws_world: the native-wide world booted in this process ---------------------------------------------------

constexpr int kOffset = 53;  // 16:9 over a 320-pixel display
constexpr int kWideW = SCENE_DISPLAY_W + 2 * kOffset;

// The wide picture (screen x -53 is column 0): the full-screen rectangle and the backdrop band cover the width,
// the quads land where the projection puts them, the one wholly beyond the left margin is culled, and each HUD
// sprite moves out by the offset.
Picture15 expected_world() {
    Picture15 p(kWideW, SCENE_DISPLAY_H);
    p.fill(0, 0, kWideW, SCENE_DISPLAY_H, c15(WS_FULL_RGB));
    p.fill(0, WS_BAND_Y, kWideW, WS_BAND_Y + WS_BAND_H, c15(WS_BAND_RGB));
    for (int i = 0; i < WS_QUADS; ++i) {
        const int x0 = WS_OFX + ws_quad_x0[i] * WS_H / WS_DEPTH, x1 = WS_OFX + ws_quad_x1[i] * WS_H / WS_DEPTH;
        const int y0 = WS_OFY + ws_quad_y0[i] * WS_H / WS_DEPTH, y1 = WS_OFY + ws_quad_y1[i] * WS_H / WS_DEPTH;
        if (x1 <= -kOffset) continue;
        p.fill(x0 + kOffset, y0, x1 + kOffset, y1, c15(ws_quad_rgb[i]));
    }
    p.fill(WS_HUD_LEFT_X, WS_HUD_Y, WS_HUD_LEFT_X + 16, WS_HUD_Y + 16, c15(WS_HUD_LEFT_RGB));
    p.fill(WS_HUD_RIGHT_X + 2 * kOffset, WS_HUD_Y, WS_HUD_RIGHT_X + 2 * kOffset + 16, WS_HUD_Y + 16,
           c15(WS_HUD_RIGHT_RGB));
    return p;
}

// The renderer's wide surface of the displayed frame buffer.
Picture15 wide_surface() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    Picture15 p(ws_nw_present_width(), info.height);
    std::vector<uint32_t> argb(p.px.size());
    EXPECT_GT(gr_render_wide_display(argb.data(), p.width * 4, info.display_x, info.display_y, p.height), 0);
    for (size_t i = 0; i < argb.size(); ++i) {
        const uint32_t c = argb[i];
        p.px[i] = uint16_t(((c >> 19) & 0x1F) | ((c >> 11) & 0x1F) << 5 | ((c >> 3) & 0x1F) << 10);
    }
    return p;
}

class WsWorld : public GuestScene {};

TEST_F(WsWorld, NativeWidePictureOfTheProgramBootedHere) {
    char range[160];
    std::snprintf(range, sizeof range, "nw_left_hud_packet_lo = \"0x%08X\"\nnw_left_hud_packet_hi = \"0x%08X\"\n",
                  WS_HUD_RANGE_LO, WS_HUD_RANGE_HI);
    // The second run's game programs a horizontal display range of 321 columns from its second frame on: the
    // GPU shows whole groups of four columns, so the display stays 320 wide and so does the picture's 4:3 part.
    for (const int columns : {320, 321}) {
        boot("ws_world");
        hand_over(std::string("native_wide = true\ngte_game_mode = true\nnw_phase_backdrop = true\n") + range);
        apply_aspect(16, 9, 2);
        static int s_columns;
        s_columns = columns;
        run_frames(5, [](int frame) {
            if (frame == 1)
                gpu_write_gp1(0x06000000u | SCENE_HRANGE_X1 | uint32_t(SCENE_HRANGE_X1 + 8 * s_columns) << 12);
        });
        EXPECT_EQ(ws_nw_configured_offset(), kOffset) << columns;
        EXPECT_TRUE(same_picture(expected_world(), wide_surface())) << columns << " columns";
        TearDown();
    }
}

}  // namespace

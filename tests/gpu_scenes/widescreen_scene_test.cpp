// The native-wide picture of a 3D scene: ws_world draws GTE-projected quads inside the 4:3 frame, inside each
// margin and beyond one, a backdrop band, a full-screen rectangle and two corner HUD sprites; psx-exe-run
// with a game.toml and an aspect writes the wide picture, which must equal the one computed here. In projection
// mode ws_hud draws a GTE-projected world and its 2D interface, squeezed back about its anchors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "scene_support.h"
#include "tests/recompiler/guest_image.h"
#include "gpu_scenes.h"
#include "ws_scenes.h"

using namespace scenes;

namespace {

constexpr int kOffset = 53;  // 16:9 over a 320-pixel display: ((48 - 36) x 320 + 36) / 72
constexpr int kWideW = 320 + 2 * kOffset;

uint16_t c15(uint32_t rgb) {
    return uint16_t(((rgb >> 3) & 0x1F) | ((rgb >> 11) & 0x1F) << 5 | ((rgb >> 19) & 0x1F) << 10);
}

void fill(Picture& p, int x0, int y0, int x1, int y1, uint16_t c) {
    for (int y = y0 < 0 ? 0 : y0; y < y1 && y < p.height; ++y)
        for (int x = x0 < 0 ? 0 : x0; x < x1 && x < p.width; ++x) put15(p, x, y, c);
}

// The wide picture: screen x -53 is column 0. The full-screen rectangle and the backdrop band cover the whole
// width, the quads land where the projection puts them (x' = 160 + x H / z), the one wholly beyond the left
// margin is culled, and each HUD sprite moves out by the offset.
Picture expected_wide(bool with_3d) {
    Picture p = make_picture(kWideW, SCENE_DISPLAY_H);
    fill(p, 0, 0, kWideW, SCENE_DISPLAY_H, c15(WS_FULL_RGB));
    fill(p, 0, WS_BAND_Y, kWideW, WS_BAND_Y + WS_BAND_H, c15(WS_BAND_RGB));
    if (with_3d)
        for (int i = 0; i < WS_QUADS; ++i) {
            const int x0 = WS_OFX + ws_quad_x0[i] * WS_H / WS_DEPTH, x1 = WS_OFX + ws_quad_x1[i] * WS_H / WS_DEPTH;
            const int y0 = WS_OFY + ws_quad_y0[i] * WS_H / WS_DEPTH, y1 = WS_OFY + ws_quad_y1[i] * WS_H / WS_DEPTH;
            if (x1 <= -kOffset) continue;  // beyond the margin: culled
            fill(p, x0 + kOffset, y0, x1 + kOffset, y1, c15(ws_quad_rgb[i]));
        }
    fill(p, WS_HUD_LEFT_X - kOffset + kOffset, WS_HUD_Y, WS_HUD_LEFT_X + 16, WS_HUD_Y + 16, c15(WS_HUD_LEFT_RGB));
    fill(p, WS_HUD_RIGHT_X + 2 * kOffset, WS_HUD_Y, WS_HUD_RIGHT_X + 2 * kOffset + 16, WS_HUD_Y + 16,
         c15(WS_HUD_RIGHT_RGB));
    return p;
}

void write_game_toml(const fs::path& path, const std::string& widescreen) {
    std::ofstream out(path);
    out << "[game]\nname = \"Wide\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
           "text_size = \"0x10000\"\nstack_base = \"0x801FFF00\"\n\n[recompiler]\nseeds = \"seeds.txt\"\n\n"
           "[widescreen]\n"
        << widescreen;
}

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// Native-wide with the projection count as the sign of a game frame, the frame's leading primitives as its
// backdrop, and the HUD nodes' range as HUD packets (moved out by the side they are nearer).
const std::string kNativeWide = "native_wide = true\ngte_game_mode = true\nnw_phase_backdrop = true\n"
                                "nw_left_hud_packet_lo = \"" +
                                hex(WS_HUD_RANGE_LO) +
                                "\"\n"
                                "nw_left_hud_packet_hi = \"" +
                                hex(WS_HUD_RANGE_HI) + "\"\n";

struct WideRun {
    ToolRun run;
    Picture display, wide;
};

WideRun run_world(const ScratchDir& dir, const std::string& frames, const std::vector<std::string>& extra) {
    const fs::path display = dir / "display.png", wide = dir / "wide.png";
    std::vector<std::string> args = {"--frames", frames, "--display-png", display.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("--wide-png");
    args.push_back(wide.string());
    args.push_back(guest_exe("ws_world"));
    WideRun r;
    r.run = run_tool(dir, args);
    if (r.run.exit_code == 0) {
        r.display = decode_png(display);
        r.wide = decode_png(wide);
    }
    return r;
}

}  // namespace

TEST(WidescreenScene, NativeWidePictureShowsTheMarginsAndTheHudInTheCorners) {
    ScratchDir dir;
    write_game_toml(dir / "native.toml", kNativeWide);
    const WideRun r = run_world(dir, "5", {"--game", (dir / "native.toml").string(), "--aspect", "16:9"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(same_picture(expected_wide(true), r.wide));
}

TEST(WidescreenScene, FourThreeGivesThePlainPicture) {
    ScratchDir dir;
    write_game_toml(dir / "native.toml", kNativeWide);
    const WideRun plain = run_world(dir, "5", {});
    ASSERT_EQ(plain.run.exit_code, 0) << plain.run.err;
    const WideRun four = run_world(dir, "5", {"--game", (dir / "native.toml").string(), "--aspect", "4:3"});
    ASSERT_EQ(four.run.exit_code, 0) << four.run.err;
    EXPECT_TRUE(same_picture(plain.display, four.wide));
    EXPECT_TRUE(same_picture(plain.display, four.display));
}

TEST(WidescreenScene, WithoutThreeDTheFrameFallsBackToNativeFourThree) {
    ScratchDir dir;
    write_game_toml(dir / "native.toml", kNativeWide);
    // Projections stop at frame 20; game mode lasts 45 frames after the last one.
    const WideRun still = run_world(dir, "64", {"--game", (dir / "native.toml").string(), "--aspect", "16:9"});
    ASSERT_EQ(still.run.exit_code, 0) << still.run.err;
    // Still wide; with no Gouraud polygon the whole frame counts as backdrop, its rectangles span the width.
    ASSERT_EQ(still.wide.width, kWideW);
    const Picture want = expected_wide(false);
    for (int x : {0, 52, 373, kWideW - 1})
        for (int y : {100, 220}) EXPECT_EQ(std::memcmp(want.at(x, y), still.wide.at(x, y), 3), 0) << x << ", " << y;
    const WideRun back = run_world(dir, "67", {"--game", (dir / "native.toml").string(), "--aspect", "16:9"});
    ASSERT_EQ(back.run.exit_code, 0) << back.run.err;
    EXPECT_TRUE(same_picture(back.display, back.wide));
    EXPECT_EQ(back.wide.width, 320);
}

TEST(WidescreenScene, GameFrameSwitchesDecideBetweenWideAndNative) {
    // Each row: the [widescreen] keys besides native_wide and the HUD range, and whether the frame is wide.
    // The gameplay gate reads a RAM word the program never writes (0).
    struct Case {
        const char* keys;
        bool wide;
    } cases[] = {
        {"full_2d = true\n", true},
        {"gte_game_mode = true\n", true},
        {"gte_game_mode = true\ngameplay_state_addr = \"0x80180000\"\ngameplay_state_values = [\"0x5\"]\n", false},
        {"gameplay_state_addr = \"0x80180000\"\ngameplay_state_values = [\"0x0\"]\n", false},  // game, no 3D seen
        {"", false},  // nothing says it is a game frame
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        write_game_toml(dir / "case.toml", std::string("native_wide = true\n") + c.keys);
        const WideRun r = run_world(dir, "5", {"--game", (dir / "case.toml").string(), "--aspect", "16:9"});
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        EXPECT_EQ(r.wide.width, c.wide ? kWideW : 320) << c.keys;
    }
}

// A vertical split screen with the local viewport on: each player's wide picture is its own half, widened to
// 16:9 (half 160, 427 - 160 = 267 extra columns, 133 a side, 426 wide), the other half and the divider kept out.
TEST(WidescreenScene, SplitScreenLocalViewportShowsEachPlayersHalfWidened) {
    ScratchDir dir;
    write_game_toml(dir / "split.toml", "native_wide = true\n[netplay]\nlocal_viewport = \"vertical_split\"\n"
                                        "local_viewport_renderer = \"native_wide\"\n");
    constexpr int kHalfOffset = 133, kPresent = 426;
    const uint32_t background[2] = {WS_SPLIT_LEFT_RGB, WS_SPLIT_RIGHT_RGB};
    for (int slot : {0, 1}) {
        const fs::path display = dir / "display.png", wide = dir / "wide.png";
        const ToolRun run = run_tool(dir, {"--frames", "5", "--game", (dir / "split.toml").string(), "--aspect", "16:9",
                                           "--local-viewport", std::to_string(slot), "--display-png", display.string(),
                                           "--wide-png", wide.string(), guest_exe("ws_split")});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        Picture want = make_picture(kPresent, SCENE_DISPLAY_H);
        fill(want, 0, 0, kPresent, SCENE_DISPLAY_H, c15(background[slot]));
        fill(want, WS_SPLIT_MARK_X + kHalfOffset, WS_SPLIT_MARK_Y, WS_SPLIT_MARK_X + kHalfOffset + 16,
             WS_SPLIT_MARK_Y + 16, c15(WS_SPLIT_MARK_RGB));
        EXPECT_TRUE(same_picture(want, decode_png(wide))) << "slot " << slot;
        // The divider is in VRAM, so the plain display shows it.
        const Picture plain = decode_png(display);
        EXPECT_EQ(plain.at(WS_SPLIT_DIVIDER_X, 100)[0] | plain.at(WS_SPLIT_DIVIDER_X, 100)[1] |
                      plain.at(WS_SPLIT_DIVIDER_X, 100)[2],
                  0);
    }
}

// ---- projection mode: ws_hud's 2D interface kept in proportion -------------------------------------------------

namespace {

struct Squeeze {
    int num, den;   // the projection's x ratio
    double s;       // the size factor (1 unless proportional and beyond 16:9)
    bool in_place;  // each group anchored at its own centre
};

// R(v): v squeezed by num/den, ties away from zero.
int squeeze(const Squeeze& q, int v) { return (v * q.num + (v >= 0 ? 1 : -1) * (q.den / 2)) / q.den; }
int ui_x(const Squeeze& q, int x, int a) {
    if (q.s >= 1) return a + squeeze(q, x - a);
    return a + int(std::lround(q.s * (double(q.num) * (x - a) / q.den)));
}

// The picture ws_hud shows: the world where the projection puts it (x' = 160 + x num / den), the banner as
// drawn, every other interface item squeezed about its group's anchor (or left as drawn when `hud` is false).
Picture expected_hud(const Squeeze& q, bool hud) {
    Picture p = make_picture(SCENE_DISPLAY_W, SCENE_DISPLAY_H);
    fill(p, 0, 0, SCENE_DISPLAY_W, SCENE_DISPLAY_H, c15(WS_HUD_BG_RGB));
    for (int r = 0; r < WS_HUD_WORLD_ROWS; ++r)
        for (int c = 0; c < WS_HUD_WORLD_COLUMNS; ++c) {
            const int x0 = ws_hud_world_x[c], x1 = x0 + WS_HUD_WORLD_SIZE;
            fill(p, WS_OFX + x0 * q.num / q.den, WS_OFY + ws_hud_world_y[r], WS_OFX + x1 * q.num / q.den,
                 WS_OFY + ws_hud_world_y[r] + WS_HUD_WORLD_SIZE, c15(ws_hud_world_rgb[r]));
        }
    for (int i = 0; i < WS_HUD_ITEMS; ++i) {
        const ws_hud_item& it = ws_hud_items[i];
        const uint16_t colour = c15(it.kind == 0 ? it.rgb : WS_HUD_TEX_RGB);
        int x0 = it.x, x1 = it.x + it.w, y0 = it.y, y1 = it.y + it.h;
        const int* g = nullptr;
        for (const auto& group : ws_hud_groups)
            if (i >= group[0] && i < group[0] + group[1]) g = group;
        if (hud && g) {
            const int c = 3 * (g[2] + g[3]), V = SCENE_DISPLAY_W;
            const int ax = q.in_place ? g[2] + (g[3] - g[2]) / 2 : (c < 2 * V ? 0 : (c <= 4 * V ? V / 2 : V));
            const int ay = g[4] + g[5] < SCENE_DISPLAY_H ? g[4] : g[5];
            if (it.kind == 4) {  // the quad's corners, each squeezed
                const auto vx = [&](int x) {
                    return q.s >= 1 ? ax + squeeze(q, x - ax)
                                    : ax + int(std::lround(double(q.num) * (x - ax) / q.den * q.s));
                };
                const auto vy = [&](int y) { return q.s >= 1 ? y : ay + int(std::lround((y - ay) * q.s)); };
                x0 = vx(x0), x1 = vx(x1), y0 = vy(y0), y1 = vy(y1);
            } else if (q.s >= 1) {
                x0 = ax + squeeze(q, it.x - ax);
                x1 = x0 + std::max(1, (it.w * q.num + q.den / 2) / q.den);
            } else {
                const int left = ui_x(q, it.x, ax), right = ui_x(q, it.x + it.w, ax);
                const int top = int(std::lround((it.y - ay) * q.s)), bottom = int(std::lround((y1 - ay) * q.s));
                x0 = left, x1 = left + std::max(1, right - left);
                y0 = ay + top, y1 = y0 + std::max(1, bottom - top);
            }
        }
        fill(p, x0, y0, x1, y1, colour);
    }
    return p;
}

// Projection mode (native-wide is on unless game.toml turns it off), every frame a game frame while the GTE
// projects.
constexpr const char* kProjection = "native_wide = false\ngte_game_mode = true\n";

Picture run_hud(const ScratchDir& dir, const std::vector<std::string>& extra) {
    const fs::path display = dir / "hud.png";
    std::vector<std::string> args = {"--frames", "5", "--display-png", display.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(guest_exe("ws_hud"));
    const ToolRun run = run_tool(dir, args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.exit_code == 0 ? decode_png(display) : Picture{};
}

}  // namespace

TEST(WidescreenScene, ProjectionModeSqueezesTheInterfaceAboutItsAnchors) {
    ScratchDir dir;
    struct Case {
        const char* aspect;
        const char* anchor;
        const char* size;
        Squeeze q;
    } cases[] = {
        {"16:9", "edges", "original", {3, 4, 1.0, false}},
        {"16:9", "in_place", "original", {3, 4, 1.0, true}},
        {"16:9", "edges", "proportional", {3, 4, 1.0, false}},  // 16:9 keeps the size factor at 1
        {"21:9", "edges", "original", {4, 7, 1.0, false}},
        {"21:9", "in_place", "original", {4, 7, 1.0, true}},
        {"21:9", "edges", "proportional", {4, 7, std::sqrt(16.0 / 21.0), false}},
        {"21:9", "in_place", "proportional", {4, 7, std::sqrt(16.0 / 21.0), true}},
    };
    for (const Case& c : cases) {
        write_game_toml(dir / "hud.toml", std::string(kProjection) + "auto_ui_squash = true\n" + "auto_ui_anchor = \"" +
                                              c.anchor + "\"\nauto_ui_size = \"" + c.size + "\"\n");
        const Picture got = run_hud(dir, {"--game", (dir / "hud.toml").string(), "--aspect", c.aspect});
        EXPECT_TRUE(same_picture(expected_hud(c.q, true), got)) << c.aspect << " " << c.anchor << " " << c.size;
    }
}

TEST(WidescreenScene, WithoutTheSquashTheInterfaceIsDrawnAsAtFourThree) {
    ScratchDir dir;
    write_game_toml(dir / "off.toml", kProjection);
    EXPECT_TRUE(same_picture(expected_hud({3, 4, 1.0, false}, false),
                             run_hud(dir, {"--game", (dir / "off.toml").string(), "--aspect", "16:9"})));
    write_game_toml(dir / "on.toml", std::string(kProjection) + "auto_ui_squash = true\n");
    const Picture plain = run_hud(dir, {});
    EXPECT_TRUE(same_picture(expected_hud({1, 1, 1.0, false}, false), plain));
    EXPECT_TRUE(same_picture(plain, run_hud(dir, {"--game", (dir / "on.toml").string(), "--aspect", "4:3"})));
}

// ---- ws_cull: the game's own culling tests at widened sites ---------------------------------------------------

namespace {

enum class CullView { Off, Projection, NativeWide };

// The half view angle widened by m pixels a side: atan(tan(a) (160 + m) / 160) in 1/4096 turns.
int widened_angle(int angle, int m) {
    const double pi = std::acos(-1.0), t = std::tan(angle * 2 * pi / 4096) * (160 + m) / 160;
    return int(std::lround(std::atan(t) * 4096 / (2 * pi)));
}

// What ws_cull shows: every object its row's test keeps, widened by m, where the projection puts it.
Picture expected_cull(CullView view, int m) {
    const int width = view == CullView::NativeWide ? kWideW : SCENE_DISPLAY_W;
    const int shift = view == CullView::NativeWide ? kOffset : 0;
    auto sx = [&](int x) { return WS_OFX + (view == CullView::Projection ? x * 3 / 4 : x); };
    Picture p = make_picture(width, SCENE_DISPLAY_H);
    fill(p, 0, 0, width, SCENE_DISPLAY_H, c15(WS_CULL_BG_RGB));
    for (int i = 0; i < WS_CULL_OBJECTS; ++i) {
        const int x = ws_cull_x[i], left = sx(x - WS_CULL_SIZE / 2), right = sx(x + WS_CULL_SIZE / 2);
        // The view cone: cosine 977/1024 at depth 512, widened in x by (160 + m) / 160.
        const double c = 977.0 / 1024.0, reach = (160.0 + m) / 160.0 * WS_DEPTH * std::sqrt(1 - c * c) / c;
        bool keep = false;
        switch (ws_cull_kind[i]) {
        case WS_CULL_RIGHT: keep = left < 320 + m; break;
        case WS_CULL_LEFT: keep = right >= -m; break;
        case WS_CULL_CONE: keep = ws_cull_cos[i] >= 977 || (m > 0 && std::abs(x) <= reach); break;
        default: keep = ws_cull_angle[i] <= (m > 0 ? widened_angle(197, m) : 197); break;
        }
        const int y = WS_OFY + ws_cull_row_y[ws_cull_kind[i]];
        if (keep) fill(p, left + shift, y, right + shift, y + WS_CULL_SIZE, c15(ws_cull_rgb[ws_cull_kind[i]]));
    }
    return p;
}

// ws_cull's game.toml: its four sites, named by their labels with the words the program holds there.
void write_cull_toml(const fs::path& path, bool native_wide) {
    const std::string map = std::string(ZP_GUEST_DIR) + "/ws_cull.map";
    rc_test::GuestImage image;
    ASSERT_TRUE(rc_test::read_exe(guest_exe("ws_cull").c_str(), &image));
    auto at = [&](const char* label) {
        const uint32_t a = rc_test::map_symbol(map.c_str(), label);
        EXPECT_NE(a, 0u) << label;
        return a;
    };
    auto word = [&](uint32_t a) { return rc_test::read_word_le(image.text.data(), a - image.base); };
    const uint32_t slti = at("site_cull_slti"), bltz = at("site_cull_bltz"), cone = at("site_cull_cone"),
                   angle = at("site_cull_angle");
    write_game_toml(path, std::string(native_wide ? "native_wide = true\n" : "native_wide = false\n") +
                              "gte_game_mode = true\nnw_phase_backdrop = true\n"
                              "[widescreen.cull]\nslti_sites = [\"" +
                              hex(slti) + "\"]\nbltz_sites = [\"" + hex(bltz) +
                              "\"]\n[[widescreen.cull.angle]]\naddress = \"" + hex(angle) + "\"\nexpected = \"" +
                              hex(word(angle)) +
                              "\"\n"
                              "[widescreen.cull.aspect_cone]\nforward_addr = \"" +
                              hex(WS_CULL_FORWARD) +
                              "\"\n"
                              "object_type_offset = 0\nobject_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 0\n"
                              "queue_count_addrs = [\"0x0\", \"0x0\", \"0x0\"]\nqueue_capacities = [1, 1, 1]\n"
                              "queue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n"
                              "[[widescreen.cull.aspect_cone.sites]]\naddress = \"" +
                              hex(cone) + "\"\nexpected = \"" + hex(word(cone)) +
                              "\"\ncosine_threshold = 977\nqueue_guard = false\n");
}

}  // namespace

TEST(WidescreenScene, CulledObjectsInTheMarginsAreKept) {
    ScratchDir dir;
    write_cull_toml(dir / "native.toml", true);
    write_cull_toml(dir / "projection.toml", false);
    const fs::path display = dir / "display.png", wide = dir / "wide.png";
    auto run = [&](std::vector<std::string> args) {
        for (const std::string& a : {std::string("--frames"), std::string("3"), std::string("--display-png"),
                                     display.string(), std::string("--wide-png"), wide.string()})
            args.push_back(a);
        args.push_back(guest_exe("ws_cull"));
        const ToolRun r = run_tool(dir, args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.exit_code == 0;
    };
    ASSERT_TRUE(run({"--game", (dir / "native.toml").string(), "--aspect", "16:9"}));
    EXPECT_TRUE(same_picture(expected_cull(CullView::NativeWide, kOffset), decode_png(wide))) << "native-wide";
    ASSERT_TRUE(run({"--game", (dir / "projection.toml").string(), "--aspect", "16:9"}));
    EXPECT_TRUE(same_picture(expected_cull(CullView::Projection, 53), decode_png(display))) << "projection";
    ASSERT_TRUE(run({}));
    const Picture plain = decode_png(display);
    EXPECT_TRUE(same_picture(expected_cull(CullView::Off, 0), plain)) << "plain";
    ASSERT_TRUE(run({"--game", (dir / "native.toml").string(), "--aspect", "4:3"}));
    EXPECT_TRUE(same_picture(plain, decode_png(display))) << "4:3";
}

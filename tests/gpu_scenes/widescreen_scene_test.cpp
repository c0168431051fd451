// The native-wide picture of a 3D scene: ws_world draws GTE-projected quads inside the 4:3 frame, inside each
// margin and beyond one, a backdrop band, a full-screen rectangle and two corner HUD sprites; psx-exe-run
// with a game.toml and an aspect writes the wide picture, which must equal the one computed here.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "scene_support.h"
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
                                "nw_left_hud_packet_lo = \"" + hex(WS_HUD_RANGE_LO) + "\"\n"
                                "nw_left_hud_packet_hi = \"" + hex(WS_HUD_RANGE_HI) + "\"\n";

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
        for (int y : {100, 220})
            EXPECT_EQ(std::memcmp(want.at(x, y), still.wide.at(x, y), 3), 0) << x << ", " << y;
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
        const ToolRun run = run_tool(dir, {"--frames", "5", "--game", (dir / "split.toml").string(), "--aspect",
                                           "16:9", "--local-viewport", std::to_string(slot), "--display-png",
                                           display.string(), "--wide-png", wide.string(), guest_exe("ws_split")});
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

// Tags on the interface's own packets: ws_hud, booted in this process in projection mode, builds its ordering
// table every frame in the same nodes and sends it by DMA; at each VBlank the test tags some of those nodes, as a
// game's plug-in would, and the frame shows each tagged item squeezed about the anchor its tag names while the
// untagged ones are drawn as the game placed them.
#include "ws_guest_machine.h"

#include "tests/guest/gpu_scenes.h"
#include "tests/guest/ws_scenes.h"

using namespace wsguest;

namespace {

// Which interface items carry which tag: a HUD anchor tag with its side, or a screen-packet tag with its anchor.
struct Tag {
    int item;
    bool hud;
    int value;
};
const Tag kTags[] = {
    {1, true, -1},                                                        // the backing panel: left edge
    {10, true, 1},    {11, true, 1},                                      // the score: right edge
    {4, false, 160},  {5, false, 160}, {6, false, 160}, {7, false, 160},  // the small text: the centre
    {12, false, 320},                                                     // the textured quad: right edge
};

// R(v): v squeezed by 3/4, ties away from zero.
int squeeze(int v) { return (3 * v + (v >= 0 ? 2 : -2)) / 4; }

// The frame ws_hud shows at x ratio 3/4 with no automatic squash: the world where the projection puts it, each
// tagged item squeezed about its tag's anchor (a sprite or rectangle also narrowed), every other item as drawn.
Picture15 expected(bool tagged) {
    Picture15 p(SCENE_DISPLAY_W, SCENE_DISPLAY_H);
    p.fill(0, 0, SCENE_DISPLAY_W, SCENE_DISPLAY_H, c15(WS_HUD_BG_RGB));
    for (int r = 0; r < WS_HUD_WORLD_ROWS; ++r)
        for (int c = 0; c < WS_HUD_WORLD_COLUMNS; ++c) {
            const int x0 = ws_hud_world_x[c], x1 = x0 + WS_HUD_WORLD_SIZE, y0 = WS_OFY + ws_hud_world_y[r];
            p.fill(WS_OFX + x0 * 3 / 4, y0, WS_OFX + x1 * 3 / 4, y0 + WS_HUD_WORLD_SIZE, c15(ws_hud_world_rgb[r]));
        }
    for (int i = 0; i < WS_HUD_ITEMS; ++i) {
        const ws_hud_item& it = ws_hud_items[i];
        int x0 = it.x, x1 = it.x + it.w;
        for (const Tag& t : kTags) {
            if (!tagged || t.item != i) continue;
            const int a = t.hud ? (t.value < 0 ? 0 : t.value == 0 ? SCENE_DISPLAY_W / 2 : SCENE_DISPLAY_W) : t.value;
            x0 = a + squeeze(it.x - a);
            x1 = it.kind == 4 ? a + squeeze(it.x + it.w - a) : x0 + std::max(1, (3 * it.w + 2) / 4);
        }
        p.fill(x0, it.y, x1, it.y + it.h, c15(it.kind == 0 ? it.rgb : WS_HUD_TEX_RGB));
    }
    return p;
}

Picture15 displayed() {
    Picture15 p(SCENE_DISPLAY_W, SCENE_DISPLAY_H);
    const uint16_t* vram = gpu_get_vram();
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.px[size_t(y) * size_t(p.width) + size_t(x)] = vram[size_t(y) * 1024 + size_t(x)];
    return p;
}

class WsHudTags : public GuestScene {
protected:
    static inline uint32_t s_nodes = 0;
    static inline int s_refused = 0;

    // Renews every tag at each VBlank: a tag lives for its frame and the next two.
    static void tag_all(int) {
        for (const Tag& t : kTags) {
            const uint32_t node = s_nodes + uint32_t(t.item) * 4 * (1 + 9);
            const int ok = t.hud ? gpu_ws_tag_hud_prim(node, t.value) : gpu_ws_tag_screen_prim(node, t.value);
            if (!ok) ++s_refused;
        }
    }
};

TEST_F(WsHudTags, TaggedItemsSqueezeAboutTheirTagsAnchor) {
    struct Case {
        const char* what;
        int num, den, mode;
        bool tags;
        Picture15 want;
    } cases[] = {
        {"projection 16:9, tagged", 16, 9, 1, true, expected(true)},
        {"projection 16:9, no tags", 16, 9, 1, false, expected(false)},
    };
    for (const Case& c : cases) {
        boot("ws_hud");
        hand_over("native_wide = false\ngte_game_mode = true\n");
        apply_aspect(c.num, c.den, c.mode);
        s_nodes = sym("node_hud");
        s_refused = 0;
        run_frames(5, c.tags ? tag_all : nullptr);
        EXPECT_EQ(s_refused, 0) << c.what;
        EXPECT_TRUE(same_picture(c.want, displayed())) << c.what;
        TearDown();
    }
}

// At 4:3 nothing is squeezed: every tag is refused and the picture is the one the game drew.
TEST_F(WsHudTags, AtFourThreeTheTagsLeaveThePictureAsDrawn) {
    boot("ws_hud");
    hand_over("native_wide = false\ngte_game_mode = true\n");
    s_nodes = sym("node_hud");
    s_refused = 0;
    run_frames(5, tag_all);
    EXPECT_EQ(s_refused, int(std::size(kTags)) * 5);
    Picture15 plain(SCENE_DISPLAY_W, SCENE_DISPLAY_H);
    plain.fill(0, 0, SCENE_DISPLAY_W, SCENE_DISPLAY_H, c15(WS_HUD_BG_RGB));
    for (int r = 0; r < WS_HUD_WORLD_ROWS; ++r)
        for (int c = 0; c < WS_HUD_WORLD_COLUMNS; ++c) {
            const int x0 = WS_OFX + ws_hud_world_x[c], y0 = WS_OFY + ws_hud_world_y[r];
            plain.fill(x0, y0, x0 + WS_HUD_WORLD_SIZE, y0 + WS_HUD_WORLD_SIZE, c15(ws_hud_world_rgb[r]));
        }
    for (const ws_hud_item& it : ws_hud_items)
        plain.fill(it.x, it.y, it.x + it.w, it.y + it.h, c15(it.kind == 0 ? it.rgb : WS_HUD_TEX_RGB));
    EXPECT_TRUE(same_picture(plain, displayed()));
}

}  // namespace

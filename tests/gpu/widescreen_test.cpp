// The widescreen engine: its margin and X ratio, the native 4:3 decision, native-wide geometry and the local
// viewport, split-screen detection, primitive tags, backdrop classification and coverage, and how a savestate
// or a render-pass checkpoint treats its state.
#include <cstring>
#include <vector>

#include "bus/bus.h"
#include "devices/mdec.h"
#include "widescreen/widescreen_internal.h"
#include "gpu_test_util.h"
#include "widescreen_test_util.h"
#include "gte/pgxp.h"
#include "tests/support/guest_boot.h"

using namespace gputest;
using namespace wstest;

extern "C" {
extern uint64_t s_frame_count;
}

namespace {

constexpr uint32_t kNode = 0x00020000u;  // a linked-list node in guest RAM

void display(int hres1, bool depth24 = false, int x = 0) {
    gpu_write_gp1(0x08000000u | uint32_t(hres1) | (depth24 ? 0x10u : 0u));
    static const int kDiv[4] = {10, 8, 5, 4};
    static const int kWidth[4] = {256, 320, 512, 640};
    const uint32_t x1 = 0x260, x2 = x1 + uint32_t(kDiv[hres1] * kWidth[hres1]);
    gpu_write_gp1(0x06000000u | x1 | x2 << 12);
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    gpu_write_gp1(0x05000000u | uint32_t(x));
    gpu_write_gp1(0x03000000u);
}

// Makes the packet at `node` the one being decoded.
void as_current(uint32_t node, const std::vector<uint32_t>& words) {
    gpu_load_packet_for_test(node + 4, words.data(), uint32_t(words.size()));
}

void next_frame() { ++s_frame_count; }

class Widescreen : public GpuTest {
protected:
    void SetUp() override {
        zp_test_boot_memory();
        s_frame_count = 5000;
        GpuTest::SetUp();
        gpu_ws_reset_for_test();
        display(1);
    }
    void TearDown() override {
        gpu_ws_reset_for_test();
        sw_wide_configure(0, 0);
        s_frame_count = 0;
    }
};

// ---- engine state: X ratio, margin, projection accounting, the native 4:3 decision ---------------------------

TEST_F(Widescreen, XRatioAndMarginByModeAspectOverrideAndLocalView) {
    struct Case {
        int num, den, mode, guard, override_px, local_only;
        int xnum, xden, margin;
    } cases[] = {
        {4, 3, 0, 0, -1, 0, 1, 1, 0},    // off: no margin
        {16, 9, 1, 0, -1, 0, 3, 4, 53},  // projection 16:9
        {16, 9, 1, 7, -1, 0, 3, 4, 60},  // plus the cull guard
        {4, 3, 1, 0, -1, 0, 1, 1, 0},    // projection at 4:3 is 1:1
        {16, 9, 2, 0, -1, 0, 1, 1, 53},  // native-wide: the configured offset
        {16, 9, 2, 0, 0, 0, 1, 1, 0},    // an override of 0 turns widening off
        {16, 9, 2, 0, 20, 0, 1, 1, 20},  // an override of 20 is exactly 20 in every mode
        {4, 3, 0, 0, 20, 0, 1, 1, 20},  {21, 9, 1, 0, 20, 0, 4, 7, 20},
        {16, 9, 2, 0, 20, 1, 1, 1, 0},  // local-view-only without a scope: nothing
        {16, 9, 1, 0, -1, 1, 3, 4, 0},
    };
    for (const Case& c : cases) {
        gpu_ws_reset_for_test();
        gpu_ws_set_full_2d(1);  // a game frame, so projection mode is not at native 4:3
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        gpu_ws_set_cull_guard_pixels(c.guard);
        gpu_ws_set_margin_override(c.override_px);
        gpu_ws_set_local_view_only(c.local_only);
        const std::string what = std::to_string(c.num) + ":" + std::to_string(c.den) + " mode " +
                                 std::to_string(c.mode) + " override " + std::to_string(c.override_px);
        EXPECT_EQ(ws_xnum, c.xnum) << what;
        EXPECT_EQ(ws_xden, c.xden) << what;
        EXPECT_EQ(psx_ws_x_margin(), c.margin) << what;
        if (c.mode == 0) {
            EXPECT_EQ(gpu_ws_present_native_43(), 0) << what;
        }
    }
    // The scope opens the local view.
    gpu_ws_set_local_view_scope(1);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    // Guards are clamped to 0..256; the activation margin adds its own guard only to a positive margin.
    gpu_ws_set_local_view_only(0);
    gpu_ws_set_activation_guard_pixels(999);
    EXPECT_EQ(psx_ws_activation_margin(), 53 + 256);
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_activation_margin(), 0);
}

TEST_F(Widescreen, ProjectedVertexCountsStampWorldFrames) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    GpuWsDebug d{};
    // 47 vertices (15 RTPT + 2 RTPS) set no 3D stamp.
    for (int i = 0; i < 15; ++i) psx_ws_note_gte_project(3);
    psx_ws_note_gte_project(1);
    psx_ws_note_gte_project(1);
    gpu_ws_get_debug(&d);
    EXPECT_NE(ws::g_fs.last_world3d_stamp, uint32_t(s_frame_count));
    psx_ws_note_gte_project(1);  // the 48th
    EXPECT_EQ(ws::g_fs.last_world3d_stamp, uint32_t(s_frame_count));
    EXPECT_NE(ws::g_fs.sust_world3d_stamp, uint32_t(s_frame_count));
    next_frame();
    for (int i = 0; i < 16; ++i) psx_ws_note_gte_project(3);
    EXPECT_EQ(ws::g_fs.sust_world3d_stamp, uint32_t(s_frame_count));
    next_frame();
    psx_ws_note_gte_project(1);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.gte_verts, 48);  // the previous frame's total
}

// Four untagged polygons beyond the left edge in one frame make a sustained overhang frame when the frame
// before had them too.
void overhang_frame() {
    for (int i = 0; i < 4; ++i) gp0({0x20000080u, xy(-60, 10), xy(-40, 10), xy(-50, 20)});
}

TEST_F(Widescreen, SustainedOverhangKeepsSixFramesWideThenFallsBack) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
    // A game frame needs a recent HUD tag or a switch: the gameplay gate on a RAM word does it.
    const int32_t playing = 7;
    psx_write_word(0x00030000u, 7);
    gpu_ws_set_gameplay_state_gate(0x00030000u, &playing, 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);  // nothing 3D yet
    overhang_frame();
    next_frame();
    overhang_frame();  // sustained
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // Asked only again 7 frames later: the overhang is too old and the 3D hold has run out.
    const uint64_t sustained = s_frame_count;
    s_frame_count = sustained + 7;
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "frame +7";
    // Asked every frame, each of the 6 frames after it renews the hold, which then lasts 7 frames more.
    gpu_ws_reset_for_test();
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_gameplay_state_gate(0x00030000u, &playing, 1);
    s_frame_count = sustained - 1;
    overhang_frame();
    s_frame_count = sustained;
    overhang_frame();
    for (int k = 0; k <= 12; ++k) {
        s_frame_count = sustained + uint64_t(k);
        EXPECT_EQ(gpu_ws_present_native_43(), 0) << "frame +" << k;
    }
    s_frame_count = sustained + 13;
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "frame +13";
    // The gate failing makes every frame native.
    psx_write_word(0x00030000u, 8);
    overhang_frame();
    next_frame();
    overhang_frame();
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(Widescreen, MoviesAreNativeUnlessARetainedSceneHoldsTheDecision) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    display(1, true);  // 24-bit: a movie
    next_frame();
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    display(1, false);
    next_frame();
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

int s_retained = 0;
int retained_predicate() { return s_retained; }

TEST_F(Widescreen, RetainedSceneKeepsItsDecisionWhileTheDisplayAreaStays) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    psx_mod_set_retained_scene_predicate(retained_predicate);
    gpu_ws_set_full_2d(1);
    s_retained = 1;  // freeze: wide
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    gpu_ws_set_full_2d(0);  // the fresh decision would now be native
    s_retained = 2;
    next_frame();
    EXPECT_EQ(gpu_ws_present_native_43(), 0);  // held
    display(1, false, 320);                    // the display area moves
    next_frame();
    EXPECT_EQ(gpu_ws_present_native_43(), 1);  // decided afresh
    psx_mod_set_retained_scene_predicate(nullptr);
}

TEST_F(Widescreen, PreciseNclipAndProjectionCorrectionRederivePrecision) {
    gpu_texture_correction_set(0);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(gpu_ws_set_precise_nclip(1), 1);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 1);
    EXPECT_EQ(pgxp_enabled(), 1);
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0);  // no margin
    EXPECT_EQ(gpu_ws_set_precise_nclip(0), 0);
    EXPECT_EQ(psx_mod_set_native_wide_projection_correction(1), 1);
    uint64_t n = 99;
    EXPECT_EQ(gpu_ws_native_wide_projection_correction(&n), 1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(psx_mod_set_native_wide_projection_correction(0), 0);
    EXPECT_EQ(pgxp_enabled(), 0);
}

// ---- native-wide geometry and the local viewport --------------------------------------------------------------

void both_halves_drawn() {
    gp0({0xE3000000u, 0xE4000000u | 159u | 239u << 10});
    gp0({0xE3000000u | 160u, 0xE4000000u | 319u | 239u << 10});
}

TEST_F(Widescreen, LocalViewportLayoutAndConfiguredOffset) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(ws_nw_configured_offset(), 53);
    EXPECT_EQ(ws_nw_present_width(), 426);
    gpu_ws_set_netplay_local_viewport(1, 1);
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);  // no split yet
    both_halves_drawn();
    gpu_vblank_tick();
    int base = -1, half = 0, present = 0, offset = 0;
    ASSERT_EQ(ws_local_viewport_layout(&base, &half, &present, &offset), 1);
    EXPECT_EQ(base, 160);
    EXPECT_EQ(half, 160);
    EXPECT_EQ(offset, 133);
    EXPECT_EQ(present, 426);
    EXPECT_EQ(ws_nw_configured_offset(), 133);
    EXPECT_EQ(gpu_ws_display_width(), 160);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
    // 4:3: no offset and no layout.
    gpu_ws_configure(4, 3, 0, 0, 2);
    EXPECT_EQ(ws_nw_configured_offset(), 0);
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ws_nw_present_width(), 320);
}

TEST_F(Widescreen, LocalViewportWidthSitesRewriteOnlyHalfTheDisplay) {
    const uint32_t sites[] = {0x80012340u};
    gpu_ws_set_local_viewport_width_sites(sites, 1);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0xA0012340u), 1);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80012344u), 0);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_netplay_local_viewport(1, 0);
    EXPECT_EQ(psx_ws_local_viewport_width(160), 160);  // no split yet
    both_halves_drawn();
    gpu_vblank_tick();
    EXPECT_EQ(psx_ws_local_viewport_width(160), 214);
    EXPECT_EQ(psx_ws_local_viewport_width(150), 150);
    EXPECT_EQ(psx_ws_local_viewport_width(0), 0);
}

TEST_F(Widescreen, ViewAnchorDistributesTheRevealByLevelContent) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    const uint32_t cam = 0x00040000u, mn = 0x00040004u, mx = 0x00040008u, act = 0x0004000Cu;
    struct Case {
        int cam, min, max, active;
        WsViewState want;
    } cases[] = {
        {100, 100, 1000, 1, {0, 106, -53, 0, 0}},  // at the level minimum
        {110, 100, 130, 1, {10, 20, -5, 38, 38}},  // a level narrower than the view
        {500, 100, 1000, 1, {53, 53, 0, 0, 0}},    // room on both sides
        {500, 100, 1000, 0, {53, 53, 0, 0, 0}},    // inactive: symmetric
        {90, 100, 1000, 1, {53, 53, 0, 0, 0}},     // left of the level: symmetric
    };
    gpu_ws_set_view_anchor(cam, mn, mx, act);
    for (const Case& c : cases) {
        psx_write_half(cam, uint32_t(c.cam));
        psx_write_half(mn, uint32_t(c.min));
        psx_write_half(mx, uint32_t(c.max));
        psx_write_byte(act, uint32_t(c.active));
        ws_view_sample();
        WsViewState v{};
        ws_view_current(&v);
        EXPECT_EQ(v.left_reveal, c.want.left_reveal) << c.cam;
        EXPECT_EQ(v.right_reveal, c.want.right_reveal) << c.cam;
        EXPECT_EQ(v.shift, c.want.shift) << c.cam;
        EXPECT_EQ(v.pad_left, c.want.pad_left) << c.cam;
        EXPECT_EQ(v.pad_right, c.want.pad_right) << c.cam;
    }
    // A sample two frames old no longer counts.
    next_frame();
    next_frame();
    WsViewState v{};
    ws_view_current(&v);
    EXPECT_EQ(v.shift, 0);
    EXPECT_EQ(v.left_reveal, 53);
}

TEST_F(Widescreen, PacketsOfABackgroundLayerTakeTheLayersView) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    const uint32_t cam = 0x00040000u, mn = 0x00040004u, mx = 0x00040008u, act = 0x0004000Cu;
    psx_write_half(cam, 500);
    psx_write_half(mn, 100);
    psx_write_half(mx, 1000);
    psx_write_byte(act, 1);
    gpu_ws_set_view_anchor(cam, mn, mx, act);
    // Layer 0's record: scrolled to x 20 within pages 0..last, drawn.
    const uint32_t record = g_bg2d_layer_base & 0x1FFFFFFFu;
    struct Case {
        const char* what;
        int last_page;
        uint32_t mask;
        uint32_t source;
        int frames_later;
        WsViewState want;
    } cases[] = {
        {"inside the layer's packets", 3, 1, 0x80060010u, 0, {20, 86, -33, 0, 0}},
        {"a frame later", 3, 1, 0x80060010u, 1, {20, 86, -33, 0, 0}},
        {"two frames later", 3, 1, 0x80060010u, 2, {53, 53, 0, 0, 0}},
        {"past the range", 3, 1, 0x80060100u, 0, {53, 53, 0, 0, 0}},
        {"no view of its own", 3, 0, 0x80060010u, 0, {53, 53, 0, 0, 0}},
        {"pages narrower than the view, no host arena", 0, 1, 0x80060010u, 0, {53, 53, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        psx_write_half(record + 10, 20);
        psx_write_byte(record + 77, 0);
        psx_write_byte(record + 78, uint32_t(c.last_page));
        psx_write_byte(record + 82, 0x80);
        ws_view_sample();
        gpu_ws_bg2d_begin_view_layer(0, 0x80060000u, c.mask);
        gpu_ws_bg2d_end_view_layer(0, 0x80060100u);
        for (int i = 0; i < c.frames_later; ++i) next_frame();
        ws_view_sample();
        const std::vector<uint32_t> words = {0x65808080u, 0, 0, 0};
        gpu_load_packet_for_test(c.source, words.data(), 4);
        WsViewState v{};
        ws_view_packet(&v);
        EXPECT_EQ(v.left_reveal, c.want.left_reveal) << c.what;
        EXPECT_EQ(v.right_reveal, c.want.right_reveal) << c.what;
        EXPECT_EQ(v.shift, c.want.shift) << c.what;
        EXPECT_EQ(v.pad_left, c.want.pad_left) << c.what;
        EXPECT_EQ(v.pad_right, c.want.pad_right) << c.what;
    }
}

// ---- vertical split-screen detection --------------------------------------------------------------------------

TEST_F(Widescreen, SplitScreenHalvesByDrawingAreaWithTolerance) {
    struct Case {
        int hres1, left, right;
        bool left_half, right_half;
    } cases[] = {
        // 320 wide: t = 320 / 32 = 10 around the centre 160.
        {1, 0, 159, true, false},
        {1, 0, 149, true, false},
        {1, 0, 169, true, false},
        {1, 10, 159, true, false},
        {1, 0, 148, false, false},
        {1, 0, 170, false, false},
        {1, 11, 159, false, false},
        {1, 160, 319, false, true},
        {1, 150, 309, false, true},
        {1, 170, 309, false, true},
        {1, 149, 319, false, false},
        {1, 171, 319, false, false},
        {1, 160, 308, false, false},
        // 256 wide: t = 8 around 128.
        {0, 0, 119, true, false},
        {0, 0, 118, false, false},
        {0, 136, 247, false, true},
        {0, 137, 255, false, false},
        // 640 wide: t = 20 around 320.
        {3, 0, 339, true, false},
        {3, 0, 340, false, false},
        {3, 300, 619, false, true},
        {3, 299, 639, false, false},
    };
    for (const Case& c : cases) {
        gp0({0xE3000000u | 1000u, 0xE4000000u | 1023u | 511u << 10});  // an area that is neither half
        ws_split_trace_reset();
        display(c.hres1);
        gp0({0xE4000000u | uint32_t(c.right) | 239u << 10, 0xE3000000u | uint32_t(c.left)});
        gpu_vblank_tick();
        int active = 0, left_age = 0, right_age = 0;
        gpu_vertical_split_debug(&active, &left_age, &right_age);
        EXPECT_EQ(left_age == 0, c.left_half) << c.left << "-" << c.right;
        EXPECT_EQ(right_age == 0, c.right_half) << c.left << "-" << c.right;
    }
}

TEST_F(Widescreen, SplitScreenAgesGatesAndMovies) {
    both_halves_drawn();
    for (int k = 0; k < 9; ++k) gpu_vblank_tick();
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);  // drawn 8 frames ago
    gpu_vblank_tick();
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);  // 9
    both_halves_drawn();
    gpu_vblank_tick();
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    // A gate whose word holds another value.
    const uint32_t values[] = {3, 4};
    psx_write_word(0x00030010u, 5);
    gpu_ws_set_local_viewport_state_gate(0x00030010u, values, 2);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
    psx_write_word(0x00030010u, 4);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    gpu_ws_set_local_viewport_state_gate(0x00030010u, nullptr, 0);
    // A new display size resets both ages at the next VBlank.
    display(3);
    gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});
    gpu_vblank_tick();
    int left_age = 0, right_age = 0;
    gpu_vertical_split_debug(nullptr, &left_age, &right_age);
    EXPECT_EQ(left_age, 0);
    EXPECT_EQ(right_age, 255);
    // A 24-bit display never marks a half.
    display(1, true);
    ws_split_trace_reset();
    both_halves_drawn();
    gpu_vblank_tick();
    gpu_vertical_split_debug(nullptr, &left_age, &right_age);
    EXPECT_EQ(left_age, 255);
    EXPECT_EQ(right_age, 255);
}

// ---- primitive tags ------------------------------------------------------------------------------------------

const std::vector<uint32_t> kSprite = {0x64808080u, xy(10, 20), 0x00000000u, xy(16, 16)};
const std::vector<uint32_t> kMask = {0x28000000u, xy(-20, 0), xy(300, 0), xy(-20, 240), xy(300, 240)};

TEST_F(Widescreen, HudAnchorTagLivesThreeFramesAndGuardsItsWords) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    put_packet(kNode, kSprite);
    s_frame_count = 100;
    ASSERT_EQ(gpu_ws_tag_hud_prim(kNode, -5), 1);
    as_current(kNode, kSprite);
    int side = 0;
    for (uint64_t f : {100u, 101u, 102u}) {
        s_frame_count = f;
        EXPECT_EQ(ws::anchor_lookup(ws::kHudAnchorTags, psx_gpu_packet_key(kNode + 4), 4, uint32_t(f), &side), 1) << f;
        EXPECT_EQ(side, -1);
    }
    EXPECT_EQ(ws::anchor_lookup(ws::kHudAnchorTags, psx_gpu_packet_key(kNode + 4), 4, 103, &side), -1);
    EXPECT_EQ(ws::anchor_lookup(ws::kHudAnchorTags, psx_gpu_packet_key(kNode + 4), 4, 99, &side), -1);  // backwards
    // Rewritten words: a guard mismatch, counted, and no anchor.
    s_frame_count = 100;
    std::vector<uint32_t> other = kSprite;
    other[1] = xy(11, 20);
    as_current(kNode, other);
    GpuWsTagStats before{}, after{};
    gpu_ws_get_tag_stats(&before, nullptr);
    EXPECT_EQ(ws_explicit_hud_anchor(&side), 0);
    gpu_ws_get_tag_stats(&after, nullptr);
    EXPECT_EQ(after.mismatches, before.mismatches + 1);
    as_current(kNode, kSprite);
    EXPECT_EQ(ws_explicit_hud_anchor(&side), 1);
    // Refused outside native-wide or projection, and for addresses that cannot hold a packet.
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(gpu_ws_tag_hud_prim(kNode, 1), 0);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(gpu_ws_tag_hud_prim(kNode, 1), 1);
    EXPECT_EQ(gpu_ws_tag_hud_prim(kNode + 2, 1), 0);
    EXPECT_EQ(gpu_ws_tag_hud_prim(0xFFFFFFFCu, 1), 0);
    EXPECT_EQ(gpu_ws_tag_hud_prim(0x1F801810u - 4, 1), 0);  // a device register reads as no packet
}

TEST_F(Widescreen, GuardHashOfNoWordsIsTheEmptyHash) {
    ws::PacketGuard g{};
    ws::packet_guard(&g, nullptr, 0);
    EXPECT_EQ(g.n, 0u);
    EXPECT_EQ(g.hash, 0x44BD2BD473CCF799ull);
}

TEST_F(Widescreen, EightKeysShareAHomeSlotAndANinthReplacesTheOldest) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    // Nine nodes whose keys share a home slot in a 4096-slot table: 16 KiB apart.
    std::vector<uint32_t> nodes;
    for (int i = 0; i < 9; ++i) nodes.push_back(kNode + uint32_t(i) * 0x4000u);
    s_frame_count = 200;
    for (int i = 0; i < 8; ++i) {
        put_packet(nodes[size_t(i)], kMask);
        if (i >= 1 && i <= 3)
            s_frame_count = 195;  // probes 1..3 are old
        else
            s_frame_count = 200;
        ASSERT_EQ(gpu_ws_tag_screen_mask_quad(nodes[size_t(i)]), 1);
    }
    s_frame_count = 200;
    auto found = [&](int i) {
        as_current(nodes[size_t(i)], kMask);
        return ws::anchor_lookup(ws::kScreenMaskTags, psx_gpu_packet_key(nodes[size_t(i)] + 4), 5, 200, nullptr);
    };
    for (int i = 0; i < 8; ++i) EXPECT_NE(found(i), 0) << i;
    put_packet(nodes[8], kMask);
    ASSERT_EQ(gpu_ws_tag_screen_mask_quad(nodes[8]), 1);
    EXPECT_EQ(found(8), 1);
    EXPECT_EQ(found(3), 0);  // the last old probe was replaced
    EXPECT_NE(found(1), 0);
    // With every probe young the home slot goes.
    for (int i : {1, 2}) ASSERT_EQ(gpu_ws_tag_screen_mask_quad(nodes[size_t(i)]), 1);  // renewed in place
    put_packet(nodes[3], kMask);
    ASSERT_EQ(gpu_ws_tag_screen_mask_quad(nodes[3]), 1);
    EXPECT_EQ(found(3), 1);
    EXPECT_EQ(found(0), 0);
}

TEST_F(Widescreen, TagKindsAndRefusals) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    put_packet(kNode, kSprite);
    struct Case {
        int tile, total, stored;
    } strips[] = {{0, 100, 0}, {257, 300, 0}, {16, 8, 0}, {16, 4097, 0}, {16, 16, 1}, {256, 4096, 1}};
    for (const Case& c : strips) EXPECT_EQ(gpu_ws_tag_tiled_strip(kNode, 0, c.total, c.tile), c.stored) << c.tile;
    ws_reset_tables_for_test();
    // A screen-packet tag does not mark the packet in native-wide mode; a sprite tag does.
    as_current(kNode, kSprite);
    ASSERT_EQ(gpu_ws_tag_screen_prim(kNode, 40), 1);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    gpu_ws_configure(16, 9, 0x00030020u, 0, 2);
    psx_write_word(0x00030020u, 0x0000FFF0u);
    CPUState ctx{};
    ctx.gpr[4] = kNode + 4;
    psx_ws_sprite_tag(&ctx);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    // In projection mode the node-keyed screen tag counts and gives its anchor.
    gpu_ws_configure(16, 9, 0x00030020u, 0, 1);
    gpu_ws_set_full_2d(1);
    ws_reset_tables_for_test();
    ASSERT_EQ(gpu_ws_tag_screen_prim(kNode, 40), 1);
    int a = 0, total = 0, tile = 0;
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    EXPECT_EQ(ws_tagged_anchor(&a), 1);
    EXPECT_EQ(a, 40);
    EXPECT_EQ(ws_screen_tag(&a, &total, &tile), 1);
    // Other refusals.
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(gpu_ws_tag_background_prim(kNode), 0);    // a textured rectangle is not an opaque polygon
    EXPECT_EQ(gpu_ws_tag_screen_mask_quad(kNode), 0);   // nor a flat quad
    EXPECT_EQ(gpu_ws_tag_black_reveal_rect(kNode), 1);  // 0x64
    EXPECT_EQ(gpu_ws_tag_repeat_rect(kNode, 0), 0);
    EXPECT_EQ(gpu_ws_tag_repeat_rect(kNode, 4097), 0);
    EXPECT_EQ(gpu_ws_tag_repeat_rect(kNode, 20), 1);
    EXPECT_EQ(gpu_ws_tag_radial_screen_mask_quad(kNode, 2.0f), 0);
    put_packet(kNode + 0x100, kMask);
    EXPECT_EQ(gpu_ws_tag_radial_screen_mask_quad(kNode + 0x100, 0.5f), 0);
    EXPECT_EQ(gpu_ws_tag_radial_screen_mask_quad(kNode + 0x100, 65.0f), 0);
    EXPECT_EQ(gpu_ws_tag_radial_screen_mask_quad(kNode + 0x100, 2.0f), 1);
}

// ---- backdrop classification ----------------------------------------------------------------------------------

const std::vector<uint32_t> kBackQuad = {0x28204060u, xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)};
const std::vector<uint32_t> kGouraud = {0x30000000u, xy(0, 0), 0, xy(10, 0), 0, xy(0, 10)};

TEST_F(Widescreen, BackdropPhaseTagsAndPrecedence) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_nw_phase_backdrop(1);
    put_packet(kNode, kBackQuad);
    as_current(kNode, kBackQuad);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    gp0({0x30000000u, xy(0, 0), 0, xy(10, 0), 0, xy(0, 10)});  // the frame's first gouraud polygon
    as_current(kNode, kBackQuad);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    // A fresh background tag wins over a world tag; without one a world tag never is backdrop.
    ASSERT_EQ(gpu_ws_tag_background_prim(kNode), 1);
    gpu_ws_tag_world_primitive(kNode, 1);
    as_current(kNode, kBackQuad);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    EXPECT_EQ(gpu_ws_background_requires_full_composite(), 1);
    s_frame_count += 3;  // the background tag is too old now
    gpu_ws_tag_world_primitive(kNode, 1);
    next_frame();
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);  // world-tagged, on a new frame's phase
    // Textured edges: 2 for textured polygons only.
    gpu_ws_set_nw_phase_backdrop(0);
    gpu_ws_set_nw_textured_edges(1, 150);
    const std::vector<uint32_t> tex_tri = {0x24808080u, xy(0, 0), 0, xy(10, 0), 0, xy(0, 10), 0};
    as_current(kNode + 0x200, tex_tri);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 2);
    as_current(kNode + 0x200, kSprite);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    // The debug gate in mode 7 takes every packet.
    gpu_ws_set_debug_gate(7, 0, 0, 0);
    as_current(kNode + 0x200, kSprite);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    psx_ws_dbg_gate_frame_snapshot();
    gpu_ws_set_debug_gate(0, 0, 0, 0);
}

// A background-tag lookup leaves its trace in the statistics: hits with their frame, stale tags and packets
// rewritten since they were tagged.
TEST_F(Widescreen, BackgroundTagLookupsAreCounted) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    const uint32_t other_node = kNode + 0x100;
    put_packet(kNode, kBackQuad);
    put_packet(other_node, kBackQuad);
    s_frame_count = 100;
    ASSERT_EQ(gpu_ws_tag_background_prim(kNode), 1);
    GpuWsTagStats before{}, after{};
    gpu_ws_get_tag_stats(nullptr, &before);
    as_current(kNode, kBackQuad);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    gpu_ws_get_tag_stats(nullptr, &after);
    EXPECT_EQ(after.hits, before.hits + 1);
    EXPECT_EQ(after.last_hit_frame, 100u);
    // The same slot holding other words: a guard mismatch, not backdrop by tag.
    std::vector<uint32_t> moved = kBackQuad;
    moved[1] = xy(4, 4);
    as_current(kNode, moved);
    psx_ws_prim_in_backdrop();
    gpu_ws_get_tag_stats(nullptr, &after);
    EXPECT_EQ(after.mismatches, before.mismatches + 1);
    // Another packet keeps the tags fresh while the first tag grows too old: a stale lookup.
    s_frame_count = 102;
    ASSERT_EQ(gpu_ws_tag_background_prim(other_node), 1);
    s_frame_count = 103;
    as_current(kNode, kBackQuad);
    psx_ws_prim_in_backdrop();
    gpu_ws_get_tag_stats(nullptr, &after);
    EXPECT_EQ(after.stale, before.stale + 1);
    EXPECT_EQ(after.hits, before.hits + 1);
}

// ---- backdrop coverage grid ---------------------------------------------------------------------------------

TEST_F(Widescreen, CoverageGridGeometryAndMarking) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    ws::bdx_restart(uint32_t(s_frame_count));
    const ws::BackdropExtent& b = ws::g_fs.bdx;
    EXPECT_EQ(b.origin, -53);
    EXPECT_EQ(b.columns, (320 + 106 + 7) / 8);
    EXPECT_EQ(b.row_h, 8);
    EXPECT_EQ(b.rows, 30);
    // With an offset of 64 the grid starts at -64: a rectangle from 4 up to 12 marks the column centred at 4.
    ws::g_fs.bdx.origin = -64;
    ws_bdx_rect(4, 0, 12, 8);
    EXPECT_EQ(b.masks[8], 1u);
    EXPECT_EQ(b.masks[9], 0u);
    ws::bdx_restart(uint32_t(s_frame_count));
    ws::g_fs.bdx.origin = -64;
    ws_bdx_rect(5, 0, 12, 8);
    for (int c = 0; c < 64; ++c) EXPECT_EQ(b.masks[c], 0u) << c;
}

// Covers `pct` percent of the 4:3 cells of the grid (whole rows, then part of one) and evaluates.
int evaluate_coverage(int rows_full, int extra_cols) {
    ws::bdx_restart(uint32_t(s_frame_count));
    ws_bdx_rect(0, 0, 320, rows_full * 8);
    if (extra_cols) ws_bdx_rect(0, rows_full * 8, extra_cols * 8, rows_full * 8 + 8);
    ws::g_fs.bdx.armed = 0;  // as the frame's first polygon does
    ws_bdx_evaluate();
    return ws::g_fs.bdx.covered;
}

TEST_F(Widescreen, CoverageNinetyPercentAndStreaks) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    // 30 rows of 40 columns: 1,200 cells; 1,080 are 90 %.
    EXPECT_EQ(evaluate_coverage(26, 39), 0);  // 1,079
    EXPECT_EQ(evaluate_coverage(27, 0), 1);   // 1,080
    // Judgements (covered, margins bare) 6 frames apart raise the streak; 7 apart do not.
    ws::g_fs.bdx = ws::BackdropExtent{};
    evaluate_coverage(30, 0);
    s_frame_count += 6;
    evaluate_coverage(30, 0);
    EXPECT_EQ(ws::g_fs.bdx.streak, 1u);
    ws::g_fs.bdx = ws::BackdropExtent{};
    evaluate_coverage(30, 0);
    s_frame_count += 7;
    evaluate_coverage(30, 0);
    EXPECT_EQ(ws::g_fs.bdx.streak, 0u);
}

TEST_F(Widescreen, RectanglesAfterTheFirstPolygonAreNotMarked) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    next_frame();
    gp0({0x65808080u, xy(0, 0), 0, xy(64, 64)});  // textured rectangle: marked
    EXPECT_EQ(ws::g_fs.bdx.rects, 1);
    gp0({0x20000080u, xy(0, 0), xy(10, 0), xy(0, 10)});  // the first polygon evaluates and disarms
    gp0({0x65808080u, xy(64, 0), 0, xy(64, 64)});
    EXPECT_EQ(ws::g_fs.bdx.rects, 1);
    EXPECT_EQ(ws::g_fs.bdx.evaluations, 1u);
}

// ---- native-wide drawing transforms --------------------------------------------------------------------------

TEST_F(Widescreen, HudCornersShiftOuterThirdsOnly) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_nw_hud_corners(1);
    as_current(kNode, kSprite);
    struct Case {
        int x, w, shift;
    } cases[] = {{0, 16, -53}, {140, 40, 0}, {300, 20, 53}, {102, 8, -53}, {103, 8, 0}, {209, 8, 0}, {210, 8, 53}};
    for (const Case& c : cases) EXPECT_EQ(ws_nw_hud_shift(c.x, c.w), c.shift) << c.x;
    gpu_ws_set_nw_hud_corners(0);
    EXPECT_EQ(ws_nw_hud_shift(0, 16), 0);
    // A role tag decides by its side.
    gpu_ws_tag_hud_primitive(kNode, 1);
    EXPECT_EQ(ws_nw_hud_shift(0, 16), 53);
}

TEST_F(Widescreen, BackgroundStretchAndFullScreenExpansion) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_nw_backdrop(1);
    as_current(kNode, kBackQuad);
    int xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 63, 63};
    ws_nw_backdrop_stretch_quad(xs, ys);
    EXPECT_EQ(xs[0], 0);  // 63 lines: left alone
    int ys64[4] = {0, 0, 64, 64};
    ws_nw_backdrop_stretch_quad(xs, ys64);
    EXPECT_EQ(xs[0], -53);
    EXPECT_EQ(xs[1], 373);
    int x = 0, y = 0, w = 320, h = 240;
    ws_expand_fullscreen_rect(&x, &y, &w, &h);
    EXPECT_EQ(x, -53);
    EXPECT_EQ(w, 426);
    x = 0, y = 1, w = 320, h = 240;
    ws_expand_fullscreen_rect(&x, &y, &w, &h);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 320);
}

// ---- savestates and render-pass checkpoints ------------------------------------------------------------------

TEST_F(Widescreen, SavestateLoadRestartsStampsAndForgetsGuardedTags) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    put_packet(kNode, kMask);
    ASSERT_EQ(gpu_ws_tag_screen_mask_quad(kNode), 1);
    for (int i = 0; i < 20; ++i) psx_ws_note_gte_project(3);
    std::vector<uint8_t> snap(gpu_snapshot_bytes());
    ASSERT_EQ(gpu_snapshot_write(snap.data()), 1);
    s_frame_count = 9000;
    ASSERT_EQ(gpu_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
    EXPECT_EQ(ws::g_fs.last_world3d_stamp, 8000u);
    EXPECT_EQ(ws::g_fs.last_gte_stamp, 8000u);
    EXPECT_EQ(ws::ws_last_tag_stamp, 8000u);
    EXPECT_EQ(ws::g_fs.gte_frame, 0xFFFFFFFFu);
    as_current(kNode, kMask);
    EXPECT_EQ(ws::anchor_lookup(ws::kScreenMaskTags, psx_gpu_packet_key(kNode + 4), 5, 9000, nullptr), 0);
}

// The same savestate read back in a machine started afresh: the engine's stamps restart from the reading frame,
// no guarded tag of the saving machine survives, and the view configured for the new machine stands.
TEST_F(Widescreen, SavestateReadBackInAFreshMachine) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    put_packet(kNode, kMask);
    ASSERT_EQ(gpu_ws_tag_screen_mask_quad(kNode), 1);
    for (int i = 0; i < 20; ++i) psx_ws_note_gte_project(3);
    std::vector<uint8_t> snap(gpu_snapshot_bytes());
    ASSERT_EQ(gpu_snapshot_write(snap.data()), 1);

    TearDown();
    SetUp();
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    s_frame_count = 9000;
    ASSERT_EQ(gpu_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
    EXPECT_EQ(ws::g_fs.last_world3d_stamp, 8000u);
    EXPECT_EQ(ws::g_fs.last_gte_stamp, 8000u);
    EXPECT_EQ(ws::g_fs.gte_frame, 0xFFFFFFFFu);
    put_packet(kNode, kMask);
    as_current(kNode, kMask);
    EXPECT_EQ(ws::anchor_lookup(ws::kScreenMaskTags, psx_gpu_packet_key(kNode + 4), 5, 9000, nullptr), 0);
    EXPECT_EQ(psx_ws_x_margin(), 53);
}

// Every kind of table write a pass can make, each rolled back to the bytes the tables held at the checkpoint;
// the tables are saved piece by piece as the pass writes into them, so a write path that skips the saving or a
// piece left marked from an earlier pass shows here.
TEST_F(Widescreen, PassCheckpointRollsBackEveryTableWrite) {
    gpu_ws_configure(16, 9, 0x00030020u, 0, 2);
    psx_write_word(0x00030020u, 0x0000FFF0u);
    const uint32_t sprite = kNode, mask = kNode + 0x100;
    put_packet(sprite, kSprite);
    put_packet(mask, kMask);
    // Guest RAM where every word starts a sprite packet, so that 4096 consecutive nodes can all be tagged.
    constexpr uint32_t kSweep = 0x00040000u;
    for (uint32_t i = 0; i < 4096 + 16; ++i) psx_write_word(kSweep + 4 * i, 0x64808080u);
    // What the tables hold before the pass: entries a pass may overwrite in place or clear.
    ASSERT_EQ(gpu_ws_tag_screen_prim(sprite, 40), 1);
    ASSERT_EQ(gpu_ws_tag_hud_prim(sprite, 1), 1);
    gpu_ws_tag_hud_primitive(sprite, 1);
    const uint64_t before = ws_tags_digest_for_test();
    struct Case {
        const char* what;
        void (*write)(uint32_t sprite, uint32_t mask);
    } cases[] = {
        {"sprite tag",
         [](uint32_t s, uint32_t) {
             CPUState ctx{};
             ctx.gpr[4] = s + 4;
             psx_ws_sprite_tag(&ctx);
         }},
        {"screen tag rewritten in place", [](uint32_t s, uint32_t) { gpu_ws_tag_screen_prim(s, 99); }},
        {"stretched tag", [](uint32_t, uint32_t) { gpu_ws_tag_stretched_prim(kSweep + 4 * 4100, 0, 10, 1, 2); }},
        {"tiled strip", [](uint32_t, uint32_t) { gpu_ws_tag_tiled_strip(kSweep + 4 * 4101, 0, 64, 16); }},
        {"hud role rewritten", [](uint32_t s, uint32_t) { gpu_ws_tag_hud_primitive(s, -1); }},
        {"world role", [](uint32_t s, uint32_t) { gpu_ws_tag_world_primitive(s + 0x40, 1); }},
        {"hud anchor rewritten", [](uint32_t s, uint32_t) { gpu_ws_tag_hud_prim(s, -1); }},
        {"background tag", [](uint32_t, uint32_t m) { gpu_ws_tag_background_prim(m); }},
        {"reveal clear", [](uint32_t s, uint32_t) { gpu_ws_tag_black_reveal_rect(s); }},
        {"screen mask", [](uint32_t, uint32_t m) { gpu_ws_tag_screen_mask_quad(m); }},
        {"radial mask", [](uint32_t, uint32_t m) { gpu_ws_tag_radial_screen_mask_quad(m, 2.0f); }},
        {"repeat rect", [](uint32_t s, uint32_t) { gpu_ws_tag_repeat_rect(s, 20); }},
        {"GPU reset clears the guarded tables", [](uint32_t, uint32_t) { ws_reset_frame_state(); }},
        {"every slot of the tags",
         [](uint32_t, uint32_t) {
             for (uint32_t i = 0; i < 4096; ++i) gpu_ws_tag_screen_prim(kSweep + 4 * i, int(i));
         }},
    };
    for (int pass = 0; pass < 2; ++pass) {  // the second round reuses the pieces the first one saved
        for (const Case& c : cases) {
            ASSERT_EQ(gpu_pass_checkpoint_save(), 1) << c.what;
            c.write(sprite, mask);
            EXPECT_NE(ws_tags_digest_for_test(), before) << c.what << ": wrote nothing";
            gpu_pass_checkpoint_restore();
            EXPECT_EQ(ws_tags_digest_for_test(), before) << c.what << " (round " << pass << ")";
        }
    }
    // All of them in one pass.
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    for (const Case& c : cases) c.write(sprite, mask);
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(ws_tags_digest_for_test(), before);
    // Writes after the rollback stay.
    ASSERT_EQ(gpu_ws_tag_screen_mask_quad(mask), 1);
    EXPECT_NE(ws_tags_digest_for_test(), before);
}

TEST_F(Widescreen, PassCheckpointRestoresTablesAndFrameStateOnce) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    put_packet(kNode, kMask);
    for (int i = 0; i < 20; ++i) psx_ws_note_gte_project(3);
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    const ws::FrameState saved = ws::g_fs;
    ASSERT_EQ(gpu_ws_tag_screen_mask_quad(kNode), 1);
    next_frame();
    psx_ws_note_gte_project(3);
    overhang_frame();
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(std::memcmp(&ws::g_fs, &saved, sizeof saved), 0);
    s_frame_count -= 1;
    as_current(kNode, kMask);
    EXPECT_EQ(ws::anchor_lookup(ws::kScreenMaskTags, psx_gpu_packet_key(kNode + 4), 5, uint32_t(s_frame_count),
                                nullptr),
              0);
    // A second restore does nothing.
    ASSERT_EQ(gpu_ws_tag_screen_mask_quad(kNode), 1);
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(ws::anchor_lookup(ws::kScreenMaskTags, psx_gpu_packet_key(kNode + 4), 5, uint32_t(s_frame_count),
                                nullptr),
              1);
}

}  // namespace

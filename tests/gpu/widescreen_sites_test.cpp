// Cull sites and their value functions: the lists and record tables game.toml fills, what each site kind
// answers at 16:9 projection (X margin 53) and at 4:3, and the field-of-view functions.
#include <cmath>
#include <string>
#include <vector>

#include "widescreen/widescreen_internal.h"
#include "gpu_test_util.h"
#include "tests/support/guest_boot.h"

using namespace gputest;

namespace {

// Every test here starts from a freshly reset engine at 16:9 projection and asks the site
// functions directly, without drawing anything. A test fills a site table through its setter, then
// calls the lookup or value function and compares the result with a hand-computed number.
// four_three() changes only the aspect, so a test can ask the same question twice and see that the
// widened answer falls back to the game's own.
class WidescreenSites : public GpuTest {
protected:
    // Guest memory and the GPU fixture come up first. wide() follows the engine reset because the
    // reset returns the widescreen settings to their start state.
    void SetUp() override {
        zp_test_boot_memory();
        GpuTest::SetUp();
        gpu_ws_reset_for_test();
        wide();
    }
    void TearDown() override { gpu_ws_reset_for_test(); }
    // 16:9 projection on a game frame: X margin 53.
    static void wide() {
        gpu_ws_configure(16, 9, 0, 0, 1);
        // Just after a reset no 3D has been seen, so without this switch the frame could be judged
        // native 4:3 and the widened answers would not appear.
        gpu_ws_set_full_2d(1);
    }
    static void four_three() { gpu_ws_configure(4, 3, 0, 0, 0); }
};

TEST_F(WidescreenSites, ListsStorePhysicalAddressesSortedOnceAndCapped) {
    // The first two entries are one physical address seen through two segments, so the list holds
    // three distinct sites. They are given out of order, with the lowest address last.
    const uint32_t slti[] = {0xA0012340u, 0x80012340u, 0x00012344u, 0x80010000u};
    gpu_ws_set_explicit_cull_sites(nullptr, 0, slti, 4, nullptr, 0);
    EXPECT_EQ(g_psx_ws_interp_sites_live, 1);
    // Lookups drop the segment bits too: 0x80012344 finds the entry given as 0x00012344.
    for (uint32_t pc : {0x00012340u, 0x80012340u, 0xA0012340u, 0x80012344u, 0x00010000u})
        EXPECT_EQ(psx_ws_is_cull_slti_site(pc), 1) << std::hex << pc;
    EXPECT_EQ(psx_ws_is_cull_slti_site(0x80012348u), 0);
    EXPECT_EQ(psx_ws_is_cull_bias_site(0x80012340u), 0);  // another kind
    // 300 sites: 256 kept, the message names the list and the count.
    std::vector<uint32_t> many;
    for (uint32_t i = 0; i < 300; ++i) many.push_back(0x80020000u + 4 * i);
    testing::internal::CaptureStderr();
    gpu_ws_set_explicit_cull_sites(nullptr, 0, many.data(), 300, nullptr, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[widescreen] slti: 300 sites exceed the interpreter cap of 256"), std::string::npos) << err;
    // Index 255 (0x800203FC) is the last site kept and index 256 (0x80020400) the first one
    // dropped.
    EXPECT_EQ(psx_ws_is_cull_slti_site(0x80020000u + 4 * 255), 1);
    EXPECT_EQ(psx_ws_is_cull_slti_site(0x80020000u + 4 * 256), 0);
    // bias_lower given unsorted still finds every site.
    const uint32_t lower[] = {0x80030010u, 0x80030000u, 0x80030008u};
    gpu_ws_set_bias_lower_cull_sites(lower, 3);
    for (uint32_t pc : lower) EXPECT_EQ(psx_ws_is_cull_bias_lower_site(pc), 1);
    // Emptying every table takes the interpreter's questions away again.
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    // This list has its own setter, so emptying the explicit lists alone would leave its three
    // sites in place.
    gpu_ws_set_bias_lower_cull_sites(nullptr, 0);
    EXPECT_EQ(g_psx_ws_interp_sites_live, 0);
}

TEST_F(WidescreenSites, ValueFunctionsAtSixteenNineAndFourThree) {
    // Each expression is a lambda rather than a value because the result depends on the aspect at
    // the moment of the call; the same rows run once wide and once at 4:3.
    struct Case {
        const char* what;
        int wide, four_three;
        int (*fn)();
    };
    // With margin 53, slti 320 compares against 373, so 372 passes and 373 fails. The immediate is
    // a signed halfword: 0xFFF0 is -16. The lower bound 0 moves to -53, the depth bound grows by
    // 4/3 (1000 to 1333), and plane_nx shrinks by 3/4 (4096 to 3072). The player bound gains both
    // margins, 320 + 106 = 426. Scaling uses (half + 53) / half, so 100 x 213 / 160 gives 133;
    // with half 1 the factor is 54, and 2000000000 saturates instead of wrapping.
    static const Case cases[] = {
        {"slti 320: 372", 1, 0, [] { return psx_ws_cull_slti(372, 320); }},
        {"slti 320: 373", 0, 0, [] { return psx_ws_cull_slti(373, 320); }},
        {"slti negative imm", 1, 1, [] { return psx_ws_cull_slti(-70000, 0xFFF0); }},
        {"slti_lower 0: -54", 1, 1, [] { return psx_ws_cull_slti_lower(-54, 0); }},
        {"slti_lower 0: -53", 0, 1, [] { return psx_ws_cull_slti_lower(-53, 0); }},
        {"bltz -53", 0, 1, [] { return psx_ws_cull_bltz(-53); }},
        {"bltz -54", 1, 1, [] { return psx_ws_cull_bltz(-54); }},
        {"bgez -53", 1, 0, [] { return psx_ws_cull_bgez(-53); }},
        {"vxrange 320: -53", 1, 0, [] { return psx_ws_cull_vxrange(-53, 320); }},
        {"vxrange 320: 373", 0, 0, [] { return psx_ws_cull_vxrange(373, 320); }},
        {"depth 1000", 1333, 1000, [] { return psx_ws_depth_bound(1000); }},
        {"plane_nx 4096", 3072, 4096, [] { return psx_ws_plane_nx(4096); }},
        {"xclip 100", 2147483647, 100, [] { return psx_ws_xclip_bound(100); }},
        {"clip edge 0", -53, 0, [] { return psx_ws_clip_edge_x(0, 320); }},
        {"clip edge 320", 373, 320, [] { return psx_ws_clip_edge_x(320, 320); }},
        {"clip edge 100", 100, 100, [] { return psx_ws_clip_edge_x(100, 320); }},
        {"screen bound -10", -63, -10, [] { return psx_ws_screen_x_bound(-10); }},
        {"screen bound 0", 0, 0, [] { return psx_ws_screen_x_bound(0); }},
        {"player bound 320", 426, 320, [] { return psx_ws_player_x_bound(320); }},
        {"masked reject 0x3 & 0x4", 0, 1, [] { return psx_ws_masked_reject(0x3, 0x4); }},
        {"masked reject 0x6 & 0x4", 1, 1, [] { return psx_ws_masked_reject(0x6, 0x4); }},
        {"keep forced 1", 1, 0, [] { return psx_ws_cull_keep_result(0, 1); }},
        {"scale 100 half 160", 133, 100, [] { return psx_ws_cull_scale(100, 160); }},
        {"scale saturates", 2147483647, 2000000000, [] { return psx_ws_cull_scale(2000000000, 1); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.fn(), c.wide) << c.what;
    // The 4:3 column is what the plain comparison or the unchanged value gives, for example -53 <
    // 0 is 1.
    four_three();
    for (const Case& c : cases) EXPECT_EQ(c.fn(), c.four_three) << c.what << " at 4:3";
    // A range site with imm 320 and an activation guard of 8 tests x <u 320 + 2 x (53 + 8) = 442.
    wide();
    gpu_ws_set_activation_guard_pixels(8);
    EXPECT_EQ(320 + 2 * psx_ws_activation_margin(), 442);
}

TEST_F(WidescreenSites, RecordTablesNeedTheirInstructionWord) {
    const uint32_t keep_addr[] = {0x80040000u}, keep_word[] = {0x2A08000Cu};
    const int32_t keep_result[] = {1};
    // A record matches on address and instruction word together, because overlays can load
    // different code at the same address.
    gpu_ws_set_cull_keep_sites(keep_addr, keep_word, keep_result, 1);
    int out = -1;
    // The return value says whether the site matched; the answer itself goes to out. The game's
    // result here is 0, so the 1 in out comes from the record.
    EXPECT_EQ(psx_ws_cull_keep_site(0xA0040000u, 0x2A08000Cu, 0, &out), 1);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(psx_ws_cull_keep_site(0x80040000u, 0x2A08000Du, 0, &out), 0);  // another word: vanilla
    // An override of 0 removes the margin even at 16:9. The site still matches but passes the
    // game's 0 through.
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_cull_keep_site(0x80040000u, 0x2A08000Cu, 0, &out), 1);
    EXPECT_EQ(out, 0);  // the game's own result while nothing is widened
    // -1 lifts the override. With the margin still 0, the scale check below would compare 100 <
    // 120 and give 1.
    gpu_ws_set_margin_override(-1);
    // Scale: SLT compares signed after scaling rs.
    const uint32_t scale_addr[] = {0x80040010u}, scale_word[] = {0x0085102Au};
    const int32_t operand[] = {0}, half[] = {160};
    gpu_ws_set_cull_scale_sites(scale_addr, scale_word, operand, half, 1);
    EXPECT_EQ(psx_ws_cull_scale_site(0x80040010u, 0x0085102Au, 100, 120, &out), 1);
    EXPECT_EQ(out, 0);  // 133 < 120 is false
    // Masked reject with mask 0x4.
    const uint32_t mr_addr[] = {0x80040020u}, mr_word[] = {0x14800005u}, mr_mask[] = {0x4u};
    ASSERT_EQ(gpu_ws_set_masked_reject_sites(mr_addr, mr_word, mr_mask, 1), 1);
    // Only the masked bit counts while widened: 0x3 & 0x4 is 0, so the object is not rejected,
    // while 0x6 & 0x4 is nonzero and rejects it. The last argument is the result for an address
    // that is no site.
    EXPECT_EQ(psx_ws_masked_reject_site(0x80040020u, 0x14800005u, 0x3, 1), 0);
    EXPECT_EQ(psx_ws_masked_reject_site(0x80040020u, 0x14800005u, 0x6, 1), 1);
    EXPECT_EQ(psx_ws_masked_reject_site(0x80040024u, 0x14800005u, 0x3, 1), 1);  // not a site: the default
    // More than 256 is refused with one line and the old table stays.
    testing::internal::CaptureStderr();
    // The arrays hold one element each, so the count has to be refused before any entry is read.
    EXPECT_EQ(gpu_ws_set_masked_reject_sites(mr_addr, mr_word, mr_mask, 257), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kelvardin: invalid masked reject site count 257\n");
    EXPECT_EQ(psx_ws_masked_reject_site(0x80040020u, 0x14800005u, 0x3, 1), 0);
    // NCLIP sites: only sign branches; a "previous" mark needs an existing site.
    const uint32_t nc_addr[] = {0x80040030u}, nc_bad[] = {0x14800005u}, nc_good[] = {0x1C400003u};
    // One capture spans all four calls: the two refusals must write one line each and the two
    // accepted calls nothing, hence the count of two newlines below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(nc_addr, nc_bad, 1), 0);
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(nc_addr, nc_good, 1), 1);
    EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x80040034u, 0x1C400003u), 0);
    EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x80040030u, 0x1C400003u), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_EQ(err.rfind("kelvardin: ", 0), 0u) << err;
}

TEST_F(WidescreenSites, AnglesWidenOnlyWithAMargin) {
    const uint32_t addr[] = {0x80050000u}, word[] = {0x24040200u};  // ADDIU a0, zero, 512
    gpu_ws_set_angle_sites(addr, word, 1);
    int out = 0;
    ASSERT_EQ(psx_ws_angle_site(0x80050000u, 0x24040200u, &out), 1);
    // Angles have 4096 steps per turn, so 512 is 45 degrees. The tangent is scaled by 213/160:
    // atan(1.33125) is about 53.09 degrees, or 604 steps.
    EXPECT_EQ(out, 604);
    // Results are rounded to the nearest step (256 gives about 328.5, so 329) and capped at 1023,
    // one step below a quarter turn. A negative angle also ends at the cap, not at 0.
    struct Case {
        int angle, m, want;
    } cases[] = {{512, 0, 512},    {512, 53, 604},   {256, 53, 329}, {0, 53, 0},
                 {2000, 53, 1023}, {1023, 53, 1023}, {1, 53, 1},     {-5, 53, 1023}};
    for (const Case& c : cases) EXPECT_EQ(psx_ws_widen_angle_q12(c.angle, c.m), c.want) << c.angle << " m " << c.m;
    four_three();
    EXPECT_EQ(psx_ws_angle_widen(512), 512);
    uint64_t calls = 0, identity = 0;
    uint32_t vanilla = 0, widened = 0;
    gpu_ws_get_angle_stats(&calls, &identity, &vanilla, &widened);
    // Only the site lookup and the 4:3 call are counted; the eight direct calls with an explicit
    // margin are not. The last pair stays 512 and 604 because the identity call does not overwrite
    // it.
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(identity, 1u);
    EXPECT_EQ(vanilla, 512u);
    EXPECT_EQ(widened, 604u);
}

TEST_F(WidescreenSites, AspectConeByIndependentGeometry) {
    // Forward along +x, a 45-degree half-angle (cos 724/1024); the cone widens by (m + 160) / 160 sideways.
    const int cos45 = 724;
    // The point is relative to the cone's tip, with z vertical. At 1000 ahead, a sideways offset
    // of 1100 has tangent 1.1: outside the plain cone's 1.0 but inside the widened 1.33, which
    // 1400 exceeds again.
    struct Case {
        int px, py, pz, m;
        int inside;
    } cases[] = {
        {1000, 0, 0, 0, 1},                              // straight ahead
        {-1000, 0, 0, 0, 0},                             // behind
        {1000, 990, 0, 0, 1},                            // just inside 45 degrees sideways
        {1000, 1100, 0, 0, 0},                           // outside at 4:3
        {1000, 1100, 0, 53, 1},                          // inside the widened cone (tan 45 x 213/160 = 1.33)
        {1000, 1400, 0, 53, 0}, {1000, 0, 1100, 53, 0},  // vertical offsets are not widened
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_aspect_cone_contains(c.px, c.py, c.pz, 4096, 0, 0, cos45, c.m), c.inside)
            << c.px << "," << c.py << "," << c.pz << " m " << c.m;
    EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 0, 0, 0, 0, 4096, cos45, 0), 0);  // forward straight up: refused
    // The point lies straight ahead and would be inside any valid cone, so these zeros come from
    // the argument checks: the cosine must be strictly between 0 and 1024, and the margin must not
    // be negative.
    EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 0, 0, 4096, 0, 0, 0, 0), 0);
    EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 0, 0, 4096, 0, 0, 1024, 0), 0);
    EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 0, 0, 4096, 0, 0, cos45, -1), 0);
}

TEST_F(WidescreenSites, DrawDistanceClampSitesAndSwitch) {
    // Switch and list are both cleared first, and again at the end, so the live flag depends only
    // on what this test sets.
    psx_mod_set_draw_distance_clamp(0);
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    psx_mod_set_draw_distance_clamp(1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);  // on, but no sites
    std::vector<PSXDrawDistanceClampSite> sites;
    // Addresses run downwards while max counts up, so max tells which input entry was found: i =
    // 255 lies at 0x800600B0.
    for (uint32_t i = 0; i < 300; ++i) sites.push_back({0x80060000u + 4 * (299 - i), 0x00851021u, 5, int32_t(i)});
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), 300), 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kelvardin: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
    // The first 256 given (addresses 0x...4AC down to 0x...0B0), sorted: both aliases find one; another word none.
    const PSXDrawDistanceClampSite* s = psx_draw_distance_clamp_find(0x000600B0u, 0x00851021u);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->max, 255);
    // This is the first entry given and has one of the highest addresses. It survives only because
    // the cap is applied in the given order, before sorting; sorting first would have kept
    // 0x80060000 to 0x800603FC.
    EXPECT_NE(psx_draw_distance_clamp_find(0x800604ACu, 0x00851021u), nullptr);
    EXPECT_EQ(psx_draw_distance_clamp_find(0x800600ACu, 0x00851021u), nullptr);  // past the cap
    EXPECT_EQ(psx_draw_distance_clamp_find(0x800600B0u, 0x00851023u), nullptr);
    psx_mod_set_draw_distance_clamp(0);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    psx_draw_distance_set_clamp_sites(nullptr, 0);
}

}  // namespace

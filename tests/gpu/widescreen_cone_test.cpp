// Aspect-cone sites: a culled object is kept when it lies inside the view cone widened by the X margin, objects
// kept before keep a hysteresis margin, and the queue guard refuses objects whose queue is nearly full.
// Forward vector along +z, cone half-angle 45 degrees (cosine 724/1024): at z = 1000 the 4:3 cone reaches
// x = 1000.2; at 16:9 with 9 cull-guard pixels (X margin 62) it reaches 1331.5 (margin 53, the visible test),
// 1387.8 (62, the guard test) and 1512.8 (82, with 20 hysteresis pixels).
#include <string>

#include "bus/bus.h"
#include "widescreen/widescreen_internal.h"
#include "gpu_test_util.h"
#include "overlay/overlay_loader.h"
#include "tests/support/guest_boot.h"

#define PSX_OVERLAY_RUNTIME
#include "psx_overlay.h"

using namespace gputest;

extern "C" uint64_t s_frame_count;

namespace {

constexpr uint32_t kSite = 0x80012000u;
constexpr uint32_t kWord = 0x0109102Au;  // slt v0, t0, t1
constexpr uint32_t kForward = 0x80100000u;
constexpr uint32_t kQueueCount = 0x80100010u;
constexpr uint32_t kTypeOffset = 8;
constexpr int kVisible = 1300, kGuard = 1360, kHysteresis = 1450, kOutside = 1600;

class WidescreenCone : public GpuTest {
protected:
    void SetUp() override {
        zp_test_boot_memory();
        GpuTest::SetUp();
        gpu_ws_reset_for_test();
        s_frame_count = 100;
        psx_write_word(kForward, 0x10000000u);  // x 0, z 4096
        psx_write_word(kForward + 4, 0);        // y 0
        configure(1);
        wide();
    }
    void TearDown() override { gpu_ws_reset_for_test(); }
    static void wide() {
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_cull_guard_pixels(9);
    }
    // One site (object in a0, x in a1, z in a2, y in a3); queue 0 takes object type 5, capacity 20, reserve 4.
    static void configure(uint32_t queue_guard) {
        const uint32_t addr[] = {kSite}, word[] = {kWord}, cosine[] = {724}, obj[] = {4}, x[] = {5}, z[] = {6},
                       y[] = {7}, guard[] = {queue_guard};
        const uint32_t counts[] = {kQueueCount, 0, 0}, caps[] = {20, 0, 0}, masks[] = {1u << 5, 0, 0};
        gpu_ws_set_aspect_cone(addr, word, cosine, obj, x, z, y, guard, 1, kForward, kTypeOffset, 20, 4, counts, caps,
                               masks);
    }
    static int cull(uint32_t key, int x, int game = 1) {
        return psx_ws_aspect_cone_result(kSite, game, key, x, 1000, 0);
    }
    static GpuWsAspectConeSiteDebug site_debug() {
        GpuWsAspectConeSiteDebug d{};
        EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite & 0x1FFFFFFFu, &d), 1);
        return d;
    }
};

TEST_F(WidescreenCone, WidenedConeGuardAndHysteresis) {
    constexpr uint32_t a = 0x80110000u, b = 0x80110100u;
    psx_write_word(a + kTypeOffset, 1);  // a type no queue takes: the guard is skipped
    psx_write_word(b + kTypeOffset, 1);
    struct Step {
        const char* what;
        uint32_t key;
        int x, game, result;
    };
    const Step steps[] = {
        {"never kept, in the hysteresis band only", a, kHysteresis, 1, 1},
        {"the game keeps it", a, kOutside, 0, 0},
        {"kept before: hysteresis keeps it", a, kHysteresis, 1, 0},
        {"beyond every cone", a, kOutside, 1, 1},
        {"no longer kept", a, kHysteresis, 1, 1},
        {"inside the widened cone", b, kVisible, 1, 0},
        {"inside the guard cone", b, kGuard, 1, 0},
        {"inside the 4:3 cone, game culled anyway", b, 900, 1, 0},
    };
    for (const Step& s : steps) EXPECT_EQ(cull(s.key, s.x, s.game), s.result) << s.what;
    const GpuWsAspectConeSiteDebug d = site_debug();
    EXPECT_EQ(d.address, 0x80012000u);
    const uint64_t expected[8] = {8, 0, 1, 2, 1, 1, 3, 0};  // by kind, in the debug record's order
    for (int i = 0; i < 8; ++i) EXPECT_EQ(d.counters[i], expected[i]) << i;
    GpuWsDebug g{};
    gpu_ws_get_debug(&g);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g.aspect_cone[i], expected[i]) << i;
    EXPECT_EQ(psx_ws_aspect_cone_result(0x80012004u, 1, a, kVisible, 1000, 0), 1);  // no site there
}

TEST_F(WidescreenCone, FourThreeIsIdentityAndForgetsKeptObjects) {
    constexpr uint32_t a = 0x80110000u;
    psx_write_word(a + kTypeOffset, 1);
    EXPECT_EQ(cull(a, kOutside, 0), 0);  // kept
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(cull(a, kVisible, 1), 1);
    EXPECT_EQ(cull(a, kVisible, 0), 0);
    EXPECT_EQ(site_debug().counters[1], 2u);
    wide();
    EXPECT_EQ(cull(a, kHysteresis), 1);  // the keep was forgotten with the first 4:3 call
}

TEST_F(WidescreenCone, QueueGuardKeepsRoomInTheQueue) {
    constexpr uint32_t obj = 0x80110000u, other_type = 0x80110100u;
    psx_write_word(obj + kTypeOffset, 5);
    psx_write_word(other_type + kTypeOffset, 6);
    struct Case {
        const char* what;
        uint32_t key, counter, guard;
        int x, result;
    };
    const Case cases[] = {
        {"counter 15 of limit 16", obj, 15, 1, kGuard, 0},
        {"counter 16", obj, 16, 1, kGuard, 1},
        {"counter 16, guard off at the site", obj, 16, 0, kGuard, 0},
        {"counter 16, inside the visible cone", obj, 16, 1, kVisible, 0},
        {"counter 16, a type no queue takes", other_type, 16, 1, kGuard, 0},
        {"key 0", 0, 0, 1, kGuard, 1},
    };
    for (const Case& c : cases) {
        configure(c.guard);
        psx_write_word(kQueueCount, c.counter);
        EXPECT_EQ(cull(c.key, c.x), c.result) << c.what;
    }
    configure(1);
    psx_write_word(kQueueCount, 16);
    cull(obj, kGuard);
    EXPECT_EQ(site_debug().counters[7], 1u);
    GpuWsDebug g{};
    gpu_ws_get_debug(&g);
    EXPECT_EQ(g.aspect_cone_queue_highwater[0], 16u);
}

TEST_F(WidescreenCone, GuestDataOutsideRamAndScratchpadHasNoValue) {
    // Queue 0 takes object types 0 and 5; its counter stands at 16 of limit 16.
    auto set = [](uint32_t forward, uint32_t counter_at) {
        const uint32_t addr[] = {kSite}, word[] = {kWord}, cosine[] = {724}, guard[] = {1};
        const uint32_t counts[] = {counter_at, 0, 0}, caps[] = {20, 0, 0}, masks[] = {1u | 1u << 5, 0, 0};
        gpu_ws_set_aspect_cone(addr, word, cosine, nullptr, nullptr, nullptr, nullptr, guard, 1, forward, kTypeOffset,
                               20, 4, counts, caps, masks);
    };
    constexpr uint32_t obj = 0x80110000u, io_key = 0x1F801000u;  // io_key + offset is a device register
    constexpr uint32_t scratch_counter = 0x1F800100u;
    psx_write_word(obj + kTypeOffset, 5);
    psx_write_word(kQueueCount, 16);
    psx_write_word(scratch_counter, 16);
    struct Case {
        const char* what;
        uint32_t forward, counter_at, key;
        int x, result;
        uint32_t highwater;
    };
    const Case cases[] = {
        {"readable type and counter: refused", kForward, kQueueCount, obj, kGuard, 1, 16},
        {"counter in the scratchpad: refused", kForward, scratch_counter, obj, kGuard, 1, 16},
        {"object type unreadable: guard skipped", kForward, kQueueCount, io_key, kGuard, 0, 16},
        {"counter unreadable: guard skipped", kForward, 0x1F801070u, obj, kGuard, 0, 0},
        {"counter in ROM: guard skipped", kForward, 0xBFC00000u, obj, kGuard, 0, 0},
        {"forward vector unreadable: no cone holds it", 0x1F801040u, kQueueCount, obj, kVisible, 1, 16},
    };
    for (const Case& c : cases) {
        set(c.forward, c.counter_at);
        EXPECT_EQ(cull(c.key, c.x), c.result) << c.what;
        GpuWsDebug g{};
        gpu_ws_get_debug(&g);
        EXPECT_EQ(g.aspect_cone_queue_highwater[0], c.highwater) << c.what;
    }
}

TEST_F(WidescreenCone, NinthObjectOnOneEntryReplacesTheLeastRecentlySeen) {
    // Keys 2048 apart share their hash's low nine bits: all nine probe the same eight entries.
    auto key = [](int j) { return 0x80120000u + 2048u * uint32_t(j); };
    for (int j = 0; j < 10; ++j) psx_write_word(key(j) + kTypeOffset, 1);
    for (int j = 0; j < 8; ++j) {
        s_frame_count = 100 + uint64_t(j);
        cull(key(j), kOutside, 0);
    }
    s_frame_count = 108;
    cull(key(0), kOutside, 0);  // seen again: object 1 is now the least recent
    s_frame_count = 109;
    cull(key(8), kOutside, 0);
    EXPECT_EQ(cull(key(0), kHysteresis), 0);
    EXPECT_EQ(cull(key(3), kHysteresis), 0);
    EXPECT_EQ(cull(key(8), kHysteresis), 0);
    EXPECT_EQ(cull(key(1), kHysteresis), 1);  // its entry went to the ninth
    // 121 frames later every entry is stale: a new object claims the first probed one, object 0's.
    s_frame_count = 110 + 121;
    cull(key(9), kOutside, 0);
    EXPECT_EQ(cull(key(0), kHysteresis), 1);
}

TEST_F(WidescreenCone, InterpreterSiteReadsTheConfiguredRegisters) {
    static CPUState ctx;
    ctx.gpr[4] = 0x80110000u;
    psx_write_word(ctx.gpr[4] + kTypeOffset, 1);
    ctx.gpr[5] = 0xFFFF0000u | uint32_t(uint16_t(-kVisible));  // low halfword signed: x = -1300
    ctx.gpr[6] = 0x00010000u | 1000u;
    ctx.gpr[7] = 0;
    int out = -1;
    EXPECT_EQ(psx_ws_aspect_cone_site(&ctx, 0xA0012000u, kWord, 1, &out), 1);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(psx_ws_aspect_cone_site(&ctx, kSite, 0, 1, &out), 1);  // word 0 matches any
    EXPECT_EQ(psx_ws_aspect_cone_site(&ctx, kSite, kWord + 1, 1, &out), 0);
    ctx.gpr[5] = uint32_t(-kOutside);
    EXPECT_EQ(psx_ws_aspect_cone_site(&ctx, kSite, kWord, 1, &out), 1);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(g_psx_ws_interp_sites_live, 1);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                           nullptr, nullptr, nullptr);
    EXPECT_EQ(g_psx_ws_interp_sites_live, 0);
}

TEST_F(WidescreenCone, CompiledOverlaysReachTheResultThroughTheirTable) {
    const auto* t = static_cast<const OverlayCallbacks*>(overlay_loader_callbacks());
    ASSERT_NE(t, nullptr);
    constexpr uint32_t a = 0x80110000u;
    psx_write_word(a + kTypeOffset, 1);
    auto halves = [](int lo, int hi) { return uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16; };
    struct Case {
        const char* what;
        int x, z, y, game, result;
    };
    const Case cases[] = {
        {"culled, inside the widened cone", -kVisible, 1000, 0, 1, 0},
        {"culled, outside every cone", kOutside, 1000, 0, 1, 1},
        {"culled, behind the camera", kVisible, -1000, 0, 1, 1},
        {"culled, far above the cone", 0, 1000, -1500, 1, 1},
        {"kept by the game", kOutside, 1000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t->ws_aspect_cone_result(kSite, a + 0x100u * uint32_t(&c - cases), halves(c.x, c.z),
                                           halves(c.y, c.game)),
                  c.result)
            << c.what;
    }
    EXPECT_EQ(t->ws_aspect_cone_result(kSite + 4, a, halves(kOutside, 1000), halves(0, 1)), 1);  // no site there
    EXPECT_EQ(site_debug().counters[0], 5u);
}

}  // namespace

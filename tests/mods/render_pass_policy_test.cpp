// What guest code may touch while a render pass runs: stores land in RAM and the scratchpad (which the checkpoint
// puts back), reach the GPU and DMA registers the pass is meant to drive, or are refused and counted by device
// class; reads of the serial port, the CD-ROM, the MDEC and the SPU are refused, every other register reads as
// usual. And the plug-in entries that refuse outside a pass, or before the back end is asked anything.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bus/bus.h"
#include "devices/dma.h"
#include "diag/mod_hooks.h"
#include "diag/netplay_hooks.h"
#include "gte/gte.h"
#include "mods/mod_api_setters.h"
#include "mods/mods_hook_install.h"
#include "mods/render_pass.h"
#include "present/present.h"
#include "psx_mod_plugin.h"
#include "tests/mods/runtime_test_util.h"
#include "tests/support/core_fixture.h"

namespace {

constexpr uint32_t kSpu = 0, kCd = 1, kTimer = 2, kDma = 3, kGpu = 4, kOther = 5;

class RenderPassPolicy : public GuestMachine {
protected:
    void SetUp() override {
        GuestMachine::SetUp();
        saved_hooks_ = g_mod_hooks;
        mods_install_hooks();
        render_pass_reset_session();
    }
    void TearDown() override {
        g_psx_render_pass_active = 0;
        g_mod_hooks = saved_hooks_;
        render_pass_reset_session();
    }
    static RenderPassStats stats() {
        RenderPassStats s{};
        render_pass_get_stats(&s);
        return s;
    }
    ModHooks saved_hooks_{};
};

// Each store inside a pass: performed (the class is -1), forwarded to its device, or refused and counted under its
// class.
TEST_F(RenderPassPolicy, StoresAreKeptForwardedOrRefusedByDeviceClass) {
    struct Case {
        const char* what;
        uint32_t address, value, width;
        int refused_as;  // -1 performed or forwarded
    } const cases[] = {
        {"RAM through KSEG0", 0x80001000u, 0x11223344u, 4, -1},
        {"scratchpad", 0x1F800010u, 0x55u, 1, -1},
        {"GP0 word", 0x1F801810u, 0x00000000u, 4, -1},
        {"GP0 halfword", 0x1F801810u, 0x1234u, 2, kGpu},
        {"GP1 GPU info (0x10)", 0x1F801814u, 0x10000007u, 4, -1},
        {"GP1 DMA direction (0x04)", 0x1F801814u, 0x04000002u, 4, -1},
        {"GP1 display mode (0x08)", 0x1F801814u, 0x08000001u, 4, kGpu},
        {"DMA channel 2 MADR", 0x1F8010A0u, 0x00012340u, 4, -1},
        {"DMA channel 6 BCR", 0x1F8010E4u, 0x00000010u, 4, -1},
        {"DMA channel 4 MADR", 0x1F8010C0u, 0x00012340u, 4, kDma},
        {"DPCR", 0x1F8010F0u, 0x07654321u, 4, -1},
        {"I_MASK", 0x1F801074u, 0x0000000Du, 4, -1},
        {"root counter 0 mode", 0x1F801104u, 0x0000u, 2, kTimer},
        {"root counter 2 target", 0x1F801128u, 0x0100u, 2, kTimer},
        {"just past the root counters", 0x1F801130u, 0x0u, 4, kOther},
        {"CD-ROM index", 0x1F801800u, 0x1u, 1, kCd},
        {"SPU voice volume", 0x1F801C00u, 0x3FFFu, 2, kSpu},
        {"serial port data", 0x1F801040u, 0xFFu, 1, kOther},
        {"BIOS ROM", 0xBFC00000u, 0x1u, 4, kOther},
        {"KSEG2", 0xFFFE0130u, 0x1u, 4, kOther},
        {"between RAM and the scratchpad", 0x1F000000u, 0x1u, 4, kOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t before[6];
        std::memcpy(before, g_render_pass_dropped_writes, sizeof before);
        g_psx_render_pass_active = 1;
        if (c.width == 4)
            psx_write_word(c.address, c.value);
        else if (c.width == 2)
            psx_write_half(c.address, c.value);
        else
            psx_write_byte(c.address, c.value);
        g_psx_render_pass_active = 0;
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(g_render_pass_dropped_writes[k] - before[k], k == c.refused_as ? 1u : 0u) << "class " << k;
        const RenderPassStats s = stats();
        if (c.refused_as >= 0) {
            EXPECT_EQ(s.dropped[c.refused_as], g_render_pass_dropped_writes[c.refused_as]);
        }
    }
    // The forwarded ones reached their devices; RAM and the scratchpad hold what was stored.
    EXPECT_EQ(dma_read(0x1F8010A0u), 0x00012340u);
    EXPECT_EQ(dma_get_dpcr(), 0x07654321u);
    EXPECT_EQ(psx_read_word(0x80001000u), 0x11223344u);
    EXPECT_EQ(psx_read_byte(0x1F800010u), 0x55u);
}

// With 2 MiB of RAM a store 2 MiB + 4 above the base wraps onto physical 4, and the checkpoint takes it back.
TEST_F(RenderPassPolicy, AStoreThroughTheRamMirrorWrapsAndIsRolledBack) {
    ASSERT_EQ(g_psx_ram_size, 0x200000u);
    psx_write_word(0x80000004u, 0xCAFEF00Du);
    ASSERT_EQ(checkpoint_save(&ctx), 1);
    g_psx_render_pass_active = 1;
    psx_write_word(0x80200004u, 0x12345678u);
    g_psx_render_pass_active = 0;
    EXPECT_EQ(psx_read_word(0x80000004u), 0x12345678u);
    checkpoint_restore(&ctx);
    EXPECT_EQ(psx_read_word(0x80000004u), 0xCAFEF00Du);
}

// Inside a pass the serial port, CD-ROM, MDEC and SPU read as 0 without touching the device and count as refused;
// every other register (the fix: the root counters, the interrupt controller, the GPU) reads as usual. Outside a
// pass nothing is refused.
TEST_F(RenderPassPolicy, OnlyUncheckpointedDevicesAreRefusedToReads) {
    struct Case {
        const char* what;
        uint32_t address, width;
        bool refused;
    } const cases[] = {
        {"serial port status", 0x1F801044u, 2, true},
        {"serial port last", 0x1F80105Eu, 2, true},
        {"CD-ROM status", 0x1F801800u, 1, true},
        {"CD-ROM last", 0x1F801803u, 1, true},
        {"MDEC status", 0x1F801824u, 4, true},
        {"SPU status", 0x1F801DAEu, 2, true},
        {"SPU last", 0x1F801FFEu, 2, true},
        {"root counter 1", 0x1F801110u, 2, false},
        {"I_STAT", 0x1F801070u, 4, false},
        {"GPU status", 0x1F801814u, 4, false},
        {"DMA channel 2", 0x1F8010A8u, 4, false},
        {"just past the serial port", 0x1F801060u, 4, false},
        {"just past the MDEC", 0x1F801828u, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t refused = stats().device_reads;
        EXPECT_EQ(render_pass_mmio_read_allowed(c.address, c.width), 1) << "outside a pass";
        g_psx_render_pass_active = 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(render_pass_mmio_read_allowed(c.address, c.width), c.refused ? 0 : 1);
        testing::internal::GetCapturedStderr();
        g_psx_render_pass_active = 0;
        const RenderPassStats s = stats();
        EXPECT_EQ(s.device_reads, refused + (c.refused ? 1 : 0));
        if (c.refused) {
            EXPECT_EQ(s.last_device_read, c.address);
            EXPECT_EQ(s.last_device_read_width, c.width);
            EXPECT_STREQ(s.last_failure.reason, "device_read");
        }
    }
    // Through the bus: a refused read answers 0; the root counter reads its real value.
    const uint32_t counter_mode = psx_read_half(0x1F801104u);
    g_psx_render_pass_active = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_read_byte(0x1F801800u), 0u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_read_half(0x1F801104u), counter_mode);
    g_psx_render_pass_active = 0;
}

// Two hashes of an unchanged state agree; one register other than the pc changes it; the pc alone does not.
TEST_F(RenderPassPolicy, TheStateHashCoversTheRegistersButNotThePc) {
    ASSERT_EQ(checkpoint_save(&ctx), 1);  // the DMA buffer exists from here on, as during a pass
    const uint64_t h = state_hash(&ctx);
    EXPECT_EQ(state_hash(&ctx), h);
    ctx.pc += 4;
    EXPECT_EQ(state_hash(&ctx), h);
    ctx.gpr[9] ^= 1;
    EXPECT_NE(state_hash(&ctx), h);
    ctx.gpr[9] ^= 1;
    ctx.gte_ctrl[31] ^= 0x80000000u;
    EXPECT_NE(state_hash(&ctx), h);
    ctx.gte_ctrl[31] ^= 0x80000000u;
    psx_write_byte(0x1F8003FFu, psx_read_byte(0x1F8003FFu) ^ 1);
    EXPECT_NE(state_hash(&ctx), h) << "the scratchpad's last byte";
    checkpoint_restore(&ctx);
    EXPECT_EQ(state_hash(&ctx), h);
}

// The pass-only entries refuse outside a pass and count nothing; inside, the pose is checked field by field.
TEST_F(RenderPassPolicy, PassOnlyEntriesRefuseOutsideAPassAndCheckThePose) {
    GteRenderPose pose{};
    pose.struct_size = sizeof pose;
    pose.rotation[0] = pose.rotation[4] = pose.rotation[8] = 4096;
    EXPECT_EQ(psx_mod_render_view(&pose), 0) << "a valid pose outside a pass";
    EXPECT_EQ(psx_mod_render_view_offset(1, 2, 3), 0);
    EXPECT_EQ(psx_mod_run_guest_span(&ctx, 0x80010000u, 0x80010010u), 0);
    EXPECT_EQ(stats().spans, 0u);
    EXPECT_EQ(stats().span_failures, 0u);

    GteRenderPose saved{};
    gte_render_pose_get(&saved);
    struct Case {
        const char* what;
        void (*change)(GteRenderPose&);
        int accepted;
    } const cases[] = {
        {"identity", [](GteRenderPose&) {}, 1},
        {"rotation 4096 and -4096", [](GteRenderPose& p) { p.rotation[1] = -4096; }, 1},
        {"rotation 4097", [](GteRenderPose& p) { p.rotation[3] = 4097; }, 0},
        {"translation 65536", [](GteRenderPose& p) { p.view[2] = 65536; }, 1},
        {"translation -65537", [](GteRenderPose& p) { p.view[0] = -65537; }, 0},
        {"projection flag 2", [](GteRenderPose& p) { p.project = 2; }, 0},
        {"projection without focal lengths", [](GteRenderPose& p) { p.project = 1; }, 0},
        {"projection with focal lengths",
         [](GteRenderPose& p) {
             p.project = 1;
             p.xmul = p.ymul = 0x10000;
         },
         1},
        {"reference distance 65536", [](GteRenderPose& p) { p.divisor = 65536; }, 0},
        {"struct_size 75", [](GteRenderPose& p) { p.struct_size = 75; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GteRenderPose p = pose;
        c.change(p);
        g_psx_render_pass_active = 1;
        EXPECT_EQ(psx_mod_render_view(&p), c.accepted);
        g_psx_render_pass_active = 0;
    }
    g_psx_render_pass_active = 1;
    EXPECT_EQ(psx_mod_render_view(nullptr), 0);
    EXPECT_EQ(psx_mod_render_view_offset(7, -8, 9), 1);
    GteRenderView view{};
    gte_render_view_get(&view);
    EXPECT_EQ(view.x, 7);
    EXPECT_EQ(view.y, -8);
    EXPECT_EQ(view.z, 9);
    g_psx_render_pass_active = 0;
    gte_render_pose_set(&saved);
}

// Plans with impossible arguments give nothing and touch no counter; the open-generation flag is cleared all the
// same. The flip setting refuses anything above 1.
TEST_F(RenderPassPolicy, PlanAndFlipArgumentChecks) {
    uint32_t phases[8] = {};
    struct Case {
        uint32_t period, offset, max;
        uint32_t* out;
    } const cases[] = {{0, 0, 8, phases}, {9, 0, 8, phases}, {2, 9, 8, phases}, {2, 0, 0, phases}, {2, 0, 8, nullptr}};
    for (const Case& c : cases) {
        EXPECT_EQ(psx_mod_render_pass_plan(c.period, c.offset, c.out, c.max), 0u) << c.period << " " << c.offset;
        const RenderPassStats s = stats();
        EXPECT_EQ(s.plans + s.planned + s.wanted + s.refused, 0u);
    }
    EXPECT_EQ(psx_mod_set_render_pass_flip(2), 0);
    EXPECT_EQ(psx_mod_set_render_pass_flip(1), 1);
    EXPECT_EQ(psx_mod_set_render_pass_flip(0), 1);
    EXPECT_EQ(psx_mod_set_render_pass_netplay(5), 1);
    EXPECT_EQ(render_pass_netplay_enabled(), 1);
    render_pass_reset_session();
    EXPECT_EQ(render_pass_netplay_enabled(), 0) << "the session reset clears the permission";
}

// The admission checks that come before the back end's: netplay and replay states give 4, fast-forward 5; then the
// back end's own answer (1 without a context).
TEST_F(RenderPassPolicy, ReplayNetplayAndFastForwardStatesRefuseBeforeTheBackEnd) {
    const NetplayHooks saved = g_netplay_hooks;
    struct Case {
        const char* what;
        void (*set)();
        int plain, local_view;
    } const cases[] = {
        {"netplay active", [] { g_netplay_hooks.active = [] { return 1; }; }, 4, -1},
        {"netplay resimulating", [] { g_netplay_hooks.is_resimulating = [] { return 1; }; }, 4, 4},
        {"self-check resimulating", [] { g_netplay_hooks.selfcheck_resim_active = [] { return 1; }; }, 4, 4},
        {"rewind open", [] { g_netplay_hooks.rewind_is_open = [] { return 1; }; }, 4, 4},
        {"lockstep recording", [] { g_ls_mode = 1; }, 4, 4},
        {"lockstep replay", [] { g_ls_replay_active = 1; }, 4, 4},
        {"no netplay (local views need it)", [] {}, -1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        if (c.plain >= 0) {
            EXPECT_EQ(transaction_status(kRenderPassClassPlain), c.plain);
        }
        if (c.plain >= 0) {
            EXPECT_EQ(transaction_status(kRenderPassClassStereo), c.plain);
        }
        if (c.local_view >= 0) {
            EXPECT_EQ(transaction_status(kRenderPassClassLocalView), c.local_view);
        }
        g_netplay_hooks = saved;
        g_ls_mode = 0;
        g_ls_replay_active = 0;
    }
    // Nothing in the way: without an OpenGL context the back end cannot run passes.
    EXPECT_EQ(transaction_status(kRenderPassClassPlain), 1);
    EXPECT_EQ(psx_mod_render_pass_status(), 1u);
    // Netplay that allows passes lets a plain pass through to the next check.
    g_netplay_hooks.active = [] { return 1; };
    psx_mod_set_render_pass_netplay(1);
    s_presentation_fast_forward = 1;
    EXPECT_EQ(transaction_status(kRenderPassClassPlain), 5);
    EXPECT_EQ(transaction_status(kRenderPassClassLocalView), 5);
    s_presentation_fast_forward = 0;
    g_netplay_hooks = saved;
}

}  // namespace

namespace {

// A stereo pair's request is checked before anything runs: alpha_q16 is the pair's frame allowance, 1..8, and the
// rectangle must fit VRAM (y + h = 512 fits). Each refusal names itself; no back end here refuses the rest.
TEST_F(RenderPassPolicy, StereoRequestsAreCheckedBeforeTheStatus) {
    struct Case {
        const char* what;
        uint32_t alpha;
        uint16_t y, h;
        const char* failure;
    } const cases[] = {
        {"alpha 9", 9, 0, 16, "arguments"},
        {"alpha 0", 0, 0, 16, "arguments"},
        {"y + h = 513", 1, 497, 16, "arguments"},
        {"y + h = 512", 8, 496, 16, "status"},
    };
    RenderStereoCallback eye = [](CPUState*, void*, uint32_t) { return 1; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderStereoStats before{};
        render_stereo_get_stats(&before);
        const RenderPassRequest r{16, c.alpha, 0, c.y, 64, c.h};
        EXPECT_EQ(psx_mod_render_stereo(&ctx, &r, eye, nullptr), 0);
        RenderStereoStats s{};
        render_stereo_get_stats(&s);
        EXPECT_EQ(s.attempts, before.attempts + 1);
        EXPECT_EQ(s.refused, before.refused + 1);
        EXPECT_STREQ(s.last_failure, c.failure);
        EXPECT_EQ(s.last_eye, -1);
    }
    EXPECT_EQ(psx_mod_set_stereo_presentation(2), 0);
    EXPECT_EQ(psx_mod_set_stereo_presentation(1), 1);
}

}  // namespace

namespace {

using namespace runtimetest;

// Package "p", feature "f": the rate option a render-pass plug-in reads.
const std::string kRateOption =
    "[[option]]\nfeature = \"f\"\nid = \"rate\"\nlabel = \"Rate\"\ntype = \"choice\"\ndefault = \"display\"\n"
    "choice = [{ value = \"display\", label = \"Display\" }, { value = \"90\", label = \"90\" }, "
    "{ value = \"90x\", label = \"Odd\" }]\n";

class RenderPassRate : public RuntimeTest {
protected:
    void SetUp() override {
        dir.write("mods/installed/p/1.0.0/manifest.toml", manifest("p", kRateOption));
        ASSERT_TRUE(start());
    }
    void select(const char* value) {
        RuntimeMods& s = KelvardinV4::mod_runtime_state();
        ASSERT_TRUE(s.manager.set_feature_option("p", "f", "rate", value));
        s.plan = ok_plan("fp");
        s.plan.selections = s.manager.effective_selections(nullptr, nullptr, nullptr);
    }
};

// "display" is the display refresh, a whole number is presents per second, anything with more characters is the
// display refresh too; each time the source follows guest flips, the blend holds and the flip setting is taken.
TEST_F(RenderPassRate, TheOptionGivesTheRate) {
    const struct {
        const char* value;
        int fps;
    } cases[] = {{"display", 0}, {"90", 90}, {"90x", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        select(c.value);
        g_frame_interpolation_fps = -1;
        g_frame_interpolation_blend = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(psx_mod_activate_render_pass_rate("p", "f", "rate", 1), 1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_frame_interpolation, 1);
        EXPECT_EQ(g_frame_interpolation_fps, c.fps);
        EXPECT_EQ(g_frame_interpolation_blend, 2);
        EXPECT_EQ(g_frame_interpolation_source, 1);
    }
    // A flip setting above 1 stops the activation before the rate is set.
    g_frame_interpolation_fps = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_mod_activate_render_pass_rate("p", "f", "rate", 2), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_frame_interpolation_fps, -1);
}

}  // namespace

// Render-pass transactions from end to end on the OpenGL back end (llvmpipe through SDL's offscreen driver). The
// test plug-in (tests/mods/plugins/render_pass_plugin.c, built against the plug-in header alone) asks for local
// views and plain passes around the guest program render_pass_scene's render routine, which draws into the pass
// rectangle and also writes RAM, the scratchpad, GTE registers and a root counter. Whatever a pass does, the
// machine afterwards is the machine without it; the program runs as generated code and interpreted alike.
#include <SDL.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "diag/mod_hooks.h"
#include "diag/netplay_hooks.h"
#include "diag/overlay_hooks.h"
#include "gl/frame_pacer.h"
#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_pass.h"
#include "gl/gl_renderer.h"
#include "mods/mods_hook_install.h"
#include "mods/render_pass.h"
#include "platform/dynlib.h"
#include "present/present.h"
#include "savestate/savestate.h"
#include "tests/gl/gl_test_util.h"
#include "tests/gl/stepping_clock.h"
#include "tests/guest/render_pass_scene.h"
#include "tests/mods/plugin_package.h"
#include "tests/mods/render_pass_plugin.h"
#include "tests/recompiler/guest_image.h"
#include "tests/savestate/machine_fixture.h"
#include "tests/support/exec_fixture.h"
#include "timing/timing.h"
#include "cpu/dispatch.h"
#include "cpu/exceptions.h"

extern "C" {
const PsxGameTables* rps_psx_game_tables(void);
}

namespace {

constexpr uint32_t kStop = 0x80001F00u;  // where the program's calls return: the run ends there
constexpr uint32_t kTimerClass = 2;
constexpr int kScale = 2;  // the back end's internal scale

using rptest::plugin;

// Everything a pass must leave as it found it: the machine's digests and clock (as the savestate tests compare two
// machines), the whole guest context, the store count and the CPU's VRAM image.
struct MachineDigest {
    savestate_test::MachineDigests parts;
    CPUState cpu;
    uint64_t stores;
    std::vector<uint16_t> vram;
};

MachineDigest machine_digest(CPUState& ctx) {
    psx_cyc_batch_flush();
    gl_renderer_sync_cpu();
    MachineDigest d{};
    d.parts = savestate_test::machine_digests(ctx);
    d.cpu = ctx;
    d.stores = g_guest_store_count;
    const uint16_t* v = gpu_get_vram();
    d.vram.assign(v, v + 1024 * 512);
    return d;
}

void expect_same_machine(const MachineDigest& got, const MachineDigest& want) {
    savestate_test::expect_same_machine(got.parts, want.parts);
    EXPECT_EQ(std::memcmp(&got.cpu, &want.cpu, sizeof got.cpu), 0) << "the guest context";
    EXPECT_EQ(got.stores, want.stores);
    EXPECT_TRUE(got.vram == want.vram) << "the CPU's VRAM image";
}

class RenderPass : public ExecMachine, public testing::WithParamInterface<std::tuple<bool, bool>> {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        ASSERT_NE(plugin().set_routine, nullptr) << "the plug-in did not load";
        ASSERT_TRUE(rc_test::read_exe(RPS_EXE, &image_));
        for (const char* name : {"main", "rp_render", "rp_spin", "rp_read_cd", "rp_frame", "rp_change_thread"}) {
            const uint32_t a = rc_test::map_symbol(RPS_MAP, name);
            ASSERT_NE(a, 0u) << name;
            symbols_.push_back(a);
        }
        saved_hooks_ = g_mod_hooks;
        saved_netplay_ = g_netplay_hooks;
        mods_install_hooks();
        ASSERT_TRUE(gltest::start_gl(kScale, &window_)) << "no OpenGL context";
        // The render thread cannot start under dual raster; once running, every pass entry takes it over.
        if (render_thread()) {
            ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        }
        gl_renderer_set_cpu_auth_dual(1);
        render_pass_reset_session();
        render_pass_reload_env_for_test();
        load_and_run_main();
    }
    void TearDown() override {
        unsetenv("PSX_RENDER_PASS_VERIFY");
        unsetenv("PSX_RENDER_PASS_WATCHDOG");
        render_pass_reload_env_for_test();
        checkpoint_fail_ram_for_test(0);
        gl_renderer_pass_force_refuse(0);
        render_pass_reset_session();
        gl_renderer_render_thread_stop();
        gl_renderer_set_cpu_auth_dual(0);
        gltest::stop_present(window_);
        g_mod_hooks = saved_hooks_;
        g_netplay_hooks = saved_netplay_;
        psx_game_tables_install(nullptr);
        ExecMachine::TearDown();
    }
    static bool native() { return std::get<0>(GetParam()); }
    static bool render_thread() { return std::get<1>(GetParam()); }
    uint32_t main_address() const { return symbols_[0]; }
    uint32_t render_routine() const { return symbols_[1]; }
    uint32_t spin_routine() const { return symbols_[2]; }
    uint32_t read_cd_routine() const { return symbols_[3]; }
    uint32_t change_thread_routine() const { return symbols_[5]; }

    // The program loaded and its main run to the end: both frames drawn, the second buffer shown.
    void load_and_run_main() {
        rc_test::load_program(&ctx, image_);
        if (native()) {
            psx_game_tables_install(rps_psx_game_tables());
            ASSERT_TRUE(psx_game_text_native_ok(render_routine())) << "rp_render runs as generated code";
        } else {
            dirty_ram_mark_executable_range(image_.base, uint32_t(image_.text.size()));
        }
        ctx.gpr[31] = kStop;
        psx_dispatch_call(&ctx, main_address(), kStop);
        psx_cyc_batch_flush();
        ASSERT_EQ(ctx.gpr[2], uint32_t(RP_FRAMES)) << "main's frames";
    }

    MachineDigest digest() { return machine_digest(ctx); }
    static RenderPassStats stats() {
        RenderPassStats s{};
        render_pass_get_stats(&s);
        return s;
    }
    // The back end's surfaces over the pass rectangle, read as they are (a peek would first pack the scaled
    // colour down): the native (1x) texture and the scaled colour.
    static std::vector<uint16_t> raw_rect() {
        gl_renderer_render_thread_sync("render pass test");
        gl_renderer_flush_cpu_uploads();
        std::vector<uint16_t> px(size_t(RP_RECT_W) * RP_RECT_H);
        glPixelStorei(GL_PACK_ALIGNMENT, 2);
        glr::p_glBindFramebuffer(GL_READ_FRAMEBUFFER, glr::context_state().raw_fbo);
        glReadPixels(RP_RECT_X, RP_RECT_Y, RP_RECT_W, RP_RECT_H, GL_RED_INTEGER, GL_UNSIGNED_SHORT, px.data());
        glr::p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return px;
    }
    static uint32_t hr_pixel(int x, int y) {
        gl_renderer_render_thread_sync("render pass test");
        std::vector<uint32_t> hr(size_t(1024) * kScale * 512 * kScale);
        EXPECT_EQ(gl_renderer_surface_io_for_test(-1, 0, hr.data()), 1);
        return hr[size_t(y * kScale) * 1024 * kScale + size_t(x * kScale)];
    }
    int local_view_around_render(uint32_t colour, int keep = 1) {
        plugin().set_routine(render_routine(), kStop, colour, 0, keep, 0);
        return plugin().local_view(&ctx, RP_RECT_X, RP_RECT_Y, RP_RECT_W, RP_RECT_H);
    }

    rc_test::GuestImage image_;
    std::vector<uint32_t> symbols_;
    SDL_Window* window_ = nullptr;
    ModHooks saved_hooks_{};
    NetplayHooks saved_netplay_{};
};

// Netplay with a local view to show: the only session in which local views run.
void netplay_on() {
    g_netplay_hooks.active = [] { return 1; };
}

// A committed local view: the routine ran (drawing, counting, writing the scratchpad, GTE and the root counter), and
// afterwards every digest, the clock, the CPU's VRAM image and the raw texture are as before; only the view's
// high-resolution colour keeps the drawing. Verification checks the rollback and finds nothing.
TEST_P(RenderPass, ALocalViewLeavesTheMachineAsARunWithoutIt) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    render_pass_reload_env_for_test();
    netplay_on();
    ASSERT_EQ(transaction_status(kRenderPassClassLocalView), 0);
    const MachineDigest before = digest();
    const std::vector<uint16_t> raw_before = raw_rect();
    const uint32_t hr_before = hr_pixel(RP_RECT_X + 8, RP_RECT_Y + 8);
    const uint32_t hr_outside = hr_pixel(RP_RECT_X + RP_RECT_W + 8, RP_RECT_Y + 8);
    const RenderPassStats s0 = stats();
    if (render_thread()) {
        EXPECT_EQ(gl_renderer_render_thread_active(), 1);
    }

    testing::internal::CaptureStderr();
    EXPECT_EQ(local_view_around_render(0x00F800u), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("VERIFY mismatch"), std::string::npos) << err;
    EXPECT_EQ(plugin().calls(), 1);
    EXPECT_EQ(plugin().result(), uint32_t(RP_FRAMES) + 1) << "the routine counted one more frame inside the pass";

    const MachineDigest after = digest();
    expect_same_machine(after, before);
    EXPECT_EQ(raw_rect(), raw_before) << "the raw texture returns";
    const RenderPassStats s = stats();
    EXPECT_EQ(s.local_views, s0.local_views + 1);
    EXPECT_EQ(s.local_attempts, s0.local_attempts + 1);
    EXPECT_EQ(s.passes, s0.passes) << "a local view is not a pass";
    EXPECT_EQ(s.dropped[kTimerClass], s0.dropped[kTimerClass] + 1) << "the root counter store was refused";
    EXPECT_GT(s.verify_checks, s0.verify_checks);
    EXPECT_EQ(s.verify_mismatch, 0u);
    EXPECT_EQ(s.aborted, 0u);
    EXPECT_GT(s.guest_cycles_last, 0u);

    // The scaled colour of the rectangle keeps the routine's green, added over the program's red on grey.
    const uint32_t px = hr_pixel(RP_RECT_X + 8, RP_RECT_Y + 8);
    EXPECT_NE(px, hr_before);
    EXPECT_GE((px >> 8) & 0xFF, 0xF0u) << std::hex << px << ": green at full";
    EXPECT_EQ(hr_pixel(RP_RECT_X + RP_RECT_W + 8, RP_RECT_Y + 8), hr_outside) << "outside the rectangle";
}

// Requests that can never run are refused before the back end is asked: w or h 0, struct_size 15, a plain pass at
// alpha 0 or 65536. Alpha 1 and 65535 pass the argument check.
TEST_P(RenderPass, BadArgumentsNeverReachTheBackEnd) {
    struct Case {
        const char* what;
        uint32_t size, alpha;
        uint16_t w, h;
        bool plain;
        bool arguments_ok;
    } const cases[] = {
        {"w 0", 16, 0, 0, 8, false, false},
        {"h 0", 16, 0, 8, 0, false, false},
        {"struct_size 15", 15, 0, 8, 8, false, false},
        {"alpha 0", 16, 0, 8, 8, true, false},
        {"alpha 65536", 16, 65536, 8, 8, true, false},
        {"alpha 1", 16, 1, 8, 8, true, true},
        {"alpha 65535", 16, 65535, 8, 8, true, true},
    };
    netplay_on();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RenderPassStats s0 = stats();
        const uint64_t begun0 = gl_renderer_pass_backups_reused();
        RenderPassRequest r{c.size, c.alpha, RP_RECT_X, RP_RECT_Y, c.w, c.h};
        plugin().set_routine(render_routine(), kStop, 1, 0, 1, 0);
        RenderPassCallback cb = [](CPUState*, void*, uint32_t) { return 1; };
        const int result = c.plain ? render_transaction(&ctx, &r, cb, nullptr, kRenderPassPlain)
                                   : render_transaction(&ctx, &r, cb, nullptr, kRenderPassLocalView);
        EXPECT_EQ(result, 0);
        const RenderPassStats s = stats();
        EXPECT_EQ(s.argument_refused, s0.argument_refused + (c.arguments_ok ? 0 : 1));
        EXPECT_EQ(s.pass_attempts, s0.pass_attempts + 1);
        if (!c.arguments_ok) {
            EXPECT_STREQ(s.last_failure.reason, "arguments");
            EXPECT_EQ(s.begin_refused, s0.begin_refused);
            EXPECT_EQ(s.checkpoint_refused, s0.checkpoint_refused);
            EXPECT_EQ(gl_renderer_pass_backups_reused(), begun0);
            EXPECT_EQ(s.last_failure.struct_size, c.size);
        } else {
            EXPECT_STRNE(s.last_failure.reason ? s.last_failure.reason : "", "arguments");
        }
    }
}

// Each admission status forced in turn, as a local view sees it: 0, 2 (forced refusal), 3 (disabled), 4 (no
// netplay, a replay), 5 (fast-forward), 6 (a request from inside a pass); 1 without a context is the policy test's.
TEST_P(RenderPass, EachAdmissionStatusRefusesWithItsCode) {
    netplay_on();
    EXPECT_EQ(transaction_status(kRenderPassClassLocalView), 0);
    gl_renderer_pass_force_refuse(1);
    EXPECT_EQ(transaction_status(kRenderPassClassLocalView), 2);
    gl_renderer_pass_force_refuse(0);
    g_ls_replay_active = 1;
    EXPECT_EQ(transaction_status(kRenderPassClassLocalView), 4);
    g_ls_replay_active = 0;
    s_presentation_fast_forward = 1;
    EXPECT_EQ(transaction_status(kRenderPassClassLocalView), 5);
    s_presentation_fast_forward = 0;
    g_netplay_hooks = saved_netplay_;
    EXPECT_EQ(transaction_status(kRenderPassClassLocalView), 4);
    netplay_on();

    const RenderPassStats s0 = stats();
    // Nested: the plug-in asks the status from inside its callback.
    plugin().set_routine(render_routine(), kStop, 0xF8u, 0, 1, 1);
    EXPECT_EQ(plugin().local_view(&ctx, RP_RECT_X, RP_RECT_Y, RP_RECT_W, RP_RECT_H), 1);
    EXPECT_EQ(plugin().nested_status(), 6u);
    // A refused request records its status.
    s_presentation_fast_forward = 1;
    EXPECT_EQ(local_view_around_render(0xF8u), 0);
    s_presentation_fast_forward = 0;
    const RenderPassStats s = stats();
    EXPECT_STREQ(s.last_failure.reason, "status");
    EXPECT_EQ(s.last_failure.status, 5u);
    EXPECT_GE(s.status_refused, s0.status_refused + 1);
}

// A checkpoint that cannot allocate refuses before any guest code runs, and closes the back end's transaction.
TEST_P(RenderPass, ACheckpointThatCannotAllocateRefusesBeforeTheGuestRuns) {
    netplay_on();
    const MachineDigest before = digest();
    checkpoint_fail_ram_for_test(1);
    EXPECT_EQ(local_view_around_render(0xF8u), 0);
    checkpoint_fail_ram_for_test(0);
    EXPECT_EQ(plugin().calls(), 0) << "the callback never ran";
    const RenderPassStats s = stats();
    EXPECT_EQ(s.checkpoint_refused, 1u);
    EXPECT_STREQ(s.last_failure.reason, "checkpoint_ram");
    expect_same_machine(digest(), before);
    EXPECT_EQ(local_view_around_render(0xF8u), 1) << "the back end's transaction was closed";
}

// Cut off by the watchdog (a loop far beyond PSX_RENDER_PASS_WATCHDOG=1000) or by a CD-ROM register read: the
// guest is back at its checkpoint, the host-call depth the guest call left is repaired and named, and the line
// names the fault.
TEST_P(RenderPass, AnAbortedPassLeavesTheGuestAtItsCheckpoint) {
    setenv("PSX_RENDER_PASS_WATCHDOG", "1000", 1);
    render_pass_reload_env_for_test();
    netplay_on();
    testing::internal::CaptureStderr();
    EXPECT_EQ(watchdog_cycles(), 1000u);
    const std::string lowered = testing::internal::GetCapturedStderr();
    EXPECT_NE(lowered.find("render pass watchdog lowered to 1000 guest cycles (PSX_RENDER_PASS_WATCHDOG)"),
              std::string::npos)
        << lowered;
    struct Case {
        const char* what;
        bool spin;
        const char* line;
        const char* fault;
    } const cases[] = {
        {"watchdog", true, "kelvardin: render pass watchdog pc=0x", "guest-cycle watchdog"},
        {"CD-ROM read", false, "kelvardin: render pass device read=0x1F801800 pc=0x",
         "read from an uncheckpointed device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MachineDigest before = digest();
        const RenderPassStats s0 = stats();
        plugin().set_routine(c.spin ? spin_routine() : read_cd_routine(), kStop, 1000000, 0, 1, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(plugin().local_view(&ctx, RP_RECT_X, RP_RECT_Y, RP_RECT_W, RP_RECT_H), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("kelvardin: render pass rolled back (") + c.fault +
                           "; restored skipped exits: "),
                  std::string::npos)
            << err;
        expect_same_machine(digest(), before);
        const RenderPassStats s = stats();
        EXPECT_EQ(s.aborted, s0.aborted + 1);
        EXPECT_EQ(s.watchdog, s0.watchdog + (c.spin ? 1 : 0));
        EXPECT_EQ(s.device_reads, s0.device_reads + (c.spin ? 0 : 1));
        EXPECT_EQ(s.nesting_repairs, s0.nesting_repairs + 1);
        EXPECT_NE(std::string(s.last_abort_detail).find("host adapter depth 0->1"), std::string::npos)
            << s.last_abort_detail;
        EXPECT_EQ(s.watchdog_fired, 0u);
        EXPECT_EQ(psx_snapshot_host_call_depth(), 0) << "the guest call's host depth is back";
        EXPECT_EQ(g_psx_render_pass_active, 0);
        EXPECT_EQ(g_psx_guest_time_frozen, 0);
    }
    // The machine still runs passes after the faults.
    EXPECT_EQ(local_view_around_render(0xF8u), 1);
}

// A guest thread switch inside a pass (ChangeThread to another open thread of the kernel's tables) would leave
// the pass for the scheduler with guest time frozen and the transaction open: it cuts the pass off instead, and
// the machine, the clock and the thread tables are as before; passes run again afterwards.
TEST_P(RenderPass, AThreadSwitchInsideAPassCutsItOff) {
    netplay_on();
    // The kernel's thread tables: the control block at 0x1000 names the running thread, two control blocks of
    // 0xC0 bytes from 0x1100, the second one open.
    constexpr uint32_t kControl = 0x1000, kThreads = 0x1100, kOther = kThreads + 0xC0;
    uint8_t* ram = memory_get_ram_ptr();
    const auto put = [&](uint32_t at, uint32_t word) { std::memcpy(ram + at, &word, 4); };
    put(0x108, 0x80000000u | kControl);
    put(0x110, 0x80000000u | kThreads);
    put(0x114, 2 * 0xC0);
    put(kControl, 0x80000000u | kThreads);
    put(kThreads, 0x4000);
    put(kOther, 0x4000);
    const MachineDigest before = digest();
    const RenderPassStats s0 = stats();
    plugin().set_routine(change_thread_routine(), kStop, 0x80000000u | kOther, 0, 1, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(plugin().local_view(&ctx, RP_RECT_X, RP_RECT_Y, RP_RECT_W, RP_RECT_H), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kelvardin: render pass cut off by a guest thread switch pc=0x"), std::string::npos) << err;
    EXPECT_NE(err.find("kelvardin: render pass rolled back (thread switch"), std::string::npos) << err;
    expect_same_machine(digest(), before);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.aborted, s0.aborted + 1);
    EXPECT_STREQ(s.last_failure.reason, "guest_escape");
    EXPECT_EQ(g_psx_render_pass_active, 0);
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
    EXPECT_EQ(psx_snapshot_host_call_depth(), 0);
    EXPECT_EQ(local_view_around_render(0xF8u), 1) << "passes run after the cut";
}

// The eighth fault switches passes off for the session with one line; every request then gets status 3 until the
// session is reset.
TEST_P(RenderPass, TheEighthFaultDisablesPassesUntilTheSessionReset) {
    netplay_on();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 8; ++i) {
        plugin().set_routine(read_cd_routine(), kStop, 0, 0, 1, 0);
        EXPECT_EQ(plugin().local_view(&ctx, RP_RECT_X, RP_RECT_Y, RP_RECT_W, RP_RECT_H), 0) << i;
        EXPECT_EQ(transaction_status(kRenderPassClassLocalView), i < 7 ? 0 : 3) << i;
    }
    EXPECT_EQ(local_view_around_render(0xF8u), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "kelvardin: render passes disabled for this session after 8 faults\n";
    const size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "written once";
    EXPECT_EQ(stats().disabled, 1u);
    EXPECT_EQ(stats().last_failure.status, 3u);
    EXPECT_EQ(psx_mod_render_pass_status(), 3u);
    render_pass_reset_session();
    netplay_on();
    EXPECT_EQ(transaction_status(kRenderPassClassLocalView), 0);
    EXPECT_EQ(local_view_around_render(0xF8u), 1);
}

// With verification on, a callback that returns with a host depth changed (here a guest call it never ended) counts
// a mismatch and names it; the local view keeps its result, and the rollback puts the depth back.
TEST_P(RenderPass, AnUnbalancedHostDepthIsAVerifyMismatch) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    render_pass_reload_env_for_test();
    netplay_on();
    const int depth = psx_snapshot_host_call_depth();
    const RenderPassRequest r{16, 0, RP_RECT_X, RP_RECT_Y, RP_RECT_W, RP_RECT_H};
    RenderPassCallback unbalanced = [](CPUState*, void*, uint32_t) {
        psx_snapshot_host_call_begin();
        return 1;
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(render_transaction(&ctx, &r, unbalanced, nullptr, kRenderPassLocalView), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kelvardin: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(stats().verify_mismatch, 1u);
    EXPECT_EQ(psx_snapshot_host_call_depth(), depth);
}

// A stereo pair of the GTE-projected quad, each eye moved by its own render view offset, published and shown by the
// real present path: the window holds the left eye's picture in its left half and the right eye's in the right,
// the quad shifted by the offsets (one world unit is one pixel), and the guest is back at its checkpoint.
TEST_P(RenderPass, AStereoPairOfTheProjectedSceneIsShownSideBySide) {
    const uint32_t routine = rc_test::map_symbol(RPS_MAP, "rp_render_gte");
    ASSERT_NE(routine, 0u);
    gl_renderer_set_cpu_auth_dual(0);  // dual raster has no eye capture
    constexpr int32_t kOffset = 48;
    constexpr uint32_t kQuadRed = 0x0000F8u;
    const MachineDigest before = digest();
    plugin().set_routine(routine, kStop, kQuadRed, 1, 1, 0);
    const int published = plugin().stereo(&ctx, kOffset, 0, 2, 0, RP_BUFFER_STRIDE, 320, 240);
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    ASSERT_EQ(published, 1) << (s.last_failure ? s.last_failure : "") << " / "
                            << (stats().last_failure.reason ? stats().last_failure.reason : "");
    expect_same_machine(digest(), before);
    EXPECT_EQ(s.eye_view[0][0], -kOffset);
    EXPECT_EQ(s.eye_view[1][0], kOffset);
    ASSERT_EQ(psx_mod_set_stereo_presentation(1), 1);
    gl_renderer_present_vram(0, RP_BUFFER_STRIDE, 320, 240, 0, 0);
    gl_renderer_render_thread_sync("stereo test");
    int W = 0, H = 0;
    SDL_GL_GetDrawableSize(window_, &W, &H);
    const std::vector<uint32_t> shown = gltest::read_window(W, H);
    // The side-by-side box is twice the 4:3 display aspect, centred; each eye fills half of it.
    const int box_h = W * 3 / 8, box_y = (H - box_h) / 2, half = W / 2;
    auto at = [&](int eye, int vram_x) {
        const int x = eye * half + vram_x * half / 320, y = box_y + RP_GTE_CENTRE_Y * box_h / 240;
        return shown[size_t(y) * W + x];
    };
    const uint32_t red = 0xF80000u;
    struct Probe {
        const char* what;
        int eye, vram_x;
        bool quad;
    } const probes[] = {
        {"left eye, quad moved left", 0, RP_GTE_CENTRE_X - kOffset, true},
        {"left eye, where the right eye has it", 0, RP_GTE_CENTRE_X + kOffset, false},
        {"left eye, the guest's own place", 0, RP_GTE_CENTRE_X, false},
        {"right eye, quad moved right", 1, RP_GTE_CENTRE_X + kOffset, true},
        {"right eye, where the left eye has it", 1, RP_GTE_CENTRE_X - kOffset, false},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(at(p.eye, p.vram_x) == red, p.quad) << p.what << std::hex << " " << at(p.eye, p.vram_x);
    GlStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.presents, 1u);
    EXPECT_EQ(d.pair_id, s.last_pair_id);
    expect_same_machine(digest(), before);
}

INSTANTIATE_TEST_SUITE_P(, RenderPass, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                             return std::string(std::get<0>(info.param) ? "Native" : "Interpreted") +
                                    (std::get<1>(info.param) ? "RenderThread" : "Direct");
                         });

// ---- plain passes between two guest frames ----------------------------------------------------------------------

// The presentation's clock: each look moves it a microsecond; each sleep of the blend notes the window's pixel inside
// the pass rectangle, so every in-between present is seen before the next replaces it.
constexpr int kProbeX = RP_RECT_X + 16, kProbeY = RP_RECT_Y + 16;
uint32_t probe_pixel() {
    uint32_t px = 0;
    glReadPixels(kProbeX, 239 - kProbeY, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &px);
    return px & 0xFFFFFFu;
}
using TestClock = stepping_clock::Clock<probe_pixel>;
uint64_t& g_now = TestClock::now;
std::vector<uint32_t>& g_seen = TestClock::seen;  // the probe pixel at every sleep of the present path
const PresentClock& kClock = TestClock::clock;

// 15-bit 5:5:5 channels to the window's 0xRRGGBB.
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 3) << 16 | (g << 3) << 8 | (b << 3); }

// The program's frames presented with blending on (hold mode, four presents per guest frame, following the guest's
// flips between its two buffers); a plain pass between two frames, as a plug-in runs it.
class RenderPassFrames : public ExecMachine, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        ASSERT_NE(plugin().set_routine, nullptr) << "the plug-in did not load";
        ASSERT_TRUE(rc_test::read_exe(RPS_EXE, &image_));
        main_ = rc_test::map_symbol(RPS_MAP, "main");
        render_ = rc_test::map_symbol(RPS_MAP, "rp_render");
        frame_ = rc_test::map_symbol(RPS_MAP, "rp_frame");
        ASSERT_TRUE(main_ && render_ && frame_);
        saved_hooks_ = g_mod_hooks;
        mods_install_hooks();
        ASSERT_TRUE(gltest::start_gl(kScale, &window_)) << "no OpenGL context";
        g_now = 1000000;
        g_seen.clear();
        present_set_clock_for_test(&kClock);
        gl_renderer_set_accurate_blending(1);
        gl_renderer_set_interpolation(1, 240.0, 0, 60.0, 2);
        gl_renderer_set_interpolation_source(1);
        setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
        render_pass_reload_env_for_test();
        render_pass_reset_session();
        rc_test::load_program(&ctx, image_);
        if (GetParam())
            psx_game_tables_install(rps_psx_game_tables());
        else
            dirty_ram_mark_executable_range(image_.base, uint32_t(image_.text.size()));
        ctx.gpr[31] = kStop;
        psx_dispatch_call(&ctx, main_, kStop);
        psx_cyc_batch_flush();
    }
    void TearDown() override {
        unsetenv("PSX_RENDER_PASS_VERIFY");
        render_pass_reload_env_for_test();
        render_pass_reset_session();
        gl_renderer_set_interpolation_source(0);
        gl_renderer_set_interpolation(0, 60.0, 0, 60.0, 0);
        present_set_clock_for_test(nullptr);
        gltest::stop_present(window_);
        g_mod_hooks = saved_hooks_;
        psx_game_tables_install(nullptr);
        ExecMachine::TearDown();
    }
    static void present(int buffer) { gl_renderer_present_vram(0, buffer * RP_BUFFER_STRIDE, 320, 240, 0, 0); }
    static GlPassDiag diag() {
        GlPassDiag d{};
        gl_renderer_pass_diag(&d);
        return d;
    }

    rc_test::GuestImage image_;
    uint32_t main_ = 0, render_ = 0, frame_ = 0;
    SDL_Window* window_ = nullptr;
    ModHooks saved_hooks_{};
};

// The guest flips between two buffers, so the plug-in asks for the flip to be shown: the pass at phase 1/2 re-runs
// the render routine over the buffer on display while the guest's next frame waits in the other. The guest is left
// as it was, the generation is promoted once at the flip to the next frame (a flip whose origin differs, as asked),
// and the presents between the two real frames show the shown frame, then the pass's picture.
TEST_P(RenderPassFrames, APassAtPhaseOneHalfIsShownBetweenTheFrames) {
    present(1);  // main's last frame: the blending source is valid
    ASSERT_EQ(psx_mod_render_pass_status(), 0u);
    // The guest draws its next frame into buffer 0 and flips to it; the plug-in plans before it is presented.
    EXPECT_EQ(psx_mod_call_guest(&ctx, frame_, kStop, RP_FRAMES, 0, 0, 0), 0u);
    ASSERT_EQ(psx_mod_set_render_pass_flip(1), 1);
    uint32_t phases[16] = {};
    ASSERT_GT(psx_mod_render_pass_plan(1, 0, phases, 16), 0u);
    const MachineDigest before = machine_digest(ctx);
    const GlPassDiag d0 = diag();
    const RenderPassStats s0 = [] {
        RenderPassStats s{};
        render_pass_get_stats(&s);
        return s;
    }();
    constexpr uint32_t kPassBlue = 0xF80000u;
    plugin().set_routine(render_, kStop, kPassBlue, 1, 1, 0);
    testing::internal::CaptureStderr();
    const int committed = plugin().pass(&ctx, 32768, 0, RP_BUFFER_STRIDE, 320, 240);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("VERIFY mismatch"), std::string::npos) << err;
    expect_same_machine(machine_digest(ctx), before);
    RenderPassStats s{};
    render_pass_get_stats(&s);
    EXPECT_EQ(committed, 1) << (s.last_failure.reason ? s.last_failure.reason : "") << " "
                            << (s.last_failure.gl.resource ? s.last_failure.gl.resource : "") << " status "
                            << s.last_failure.status;
    EXPECT_EQ(s.passes, s0.passes + 1);
    EXPECT_EQ(s.verify_checks, s0.verify_checks + 1);
    EXPECT_EQ(s.verify_mismatch, 0u);

    g_seen.clear();
    present(0);  // the flip that shows the frame: its generation is promoted
    g_seen.push_back(probe_pixel());
    const GlPassDiag d = diag();
    EXPECT_EQ(d.promotions, d0.promotions + 1);
    EXPECT_EQ(d.unmatched_flips, d0.unmatched_flips);
    EXPECT_EQ(d.frame_images, 2u) << "the frame and the pass's image";
    // Frame 1's rectangle: the background (4, 4, 4) plus the routine's colour (24, 3, 0); the pass adds full blue,
    // which saturates.
    const uint32_t frame_colour = rgb(28, 7, 4), pass_colour = rgb(28, 7, 0) | 0xFFu;
    ASSERT_EQ(g_seen.size(), 5u);
    EXPECT_EQ(g_seen[1], frame_colour) << std::hex << g_seen[1];
    EXPECT_EQ(g_seen[2], pass_colour) << std::hex << g_seen[2];
    EXPECT_EQ(g_seen[4], pass_colour) << std::hex << g_seen[4];
    // The same frame presented again is no flip: nothing more is promoted.
    present(0);
    EXPECT_EQ(diag().promotions, d0.promotions + 1);
}

// The frame entry falls back to motion-adaptive clarity while the back end refuses passes (status 2), switching the
// blend once, and back to hold once passes run again; a request shorter than 20 bytes is refused.
TEST_P(RenderPassFrames, TheFrameEntrySwitchesTheBlendOnceEachWay) {
    present(1);
    plugin().set_routine(render_, kStop, 0xF80000u, 1, 1, 0);
    RenderPassCallback keep = [](CPUState*, void*, uint32_t) { return 1; };
    auto frame = [&](uint32_t size) {
        const RenderPassFrameRequest r{size, 1, 0, 0, RP_BUFFER_STRIDE, 320, 240};
        return psx_mod_render_pass_frame(&ctx, &r, keep, nullptr);
    };
    const std::string clarity = "kelvardin: frame-interpolation blend = motion-adaptive clarity\n";
    const std::string hold = "kelvardin: frame-interpolation blend = hold (render passes supply in-between frames)\n";
    auto count = [](const std::string& text, const std::string& line) {
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    gl_renderer_pass_force_refuse(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(frame(20), 0);
    EXPECT_EQ(frame(20), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, clarity), 1) << out;
    EXPECT_EQ(g_frame_interpolation_blend, 1);
    gl_renderer_pass_force_refuse(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(frame(19), 0) << "struct_size 19";
    EXPECT_GT(frame(20), 0) << "passes run again";
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, hold), 1) << out;
    EXPECT_EQ(g_frame_interpolation_blend, 2);
}

// Dual raster keeps plain passes off (status 2) until a plug-in allows them in netplay; the permission reaches the
// back end through the table the mod runtime fills, and the session reset takes it back.
TEST_P(RenderPassFrames, DualRasterPassesWaitForTheNetplayPermission) {
    present(1);
    ASSERT_EQ(psx_mod_render_pass_status(), 0u);
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(psx_mod_render_pass_status(), 2u);
    ASSERT_EQ(psx_mod_set_render_pass_netplay(1), 1);
    EXPECT_EQ(psx_mod_render_pass_status(), 0u);
    render_pass_reset_session();
    EXPECT_EQ(psx_mod_render_pass_status(), 2u);
    gl_renderer_set_cpu_auth_dual(0);
    EXPECT_EQ(psx_mod_render_pass_status(), 0u);
}

// Frame after frame the plug-in plans and runs its passes, each of which takes a whole second of the host's time.
// Once that cost is measured no pass fits in a frame any more: the plan still wants phases (presents fall inside
// the next guest frame) but plans none, and counts one refusal. A plan with no present since the last one wants
// nothing and counts nothing.
TEST_P(RenderPassFrames, APlanThatWantsPhasesButGetsNoneCountsOneRefusal) {
    auto stats = [] {
        RenderPassStats s{};
        render_pass_get_stats(&s);
        return s;
    };
    RenderPassCallback slow = [](CPUState*, void*, uint32_t) {
        g_now += 1000000;
        return 1;
    };
    RenderPassStats s0{}, s1{};
    uint32_t phases[16] = {};
    int refused_at = -1;
    for (int frame = 0; frame < 16 && refused_at < 0; ++frame) {
        present(frame & 1);
        EXPECT_EQ(psx_mod_call_guest(&ctx, frame_, kStop, RP_FRAMES, 0, 0, 0), 0u);
        s0 = stats();
        const uint32_t planned = psx_mod_render_pass_plan(1, 0, phases, 16);
        s1 = stats();
        if (planned == 0) {
            refused_at = frame;
            break;
        }
        EXPECT_EQ(s1.refused, s0.refused) << frame;
        for (uint32_t i = 0; i < planned; ++i) {
            const RenderPassRequest request{16, phases[i], 0, RP_BUFFER_STRIDE, 320, 240};
            EXPECT_EQ(psx_mod_render_pass(&ctx, &request, slow, nullptr), 1) << frame;
        }
    }
    ASSERT_GE(refused_at, 0) << "the plans never ran out of time";
    EXPECT_GT(s1.wanted, s0.wanted);
    EXPECT_EQ(s1.refused, s0.refused + 1);
    EXPECT_EQ(s1.plans, s0.plans);
    EXPECT_EQ(s1.planned, s0.planned);
    EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 16), 0u);
    const RenderPassStats s2 = stats();
    EXPECT_EQ(s2.wanted, s1.wanted);
    EXPECT_EQ(s2.refused, s1.refused);
}

// A stereo pair around the render routine: both eyes run from the same guest state with their own view offsets, the
// pair is published and the guest is as before. A right eye that declines fails the pair and leaves the published
// one in place.
TEST_P(RenderPassFrames, AStereoPairRunsBothEyesFromTheSameGuestState) {
    present(1);
    ASSERT_EQ(psx_mod_render_stereo_status(), 0u);
    const MachineDigest before = machine_digest(ctx);
    plugin().set_routine(render_, kStop, 0x00F800u, 1, 1, 0);
    ASSERT_EQ(plugin().stereo(&ctx, 32, 0, 2, 0, RP_BUFFER_STRIDE, 320, 240), 1);
    EXPECT_EQ(plugin().calls(), 2);
    expect_same_machine(machine_digest(ctx), before);
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    EXPECT_EQ(s.pairs, 1u);
    EXPECT_EQ(s.last_pair_id, s.attempts);
    EXPECT_EQ(s.eye_view[0][0], -32);
    EXPECT_EQ(s.eye_view[1][0], 32);
    EXPECT_EQ(s.eye_cycles[0], s.eye_cycles[1]);
    EXPECT_EQ(s.eye_hashes[0], s.eye_hashes[1]) << "verification hashes both eyes' starting state";
    EXPECT_NE(s.eye_hashes[0], 0u);
    EXPECT_EQ(s.last_eye, 1);
    GlStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.valid, 1u);
    EXPECT_EQ(d.pair_id, s.last_pair_id);
    // The real present path shows the pair side by side in a box twice the 4:3 display aspect: the routine's
    // rectangle (green over frame 1's colour) at the same place in each half of the window.
    ASSERT_EQ(psx_mod_set_stereo_presentation(2), 0);
    ASSERT_EQ(psx_mod_set_stereo_presentation(1), 1);
    present(1);
    int W = 0, H = 0;
    SDL_GL_GetDrawableSize(window_, &W, &H);
    const std::vector<uint32_t> shown = gltest::read_window(W, H);
    const int box_h = W * 3 / 8, box_y = (H - box_h) / 2;
    const int cx = (RP_RECT_X + RP_RECT_W / 2) * (W / 2) / 320, cy = box_y + (RP_RECT_Y + RP_RECT_H / 2) * box_h / 240;
    const uint32_t green_over_frame = rgb(28, 0, 4) | 0xFF00u;  // green saturates
    EXPECT_EQ(shown[size_t(cy) * W + cx], green_over_frame) << std::hex << shown[size_t(cy) * W + cx];
    EXPECT_EQ(shown[size_t(cy) * W + cx + W / 2], green_over_frame) << std::hex << shown[size_t(cy) * W + cx + W / 2];
    EXPECT_EQ(shown[size_t(box_y / 2) * W + cx], 0u) << "the bar above the box";
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.presents, 1u);
    expect_same_machine(machine_digest(ctx), before);

    const uint64_t published = s.last_pair_id;
    // A pair that cost most of its frames is shed; what the first pair cost depends on this host, and this pair
    // must run for its eye to decline.
    render_stereo_stats_record()->avg_pair_ms = 0;
    EXPECT_EQ(plugin().stereo(&ctx, 32, 1, 2, 0, RP_BUFFER_STRIDE, 320, 240), 0);
    render_stereo_get_stats(&s);
    EXPECT_EQ(s.failed, 1u);
    EXPECT_STREQ(s.last_failed_reason, "eye_refused_or_discarded");
    EXPECT_EQ(s.last_failed_eye, 1);
    EXPECT_EQ(s.retained_pair_id, published);
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.pair_id, published) << "the published pair stays";
    expect_same_machine(machine_digest(ctx), before);
}

// Pairs refused for their arguments, failed because the guest moved between the eyes, and shed for their cost: each
// is counted where it belongs and the pair published before stays published.
TEST_P(RenderPassFrames, RefusedFailedAndShedPairsKeepThePublishedOne) {
    present(1);
    plugin().set_routine(render_, kStop, 0x00F800u, 1, 1, 0);
    auto stats = [] {
        RenderStereoStats s{};
        render_stereo_get_stats(&s);
        return s;
    };
    auto published = [] {
        GlStereoDiag d{};
        gl_renderer_stereo_diag(&d);
        return d.valid ? d.pair_id : 0;
    };
    struct Case {
        const char* what;
        uint32_t frames, y, h;
        int published;
    } const cases[] = {
        {"alpha_q16 9", 9, RP_BUFFER_STRIDE, 240, 0},
        {"y + h = 513", 2, RP_BUFFER_STRIDE, 257, 0},
        {"y + h = 512", 2, RP_BUFFER_STRIDE, 256, 1},
    };
    for (const Case& c : cases) {
        const RenderStereoStats s0 = stats();
        const uint64_t shown = published();
        EXPECT_EQ(plugin().stereo(&ctx, 16, 0, c.frames, 0, c.y, 320, c.h), c.published) << c.what;
        const RenderStereoStats s = stats();
        EXPECT_EQ(s.attempts, s0.attempts + 1) << c.what;
        EXPECT_EQ(s.refused, s0.refused + (c.published ? 0 : 1)) << c.what;
        EXPECT_EQ(s.pairs, s0.pairs + uint64_t(c.published)) << c.what;
        if (!c.published) {
            EXPECT_STREQ(s.last_failure, "arguments") << c.what;
            EXPECT_EQ(published(), shown) << c.what;
        }
    }
    const uint64_t kept = published();
    ASSERT_NE(kept, 0u);

    // The clock's pending overlay cycles are flushed again as the left eye's transaction opens; a store counted
    // there lands before that eye's checkpoint, so the rollback keeps it and the right eye is not run.
    static int flushes;
    flushes = 0;
    void (*const saved_flush)(void) = g_overlay_flush_pending_cycles;
    g_overlay_flush_pending_cycles = [] {
        if (++flushes == 2) ++g_guest_store_count;
    };
    const int calls = plugin().calls();
    EXPECT_EQ(plugin().stereo(&ctx, 16, 0, 2, 0, RP_BUFFER_STRIDE, 320, 240), 0);
    g_overlay_flush_pending_cycles = saved_flush;
    EXPECT_EQ(plugin().calls(), calls + 1) << "the left eye only";
    RenderStereoStats s = stats();
    EXPECT_STREQ(s.last_failed_reason, "checkpoint_changed");
    EXPECT_EQ(s.last_failed_eye, 1);
    EXPECT_EQ(s.retained_pair_id, kept);
    EXPECT_EQ(published(), kept);

    // Pairs costing more than their frames' budget: 29 calls in a row are shed, the 30th runs and publishes.
    render_stereo_stats_record()->avg_pair_ms = 1e9;
    const RenderStereoStats s0 = stats();
    for (int i = 0; i < 29; ++i) EXPECT_EQ(plugin().stereo(&ctx, 16, 0, 8, 0, RP_BUFFER_STRIDE, 320, 240), 0) << i;
    s = stats();
    EXPECT_EQ(s.shed, s0.shed + 29);
    EXPECT_EQ(s.pairs, s0.pairs);
    EXPECT_STREQ(s.last_failure, "checkpoint_changed") << "shedding leaves the failure as it was";
    EXPECT_EQ(plugin().stereo(&ctx, 16, 0, 8, 0, RP_BUFFER_STRIDE, 320, 240), 1) << "the 30th runs";
    s = stats();
    EXPECT_EQ(s.shed, s0.shed + 29);
    EXPECT_EQ(s.pairs, s0.pairs + 1);
    EXPECT_EQ(published(), s.last_pair_id);
    EXPECT_EQ(plugin().stereo(&ctx, 16, 0, 8, 0, RP_BUFFER_STRIDE, 320, 240), 0) << "the count starts again";
    EXPECT_EQ(stats().shed, s0.shed + 30);
}

INSTANTIATE_TEST_SUITE_P(, RenderPassFrames, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "Native" : "Interpreted");
});

// The same local view with the program as generated code and interpreted, compared as the plug-in end-to-end test
// compares the two forms (registers, clock, RAM, the routine's result): both agree after the pass, and the routine
// cost the pass the same guest cycles.
class RenderPassLockstep : public ExecMachine {
protected:
    struct Run {
        MachineDigest after;
        uint32_t result = 0;
        uint64_t pass_cycles = 0;
    };
    void SetUp() override {
        ExecMachine::SetUp();
        ASSERT_NE(plugin().set_routine, nullptr) << "the plug-in did not load";
        ASSERT_TRUE(rc_test::read_exe(RPS_EXE, &image_));
        main_ = rc_test::map_symbol(RPS_MAP, "main");
        render_ = rc_test::map_symbol(RPS_MAP, "rp_render");
        ASSERT_TRUE(main_ && render_);
        saved_hooks_ = g_mod_hooks;
        saved_netplay_ = g_netplay_hooks;
        mods_install_hooks();
        ASSERT_TRUE(gltest::start_gl(kScale, &window_)) << "no OpenGL context";
        gl_renderer_set_cpu_auth_dual(1);
        netplay_on();
    }
    void TearDown() override {
        render_pass_reset_session();
        gl_renderer_set_cpu_auth_dual(0);
        gltest::stop_present(window_);
        g_mod_hooks = saved_hooks_;
        g_netplay_hooks = saved_netplay_;
        psx_game_tables_install(nullptr);
        ExecMachine::TearDown();
    }
    Run run(bool native) {
        ExecMachine::SetUp();
        render_pass_reset_session();
        rc_test::load_program(&ctx, image_);
        if (native)
            psx_game_tables_install(rps_psx_game_tables());
        else
            dirty_ram_mark_executable_range(image_.base, uint32_t(image_.text.size()));
        ctx.gpr[31] = kStop;
        psx_dispatch_call(&ctx, main_, kStop);
        psx_cyc_batch_flush();
        plugin().set_routine(render_, kStop, 0x00F800u, 0, 1, 0);
        EXPECT_EQ(plugin().local_view(&ctx, RP_RECT_X, RP_RECT_Y, RP_RECT_W, RP_RECT_H), 1);
        Run r;
        r.after = machine_digest(ctx);
        r.result = plugin().result();
        RenderPassStats s{};
        render_pass_get_stats(&s);
        r.pass_cycles = s.guest_cycles_last;
        psx_game_tables_install(nullptr);
        return r;
    }

    rc_test::GuestImage image_;
    uint32_t main_ = 0, render_ = 0;
    SDL_Window* window_ = nullptr;
    ModHooks saved_hooks_{};
    NetplayHooks saved_netplay_{};
};

TEST_F(RenderPassLockstep, NativeAndInterpretedRunsAgreeAroundALocalView) {
    const Run native = run(true);
    const Run interpreted = run(false);
    const MachineDigest& n = native.after;
    const MachineDigest& i = interpreted.after;
    EXPECT_EQ(std::memcmp(i.cpu.gpr, n.cpu.gpr, sizeof n.cpu.gpr), 0) << "registers";
    EXPECT_EQ(i.cpu.hi, n.cpu.hi);
    EXPECT_EQ(i.cpu.lo, n.cpu.lo);
    EXPECT_EQ(i.parts.cycles, n.parts.cycles);
    EXPECT_EQ(i.parts.core.ram, n.parts.core.ram);
    EXPECT_EQ(i.parts.spad, n.parts.spad);
    EXPECT_TRUE(i.vram == n.vram) << "the CPU's VRAM image";
    EXPECT_EQ(interpreted.result, native.result);
    EXPECT_EQ(native.result, uint32_t(RP_FRAMES) + 1);
    EXPECT_GT(native.pass_cycles, 0u);
    EXPECT_EQ(interpreted.pass_cycles, native.pass_cycles) << "the routine's guest cycles inside the pass";
}

}  // namespace

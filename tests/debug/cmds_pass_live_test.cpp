// The render-pass, stereo and OpenXR commands over passes and pairs that really ran: the render-pass test plug-in
// asks for local views, plain passes and stereo pairs around the render_pass_scene program's render routine
// (interpreted) on the OpenGL back end (llvmpipe through SDL's offscreen driver), with the render thread off and on.
// The replies carry the live records: counters, the last refusal, the last pair and its eyes, the dump's files and
// capture records.
#include <stb/stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "diag/mod_hooks.h"
#include "diag/netplay_hooks.h"
#include "gl/frame_pacer.h"
#include "gl/gl_pass.h"
#include "gl/gl_renderer.h"
#include "tests/gl/stepping_clock.h"
#include "gl/gl_present_hooks.h"
#include "mods/mods_hook_install.h"
#include "mods/render_pass.h"
#include "present/present.h"
#include "tests/debug/cmds_devices_support.h"
#include "tests/gl/gl_test_util.h"
#include "tests/guest/render_pass_scene.h"
#include "tests/mods/render_pass_plugin.h"
#include "tests/recompiler/guest_image.h"
#include "tests/support/exec_fixture.h"
#include "cpu/dispatch.h"

namespace fs = std::filesystem;

namespace {

using rptest::plugin;

constexpr uint32_t kStop = 0x80001F00u;  // where the program's calls return
constexpr int kScale = 2;                // the back end's internal scale
constexpr int32_t kEyeOffset = 32;

// The text after "key": up to the next separator (the first occurrence of the key); "absent" when the reply
// has no such key.
std::string field(const std::string& reply, const std::string& key) {
    const std::string k = "\"" + key + "\":";
    size_t at = reply.find(k);
    if (at == std::string::npos) return "absent";
    at += k.size();
    return reply.substr(at, reply.find_first_of(",}]", at) - at);
}
uint64_t number(const std::string& reply, const std::string& key) {
    const std::string text = field(reply, key);
    EXPECT_TRUE(!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) << key << ": " << text;
    return std::strtoull(text.c_str(), nullptr, 10);
}
bool has(const std::string& reply, const std::string& text) { return reply.find(text) != std::string::npos; }

// A timing is only checked to be there, as a millisecond figure with three decimals.
void expect_timing(const std::string& reply, const std::string& key) {
    EXPECT_TRUE(std::regex_match(field(reply, key), std::regex("[0-9]+\\.[0-9]{3}"))) << key << " in " << reply;
}

// A reply is one line holding one object.
void expect_one_object(const std::string& reply) {
    ASSERT_GE(reply.size(), 3u);
    EXPECT_EQ(reply.front(), '{');
    EXPECT_EQ(reply.substr(reply.size() - 2), "}\n");
    EXPECT_EQ(reply.find('\n'), reply.size() - 1);
    int depth = 0;
    for (char c : reply) {
        depth += c == '{' || c == '[';
        depth -= c == '}' || c == ']';
        ASSERT_GE(depth, 0) << reply;
    }
    EXPECT_EQ(depth, 0) << reply;
}

std::vector<uint8_t> decode(const fs::path& path, int* w, int* h) {
    int comp = 0;
    *w = *h = 0;
    stbi_uc* p = stbi_load(path.c_str(), w, h, &comp, 3);
    if (!p) return {};
    std::vector<uint8_t> out(p, p + size_t(*w) * size_t(*h) * 3);
    stbi_image_free(p);
    return out;
}

// The presentation's clock, moved by the test alone: each look a microsecond, each wait at once.
uint64_t& g_now = stepping_clock::Clock<>::now;
const PresentClock& kClock = stepping_clock::Clock<>::clock;

class PassLiveCmds : public ExecMachine, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        debug_state_reset_for_test();
        ASSERT_NE(plugin().set_routine, nullptr) << "the plug-in did not load";
        ASSERT_TRUE(rc_test::read_exe(RPS_EXE, &image_));
        main_ = rc_test::map_symbol(RPS_MAP, "main");
        render_ = rc_test::map_symbol(RPS_MAP, "rp_render");
        ASSERT_TRUE(main_ && render_);
        saved_hooks_ = g_mod_hooks;
        saved_netplay_ = g_netplay_hooks;
        saved_present_ = g_gl_present_hooks;
        mods_install_hooks();
        g_gl_present_hooks.write_png_file = present_write_png_file;
        ASSERT_TRUE(gltest::start_gl(kScale, &window_)) << "no OpenGL context";
        // Once running, the render thread is taken over by every pass entry and every command's GL accessor.
        if (GetParam()) {
            ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        }
        // Verification hashes each eye's starting state: the pair's hashes are then known to be equal and non-zero.
        setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
        render_pass_reload_env_for_test();
        render_pass_reset_session();
        rc_test::load_program(&ctx, image_);
        dirty_ram_mark_executable_range(image_.base, uint32_t(image_.text.size()));
        ctx.gpr[31] = kStop;
        psx_dispatch_call(&ctx, main_, kStop);
        psx_cyc_batch_flush();
        ASSERT_EQ(ctx.gpr[2], uint32_t(RP_FRAMES)) << "main's frames";
        const char* run = std::getenv("ZP_TEST_RUN_FOLDER");
        dir_ = fs::path(run ? run : fs::temp_directory_path().c_str()) / ("pass_live_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        gl_renderer_stereo_dump_arm("", 0);
        gl_renderer_pass_force_refuse(0);
        unsetenv("PSX_RENDER_PASS_VERIFY");
        render_pass_reload_env_for_test();
        render_pass_reset_session();
        gl_renderer_set_interpolation_source(0);
        gl_renderer_set_interpolation(0, 60.0, 0, 60.0, 0);
        present_set_clock_for_test(nullptr);
        gl_renderer_render_thread_stop();
        gl_renderer_set_cpu_auth_dual(0);
        gltest::stop_present(window_);
        g_gl_present_hooks = saved_present_;
        g_mod_hooks = saved_hooks_;
        g_netplay_hooks = saved_netplay_;
        debug_state_reset_for_test();
        fs::remove_all(dir_);
        ExecMachine::TearDown();
    }
    int local_view() {
        plugin().set_routine(render_, kStop, 0x00F800u, 0, 1, 0);
        return plugin().local_view(&ctx, RP_RECT_X, RP_RECT_Y, RP_RECT_W, RP_RECT_H);
    }
    // A stereo pair over the whole of the second display buffer; the right eye declines when asked. A pair costing
    // more than its frames' share is shed, and on llvmpipe a pair's wall time can pass it: the measured cost is
    // forgotten first, so whether a pair runs never hangs on the host's speed.
    int stereo_pair(bool decline_right = false) {
        render_stereo_stats_record()->avg_pair_ms = 0;
        plugin().set_routine(render_, kStop, 0x00F800u, 1, 1, 0);
        return plugin().stereo(&ctx, kEyeOffset, decline_right ? 1 : 0, 2, 0, RP_BUFFER_STRIDE, 320, 240);
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    rc_test::GuestImage image_;
    uint32_t main_ = 0, render_ = 0;
    SDL_Window* window_ = nullptr;
    ModHooks saved_hooks_{};
    NetplayHooks saved_netplay_{};
    GlPresentHooks saved_present_{};
    fs::path dir_;
};

// A committed local view and then one refused by the forced refusal: the report's counters are the live record's,
// the refusal is the last failure with its status (2) and rectangle, and the timings are there.
TEST_P(PassLiveCmds, RenderPassStatsReportLocalViewsAndTheLastRefusal) {
    // Local views run only in a netplay session (where plain passes are refused, status 4), under dual raster.
    g_netplay_hooks.active = [] { return 1; };
    gl_renderer_set_cpu_auth_dual(1);
    const std::string before = debug_reply_to("{\"cmd\":\"render_pass_stats\",\"id\":1}");
    EXPECT_EQ(field(before, "local_views"), "0");
    EXPECT_EQ(field(before, "last_failure"), "null");

    ASSERT_EQ(local_view(), 1);
    const std::string one = debug_reply_to("{\"cmd\":\"render_pass_stats\",\"id\":2}");
    expect_one_object(one);
    RenderPassStats s{};
    render_pass_get_stats(&s);
    struct Row {
        const char* key;
        uint64_t want;
    };
    const Row rows[] = {
        // What one committed local view leaves, known ahead.
        {"local_views", 1},
        {"local_attempts", 1},
        {"pass_attempts", 1},
        {"passes", 0},
        {"aborted", 0},
        {"refused", 0},
        {"timer", 1},  // the routine's root-counter store, refused inside the view
        {"status", 4},
        {"local_status", 0},
        // The rest as the record has them.
        {"guest_cycles_last", s.guest_cycles_last},
        {"spans", s.spans},
        {"verify_checks", s.verify_checks},
        {"journaled", gl_renderer_pass_journaled()},
        {"backups_reused", gl_renderer_pass_backups_reused()},
    };
    for (const Row& row : rows) EXPECT_EQ(number(one, row.key), row.want) << row.key << " in " << one;
    EXPECT_GT(s.guest_cycles_last, 0u);
    EXPECT_EQ(field(one, "last_failure"), "null") << "nothing refused yet";
    for (const char* key :
         {"last_pass_ms", "avg_pass_ms", "avg_begin_ms", "avg_guest_ms", "avg_end_ms", "avg_restore_ms"})
        expect_timing(one, key);

    EXPECT_EQ(debug_reply_to("{\"cmd\":\"render_pass_refuse\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"on\":1,\"status\":4}\n");
    EXPECT_EQ(local_view(), 0);
    const std::string refused = debug_reply_to("{\"cmd\":\"render_pass_stats\",\"id\":4}");
    expect_one_object(refused);
    EXPECT_EQ(number(refused, "local_views"), 1u);
    EXPECT_EQ(number(refused, "local_attempts"), 2u);
    EXPECT_EQ(number(refused, "status_refused"), 1u);
    EXPECT_EQ(number(refused, "local_status"), 2u);
    EXPECT_TRUE(has(refused, ",\"last_failure\":{\"reason\":\"status\",\"attempt\":2,")) << refused;
    EXPECT_TRUE(has(refused, ",\"status\":2,\"alpha_q16\":0,\"struct_size\":16,\"rect\":{\"x\":64,\"y\":48,\"w\":96,"
                             "\"h\":64},\"gl\":{"))
        << refused;
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"render_pass_refuse\",\"id\":5,\"on\":0}"),
              "{\"id\":5,\"ok\":true,\"on\":0,\"status\":4}\n");
    EXPECT_EQ(local_view(), 1);
    EXPECT_EQ(number(debug_reply_to("{\"cmd\":\"render_pass_stats\",\"id\":6}"), "local_views"), 2u);
}

// A plain pass between two presented frames (interpolation on, fed by passes): the plan and the committed pass are
// counted, and the admission object carries the plan.
TEST_P(PassLiveCmds, RenderPassStatsReportAPlainPass) {
    g_now = 1000000;
    present_set_clock_for_test(&kClock);
    gl_renderer_set_accurate_blending(1);
    gl_renderer_set_interpolation(1, 240.0, 0, 60.0, 2);
    gl_renderer_set_interpolation_source(1);
    gl_renderer_present_vram(0, RP_BUFFER_STRIDE, 320, 240, 0, 0);  // main's last frame: the blend has a source
    EXPECT_EQ(field(debug_reply_to("{\"cmd\":\"render_pass_stats\",\"id\":1}"), "status"), "0");
    uint32_t phases[16] = {};
    ASSERT_GT(psx_mod_render_pass_plan(1, 0, phases, 16), 0u);
    plugin().set_routine(render_, kStop, 0xF80000u, 1, 1, 0);
    ASSERT_EQ(plugin().pass(&ctx, 32768, 0, RP_BUFFER_STRIDE, 320, 240), 1);
    const std::string reply = debug_reply_to("{\"cmd\":\"render_pass_stats\",\"id\":2}");
    expect_one_object(reply);
    RenderPassStats s{};
    render_pass_get_stats(&s);
    GlPassPlanDiag p{};
    gl_renderer_pass_plan_diag(&p);
    EXPECT_TRUE(
        has(reply, strf("{\"id\":2,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,"
                        "\"refused\":0,\"passes\":1,\"aborted\":0,",
                        (unsigned long long)s.plans, (unsigned long long)s.planned, (unsigned long long)s.wanted)))
        << reply;
    EXPECT_GE(s.plans, 1u);
    EXPECT_EQ(number(reply, "pass_attempts"), 1u);
    EXPECT_EQ(number(reply, "local_views"), 0u);
    EXPECT_EQ(number(reply, "verify_mismatch"), 0u);
    EXPECT_GT(number(reply, "verify_checks"), 0u);
    EXPECT_GT(number(reply, "guest_cycles_last"), 0u);
    EXPECT_TRUE(has(reply, strf(",\"admission\":{\"plans\":%llu,\"frame\":%llu,", (unsigned long long)p.plans,
                                (unsigned long long)p.frame)))
        << reply;
    EXPECT_GE(p.plans, 1u);
    expect_timing(reply, "last_pass_ms");
    EXPECT_EQ(field(reply, "last_failure"), "null");
}

// Two pairs with the dump armed for one, then a pair whose right eye declines: the report follows the pairs, the
// dump writes the first pair's eyes and their side-by-side picture and records it, and nothing more.
TEST_P(PassLiveCmds, StereoStatsAndDumpFollowThePairs) {
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"stereo_dump\",\"id\":1,\"path\":\"" + dir_.string() + "\"}"),
              "{\"id\":1,\"ok\":true,\"count\":1}\n");
    ASSERT_EQ(stereo_pair(), 1);
    ASSERT_EQ(stereo_pair(), 1);

    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    GlStereoDiag g{};
    gl_renderer_stereo_diag(&g);
    ASSERT_GT(g.width, 0u);
    ASSERT_GT(g.height, 0u);
    const std::string two = debug_reply_to("{\"cmd\":\"stereo_stats\",\"id\":2}");
    expect_one_object(two);
    EXPECT_EQ(two.rfind("{\"id\":2,\"ok\":true,\"attempts\":2,\"pairs\":2,\"refused\":0,\"failed\":0,\"shed\":0,"
                        "\"status\":0,\"last_pair_id\":2,",
                        0),
              0u)
        << two;
    // Both eyes start from the same guest state, each with its own view offset.
    EXPECT_NE(s.eye_hashes[0], 0u);
    EXPECT_GT(s.eye_cycles[0], 0u);
    EXPECT_TRUE(has(two, strf(",\"eye_cycles\":[%llu,%llu],\"eye_hashes\":[\"%016llx\",\"%016llx\"],",
                              (unsigned long long)s.eye_cycles[0], (unsigned long long)s.eye_cycles[0],
                              (unsigned long long)s.eye_hashes[0], (unsigned long long)s.eye_hashes[0])))
        << two;
    EXPECT_TRUE(has(two, ",\"eye_view\":[[-32,0,0],[32,0,0]],\"last_eye\":1,\"last_failure\":\"\",")) << two;
    EXPECT_EQ(number(two, "last_guest_cycle"), s.last_guest_cycle);
    expect_timing(two, "last_pair_ms");
    expect_timing(two, "avg_pair_ms");
    EXPECT_TRUE(has(two, strf(",\"published\":{\"valid\":1,\"pair_id\":2,\"guest_cycle\":%llu,\"width\":%u,"
                              "\"height\":%u,",
                              (unsigned long long)s.last_guest_cycle, g.width, g.height)))
        << two;
    // The dump was armed for one pair: the first is recorded, the second is not.
    StereoCaptureRecord first{};
    ASSERT_EQ(gl_renderer_stereo_capture_records(&first, 1), 1u);
    EXPECT_EQ(two.substr(two.find(",\"captures\":")),
              strf(",\"captures\":[{\"pair_id\":1,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,"
                   "\"right_eye\":1,\"view_offset\":[[-32,0,0],[32,0,0]]}]}\n",
                   (unsigned long long)first.guest_cycle, g.width, g.height));

    EXPECT_EQ(files(), (std::vector<std::string>{"p000001_left.png", "p000001_right.png", "p000001_sbs.png"}));
    int lw = 0, lh = 0, rw = 0, rh = 0, sw = 0, sh = 0;
    const std::vector<uint8_t> left = decode(dir_ / "p000001_left.png", &lw, &lh);
    const std::vector<uint8_t> right = decode(dir_ / "p000001_right.png", &rw, &rh);
    const std::vector<uint8_t> sbs = decode(dir_ / "p000001_sbs.png", &sw, &sh);
    ASSERT_FALSE(left.empty() || right.empty() || sbs.empty()) << "the dumps decode";
    EXPECT_EQ(lw, int(g.width));
    EXPECT_EQ(lh, int(g.height));
    EXPECT_EQ(rw, lw);
    EXPECT_EQ(rh, lh);
    EXPECT_EQ(sw, 2 * lw);
    EXPECT_EQ(sh, lh);
    // The side-by-side picture is the left eye's rows, then the right eye's.
    const size_t row = size_t(lw) * 3;
    bool halves_match = true;
    for (int y = 0; y < lh && halves_match; ++y) {
        halves_match = std::equal(&left[y * row], &left[y * row] + row, &sbs[y * row * 2]) &&
                       std::equal(&right[y * row], &right[y * row] + row, &sbs[y * row * 2 + row]);
    }
    EXPECT_TRUE(halves_match);
    EXPECT_NE(std::count(left.begin(), left.end(), uint8_t(0)), std::ptrdiff_t(left.size())) << "a picture, not black";

    // A right eye that declines fails the pair; the published pair stays.
    EXPECT_EQ(stereo_pair(true), 0);
    const std::string failed = debug_reply_to("{\"cmd\":\"stereo_stats\",\"id\":3}");
    expect_one_object(failed);
    EXPECT_EQ(number(failed, "attempts"), 3u);
    EXPECT_EQ(number(failed, "pairs"), 2u);
    EXPECT_EQ(number(failed, "failed"), 1u);
    EXPECT_EQ(number(failed, "last_failed_attempt"), 3u);
    EXPECT_TRUE(has(failed, ",\"last_failed_eye\":1,\"last_failed_reason\":\"eye_refused_or_discarded\","
                            "\"retained_pair_id\":2,"))
        << failed;
    EXPECT_TRUE(has(failed, ",\"published\":{\"valid\":1,\"pair_id\":2,")) << failed;
    EXPECT_EQ(files().size(), 3u) << "the dump was for one pair";
}

// With pairs running, OpenXR (built without a runtime) still refuses to enable; a recenter in the same request is
// done first, and switching off answers the status.
TEST_P(PassLiveCmds, OpenXrEnableIsRefusedBesideLivePairs) {
    ASSERT_EQ(stereo_pair(), 1);
    auto hands_sequence = [] { return number(debug_reply_to("{\"cmd\":\"openxr_hands\",\"id\":2}"), "sequence"); };
    const uint64_t h0 = hands_sequence();
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"openxr_control\",\"id\":1,\"enable\":1}"),
              error_reply(1, "OpenXR enable refused (not compiled or rendering)"));
    const uint64_t h1 = hands_sequence();
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"openxr_control\",\"id\":3,\"recenter\":1,\"enable\":1}"),
              error_reply(3, "OpenXR enable refused (not compiled or rendering)"));
    EXPECT_EQ(hands_sequence() - h1, h1 - h0 + 1) << "the recenter was done as well";
    const std::string off = debug_reply_to("{\"cmd\":\"openxr_control\",\"id\":5,\"enable\":0}");
    expect_one_object(off);
    EXPECT_EQ(field(off, "stage"), "\"not_compiled\"");
    EXPECT_EQ(field(off, "enabled"), "0");
    EXPECT_EQ(number(debug_reply_to("{\"cmd\":\"stereo_stats\",\"id\":6}"), "pairs"), 1u) << "the pair is untouched";
}

INSTANTIATE_TEST_SUITE_P(, PassLiveCmds, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "RenderThread" : "Direct");
});

}  // namespace

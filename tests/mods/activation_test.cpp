// Plug-in activation and the per-VBlank callbacks, with plug-ins the tests register: plan order, the current
// plug-in each callback sees, the disc layer's activation window, the launch-timing records and their labels,
// what happens without a plan, a callback that throws, and the VBlank count.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "diag/diag_state.h"
#include "hdtex/gpu_hd_textures.h"
#include "mods/launch_timing.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "tests/mods/mods_test_util.h"

using namespace KelvardinV4;

namespace {

// What one callback saw.
struct Seen {
    std::string id;  // the current plug-in's id
    bool cpu_state = false;
    bool finish_requested = false;
    bool window_open = false;
    size_t extents = 0, tracks = 0;
    uint32_t extent_start = 0;
};
std::vector<Seen> g_seen;

void note() {
    const RuntimeMods& s = mod_runtime_state();
    g_seen.push_back({s.current_plugin ? s.current_plugin->id : std::string("(none)"), s.current_cpu != nullptr,
                      s.finish_requested, s.disc_additions_open, s.disc_extents.size(), s.audio_tracks.size(),
                      s.extent_start_lba});
}
void seen_callback() { note(); }
void throwing_callback() {
    note();
    throw std::runtime_error("plug-in failed");
}

const ModResolution::Plugin kOutside{"outside", "outer-package", "outer-feature"};
CPUState g_outside_cpu;

class ModActivation : public ::testing::Test {
protected:
    void SetUp() override {
        mod_clear_plugins_for_test();
        g_seen.clear();
        RuntimeMods& s = mod_runtime_state();
        s.plan = ModResolution{};
        s.initialized = false;
        s.local_view_plan = false;
        // A context that must come back after every callback.
        s.current_plugin = &kOutside;
        s.current_cpu = &g_outside_cpu;
        s.finish_requested = true;
        // Left by an earlier launch: activation empties it before any plug-in runs.
        static const uint8_t sector[2336] = {};
        s.disc_extents = {{1000, 1, sector}};
        s.audio_tracks = {{1001, 1, 0, sector}};
        s.extent_start_lba = 1000;
        s.disc_additions_open = false;
    }
    void TearDown() override {
        mod_clear_plugins_for_test();
        RuntimeMods& s = mod_runtime_state();
        s.plan = ModResolution{};
        s.initialized = false;
        s.local_view_plan = false;
        s.current_plugin = nullptr;
        s.current_cpu = nullptr;
        s.finish_requested = false;
        s.disc_extents.clear();
        s.audio_tracks.clear();
        s.extent_start_lba = 0;
        psx_ram_reset_size_request();
        psx_ram_apply_size_request();
        gpu_hd_textures_shutdown();
    }

    static void install_plan(const std::vector<ModResolution::Plugin>& plugins) {
        RuntimeMods& s = mod_runtime_state();
        s.initialized = true;
        s.plan.ok = true;
        s.plan.plugins = plugins;
    }

    static void expect_context_restored() {
        const RuntimeMods& s = mod_runtime_state();
        EXPECT_EQ(s.current_plugin, &kOutside);
        EXPECT_EQ(s.current_cpu, &g_outside_cpu);
        EXPECT_TRUE(s.finish_requested);
    }

    // The records written since `before`, oldest first.
    static std::vector<HostLaunchTimingRecord> records_since(uint64_t before) {
        std::vector<HostLaunchTimingRecord> all(kHostLaunchTimingSlots);
        uint64_t total = 0;
        all.resize(host_launch_timing_snapshot(all.data(), kHostLaunchTimingSlots, &total, nullptr));
        const size_t fresh = size_t(total - before);
        return {all.end() - long(std::min(fresh, all.size())), all.end()};
    }
    static uint64_t records_written() {
        uint64_t total = 0;
        host_launch_timing_snapshot(nullptr, 0, &total, nullptr);
        return total;
    }
};

TEST_F(ModActivation, PlanPluginsActivateInPlanOrderEachAsTheCurrentPlugin) {
    ASSERT_TRUE(mod_register_activation_plugin("zeta", seen_callback));
    ASSERT_TRUE(mod_register_activation_plugin("alpha", seen_callback));
    // The plan's order, not the ids' order; a plan plug-in with no registered callback is passed over quietly.
    install_plan({{"zeta", "pz", "fz"}, {"ghost", "pg", "fg"}, {"alpha", "pa", "fa"}});
    const uint64_t before = records_written();
    mod_runtime_activate_plugins();

    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].id, "zeta");
    EXPECT_EQ(g_seen[1].id, "alpha");
    for (const Seen& s : g_seen) {
        EXPECT_FALSE(s.cpu_state) << s.id;
        EXPECT_FALSE(s.finish_requested) << s.id;
        // The window is open, on a disc layer emptied of the earlier launch's additions.
        EXPECT_TRUE(s.window_open) << s.id;
        EXPECT_EQ(s.extents, 0u);
        EXPECT_EQ(s.tracks, 0u);
        EXPECT_EQ(s.extent_start, 0u);
    }
    EXPECT_FALSE(mod_runtime_state().disc_additions_open) << "appends are refused again after activation";
    expect_context_restored();

    // One record per plan plug-in (the one without a callback too), then the activation's own, all ok.
    const std::vector<HostLaunchTimingRecord> r = records_since(before);
    ASSERT_EQ(r.size(), 4u);
    const char* packages[] = {"pz", "pg", "pa"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r[i].stage, uint32_t(HostLaunchStage::PluginCallback));
        EXPECT_STREQ(r[i].package, packages[i]);
        EXPECT_EQ(r[i].ok, 1u);
        EXPECT_EQ(r[i].parent_id, r[3].scope_id) << "a callback's record belongs to the activation";
    }
    EXPECT_STREQ(r[2].feature, "fa");
    EXPECT_EQ(r[3].stage, uint32_t(HostLaunchStage::PluginActivation));
    EXPECT_STREQ(r[3].package, "");
    EXPECT_EQ(r[3].ok, 1u);
}

TEST_F(ModActivation, CallbackLabelsAreCutTo63CharactersWithTheMark) {
    ASSERT_TRUE(mod_register_activation_plugin("p", seen_callback));
    const std::string s63(63, 'a'), s64 = std::string(63, 'b') + "X";
    struct Case {
        std::string package, feature;
        std::string want_package, want_feature;
        uint32_t truncated;
    } cases[] = {{s63, s63, s63, s63, 0},
                 {s64, "f", std::string(63, 'b'), "f", 1},
                 {"p", s64 + "more", "p", std::string(63, 'b'), 1}};
    for (const Case& c : cases) {
        install_plan({{"p", c.package, c.feature}});
        const uint64_t before = records_written();
        mod_runtime_activate_plugins();
        const std::vector<HostLaunchTimingRecord> r = records_since(before);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(std::string(r[0].package), c.want_package);
        EXPECT_EQ(std::string(r[0].feature), c.want_feature);
        EXPECT_EQ(r[0].labels_truncated, c.truncated) << c.package.size() << "/" << c.feature.size();
        EXPECT_EQ(r[1].labels_truncated, 0u);
    }
}

// Without an installed plan (not initialised, or a plan that failed) only what earlier plug-ins left behind
// is reset: the 8 MiB request and the HD texture session go, no plug-in runs, the disc layer is untouched.
TEST_F(ModActivation, WithoutAPlanOnlyTheLeftoversAreReset) {
    ASSERT_TRUE(mod_register_activation_plugin("p", seen_callback));
    modtest::ScratchDir pack;
    struct Case {
        bool initialized, plan_ok;
    } cases[] = {{false, true}, {true, false}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.initialized) + std::to_string(c.plan_ok));
        RuntimeMods& s = mod_runtime_state();
        s.plan.plugins = {{"p", "pkg", "feat"}};
        s.initialized = c.initialized;
        s.plan.ok = c.plan_ok;
        psx_mod_set_main_ram_8mb(1);
        char err[256] = {};
        ASSERT_EQ(gpu_hd_textures_configure(pack.path().string().c_str(), 1, 0, err, sizeof err), 1) << err;
        ASSERT_EQ(gpu_hd_textures_active(), 1);
        const uint64_t before = records_written();

        mod_runtime_activate_plugins();

        EXPECT_TRUE(g_seen.empty());
        EXPECT_EQ(gpu_hd_textures_active(), 0);
        psx_ram_apply_size_request();
        EXPECT_EQ(g_psx_ram_size, 0x200000u);
        EXPECT_EQ(s.disc_extents.size(), 1u);
        EXPECT_EQ(s.audio_tracks.size(), 1u);
        EXPECT_EQ(s.extent_start_lba, 1000u);
        EXPECT_FALSE(s.disc_additions_open);
        expect_context_restored();
        const std::vector<HostLaunchTimingRecord> r = records_since(before);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].stage, uint32_t(HostLaunchStage::PluginActivation));
        EXPECT_EQ(r[0].ok, 1u);
    }
}

// A callback that throws: the exception reaches the caller with the context restored, the window closed and
// both records written with their success mark clear; later plug-ins do not run.
TEST_F(ModActivation, AThrowingCallbackLeavesWithEverythingPutBack) {
    ASSERT_TRUE(mod_register_activation_plugin("bad", throwing_callback));
    ASSERT_TRUE(mod_register_activation_plugin("after", seen_callback));
    install_plan({{"bad", "pb", "fb"}, {"after", "pa", "fa"}});
    const uint64_t before = records_written();
    EXPECT_THROW(mod_runtime_activate_plugins(), std::runtime_error);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].id, "bad");
    EXPECT_TRUE(g_seen[0].window_open);
    EXPECT_FALSE(mod_runtime_state().disc_additions_open);
    expect_context_restored();
    const std::vector<HostLaunchTimingRecord> r = records_since(before);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].stage, uint32_t(HostLaunchStage::PluginCallback));
    EXPECT_EQ(r[0].ok, 0u);
    EXPECT_EQ(r[1].stage, uint32_t(HostLaunchStage::PluginActivation));
    EXPECT_EQ(r[1].ok, 0u);
}

// Every VBlank is counted; the callbacks run, in plan order and each as the current plug-in, only with an
// installed plan and no netplay view.
TEST_F(ModActivation, EveryVBlankIsCountedAndPlanCallbacksRunOutsideANetplayView) {
    ASSERT_TRUE(mod_register_vblank_plugin("second", seen_callback));
    ASSERT_TRUE(mod_register_vblank_plugin("first", seen_callback));
    struct Case {
        bool initialized, plan_ok, local_view;
        std::vector<std::string> ran;
    } cases[] = {{true, true, false, {"first", "second"}},
                 {true, true, true, {}},
                 {false, true, false, {}},
                 {true, false, false, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.initialized) + std::to_string(c.plan_ok) + std::to_string(c.local_view));
        RuntimeMods& s = mod_runtime_state();
        s.plan.plugins = {{"first", "p1", "f1"}, {"silent", "p2", "f2"}, {"second", "p3", "f3"}};
        s.initialized = c.initialized;
        s.plan.ok = c.plan_ok;
        s.local_view_plan = c.local_view;
        g_seen.clear();
        const uint64_t before = g_mod_vblanks;
        for (int i = 0; i < 3; ++i) mod_runtime_on_vblank();
        EXPECT_EQ(g_mod_vblanks, before + 3);
        std::vector<std::string> ran;
        for (const Seen& seen : g_seen) {
            ran.push_back(seen.id);
            EXPECT_FALSE(seen.cpu_state);
            EXPECT_FALSE(seen.finish_requested);
            EXPECT_FALSE(seen.window_open);
        }
        std::vector<std::string> want;
        for (int i = 0; i < 3; ++i) want.insert(want.end(), c.ran.begin(), c.ran.end());
        EXPECT_EQ(ran, want);
        expect_context_restored();
    }
}

TEST_F(ModActivation, GameStartedFollowsTheExecutionCoresMark) {
    const uint32_t saved = g_psx_game_started;
    g_psx_game_started = 0;
    EXPECT_EQ(psx_mod_game_started(), 0);
    g_psx_game_started = 1;
    EXPECT_EQ(psx_mod_game_started(), 1);
    g_psx_game_started = saved;
}

}  // namespace

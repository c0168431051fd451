// The native-wide NCLIP sites as a game's widescreen plug-in lists them: the test plug-in
// (tests/mods/plugins/nclip_sites_plugin.c, a shared object built against the plug-in header alone) is declared
// by a package installed from an archive; a launch through the shell's own start-up steps (runtime started,
// plan committed, mod-owned settings reset, plug-ins activated) lets it list the ws_nclip program's two
// back-face branches, and the interpreter then decides them on the widened picture. A later launch without the
// package forgets the sites.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "shell/mod_launch.h"
#include "tests/gpu/ws_guest_machine.h"
#include "tests/guest/ws_scenes.h"
#include "tests/mods/mods_test_util.h"
#include "tests/mods/plugin_package.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kGameId = "SLUS-09997";

const std::string kManifest =
    "format_version = 9\nid = \"test.nclip\"\nversion = \"1.0.0\"\nname = \"Back faces\"\n\n[[target]]\ngame_id = \"" +
    std::string(kGameId) +
    "\"\n\n[[feature]]\nid = \"nclip\"\nname = \"Back faces\"\ndefault_enabled = true\n\n"
    "[[plugin]]\nfeature = \"nclip\"\nid = \"test.nclip-sites\"\n" +
    [] {
        std::string options;
        for (const char* id : {"site", "site_word", "previous_site", "previous_word"})
            options += std::string("\n[[option]]\nfeature = \"nclip\"\nid = \"") + id + "\"\nlabel = \"" + id +
                       "\"\ntype = \"integer\"\nmin = 0\nmax = 4294967295\ndefault = 0\n";
        return options;
    }();

struct Probe {
    int (*registered)(void) = nullptr;
    int (*listed)(void) = nullptr;
    int (*marked)(void) = nullptr;
};

const Probe& probe() {
    static const Probe p = [] {
        Probe q;
        PlatformDynlib* library = modtest::load_test_plugin(ZP_NCLIP_SITES_PLUGIN);
        q.registered = modtest::test_plugin_symbol<int (*)(void)>(library, "nclip_sites_registered");
        q.listed = modtest::test_plugin_symbol<int (*)(void)>(library, "nclip_sites_listed");
        q.marked = modtest::test_plugin_symbol<int (*)(void)>(library, "nclip_sites_marked");
        return q;
    }();
    return p;
}

class NclipSitesPlugin : public wsguest::GuestScene {
protected:
    void SetUp() override {
        ASSERT_TRUE(probe().registered && probe().listed && probe().marked) << "the plug-in did not load";
        ASSERT_EQ(probe().registered(), 1);
    }
    void TearDown() override {
        KelvardinV4::RuntimeMods& s = KelvardinV4::mod_runtime_state();
        s.initialized = false;
        s.plan = KelvardinV4::ModResolution();
        GuestScene::TearDown();
    }

    // A launch from an executable folder of its own: with the package, its options are `options`.
    void launch(bool package, const std::vector<std::pair<std::string, std::string>>& options) {
        auto scratch = std::make_unique<modtest::ScratchDir>();
        const fs::path exe_dir = scratch->path() / "bin";
        fs::create_directories(exe_dir / "mods");
        if (package) modtest::install_package_archive(*scratch, exe_dir / "mods", kManifest, "nclip", options);
        start_mod_runtime(exe_dir, kGameId, 0, {});
        ASSERT_TRUE(commit_mods_for_disc({}, false));
        int p1 = 1, p2 = 1;
        reset_mod_owned_features_and_activate(false, p1, p2);
        scratches_.push_back(std::move(scratch));
    }

    // One frame of the program's tests at native-wide 16:9: each test's outcome and the rescues.
    std::pair<std::vector<int>, uint64_t> frame() {
        wsguest::apply_aspect(16, 9, 2);
        call("ws_nclip_frame");
        std::vector<int> culled;
        for (int i = 0; i < WS_NCLIP_RESULTS; ++i) culled.push_back(int(word(sym("ws_nclip_culled") + 4 * i)));
        return {culled, gpu_ws_native_wide_nclip_rescues()};
    }

    void boot_program() {
        boot("ws_nclip");
        wsguest::hand_over("native_wide = true\nprecise_nclip = true\n");
    }

    std::vector<std::unique_ptr<modtest::ScratchDir>> scratches_;
};

std::string decimal(uint32_t v) { return std::to_string(v); }

// The outcomes in the program's order: two plain triangles, two the GTE clamped, then the earlier result.
const std::vector<int> kStock = {0, 1, 1, 0, 1};
const std::vector<int> kWidened = {0, 1, 0, 1, 0};

TEST_F(NclipSitesPlugin, ThePackagesPluginListsTheSitesAndALaterLaunchWithoutItForgetsThem) {
    boot_program();
    launch(false, {});
    EXPECT_EQ(frame(), std::make_pair(kStock, uint64_t(0))) << "no package: the game's own outcomes";

    boot_program();
    const uint32_t site = sym("site_nclip"), previous = sym("site_nclip_previous");
    launch(true, {{"site", decimal(site)},
                  {"site_word", decimal(word(site))},
                  {"previous_site", decimal(previous)},
                  {"previous_word", decimal(word(previous))}});
    EXPECT_EQ(probe().listed(), 1);
    EXPECT_EQ(probe().marked(), 1);
    EXPECT_EQ(frame(), std::make_pair(kWidened, uint64_t(3))) << "the clamped triangles follow their true winding";

    // The same machine launched again without the package: the plug-in does not run and its sites are gone.
    launch(false, {});
    EXPECT_EQ(frame(), std::make_pair(kStock, uint64_t(0)));
}

// A word that is not a sign branch is refused with a line: the plug-in's list is not taken, and the game runs
// its own tests.
TEST_F(NclipSitesPlugin, ASiteWhoseWordIsNoSignBranchIsRefused) {
    boot_program();
    const uint32_t site = sym("site_nclip");
    testing::internal::CaptureStderr();
    launch(true, {{"site", decimal(site)}, {"site_word", decimal(0x24020001u)}});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(probe().listed(), 0);
    EXPECT_EQ(probe().marked(), -1);
    char line[128];
    std::snprintf(line, sizeof line, "kelvardin: native-wide NCLIP site 0x%08X: 0x24020001 is not a sign branch\n",
                  site);
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(frame(), std::make_pair(kStock, uint64_t(0)));
}

}  // namespace

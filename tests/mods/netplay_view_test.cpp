// A netplay session without negotiation: which features count as this player's own view, the own-view commit
// that keeps only those, the view and input queries, and no VBlank callback while such a plan runs.
#include "mods/mod_netplay.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "runtime_test_util.h"

namespace {

using namespace runtimetest;
using namespace KelvardinV4;

// The values go in by position and the last three are all bools, so two swapped roles would still
// compile. With every flag left false the plug-in has no netplay role.
ModResolution::Plugin plugin(const std::string& id, const std::string& package, const std::string& feature, bool view,
                             bool input = false, bool host_output = false) {
    return {id, package, feature, view, input, host_output};
}

// The query gets a hand-built plan and needs no runtime or disc. Each expected entry is a package
// and a feature joined by a slash.
TEST(NetplayViewFeatures, OnlyFeaturesWhosePluginsAllHaveRolesAndThatWriteNothing) {
    struct Case {
        const char* name;
        ModResolution plan;
        std::vector<std::string> features;
    };
    // The plug-ins of p come before the one of a, yet a/out is expected first, so the result is
    // ordered by key and not by plan order. Host output counts as a role just as view and input
    // do.
    ModResolution roles;
    roles.plugins = {plugin("v", "p", "view", true), plugin("i", "p", "pad", false, true),
                     plugin("h", "a", "out", false, false, true)};
    // Roles are judged per feature: p/view has v with a role but also plain without one, so it
    // drops out, while p/other keeps v alone and stays.
    ModResolution mixed;
    mixed.plugins = {plugin("v", "p", "view", true), plugin("plain", "p", "view", false),
                     plugin("v", "p", "other", true)};
    // Both features have a view plug-in. The write is tagged exe, so only p/exe is lost and p/view
    // stays.
    ModResolution writer;
    writer.plugins = {plugin("v", "p", "view", true), plugin("v", "p", "exe", true)};
    writer.writes.push_back(main_write(0x80010000u, {1}, {2}));
    writer.writes.back().feature = "exe";
    ModResolution overlaid;
    overlaid.plugins = {plugin("v", "p", "f", true)};
    overlaid.overlays.push_back({});
    overlaid.overlays.back().package = "p";
    overlaid.overlays.back().feature = "f";
    // A derived disc is tagged here with a package and no feature, so it rules out all of p. The
    // feature of the same name in q is unaffected.
    ModResolution derived;
    derived.plugins = {plugin("v", "p", "view", true), plugin("v", "q", "view", true)};
    derived.derived_discs.push_back({});
    derived.derived_discs.back().package = "p";
    const Case cases[] = {
        {"every role counts, in key order", roles, {"a/out", "p/pad", "p/view"}},
        {"one plug-in without a role", mixed, {"p/other"}},
        {"a feature writing the executable", writer, {"p/view"}},
        {"a feature laying an overlay", overlaid, {}},
        {"any feature of a derived-disc package", derived, {"q/view"}},
        {"no plug-ins", ModResolution(), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(mod_runtime_netplay_view_features(c.plan), c.features) << c.name;
}

// Shared by every registered plug-in and never reset by the fixture, so a test must zero it before
// counting.
int s_vblanks = 0;
void count_vblank() { ++s_vblanks; }

std::string ui_manifest() {
    // hud and pad are own-view; mixed has a plug-in without a role; exe writes the executable; plain has no
    // plug-in at all. A plug-in serves one feature.
    return "format_version = 9\nid = \"ui\"\nversion = \"1.0.0\"\nname = \"UI\"\n\n[[target]]\ngame_id = \"G\"\n"
           "\n[[feature]]\nid = \"hud\"\nname = \"H\"\ndefault_enabled = true\n"
           "\n[[feature]]\nid = \"pad\"\nname = \"P\"\ndefault_enabled = true\n"
           "\n[[feature]]\nid = \"mixed\"\nname = \"M\"\ndefault_enabled = true\n"
           "\n[[feature]]\nid = \"exe\"\nname = \"E\"\ndefault_enabled = true\n"
           "\n[[feature]]\nid = \"plain\"\nname = \"N\"\ndefault_enabled = true\n"
           "\n[[plugin]]\nfeature = \"hud\"\nid = \"nv.view\"\nnetplay = \"local_view\"\n"
           "\n[[plugin]]\nfeature = \"pad\"\nid = \"nv.input\"\nnetplay = \"input\"\n"
           "\n[[plugin]]\nfeature = \"mixed\"\nid = \"nv.mixed\"\nnetplay = \"local_view\"\n"
           "\n[[plugin]]\nfeature = \"mixed\"\nid = \"nv.plain\"\n"
           "\n[[plugin]]\nfeature = \"exe\"\nid = \"nv.exe\"\nnetplay = \"local_view\"\n"
           "\n[[patch]]\nfeature = \"exe\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"01\"\nreplace = "
           "\"02\"\n";
}

class NetplayView : public RuntimeTest {
protected:
    // Registration runs once for the whole suite, not per test. It covers nv.needy too, whose
    // package only the last test installs.
    static void SetUpTestSuite() {
        mod_register_vblank_plugin("nv.view", count_vblank);
        mod_register_vblank_plugin("nv.input", count_vblank);
        mod_register_vblank_plugin("nv.plain", count_vblank);
        for (const char* id : {"nv.mixed", "nv.exe", "nv.needy"}) mod_register_vblank_plugin(id, count_vblank);
    }
    // The manifests are written before start(), and a test that adds a package later has to call
    // start() again.
    void SetUp() override {
        dir.write("mods/installed/ui/1.0.0/manifest.toml", ui_manifest());
        // A package without features of its own that writes the executable.
        dir.write("mods/installed/leg/1.0.0/manifest.toml",
                  "format_version = 9\nid = \"leg\"\nversion = \"1.0.0\"\nname = \"L\"\n\n[[target]]\ngame_id = \"G\"\n"
                  "\n[[patch]]\ntarget = \"main_exe\"\naddress = 0x80020000\nexpected = \"01\"\nreplace = \"02\"\n");
        disc = dir.write("disc/disc.bin", raw_image(2));
        ASSERT_TRUE(start());
        // Switched on explicitly so that its absence from the own-view plan means it was filtered
        // out, not that it was off.
        ASSERT_TRUE(mod_runtime_state().manager.set_enabled("leg", true));
    }
    fs::path disc;
};

TEST_F(NetplayView, OnlyOwnViewFeaturesStay) {
    testing::internal::CaptureStdout();
    // A non-empty start value shows that a successful commit clears the error text.
    std::string error = "stale";
    EXPECT_TRUE(mod_runtime_commit_netplay_view(disc, &error));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "kelvardin: mods cleared for netplay (vanilla session)\n"
                   "kelvardin: netplay keeps ui/hud for this player's own view only\n"
                   "kelvardin: netplay keeps ui/pad for this player's own view only\n");
    EXPECT_EQ(error, "");
    const RuntimeMods& s = mod_runtime_state();
    ASSERT_TRUE(s.plan.ok);
    EXPECT_TRUE(s.local_view_plan);
    // Package, feature and plug-in id are flattened into one string each, so a single comparison
    // checks the order and that nothing else was kept.
    std::vector<std::string> kept;
    for (const ModResolution::Plugin& p : s.plan.plugins) kept.push_back(p.package + "/" + p.feature + ":" + p.id);
    EXPECT_EQ(kept, (std::vector<std::string>{"ui/hud:nv.view", "ui/pad:nv.input"}));
    EXPECT_TRUE(s.plan.writes.empty()) << "neither the writing feature nor the package without features stays";
    EXPECT_EQ(s.disc_sha256, sha256_hex(modtest::read_text(disc)));
    // The player's selections are untouched.
    EXPECT_TRUE(s.manager.feature_enabled("ui", "mixed"));
    // The switch of a package without features is read back under the feature name legacy.
    EXPECT_TRUE(s.manager.feature_enabled("leg", "legacy"));
    EXPECT_TRUE(mod_runtime_netplay_view_active());
    EXPECT_TRUE(mod_runtime_netplay_input_active());

    // No VBlank callback runs for an own-view plan.
    s_vblanks = 0;
    // nv.view and nv.input are in the plan with a counting callback registered, so a zero count
    // means the dispatch was held back.
    mod_runtime_on_vblank();
    EXPECT_EQ(s_vblanks, 0);

    // Without the input plug-in the view stays active but input is not.
    ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("ui", "pad", false));
    // The changed selection takes effect only through a new commit. hud alone still carries the
    // view role.
    EXPECT_TRUE(mod_runtime_commit_netplay_view(disc, &error));
    EXPECT_TRUE(mod_runtime_netplay_view_active());
    EXPECT_FALSE(mod_runtime_netplay_input_active());

    // An ordinary commit ends the view.
    ASSERT_TRUE(mod_runtime_commit(disc, &error, false)) << error;
    EXPECT_FALSE(mod_runtime_netplay_view_active());
    EXPECT_FALSE(mod_runtime_netplay_input_active());
    s_vblanks = 0;
    mod_runtime_on_vblank();
    // The full plan brings back several plug-ins on the one counter, so the check asks for more
    // than zero rather than an exact number.
    EXPECT_GT(s_vblanks, 0);
}

// mixed and exe are still enabled here but do not qualify, so nothing is left to keep. The commit
// still returns true, as a session without mods is a valid outcome.
TEST_F(NetplayView, WithoutOwnViewFeaturesTheSessionRunsWithoutMods) {
    ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("ui", "hud", false));
    ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("ui", "pad", false));
    testing::internal::CaptureStdout();
    std::string error;
    EXPECT_TRUE(mod_runtime_commit_netplay_view(disc, &error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvardin: mods cleared for netplay (vanilla session)\n");
    EXPECT_FALSE(mod_runtime_state().plan.ok);
    EXPECT_FALSE(mod_runtime_netplay_view_active());
    EXPECT_FALSE(mod_runtime_netplay_input_active());
}

// The own-view plan does not resolve when a kept feature needs one that goes: the line says why and the session
// runs without mods.
TEST_F(NetplayView, AFailedInstallationPrintsItsLineAndClears) {
    // view has a role and is kept, base has no plug-in and goes, so the requirement of view fails.
    // hud and pad from ui would qualify, but the one failure costs them their place too.
    dir.write("mods/installed/needy/1.0.0/manifest.toml",
              "format_version = 9\nid = \"needy\"\nversion = \"1.0.0\"\nname = \"N\"\n\n[[target]]\ngame_id = \"G\"\n"
              "\n[[feature]]\nid = \"view\"\nname = \"V\"\ndefault_enabled = true\n"
              "\n[[feature]]\nid = \"base\"\nname = \"Base\"\ndefault_enabled = true\n"
              "\n[[plugin]]\nfeature = \"view\"\nid = \"nv.needy\"\nnetplay = \"local_view\"\n"
              "\n[[constraint]]\nfeature = \"view\"\nkind = \"requires_feature\"\nrequires_feature = \"base\"\n");
    ASSERT_TRUE(start());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::string error = "stale";
    EXPECT_TRUE(mod_runtime_commit_netplay_view(disc, &error));
    const std::string out = testing::internal::GetCapturedStdout();
    // The reason goes to stderr and names the required feature by its display name, Base, not its
    // id.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kelvardin: netplay own-view mods unavailable (needy/view: requires Base to be enabled)\n");
    // The line appears twice, once for the clearing before the attempt and once for the clearing
    // after it failed. No feature is announced as kept.
    EXPECT_EQ(out, "kelvardin: mods cleared for netplay (vanilla session)\n"
                   "kelvardin: mods cleared for netplay (vanilla session)\n");
    // The caller sees success and an empty error, so stderr is the only place the reason shows.
    EXPECT_EQ(error, "");
    EXPECT_FALSE(mod_runtime_state().plan.ok);
    EXPECT_FALSE(mod_runtime_state().local_view_plan);
}

}  // namespace

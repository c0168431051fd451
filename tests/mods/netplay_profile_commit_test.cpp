// The title netplay profile's session plan: its plug-ins, the settings identity from the player's options or from
// the declared defaults with the host's values, the renderer choice, every refusal (each leaving no plan and the
// profile inactive), and the other netplay commits handing over to it.
#include <cstring>

#include "mods/mod_netplay.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_plugins.h"
#include "mods/mod_session_hooks.h"
#include "runtime_test_util.h"
#include "savestate/netplay.h"

namespace {

using namespace runtimetest;
using namespace KelvardinV4;

// Activation function shared by both test plug-ins. It has nothing to do, because the tests look
// at which plug-ins the plan names and not at what they run.
void nothing() {}

// Options declared zoom first: the identity lists them in byte order of their ids.
const std::string kSettings =
    "format_version = 9\nid = \"title.settings\"\nversion = \"1.0.0\"\nname = \"S\"\n\n[[target]]\ngame_id = \"G\"\n"
    "\n[[feature]]\nid = \"net\"\nname = \"Net\"\n"
    "\n[[option]]\nfeature = \"net\"\nid = \"zoom\"\nlabel = \"Z\"\ntype = \"integer\"\nmin = 1\nmax = 4\ndefault = 1\n"
    "\n[[option]]\nfeature = \"net\"\nid = \"renderer\"\nlabel = \"R\"\ntype = \"choice\"\ndefault = \"off\"\n"
    "choice = [{ value = \"off\", label = \"Off\" }, { value = \"on\", label = \"On\" }]\n";

std::string sha(const std::string& text) { return sha256_hex(text); }
// Works out the expected settings identity apart from the commit code: a tag line, package,
// version and feature, then one id=value line per option, with a newline after each. For "off" and
// "3" the text ends in "net\nrenderer=off\nzoom=3\n", and its SHA-256 in hex is the identity.
std::string identity_of(const std::string& renderer, const std::string& zoom) {
    return sha("psx-trusted-settings-v1\ntitle.settings\n1.0.0\nnet\nrenderer=" + renderer + "\nzoom=" + zoom + "\n");
}

// p{} zeroes the record, so the renderer and settings pointers stay null and the aspect mask stays
// 0.
PSXModNetplayProfile plain_profile() {
    PSXModNetplayProfile p{};
    p.simulation_plugin = "pc.sim";
    p.version = "rules-1";
    p.rollback_supported = 1;
    p.savestates_supported = 1;
    return p;
}

PSXModNetplayProfile settings_profile() {
    PSXModNetplayProfile p = plain_profile();
    p.version = "rules-2";
    // 3 is bits 0 and 1, so aspect modes 0 and 1 may be set and a new registration begins at mode
    // 0, where the aspect does not bring the renderer in.
    p.aspect_mask = 3;
    p.renderer_plugin = "pc.render";
    p.settings_package = "title.settings";
    p.settings_feature = "net";
    p.renderer_option = "renderer";
    p.renderer_option_value = "on";
    return p;
}

PsxLobbyMatchCaps settings_offer(const char* id, const char* version, const char* features, const std::string& fp) {
    // The zeroed record is what ends each string: strncpy gets one byte less than the field holds,
    // so the last byte stays 0 even when the text is too long.
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    caps.package_count = 1;
    std::strncpy(caps.offer_fp, fp.c_str(), sizeof caps.offer_fp - 1);
    std::strncpy(caps.packages[0].id, id, sizeof caps.packages[0].id - 1);
    std::strncpy(caps.packages[0].version, version, sizeof caps.packages[0].version - 1);
    std::strncpy(caps.packages[0].features, features, sizeof caps.packages[0].features - 1);
    return caps;
}

class NetplayProfileCommit : public RuntimeTest {
protected:
    // The ids are registered once for the suite, while the profile is registered anew by each
    // test. "pc.missing" is left out on purpose, for the refusals below.
    static void SetUpTestSuite() {
        mod_register_activation_plugin("pc.sim", nothing);
        mod_register_activation_plugin("pc.render", nothing);
    }
    void SetUp() override {
        psx_mod_netplay_profile_forget_for_test();
        dir.write("mods/installed/title.settings/1.0.0/manifest.toml", kSettings);
        disc = dir.write("disc/disc.bin", raw_image(2));
        ASSERT_TRUE(start());
        // 3 differs from the declared default of 1, so a plan shows whether its zoom came from the
        // player or from the defaults.
        ASSERT_TRUE(mod_runtime_state().manager.set_feature_option("title.settings", "net", "zoom", "3"));
        g_mod_session_hooks.lobby_match_caps = psx_lobby_match_caps;
    }
    // The offer points into this fixture and so does the registered profile; both are dropped
    // here, before the members they point to are destroyed.
    void TearDown() override {
        psx_lobby_match_caps_for_test(nullptr);
        g_mod_session_hooks.lobby_match_caps = nullptr;
        psx_mod_netplay_profile_forget_for_test();
        RuntimeTest::TearDown();
    }
    void use(const PSXModNetplayProfile& p) {
        // Registration keeps the address it is given, and callers pass temporaries, so the profile
        // is first copied into a member that lives as long as the test.
        profile = p;
        ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    }
    void offer(const PsxLobbyMatchCaps& caps) {
        // The copy gives the lobby a record that outlives the caller's argument.
        caps_ = caps;
        psx_lobby_match_caps_for_test(&caps_);
    }
    // Writes each plug-in as id@package/feature in plan order. One that belongs to no package
    // comes out with both parts empty, as "pc.sim@/".
    std::vector<std::string> plugins() const {
        std::vector<std::string> out;
        for (const ModResolution::Plugin& p : mod_runtime_state().plan.plugins)
            out.push_back(p.id + "@" + p.package + "/" + p.feature);
        return out;
    }
    std::string content_identity() const {
        // 64 hex digits and the terminating zero.
        char out[65] = {};
        EXPECT_EQ(psx_mod_netplay_content_identity("", out), 1);
        return out;
    }
    PSXModNetplayProfile profile{};
    PsxLobbyMatchCaps caps_{};
    fs::path disc;
};

TEST_F(NetplayProfileCommit, WithoutSettingsThePlanIsTheSimulationPlugin) {
    use(plain_profile());
    testing::internal::CaptureStdout();
    // The old text shows that a successful commit empties the error string, which is checked
    // below.
    std::string error = "stale";
    ASSERT_TRUE(mod_runtime_commit_netplay(disc, &error)) << error;
    // The order of the two lines matters: the ordinary mods are cleared first, then the profile
    // installs its own plan.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvardin: mods cleared for netplay (vanilla session)\n"
                                                      "kelvardin: title netplay profile rules-1 (pc.sim)\n");
    EXPECT_EQ(error, "");
    const RuntimeMods& s = mod_runtime_state();
    EXPECT_TRUE(s.plan.ok);
    // With no settings package there is nothing to hash, so the plan's fingerprint is the
    // profile's version text itself.
    EXPECT_EQ(s.plan.fingerprint, "rules-1");
    EXPECT_EQ(plugins(), (std::vector<std::string>{"pc.sim@/"}));
    EXPECT_TRUE(s.plan.selections.empty());
    EXPECT_EQ(s.disc_path, disc);
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    // The options identity stayed empty: it cannot be set without a settings package, and the content identity
    // is the one of an empty one.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 0);
}

TEST_F(NetplayProfileCommit, SettingsComeFromThePlayersOptionsOrFromTheOffer) {
    use(settings_profile());
    std::string error;
    // Without an offer: the player's own values, option lines in byte order of their ids.
    ASSERT_TRUE(mod_runtime_commit_netplay(disc, &error)) << error;
    const RuntimeMods& s = mod_runtime_state();
    EXPECT_EQ(plugins(), (std::vector<std::string>{"pc.sim@title.settings/net"}));
    ASSERT_EQ(s.plan.selections.count("title.settings"), 1u);
    // This refers into the live plan, which the second commit replaces, so it is read only before
    // that commit.
    const ModSelection& record = s.plan.selections.at("title.settings");
    // The package itself stays disabled in the record while its feature is explicitly enabled.
    EXPECT_FALSE(record.enabled);
    EXPECT_EQ(record.selected_version, "1.0.0");
    ASSERT_EQ(record.feature_selections.count("net"), 1u);
    EXPECT_TRUE(record.feature_selections.at("net").enabled);
    EXPECT_TRUE(record.feature_selections.at("net").enabled_explicit);
    // The renderer option was never set by the player, yet its default is written out beside the
    // chosen zoom, so the identity covers both options.
    EXPECT_EQ(record.feature_selections.at("net").option_values, (ModValues{{"renderer", "off"}, {"zoom", "3"}}));
    EXPECT_EQ(s.plan.fingerprint, content_identity());
    const std::string own = s.plan.fingerprint;
    // The identity is the options identity of the content identity: it moves with the values.
    ASSERT_EQ(psx_mod_netplay_set_options_identity(identity_of("off", "3").c_str()), 1);
    // Setting the identity worked out by hand for off and 3 changes nothing, so the commit had
    // already stored that very digest.
    EXPECT_EQ(content_identity(), own);

    // With an offer: the declared defaults and the host's values, whatever this player chose.
    offer(settings_offer("title.settings", "1.0.0", "net=zoom~2", identity_of("off", "2")));
    ASSERT_TRUE(mod_runtime_commit_netplay(disc, &error)) << error;
    // The defaults are renderer off and zoom 1; the host's zoom~2 replaces the 1, and the player's
    // 3 has no part in it. The result matches the identity in the offer, without which the commit
    // would be refused.
    EXPECT_EQ(s.plan.selections.at("title.settings").feature_selections.at("net").option_values,
              (ModValues{{"renderer", "off"}, {"zoom", "2"}}));
    EXPECT_NE(s.plan.fingerprint, own);
    // The host's values go into the plan alone: the manager still holds the player's zoom, and the
    // feature is not switched on there.
    EXPECT_EQ(s.manager.feature_option_value("title.settings", "net", "zoom"), "3") << "the player's value stays";
    EXPECT_FALSE(s.manager.feature_enabled("title.settings", "net"));
}

TEST_F(NetplayProfileCommit, TheRendererJoinsAtAWideAspectOrWhenTheOptionSaysSo) {
    use(settings_profile());
    std::string error;
    // The renderer option is still off here, so the wide mode alone brings in pc.render. It
    // follows the simulation plug-in and carries no package or feature.
    ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
    ASSERT_TRUE(mod_runtime_commit_netplay(disc, &error)) << error;
    EXPECT_EQ(plugins(), (std::vector<std::string>{"pc.sim@title.settings/net", "pc.render@/"}));
    ASSERT_EQ(psx_mod_netplay_set_aspect(0), 1);
    ASSERT_TRUE(mod_runtime_commit_netplay(disc, &error)) << error;
    EXPECT_EQ(plugins(), (std::vector<std::string>{"pc.sim@title.settings/net"}));
    // Now the mode is 0, and the option alone brings the renderer in, because "on" equals the
    // profile's renderer_option_value.
    ASSERT_TRUE(mod_runtime_state().manager.set_feature_option("title.settings", "net", "renderer", "on"));
    ASSERT_TRUE(mod_runtime_commit_netplay(disc, &error)) << error;
    EXPECT_EQ(plugins(), (std::vector<std::string>{"pc.sim@title.settings/net", "pc.render@/"}));
}

// Every refusal leaves the state of the clearing: no plan, the profile inactive.
TEST_F(NetplayProfileCommit, ARefusedCommitLeavesNoPlanAndTheProfileInactive) {
    // Registration accepts these three profiles, as use() asserts; the names they give are looked
    // up at commit time, which is where the refusal must come from.
    PSXModNetplayProfile unknown_renderer = settings_profile();
    unknown_renderer.renderer_plugin = "pc.missing";
    PSXModNetplayProfile unknown_sim = plain_profile();
    unknown_sim.simulation_plugin = "pc.missing";
    PSXModNetplayProfile missing_feature = settings_profile();
    missing_feature.settings_feature = "other";
    // The identity of the declared defaults. It fits an offer of plain "net", so those cases fail
    // on their package or feature; with "net=zoom~2" the values become off and 2, and the identity
    // itself is what fails.
    const std::string host = identity_of("off", "1");
    struct Case {
        const char* name;
        PSXModNetplayProfile profile;
        PsxLobbyMatchCaps caps;
        std::string error;
    };
    // An all-zero record has valid at 0 and stands for no offer, so the commit goes by the
    // player's own options.
    const PsxLobbyMatchCaps none{};
    PsxLobbyMatchCaps two = settings_offer("title.settings", "1.0.0", "net", host);
    // The second entry stays zeroed; the count is enough for the refusal.
    two.package_count = 2;
    PsxLobbyMatchCaps unterminated = settings_offer("title.settings", "1.0.0", "net", host);
    // Fills the field to its last byte, so no terminating zero is left in it.
    std::memset(unterminated.packages[0].features, 'n', sizeof unterminated.packages[0].features);
    const Case cases[] = {
        {"the simulation plug-in missing", unknown_sim, none, "Title netplay simulation plugin is not registered"},
        {"the settings feature missing", missing_feature, none, "Title netplay settings feature is not installed"},
        {"another package version", settings_profile(), settings_offer("title.settings", "2.0.0", "net", host),
         "Title netplay profile accepts only its declared settings package"},
        {"another package", settings_profile(), settings_offer("other", "1.0.0", "net", host),
         "Title netplay profile accepts only its declared settings package"},
        {"two packages", settings_profile(), two, "Title netplay profile accepts only its declared settings package"},
        {"two features", settings_profile(), settings_offer("title.settings", "1.0.0", "net,x", host),
         "Title netplay profile accepts only its declared settings feature"},
        {"another feature", settings_profile(), settings_offer("title.settings", "1.0.0", "x=zoom~2", host),
         "Title netplay profile accepts only its declared settings feature"},
        {"a value refused", settings_profile(), settings_offer("title.settings", "1.0.0", "net=zoom~7", host),
         "invalid feature option value"},
        {"another identity", settings_profile(), settings_offer("title.settings", "1.0.0", "net=zoom~2", host),
         "Title netplay settings fingerprint does not match the host offer"},
        {"a renderer not registered", unknown_renderer, none, "Title netplay renderer plugin is not registered"},
        {"packages for a profile without settings", plain_profile(),
         settings_offer("title.settings", "1.0.0", "net", host),
         "Title netplay profile does not accept package mod plans"},
        {"a malformed offer", settings_profile(), unterminated, "Netplay mod plan offer is malformed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new registration starts again at the profile's first aspect mode, so the mode 1 of the
        // renderer case does not carry over into the next one.
        psx_mod_netplay_profile_forget_for_test();
        use(c.profile);
        // At mode 0 with the option off the plan would hold no renderer, and its missing
        // registration would not come up.
        if (std::string(c.name) == "a renderer not registered") {
            ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
        }
        // A session plan before, as a successful commit would leave it.
        std::string error;
        // Without a good plan in place first, finding no plan after the refusal would prove
        // nothing.
        ASSERT_TRUE(mod_install_plan(ok_plan("previous"), false, false, &error)) << error;
        // This has to follow use(): the active flag does not take without a registered profile.
        psx_mod_netplay_set_active(1);
        offer(c.caps);
        EXPECT_FALSE(mod_runtime_commit_netplay(disc, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(mod_runtime_state().plan.ok);
        EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    }
}

// The lobby, direct and own-view commits hand over to the profile; without a registered profile the profile
// commit only clears.
TEST_F(NetplayProfileCommit, TheOtherCommitsHandOverToTheProfile) {
    std::string error;
    // SetUp left no profile registered. The commit still reports success, so a true result alone
    // does not mean that there is a plan.
    EXPECT_TRUE(mod_runtime_commit_netplay(disc, &error));
    EXPECT_FALSE(mod_runtime_state().plan.ok);
    use(plain_profile());
    for (auto commit :
         {mod_runtime_commit_for_netplay, mod_runtime_commit_for_direct_netplay, mod_runtime_commit_netplay_view}) {
        // Clearing before each commit means the fingerprint and the active flag checked below
        // cannot be left over from the one before.
        mod_runtime_clear_for_netplay(nullptr);
        ASSERT_TRUE(commit(disc, &error)) << error;
        EXPECT_EQ(mod_runtime_state().plan.fingerprint, "rules-1");
        EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    }
    // The end of netplay switches the profile off again.
    mod_runtime_end_netplay();
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_FALSE(mod_runtime_state().plan.ok);
}

}  // namespace

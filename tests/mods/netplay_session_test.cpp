// The session's mods when the peers negotiate them: the lobby commit mirroring a host's offer (given through the
// lobby's test hook), the direct commit publishing its portable fingerprint, a failed commit leaving the player's
// selections exactly as they were, and the end of netplay giving them back.
#include <cstring>
#include <sstream>
#include <tuple>
#include <vector>

#include "mods/mod_netplay.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_session_hooks.h"
#include "runtime_test_util.h"
#include "savestate/netplay.h"

namespace {

using namespace runtimetest;
using namespace KelvardinV4;
using Entry = std::tuple<std::string, std::string, std::string>;  // id, version, features

std::string package(const std::string& id, const std::string& version, const std::string& body,
                    const std::string& target_keys = "") {
    return "format_version = 9\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
           "\"\n\n[[target]]\ngame_id = \"G\"\n" + target_keys + body;
}

// Features a, b and c, all on by default; a has an option scale 1..4.
std::string abc(const std::string& version) {
    return package(
        "abc", version,
        "\n[[feature]]\nid = \"a\"\nname = \"A\"\ndefault_enabled = true\n"
        "\n[[feature]]\nid = \"b\"\nname = \"B\"\ndefault_enabled = true\n"
        "\n[[feature]]\nid = \"c\"\nname = \"C\"\ndefault_enabled = true\n"
        "\n[[option]]\nfeature = \"a\"\nid = \"scale\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 1\nmax = 4\n"
        "default = 1\n");
}
// A package without features of its own: one switch for the whole package.
const std::string kLegacy = package("leg", "1.0.0", "");

// Every selection the manager holds, as text: two managers with the same text select the same.
std::string selections_text(const ModPackageManager& m) {
    std::ostringstream out;
    for (const auto& [id, s] : m.selections()) {
        out << id << " on=" << s.enabled << " v=" << s.selected_version << "\n";
        for (const auto& [k, v] : s.option_values) out << "  " << k << "=" << v << "\n";
        for (const auto& [f, fs] : s.feature_selections) {
            out << "  " << f << " on=" << fs.enabled << " explicit=" << fs.enabled_explicit << "\n";
            for (const auto& [k, v] : fs.option_values) out << "    " << k << "=" << v << "\n";
        }
    }
    return out.str();
}

PsxLobbyMatchCaps make_offer(const std::vector<Entry>& entries, const std::string& fingerprint) {
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    std::strncpy(caps.offer_fp, fingerprint.c_str(), sizeof caps.offer_fp - 1);
    caps.package_count = int32_t(entries.size());
    for (size_t i = 0; i < entries.size() && i < 12; ++i) {
        std::strncpy(caps.packages[i].id, std::get<0>(entries[i]).c_str(), sizeof caps.packages[i].id - 1);
        std::strncpy(caps.packages[i].version, std::get<1>(entries[i]).c_str(), sizeof caps.packages[i].version - 1);
        std::strncpy(caps.packages[i].features, std::get<2>(entries[i]).c_str(), sizeof caps.packages[i].features - 1);
    }
    return caps;
}

class NetplaySession : public RuntimeTest {
protected:
    void SetUp() override {
        dir.write("mods/installed/abc/1.0.0/manifest.toml", abc("1.0.0"));
        dir.write("mods/installed/abc/2.0.0/manifest.toml", abc("2.0.0"));
        dir.write("mods/installed/leg/1.0.0/manifest.toml", kLegacy);
        disc = dir.write("disc/disc.bin", raw_image(2));
        ASSERT_TRUE(start());
        ASSERT_TRUE(mod_runtime_state().manager.set_enabled("leg", true));
        g_mod_session_hooks.lobby_match_caps = psx_lobby_match_caps;
    }
    void TearDown() override {
        mod_runtime_end_netplay();
        psx_lobby_match_caps_for_test(nullptr);
        g_mod_session_hooks.lobby_match_caps = nullptr;
        mod_runtime_set_session_plan_fp("");
        RuntimeTest::TearDown();
    }
    ModPackageManager& manager() { return mod_runtime_state().manager; }
    // The selections as the state file would hold them.
    std::string state_text() {
        EXPECT_TRUE(manager().save_state());
        return modtest::read_text(mods() / "state.toml");
    }
    // The portable fingerprint the selections would have after the change.
    std::string portable_after(const std::function<void(ModPackageManager&)>& change) {
        ModPackageManager copy = manager();
        change(copy);
        const RuntimeMods& s = mod_runtime_state();
        const ModResolution plan = copy.resolve(s.game_id, s.exe_sha256, "", false);
        EXPECT_TRUE(plan.ok);
        return plan.fingerprint;
    }
    bool lobby(const PsxLobbyMatchCaps& caps, std::string* error) {
        offer = caps;
        psx_lobby_match_caps_for_test(&offer);
        return mod_runtime_commit_for_netplay(disc, error);
    }
    PsxLobbyMatchCaps offer{};
    fs::path disc;
};

// A host without package mods: every mod goes, the session agrees on nothing.
TEST_F(NetplaySession, AnOfferWithoutPackagesClearsEverything) {
    mod_runtime_set_session_plan_fp(std::string(64, 'e'));
    testing::internal::CaptureStdout();
    std::string error = "stale";
    EXPECT_TRUE(lobby(make_offer({}, ""), &error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvardin: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(error, "");
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    EXPECT_FALSE(mod_runtime_state().plan.ok);
    EXPECT_EQ(mod_runtime_state().disc_path, fs::path()) << "the disc is not committed by a vanilla session";
}

// The offer mirrored: versions, features and option values, the legacy package off through its switch.
TEST_F(NetplaySession, TheSelectionsMirrorTheOffer) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        // abc's version and features a, b, c afterwards, leg's switch, a's scale.
        const char* version;
        bool a, b, c, leg;
        const char* scale;
    };
    const Case cases[] = {
        {"a list naming two of three features", {{"abc", "", "a,b"}}, "2.0.0", true, true, false, false, "1"},
        {"an empty list names every feature", {{"abc", "", ""}}, "2.0.0", true, true, true, false, "1"},
        {"an offered version is selected", {{"abc", "1.0.0", "c"}}, "1.0.0", false, false, true, false, "1"},
        {"option values applied", {{"abc", "", "a=scale~3,b"}}, "2.0.0", true, true, false, false, "3"},
        {"a legacy package offered stays on",
         {{"abc", "", "a"}, {"leg", "", ""}},
         "2.0.0",
         true,
         false,
         false,
         true,
         "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModPackageManager before = manager();
        const std::vector<Entry> entries = c.entries;
        const std::string fingerprint = portable_after([&](ModPackageManager& m) {
            ASSERT_TRUE(m.select_version("abc", c.version));
            ASSERT_TRUE(m.set_feature_enabled("abc", "a", c.a));
            ASSERT_TRUE(m.set_feature_enabled("abc", "b", c.b));
            ASSERT_TRUE(m.set_feature_enabled("abc", "c", c.c));
            if (std::string(c.scale) != "1") {
                ASSERT_TRUE(m.set_feature_option("abc", "a", "scale", c.scale));
            }
            ASSERT_TRUE(m.set_enabled("leg", c.leg));
        });
        std::string error;
        ASSERT_TRUE(lobby(make_offer(entries, fingerprint), &error)) << error;
        const ModPackage* selected = manager().selected_package("abc");
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(selected->version, c.version);
        EXPECT_EQ(manager().feature_enabled("abc", "a"), c.a);
        EXPECT_EQ(manager().feature_enabled("abc", "b"), c.b);
        EXPECT_EQ(manager().feature_enabled("abc", "c"), c.c);
        EXPECT_EQ(manager().feature_enabled("leg", "legacy"), c.leg);
        EXPECT_EQ(manager().feature_option_value("abc", "a", "scale"), c.scale);
        EXPECT_EQ(mod_runtime_session_plan_fp(), fingerprint);
        EXPECT_TRUE(mod_runtime_state().plan.ok);
        EXPECT_EQ(mod_runtime_state().plan.fingerprint.size(), 64u);
        // The end of netplay gives the player's own selections back.
        mod_runtime_end_netplay();
        EXPECT_EQ(selections_text(manager()), selections_text(before));
        EXPECT_EQ(mod_runtime_session_plan_fp(), "");
        EXPECT_FALSE(mod_runtime_state().plan.ok);
    }
}

// Every refused offer, each leaving the manager and the session fingerprint as they were.
TEST_F(NetplaySession, ARefusedOfferChangesNothing) {
    const std::string fp(64, 'a');
    const std::string session = "earlier";
    std::string long_id(96, 'x');
    PsxLobbyMatchCaps too_many = make_offer({{"abc", "", ""}}, fp);
    too_many.package_count = 13;
    PsxLobbyMatchCaps unterminated_id = make_offer({{"abc", "", ""}}, fp);
    std::memset(unterminated_id.packages[0].id, 'x', sizeof unterminated_id.packages[0].id);
    PsxLobbyMatchCaps unterminated_fp = make_offer({{"abc", "", ""}}, fp);
    std::memset(unterminated_fp.offer_fp, 'a', sizeof unterminated_fp.offer_fp);
    PsxLobbyMatchCaps unterminated_features = make_offer({{"abc", "", ""}}, fp);
    std::memset(unterminated_features.packages[0].features, 'a', sizeof unterminated_features.packages[0].features);
    struct Case {
        const char* name;
        PsxLobbyMatchCaps caps;
        std::string error;
    };
    const Case cases[] = {
        {"more than twelve packages", too_many, "Netplay mod plan offer is malformed."},
        {"an id filling its array", unterminated_id, "Netplay mod plan offer is malformed."},
        {"a fingerprint filling its array", unterminated_fp, "Netplay mod plan offer is malformed."},
        {"a feature list filling its array", unterminated_features, "Netplay mod plan offer is malformed."},
        {"no fingerprint", make_offer({{"abc", "", ""}}, ""), "Netplay mod plan is missing its fingerprint."},
        {"an unknown netplay feature", make_offer({{"abc", "", "a,zoom=x~1"}}, fp),
         "abc: unknown netplay feature zoom"},
        {"a version not installed", make_offer({{"abc", "9.0.0", ""}}, fp), "package version is not installed"},
        {"a package not installed", make_offer({{"nope", "", ""}}, fp), "nope is not installed"},
        {"a malformed option", make_offer({{"abc", "", "a=scale"}}, fp), "abc/a: malformed option in netplay mod plan"},
        {"an option value refused", make_offer({{"abc", "", "a=scale~9"}}, fp), "invalid feature option value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mod_runtime_set_session_plan_fp(session);
        const std::string before = state_text();
        std::string error;
        EXPECT_FALSE(lobby(c.caps, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(state_text(), before);
        EXPECT_EQ(mod_runtime_session_plan_fp(), session);
    }
}

// Installation verifies the plan against the host's fingerprint: the sentence shows 16 digits of each, or stands
// alone when this machine has no portable fingerprint.
TEST_F(NetplaySession, InstallationVerifiesTheHostsFingerprint) {
    std::string error;
    const std::string host(64, 'a');
    EXPECT_FALSE(lobby(make_offer({{"abc", "", ""}}, host), &error));
    // What the mirrored selections resolve to here: the legacy package the host does not offer goes.
    const std::string here = portable_after([](ModPackageManager& m) { ASSERT_TRUE(m.set_enabled("leg", false)); });
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host " +
                         std::string(16, 'a') + ", here " + here.substr(0, 16) + ")");
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");

    // A package that only matches with the disc's fingerprint has no portable plan.
    const std::string pinned =
        package("pin", "1.0.0", "\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n",
                "disc_sha256 = \"" + sha256_hex(modtest::read_text(disc)) + "\"\n");
    dir.write("mods/installed/pin/1.0.0/manifest.toml", pinned);
    ASSERT_TRUE(start());
    EXPECT_FALSE(lobby(make_offer({{"pin", "", ""}}, host), &error));
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host");
}

// The offline manager is kept once: after two negotiated commits the end of netplay gives back the selections
// from before the first one; ending twice is harmless.
TEST_F(NetplaySession, TheOfflineManagerIsKeptOnceAndEndingTwiceIsHarmless) {
    const std::string before = selections_text(manager());
    std::string error;
    const std::string only_a = portable_after([](ModPackageManager& m) {
        ASSERT_TRUE(m.set_feature_enabled("abc", "b", false));
        ASSERT_TRUE(m.set_feature_enabled("abc", "c", false));
        ASSERT_TRUE(m.set_enabled("leg", false));
    });
    ASSERT_TRUE(lobby(make_offer({{"abc", "", "a"}}, only_a), &error)) << error;
    const std::string only_b = portable_after([](ModPackageManager& m) {
        ASSERT_TRUE(m.set_feature_enabled("abc", "a", false));
        ASSERT_TRUE(m.set_feature_enabled("abc", "b", true));
    });
    ASSERT_TRUE(lobby(make_offer({{"abc", "", "b"}}, only_b), &error)) << error;
    EXPECT_TRUE(manager().feature_enabled("abc", "b"));
    mod_runtime_end_netplay();
    EXPECT_EQ(selections_text(manager()), before);
    const std::string after_first = selections_text(manager());
    testing::internal::CaptureStdout();
    mod_runtime_end_netplay();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing is cleared again";
    EXPECT_EQ(selections_text(manager()), after_first);
}

// Without a valid lobby record the lobby commit is the direct one; the direct commit's portable fingerprint
// becomes the session's and reaches nothing else.
TEST_F(NetplaySession, TheDirectCommitPublishesItsPortableFingerprint) {
    PsxLobbyMatchCaps invalid = make_offer({{"nope", "", ""}}, "");
    invalid.valid = 0;
    std::string error;
    ASSERT_TRUE(lobby(invalid, &error)) << error;
    const std::string portable = portable_after([](ModPackageManager&) {});
    EXPECT_EQ(mod_runtime_session_plan_fp(), portable);
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(), portable);
    EXPECT_TRUE(mod_runtime_state().plan.ok);

    // Without the hook's record (no lobby at all) likewise.
    g_mod_session_hooks.lobby_match_caps = nullptr;
    ASSERT_TRUE(mod_runtime_commit_for_netplay(disc, &error)) << error;
    EXPECT_EQ(mod_runtime_session_plan_fp(), portable);
}

TEST_F(NetplaySession, ADirectCommitWithoutAPortablePlanKeepsItsPlanButNotTheAgreement) {
    const std::string pinned =
        package("pin", "1.0.0", "\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n",
                "disc_sha256 = \"" + sha256_hex(modtest::read_text(disc)) + "\"\n");
    dir.write("mods/installed/pin/1.0.0/manifest.toml", pinned);
    ASSERT_TRUE(start());
    mod_runtime_set_session_plan_fp("earlier");
    const std::string before = state_text();
    std::string error;
    EXPECT_FALSE(mod_runtime_commit_for_direct_netplay(disc, &error));
    EXPECT_EQ(error, "LAN mods did not produce a verified content fingerprint.");
    EXPECT_EQ(mod_runtime_session_plan_fp(), "earlier");
    EXPECT_EQ(state_text(), before);
    EXPECT_TRUE(mod_runtime_state().plan.ok) << "the plan the commit installed stays";
    EXPECT_EQ(mod_runtime_state().plan.packages.size(), 2u);
}

// A resource that is not verified media cannot join a session: installation refuses it, and the commit leaves
// the manager and the previous plan as they were.
TEST_F(NetplaySession, ADirectCommitRefusesAResourceWithoutVerifiedBytes) {
    dir.write("mods/installed/res/1.0.0/music.bin", "tune");
    dir.write("mods/installed/res/1.0.0/manifest.toml",
              package("res", "1.0.0",
                      "\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                      "\n[[resource]]\nfeature = \"f\"\nid = \"music\"\nlabel = \"M\"\ndefault = \"music.bin\"\n"));
    ASSERT_TRUE(start());
    std::string error;
    ASSERT_TRUE(mod_install_plan(ok_plan("previous"), false, false, &error)) << error;
    const std::string before = state_text();
    EXPECT_FALSE(mod_runtime_commit_for_direct_netplay(disc, &error));
    EXPECT_EQ(error, "res/f: netplay requires a verified size and SHA-256 for resource music");
    EXPECT_EQ(mod_runtime_fingerprint(), "previous");
    EXPECT_EQ(state_text(), before);
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
}

// Without a runtime (no mods folder) the direct commit agrees on nothing and succeeds.
TEST_F(NetplaySession, WithoutARuntimeTheDirectCommitAgreesOnNothing) {
    mod_runtime_state().initialized = false;
    mod_runtime_set_session_plan_fp("earlier");
    std::string error;
    EXPECT_TRUE(mod_runtime_commit_for_direct_netplay(disc, &error));
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(), "");
}

}  // namespace

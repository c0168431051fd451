// Effective selections: requirements across packages switch features on implicitly, over as many passes as a
// chain needs, and every requirement that cannot be met is reported once per call with its code.
#include <string>
#include <vector>

#include "mods/mod_package_internal.h"
#include "tests/mods/mods_test_util.h"

using namespace KelvardinV4;
using namespace modtest;

namespace {

// Ends inside the [[target]] table, so text added after it has to open a table of its own, as the
// two helpers below do.
std::string head(const std::string& id, const std::string& version) {
    return "format_version = 9\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"P\"\n\n[[target]]\ngame_id = \"G\"\n";
}
// With on set, the feature is enabled without any entry in state.toml.
std::string feature(const std::string& id, bool on = false) {
    return "\n[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\n" + (on ? "default_enabled = true\n" : "");
}
// The extra lines in rest go last because a TOML key belongs to the table opened before it; that
// is how a version or when line becomes part of this requirement.
std::string requirement(const std::string& from, const std::string& package, const std::string& feature,
                        const std::string& rest = "") {
    return "\n[[requirement]]\nfeature = \"" + from + "\"\npackage = \"" + package + "\"\nrequires_feature = \"" +
           feature + "\"\n" + rest;
}

// zeta/a requires mid/b; switching b on sets mid/b2's mode to y through b's constraint, and only then does
// mid/b2's requirement on alpha/c hold its condition. needy/n asks for what cannot be had.
class ModEffectiveSelections : public ::testing::Test {
protected:
    void SetUp() override {
        const auto put = [&](const std::string& id, const std::string& version, const std::string& text) {
            dir.write("mods/installed/" + id + "/" + version + "/manifest.toml", head(id, version) + text);
        };
        put("alpha", "1.0.0", feature("c"));
        // b2 is on by default with mode x, so its requirement on alpha/c does not hold at first.
        // The constraint on b is what moves the mode to y once b is on.
        put("mid", "1.0.0",
            feature("b") + feature("b2", true) +
                "\n[[option]]\nfeature = \"b2\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"x\"\n"
                "choice = [{ value = \"x\", label = \"X\" }, { value = \"y\", label = \"Y\" }]\n"
                "\n[[constraint]]\nfeature = \"b\"\nkind = \"requires_feature\"\nrequires_feature = \"b2\"\n"
                "requires_option = \"mode\"\nrequires_value = \"y\"\n" +
                requirement("b2", "alpha", "c", "when = { mode = \"y\" }\n"));
        // Two requirements on one package: b is off and has to be switched on, while b2 is on
        // already and so must not be listed as implicit.
        put("zeta", "1.0.0", feature("a", true) + requirement("a", "mid", "b") + requirement("a", "mid", "b2"));
        // Four requirements, each failing for a different reason: no such package, a version too
        // low, no such feature, and a selected version that is not installed. Their order here is
        // the order of the diagnostics expected below.
        put("needy", "1.0.0",
            feature("n", true) + requirement("n", "ghost", "x") +
                requirement("n", "alpha", "c", "version = \">=2.0.0\"\n") + requirement("n", "alpha", "nope") +
                requirement("n", "pinned", "p"));
        put("pinned", "1.0.0", feature("p"));
        // The state selects 9.9.9 while only 1.0.0 is on disk, which makes the selected version of
        // pinned a missing one.
        dir.write("mods/state.toml", "format_version = 2\n[[package]]\nid = \"pinned\"\nversion = \"9.9.9\"\n");
        ASSERT_TRUE(m.scan());
        // The first warning is read only when the check fails, so indexing it is no problem while
        // the list is empty.
        ASSERT_TRUE(m.warnings().empty()) << m.warnings()[0];
        ASSERT_TRUE(m.load_state());
    }

    // Declared before the manager, whose initializer uses its path; members are also destroyed in
    // reverse, so the folder outlives the manager.
    ScratchDir dir;
    ModPackageManager m{dir.path() / "mods"};
};

TEST_F(ModEffectiveSelections, ChainsConditionsAndUnmetRequirements) {
    // A copy taken before the call, to compare with the stored selections afterwards.
    const auto stored = m.selections();
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> messages = {"kept"};
    const auto effective = m.effective_selections(&implicit, &diagnostics, &messages);

    // The order follows the chain: zeta/a brings in mid/b, whose constraint sets the mode to y,
    // and only that lets mid/b2 bring in alpha/c.
    ASSERT_EQ(implicit.size(), 2u);
    EXPECT_EQ(implicit[0].package + "/" + implicit[0].feature + " for " + implicit[0].required_by_package + "/" +
                  implicit[0].required_by_feature,
              "mid/b for zeta/a");
    EXPECT_EQ(implicit[1].package + "/" + implicit[1].feature + " for " + implicit[1].required_by_package + "/" +
                  implicit[1].required_by_feature,
              "alpha/c for mid/b2");
    const ModFeatureSelection& b = effective.at("mid").feature_selections.at("b");
    // The effective record counts b as explicitly enabled as well, although state.toml does not
    // name it.
    EXPECT_TRUE(b.enabled && b.enabled_explicit);
    EXPECT_EQ(effective.at("mid").feature_selections.at("b2").option_values.at("mode"), "y");
    EXPECT_TRUE(effective.at("alpha").feature_selections.at("c").enabled);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"needy/n requires ghost/x, but package ghost is not in this build's mod catalog", "requirement:ghost/x"},
        {"needy/n requires alpha/c, but alpha 1.0.0 does not satisfy >=2.0.0", "requirement:alpha/c"},
        {"needy/n requires alpha/nope, but alpha 1.0.0 has no feature nope", "requirement:alpha/nope"},
        {"needy/n requires pinned/p, but the selected version of pinned is not installed", "requirement:pinned/p"},
    };
    ASSERT_EQ(diagnostics.size(), expected.size());  // once each, over every pass
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(diagnostics[i].message, expected[i].first);
        EXPECT_EQ(diagnostics[i].code, expected[i].second);
        EXPECT_EQ(diagnostics[i].package, "needy");
        EXPECT_EQ(diagnostics[i].feature, "n");
        // "requirement:" is 12 characters long, so the rest of the code is the package and
        // feature, such as ghost/x.
        EXPECT_EQ(diagnostics[i].other_package + "/" + diagnostics[i].other_feature, expected[i].second.substr(12));
        // Shifted by one because "kept" holds index 0.
        EXPECT_EQ(messages[i + 1], expected[i].first);
    }
    EXPECT_EQ(messages[0], "kept");  // appended to, never cleared

    // The stored selections are untouched, and a second call finds the same.
    EXPECT_EQ(m.selections().size(), stored.size());
    // b is on only in the returned copy; the manager's own selection still has it off.
    EXPECT_FALSE(m.feature_enabled("mid", "b"));
    std::vector<ModResolution::Diagnostic> again;
    // Any of the outputs may be null. The full count again shows that reporting once holds within
    // a call and is not remembered from one call to the next.
    m.effective_selections(nullptr, &again, nullptr);
    EXPECT_EQ(again.size(), expected.size());
}

TEST_F(ModEffectiveSelections, ImplicitStateAndPlanValues) {
    EXPECT_TRUE(m.feature_implicitly_enabled("mid", "b"));
    EXPECT_TRUE(m.feature_implicitly_enabled("alpha", "c"));
    EXPECT_FALSE(m.feature_implicitly_enabled("mid", "b2"));  // on by itself, though zeta requires it too
    EXPECT_FALSE(m.feature_implicitly_enabled("zeta", "a"));

    ModResolution plan;
    // Only the selections are filled in, which is enough for the option lookups below.
    plan.selections = m.effective_selections(nullptr, nullptr, nullptr);
    // Without a plan the lookup answers from the stored selections, where the constraint has
    // changed nothing; with the plan it gives the effective value.
    EXPECT_EQ(m.feature_option_value("mid", "b2", "mode"), "x");
    EXPECT_EQ(m.feature_option_value(plan, "mid", "b2", "mode"), "y");
    // Stores x after the plan was made, so the next check tells a lookup in the plan from one in
    // the manager's state.
    ASSERT_TRUE(m.set_feature_option("mid", "b2", "mode", "x"));
    EXPECT_EQ(m.feature_option_value(plan, "mid", "b2", "mode"), "y");  // the plan's record holds
    // A package the plan does not hold gives an empty string.
    EXPECT_EQ(m.feature_option_value(plan, "ghost", "x", "mode"), "");
}

// Package p is selected but not installed, and scan is not called. With no catalog its selection
// comes back as stored, with no diagnostic about the absent version.
TEST(ModEffectiveSelectionsEmpty, AnEmptyCatalogGivesTheStoredSelections) {
    ScratchDir dir;
    dir.write("mods/state.toml", "format_version = 2\n[[package]]\nid = \"p\"\nversion = \"1.0.0\"\n");
    ModPackageManager m(dir.path() / "mods");
    ASSERT_TRUE(m.load_state());
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diagnostics;
    const auto effective = m.effective_selections(&implicit, &diagnostics, nullptr);
    ASSERT_EQ(effective.size(), 1u);
    EXPECT_EQ(effective.at("p").selected_version, "1.0.0");
    EXPECT_TRUE(implicit.empty());
    EXPECT_TRUE(diagnostics.empty());
}

}  // namespace

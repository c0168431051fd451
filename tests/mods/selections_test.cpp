// Selections: which version is selected, every refusal of the change operations, requirement switching and
// the off-cascade, constraint refusal, resource paths and shared sources, dormant selections and conditions.
#include <functional>
#include <string>
#include <vector>

#include "mods/mod_package_internal.h"
#include "tests/mods/mods_test_util.h"

using namespace KelvardinV4;
using namespace modtest;

namespace {

// Installs small packages in a scratch folder, scans them with a package manager and checks which
// version, feature state, option value and resource path it then reports. The manifests are built
// from one shared header plus TOML tables for each package. A test changes selections through the
// manager's calls, or writes state.toml by hand and loads it, for example to reach a state those
// calls would refuse. The constraint and condition checks are also called directly, with a
// selection that belongs to no manager.
std::string head(const std::string& id, const std::string& version, const std::string& rest = "") {
    // The extra lines go in before the target table, because TOML gives the keys after a table
    // header to that table: prepare would otherwise land in the target instead of at the top
    // level.
    return "format_version = 9\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"P\"\n" + rest +
           "\n[[target]]\ngame_id = \"G\"\n";
}

// Features a..f: c requires b with mode y, b requires a; e and f require each other; a's low and high
// options are ordered; a's resources: a folder, a file, a default inside the package, a default through a
// link that leaves it, and a shared source input.
const std::string kSel =
    head("sel", "1.0.0", "prepare = \"ripper\"\n") +
    "\n[[feature]]\nid = \"a\"\nname = \"Alpha\"\n"
    "\n[[feature]]\nid = \"b\"\nname = \"Beta\"\n"
    "\n[[feature]]\nid = \"c\"\nname = \"Gamma\"\n"
    "\n[[feature]]\nid = \"d\"\nname = \"Delta\"\ndefault_enabled = true\n"
    "\n[[feature]]\nid = \"e\"\nname = \"E\"\n"
    "\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
    "\n[[option]]\nfeature = \"a\"\nid = \"low\"\nlabel = \"Low\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 0\n"
    "\n[[option]]\nfeature = \"a\"\nid = \"high\"\nlabel = \"High\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = "
    "5\n"
    "\n[[option]]\nfeature = \"b\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"x\"\n"
    "choice = [{ value = \"x\", label = \"X\" }, { value = \"y\", label = \"Y\" }]\n"
    "\n[[constraint]]\nfeature = \"a\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"low\", "
    "\"high\"]\n"
    "\n[[constraint]]\nfeature = \"c\"\nkind = \"requires_feature\"\nrequires_feature = \"b\"\n"
    "requires_option = \"mode\"\nrequires_value = \"y\"\n"
    "\n[[constraint]]\nfeature = \"b\"\nkind = \"requires_feature\"\nrequires_feature = \"a\"\n"
    "\n[[constraint]]\nfeature = \"e\"\nkind = \"requires_feature\"\nrequires_feature = \"f\"\n"
    "\n[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"e\"\n"
    "\n[[resource]]\nfeature = \"a\"\nid = \"tex\"\nlabel = \"T\"\nformat = \"folder\"\n"
    "\n[[resource]]\nfeature = \"a\"\nid = \"rom\"\nlabel = \"R\"\nformat = \"psx-disc\"\nsize = 4\nsha256 = \"" +
    std::string(64, 'a') +
    "\"\n"
    "\n[[resource]]\nfeature = \"a\"\nid = \"art\"\nlabel = \"A\"\nformat = \"folder\"\ndefault = \"art\"\n"
    "\n[[resource]]\nfeature = \"a\"\nid = \"escape\"\nlabel = \"E\"\nformat = \"folder\"\ndefault = \"outside\"\n"
    "\n[[resource]]\nfeature = \"a\"\nid = \"gone\"\nlabel = \"G\"\ndefault = \"missing.bin\"\n"
    "\n[[resource]]\nfeature = \"a\"\nid = \"src\"\nlabel = \"S\"\ninput_only = true\nshared_source = \"disc\"\n";

// Another package naming the same shared source.
const std::string kOther =
    head("other", "1.0.0", "prepare = \"ripper\"\n") +
    "\n[[feature]]\nid = \"main\"\nname = \"M\"\n"
    "\n[[resource]]\nfeature = \"main\"\nid = \"disc\"\nlabel = \"D\"\ninput_only = true\nshared_source = \"disc\"\n";

// A package without a feature table: its option names no feature, and the tests reach it both as a
// package option and under the feature name legacy.
const std::string kOld =
    head("old", "1.0.0") +
    "\n[[option]]\nid = \"level\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 0\n";

class ModSelections : public ::testing::Test {
protected:
    void SetUp() override {
        const auto put = [&](const std::string& id, const std::string& version, const std::string& text) {
            dir.write("mods/installed/" + id + "/" + version + "/manifest.toml", text);
        };
        put("sel", "1.0.0", kSel);
        put("other", "1.0.0", kOther);
        // One text serves for two versions. 1.10.0 sorts before 1.2.0 as text but after it by
        // number, which tells the two orderings apart.
        put("old", "1.2.0", replace(kOld, "1.0.0", "1.2.0"));
        put("old", "1.10.0", replace(kOld, "1.0.0", "1.10.0"));
        fs::create_directories(dir.path() / "mods/installed/sel/1.0.0/art");
        fs::create_directories(dir.path() / "elsewhere");
        // The link sits inside the package but leads to a sibling tree, so the default of escape
        // looks local by name and is outside once resolved.
        fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "mods/installed/sel/1.0.0/outside");
        dir.write("picked/file.bin", "x");
        fs::create_directories(dir.path() / "picked/folder");
        ASSERT_TRUE(m.scan());
        ASSERT_TRUE(m.warnings().empty()) << m.warnings()[0];
    }
    // Changes the first match alone and works on its own copy. The searched text has to occur:
    // find would otherwise give npos, and std::string::replace throws out_of_range for such a
    // position.
    static std::string replace(std::string s, const std::string& from, const std::string& to) {
        return s.replace(s.find(from), from.size(), to);
    }
    // Throws std::out_of_range until a change or a loaded state file has made an entry for the
    // package. It shows the live state, so a test that compares before and after takes a copy.
    const ModSelection& sel() const { return m.selections().at("sel"); }

    // Declared ahead of the manager because members are initialised in declaration order and the
    // manager's root is built from this folder's path.
    ScratchDir dir;
    ModPackageManager m{dir.path() / "mods"};
};

TEST_F(ModSelections, SelectedVersionIsTheHighestOrExactlyTheChosenOne) {
    ASSERT_NE(m.selected_package("old"), nullptr);
    EXPECT_EQ(m.selected_package("old")->version, "1.10.0");  // precedence, not text order
    ASSERT_TRUE(m.select_version("old", "1.2.0"));
    EXPECT_EQ(m.selected_package("old")->version, "1.2.0");
    EXPECT_EQ(m.selected_package("nope"), nullptr);

    // A selected version that is not installed never falls back to another one.
    dir.write("mods/state.toml",
              "format_version = 2\n[[package]]\nid = \"old\"\nversion = \"1.3.0\"\nenabled = true\n");
    // Loading replaces the choice of 1.2.0 made above with the file's 1.3.0, a version that
    // select_version itself would refuse.
    ASSERT_TRUE(m.load_state());
    EXPECT_EQ(m.selected_package("old"), nullptr);
    // The file says enabled, yet with no installed package behind the selection the feature counts
    // as off and its option has no value, not even the default 0.
    EXPECT_FALSE(m.feature_enabled("old", "legacy"));
    EXPECT_EQ(m.feature_option_value("old", "legacy", "level"), "");
    ASSERT_TRUE(m.select_version("old", "1.10.0"));
    // The enabled flag read from the file outlived the missing version: picking an installed one
    // is enough to bring the feature on, with no second switch.
    EXPECT_TRUE(m.feature_enabled("old", "legacy"));
}

TEST_F(ModSelections, EveryRefusalOfTheChangeOperations) {
    const fs::path file = dir.path() / "picked/file.bin";
    const fs::path folder = dir.path() / "picked/folder";
    // Real names that are not UTF-8: saved, they would make the next start refuse the whole state file.
    const fs::path latin1_folder = dir.path() / "picked/caf\xe9";
    // The byte 0xE9 on its own is no valid UTF-8 sequence. Folder and file are really created, so
    // their names are the sole reason for refusing them.
    const fs::path latin1_file = dir.write("picked/caf\xe9.bin", "x");
    fs::create_directories(latin1_folder);
    const struct {
        const char* name;
        std::function<bool(std::string*)> change;
        const char* message;
    } cases[] = {
        {"enable an unknown package", [&](std::string* e) { return m.set_enabled("nope", true, e); },
         "package is not installed"},
        {"enable a feature-style package", [&](std::string* e) { return m.set_enabled("sel", true, e); },
         "feature-style packages must be enabled per feature"},
        {"select a missing version", [&](std::string* e) { return m.select_version("old", "1.3.0", e); },
         "package version is not installed"},
        {"package option of an unknown package", [&](std::string* e) { return m.set_option("nope", "level", "1", e); },
         "package/version is not installed"},
        {"package option of a feature-style package",
         [&](std::string* e) { return m.set_option("sel", "low", "1", e); },
         "feature-style package options must name a feature"},
        {"unknown package option", [&](std::string* e) { return m.set_option("old", "speed", "1", e); },
         "unknown package option"},
        {"package option value", [&](std::string* e) { return m.set_option("old", "level", "256", e); },
         "invalid option value"},
        {"the legacy feature", [&](std::string* e) { return m.set_feature_enabled("old", "legacy", true, e); },
         "unknown package feature"},
        {"an unknown feature", [&](std::string* e) { return m.set_feature_enabled("sel", "z", true, e); },
         "unknown package feature"},
        {"option of the legacy feature",
         [&](std::string* e) { return m.set_feature_option("old", "legacy", "level", "1", e); },
         "unknown feature option"},
        {"option of another feature", [&](std::string* e) { return m.set_feature_option("sel", "b", "low", "1", e); },
         "unknown feature option"},
        {"feature option value", [&](std::string* e) { return m.set_feature_option("sel", "a", "low", "007", e); },
         "invalid feature option value"},
        {"resource of another feature",
         [&](std::string* e) { return m.set_feature_resource_path("sel", "b", "tex", folder, e); },
         "unknown feature resource"},
        {"empty resource path", [&](std::string* e) { return m.set_feature_resource_path("sel", "a", "tex", "", e); },
         "resource path is empty"},
        {"a file for a folder", [&](std::string* e) { return m.set_feature_resource_path("sel", "a", "tex", file, e); },
         "selected resource path is not a directory"},
        {"a folder for a disc",
         [&](std::string* e) { return m.set_feature_resource_path("sel", "a", "rom", folder, e); },
         "selected resource path is not a file"},
        {"a missing disc",
         [&](std::string* e) { return m.set_feature_resource_path("sel", "a", "rom", file.string() + "x", e); },
         "selected resource path is not a file"},
        {"a folder not named in UTF-8",
         [&](std::string* e) { return m.set_feature_resource_path("sel", "a", "tex", latin1_folder, e); },
         "selected resource path is not UTF-8"},
        {"a shared source not named in UTF-8",
         [&](std::string* e) { return m.set_feature_resource_path("sel", "a", "src", latin1_file, e); },
         "selected resource path is not UTF-8"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(c.change(&error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        // The message is optional: the same refusal has to come back when the caller passes no
        // string, and also when it is asked a second time.
        EXPECT_FALSE(c.change(nullptr)) << c.name;
    }
    EXPECT_TRUE(m.selections().empty());
    EXPECT_TRUE(m.source_bindings().empty());

    ASSERT_TRUE(m.set_enabled("old", true));
    // 200 lies inside the option's range of 0 to 255, while 256 in the table above is one past its
    // end. No version was selected first; the highest one serves.
    ASSERT_TRUE(m.set_option("old", "level", "200"));
    EXPECT_EQ(m.feature_option_value("old", "legacy", "level"), "200");
    EXPECT_TRUE(m.feature_enabled("old", "legacy"));
    // The manifest gives rom a size of 4 and a digest, and the picked file holds one byte: the
    // path is accepted because this call does not compare the content with them.
    ASSERT_TRUE(m.set_feature_resource_path("sel", "a", "rom", file));
    EXPECT_EQ(m.feature_resource_path("sel", "a", "rom"), file);
}

TEST_F(ModSelections, SwitchingOnAppliesRequirementsAndSwitchingOffCascades) {
    EXPECT_TRUE(m.feature_enabled("sel", "d"));  // default
    EXPECT_FALSE(m.feature_enabled("sel", "a"));
    ASSERT_TRUE(m.set_feature_enabled("sel", "c", true));
    for (const char* f : {"a", "b", "c"}) EXPECT_TRUE(m.feature_enabled("sel", f)) << f;
    // A feature switched on as a requirement is recorded like a direct choice, and its option
    // moves from the default x to the required y.
    EXPECT_TRUE(sel().feature_selections.at("b").enabled_explicit);
    EXPECT_EQ(m.feature_option_value("sel", "b", "mode"), "y");

    // Off: b requires a, c requires b.
    ASSERT_TRUE(m.set_feature_enabled("sel", "a", false));
    // Each feature lost in the cascade holds an explicit off, so it stays off by choice and not by
    // falling back to its manifest default.
    for (const char* f : {"a", "b", "c"}) {
        EXPECT_FALSE(m.feature_enabled("sel", f)) << f;
        EXPECT_TRUE(sel().feature_selections.at(f).enabled_explicit) << f;
    }

    // A value that breaks a requirement switches its feature off too.
    ASSERT_TRUE(m.set_feature_enabled("sel", "c", true));
    // The new value is kept and the dependent gives way: mode becomes x, c needed y and goes off,
    // b itself breaks nothing and stays on. An ordering constraint is treated the other way round,
    // by refusing the value.
    ASSERT_TRUE(m.set_feature_option("sel", "b", "mode", "x"));
    EXPECT_FALSE(m.feature_enabled("sel", "c"));
    EXPECT_TRUE(m.feature_enabled("sel", "b"));

    // A cycle of requirements is applied once each.
    ASSERT_TRUE(m.set_feature_enabled("sel", "e", true));
    EXPECT_TRUE(m.feature_enabled("sel", "e"));
    EXPECT_TRUE(m.feature_enabled("sel", "f"));
}

// A chain of diamonds: j0 requires a0 and b0, which both require j1, and so on for 40 layers. Walked once per
// path that is 2^40 walks; walked once per feature it is instant, and every feature ends up on.
TEST(ModRequirementWalk, AChainOfDiamondsIsWalkedOncePerFeature) {
    // Forty layers make 121 features (j0 to j40, and forty each of a and b) and 160 constraints,
    // four for each layer.
    constexpr int kLayers = 40;
    std::string text = head("dia", "1.0.0");
    const auto requires_ = [&](const std::string& from, const std::string& to) {
        text += "\n[[constraint]]\nfeature = \"" + from + "\"\nkind = \"requires_feature\"\nrequires_feature = \"" +
                to + "\"\n";
    };
    for (int i = 0; i <= kLayers; ++i) text += "\n[[feature]]\nid = \"j" + std::to_string(i) + "\"\nname = \"J\"\n";
    for (int i = 0; i < kLayers; ++i) {
        const std::string n = std::to_string(i), next = "j" + std::to_string(i + 1);
        text += "\n[[feature]]\nid = \"a" + n + "\"\nname = \"A\"\n\n[[feature]]\nid = \"b" + n + "\"\nname = \"B\"\n";
        requires_("j" + n, "a" + n);
        requires_("j" + n, "b" + n);
        requires_("a" + n, next);
        requires_("b" + n, next);
    }
    ScratchDir dir;
    dir.write("mods/installed/dia/1.0.0/manifest.toml", text);
    ModPackageManager m(dir.path() / "mods");
    ASSERT_TRUE(m.scan());
    std::string error;
    ASSERT_TRUE(m.set_feature_enabled("dia", "j0", true, &error)) << error;
    for (int i = 0; i < kLayers; ++i)
        for (const char* f : {"j", "a", "b"}) EXPECT_TRUE(m.feature_enabled("dia", f + std::to_string(i))) << f << i;
    EXPECT_TRUE(m.feature_enabled("dia", "j" + std::to_string(kLayers)));
    // Off at the bottom: the whole chain above it follows.
    ASSERT_TRUE(m.set_feature_enabled("dia", "j" + std::to_string(kLayers), false, &error)) << error;
    // Switching j40 off takes a39 and b39, then j39, and so on upward: two steps a layer, 80 in
    // all until j0.
    EXPECT_FALSE(m.feature_enabled("dia", "j0"));
}

TEST_F(ModSelections, AChangeThatBreaksAConstraintIsRefusedWhole) {
    ASSERT_TRUE(m.set_feature_enabled("sel", "a", true));
    // 4 is allowed next to the default of 5 for high; 6 below is within the option's own range of
    // 0 to 10 and fails on the ordering alone.
    ASSERT_TRUE(m.set_feature_option("sel", "a", "low", "4"));
    const ModSelection before = sel();
    std::string error;
    EXPECT_FALSE(m.set_feature_option("sel", "a", "low", "6", &error));
    EXPECT_EQ(error, "sel/a: Low must be less than or equal to High");
    EXPECT_EQ(sel().feature_selections.at("a").option_values, before.feature_selections.at("a").option_values);

    // The package's entry is made before the check and stays.
    ModPackageManager fresh(dir.path() / "mods");
    ASSERT_TRUE(fresh.scan());
    dir.write("mods/state.toml", "format_version = 2\n[[feature]]\npackage_id = \"sel\"\nid = \"a\"\nenabled = true\n"
                                 "[feature.values]\nlow = \"9\"\n");
    // The file pairs low 9 with the default high 5 and still loads: the ordering is not checked on
    // load but at the next change.
    ASSERT_TRUE(fresh.load_state());
    // d has no part in the ordering, yet the change is refused with a's message, so the check
    // covers more of the package than the feature being changed.
    EXPECT_FALSE(fresh.set_feature_enabled("sel", "d", false, &error));
    EXPECT_EQ(error, "sel/a: Low must be less than or equal to High");
    EXPECT_FALSE(fresh.selections().at("sel").feature_selections.count("d"));
    EXPECT_FALSE(fresh.set_feature_option("other", "main", "x", "1", &error));
    EXPECT_FALSE(fresh.selections().count("other"));  // refused before any copy
}

TEST_F(ModSelections, ConstraintMessages) {
    // Constraints are addressed by their place in the manifest: 0 is the ordering on a, 1 is c on
    // b, 2 is b on a, 3 is e on f.
    const ModPackage& p = *m.selected_package("sel");
    ModSelection s;
    // The braces give the two flags (on, and chosen explicitly), then option values and resource
    // paths. b has no entry yet and counts as off, its manifest default.
    s.feature_selections["c"] = {true, true, {}, {}};
    std::string message;
    // c's constraint holds while c is off, binds when it is on.
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, p.constraints[1], &message));
    EXPECT_EQ(message, "requires Beta to be enabled");
    s.feature_selections["b"] = {true, true, {{"mode", "x"}}, {}};
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, p.constraints[1], &message));
    EXPECT_EQ(message, "requires Beta Mode = y");
    s.feature_selections["c"].enabled = false;
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, p.constraints[1], &message));
    // A required feature the package lacks is named by its id.
    s.feature_selections["e"] = {true, true, {}, {}};
    ModConstraint on_missing = p.constraints[3];
    on_missing.requires_feature = "zz";
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, on_missing, &message));
    EXPECT_EQ(message, "requires zz to be enabled");
    ModConstraint odd = p.constraints[3];
    // A number that matches no kind the check handles must fail instead of passing as satisfied; e
    // is still on, so the constraint is binding.
    odd.kind = static_cast<ModConstraintKind>(7);
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, odd, &message));
    EXPECT_EQ(message, "unsupported constraint kind");
}

TEST_F(ModSelections, ResourcePathsAndSharedSources) {
    const fs::path package_dir = dir.path() / "mods/installed/sel/1.0.0";
    EXPECT_EQ(m.feature_resource_path("sel", "a", "art"), package_dir / "art");  // joined, not canonical
    EXPECT_EQ(m.feature_resource_path("sel", "a", "escape"), fs::path());        // a link that leaves the package
    EXPECT_EQ(m.feature_resource_path("sel", "a", "gone"), fs::path());
    const fs::path folder = dir.path() / "picked/folder";
    ASSERT_TRUE(m.set_feature_resource_path("sel", "a", "art", folder));
    EXPECT_EQ(m.feature_resource_path("sel", "a", "art"), folder);

    // A shared source is bound once and seen by every package that names it.
    const fs::path file = dir.path() / "picked/file.bin";
    ASSERT_TRUE(m.set_feature_resource_path("other", "main", "disc", file));
    // The binding is stored under the source's name, not under a package: other calls its resource
    // disc and sel calls its own src, but both name the source disc.
    EXPECT_EQ(m.source_bindings().at("disc"), file);
    EXPECT_FALSE(m.selections().count("other"));
    EXPECT_EQ(m.feature_resource_path("sel", "a", "src"), file);
    EXPECT_EQ(m.feature_resource_path("other", "main", "disc"), file);
}

TEST_F(ModSelections, UnboundSharedSourcesFallBackToAnotherPackagesChoice) {
    const fs::path file = dir.path() / "picked/file.bin";
    dir.write("mods/state.toml", "format_version = 2\n[[package]]\nid = \"other\"\n"
                                 "[[feature]]\npackage_id = \"other\"\nid = \"main\"\nenabled = true\n"
                                 "[feature.resources]\ndisc = \"" +
                                     file.string() + "\"\n");
    // The path is loaded as a plain resource choice of other, with no sources table, so the source
    // itself is unbound and sel finds the file through the package that shares it.
    ASSERT_TRUE(m.load_state());
    EXPECT_EQ(m.feature_resource_path("sel", "a", "src"), file);
}

TEST_F(ModSelections, DormantSelectionsAndConditions) {
    dir.write("mods/state.toml", "format_version = 2\n[[package]]\nid = \"later\"\n[[package]]\nid = \"sel\"\n");
    ASSERT_TRUE(m.load_state());
    // sel is in the file too but has an installed package, so just later is listed.
    EXPECT_EQ(m.dormant_selections(), (std::vector<std::string>{"later"}));
    dir.write("mods/installed/later/1.0.0/manifest.toml", head("later", "1.0.0"));
    ASSERT_TRUE(m.scan());
    EXPECT_TRUE(m.dormant_selections().empty());

    const ModPackage& p = *m.selected_package("sel");
    ModSelection s;
    EXPECT_TRUE(conditions_match(p, s, "a", {}));
    EXPECT_TRUE(conditions_match(p, s, "a", {{"high", "5"}}));  // the default
    // All conditions have to match: high is at its default 5, but low is 0 and not 1.
    EXPECT_FALSE(conditions_match(p, s, "a", {{"high", "5"}, {"low", "1"}}));
    s.feature_selections["a"].option_values["low"] = "1";
    EXPECT_TRUE(conditions_match(p, s, "a", {{"high", "5"}, {"low", "1"}}));
}

}  // namespace

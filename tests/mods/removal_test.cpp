// Version removal: what is in use, required through an implicit feature, depended on, bundled or missing
// stays; anything else goes, folder and catalog entry, while the selections keep naming it.
#include <functional>
#include <string>
#include <vector>

#include "mods/mod_package_internal.h"
#include "tests/mods/mods_test_util.h"

using namespace KelvardinV4;
using namespace modtest;

namespace {

// One package version to lay out on disk. The same id and version go into both the folder path and
// the manifest text, so the two agree in every row.
struct Version {
    std::string where;  // "installed" or "bundled"
    std::string id;
    std::string version;
    // Lands after the [[target]] table, so it has to open with a table header of its own; bare
    // keys would join the target. Empty means a package without features.
    std::string body;  // features, requirements, dependencies
};

// The top-level keys come before the first table, as TOML requires. Values are pasted in
// unescaped, so a quote or backslash in one would break the string.
std::string manifest(const Version& v) {
    return "format_version = 9\nid = \"" + v.id + "\"\nversion = \"" + v.version +
           "\"\nname = \"P\"\n\n[[target]]\ngame_id = \"G\"\n" + v.body;
}
// An off feature leaves default_enabled out instead of writing false, so the rows with an off
// feature rest on the manifest's default.
std::string feature(const std::string& id, bool on) {
    return "\n[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\n" + (on ? "default_enabled = true\n" : "");
}
// The key is called version but takes a range, such as ">=2.0.0" or "*".
std::string dependency(const std::string& id, const std::string& range) {
    return "\n[[dependency]]\nid = \"" + id + "\"\nversion = \"" + range + "\"\n";
}

TEST(ModRemoval, WhatIsNeededStaysAndTheRestGoes) {
    using Setup = std::function<void(ModPackageManager&)>;
    // Rows without preparation still need something callable, because invoking an empty
    // std::function throws.
    const Setup nothing = [](ModPackageManager&) {};
    // The ranges show the rule: for ">=2.0.0", b 2.1.0 matches and stays while 1.5.0 misses and
    // goes; for "*", 1.5.0 stays although 2.1.0 would also match.
    const struct {
        const char* what;
        std::vector<Version> versions;
        Setup setup;
        std::string id, version;
        // Compared as the whole text, and it also chooses which half of the checks below applies.
        std::string error;  // empty: removed
    } cases[] = {
        {"in use",
         {{"installed", "b", "1.0.0", feature("x", true)}},
         nothing,
         "b",
         "1.0.0",
         "cannot remove an active package version"},
        {"a legacy package switched on",
         {{"installed", "b", "1.0.0", ""}},
         [](ModPackageManager& m) { ASSERT_TRUE(m.set_enabled("b", true)); },
         "b",
         "1.0.0",
         "cannot remove an active package version"},
        {"selected with every feature off",
         {{"installed", "b", "1.0.0", feature("x", false)}},
         [](ModPackageManager& m) { ASSERT_TRUE(m.select_version("b", "1.0.0")); },
         "b",
         "1.0.0",
         ""},
        {"the newest version is the active one",
         {{"installed", "b", "1.0.0", feature("x", true)}, {"installed", "b", "2.0.0", feature("x", true)}},
         nothing,
         "b",
         "2.0.0",
         "cannot remove an active package version"},
        {"an older version beside the active one",
         {{"installed", "b", "1.0.0", feature("x", true)}, {"installed", "b", "2.0.0", feature("x", true)}},
         nothing,
         "b",
         "1.0.0",
         ""},
        {"required through an implicit feature",
         {{"installed", "a", "1.0.0",
           feature("f", true) + "\n[[requirement]]\nfeature = \"f\"\npackage = \"b\"\nrequires_feature = \"x\"\n"},
          {"installed", "b", "1.0.0", feature("x", false)}},
         nothing,
         "b",
         "1.0.0",
         "cannot remove a version required by a/f"},
        {"a dependency range the version satisfies",
         {{"installed", "a", "1.0.0", feature("f", true) + dependency("b", ">=2.0.0")},
          {"installed", "b", "1.5.0", feature("x", false)},
          {"installed", "b", "2.1.0", feature("x", false)}},
         nothing,
         "b",
         "2.1.0",
         "cannot remove a version required by a"},
        {"a dependency range the version misses",
         {{"installed", "a", "1.0.0", feature("f", true) + dependency("b", ">=2.0.0")},
          {"installed", "b", "1.5.0", feature("x", false)},
          {"installed", "b", "2.1.0", feature("x", false)}},
         nothing,
         "b",
         "1.5.0",
         ""},
        {"any version, though another would remain",
         {{"installed", "a", "1.0.0", feature("f", true) + dependency("b", "*")},
          {"installed", "b", "1.5.0", feature("x", false)},
          {"installed", "b", "2.1.0", feature("x", false)}},
         nothing,
         "b",
         "1.5.0",
         "cannot remove a version required by a"},
        {"the dependency of a package not in use",
         {{"installed", "a", "1.0.0", feature("f", false) + dependency("b", "*")},
          {"installed", "b", "1.5.0", feature("x", false)}},
         nothing,
         "b",
         "1.5.0",
         ""},
        {"bundled and not in use",
         {{"bundled", "b", "1.0.0", feature("x", false)}},
         nothing,
         "b",
         "1.0.0",
         "cannot remove a bundled package; it ships with the game"},
        {"an unknown id",
         {{"installed", "b", "1.0.0", feature("x", false)}},
         nothing,
         "c",
         "1.0.0",
         "package version is not installed"},
        {"an unknown version",
         {{"installed", "b", "1.0.0", feature("x", false)}},
         nothing,
         "b",
         "1.0.1",
         "package version is not installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made inside the loop, so a row scans only the versions it wrote itself.
        ScratchDir dir;
        for (const Version& v : c.versions)
            dir.write("mods/" + v.where + "/" + v.id + "/" + v.version + "/manifest.toml", manifest(v));
        ModPackageManager m(dir.path() / "mods");
        ASSERT_TRUE(m.scan());
        // The message is built only when the check fails, so the first warning is never read from
        // an empty list.
        ASSERT_TRUE(m.warnings().empty()) << m.warnings()[0];
        // Runs after the scan, since it needs the catalog, and before the snapshots, so its own
        // changes count as the starting state.
        c.setup(m);
        const auto selections = m.selections();
        // A copy, because the manager's own catalog changes with the removal and the old counts
        // are needed afterwards.
        const ModCatalog before = m.catalog();
        // Used only when the removal succeeds, and every such row names an installed version, so
        // the path is fixed to installed.
        const fs::path folder = dir.path() / "mods/installed" / c.id / c.version;

        // A marker that shows a successful removal leaves the caller's string alone; it is not
        // even cleared.
        std::string error = "untouched";
        EXPECT_EQ(m.remove_version(c.id, c.version, &error), c.error.empty());
        EXPECT_EQ(error, c.error.empty() ? "untouched" : c.error);
        EXPECT_EQ(m.selections().size(), selections.size());
        if (!c.error.empty()) {
            EXPECT_EQ(m.catalog().size(), before.size());
            // A refusal must not be half done: every id keeps all its versions here, and the
            // manifests are then checked on disk.
            for (const auto& [id, versions] : before) EXPECT_EQ(m.catalog().at(id).size(), versions.size());
            for (const Version& v : c.versions)
                EXPECT_TRUE(fs::exists(dir.path() / "mods" / v.where / v.id / v.version / "manifest.toml"));
            // The checks below assume the id was in the catalog; for the unknown id "c", before.at
            // would throw.
            continue;
        }
        EXPECT_FALSE(fs::exists(folder));
        // With b at 1.0.0 and 2.0.0, removing one leaves 2 - 1 = 1 and the entry stays; with a
        // single version it leaves 0.
        const size_t left = before.at(c.id).size() - 1;
        EXPECT_EQ(m.catalog().count(c.id) ? m.catalog().at(c.id).size() : 0u, left);
        // The id goes together with its last version; an entry with an empty version list would
        // fail here.
        EXPECT_EQ(m.catalog().count(c.id), left > 0 ? 1u : 0u);
        // A second manager reads the folders anew, which catches a removal that only changed the
        // first one's memory.
        ModPackageManager fresh(dir.path() / "mods");
        ASSERT_TRUE(fresh.scan());
        EXPECT_EQ(fresh.catalog().count(c.id) ? fresh.catalog().at(c.id).size() : 0u, left);
    }
}

TEST(ModRemoval, RemovingTheLastVersionLeavesItsSelectionDormant) {
    ScratchDir dir;
    dir.write("mods/installed/b/1.0.0/manifest.toml", manifest({"installed", "b", "1.0.0", feature("x", false)}));
    ModPackageManager m(dir.path() / "mods");
    ASSERT_TRUE(m.scan());
    // With the feature off, being selected does not count as being in use, so the removal below is
    // allowed.
    ASSERT_TRUE(m.select_version("b", "1.0.0"));
    ASSERT_TRUE(m.remove_version("b", "1.0.0"));
    EXPECT_EQ(m.catalog().count("b"), 0u);
    EXPECT_TRUE(fs::exists(dir.path() / "mods/installed/b"));  // the id's folder is the scan's to ignore
    EXPECT_EQ(m.selections().at("b").selected_version, "1.0.0");
    // Dormant because the selection still names b 1.0.0 while the catalog no longer holds b.
    EXPECT_EQ(m.dormant_selections(), std::vector<std::string>{"b"});
}

}  // namespace

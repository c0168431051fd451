// The package catalog on temporary mods trees: what a scan lists and warns about, the injected listing
// failure, developer-feature stripping, and the migration of the older "packages" layout.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mods/mod_package_internal.h"
#include "tests/mods/mods_test_util.h"

using namespace KelvardinV4;
using namespace modtest;

namespace {

// rest goes in front of the target table, so it can hold top-level keys such as channel or author;
// after the header they would belong to the target. Tests that need further tables append them to
// the returned text.
std::string manifest(const std::string& id, const std::string& version, const std::string& rest = "") {
    return "format_version = 9\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"P\"\n" + rest +
           "\n[[target]]\ngame_id = \"G\"\n";
}

// A version folder with its manifest under mods/<where>/<folder id>/<folder version>.
void put(const ScratchDir& dir, const std::string& where, const std::string& id, const std::string& version,
         const std::string& text) {
    // The folder names are given apart from the manifest text, so a test can make the two
    // disagree.
    dir.write("mods/" + where + "/" + id + "/" + version + "/manifest.toml", text);
}

std::vector<std::string> ids_and_versions(const ModCatalog& catalog) {
    std::vector<std::string> out;
    for (const auto& [id, versions] : catalog)
        for (const auto& [version, package] : versions)
            out.push_back(id + "@" + version +
                          (package.origin == ModPackageOrigin::bundled ? " bundled" : " installed"));
    return out;
}

// Clears both failure hooks when the test ends, also when an ASSERT leaves it early. An armed hook
// would otherwise make a later test fail in the same process.
struct HookReset {
    ~HookReset() {
        mod_fail_listing_for_test({});
        mod_fail_renames_for_test(0);
    }
};

// A root that does not exist is no error: the scan succeeds, leaves the error text as it was,
// warns about nothing and does not create the folder.
TEST(ModCatalog, AMissingRootIsEmptyAndStaysMissing) {
    ScratchDir dir;
    ModPackageManager m(dir.path() / "mods");
    std::string error = "untouched";
    EXPECT_TRUE(m.scan(&error));
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(m.catalog().empty());
    EXPECT_TRUE(m.warnings().empty());
    EXPECT_FALSE(fs::exists(dir.path() / "mods"));
}

// A package that cannot be taken costs a warning, not the scan: scan() still returns true and
// lists the others. Stray files and a version folder without a manifest are passed over without a
// warning, so only three of the entries below are reported.
TEST(ModCatalog, ScanListsWhatMatchesAndWarnsAboutTheRest) {
    ScratchDir dir;
    put(dir, "bundled", "alpha", "1.0.0", manifest("alpha", "1.0.0"));
    put(dir, "bundled", "both", "2.0.0", manifest("both", "2.0.0"));
    put(dir, "installed", "both", "2.0.0", manifest("both", "2.0.0", "author = \"installed copy\"\n"));
    put(dir, "installed", "Beta", "1.0.0", manifest("beta", "1.0.0"));  // letter case differs
    put(dir, "installed", "gamma", "1.0", manifest("gamma", "1.0.0"));  // version differs
    put(dir, "installed", "broken", "1.0.0", manifest("broken", "1.0.0", "channel = \"nightly\"\n"));
    dir.write("mods/installed/readme.txt", "a file among the id folders");
    dir.write("mods/installed/alpha/notes.txt", "a file among the version folders");
    dir.write("mods/installed/alpha/0.1.0/readme.txt", "a version folder without a manifest");

    ModPackageManager m(dir.path() / "mods");
    ASSERT_TRUE(m.scan());
    EXPECT_EQ(ids_and_versions(m.catalog()), (std::vector<std::string>{"alpha@1.0.0 bundled", "both@2.0.0 installed"}));
    // The installed copy must win over the bundled one of the same id and version. The author line
    // stands only in the installed manifest and shows which file was read.
    EXPECT_EQ(m.catalog().at("both").at("2.0.0").author, "installed copy");
    const fs::path installed = dir.path() / "mods" / "installed";
    std::vector<std::string> warnings = m.warnings();
    std::sort(warnings.begin(), warnings.end());  // listing order is the platform's
    // std::sort compares bytes, so upper case comes first and Beta stands before broken.
    EXPECT_EQ(
        warnings,
        (std::vector<std::string>{
            (installed / "Beta/1.0.0/manifest.toml").string() + ": package path does not match manifest id/version",
            (installed / "broken/1.0.0/manifest.toml").string() + ": channel must be stable, experimental or developer",
            (installed / "gamma/1.0/manifest.toml").string() + ": package path does not match manifest id/version",
        }));

    // set_root empties the catalog and keeps the warnings until the next scan.
    m.set_root(dir.path() / "elsewhere");
    EXPECT_TRUE(m.catalog().empty());
    EXPECT_EQ(m.warnings().size(), 3u);
    // The new root does not exist. Its scan succeeds with an empty result and replaces the old
    // warnings.
    ASSERT_TRUE(m.scan());
    EXPECT_TRUE(m.warnings().empty());
}

// Unlike a bad manifest, a folder that cannot be listed makes scan() return false. What had been
// read before the failure stays in the catalog, which is how the test sees that the bundled root
// is scanned first.
TEST(ModCatalog, AFolderThatCannotBeListedFailsTheScan) {
    HookReset reset;
    ScratchDir dir;
    put(dir, "bundled", "alpha", "1.0.0", manifest("alpha", "1.0.0"));
    put(dir, "installed", "beta", "1.0.0", manifest("beta", "1.0.0"));
    ModPackageManager m(dir.path() / "mods");

    // The hook lets the listing of this one folder fail. Taking away its permissions would not do
    // when the tests run as root, who can list it all the same.
    mod_fail_listing_for_test(m.installed_root());
    std::string error;
    EXPECT_FALSE(m.scan(&error));
    EXPECT_EQ(error, "cannot scan packages: " + m.installed_root().string() + ": Permission denied");
    // alpha was read before the installed root failed and is kept.
    EXPECT_EQ(ids_and_versions(m.catalog()), (std::vector<std::string>{"alpha@1.0.0 bundled"}));

    // A failing bundled root leaves the installed one unscanned.
    mod_fail_listing_for_test(m.bundled_root() / "alpha");
    EXPECT_FALSE(m.scan(&error));
    EXPECT_EQ(error, "cannot scan packages: " + (m.bundled_root() / "alpha").string() + ": Permission denied");
    // alpha was in the catalog after the scan before, so this also shows that a new scan empties
    // the catalog before it starts reading.
    EXPECT_TRUE(m.catalog().empty());

    // A root that is a file names itself.
    fs::remove_all(m.installed_root());
    dir.write("mods/installed", "a file");
    // The hook set for alpha is not cleared by the test, yet the expected error names the
    // installed root. The check therefore relies on that failure no longer firing in this scan.
    EXPECT_FALSE(m.scan(&error));
    EXPECT_EQ(error, "cannot scan packages: " + m.installed_root().string() + ": Not a directory");
}

// With developer features off, a scan drops the developer features and the records that name them,
// and drops a package that has nothing else. The same tree is first scanned with the features on,
// to show that its manifests are accepted.
TEST(ModCatalog, WithoutDeveloperFeaturesTheirRecordsAreDropped) {
    ScratchDir dir;
    // stable and dev each have an option and a patch, so for both kinds one record must stay and
    // one must go. The plugin, the resource and the constraint belong to dev alone. The constraint
    // goes with it although the feature it requires stays.
    const std::string mixed =
        "\n[[feature]]\nid = \"stable\"\nname = \"S\"\n"
        "\n[[feature]]\nid = \"dev\"\nname = \"D\"\nchannel = \"developer\"\n"
        "\n[[option]]\nfeature = \"dev\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\n"
        "\n[[option]]\nfeature = \"stable\"\nid = \"y\"\nlabel = \"Y\"\ntype = \"boolean\"\n"
        "\n[[patch]]\nfeature = \"dev\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
        "\n[[patch]]\nfeature = \"stable\"\ntarget = \"main_exe\"\naddress = 4\nexpected = \"00\"\nreplace = \"02\"\n"
        "\n[[plugin]]\nfeature = \"dev\"\nid = \"probe\"\n"
        "\n[[resource]]\nfeature = \"dev\"\nid = \"log\"\nlabel = \"L\"\n"
        "\n[[constraint]]\nfeature = \"dev\"\nkind = \"requires_feature\"\nrequires_feature = \"stable\"\n";
    put(dir, "installed", "mixed", "1.0.0", manifest("mixed", "1.0.0") + mixed);
    // The only feature here is a developer one, so with the switch off no package is left.
    // legacydev reaches the same end by another way: it has no feature table and states the
    // channel for the whole package.
    put(dir, "installed", "devonly", "1.0.0",
        manifest("devonly", "1.0.0") + "\n[[feature]]\nid = \"dev\"\nname = \"D\"\nchannel = \"developer\"\n");
    put(dir, "installed", "legacydev", "1.0.0", manifest("legacydev", "1.0.0", "channel = \"developer\"\n"));

    ModPackageManager m(dir.path() / "mods");
    // Copied before the switch is turned off below, so this manager keeps the default, under which
    // all three packages are listed.
    ModPackageManager allowed = m;
    ASSERT_TRUE(allowed.scan());
    EXPECT_EQ(allowed.catalog().size(), 3u);
    EXPECT_EQ(allowed.catalog().at("mixed").at("1.0.0").patches.size(), 2u);

    // The switch is set before the scan because the records are dropped while scanning.
    m.set_developer_features_for_test(false);
    ASSERT_TRUE(m.scan());
    EXPECT_TRUE(m.warnings().empty());  // dropped silently
    ASSERT_EQ(m.catalog().size(), 1u);
    const ModPackage& p = m.catalog().at("mixed").at("1.0.0");
    // The size is asserted before an element is read, so that an empty list ends the test instead
    // of being indexed.
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features[0].id, "stable");
    ASSERT_EQ(p.options.size(), 1u);
    EXPECT_EQ(p.options[0].id, "y");
    ASSERT_EQ(p.patches.size(), 1u);
    // The two patches differ in their address, 0 for dev and 4 for stable, so 4 shows that the
    // right one was kept.
    EXPECT_EQ(p.patches[0].offset, 4);
    EXPECT_TRUE(p.plugins.empty());
    EXPECT_TRUE(p.resources.empty());
    EXPECT_TRUE(p.constraints.empty());
}

// Follows one state through copy construction, move construction and move assignment. Root,
// catalog, selections and the developer switch must all arrive; after a move the source must have
// given up its root, catalog and selections.
TEST(ModCatalog, CopiesAreWholeAndMovesLeaveNothingBehind) {
    ScratchDir dir;
    put(dir, "installed", "alpha", "1.0.0", manifest("alpha", "1.0.0"));
    ModPackageManager m(dir.path() / "mods");
    ASSERT_TRUE(m.scan());
    // An enabled selection gives the later checks something to find; an empty selection map would
    // look the same whether or not it was copied.
    ASSERT_TRUE(m.set_enabled("alpha", true));
    m.set_developer_features_for_test(false);
    // A package of the developer channel appears after the scan: a copy or a move that kept the switch off leaves
    // it out of its next scan.
    put(dir, "installed", "legacydev", "1.0.0", manifest("legacydev", "1.0.0", "channel = \"developer\"\n"));
    // The manager is taken by value, so the rescan runs on yet another copy and leaves the one
    // under test as it was. If the switch were lost on the way, legacydev would be listed too and
    // the size would be 2.
    auto rescan_drops_developer_packages = [](ModPackageManager manager) {
        return manager.scan() && manager.catalog().size() == 1u && manager.catalog().count("alpha") == 1u;
    };
    const ModPackageManager copy = m;
    EXPECT_EQ(copy.root(), m.root());
    EXPECT_EQ(copy.catalog().size(), 1u);
    EXPECT_TRUE(copy.selections().at("alpha").enabled);
    EXPECT_TRUE(rescan_drops_developer_packages(copy));
    ModPackageManager moved = std::move(m);
    EXPECT_EQ(moved.catalog().size(), 1u);
    EXPECT_TRUE(rescan_drops_developer_packages(moved));
    EXPECT_TRUE(m.root().empty());  // NOLINT: the moved-from state is specified
    EXPECT_TRUE(m.catalog().empty());
    EXPECT_TRUE(m.selections().empty());
    ModPackageManager assigned;
    // The target was built without a root, so its one selection can only have come from moved.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.selections().size(), 1u);
    EXPECT_TRUE(moved.selections().empty());
}

// Checks that versions in the old "packages" folder are taken over by an ordinary scan, whether by
// renaming or by copying, and that the old folder goes once it is empty.
TEST(ModCatalog, LegacyVersionsMoveIntoInstalled) {
    HookReset reset;
    ScratchDir dir;
    const fs::path mods = dir.path() / "mods";
    put(dir, "packages", "alpha", "1.0.0", manifest("alpha", "1.0.0"));
    // A file besides the manifest, in a subfolder, shows that the whole version folder is taken
    // over.
    dir.write("mods/packages/alpha/1.0.0/data/blob.bin", "payload");
    put(dir, "packages", "beta", "2.0.0", manifest("beta", "2.0.0"));
    put(dir, "packages", "same", "1.0.0", manifest("same", "1.0.0"));  // an equal copy ships bundled
    put(dir, "bundled", "same", "1.0.0", manifest("same", "1.0.0"));

    ModPackageManager m(mods);
    // A rename cannot cross file systems, and the hook brings on that failure once. The other
    // version can still be renamed, so one scan goes through both ways and the result must be the
    // same.
    mod_fail_renames_for_test(1);  // the first version is copied, then removed
    ASSERT_TRUE(m.scan());
    // The message is built only when the expectation fails, and then there is at least one warning
    // to index.
    EXPECT_TRUE(m.warnings().empty()) << m.warnings()[0];
    EXPECT_FALSE(fs::exists(mods / "packages"));
    EXPECT_EQ(read_text(mods / "installed/alpha/1.0.0/data/blob.bin"), "payload");
    EXPECT_TRUE(fs::exists(mods / "installed/beta/2.0.0/manifest.toml"));
    // The bundled copy already serves this version, so the old one is dropped and not moved; the
    // catalog below lists it as bundled.
    EXPECT_FALSE(fs::exists(mods / "installed/same"));
    EXPECT_EQ(ids_and_versions(m.catalog()),
              (std::vector<std::string>{"alpha@1.0.0 installed", "beta@2.0.0 installed", "same@1.0.0 bundled"}));
}

// A version that cannot be moved must stay where it was, and the scan itself must still succeed.
TEST(ModCatalog, LegacyMigrationKeepsWhatItCouldNotMove) {
    ScratchDir dir;
    const fs::path mods = dir.path() / "mods";
    // "installed/blocked" is a file, so neither version below it can get its folder.
    dir.write("mods/installed/blocked", "not a folder");
    put(dir, "packages", "blocked", "1.0.0", manifest("blocked", "1.0.0"));
    put(dir, "packages", "blocked", "2.0.0", manifest("blocked", "2.0.0"));
    ModPackageManager m(mods);
    ASSERT_TRUE(m.scan());
    // Both failures are summed up in one warning that gives their number, 2, not in one warning
    // each.
    ASSERT_EQ(m.warnings().size(), 1u);
    EXPECT_EQ(m.warnings()[0], (mods / "packages").string() + ": could not migrate 2 package version(s) to " +
                                   (mods / "installed").string() + "; the old catalog was left in place");
    EXPECT_TRUE(fs::exists(mods / "packages/blocked/1.0.0/manifest.toml"));
    EXPECT_TRUE(fs::exists(mods / "packages/blocked/2.0.0/manifest.toml"));
}

// An old copy may be deleted only when the installed one is the same. The test scans twice: first
// with a difference and a stray file, then with both settled.
TEST(ModCatalog, LegacyDuplicatesGoOnlyWhenTheyAreTheSameCopy) {
    ScratchDir dir;
    const fs::path mods = dir.path() / "mods";
    // The author line is the whole difference between the two copies; id and version agree, so
    // only their content can tell them apart.
    put(dir, "packages", "alpha", "1.0.0", manifest("alpha", "1.0.0", "author = \"edited by the user\"\n"));
    put(dir, "installed", "alpha", "1.0.0", manifest("alpha", "1.0.0"));
    dir.write("mods/packages/notes.txt", "left by hand");
    ModPackageManager m(mods);
    ASSERT_TRUE(m.scan());
    ASSERT_EQ(m.warnings().size(), 2u);
    EXPECT_EQ(m.warnings()[0], (mods / "packages/alpha/1.0.0").string() + ": differs from " +
                                   (mods / "installed/alpha/1.0.0").string() + "; the old copy was left in place");
    // The indexes fix the order: first the version that differs, then the root with the names
    // still in it. Both the kept package and the stray file hold the old folder in place.
    EXPECT_EQ(m.warnings()[1], (mods / "packages").string() + ": left in place; it still holds alpha, notes.txt");
    // The user's edit must survive in the old copy, since the installed one does not have it.
    EXPECT_NE(read_text(mods / "packages/alpha/1.0.0/manifest.toml").find("edited by the user"), std::string::npos);

    // Once the copies agree and the note is gone, the old layout disappears.
    dir.write("mods/packages/alpha/1.0.0/manifest.toml", read_text(mods / "installed/alpha/1.0.0/manifest.toml"));
    fs::remove(mods / "packages/notes.txt");
    // The same manager scans again, so the check below also shows that the warnings of the first
    // scan are gone.
    ASSERT_TRUE(m.scan());
    EXPECT_TRUE(m.warnings().empty());
    EXPECT_FALSE(fs::exists(mods / "packages"));
    EXPECT_EQ(m.catalog().at("alpha").at("1.0.0").origin, ModPackageOrigin::installed);
}

// A legacy layout that leads back into the installed one through a link (the whole root, or one id folder) is
// the same folder seen twice: each version is skipped with a warning, and nothing is removed through the link.
TEST(ModCatalog, LegacyLinksIntoInstalledRemoveNothing) {
    for (const bool whole_root : {true, false}) {
        SCOPED_TRACE(whole_root);
        ScratchDir dir;
        const fs::path mods = dir.path() / "mods";
        put(dir, "installed", "alpha", "1.0.0", manifest("alpha", "1.0.0"));
        dir.write("mods/installed/alpha/1.0.0/data/blob.bin", "payload");
        put(dir, "installed", "beta", "2.0.0", manifest("beta", "2.0.0"));
        // With the root linked, both packages are reached through the link. With one id folder
        // linked, packages is a real folder and only alpha leads back; beta has no entry there.
        if (whole_root) {
            fs::create_directory_symlink(mods / "installed", mods / "packages");
        } else {
            fs::create_directories(mods / "packages");
            fs::create_directory_symlink(mods / "installed/alpha", mods / "packages/alpha");
        }
        ModPackageManager m(mods);
        ASSERT_TRUE(m.scan());
        const std::string skipped = (mods / "packages/alpha/1.0.0").string() + ": is the same folder as " +
                                    (mods / "installed/alpha/1.0.0").string() + "; skipped";
        // Searched for and not compared as the full list, because the two layouts do not have to
        // give the same number of warnings.
        EXPECT_NE(std::find(m.warnings().begin(), m.warnings().end(), skipped), m.warnings().end()) << skipped;
        // Old and installed path lead to the same bytes here. Removing the old copy as a duplicate
        // would delete the only one, which this and the next check would notice.
        EXPECT_EQ(read_text(mods / "installed/alpha/1.0.0/data/blob.bin"), "payload");
        EXPECT_TRUE(fs::exists(mods / "installed/beta/2.0.0/manifest.toml"));
        EXPECT_EQ(ids_and_versions(m.catalog()),
                  (std::vector<std::string>{"alpha@1.0.0 installed", "beta@2.0.0 installed"}));
    }
}

// Through a linked legacy root every version is copied, not moved: a link inside a package is copied as a link
// (the folder it points at is not copied), and a copy that fails half-way (a FIFO it cannot copy) leaves no
// partial package under installed, so the warning that the old catalog was left in place is the whole truth.
TEST(ModCatalog, LegacyCopiesThroughALinkedRootAreWholeAndKeepLinks) {
    ScratchDir dir;
    const fs::path mods = dir.path() / "mods";
    const fs::path home = dir.path() / "home";
    // The target of a link inside the alpha package. It belongs to no package, so it must not be
    // copied into the installed folder.
    dir.write("home/private/secret.txt", "not a package's");
    dir.write("elsewhere/alpha/1.0.0/manifest.toml", manifest("alpha", "1.0.0"));
    fs::create_directory_symlink(home, dir.path() / "elsewhere/alpha/1.0.0/home");
    dir.write("elsewhere/beta/1.0.0/manifest.toml", manifest("beta", "1.0.0"));
    // An ordinary file beside the FIFO gives the copy something it can write before or after it
    // fails, so a partial beta folder would be possible.
    dir.write("elsewhere/beta/1.0.0/a.bin", "payload");
    ASSERT_EQ(::mkfifo((dir.path() / "elsewhere/beta/1.0.0/pipe").c_str(), 0600), 0);
    fs::create_directories(mods);
    fs::create_directory_symlink(dir.path() / "elsewhere", mods / "packages");

    ModPackageManager m(mods);
    ASSERT_TRUE(m.scan());
    const fs::path copied_link = mods / "installed/alpha/1.0.0/home";
    // symlink_status looks at the entry itself. fs::status would follow the link and report a
    // folder, as it would for a copied one.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(copied_link)));
    EXPECT_EQ(fs::read_symlink(copied_link), home);
    // This looks at the id folder and not just at the version, so an empty installed/beta left
    // behind would fail too. symlink_status also makes a dangling link count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(mods / "installed/beta"))) << "no partial package";
    // The failure of beta must not keep alpha from being installed.
    EXPECT_EQ(ids_and_versions(m.catalog()), (std::vector<std::string>{"alpha@1.0.0 installed"}));
    // Only beta is counted: alpha was copied, even though its original is still in the old place.
    EXPECT_NE(std::find(m.warnings().begin(), m.warnings().end(),
                        (mods / "packages").string() + ": could not migrate 1 package version(s) to " +
                            (mods / "installed").string() + "; the old catalog was left in place"),
              m.warnings().end());
    // The originals are reached through a link and must stay, both for the copy that failed and
    // for the one that succeeded.
    EXPECT_EQ(read_text(dir.path() / "elsewhere/beta/1.0.0/a.bin"), "payload");
    EXPECT_TRUE(fs::exists(dir.path() / "elsewhere/alpha/1.0.0/manifest.toml")) << "nothing is removed behind a link";
    // The copies' work folders are gone with them.
    EXPECT_TRUE(fs::is_empty(mods / ".staging"));
}

}  // namespace

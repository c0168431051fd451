// Resource preparation with preparers the test registers: which packages and features are prepared, what a
// preparer is handed, what it may return, and the timing record of each call; a refusal records nothing.
#include <functional>
#include <string>
#include <vector>

#include "mods/launch_timing.h"
#include "mods/mod_package_internal.h"
#include "mods/mod_plugins.h"
#include "tests/mods/mods_test_util.h"

using namespace KelvardinV4;
using namespace modtest;

namespace {

// Sixty-four hex digits, the length of a SHA-256 digest written in hex. The cases expect success
// for paths such as /o/out.bin, so they test how outputs are matched to declarations, not what a
// file contains.
const std::string kSha(64, 'a');

// The caller's rest goes last in the table, so it has to be whole TOML lines, each with its own
// newline. The label "Label " plus the id is what the expected errors quote, as in "Ripper: select
// Label zdisc".
std::string resource(const std::string& feature, const std::string& id, const std::string& rest) {
    return "\n[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"Label " + id + "\"\n" + rest;
}

// "Ripper" prepares feature main of "rip" from two inputs into a required and an optional verified resource.
std::string ripper_manifest(const std::string& game = "G") {
    // Feature main is on by default and side is not, so main alone is prepared. The input zdisc is
    // declared before bonus, which makes sorting by id visible in the log. The resource plain has
    // neither a hash nor input_only, so it is known to the package but not acceptable as an
    // output.
    return "format_version = 9\nid = \"rip\"\nversion = \"1.0.0\"\nname = \"Ripper\"\nprepare = \"ripper\"\n"
           "\n[[target]]\ngame_id = \"" +
           game +
           "\"\n"
           "\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
           "\n[[feature]]\nid = \"side\"\nname = \"Side\"\n" +
           resource("main", "zdisc",
                    "format = \"psx-disc\"\nsize = 4096\nsha256 = \"" + kSha +
                        "\"\ninput_only = true\nrequired = true\n") +
           resource("main", "bonus", "input_only = true\n") +
           resource("main", "out", "size = 4\nsha256 = \"" + kSha + "\"\nrequired = true\n") +
           resource("main", "extra", "size = 4\nsha256 = \"" + kSha + "\"\n") + resource("main", "plain", "") +
           resource("side", "sideout", "size = 4\nsha256 = \"" + kSha + "\"\n");
}

// What the registered preparer does in the current case, and what it was handed.
std::function<bool(const ModPrepareContext&, std::map<std::string, fs::path>&, std::string&)> g_behaviour;
// One log for both registered functions. A test clears it just before prepare_resources, so that
// what it compares belongs to that call.
std::vector<std::string> g_calls;

// Logs the call before running the behaviour, so a preparer that fails or throws still leaves its
// entry.
bool run_behaviour(const ModPrepareContext& c, std::map<std::string, fs::path>& out, std::string& error) {
    std::string call = c.package->id + "/" + c.feature + " inputs:";
    // Just the file name is kept, because the scratch directory is part of the full path. An input
    // with no path shows as its id and an equals sign, as in "bonus=".
    for (const auto& [id, path] : c.inputs) call += " " + id + "=" + path.filename().string();
    g_calls.push_back(call);
    return g_behaviour(c, out, error);
}

// Clears the registry first, so "ripper" can be registered afresh whatever an earlier test left
// there.
void register_preparers() {
    mod_clear_media_preparers_for_test();
    // The second function is the one expected when prepare_resources is asked for the secondary
    // preparer. It ignores g_behaviour and answers a path of its own, so both the log and the
    // recorded path tell which function ran.
    mod_register_media_preparer("ripper", run_behaviour, [](const ModPrepareContext& c, auto& out, std::string& error) {
        g_calls.push_back("strict " + c.feature);
        out["out"] = "/strict/out.bin";
        return true;
    });
}

// There is room for one record, which the checks below take to be that of the latest preparer
// call. It starts zeroed, so its fields are defined even if the snapshot fills nothing in.
HostLaunchTimingRecord last_timing() {
    HostLaunchTimingRecord r{};
    host_launch_timing_snapshot(&r, 1, nullptr, nullptr);
    return r;
}

TEST(ModPrepare, PreparersRunForEnabledFeaturesAndTheirOutputsAreChecked) {
    register_preparers();
    using Outputs = std::map<std::string, fs::path>;
    // The outputs are captured by value, since the returned function runs long after this call's
    // parameter is gone.
    const auto returns = [](Outputs outputs) {
        return [outputs](const ModPrepareContext&, Outputs& out, std::string&) {
            out = outputs;
            return true;
        };
    };
    // The cases that pair a valid "out" with a bad second output expect "- -": one bad output
    // keeps the good one from being recorded too.
    const struct {
        const char* what;
        std::function<bool(const ModPrepareContext&, Outputs&, std::string&)> behaviour;
        std::string error;     // empty: success
        std::string recorded;  // out and extra of feature main after the call
        bool disc_selected = true;
    } cases[] = {
        {"both outputs", returns({{"out", "/o/out.bin"}, {"extra", "/o/extra.bin"}}), "", "/o/out.bin /o/extra.bin"},
        {"an optional output left out", returns({{"out", "/o/out.bin"}}), "", "/o/out.bin -"},
        {"a required output left out", returns({{"extra", "/o/extra.bin"}}), "Ripper: preparer omitted Label out",
         "- -"},
        {"an output of another feature", returns({{"out", "/o"}, {"sideout", "/o"}}),
         "preparer returned an undeclared or unverified output", "- -"},
        {"an input returned as output", returns({{"out", "/o"}, {"bonus", "/o"}}),
         "preparer returned an undeclared or unverified output", "- -"},
        {"an unverified output", returns({{"out", "/o"}, {"plain", "/o"}}),
         "preparer returned an undeclared or unverified output", "- -"},
        {"the preparer fails",
         [](const ModPrepareContext&, Outputs&, std::string& error) {
             error = "no disc in the drive";
             return false;
         },
         "Ripper: no disc in the drive", "- -"},
        {"the preparer throws",
         [](const ModPrepareContext&, Outputs&, std::string&) -> bool { throw std::runtime_error("out of paper"); },
         "out of paper", "- -"},
        {"a required input not selected", returns({{"out", "/o/out.bin"}}), "Ripper: select Label zdisc", "- -", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.write("mods/installed/rip/1.0.0/manifest.toml", ripper_manifest());
        // 4096 bytes, the size the manifest declares for zdisc.
        const fs::path disc = dir.write("game.bin", std::string(4096, 'd'));
        ModPackageManager m(dir.path() / "mods");
        ASSERT_TRUE(m.scan());
        ASSERT_TRUE(m.warnings().empty()) << m.warnings()[0];
        if (c.disc_selected) {
            ASSERT_TRUE(m.set_feature_resource_path("rip", "main", "zdisc", disc));
        }
        // A copy, so that what prepare_resources does to the manager's selections can't change it.
        const auto before = m.selections();
        g_behaviour = c.behaviour;
        g_calls.clear();
        // On success the text must still be there, which shows that the error string is written on
        // failure alone.
        std::string error = "untouched";
        const bool ok = m.prepare_resources("G", disc, dir.path() / "imports", &error);
        EXPECT_EQ(ok, c.error.empty());
        EXPECT_EQ(error, c.error.empty() ? "untouched" : c.error);
        const auto path_of = [&](const char* id) {
            const fs::path p = m.feature_resource_path("rip", "main", id);
            return p.empty() ? std::string("-") : p.string();
        };
        EXPECT_EQ(path_of("out") + " " + path_of("extra"), c.recorded);
        if (!ok) {
            EXPECT_EQ(m.selections().size(), before.size());
        }
        // No preparer ran, so there is no new timing record. The checks further down would read
        // one left by an earlier case.
        if (!c.disc_selected) {
            EXPECT_TRUE(g_calls.empty());  // refused before the preparer runs
            continue;
        }
        // Inputs in resource id order; an optional input without a path is handed over empty.
        EXPECT_EQ(g_calls, std::vector<std::string>{"rip/main inputs: bonus= zdisc=game.bin"});
        const HostLaunchTimingRecord timing = last_timing();
        EXPECT_EQ(timing.stage, static_cast<uint32_t>(HostLaunchStage::MediaProvider));
        EXPECT_STREQ(timing.package, "rip");
        EXPECT_STREQ(timing.feature, "main");
        // The record's ok is the preparer's own answer, not the outcome of the whole preparation.
        // With "preparer omitted Label out" the preparer returned true, so ok is 1 although
        // prepare_resources returned false; only the failing and the throwing case give 0.
        const bool preparer_succeeded = c.error.find("no disc") == std::string::npos && c.error != "out of paper";
        EXPECT_EQ(timing.ok, preparer_succeeded ? 1u : 0u);
    }
}

TEST(ModPrepare, WhichPackagesArePrepared) {
    register_preparers();
    g_behaviour = [](const ModPrepareContext&, std::map<std::string, fs::path>& out, std::string&) {
        out["out"] = "/o/out.bin";
        return true;
    };
    const struct {
        const char* what;
        std::string game;  // the package's target
        bool in_use;
        bool secondary;
        std::vector<std::string> calls;
    } cases[] = {
        {"its own game", "G", true, false, {"rip/main inputs: bonus= zdisc=game.bin"}},
        {"any game", "*", true, false, {"rip/main inputs: bonus= zdisc=game.bin"}},
        {"a game id that only begins with a star", "*G", true, false, {}},
        {"another game", "OTHER", true, false, {}},
        {"not in use", "G", false, false, {}},
        {"the strict function", "G", true, true, {"strict main"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.write("mods/installed/rip/1.0.0/manifest.toml", ripper_manifest(c.game));
        ModPackageManager m(dir.path() / "mods");
        ASSERT_TRUE(m.scan());
        ASSERT_TRUE(m.set_feature_resource_path("rip", "main", "zdisc", dir.write("game.bin", "disc")));
        // Main is on by default, so turning it off leaves the package with no enabled feature.
        if (!c.in_use) {
            ASSERT_TRUE(m.set_feature_enabled("rip", "main", false));
        }
        g_calls.clear();
        std::string error;
        // A package that is passed over is not an error: the call succeeds in the cases with no
        // expected calls too.
        EXPECT_TRUE(m.prepare_resources("G", "/disc.bin", "/imports", &error, c.secondary)) << error;
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(m.feature_resource_path("rip", "main", "out"), fs::path(c.calls.empty() ? ""
                                                                          : c.secondary   ? "/strict/out.bin"
                                                                                          : "/o/out.bin"));
    }
}

// This manifest declares no feature table. Its resource names the feature "legacy", and the
// package is switched on as a whole with set_enabled.
TEST(ModPrepare, APreparerThatIsNotInstalledAndALegacyPackage) {
    ScratchDir dir;
    dir.write("mods/installed/old/1.0.0/manifest.toml",
              "format_version = 9\nid = \"old\"\nversion = \"1.0.0\"\nname = \"Old\"\nprepare = \"ripper\"\n"
              "\n[[target]]\ngame_id = \"G\"\n" +
                  resource("legacy", "out", "size = 4\nsha256 = \"" + kSha + "\"\n"));
    ModPackageManager m(dir.path() / "mods");
    ASSERT_TRUE(m.scan());
    ASSERT_TRUE(m.warnings().empty()) << m.warnings()[0];
    ASSERT_TRUE(m.set_enabled("old", true));
    // Registrations outlive a test, so "ripper" may still be there from an earlier one and the
    // refusal below would not occur.
    mod_clear_media_preparers_for_test();
    std::string error;
    EXPECT_FALSE(m.prepare_resources("G", "/disc.bin", "/imports", &error));
    EXPECT_EQ(error, "Old: media preparer is not installed");

    register_preparers();
    g_behaviour = [](const ModPrepareContext& c, std::map<std::string, fs::path>& out, std::string&) {
        // The package lies in mods/installed/old/1.0.0 under the scratch directory. Four steps up
        // pass old, installed and mods and end at the scratch directory itself, the parent of the
        // manager's root.
        EXPECT_EQ(c.base_dir, c.package->directory.parent_path().parent_path().parent_path().parent_path());
        out["out"] = "/o/legacy.bin";
        return true;
    };
    // The same manager succeeds without another scan, so a preparer registered after the scan, and
    // after a refusal, is found.
    ASSERT_TRUE(m.prepare_resources("G", "/disc.bin", "/imports", &error)) << error;
    // The output is stored under the feature id "legacy" even though no such feature is declared.
    // A missing level makes at() throw, which fails the test.
    EXPECT_EQ(m.selections().at("old").feature_selections.at("legacy").resource_paths.at("out"), "/o/legacy.bin");
}

}  // namespace

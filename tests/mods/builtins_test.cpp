// The plug-ins built into the program: they are registered before main without anyone naming them, and each,
// activated by a plan entry, reads its options or resource and reaches its host setting with the values the
// packages chose (defaults for what cannot be read, the setters' refusals for what they cannot honour).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "gte/pgxp.h"
#include "hdtex/gpu_hd_textures.h"
#include "mods/mod_owned_settings.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime_state.h"
#include "present/present.h"
#include "tests/mods/mods_test_util.h"

using namespace KelvardinV4;
namespace fs = std::filesystem;

namespace {

// The comparison includes the order, and the ids stand in ascending order, which does not depend
// on which static initialiser ran first. A new built-in linked into this test has to be added
// here.
TEST(ModBuiltins, TheSixAndTheDemosTitlePluginAreRegisteredBeforeMain) {
    EXPECT_EQ(mod_registered_plugin_ids(),
              (std::vector<std::string>{"psx.8mb-ram", "psx.bezel", "psx.cd-speed", "psx.fast-loading",
                                        "psx.hd-textures", "psx.pgxp", "zorvane.demo"}));
}

// One package per feature the built-ins read: the fixed ones of the speed and geometry plug-ins, and one
// package of our own whose features name the others.
std::string package_manifest(const std::string& id, const std::vector<std::string>& features) {
    // The top-level keys must come before the first table header, because in TOML a key after a
    // header belongs to that table. For deco with frame, ram and textures the result is one target
    // table followed by three feature tables, each using its id as its name too.
    std::string text = "format_version = 9\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                       "\"\n\n[[target]]\ngame_id = \"G\"\n";
    for (const std::string& f : features)
        text += "\n[[feature]]\nid = \"" + f + "\"\nname = \"" + f + "\"\ndefault_enabled = true\n";
    return text;
}

// One row of the table test: activate() turns the first fields into a plan, then check looks at
// the host settings and the two texts are compared with what was printed. An empty resource means
// the plan gets none, which is how the rows for a missing image or pack are written.
struct Case {
    const char* name;
    std::string plugin, package, feature;
    std::map<std::string, std::string> options;  // the plan's recorded values
    std::string resource, resource_path;         // one resource of the activating feature, when named
    // A std::function, because many checks carry their expected numbers or path with them as
    // captures.
    std::function<void()> check;
    std::string out, err;  // expected standard output and error, exactly
};

// The runtime state and the settings are shared by the whole process, so the fixture puts them
// back around each test. The packages lie in a scratch folder; the tests replace the plan by hand
// and activate it, so what runs does not depend on resolving those packages.
class ModBuiltinActivation : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("mods/installed/psx.enhancement.fast-loading/1.0.0/manifest.toml",
                  package_manifest("psx.enhancement.fast-loading", {"fast-loading"}));
        dir.write("mods/installed/psx.enhancement.cd-speed/1.0.0/manifest.toml",
                  package_manifest("psx.enhancement.cd-speed", {"cd-speed"}));
        dir.write("mods/installed/psx.enhancement.pgxp/1.0.0/manifest.toml",
                  package_manifest("psx.enhancement.pgxp", {"pgxp"}));
        dir.write("mods/installed/deco/1.0.0/manifest.toml", package_manifest("deco", {"frame", "ram", "textures"}));
        std::string error;
        // "G" is the game id in the target table of each manifest above.
        ASSERT_TRUE(mod_runtime_initialize(dir.path() / "mods", "G", 0, {}, &error)) << error;
        reset_settings();
    }
    void TearDown() override {
        // The next test must not find this test's plan or an initialised runtime.
        RuntimeMods& s = mod_runtime_state();
        s.initialized = false;
        s.plan = ModResolution{};
        reset_settings();
        // The reset withdraws only the request; the apply that follows is what makes the memory
        // size change back. The two calls are needed in this order.
        psx_ram_reset_size_request();
        psx_ram_apply_size_request();
        // Some rows leave a texture session open on the pack folder. It is closed here, before the
        // scratch folder, a member, is destroyed.
        gpu_hd_textures_shutdown();
    }
    static void reset_settings() {
        // -1 marks a setting that no plug-in has reached. It differs from every accepted value in
        // the table, 0 included, so a refused value can be recognised by the -1 that is still
        // there.
        g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
        g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
        psx_mod_bezel_artwork_reset();
        // The bezel rows expect 1 with an image and 0 without one, so the renderer has to start
        // from 0.
        g_video_renderer = 0;
        psx_pgxp_session_reset();
    }

    // Installs a plan with the case's one plug-in entry and its recorded selection, activates it and returns
    // what it printed.
    void activate(const Case& c, std::string& out, std::string& err) {
        RuntimeMods& s = mod_runtime_state();
        // Starting from an empty plan drops the entry, selection and resource of the previous row;
        // otherwise they would be activated again.
        s.plan = ModResolution{};
        s.plan.ok = true;
        s.plan.plugins = {{c.plugin, c.package, c.feature}};
        // fs is a local reference here, not the filesystem alias. The indexing creates the
        // selection, under the same package and feature as the plug-in entry, so that the
        // plug-in's option lookup can find it.
        ModFeatureSelection& fs = s.plan.selections[c.package].feature_selections[c.feature];
        fs.enabled = true;
        for (const auto& [option, value] : c.options) fs.option_values[option] = value;
        if (!c.resource.empty()) {
            ModResolution::Resource r;
            r.package = c.package;
            // The resource names the same feature as the entry. TheLaterOfTwoEntriesWins shows
            // that this field decides which of two resources with the same id an entry gets.
            r.feature = c.feature;
            r.id = c.resource;
            r.path = c.resource_path;
            s.plan.resources.push_back(r);
        }
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        mod_runtime_activate_plugins();
        // Text still waiting in the stdio buffer has to reach the captured stream before that is
        // read back.
        std::fflush(stdout);
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
    }

    modtest::ScratchDir dir;
};

// The checks are not fatal, so a wrong multiplier does not hide a wrong frame count. Two times -1
// means that the setter refused and left both values alone.
void expect_load(int32_t multiplier, int32_t frames) {
    EXPECT_EQ(g_mod_load_wall_multiplier, multiplier);
    EXPECT_EQ(g_mod_load_release_frames, frames);
}
// Divisor 0 goes with instant reading, and rate is then its budget. With a positive divisor the
// rate stays at -1.
void expect_disc(int32_t divisor, int32_t rate) {
    EXPECT_EQ(g_mod_disc_speed_divisor, divisor);
    EXPECT_EQ(g_mod_disc_instant_rate, rate);
}

TEST_F(ModBuiltinActivation, EachBuiltinReachesItsSetting) {
    const std::string fl = "psx.enhancement.fast-loading", cd = "psx.enhancement.cd-speed";
    const std::string too_long(32, '7');  // 32 digits and the terminator do not fit the number buffer
    // No file is made at this path: the bezel row expects the path to be taken over without the
    // image being there. The pack folder below is created, because its row expects it to be opened
    // and counted.
    const fs::path artwork = dir.path() / "bezel.png";
    const fs::path pack = dir.path() / "pack";
    fs::create_directories(pack);
    // What the texture-pack session says when it opens on the empty pack folder.
    const std::string pack_line =
        "kelvardin: texture pack '" + pack.string() + "': 0 replacements, 0 ambiguous, 0 ignored\n";
    using Options = std::map<std::string, std::string>;
    // Builds a fast-loading row. The expected numbers follow the option text: "8" gives 8 and "
    // +16" gives 16, while "8x", "0", "-3", a text too long to read and a missing option all give
    // the default 4. "2000" is read but refused by the setter, so both settings stay at -1.
    // uncapped gives 0 even with multiplier 8 beside it.
    const auto load = [&](const char* name, const Options& options, int32_t multiplier, int32_t frames,
                          const std::string& err = "") {
        // The inner lambda copies the two numbers; it runs long after load has returned, when
        // references to its parameters would dangle.
        return Case{name,    "psx.fast-loading",
                    fl,      "fast-loading",
                    options, "",
                    "",      [=] { expect_load(multiplier, frames); },
                    "",      err};
    };
    // Builds a disc row. instant with no budget gives divisor 0 and rate 32, with budget 8 it
    // gives 0 and 8, and 257 is refused, leaving -1 and -1. "True" is not "true", so that row
    // falls back to its multiplier and gives divisor 2.
    const auto disc = [&](const char* name, const Options& options, int32_t divisor, int32_t rate,
                          const std::string& err = "") {
        return Case{name, "psx.cd-speed", cd, "cd-speed", options, "", "", [=] { expect_disc(divisor, rate); }, "",
                    err};
    };
    const std::vector<Case> cases = {
        load("multiplier 8", {{"multiplier", "8"}}, 8, 0),
        load("multiplier 8x", {{"multiplier", "8x"}}, 4, 0),
        load("multiplier 0", {{"multiplier", "0"}}, 4, 0),
        load("multiplier -3", {{"multiplier", "-3"}}, 4, 0),
        load("multiplier unreadable", {{"multiplier", too_long}}, 4, 0),
        load("multiplier absent", {}, 4, 0),
        load("multiplier with leading space and sign", {{"multiplier", " +16"}}, 16, 0),
        load("multiplier 2000 refused", {{"multiplier", "2000"}}, -1, -1,
             "kelvardin: mod rejected load acceleration (multiplier 2000, release frames 0)\n"),
        load("uncapped", {{"uncapped", "true"}, {"multiplier", "8"}}, 0, 0),
        disc("instant", {{"instant", "true"}}, 0, 32),
        disc("instant with a budget", {{"instant", "true"}, {"instant_budget", "8"}}, 0, 8),
        disc("instant budget refused", {{"instant", "true"}, {"instant_budget", "257"}}, -1, -1,
             "kelvardin: mod rejected disc speed (divisor 0, instant budget 257)\n"),
        disc("True is off", {{"instant", "True"}, {"multiplier", "2"}}, 2, -1),
        disc("disc multiplier default", {}, 4, -1),
        {"pgxp",
         "psx.pgxp",
         "psx.enhancement.pgxp",
         "pgxp",
         {{"cpu_mode", "true"}, {"culling", "yes"}},
         "",
         "",
         [] {
             // Both start at -1 to show that the query wrote them. The option text "yes" does not
             // count as on, so culling must come back as 0.
             int cpu = -1, cull = -1;
             EXPECT_EQ(pgxp_mod_requested(&cpu, &cull), 1);
             EXPECT_EQ(cpu, 1);
             EXPECT_EQ(cull, 0);
         },
         "",
         ""},
        {"8 MiB",
         "psx.8mb-ram",
         "deco",
         "ram",
         {},
         "",
         "",
         [] {
             // Activation may only file the request; the apply call in the next line makes it take
             // effect.
             EXPECT_EQ(psx_ram_8mb_active(), 0) << "the size changes at the next memory init, not before";
             psx_ram_apply_size_request();
             EXPECT_EQ(psx_ram_8mb_active(), 1);
         },
         "",
         ""},
        {"bezel",
         "psx.bezel",
         "deco",
         "frame",
         {},
         "artwork",
         artwork.string(),
         [artwork] {
             EXPECT_EQ(std::string(psx_mod_bezel_artwork()), artwork.string());
             EXPECT_EQ(g_video_renderer, 1) << "the artwork needs the OpenGL renderer";
         },
         "kelvardin: mod selected bezel artwork " + artwork.string() + "\n",
         ""},
        {"bezel without an image",
         "psx.bezel",
         "deco",
         "frame",
         {},
         "",
         "",
         [] {
             // The getter must return an empty string here, not a null pointer, and without an
             // image the renderer must not be switched.
             EXPECT_STREQ(psx_mod_bezel_artwork(), "");
             EXPECT_EQ(g_video_renderer, 0);
         },
         "kelvardin: bezel artwork enabled with no image selected\n",
         ""},
        {"hd-textures default",
         "psx.hd-textures",
         "deco",
         "textures",
         {{"dump", "TRUE"}},
         "pack",
         pack.string(),
         [] {
             // replacements is not in the options and must default to on. "TRUE" is not "true", so
             // dumping stays off.
             GpuHdTexturesDiag d;
             gpu_hd_textures_get_diag(&d);
             EXPECT_EQ(d.replacements, 1);
             EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
         },
         pack_line + "kelvardin: HD textures: " + pack.string() + " (replacements on, dumping off)\n",
         ""},
        {"hd-textures switches",
         "psx.hd-textures",
         "deco",
         "textures",
         {{"replacements", "false"}, {"dump", "true"}},
         "pack",
         pack.string(),
         [] {
             // Both switches are the opposite of the row before, so neither result can be a
             // default or a leftover of that row.
             GpuHdTexturesDiag d;
             gpu_hd_textures_get_diag(&d);
             EXPECT_EQ(d.replacements, 0);
             EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
         },
         pack_line + "kelvardin: HD textures: " + pack.string() + " (replacements off, dumping on)\n",
         ""},
        {"hd-textures without a pack",
         "psx.hd-textures",
         "deco",
         "textures",
         {},
         "",
         "",
         [] { EXPECT_EQ(gpu_hd_textures_active(), 0); },
         "",
         "kelvardin: HD textures require a selected pack folder\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row with a refused value expects -1 and would otherwise see the value the row before
        // it had set.
        reset_settings();
        std::string out, err;
        activate(c, out, err);
        c.check();
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
        // The 8 MiB row leaves the larger memory active. It is undone within the loop because that
        // row itself begins by expecting it to be off.
        psx_ram_reset_size_request();
        psx_ram_apply_size_request();
    }
}

// A built-in named by two plan entries runs twice, each time with its own entry's resource; the later wins.
TEST_F(ModBuiltinActivation, TheLaterOfTwoEntriesWins) {
    RuntimeMods& s = mod_runtime_state();
    s.plan = ModResolution{};
    s.plan.ok = true;
    // Package and resource id are the same for both entries, so only the feature can tell
    // frame.png from textures.png. The plan is built by hand because activate() takes a single
    // entry.
    s.plan.plugins = {{"psx.bezel", "deco", "frame"}, {"psx.bezel", "deco", "textures"}};
    for (const char* feature : {"frame", "textures"}) {
        ModResolution::Resource r;
        r.package = "deco";
        r.feature = feature;
        r.id = "artwork";
        r.path = dir.path() / (std::string(feature) + ".png");
        s.plan.resources.push_back(r);
    }
    ::testing::internal::CaptureStdout();
    mod_runtime_activate_plugins();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(psx_mod_bezel_artwork()), (dir.path() / "textures.png").string());
    // Both lines must appear, in plan order. The final setting alone would not show that the first
    // entry ran at all.
    EXPECT_EQ(out, "kelvardin: mod selected bezel artwork " + (dir.path() / "frame.png").string() +
                       "\nkelvardin: mod selected bezel artwork " + (dir.path() / "textures.png").string() + "\n");
}

}  // namespace

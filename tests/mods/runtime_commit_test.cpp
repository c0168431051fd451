// Committing a mod plan for the chosen disc: the disc hashed once, each stage timed, the checks a plan passes
// before it is installed (its errors, executable writes inside guest RAM, stock overlay digests on raw, cooked
// and CHD images, netplay resources), and a refused plan leaving the previous one in place.
#include <cstring>
#include <set>

#include "mods/launch_timing.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "runtime_test_util.h"
#include "tests/mods/mod_counter.h"

namespace {

using namespace runtimetest;
using KelvardinV4::mod_install_plan;
using KelvardinV4::mod_runtime_commit;
using KelvardinV4::mod_runtime_state;

constexpr uint32_t kSectors = 4;

class RuntimeCommit : public RuntimeTest {
protected:
    void SetUp() override {
        bin = raw_image(kSectors);
        bin_path = dir.write("disc/disc.bin", bin);
        cue_path = dir.write("disc/disc.cue", cue_for("disc.bin"));
        iso.assign(kSectors * 2048, '\0');
        for (size_t i = 0; i < iso.size(); ++i) iso[i] = char(uint8_t(i * 13 + (i >> 11)));
        iso_path = dir.write("disc/disc.iso", iso);
    }
    // Starts the runtime on an empty mods root and commits the disc: an empty plan, the disc fingerprinted.
    void start_on(const fs::path& disc) {
        ASSERT_TRUE(start());
        std::string error;
        ASSERT_TRUE(mod_runtime_commit(disc, &error, true)) << error;
    }
    // Installs a plan that stands for the one before, so that a refused plan shows it kept.
    void install_previous() {
        std::string error;
        ASSERT_TRUE(mod_install_plan(ok_plan("previous"), false, false, &error)) << error;
    }
    std::string bin, iso;
    fs::path bin_path, cue_path, iso_path;
};

std::string user_bytes(const std::string& raw, uint64_t offset, uint64_t n) {
    std::string out;
    for (uint64_t o = offset; o < offset + n; ++o) out += raw[size_t((o / 2048) * kRaw + 24 + o % 2048)];
    return out;
}

ModResolution overlay_plan(ModPatchTarget target, uint64_t offset, size_t n, const std::string& expected) {
    ModResolution plan = ok_plan("overlaid");
    ModResolution::Overlay overlay;
    overlay.target = target;
    overlay.offset = offset;
    overlay.payload = std::make_shared<const std::vector<uint8_t>>(n, uint8_t(0xA5));
    overlay.expected_sha256 = expected;
    overlay.package = "p";
    overlay.feature = "f";
    plan.overlays.push_back(overlay);
    return plan;
}

TEST_F(RuntimeCommit, TheDiscIsHashedOnceAndAFailedHashIsReportedOnce) {
    start_on(bin_path);
    const RuntimeMods& s = mod_runtime_state();
    EXPECT_EQ(s.disc_sha256, sha256_hex(bin));
    const int64_t hashed = mod_counter_total("startup.disc_hash");
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(mod_runtime_commit(bin_path, &error, true)) << error;
    EXPECT_EQ(mod_counter_total("startup.disc_hash"), hashed) << "the same disc again is not hashed";
    EXPECT_EQ(s.disc_sha256, sha256_hex(bin));

    // An image that cannot be hashed: one line naming it, an empty fingerprint, and the commit goes on.
    const fs::path missing = dir.path() / "disc" / "gone.bin";
    ASSERT_TRUE(mod_runtime_commit(missing, &error, true)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kelvardin: cannot fingerprint image: " + missing.string() + "\n");
    EXPECT_EQ(mod_counter_total("startup.disc_hash"), hashed + 1);
    EXPECT_EQ(s.disc_sha256, "");
    EXPECT_EQ(s.disc_path, missing);
    EXPECT_TRUE(s.plan.ok);
}

// Every stage of a commit leaves one timing record with its name and whether it succeeded.
TEST_F(RuntimeCommit, EachStageIsTimed) {
    ASSERT_TRUE(start());
    std::vector<KelvardinV4::HostLaunchTimingRecord> records(256);
    uint64_t before = 0;
    host_launch_timing_snapshot(records.data(), 0, &before, nullptr);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(bin_path, &error, true)) << error;
    uint64_t after = 0;
    const unsigned n = host_launch_timing_snapshot(records.data(), 256, &after, nullptr);
    ASSERT_GE(n, after - before);
    std::multiset<std::string> seen;
    for (unsigned i = n - unsigned(after - before); i < n; ++i) {
        EXPECT_EQ(records[i].ok, 1u) << host_launch_timing_stage_name(records[i].stage);
        seen.insert(host_launch_timing_stage_name(records[i].stage));
    }
    EXPECT_EQ(seen, (std::multiset<std::string>{"commit", "disc_hash", "prepare_resources", "resolve", "overlay_verify",
                                                "derived_disc", "save_state", "build_disc_index"}));
    EXPECT_TRUE(fs::exists(mods() / "state.toml")) << "the commit saves the selections";

    // A refused plan: its stage records the failure, and so does the commit.
    dir.write("mods/installed/bad/1.0.0/manifest.toml",
              manifest("bad", "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x1F801800\n"
                              "expected = \"00\"\nreplace = \"01\"\n"));
    ASSERT_TRUE(start());
    host_launch_timing_snapshot(records.data(), 0, &before, nullptr);
    EXPECT_FALSE(mod_runtime_commit(bin_path, &error, true));
    const unsigned m = host_launch_timing_snapshot(records.data(), 256, &after, nullptr);
    std::map<std::string, uint32_t> ok;
    for (unsigned i = m - unsigned(after - before); i < m; ++i)
        ok[host_launch_timing_stage_name(records[i].stage)] = records[i].ok;
    EXPECT_EQ(ok, (std::map<std::string, uint32_t>{
                      {"commit", 0}, {"disc_hash", 1}, {"prepare_resources", 1}, {"resolve", 1}}));
}

// A plan with errors is refused with all of them, one per line; the installed plan stays, and the implicit
// feature lines are printed all the same.
TEST_F(RuntimeCommit, APlanWithErrorsIsRefusedWithAllOfThem) {
    start_on(bin_path);
    install_previous();
    ModResolution plan;
    plan.errors = {"a: first problem", "b: second problem"};
    plan.implicit_features.push_back({"lib", "core", "app", "main"});
    std::string error;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mod_install_plan(plan, true, false, &error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kelvardin: mod feature lib/core activated implicitly (required by app/main)\n");
    EXPECT_EQ(error, "a: first problem\nb: second problem");
    EXPECT_EQ(KelvardinV4::mod_runtime_fingerprint(), "previous");
}

// Executable writes are applied through guest RAM only: anything reaching past it is refused with the plan.
TEST_F(RuntimeCommit, ExecutableWritesMustLieInGuestRam) {
    start_on(bin_path);
    struct Case {
        uint64_t address;
        size_t length;
        const char* refused_at;  // null: installed
    } cases[] = {
        {0x80010000u, 4, nullptr},      {0xA0010000u, 4, nullptr},      {0x00010000u, 4, nullptr},
        {0x807FFFFCu, 4, nullptr},      {0x807FFFFEu, 4, "0x80800000"}, {0x1F801800u, 1, "0x1F801800"},
        {0x1F800000u, 1, "0x1F800000"}, {0xBFC00000u, 1, "0xBFC00000"}, {0xFFFE0130u, 1, "0xFFFE0130"},
        {0x20010000u, 1, "0x20010000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        install_previous();
        ModResolution plan = ok_plan("exe");
        plan.writes.push_back(
            main_write(uint32_t(c.address), std::vector<uint8_t>(c.length, 0), std::vector<uint8_t>(c.length, 1)));
        std::string error;
        const bool ok = mod_install_plan(plan, false, false, &error);
        EXPECT_EQ(ok, c.refused_at == nullptr) << error;
        if (c.refused_at) {
            EXPECT_EQ(error, std::string("p/f: main_exe write outside guest RAM at ") + c.refused_at);
        }
        EXPECT_EQ(KelvardinV4::mod_runtime_fingerprint(), ok ? "exe" : "previous");
    }
    // A sparse field reaching past guest RAM is refused as well.
    ModResolution plan = ok_plan("sparse");
    ModResolution::Write w = main_write(0x807FFFF8u, std::vector<uint8_t>(4, 0), {});
    w.fields.push_back({9, {1}});
    plan.writes.push_back(w);
    std::string error;
    EXPECT_FALSE(mod_install_plan(plan, false, false, &error));
    EXPECT_EQ(error, "p/f: main_exe write outside guest RAM at 0x80800001");
}

// The stock bytes under an overlay are hashed where the image keeps them: user data inside raw sectors, the
// raw image itself, a cooked image, or the sectors a CHD decodes to.
TEST_F(RuntimeCommit, OverlayDigestsOfTheStockBytes) {
    const fs::path chd = make_chd(cue_path, dir.path() / "disc" / "disc.chd");
    ASSERT_FALSE(chd.empty()) << "chdman createcd failed";
    const std::string user_2040 = sha256_hex(user_bytes(bin, 2040, 10));
    // 8 bytes at 24 + 2040 and 2 bytes at 2352 + 24: what the user offset 2040 means on a raw image.
    ASSERT_EQ(user_bytes(bin, 2040, 10), bin.substr(24 + 2040, 8) + bin.substr(2352 + 24, 2));
    const std::string raw_3000 = sha256_hex(bin.substr(0, 3000));
    const std::string wrong(64, '0');
    const char* const exceeds_image = "overlay expected range exceeds stock image";
    const char* const exceeds_chd = "overlay expected range exceeds stock CHD";
    const char* const checksum = "p/f: stock overlay range checksum failed";
    struct Case {
        const char* what;
        fs::path disc;
        ModPatchTarget target;
        uint64_t offset;
        size_t length;
        std::string expected;
        std::string error;  // empty: installed
    } cases[] = {
        {"user range over two raw sectors", bin_path, ModPatchTarget::disc_user, 2040, 10, user_2040, ""},
        {"raw range of 3000 bytes", bin_path, ModPatchTarget::disc_raw, 0, 3000, raw_3000, ""},
        {"cooked image", iso_path, ModPatchTarget::disc_user, 2040, 10, sha256_hex(iso.substr(2040, 10)), ""},
        {"CHD user range", chd, ModPatchTarget::disc_user, 2040, 10, user_2040, ""},
        {"CHD raw range", chd, ModPatchTarget::disc_raw, 0, 3000, raw_3000, ""},
        {"different stock bytes", bin_path, ModPatchTarget::disc_user, 2040, 10, wrong, checksum},
        {"CHD, different stock bytes", chd, ModPatchTarget::disc_raw, 0, 3000, wrong, checksum},
        {"raw range past the end", bin_path, ModPatchTarget::disc_raw, kSectors * kRaw - 5, 10, wrong, exceeds_image},
        {"user range past the end", bin_path, ModPatchTarget::disc_user, kSectors * 2048 - 5, 10, wrong, exceeds_image},
        {"cooked range past the end", iso_path, ModPatchTarget::disc_user, kSectors * 2048 - 5, 10, wrong,
         exceeds_image},
        {"CHD range past the end", chd, ModPatchTarget::disc_raw, kSectors * kRaw - 5, 10, wrong, exceeds_chd},
        {"no digest to check", bin_path, ModPatchTarget::disc_raw, kSectors * kRaw - 5, 10, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_on(c.disc);
        install_previous();
        std::string error;
        const bool ok = mod_install_plan(overlay_plan(c.target, c.offset, c.length, c.expected), false, false, &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ok, c.error.empty());
        EXPECT_EQ(KelvardinV4::mod_runtime_fingerprint(), ok ? "overlaid" : "previous");
        EXPECT_EQ(mod_runtime_state().plan.overlays.size(), ok ? 1u : 0u);
    }
}

// With the netplay checks on, every resource must carry verified bytes and a digest; the check comes before
// any stock byte is read.
TEST_F(RuntimeCommit, NetplayNeedsVerifiedResources) {
    start_on(bin_path);
    install_previous();
    ModResolution plan = overlay_plan(ModPatchTarget::disc_raw, kSectors * kRaw, 10, std::string(64, '0'));
    plan.resources.push_back({"p", "f", "music", "/x", "file", std::string(64, 'a'), nullptr});
    std::string error;
    EXPECT_FALSE(mod_install_plan(plan, false, true, &error));
    EXPECT_EQ(error, "p/f: netplay requires a verified size and SHA-256 for resource music");
    plan.resources.back().media = std::make_shared<const std::vector<uint8_t>>(3, 0);
    EXPECT_FALSE(mod_install_plan(plan, false, true, &error));
    EXPECT_EQ(error, "overlay expected range exceeds stock image") << "verified resources pass on to the overlays";
    EXPECT_EQ(KelvardinV4::mod_runtime_fingerprint(), "previous");
}

// Through the package manager: a package's executable write and its overlay over stock bytes that match make the
// plan that the commit installs, with the executable writes waiting for the trigger; a stock digest that does
// not match refuses the commit.
TEST_F(RuntimeCommit, APackagePlanIsInstalled) {
    const std::string payload = "OVERLAY!";
    for (const bool matching : {true, false}) {
        SCOPED_TRACE(matching);
        modtest::ScratchDir root;
        const std::string expected =
            matching ? sha256_hex(user_bytes(bin, 4096, payload.size())) : std::string(64, 'b');
        root.write("mods/installed/w/1.0.0/payload.bin", payload);
        root.write("mods/installed/w/1.0.0/manifest.toml",
                   manifest("w",
                            "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                            "expected = \"01020304\"\nreplace = \"05060708\"\n\n"
                            "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 4096\n"
                            "file = \"payload.bin\"\nsha256 = \"" +
                                sha256_hex(payload) + "\"\nexpected_sha256 = \"" + expected + "\"\n",
                            "G", "disc_sha256 = \"" + sha256_hex(bin) + "\"\n"));
        std::string error;
        ASSERT_TRUE(KelvardinV4::mod_runtime_initialize(root.path() / "mods", "G", 0x80010000u, {}, &error)) << error;
        const bool ok = mod_runtime_commit(bin_path, &error, true);
        const RuntimeMods& s = mod_runtime_state();
        if (!matching) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, "w/f: stock overlay range checksum failed");
            EXPECT_EQ(KelvardinV4::mod_runtime_fingerprint(), "");
            continue;
        }
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(s.plan.fingerprint.size(), 64u);
        ASSERT_EQ(s.plan.writes.size(), 1u);
        EXPECT_EQ(s.plan.writes[0].offset, 0x80010000u);
        ASSERT_EQ(s.plan.overlays.size(), 1u);
        EXPECT_EQ(s.effective_disc_path, fs::path());
        EXPECT_EQ(s.main_exe_state, RuntimeMods::MainExeState::pending);
        EXPECT_EQ(s.last_error, "");
    }
}

// The commit saves only what this run changed since start-up: what another program saved in between (a
// package it installed and switched on) stays in the state file, beside this run's own change.
TEST_F(RuntimeCommit, ACommitKeepsWhatAnotherProgramSavedSinceStartUp) {
    dir.write("mods/installed/w/1.0.0/manifest.toml",
              manifest("w", "[[option]]\nfeature = \"f\"\nid = \"speed\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 0\n"
                            "max = 9\ndefault = 1\n"));
    ASSERT_TRUE(start());
    RuntimeMods& s = mod_runtime_state();
    std::string error;
    ASSERT_TRUE(s.manager.set_feature_option("w", "f", "speed", "7", &error)) << error;

    dir.write("mods/installed/other/1.0.0/manifest.toml",
              "format_version = 1\nid = \"other\"\nversion = \"1.0.0\"\nname = \"O\"\n\n[[target]]\ngame_id = \"G\"\n");
    KelvardinV4::ModPackageManager other(mods());
    ASSERT_TRUE(other.scan(&error) && other.load_state(&error)) << error;
    ASSERT_TRUE(other.set_enabled("other", true, &error)) << error;
    ASSERT_TRUE(other.save_state(&error)) << error;

    ASSERT_TRUE(mod_runtime_commit(bin_path, &error, true)) << error;
    KelvardinV4::ModPackageManager reread(mods());
    ASSERT_TRUE(reread.scan(&error) && reread.load_state(&error)) << error;
    ASSERT_TRUE(reread.selections().count("other")) << modtest::read_text(mods() / "state.toml");
    EXPECT_TRUE(reread.selections().at("other").enabled);
    EXPECT_EQ(reread.feature_option_value("w", "f", "speed"), "7");
    EXPECT_TRUE(fs::exists(mods() / "state.toml.lock"));
}

// ---- media preparers ----

fs::path s_imports;
fs::path s_prepared_disc;
bool s_prepare_fails = false;

bool imports_probe(const KelvardinV4::ModPrepareContext& context, std::map<std::string, fs::path>&, std::string& why) {
    s_imports = context.imports_dir;
    s_prepared_disc = context.disc_path;
    why = "the probe was told to fail";
    return !s_prepare_fails;
}

void set_env(const char* name, const char* value) {
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

// Media preparers import into a cache folder of the user's own, never the shared temporary folder; a preparer
// that fails fails the commit with its sentence, and the installed plan stays.
TEST_F(RuntimeCommit, PreparersImportIntoTheUsersCacheFolder) {
    KelvardinV4::mod_register_media_preparer("test.imports-probe", imports_probe, nullptr);
    dir.write("mods/installed/prep/1.0.0/manifest.toml", "prepare = \"test.imports-probe\"\n" + manifest("prep", ""));
    const std::string saved_xdg = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
    const bool had_xdg = std::getenv("XDG_CACHE_HOME") != nullptr;
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    struct Case {
        const char* xdg;
        const char* home;
        fs::path imports;
    } cases[] = {
        {"/x/cache", "/h", "/x/cache/kelvardin/imports"},
        {"", "/h", "/h/.cache/kelvardin/imports"},
        {nullptr, "/home/u", "/home/u/.cache/kelvardin/imports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.imports);
        set_env("XDG_CACHE_HOME", c.xdg);
        set_env("HOME", c.home);
        s_imports.clear();
        ASSERT_TRUE(start());
        std::string error;
        EXPECT_TRUE(mod_runtime_commit(bin_path, &error, true)) << error;
        EXPECT_EQ(s_imports, c.imports);
        EXPECT_EQ(s_prepared_disc, bin_path);
    }
    set_env("XDG_CACHE_HOME", had_xdg ? saved_xdg.c_str() : nullptr);
    set_env("HOME", saved_home.c_str());

    const std::string installed = KelvardinV4::mod_runtime_fingerprint();
    EXPECT_EQ(installed.size(), 64u);
    s_prepare_fails = true;
    std::string error;
    EXPECT_FALSE(mod_runtime_commit(iso_path, &error, true));
    s_prepare_fails = false;
    EXPECT_EQ(error, "prep: the probe was told to fail");
    EXPECT_EQ(KelvardinV4::mod_runtime_fingerprint(), installed);
}

}  // namespace

// Starting the mod runtime: image fingerprints in every form an image comes in, the lines start-up prints, the
// default texture-pack folders, and a start-up that fails leaving the runtime without mods.
#include <sys/stat.h>

#include <algorithm>

#include "mods/mod_runtime.h"
#include "platform/file_read.h"
#include "runtime_test_util.h"
#include "tests/mods/mod_counter.h"

namespace {

using namespace runtimetest;
using KelvardinV4::mod_runtime_state;
using KelvardinV4::mod_sha256_file;

class RuntimeStart : public RuntimeTest {};

// A cue sheet hashes as its data file and a CHD as the raw image it encodes: a package naming the disc's
// fingerprint matches the disc in whichever form the user keeps it.
TEST_F(RuntimeStart, OneImageHasOneFingerprintInEveryForm) {
    // chdman cannot read back what it makes of a very short image: 400 sectors it can.
    const std::string bin = raw_image(400);
    dir.write("disc/disc.bin", bin);
    const fs::path cue = dir.write("disc/disc.cue", cue_for("disc.bin"));
    const fs::path chd = make_chd(cue, dir.path() / "disc" / "disc.chd");
    ASSERT_FALSE(chd.empty()) << "chdman createcd failed";
    // The same bytes as a cooked image are another disc.
    dir.write("disc/other.iso", bin.substr(0, 400 * 2048));
    struct Case {
        fs::path image;
        std::string hex;
    } cases[] = {
        {dir.path() / "disc" / "disc.bin", sha256_hex(bin)},
        {cue, sha256_hex(bin)},
        {chd, sha256_hex(bin)},
        {dir.path() / "disc" / "other.iso", sha256_hex(bin.substr(0, 400 * 2048))},
        {fs::path(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.string());
        std::string hex = "stale", error;
        EXPECT_TRUE(mod_sha256_file(c.image, hex, &error)) << error;
        EXPECT_EQ(hex, c.hex);
    }
}

TEST_F(RuntimeStart, AFingerprintThatFailsSaysWhichImage) {
    const fs::path missing = dir.path() / "missing.bin";
    const fs::path fifo = dir.path() / "fifo.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path junk = dir.write("junk.chd", std::string(4096, 'x'));
    // A CHD whose compressed sectors are damaged: it opens, its sectors do not decode.
    const std::string bin = raw_image(400);
    dir.write("cut/disc.bin", bin);
    const fs::path whole = make_chd(dir.write("cut/disc.cue", cue_for("disc.bin")), dir.path() / "cut" / "whole.chd");
    ASSERT_FALSE(whole.empty());
    std::string chd_bytes;
    ASSERT_TRUE(platform_read_regular_file(whole, size_t(64) << 20, chd_bytes));
    std::fill(chd_bytes.begin() + long(chd_bytes.size() / 4), chd_bytes.begin() + long(chd_bytes.size() / 2), '\x5A');
    const fs::path cut = dir.write("cut/cut.chd", chd_bytes);
    struct Case {
        fs::path image;
        std::string error;
    } cases[] = {
        {missing, "cannot fingerprint image: " + missing.string()},
        {fifo, "cannot fingerprint image: " + fifo.string()},
        {junk, "cannot decode image fingerprint: " + junk.string()},
        {cut, "cannot finish decoding image fingerprint: " + cut.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.string());
        std::string hex = "stale", error;
        EXPECT_FALSE(mod_sha256_file(c.image, hex, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(hex, "");
    }
}

// Start-up reports ignored manifests and selections of packages that are gone, fingerprints the executable, and
// a second start-up begins from nothing.
TEST_F(RuntimeStart, StartUpReportsWhatItFoundAndFingerprintsTheExecutable) {
    dir.write("mods/installed/good/1.0.0/manifest.toml", manifest("good", ""));
    dir.write("mods/installed/bad/1.0.0/manifest.toml", "format_version = = 9\n");
    dir.write("mods/state.toml", "format_version = 2\n[[package]]\nid = \"gone\"\n");
    const fs::path exe = dir.write("game.exe", std::string(3000, 'e'));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(start("G", 0x80010000u, exe));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "kelvardin: mod selection kept but inactive: gone is not in this build's mod catalog\n");
    EXPECT_EQ(err.rfind("kelvardin: mod manifest ignored: ", 0), 0u) << err;
    EXPECT_NE(err.find("bad"), std::string::npos) << err;
    EXPECT_EQ(err.find("kelvardin:", 1), std::string::npos) << "one manifest, one warning\n" << err;
    const RuntimeMods& s = mod_runtime_state();
    EXPECT_TRUE(s.initialized);
    EXPECT_EQ(s.exe_sha256, sha256_hex(std::string(3000, 'e')));
    EXPECT_EQ(s.trigger_address, 0x00010000u);
    EXPECT_EQ(s.game_id, "G");

    // Without an executable the fingerprint stays empty and start-up still succeeds; nothing of the first
    // start-up is left.
    ASSERT_TRUE(start("H", 0xA0020000u, {}));
    EXPECT_EQ(s.exe_sha256, "");
    EXPECT_EQ(s.trigger_address, 0x00020000u);
    EXPECT_EQ(s.disc_path, fs::path());
    EXPECT_EQ(s.main_exe_state, RuntimeMods::MainExeState::pending);
}

// A state file that cannot be read leaves the runtime without mods: start-up fails with the manager's
// sentence, and the commit that follows succeeds without fingerprinting or installing anything.
TEST_F(RuntimeStart, AFailedStartUpLeavesTheRuntimeWithoutMods) {
    dir.write("mods/installed/good/1.0.0/manifest.toml", manifest("good", ""));
    const fs::path state = dir.write("mods/state.toml", "format_version = = 2\n");
    const fs::path disc = dir.write("disc.bin", raw_image(2));
    std::string error;
    EXPECT_FALSE(KelvardinV4::mod_runtime_initialize(mods(), "G", 0x80010000u, {}, &error));
    EXPECT_EQ(error.rfind(state.string() + ": ", 0), 0u) << error;
    const RuntimeMods& s = mod_runtime_state();
    EXPECT_FALSE(s.initialized);
    const int64_t hashed = mod_counter_total("startup.disc_hash");
    error = "untouched";
    EXPECT_TRUE(KelvardinV4::mod_runtime_commit(disc, &error, true));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(mod_counter_total("startup.disc_hash"), hashed);
    EXPECT_EQ(s.disc_path, fs::path());
    EXPECT_FALSE(s.plan.ok);
    EXPECT_EQ(KelvardinV4::mod_runtime_fingerprint(), "");
}

// A selected HD-texture plug-in whose "pack" folder resource has no path gets a folder under the mods root named
// for the game, with its replacements and dumps sub-folders.
TEST_F(RuntimeStart, DefaultTexturePackFolders) {
    struct Case {
        const char* what;
        std::string game_id;
        std::string target;
        std::string resource_extra;
        std::string folder;  // empty: nothing is created
    } cases[] = {
        {"game id with a space and a colon", "my game:2", "*", "", "my_game_2"},
        {"empty game id", "", "*", "", "game"},
        {"target names the game", "G-1_x", "G-1_x", "", "G-1_x"},
        {"target names another game", "G", "Other", "", ""},
        {"pack has a default path", "G", "*", "default = \"art\"\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        modtest::ScratchDir root;
        const std::string records =
            "[[plugin]]\nfeature = \"f\"\nid = \"psx.hd-textures\"\n\n"
            "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n" +
            c.resource_extra;
        root.write("mods/installed/hd/1.0.0/manifest.toml", manifest("hd", records, c.target));
        root.write("mods/state.toml", "format_version = 2\n[[package]]\nid = \"hd\"\n");
        fs::create_directories(root.path() / "mods/installed/hd/1.0.0/art");
        std::string error;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(KelvardinV4::mod_runtime_initialize(root.path() / "mods", c.game_id, 0, {}, &error)) << error;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const RuntimeMods& s = mod_runtime_state();
        const fs::path packs = fs::absolute(root.path() / "mods" / "texture-packs");
        const fs::path chosen = s.manager.feature_resource_path("hd", "f", "pack");
        if (c.folder.empty()) {
            EXPECT_FALSE(fs::exists(packs));
            EXPECT_NE(chosen.parent_path(), packs) << chosen;
            continue;
        }
        EXPECT_EQ(chosen, packs / c.folder);
        EXPECT_TRUE(fs::is_directory(packs / c.folder / "replacements"));
        EXPECT_TRUE(fs::is_directory(packs / c.folder / "dumps"));
    }
}

}  // namespace

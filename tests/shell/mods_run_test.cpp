// The user's mods through the executable, run as a child process from a private folder holding a copy of it:
// a disc that xorriso makes here boots a small program that prints a word one instruction computes and the
// first bytes of DATA.BIN read through the kernel's file functions; a game.toml names the program; packages are
// zipped here and installed with --install-mod. The runs show the main-executable write over that instruction,
// the disc overlay on DATA.BIN, a derived disc mounted from the private cache, and the start-up failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "diag/hash.h"
#include "mods/mod_package.h"
#include "platform/file_read.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kStockWord = 0x3402C0DEu;    // ori $v0, $zero, 0xC0DE
constexpr uint32_t kPatchedWord = 0x3402BEEFu;  // ori $v0, $zero, 0xBEEF
const std::string kStockData = "\x11\x22\x33\x44\x55\x66\x77\x88";
const std::string kOverlayData = "\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8";
const std::string kDerivedData = "\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8";

using RunResult = ProgramRun;

std::string read_bytes(const fs::path& p) {
    std::string bytes;
    if (!platform_read_regular_file(p, size_t(64) << 20, bytes)) ADD_FAILURE() << "cannot read " << p;
    return bytes;
}

std::string sha256_hex(const std::string& bytes) {
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    return psx_hex_lower(digest, 32);
}

std::string hex_le(uint32_t w) {
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", w & 0xFF, w >> 8 & 0xFF, w >> 16 & 0xFF, w >> 24);
    return text;
}

uint32_t le32(const std::string& b, size_t at) {
    return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

std::string data_line(const std::string& first8) {
    std::string line = "tty: mods data 2048 ";
    char hex[3];
    for (char c : first8) {
        std::snprintf(hex, sizeof hex, "%02x", uint8_t(c));
        line += hex;
    }
    return line + "\n";
}

std::string word_line(uint32_t word) {
    char line[40];
    std::snprintf(line, sizeof line, "tty: mods word %08x\n", word & 0xFFFFu);
    return line;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void run_ok(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The start-up tests' harness: the executable copied into t/bin beside the built-in BIOS image and the
// decoder, run from t/work with a clean environment on SDL's dummy drivers.
class ModsRun : public ::testing::Test {
protected:
    TempFolder t;
    ExecutableCopy copy{t, true};
    fs::path disc;          // the stock image
    std::string exe_bytes;  // the boot program
    uint32_t load = 0, entry = 0, word_address = 0;
    uint64_t data_offset = 0;  // DATA.BIN's first user byte in the image

    void SetUp() override { make_game(); }

    // The program has printed its last line by frame 80 (windowed or not); 240 frames leave it three times
    // that, and the frames after its last line only spin in its closing loop.
    RunResult run(const std::string& args, const std::map<std::string, std::string>& env = {}) {
        return copy.run(t, args, env, "240");
    }

    RunResult boot() { return run("--headless --game game.toml --disc " + quoted(disc)); }
    // In a hidden window on SDL's offscreen driver with Mesa's software OpenGL, where the renderer is chosen.
    RunResult boot_windowed() {
        return run("--hidden-window --game game.toml --disc " + quoted(disc),
                   {{"SDL_VIDEODRIVER", "offscreen"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}});
    }

    // The disc (SYSTEM.CNF, the boot program, DATA.BIN of 4,096 bytes) and the game.toml that names it.
    void make_game() {
        exe_bytes = read_bytes(fs::path(ZP_GUEST_DIR) / "mods_boot.exe");
        ASSERT_GT(exe_bytes.size(), 2048u);
        entry = le32(exe_bytes, 0x10);
        load = le32(exe_bytes, 0x18);
        size_t found = std::string::npos;
        for (size_t at = 2048; at + 4 <= exe_bytes.size(); at += 4)
            if (le32(exe_bytes, at) == kStockWord) {
                ASSERT_EQ(found, std::string::npos) << "the word's instruction is not unique";
                found = at;
            }
        ASSERT_NE(found, std::string::npos);
        word_address = load + uint32_t(found - 2048);

        const fs::path tree = t / "tree";
        std::string data = kStockData;
        for (int i = 8; i < 4096; ++i) data += char(i * 7 + 1);
        write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\MODS.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n");
        write_text(tree / "MODS.EXE", exe_bytes);
        write_text(tree / "DATA.BIN", data);
        disc = t / "work" / "disc.iso";
        run_ok("xorriso -rockridge off -as mkisofs -quiet -V MODS -o " + quoted(disc) + " " + quoted(tree) +
               " >/dev/null 2>&1");
        const std::string image = read_bytes(disc);
        data_offset = image.find(data);
        ASSERT_NE(data_offset, std::string::npos);
        ASSERT_EQ(data_offset % 2048, 0u);

        char addresses[200];
        std::snprintf(addresses, sizeof addresses,
                      "load_address = \"0x%08X\"\nentry_pc = \"0x%08X\"\ntext_size = \"0x%X\"\n", load, entry,
                      unsigned(exe_bytes.size() - 2048));
        write_text(t / "work" / "MODS.EXE", exe_bytes);
        write_text(t / "work" / "licenses" / "kelvardin-LICENSE", "licence\n");
        write_text(t / "work" / "game.toml",
                   std::string("[game]\nname = \"Mods\"\nid = \"SLUS-09999\"\nexe = \"MODS.EXE\"\n") + addresses +
                       "stack_base = \"0x801FFF00\"\n\n[recompiler]\nseeds = "
                       "\"s.txt\"\n\n[runtime]\nfast_boot = true\n");
    }

    // A feature package: the main-executable write over the word's instruction (guard `guard`) and an overlay on
    // DATA.BIN's first bytes whose stock bytes hash to `expected`.
    fs::path feature_package(const std::string& name, uint32_t guard, const std::string& expected) {
        const fs::path src = t / "packages" / name;
        write_text(src / "overlay.bin", kOverlayData);
        char patch[160];
        std::snprintf(patch, sizeof patch, "address = 0x%08X\nexpected = \"%s\"\nreplace = \"%s\"\n", word_address,
                      hex_le(guard).c_str(), hex_le(kPatchedWord).c_str());
        write_text(src / "manifest.toml",
                   "format_version = 9\nid = \"test.patch\"\nversion = \"1.2.0\"\nname = \"Patch\"\n\n[[target]]\n"
                   "game_id = \"SLUS-09999\"\ndisc_sha256 = \"" +
                       sha256_hex(read_bytes(disc)) +
                       "\"\n\n"
                       "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n\n"
                       "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\n" +
                       patch +
                       "\n"
                       "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = " +
                       std::to_string(data_offset) + "\nfile = \"overlay.bin\"\nsha256 = \"" +
                       sha256_hex(kOverlayData) + "\"\nexpected_sha256 = \"" + expected + "\"\n");
        return zip(src, name);
    }

    // A package without features whose derived disc is the stock image with other DATA.BIN bytes.
    fs::path derived_package() {
        std::string derived = read_bytes(disc);
        derived.replace(size_t(data_offset), kDerivedData.size(), kDerivedData);
        write_text(t / "derived.iso", derived);
        const fs::path src = t / "packages" / "derived";
        fs::create_directories(src);
        run_ok("xdelta3 -e -f -s " + quoted(disc) + " " + quoted(t / "derived.iso") + " " +
               quoted(src / "disc.vcdiff"));
        write_text(src / "manifest.toml",
                   "format_version = 3\nid = \"test.derived\"\nversion = \"2.0.0\"\nname = \"Derived\"\n\n"
                   "[[target]]\ngame_id = \"SLUS-09999\"\ndisc_sha256 = \"" +
                       sha256_hex(read_bytes(disc)) +
                       "\"\n\n"
                       "[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" +
                       sha256_hex(read_bytes(src / "disc.vcdiff")) + "\"\noutput_size = " +
                       std::to_string(derived.size()) + "\noutput_sha256 = \"" + sha256_hex(derived) + "\"\n");
        return zip(src, "derived");
    }

    fs::path zip(const fs::path& src, const std::string& name) {
        const fs::path archive = t / (name + ".zip");
        fs::remove(archive);
        run_ok("cd " + quoted(src) + " && zip -q -r " + quoted(archive) + " .");
        return archive;
    }

    void install(const fs::path& archive, const std::string& id, const std::string& version) {
        const RunResult r = run("--install-mod " + quoted(archive));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_TRUE(has(r.out, "kelvardin: installed mod " + id + " " + version + "; selected and enabled")) << r.out;
    }

    const fs::path state_file() const { return t / "bin" / "mods" / "state.toml"; }

    // A package of one manifest, zipped.
    fs::path package_of(const std::string& name, const std::string& manifest) {
        const fs::path src = t / "packages" / name;
        fs::remove_all(src);
        write_text(src / "manifest.toml", manifest);
        return zip(src, name);
    }

    // The plan the installed selections give for this game, executable and disc.
    KelvardinV4::ModResolution plan() {
        KelvardinV4::ModPackageManager manager(t / "bin" / "mods");
        std::string error;
        EXPECT_TRUE(manager.scan(&error)) << error;
        EXPECT_TRUE(manager.load_state(&error)) << error;
        return manager.resolve("SLUS-09999", sha256_hex(exe_bytes), sha256_hex(read_bytes(disc)));
    }
};

// --install-mod puts the version under the mods folder beside the executable, selects it, switches its default
// features on and saves the selections; a package without features is enabled whole.
TEST_F(ModsRun, InstallModSelectsAndEnablesTheVersion) {
    install(feature_package("patch", kStockWord, sha256_hex(kStockData)), "test.patch", "1.2.0");
    EXPECT_TRUE(fs::is_regular_file(t / "bin" / "mods" / "installed" / "test.patch" / "1.2.0" / "manifest.toml"));
    std::string state = read_bytes(state_file());
    EXPECT_TRUE(has(state, "test.patch")) << state;
    EXPECT_TRUE(has(state, "1.2.0")) << state;
    EXPECT_TRUE(has(state, "main")) << state;
    // The selections give a plan of the write and the overlay.
    KelvardinV4::ModResolution r = plan();
    ASSERT_TRUE(r.ok) << (r.errors.empty() ? std::string() : r.errors[0]);
    ASSERT_EQ(r.writes.size(), 1u);
    EXPECT_EQ(r.writes[0].offset, word_address);
    ASSERT_EQ(r.overlays.size(), 1u);
    EXPECT_EQ(r.overlays[0].offset, data_offset);

    install(derived_package(), "test.derived", "2.0.0");
    state = read_bytes(state_file());
    EXPECT_TRUE(has(state, "test.patch")) << state << "the earlier selection stays";
    EXPECT_TRUE(has(state, "test.derived")) << state;
    EXPECT_TRUE(has(state, "2.0.0")) << state;
    r = plan();
    ASSERT_TRUE(r.ok) << (r.errors.empty() ? std::string() : r.errors[0]);
    EXPECT_EQ(r.derived_discs.size(), 1u);
    EXPECT_EQ(r.writes.size(), 1u);
}

// A failed installation says why, ends with status 1 and leaves the selections as they were.
TEST_F(ModsRun, FailedInstallLeavesTheStateFileAlone) {
    const std::string before = "format_version = 2\n";
    write_text(state_file(), before);
    write_text(t / "not-a-zip.zip", "plain text");
    const fs::path broken_src = t / "packages" / "broken";
    write_text(broken_src / "manifest.toml", "format_version = 9\nid = \"Bad Id\"\n");
    // What is not a regular file is named as such, without waiting for a FIFO's writer.
    ASSERT_EQ(::mkfifo((t / "pipe.zip").c_str(), 0600), 0);
    fs::create_directories(t / "folder.zip");
    fs::create_symlink("/dev/zero", t / "zero.zip");
    const fs::path broken = zip(broken_src, "broken");
    struct Case {
        fs::path archive;
        std::string why;
        std::string sentence;  // what the line says after the archive's path
    } cases[] = {{t / "missing.zip", "missing",
                  "cannot open " + (t / "missing.zip").string() + ": No such file or directory"},
                 {t / "not-a-zip.zip", "not an archive", "not a ZIP archive"},
                 {t / "pipe.zip", "a FIFO", "cannot open " + (t / "pipe.zip").string() + ": not a regular file"},
                 {t / "folder.zip", "a folder", "cannot open " + (t / "folder.zip").string() + ": not a regular file"},
                 {t / "zero.zip", "a link to /dev/zero",
                  "cannot open " + (t / "zero.zip").string() + ": not a regular file"},
                 // The manifest is named inside the archive, not by the staging folder that is gone after the run.
                 {broken, "bad manifest", broken.string() + ":manifest.toml: "}};
    for (const Case& c : cases) {
        const RunResult r = run("--install-mod " + quoted(c.archive));
        EXPECT_EQ(r.status, 1) << c.why << "\n" << r.out << r.err;
        EXPECT_TRUE(has(r.err, "kelvardin: cannot install mod " + c.archive.string() + ": " + c.sentence))
            << c.why << "\n"
            << r.err;
        EXPECT_FALSE(has(r.err, ".staging")) << c.why << "\n" << r.err;
        EXPECT_FALSE(has(r.out, "kelvardin: installed mod")) << c.why;
        EXPECT_EQ(read_bytes(state_file()), before) << c.why;
        EXPECT_FALSE(has(r.out, "loading BIOS")) << c.why << ": an installation never runs the game";
    }
}

// Without mods the disc's program prints the stock word and DATA.BIN's own bytes.
TEST_F(ModsRun, UnmoddedBootPrintsTheStockWordAndData) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    const RunResult r = boot();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, word_line(kStockWord))) << r.err;
    EXPECT_TRUE(has(r.err, data_line(kStockData))) << r.err << r.out;
    EXPECT_FALSE(has(r.out, "applied mod plan")) << r.out;
    EXPECT_FALSE(has(r.out, "stock disc remains")) << r.out;
}

// The installed package's write and overlay both reach the game; with a guard the RAM does not hold the write
// is refused (the stock word runs) while the overlay still applies.
TEST_F(ModsRun, InstalledPackagePatchesTheWordAndTheData) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    struct Case {
        uint32_t guard;
        bool applied;
    } cases[] = {{kStockWord, true}, {kStockWord ^ 0x00010000u, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.applied);
        fs::remove_all(t / "bin" / "mods");
        install(feature_package(c.applied ? "patch" : "wrong-guard", c.guard, sha256_hex(kStockData)), "test.patch",
                "1.2.0");
        const RunResult r = boot();
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        if (c.applied) {
            EXPECT_TRUE(std::regex_search(r.out, std::regex("kelvardin: applied mod plan [0-9a-f]{64}\n"))) << r.out;
            EXPECT_TRUE(has(r.err, word_line(kPatchedWord))) << r.err;
        } else {
            char at[16];
            std::snprintf(at, sizeof at, "0x%08X", word_address + 2);  // the first byte the guard misses
            EXPECT_TRUE(
                std::regex_search(r.err, std::regex(std::string("kelvardin: mod plan [0-9a-f]{64} rejected at ") + at +
                                                    " \\(expected-byte guard failed; booting "
                                                    "unmodified\\)\n")))
                << r.err;
            EXPECT_FALSE(has(r.out, "applied mod plan")) << r.out;
            EXPECT_TRUE(has(r.err, word_line(kStockWord))) << r.err;
        }
        EXPECT_TRUE(has(r.err, data_line(kOverlayData))) << r.err;
    }
}

// A derived disc is built once into the private cache beside the mods and mounted in place of the stock image;
// the next run reuses it without the decoder.
TEST_F(ModsRun, DerivedDiscIsMountedFromThePrivateCacheAndReused) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    install(derived_package(), "test.derived", "2.0.0");
    const std::string stock = sha256_hex(read_bytes(disc));
    const std::regex mounted("kelvardin: stock disc remains " + disc.string() + "; mounting private mod cache (" +
                             (t / "bin" / "mods").string() + "/[^\n]+)\n");
    RunResult r = boot();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, mounted)) << r.out;
    const fs::path cached = m[1].str();
    EXPECT_TRUE(fs::is_regular_file(cached));
    EXPECT_TRUE(has(r.err, data_line(kDerivedData))) << r.err;
    EXPECT_EQ(sha256_hex(read_bytes(disc)), stock) << "the stock image is never written";
    // No decoder at all now: the published image must serve.
    r = run("--headless --game game.toml --disc " + quoted(disc), {{"KELVARDIN_XDELTA3", (t / "no-decoder").string()}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "mounting private mod cache " + cached.string() + "\n")) << r.out;
    EXPECT_TRUE(has(r.err, data_line(kDerivedData))) << r.err;
}

// An overlay whose stock digest no longer matches the disc refuses the launch.
TEST_F(ModsRun, StaleOverlayDigestRefusesTheLaunch) {
    install(feature_package("stale", kStockWord, sha256_hex("not the stock bytes")), "test.patch", "1.2.0");
    const RunResult r = boot();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "kelvardin: cannot launch with selected mods: ")) << r.err;
    EXPECT_FALSE(has(r.out, "loading BIOS")) << r.out;
}

// A selection file that cannot be read leaves the run without mods, said once, and the game runs stock.
TEST_F(ModsRun, BadStateFileRunsWithoutMods) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    install(feature_package("patch", kStockWord, sha256_hex(kStockData)), "test.patch", "1.2.0");
    write_text(state_file(), "format_version = [\n");
    const RunResult r = boot();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "kelvardin: mods unavailable: ")) << r.err;
    EXPECT_FALSE(has(r.out, "applied mod plan")) << r.out;
    EXPECT_TRUE(has(r.err, word_line(kStockWord))) << r.err;
    EXPECT_TRUE(has(r.err, data_line(kStockData))) << r.err;
}

// A package whose features name the built-in load-acceleration, bezel and 8 MiB plug-ins switches them on at
// start-up: the lines appear, the program finds 8 MiB of RAM and a window starts on OpenGL to show the bezel;
// without it neither line appears, RAM is 2 MiB, mirrored above, and the default renderer on a software
// rasteriser gives way to the software back end.
TEST_F(ModsRun, BuiltinPluginsSwitchOnWhatThePackageNames) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    const std::string load_line = "kelvardin: mod selected 4x load acceleration (0 release frames)\n";
    RunResult r = boot();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out, load_line)) << r.out;
    EXPECT_FALSE(has(r.out, "bezel artwork")) << r.out;
    EXPECT_TRUE(has(r.err, "tty: mods ram 2 MiB\n")) << r.err;
    const std::string opengl_line = "kelvardin: renderer = opengl (";
    r = boot_windowed();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out, opengl_line)) << r.out;

    const fs::path src = t / "packages" / "features";
    write_text(src / "bezel.png", "not drawn headless");
    std::string manifest = "format_version = 9\nid = \"test.features\"\nversion = \"1.0.0\"\nname = \"Features\"\n\n"
                           "[[target]]\ngame_id = \"SLUS-09999\"\n";
    for (const char* id : {"fast-loading", "bezel", "8mb-ram"})
        manifest += std::string("\n[[feature]]\nid = \"") + id + "\"\nname = \"" + id +
                    "\"\ndefault_enabled = true\n\n[[plugin]]\nfeature = \"" + id + "\"\nid = \"psx." + id + "\"\n";
    manifest += "\n[[resource]]\nfeature = \"bezel\"\nid = \"artwork\"\nlabel = \"Artwork\"\ndefault = \"bezel.png\"\n";
    write_text(src / "manifest.toml", manifest);
    install(zip(src, "features"), "test.features", "1.0.0");
    r = boot();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, load_line)) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("kelvardin: mod selected bezel artwork [^\n]*bezel\\.png\n")))
        << r.out;
    EXPECT_TRUE(has(r.err, "tty: mods ram 8 MiB\n")) << r.err;
    r = boot_windowed();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, opengl_line)) << r.out;
    // The artwork is not a picture: OpenGL runs and tries it.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("kelvardin: bezel artwork not loaded: [^\n]*bezel\\.png\n")))
        << r.err;
}

// A netplay run without negotiation keeps only the feature whose plug-in draws this player's own bezel: the
// executable write goes, the kept feature is named, and the run ends when the session cannot start.
TEST_F(ModsRun, NetplayKeepsOnlyTheOwnViewBezel) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    const fs::path src = t / "packages" / "view";
    write_text(src / "bezel.png", "not drawn headless");
    char patch[160];
    std::snprintf(patch, sizeof patch, "address = 0x%08X\nexpected = \"%s\"\nreplace = \"%s\"\n", word_address,
                  hex_le(kStockWord).c_str(), hex_le(kPatchedWord).c_str());
    write_text(src / "manifest.toml",
               "format_version = 9\nid = \"test.view\"\nversion = \"1.0.0\"\nname = \"View\"\n\n[[target]]\n"
               "game_id = \"SLUS-09999\"\n\n"
               "[[feature]]\nid = \"bezel\"\nname = \"Bezel\"\ndefault_enabled = true\n\n"
               "[[plugin]]\nfeature = \"bezel\"\nid = \"psx.bezel\"\nnetplay = \"local_view\"\n\n"
               "[[resource]]\nfeature = \"bezel\"\nid = \"artwork\"\nlabel = \"Artwork\"\ndefault = \"bezel.png\"\n\n"
               "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n\n"
               "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\n" +
                   std::string(patch));
    install(zip(src, "view"), "test.view", "1.0.0");
    const RunResult r = run("--headless --netplay --game game.toml --disc " + quoted(disc));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "kelvardin: mods cleared for netplay (vanilla session)\n"
                           "kelvardin: netplay keeps test.view/bezel for this player's own view only\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "test.view/main")) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("kelvardin: mod selected bezel artwork [^\n]*bezel\\.png\n")))
        << r.out;
    EXPECT_TRUE(has(r.err, "kelvardin: netplay start failed (-1) ")) << r.err;
    EXPECT_FALSE(has(r.err, "tty: mods word")) << "the guest never runs";
}

// game.toml's content negotiation reaches the commit: a LAN session's plan must hold verified media only, so a
// package resource without a digest ends the run before the session starts.
TEST_F(ModsRun, NetplayNegotiationFromGameTomlRefusesUnverifiedResources) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    const fs::path src = t / "packages" / "music";
    write_text(src / "music.bin", "tune");
    write_text(src / "manifest.toml",
               "format_version = 9\nid = \"test.music\"\nversion = \"1.0.0\"\nname = \"Music\"\n\n[[target]]\n"
               "game_id = \"SLUS-09999\"\n\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n\n"
               "[[resource]]\nfeature = \"f\"\nid = \"music\"\nlabel = \"M\"\ndefault = \"music.bin\"\n");
    install(zip(src, "music"), "test.music", "1.0.0");
    const std::string refused =
        "kelvardin: cannot apply netplay mods: test.music/f: netplay requires a verified size and SHA-256 for resource "
        "music\n";
    RunResult r = run("--headless --netplay --net-peer 10.0.0.2:7000 --game game.toml --disc " + quoted(disc));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(has(r.err, refused)) << "without negotiation the own-view commit keeps nothing and goes on";
    EXPECT_TRUE(has(r.err, "kelvardin: netplay start failed (-1) ")) << r.err;
    const std::string game = read_bytes(t / "work" / "game.toml");
    write_text(t / "work" / "game.toml", game + "\n[netplay]\ncontent_negotiation = true\n");
    r = run("--headless --netplay --net-peer 10.0.0.2:7000 --game game.toml --disc " + quoted(disc));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, refused)) << r.err;
    EXPECT_FALSE(has(r.err, "netplay start failed")) << r.err;
}

std::string header(const std::string& id, const std::string& game = "SLUS-09999") {
    return "format_version = 9\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
           "\"\n\n[[target]]\ngame_id = \"" + game + "\"\n";
}

// A feature on by default that names a plug-in.
std::string plugin_package(const std::string& id, const std::string& plugin, const std::string& game = "SLUS-09999") {
    return header(id, game) +
           "\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n\n[[plugin]]\nfeature = "
           "\"f\"\nid = \"" +
           plugin + "\"\n";
}

// A second package writing other bytes over the word the patch package writes.
std::string clashing_package(uint32_t address) {
    char patch[160];
    std::snprintf(patch, sizeof patch, "address = 0x%08X\nexpected = \"%s\"\nreplace = \"%s\"\n", address,
                  hex_le(kStockWord).c_str(), hex_le(0x34020001u).c_str());
    return header("test.clash") +
           "\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n\n"
           "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\n" +
           patch;
}

// What the launch would refuse is refused at installation with the launch's sentence: a plug-in that is not
// registered, a package for another game, a collision on an executable word, a second package taking the same
// built-in plug-in. The state file keeps its bytes and the package does not stay installed.
TEST_F(ModsRun, InstallRefusesWhatTheLaunchWouldRefuse) {
    install(feature_package("patch", kStockWord, sha256_hex(kStockData)), "test.patch", "1.2.0");
    install(package_of("bezel1", plugin_package("test.bezel1", "psx.bezel")), "test.bezel1", "1.0.0");
    const std::string before = read_bytes(state_file());
    char clash_at[64];
    std::snprintf(clash_at, sizeof clash_at, "collides at main_exe:0x%x-0x%x with ", word_address, word_address + 1);
    struct Case {
        std::string id, manifest, sentence;
    } cases[] = {
        {"test.unreg", plugin_package("test.unreg", "test.not-registered"),
         "test.unreg/f: trusted plugin is unavailable: test.not-registered"},
        {"test.other", plugin_package("test.other", "psx.pgxp", "SLUS-00001"),
         "package does not target this game/image: test.other"},
        {"test.clash", clashing_package(word_address), clash_at},
        {"test.bezel2", plugin_package("test.bezel2", "psx.bezel"),
         "test.bezel2/f collides at plugin:psx.bezel with test.bezel1/f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const fs::path archive = package_of(c.id, c.manifest);
        const RunResult r = run("--install-mod " + quoted(archive));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.err, "kelvardin: cannot install mod " + archive.string() + ": ")) << r.err;
        EXPECT_TRUE(has(r.err, c.sentence)) << r.err;
        EXPECT_FALSE(has(r.out, "installed mod")) << r.out;
        EXPECT_EQ(read_bytes(state_file()), before);
        EXPECT_FALSE(fs::exists(t / "bin" / "mods" / "installed" / c.id));
    }

    // The launch says the same of a package that got there by hand, names the state file and the option that
    // switches the package off; with it off the launch goes on.
    run_ok("mkdir -p " + quoted(t / "bin/mods/installed/test.unreg/1.0.0") + " && cd " +
           quoted(t / "bin/mods/installed/test.unreg/1.0.0") + " && unzip -q " + quoted(t / "test.unreg.zip"));
    RunResult r = boot();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(
        has(r.err, "kelvardin: cannot launch with selected mods: test.unreg/f: trusted plugin is unavailable: "
                   "test.not-registered\nkelvardin: the mod selections are in " +
                       state_file().string() +
                       "; to launch without test.unreg: zorvane-port --disable-mod test.unreg (--list-mods lists "
                       "the packages)\n"))
        << r.err;
    r = run("--disable-mod test.unreg");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "kelvardin: disabled mod test.unreg 1.0.0 (was on: f)\n")) << r.out;
    r = boot();
    EXPECT_FALSE(has(r.err, "cannot launch")) << r.err;
    if (psx_bios_bundled()) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
}

// The selections from the command line: listed, switched off and on, a version removed once it is off; each
// change printed, each refusal with status 1 and the state as it was.
TEST_F(ModsRun, ModOptionsListDisableEnableAndRemove) {
    install(feature_package("patch", kStockWord, sha256_hex(kStockData)), "test.patch", "1.2.0");
    install(derived_package(), "test.derived", "2.0.0");
    const auto list = [&] {
        const RunResult r = run("--list-mods");
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    std::string out = list();
    EXPECT_TRUE(has(out, "kelvardin: mods in " + (t / "bin" / "mods").string() + " (selections in " +
                             state_file().string() +
                             "):\n  test.derived 2.0.0 (installed) selected, enabled\n"
                             "  test.patch 1.2.0 (installed) selected, enabled: main\n"))
        << out;

    struct Step {
        std::string args;
        int status;
        std::string line;  // on stdout for status 0, on stderr otherwise
        size_t writes;     // of the plan afterwards
    } steps[] = {
        {"--disable-mod test.patch", 0, "kelvardin: disabled mod test.patch 1.2.0 (was on: main)\n", 0},
        {"--disable-mod test.patch", 0, "kelvardin: mod test.patch 1.2.0 is already disabled\n", 0},
        {"--enable-mod test.patch", 0, "kelvardin: enabled mod test.patch 1.2.0: main\n", 1},
        {"--remove-mod test.patch", 1,
         "kelvardin: cannot remove mod test.patch: cannot remove an active package version; switch it off first with "
         "--disable-mod test.patch\n",
         1},
        {"--enable-mod test.none", 1, "kelvardin: cannot enable mod test.none: package/version is not installed\n", 1},
        {"--remove-mod test.patch@9.9.9", 1,
         "kelvardin: cannot remove mod test.patch@9.9.9: package version is not installed\n", 1},
        {"--disable-mod test.patch", 0, "kelvardin: disabled mod test.patch 1.2.0 (was on: main)\n", 0},
        {"--remove-mod test.patch@1.2.0", 0, "kelvardin: removed mod test.patch 1.2.0\n", 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args);
        const std::string state = read_bytes(state_file());
        const RunResult r = run(step.args);
        EXPECT_EQ(r.status, step.status) << r.out << r.err;
        EXPECT_TRUE(has(step.status == 0 ? r.out : r.err, step.line)) << r.out << r.err;
        if (step.status != 0) {
            EXPECT_EQ(read_bytes(state_file()), state);
        }
        const KelvardinV4::ModResolution p = plan();
        EXPECT_TRUE(p.ok) << (p.errors.empty() ? "" : p.errors[0]);
        EXPECT_EQ(p.writes.size(), step.writes);
        EXPECT_FALSE(has(r.out, "loading BIOS")) << "a mod option never runs the game";
    }
    EXPECT_FALSE(fs::exists(t / "bin" / "mods" / "installed" / "test.patch" / "1.2.0"));
    out = list();
    EXPECT_FALSE(has(out, "test.patch 1.2.0")) << out;
    EXPECT_TRUE(has(out, "  test.derived 2.0.0 (installed) selected, enabled\n")) << out;
}

// A selection naming a version that is gone refuses every launch; the option the refusal names gets past it.
TEST_F(ModsRun, ASelectedVersionThatIsGoneCanBeSwitchedOff) {
    install(feature_package("patch", kStockWord, sha256_hex(kStockData)), "test.patch", "1.2.0");
    write_text(state_file(), "format_version = 2\n\n[[package]]\nid = \"test.patch\"\nversion = \"9.9.9\"\n");
    RunResult r = boot();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "kelvardin: cannot launch with selected mods: selected package/version is not installed: "
                           "test.patch\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "kelvardin: the mod selections are in " + state_file().string() +
                               "; to launch without test.patch: zorvane-port --disable-mod test.patch (--list-mods"))
        << r.err;
    r = run("--disable-mod test.patch");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "kelvardin: mod test.patch: the selected version 9.9.9 is not installed; the selection now "
                           "names the newest, 1.2.0\nkelvardin: disabled mod test.patch 1.2.0 (was on: main)\n"))
        << r.out;
    EXPECT_TRUE(plan().ok);
    r = boot();
    EXPECT_FALSE(has(r.err, "cannot launch")) << r.err;
}

// Installing a version that is already installed keeps that copy and leaves it selected and on again.
TEST_F(ModsRun, InstallingTheSameVersionAgainSelectsIt) {
    const fs::path archive = feature_package("patch", kStockWord, sha256_hex(kStockData));
    install(archive, "test.patch", "1.2.0");
    ASSERT_EQ(run("--disable-mod test.patch").status, 0);
    ASSERT_EQ(plan().writes.size(), 0u);
    const RunResult r = run("--install-mod " + quoted(archive));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "kelvardin: mod test.patch 1.2.0 is already installed (that copy is kept; --remove-mod "
                           "test.patch@1.2.0 removes it); selected and enabled: main\n"))
        << r.out;
    EXPECT_EQ(plan().writes.size(), 1u);
    EXPECT_FALSE(fs::exists(t / "bin" / "mods" / ".staging" / "install-0")) << "nothing is left staged";
    EXPECT_TRUE(fs::is_empty(t / "bin" / "mods" / ".staging"));
}

// Without a game.toml no entry point is known, so executable writes cannot apply: the launch says so.
TEST_F(ModsRun, ExecutableWritesWithoutAnEntryPointAreNamed) {
    fs::rename(t / "work" / "game.toml", t / "work" / "game.toml.off");
    char patch[160];
    std::snprintf(patch, sizeof patch, "address = 0x%08X\nexpected = \"%s\"\nreplace = \"%s\"\n", word_address,
                  hex_le(kStockWord).c_str(), hex_le(kPatchedWord).c_str());
    install(package_of("any", header("test.any", "*") +
                                  "\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n\n"
                                  "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\n" +
                                  patch),
            "test.any", "1.0.0");
    const RunResult r = run("--headless --disc " + quoted(disc));
    EXPECT_TRUE(std::regex_search(r.err, std::regex("kelvardin: mod plan [0-9a-f]{64}: 1 executable write\\(s\\) not "
                                                    "applied: no game entry point is configured \\(entry_pc in "
                                                    "game.toml\\)\n")))
        << r.err;
    EXPECT_FALSE(has(r.out, "applied mod plan")) << r.out;
}

// A texture-pack folder that cannot be made is named with its path.
TEST_F(ModsRun, ATexturePackFolderInTheWayIsNamed) {
    install(package_of("tex", plugin_package("test.tex", "psx.hd-textures") +
                                  "\n[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = "
                                  "\"folder\"\n"),
            "test.tex", "1.0.0");
    write_text(t / "bin" / "mods" / "texture-packs", "a file in the way");
    const RunResult r = boot();
    EXPECT_TRUE(has(r.err, "kelvardin: texture pack folder " +
                               (t / "bin" / "mods" / "texture-packs" / "SLUS-09999" / "replacements").string() +
                               ": Not a directory\n"))
        << r.err;
}

// Programs that change the selections at the same moment keep each other's changes: 20 pairs of installations,
// then 10 rounds of two launches and an installation at once (each launch saves the default texture-pack folder
// it chose; the installation its package), none failing on another's publish.
TEST_F(ModsRun, ConcurrentChangesOfTheSelectionsAreAllKept) {
    const fs::path a = package_of("a", header("test.a", "*"));
    const fs::path b = package_of("b", header("test.b", "*"));
    const fs::path tex = package_of("tex", plugin_package("test.tex", "psx.hd-textures") +
                                               "\n[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = "
                                               "\"Pack\"\nformat = \"folder\"\n");
    const auto at_once = [&](const std::vector<std::string>& args, const char* frames) {
        std::string cmd;
        std::vector<RunResult> results(args.size());
        for (size_t i = 0; i < args.size(); ++i)
            cmd +=
                copy.command(t, args[i], {}, frames, t / ("out" + std::to_string(i)), t / ("err" + std::to_string(i))) +
                " & ";
        cmd += "wait";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        for (size_t i = 0; i < args.size(); ++i) {
            results[i].out = read_bytes(t / ("out" + std::to_string(i)));
            results[i].err = read_bytes(t / ("err" + std::to_string(i)));
        }
        return results;
    };
    const auto selected = [&](const std::string& id) {
        KelvardinV4::ModPackageManager manager(t / "bin" / "mods");
        std::string error;
        EXPECT_TRUE(manager.scan(&error) && manager.load_state(&error)) << error;
        const auto found = manager.selections().find(id);
        return found != manager.selections().end() && found->second.enabled;
    };
    for (int pair = 0; pair < 20; ++pair) {
        SCOPED_TRACE(pair);
        fs::remove_all(t / "bin" / "mods");
        const std::vector<RunResult> r = at_once({"--install-mod " + quoted(a), "--install-mod " + quoted(b)}, "1");
        EXPECT_TRUE(has(r[0].out, "kelvardin: installed mod test.a")) << r[0].err;
        EXPECT_TRUE(has(r[1].out, "kelvardin: installed mod test.b")) << r[1].err;
        EXPECT_TRUE(selected("test.a"));
        EXPECT_TRUE(selected("test.b"));
    }
    const std::string launch = "--headless --game game.toml --disc " + quoted(disc);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(t / "bin" / "mods");
        install(tex, "test.tex", "1.0.0");
        const std::vector<RunResult> r = at_once({launch, launch, "--install-mod " + quoted(a)}, "1");
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(has(r[i].err, "cannot launch")) << r[i].err;
            EXPECT_FALSE(has(r[i].err, "cannot publish")) << r[i].err;
        }
        EXPECT_TRUE(has(r[2].out, "kelvardin: installed mod test.a")) << r[2].err;
        EXPECT_TRUE(selected("test.a")) << read_bytes(state_file());
        EXPECT_TRUE(has(read_bytes(state_file()), (t / "bin" / "mods" / "texture-packs" / "SLUS-09999").string()))
            << read_bytes(state_file());
    }
}

}  // namespace

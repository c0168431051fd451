// The executable's start-up loads the translation tables of the game's project root with the game's language
// and loads them again when the settings choose another; a malformed table file is named and skipped. Run as
// a child process from a private folder that holds a copy of the executable and the boot ROM.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bios/bios.h"
#include "tests/xlate/xlate_fixture.h"

namespace {

using namespace xlate_test;

const fs::path kFixtureCue = fs::path(ZP_SHARED_DIR) / "fixtures/discs/240p/240pTestSuitePS1.cue";

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Runs the executable's copy for two frames, headless, on the fixture disc with the game configuration of the
// project root, and the settings file beside the copy when given; returns what it wrote to stderr.
std::string run_port(const ProjectRoot& root, const std::string& settings) {
    const fs::path bin = root.path() / "bin";
    fs::create_directories(bin / "bios");
    if (!fs::exists(bin / "zorvane-port")) {
        std::error_code ec;
        fs::create_hard_link(fs::path(ZP_BINARY_DIR) / "zorvane-port", bin / "zorvane-port", ec);
        if (ec) fs::copy_file(fs::path(ZP_BINARY_DIR) / "zorvane-port", bin / "zorvane-port");
    }
    fs::copy_file(fs::path(ZP_BINARY_DIR) / "bios" / "zidizedo.bin", bin / "bios" / "zidizedo.bin",
                  fs::copy_options::skip_existing);
    fs::remove(bin / "settings.toml");
    if (!settings.empty()) write_text(bin / "settings.toml", settings);
    const fs::path err = root.path() / "err.txt";
    const std::string cmd = "cd '" + root.path().string() +
                            "' && timeout 120 env -u PSX_HEADLESS -u DISPLAY "
                            "-u PSX_LANG -u PSX_XLATE_CAPTURE -u ZORVANE_PICKER_ANSWER PATH=/nonexistent "
                            "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ZORVANE_EXIT_AFTER_FRAMES=2 '" +
                            (bin / "zorvane-port").string() + "' --headless --game game.toml --disc '" +
                            kFixtureCue.string() + "' >/dev/null 2>'" + err.string() + "'";
    const int raw = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
    std::ifstream in(err, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(XlatePort, StartUpLoadsTheTablesAndTheSettingsLanguageReloadsThem) {
    if (!psx_bios_bundled()) GTEST_SKIP() << "no built-in BIOS backend is linked";
    ProjectRoot root;
    write_text(root.path() / "licenses" / "kelvardin-LICENSE", "licence\n");
    write_text(root.path() / "game.toml",
               "[game]\nname = \"G\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
               "text_size = \"0x800\"\nstack_base = \"0x801FFF00\"\n\n[recompiler]\nseeds = \"s.txt\"\n\n"
               "[localization]\nlanguage = \"en\"\n");
    root.write("a.toml", "[[entry]]\nsrc_hex = \"82A082A2\"\nen = \"A\"\nfr = \"B\"\n"
                         "[[entry]]\nsrc_hex = \"82A482A6\"\nen = \"C\"\nram_addr = 0x80100000\n"
                         "[[glyph_label]]\naddr = 0x80100010\nsrc_hex = \"8342\"\nen = \"L\"\n"
                         "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0200\"\n");
    root.write("b.toml", "[[entry]\nsrc_hex = \"82A8\"\n");
    const std::string folder = (root.path() / "translations").string();
    const std::string skipped = "[xlate] skipped " + root.table("b.toml").string() + ": ";
    const std::string english = "[xlate] loaded 2 entries + 1 glyph-labels + 1 vram-patches + 1 msg-inplace from 1 "
                                "file(s) in " +
                                folder + " (lang=en apply=on)\n";
    const std::string french = "[xlate] loaded 2 entries + 1 glyph-labels + 1 vram-patches + 1 msg-inplace from 1 "
                               "file(s) in " +
                               folder + " (lang=fr apply=on)\n";

    std::string err = run_port(root, "");
    EXPECT_EQ(occurrences(err, english), 1u) << err;
    EXPECT_EQ(occurrences(err, skipped), 1u) << err;
    EXPECT_EQ(occurrences(err, "[xlate] loaded"), 1u) << "the settings keep the game's language: " << err;

    err = run_port(root, "[localization]\nlanguage = \"fr\"\n");
    EXPECT_EQ(occurrences(err, english), 1u) << err;
    EXPECT_EQ(occurrences(err, french), 1u) << err;
    EXPECT_LT(err.find(english), err.find(french)) << err;
    EXPECT_EQ(occurrences(err, skipped), 2u) << err;
}

}  // namespace
